#!/usr/bin/env bash
# CI stage: the code's layout and static analysis.  Every C++ source and
# header must be as clang-format lays it out (.clang-format), and clang-tidy
# (.clang-tidy) must find nothing in the sources of the Linux build, the
# tests, the benchmarks and the fuzz target.  The Windows sources need the
# system's headers, which a Linux analysis does not have; the MinGW builds
# compile them with the same warnings as errors.  Exits non-zero on any
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-missing.sh cmake make g++ libgtest-dev libbenchmark-dev clang-format clang-tidy

echo "== clang-format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

echo "== clang-tidy"
rm -rf build-lint
cmake -S . -B build-lint -DCMAKE_BUILD_TYPE=Release -DFILETALLY_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
git ls-files '*.cc' | grep -v -e '_win32\.cc$' -e '^fuzz/' |
  xargs -P 2 -n 4 clang-tidy -p build-lint --quiet
clang-tidy --quiet fuzz/pe_version_fuzz.cc -- -std=c++17 -I .
echo "lint.sh: clean"
