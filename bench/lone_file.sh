#!/usr/bin/env bash
# lone_file.sh - a large file alone, and the same file after a small one.
#
#   bench/lone_file.sh [RUNS [DIR]]
#
# Makes, once, under DIR/lone (DIR as for tree.sh: default, also when given
# as "", ${TMPDIR:-/tmp}/filetally-bench):
#   A/big.bin   1 GiB of random bytes, alone in its directory;
#   B/a.txt     a file of a few bytes, listed before big.bin (in the order
#               the directory lists its names, ls -f; when a.txt comes after
#               on this file system, the first of a0.txt, a1.txt... that comes
#               first takes its place);
#   B/big.bin   a hard link to A/big.bin.
# Builds filetally in build-bench (bench/build.sh; FILETALLY=path measures
# that filetally instead), warms the page cache, checks that both runs give
# big.bin's digest, then runs RUNS rounds (default 5) of
#   filetally A "*.*" out.txt out.csv  and  filetally B "*.*" out.txt out.csv
# (console to a file) under /usr/bin/time, the order swapped from round to
# round, and prints the median wall time, CPU time (user + system) and peak
# memory of each, and the median over the rounds of B's over A's.
set -euo pipefail

runs=${1:-5}
dir=${2:-}
[ -n "$dir" ] || dir=${TMPDIR:-/tmp}/filetally-bench
repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/.ci/install-missing.sh" time
if [ -n "${FILETALLY:-}" ]; then
  tool=$(cd "$(dirname "$FILETALLY")" && pwd)/$(basename "$FILETALLY")
else
  tool=$repo/build-bench/app/filetally
  bash "$repo/bench/build.sh" filetally
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

listed() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n'; }  # in the directory's own order

lone=$dir/lone
if [ ! -d "$lone" ]; then
  echo "== making $lone"
  rm -rf "$lone.part"
  mkdir -p "$lone.part/A" "$lone.part/B"
  head -c $((1 << 30)) /dev/urandom >"$lone.part/A/big.bin"
  md5sum <"$lone.part/A/big.bin" | cut -d' ' -f1 >"$lone.part/big.md5"
  # Where the order follows a hash of the names, another name may come
  # first; where it follows creation, one of the two orders does.
  small=
  for name in a.txt a{0..31}.txt; do
    for first in small big; do
      rm -f "$lone.part/B/"*
      if [ $first = small ]; then echo "a small file" >"$lone.part/B/$name"; fi
      ln "$lone.part/A/big.bin" "$lone.part/B/big.bin"
      if [ $first = big ]; then echo "a small file" >"$lone.part/B/$name"; fi
      if [ "$(listed "$lone.part/B" | head -n 1)" = "$name" ]; then small=$name; break 2; fi
    done
  done
  [ -n "$small" ] || { echo "lone_file.sh: no small file listed before big.bin" >&2; exit 1; }
  mv "$lone.part" "$lone"
fi
echo "B lists: $(listed "$lone/B" | tr '\n' ' ')"
[ "$(listed "$lone/B" | tail -n 1)" = big.bin ] || echo "lone_file.sh: big.bin is not listed last in B" >&2

run_one() {  # run_one A|B: prints "wall cpu maxkb"
  /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
    "$tool" "$lone/$1" '*.*' "$work/out.txt" "$work/out.csv" >"$work/console"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t"
}

cat "$lone/A/big.bin" >/dev/null  # warm the page cache
want=$(cat "$lone/big.md5")
for d in A B; do
  run_one "$d" >/dev/null
  grep -q -e ", $want\$" "$work/out.csv" || { echo "lone_file.sh: no digest $want for $d/big.bin" >&2; exit 1; }
done
echo "big.bin: both runs give $want"

: >"$work/results"
for ((round = 0; round < runs; round++)); do
  if ((round % 2 == 0)); then order=(A B); else order=(B A); fi
  for d in "${order[@]}"; do echo "$round $d $(run_one "$d")" >>"$work/results"; done
done

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '%-4s %10s %10s %10s\n' dir wall_s cpu_s peak_MiB
for d in A B; do
  printf '%-4s %10.2f %10.2f %10.1f\n' "$d" \
    "$(awk -v d="$d" '$2 == d { print $3 }' "$work/results" | median)" \
    "$(awk -v d="$d" '$2 == d { print $4 }' "$work/results" | median)" \
    "$(awk -v d="$d" '$2 == d { print $5 / 1024 }' "$work/results" | median)"
done
ratio() {  # median over the rounds of B's field / A's field
  awk -v f="$1" '$2 == "A" { a[$1] = $f } $2 == "B" { b[$1] = $f }
    END { for (r in b) if (a[r] > 0) print b[r] / a[r] }' "$work/results" | median
}
printf 'B/A: wall %.3f, cpu %.3f, memory %.3f\n' "$(ratio 3)" "$(ratio 4)" "$(ratio 5)"
