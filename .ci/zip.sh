#!/usr/bin/env bash
# CI stage: the Windows ZIPs.  Cross-builds filetally for 32-bit and 64-bit
# Windows from scratch, has CPack make filetally-<version>-win32.zip and
# -win64.zip, and checks what each holds: the two programs' .exe of its own
# kind, README and LICENSE as Windows texts (CR LF) with the repository's
# words, and the manual pages as HTML.  Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "zip.sh: $*" >&2
  exit 1
}

# The cross compilers (their binutils bring objdump), groff with its HTML
# device for the manual, unzip to look inside.  Installed only when missing.
bash .ci/install-missing.sh cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64 groff unzip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A Windows text: LF ends turned into CR LF, nothing else changed.
windows_text() {
  sed 's/$/\r/' "$1"
}

for arch in win32:i686:pei-i386 win64:x86_64:pei-x86-64; do
  IFS=: read -r name triple format <<<"$arch"
  build=build-zip-$name
  echo "== ZIP for $name"
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$triple.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j2
  (cd "$build" && cpack)

  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
  zip=$build/filetally-$version-$name.zip
  [ -f "$zip" ] || fail "no $zip; $build holds: $(ls "$build")"
  unzip -l "$zip"

  expected=$'LICENSE.txt\nREADME.txt\nfiletally-compare.exe\nfiletally-compare.html\nfiletally.exe\nfiletally.html'
  listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
  [ "$listed" = "$expected" ] || fail "$zip holds:"$'\n'"$listed"$'\n'"not:"$'\n'"$expected"

  unzip -q "$zip" -d "$work/$name"
  for program in filetally filetally-compare; do
    x86_64-w64-mingw32-objdump -f "$work/$name/$program.exe" | grep -q "file format $format" ||
      fail "the $program.exe of $zip is not $format"
  done
  cmp -s "$work/$name/README.txt" <(windows_text README.md) ||
    fail "README.txt in $zip is not README.md with CR LF line ends"
  cmp -s "$work/$name/LICENSE.txt" <(windows_text LICENSE) ||
    fail "LICENSE.txt in $zip is not LICENSE with CR LF line ends"
  # The main program's page shows the version in its usage text; both
  # pages' titles carry it too (.ci/package.sh checks them).
  for text in "<title>FILETALLY</title>" "Filetally $version" '<a name="EXIT STATUS">'; do
    grep -qF "$text" "$work/$name/filetally.html" ||
      fail "filetally.html in $zip lacks $text: is it the manual page?"
  done
  for text in "<title>FILETALLY-COMPARE</title>" '<a name="EXIT STATUS">' '<a name="CLASSES">'; do
    grep -qF "$text" "$work/$name/filetally-compare.html" ||
      fail "filetally-compare.html in $zip lacks $text: is it the manual page?"
  done
done
echo "== ZIP stage green"
