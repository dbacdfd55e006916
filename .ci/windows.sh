#!/usr/bin/env bash
# CI stage: the Windows build.  Installs Debian's MinGW-w64 cross compilers
# and Wine (64-bit, and 32-bit from the i386 architecture) when they are
# missing, cross-builds filetally.exe and filetally-compare.exe for 32-bit
# Windows (the product) and for 64-bit Windows, checks that none needs a
# MinGW DLL, and runs, for each of the two builds under Wine, the tests of
# the MD5 engines built for Windows and the test suite with its end-to-end
# tests running that build (tests/target.h).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver

fail() {
  echo "windows.sh: $*" >&2
  exit 1
}

# Wine's 32-bit half comes from Debian's i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
bash .ci/install-missing.sh cmake make g++ libgtest-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
  wine64 wine32:i386

# The DLLs the programs may import: the system's own, nothing of MinGW's.
check_imports() {  # exe, expected object format
  local exe=$1 format=$2 dlls
  x86_64-w64-mingw32-objdump -f "$exe" | grep -q "file format $format" ||
    fail "$exe is not $format: $(x86_64-w64-mingw32-objdump -f "$exe" | grep format)"
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$exe imports:" $dlls
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | version.dll) ;;
      *) fail "$exe imports $dll" ;;
    esac
  done
}

# The programs of both builds, for the test that reads their version
# resources back (tests/program_version_test.cc): absolute paths, ':' between.
FILETALLY_WINDOWS_PROGRAMS=
for arch in win32:i686:pei-i386 win64:x86_64:pei-x86-64; do
  IFS=: read -r name triple format <<<"$arch"
  echo "== Cross build for $name"
  rm -rf "build-$name"
  cmake -S . -B "build-$name" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$triple.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "build-$name" -j2
  check_imports "build-$name/app/filetally.exe" "$format"
  check_imports "build-$name/compare/filetally-compare.exe" "$format"
  for exe in app/filetally.exe compare/filetally-compare.exe; do
    FILETALLY_WINDOWS_PROGRAMS+=${FILETALLY_WINDOWS_PROGRAMS:+:}$(pwd -P)/build-$name/$exe
  done
done
export FILETALLY_WINDOWS_PROGRAMS

# The tests of the MD5 engines, built for Windows (GoogleTest from Debian's
# sources; the compilers' "posix" thread model, tests/CMakeLists.txt), run
# under Wine below.
for arch in win32:i686 win64:x86_64; do
  IFS=: read -r name triple <<<"$arch"
  echo "== MD5 engine tests for $name"
  rm -rf "build-$name-tests"
  cmake -S . -B "build-$name-tests" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$triple.cmake" \
    -DFILETALLY_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "build-$name-tests" -j2 --target md5_test md5_lanes_test
done

echo "== Test programs (Linux)"
rm -rf build-wine-tests
cmake -S . -B build-wine-tests -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-wine-tests -j2

echo "== Wine"
work=$(cd "$(mktemp -d)" && pwd -P)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No .NET or HTML engine: the prefix is made without offering to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads Linux file names as UTF-8 only in a UTF-8 locale; in this one
# its ANSI code page is 1252.
export LC_ALL=C.UTF-8
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$WINEPREFIX"
"$wineserver" -p  # stays up between the runs of the tool
# The prefix is made on the first start.  Later starts must print nothing
# but the tool's output.
timeout 300 "$wine64" wineboot --init >"$work/boot.log" 2>&1 || true

# The end-to-end tests against one build: its loader and its build tree.
run_build() {  # name, wine loader, build tree
  local name=$1 wine=$2 tree=$3 tool compare_tool status=0
  tool="$work/filetally-$name"
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$wine" "$(pwd -P)/$tree/app/filetally.exe" >"$tool"
  chmod +x "$tool"
  "$tool" >"$work/usage.out" 2>"$work/usage.err" || fail "the usage run failed: $(cat "$work/usage.err")"
  [ ! -s "$work/usage.err" ] || fail "Wine writes to the error stream: $(cat "$work/usage.err")"
  grep -q $'^usage : Filetally .*\r$' "$work/usage.out" || fail "no usage text: $(cat "$work/usage.out")"
  compare_tool="$work/filetally-compare-$name"
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$wine" "$(pwd -P)/$tree/compare/filetally-compare.exe" \
    >"$compare_tool"
  chmod +x "$compare_tool"
  "$compare_tool" >"$work/usage.out" 2>"$work/usage.err" || status=$?
  [ "$status" -eq 2 ] && grep -q $'^usage: filetally-compare .*\r$' "$work/usage.err" ||
    fail "filetally-compare.exe without arguments: status $status, $(cat "$work/usage.err")"

  echo "== MD5 engine tests, $name build under Wine (every engine this CPU has)"
  for test in md5_test md5_lanes_test; do
    "$wine" "$tree-tests/tests/$test.exe" --gtest_brief=1 || fail "$test failed under Wine ($name)"
  done

  echo "== Tests, the end-to-end ones against the $name build under Wine"
  # FILETALLY_WINE: the loader, for the tests that run Wine's own programs
  # (its command interpreter) beside the tool, in the same prefix.
  FILETALLY_TARGET=windows FILETALLY_TOOL="$tool" FILETALLY_COMPARE_TOOL="$compare_tool" \
    FILETALLY_WINE="$wine" \
    ctest --test-dir build-wine-tests --output-on-failure -j2 --timeout 300
}

run_build win64 "$wine64" build-win64
run_build win32 "$wine32" build-win32
echo "== Windows stage green"
