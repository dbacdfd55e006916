#!/usr/bin/env bash
# Builds the libFuzzer targets (with clang++ directly: the main build is not
# touched) and runs each for SECONDS seconds (default 60), one process
# each, with a seed corpus in a temporary copy:
#  - pe_version_fuzz.cc, the PE version reader: pe/ and the reports' format
#    in format/ (the table of version keys, the code page); the version
#    fixtures as seeds;
#  - compare_report_fuzz.cc, filetally-compare's reading and matching of
#    CSV reports: compare/ and format/; a few small reports as seeds;
#  - cgroup_quota_fuzz.cc, the cores a cgroup's CPU quota allows, from
#    mountinfo's and /proc/self/cgroup's texts and fake quota files
#    (platform/cgroup_linux.cc): a few layouts as seeds.
#
# Exits non-zero when a fuzzer finds a crash, a sanitizer report, a leak or
# a hang; the input that did it is printed in hex and kept.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${FUZZ_CXX:-clang++}

work=$(mktemp -d "${TMPDIR:-/tmp}/filetally_fuzz.XXXXXX")
keep=0
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

build() {  # target, then its sources (relative to the repository)
  local target=$1 sources=()
  shift
  for source in "$@"; do sources+=("$root/$source"); done
  "$cxx" -std=c++17 -g -O1 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root" "${sources[@]}" -o "$work/$target"
}

run() {  # target, dictionary, maximum input length
  local target=$1 dict=$2 max_len=$3 status=0
  mkdir -p "$work/$target.artifacts"
  "$work/$target" "$work/$target.corpus" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -dict="$root/fuzz/$dict" -artifact_prefix="$work/$target.artifacts/" \
    -print_final_stats=1 || status=$?
  if [ "$status" -ne 0 ]; then
    keep=1
    echo "fuzz/run.sh: $target stopped with status $status; kept in $work" >&2
    for input in "$work/$target.artifacts"/*; do
      [ -e "$input" ] || continue
      echo "== $input" >&2
      od -A x -t x1 "$input" | head -n 300 >&2
    done
    exit 1
  fi
}

format=(format/code_page.cc format/columns.cc format/csv_field.cc format/digest_hex.cc
  format/numbers.cc format/version_fields.cc)
build pe_version_fuzz fuzz/pe_version_fuzz.cc pe/pe_file.cc pe/version_block.cc "${format[@]}"
build compare_report_fuzz fuzz/compare_report_fuzz.cc compare/build_text_linux.cc compare/comparison.cc compare/diff_output.cc compare/inventory.cc \
  compare/path_key.cc compare/report_entry.cc compare/report_reader.cc compare/roots_hint.cc \
  "${format[@]}"
build cgroup_quota_fuzz fuzz/cgroup_quota_fuzz.cc platform/cgroup_linux.cc platform/paths_linux.cc

mkdir "$work/pe_version_fuzz.corpus"
cp "$root"/tests/fixtures/version/*.exe "$root"/tests/fixtures/version/not_pe.txt \
  "$work/pe_version_fuzz.corpus/"

# Seeds: the first byte puts the header (LF: 0x05, CR LF: 0x0a, and 0x10
# for roots) in front of both halves, the next two cut the rows in two.
seeds=$work/compare_report_fuzz.corpus
mkdir "$seeds"
row() {  # path, size, digest, file version, line end
  printf '%s, %s, 1/2/2024 3:4, 1/2/2024 3:4, 1/2/2024 3:4, , , %s, , , , , , , , , , %s%s' \
    "$1" "$2" "$4" "$3" "$5"
}
hello=b1946ac92492d2347c6235b4d2611184
other=7720d86e3e282ffd4420f58ef736f620
{
  printf '\x15'
  printf '\x00\x00' | head -c 2
  row /r/a 6 $hello 1.0 $'\n'
} >"$seeds/one"
{
  printf '\x05\xd8\x00'
  row /r 0 "" "" $'\n'
  row /r/a 6 $hello 1.0 $'\n'
  row /r/b 6 $other "" $'\n'
  row /r/a 6 $hello 1.1 $'\n'
  row /r/c/b 6 $other "" $'\n'
  printf '"/r/q,""x""", 0, 0/0/0 0:0, 1/2/2024 3:4, 1/2/2024 3:4, , ,"a\nb", , , , , , , , , , \n'
} >"$seeds/linux"
{
  printf '\x1a\xe8\x00'
  row 'C:\r\A.DLL' 6 $hello 1.0 $'\r\n'
  row 'C:\r\\xc9T\xc9' 0 "" "" $'\r\n'
  row 'c:\r\a.dll' 7 $other 2.0 $'\r\n'
  row 'C:\R\\xe9t\xe9' 0 "" "" $'\r\n'
} >"$seeds/windows"

# Seeds: mountinfo, NUL, /proc/self/cgroup, then the files' texts, each
# after a NUL.
seeds=$work/cgroup_quota_fuzz.corpus
mkdir "$seeds"
{
  printf '36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n'
  printf '37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n'
  printf '38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n'
  printf '46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n\0'
  printf '2:cpuacct:/\n1:cpu:/batch/job\n0::/batch/job\n\0'
  printf '200000\n\0100000\n\0-1\n\0150000 100000\n'
} >"$seeds/hybrid"
{
  printf '631 630 0:29 /docker/4f1e /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:12 - '
  printf 'cgroup cgroup rw,cpu,cpuacct\n'
  printf '30 25 0:26 / /run/my\\040cg rw shared:9 - cgroup2 cgroup2 rw,nsdelegate\n\0'
  printf '4:cpu,cpuacct:/docker/4f1e/w\n0::/a/b\n\0'
  printf '300000\n\0max 100000\n\0100000\n'
} >"$seeds/docker"

run pe_version_fuzz pe_version.dict 8192
run compare_report_fuzz compare_report.dict 4096
run cgroup_quota_fuzz cgroup_quota.dict 4096
echo "fuzz/run.sh: no failure in $seconds s per target"
