#!/usr/bin/env bash
# CI stage: check the manual page, build the Debian package, check it with
# lintian (any error or warning fails), install it on this machine, run the
# installed filetally once on a small tree and filetally-compare on two of
# its inventories, look both manual pages up, and remove the package again.  Exits non-zero on any failure; the package is
# removed on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-pkg
package=filetally

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

# What this stage needs: a compiler and CMake to build, dpkg-shlibdeps
# (dpkg-dev, with file) for the package's dependencies, groff and man-db for
# the manual page, lintian for the package.  Installed only when missing.
bash .ci/install-missing.sh cmake make g++ dpkg-dev file groff-base man-db lintian

echo "== Manual page"
check_page() {  # label, then the command; fails on any output to stderr
  local label=$1 warnings
  shift
  warnings=$("$@" 2>&1 >/dev/null) || fail "$label failed: $warnings"
  [ -z "$warnings" ] || fail "$label warns:"$'\n'"$warnings"
}
for page in man/filetally.1 man/filetally-compare.1; do
  check_page "groff -man -ww $page" groff -man -ww -z "$page"
  # The same source in the Windows build's form (the ZIPs' HTML, .ci/zip.sh).
  check_page "groff -man -ww -rwindows=1 $page" groff -man -ww -z -rwindows=1 "$page"
  check_page "man --warnings $page" man --warnings -l "$page"
done

echo "== Release build and Debian package"
# Built with the flags a Debian package build uses (dpkg-buildflags), with
# every hardening feature: stack protector, fortified C library calls,
# read-only relocations bound at start.  CMake takes no CPPFLAGS, so the
# preprocessor's flags go along with the compilers'.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
rm -rf "$build"
CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j2
(cd "$build" && cpack -G DEB)
debs=("$build"/"$package"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build, found: ${debs[*]}"
deb=${debs[0]}
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
[ -n "$(dpkg-deb --field "$deb" Depends)" ] || fail "the package has no dependencies: dpkg-shlibdeps did not run"

echo "== One version everywhere"
# The package takes its version from the CMake project version, like the
# banner (tests/app_test.cc checks that one); the changelog's latest entry
# and the manual page's title are written by hand and must follow it.
version=$(dpkg-deb --field "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l CHANGELOG -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the package is version $version, the latest entry of CHANGELOG is $changelog_version"
for page in filetally filetally-compare; do
  title=$(echo "$page" | tr 'a-z' 'A-Z')
  grep -q "^\.TH $title 1 \"[^\"]*\" \"Filetally $version\"" "man/$page.1" ||
    fail "the title of man/$page.1 does not name Filetally $version: $(grep '^\.TH' "man/$page.1")"
done
echo "version $version"

echo "== lintian"
# Every tag is shown, the informational and pedantic ones too; an error or
# a warning fails the stage.
lintian --display-info --pedantic --fail-on error,warning "$deb" ||
  fail "lintian finds errors or warnings in $deb"

work=$(cd "$(mktemp -d)" && pwd -P)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg -r "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Installing $deb"
dpkg -i "$deb"
installed=yes
for program in filetally filetally-compare; do
  [ -x /usr/bin/$program ] || fail "/usr/bin/$program is not installed"
  ls /usr/share/man/man1/$program.1* >/dev/null 2>&1 ||
    fail "the manual page of $program was not installed (does dpkg exclude /usr/share/man here?)"
done
[ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ] || fail "dpkg lists another version"

echo "== The installed filetally"
status=0
/usr/bin/filetally >"$work/usage.out" || status=$?
[ "$status" -eq 0 ] || fail "the usage text ended with status $status"
grep -qx "usage : Filetally $version <starting directory> <filemask> <output.txt> <output.csv>" \
  "$work/usage.out" || fail "usage text without the banner of version $version: $(cat "$work/usage.out")"

mkdir -p "$work/tree/sub/deeper"
printf 'hello\n' >"$work/tree/hello.txt"
: >"$work/tree/sub/empty.log"
printf 'x' >"$work/tree/sub/deeper/x.bin"
status=0
(cd "$work" && /usr/bin/filetally tree "*.*" report.txt report.csv >console.out) || status=$?
[ "$status" -eq 0 ] || fail "the run ended with status $status: $(cat "$work/console.out")"
[ -s "$work/report.txt" ] || fail "no text report"
[ -s "$work/report.csv" ] || fail "no CSV report"
header="Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, Company Name:, File Description:, File Version:, Internal Name:, Legal Copyright:, Original File Name:, Product Name:, Product Version:, Comments:, Legal Trademark:, Private Build:, Special Build:, MD5 Hash:"
[ "$(head -n 1 "$work/report.csv")" = "$header" ] ||
  fail "the CSV report starts with: $(head -n 1 "$work/report.csv")"
grep -qx "Filename: $work/tree/sub/deeper/x.bin" "$work/report.txt" ||
  fail "the text report lacks the deepest file"
blocks=$(grep -c '^Filename: ' "$work/report.txt")
rows=$(($(wc -l <"$work/report.csv") - 1))
[ "$blocks" -eq "$rows" ] && [ "$blocks" -ge 6 ] ||
  fail "$blocks text blocks and $rows CSV rows"
grep -qx "MD5 Hash: b1946ac92492d2347c6235b4d2611184" "$work/report.txt" ||
  fail "no digest of hello.txt in the text report"
echo "$blocks entries reported"

echo "== The installed filetally-compare"
status=0
(cd "$work" && /usr/bin/filetally-compare report.csv report.csv >same.out) || status=$?
[ "$status" -eq 0 ] || fail "comparing a report with itself ended with status $status"
grep -qx "0 added, 0 removed, 0 changed, 0 moved, [0-9]* unchanged" "$work/same.out" ||
  fail "comparing a report with itself printed: $(cat "$work/same.out")"
printf 'hello, world\n' >"$work/tree/hello.txt"
(cd "$work" && /usr/bin/filetally tree "*.*" after.txt after.csv >/dev/null)
status=0
(cd "$work" && /usr/bin/filetally-compare report.csv after.csv >changed.out) || status=$?
[ "$status" -eq 1 ] || fail "comparing two different reports ended with status $status"
grep -qx "~ $work/tree/hello.txt: Size 6 -> 13; .*MD5" "$work/changed.out" ||
  fail "the rewritten file is not listed as changed: $(cat "$work/changed.out")"
status=0
/usr/bin/filetally-compare >/dev/null 2>"$work/usage.err" || status=$?
[ "$status" -eq 2 ] && grep -q "^usage: filetally-compare " "$work/usage.err" ||
  fail "filetally-compare without arguments: status $status, $(cat "$work/usage.err")"

echo "== The installed manual pages"
for program in filetally filetally-compare; do
  page=$(man -w $program) || fail "man -w $program finds no page"
  echo "$page"
  case "$page" in
    /usr/share/man/man1/$program.1*) ;;
    *) fail "man -w $program finds $page, not the installed page" ;;
  esac
  check_page "man --warnings $program" man --warnings $program
done

echo "== Removing the package"
dpkg -r "$package"
installed=no
for program in filetally filetally-compare; do
  [ ! -e /usr/bin/$program ] || fail "/usr/bin/$program is still there after dpkg -r"
done
echo "== Package stage green"
