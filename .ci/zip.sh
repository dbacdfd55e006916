#!/usr/bin/env bash
# CI stage: the Windows ZIPs.  Cross-builds filetally for 32-bit and 64-bit
# Windows from scratch, has CPack make filetally-<version>-win32.zip and
# -win64.zip, and checks what each holds: the two programs' .exe of its own
# kind, each with its version resource; README.txt, the Windows user's
# guide, and LICENSE.txt as Windows texts (CR LF, ASCII); and the manual
# pages as HTML, in their Windows form.  Exits non-zero on any failure.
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

# A text that every Windows editor shows as it is: each line ends in CR LF
# (the last one too), no other CR, and either plain ASCII or UTF-8 after a
# byte order mark (without one, Notepad may take UTF-8 for the ANSI code
# page).
check_windows_text() {  # file, what it is
  local file=$1 what=$2 lines crlf
  lines=$(tr -cd '\n' <"$file" | wc -c)
  crlf=$(grep -c $'\r$' "$file" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$what: $crlf of $lines lines end in CR LF"
  [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "$what: the last line has no line end"
  [ "$(tr -cd '\r' <"$file" | wc -c)" -eq "$lines" ] || fail "$what holds a CR that ends no line"
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$file"; then
    [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
      fail "$what is not ASCII and has no UTF-8 byte order mark"
    iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || fail "$what is not valid UTF-8"
  fi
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
  # Each program names itself in its version resource: its UTF-16 strings,
  # each key followed by its value (tests/program_version_test.cc reads
  # them back with both builds).
  for program in filetally filetally-compare; do
    strings=$(x86_64-w64-mingw32-strings -el -n 3 "$work/$name/$program.exe")
    for pair in "FileVersion:$version" "ProductVersion:$version" "OriginalFilename:$program.exe"; do
      value=$(grep -A1 -xF "${pair%%:*}" <<<"$strings" | sed -n 2p || true)
      [ "$value" = "${pair#*:}" ] ||
        fail "the version resource of $program.exe in $zip has ${pair%%:*} '$value', not '${pair#*:}'"
    done
  done

  readme=$work/$name/README.txt
  check_windows_text "$readme" "README.txt in $zip"
  grep -q '@[A-Za-z0-9_-]*@' "$readme" && fail "README.txt in $zip holds an unfilled @NAME@"
  for text in "Version $version." "filetally-$version-win32.zip" "filetally-$version-win64.zip" \
    '%ERRORLEVEL%' '$LASTEXITCODE' 'filetally-compare before.csv after.csv'; do
    grep -qF "$text" "$readme" || fail "README.txt in $zip lacks $text"
  done
  # Written for Windows: no Markdown, no Linux paths or commands.
  for text in '```' '/srv' '/proc' 'O_PATH' 'TZ=' 'cmake '; do
    grep -qF "$text" "$readme" && fail "README.txt in $zip holds $text: is it README.md?"
  done
  check_windows_text "$work/$name/LICENSE.txt" "LICENSE.txt in $zip"
  cmp -s "$work/$name/LICENSE.txt" <(windows_text LICENSE) ||
    fail "LICENSE.txt in $zip is not LICENSE with CR LF line ends"

  # The main program's page shows the version in its usage text; both
  # pages' titles carry it too (.ci/package.sh checks them).
  for text in "<title>FILETALLY</title>" "Filetally $version" '<a name="EXIT STATUS">' \
    '%ERRORLEVEL%' '$LASTEXITCODE' '<b>-1</b>' 'C:\Program Files'; do
    grep -qF "$text" "$work/$name/filetally.html" ||
      fail "filetally.html in $zip lacks $text: is it the Windows build's manual page?"
  done
  for text in "<title>FILETALLY-COMPARE</title>" '<a name="EXIT STATUS">' '<a name="CLASSES">' \
    'C:\Program Files'; do
    grep -qF "$text" "$work/$name/filetally-compare.html" ||
      fail "filetally-compare.html in $zip lacks $text: is it the Windows build's manual page?"
  done
  # The Windows pages name no Linux path, variable, status or manual page.
  for page in filetally filetally-compare; do
    for text in '/srv' '/opt' '/dev/' '/proc' 'TZ' '255' 'ulimit' 'O_PATH' '</b>(1)' '</b>(3)'; do
      grep -qF -- "$text" "$work/$name/$page.html" &&
        fail "$page.html in $zip holds $text: is it the Linux manual page?"
    done
  done
done
echo "== ZIP stage green"
