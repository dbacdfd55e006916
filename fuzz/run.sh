#!/usr/bin/env bash
# Builds the libFuzzer target over the PE version reader (pe_version_fuzz.cc,
# the PE reader of pe/ and the reports' table of version keys in
# reading/version_fields.cc, with clang++ directly: the main build is not
# touched) and runs it for SECONDS seconds (default 60), one process, with
# the version fixtures as seed corpus in a temporary copy.
#
# Exits non-zero when the fuzzer finds a crash, a sanitizer report, a leak
# or a hang; the input that did it is printed in hex and kept.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${FUZZ_CXX:-clang++}

work=$(mktemp -d "${TMPDIR:-/tmp}/pe_version_fuzz.XXXXXX")
keep=0
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I "$root" "$root/fuzz/pe_version_fuzz.cc" "$root/pe/pe_file.cc" "$root/pe/version_block.cc" \
  "$root/reading/version_fields.cc" \
  -o "$work/pe_version_fuzz"

mkdir "$work/corpus"
cp "$root"/tests/fixtures/version/*.exe "$root"/tests/fixtures/version/not_pe.txt \
  "$work/corpus/"

status=0
"$work/pe_version_fuzz" "$work/corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -dict="$root/fuzz/pe_version.dict" -artifact_prefix="$work/" \
  -print_final_stats=1 || status=$?

if [ "$status" -ne 0 ]; then
  keep=1
  echo "fuzz/run.sh: the fuzzer stopped with status $status; kept in $work" >&2
  for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$input" ] || continue
    echo "== $input" >&2
    od -A x -t x1 "$input" | head -n 300 >&2
  done
  exit 1
fi
echo "fuzz/run.sh: no failure in $seconds s"
