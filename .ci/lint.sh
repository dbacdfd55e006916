#!/usr/bin/env bash
# CI stage: the code's layout and static analysis.  Every C++ source and
# header must be as clang-format lays it out (.clang-format), and clang-tidy
# (.clang-tidy) must find nothing in the sources of the Linux build, the
# tests, the benchmarks, the fuzz target, and the Windows sources (analysed
# for 32-bit Windows with MinGW-w64's headers).  Exits non-zero on any
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-missing.sh cmake make g++ libgtest-dev libbenchmark-dev clang-format clang-tidy \
  g++-mingw-w64-i686

echo "== clang-format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

echo "== clang-tidy"
rm -rf build-lint
cmake -S . -B build-lint -DCMAKE_BUILD_TYPE=Release -DFILETALLY_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
git ls-files '*.cc' | grep -v -e '_win32\.cc$' -e '^fuzz/' |
  xargs -P 2 -n 4 clang-tidy -p build-lint --quiet
clang-tidy --quiet fuzz/*.cc -- -std=c++17 -I .
mingw=$(dirname "$(i686-w64-mingw32-g++-win32 -print-libgcc-file-name)")
mapfile -t windows < <(git ls-files '*_win32.cc')
clang-tidy --quiet "${windows[@]}" -- --target=i686-w64-mingw32 -std=c++17 -I . \
  -isystem "$mingw/include/c++" -isystem "$mingw/include/c++/i686-w64-mingw32" \
  -isystem /usr/i686-w64-mingw32/include
echo "lint.sh: clean"
