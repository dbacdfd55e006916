#!/usr/bin/env bash
# CI stage: check the manual page, build the Debian package, check it with
# lintian (any error or warning fails), install it on this machine, run the
# installed filetally once on a small tree, look its manual page up, and
# remove the package again.  Exits non-zero on any failure; the package is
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
check_page "groff -man -ww" groff -man -ww -z man/filetally.1
check_page "man --warnings" man --warnings -l man/filetally.1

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
grep -q "^\.TH FILETALLY 1 \"[^\"]*\" \"Filetally $version\"" man/filetally.1 ||
  fail "the title of man/filetally.1 does not name Filetally $version: $(grep '^\.TH' man/filetally.1)"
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
[ -x /usr/bin/filetally ] || fail "/usr/bin/filetally is not installed"
ls /usr/share/man/man1/filetally.1* >/dev/null 2>&1 ||
  fail "the manual page was not installed (does dpkg exclude /usr/share/man here?)"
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

echo "== The installed manual page"
page=$(man -w filetally) || fail "man -w filetally finds no page"
echo "$page"
case "$page" in
  /usr/share/man/man1/filetally.1*) ;;
  *) fail "man -w filetally finds $page, not the installed page" ;;
esac
check_page "man --warnings filetally" man --warnings filetally

echo "== Removing the package"
dpkg -r "$package"
installed=no
[ ! -e /usr/bin/filetally ] || fail "/usr/bin/filetally is still there after dpkg -r"
echo "== Package stage green"
