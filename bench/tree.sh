#!/usr/bin/env bash
# tree.sh - a whole inventory against the tools a user would pick instead.
#
#   bench/tree.sh [RUNS] [DIR] [cold]
#
# Makes the two fixed trees of bench/mktree.sh, and 'many' (100,000
# small files in ten directories), under DIR (default
# ${TMPDIR:-/tmp}/filetally-bench; kept between runs), builds a Release
# filetally, warms the page cache, checks that all tools agree on every
# digest, then runs RUNS rounds (default 5).  Each round runs, in an order
# that rotates from round to round:
#   filetally T "*.*" out.txt out.csv     (console to a file)
#   find T -type f -print0 | xargs -0 md5sum
#   hashdeep -r -c md5 T                  (its default threads)
#   hashdeep -j0 -r -c md5 T              (one thread: "hashdeep1")
#   rhash --md5 -r T
#   find T -type f -print0 | digest_once   (bench/digest_once.cc: every file
#                                           digested once, nothing else)
# under /usr/bin/time, and prints per tree the median wall time, CPU time
# (user + system) and peak memory of each, and the median over the rounds of
# each tool's ratio to md5sum in the same round.
set -euo pipefail

runs=${1:-5}
dir=${2:-${TMPDIR:-/tmp}/filetally-bench}
# "cold": the page cache is dropped before every run (root only), and only
# the small tree is measured.
cold=${3:-}
repo=$(cd "$(dirname "$0")/.." && pwd)
mktree=$repo/bench/mktree.sh

bash "$repo/.ci/install-missing.sh" hashdeep rhash time

cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$repo/build-bench" -j2 --target filetally >/dev/null
tool=$repo/build-bench/app/filetally
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The floor: the digest of every file and nothing else.
g++ -O3 -std=c++17 -I"$repo" "$repo/bench/digest_once.cc" "$repo/build-bench/digest/libft_digest.a" \
  "$repo/build-bench/platform/libft_platform.a" -o "$work/digest_once"

mkdir -p "$dir"
for kind in small big; do
  [ -d "$dir/$kind" ] || bash "$mktree" "$kind" "$dir/$kind"
done
# 'many': 100,000 files of 0..99 bytes, 10,000 in each of ten directories
# (for memory: a listing is held per open search).
if [ ! -d "$dir/many" ]; then
  perl -e 'my $root = shift; mkdir $root or die;
    for my $d (0 .. 9) { mkdir "$root/d$d" or die;
      for my $f (0 .. 9999) { open(my $h, ">", sprintf("%s/d%d/f%05d.dat", $root, $d, $f)) or die;
        print $h "x" x (($d * 10000 + $f) % 100); close $h } }' "$dir/many"
fi

run_one() {  # run_one NAME TREE: prints "wall cpu maxkb"
  local name=$1 tree=$2
  case $name in
    filetally) /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
                 "$tool" "$tree" '*.*' "$work/out.txt" "$work/out.csv" >"$work/console" ;;
    md5sum)    /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
                 bash -c 'find "$1" -type f -print0 | xargs -0 md5sum' _ "$tree" >"$work/md5sum" ;;
    hashdeep)  /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
                 hashdeep -r -c md5 "$tree" >"$work/hashdeep" ;;
    hashdeep1) /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
                 hashdeep -j0 -r -c md5 "$tree" >"$work/hashdeep1" ;;
    rhash)     /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
                 rhash --md5 -r "$tree" >"$work/rhash" ;;
    once)      /usr/bin/time -f '%e %U %S %M' -o "$work/t" \
                 bash -c 'find "$1" -type f -print0 | "$2"' _ "$tree" "$work/digest_once" >"$work/once" ;;
  esac
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t"
}

check_agree() {  # every tool gives every file the same digest
  local tree=$1
  for name in filetally md5sum hashdeep rhash; do run_one "$name" "$tree" >/dev/null; done
  # filetally: rows with a digest (files), path and last field
  awk -F', ' 'NR > 1 && length($NF) == 32 { print $NF "  " $1 }' "$work/out.csv" | sort >"$work/a"
  sort "$work/md5sum" >"$work/b"
  awk -F, '!/^[%#]/ { print $2 "  " $3 }' "$work/hashdeep" | sort >"$work/c"
  cmp -s "$work/a" "$work/b" || { echo "filetally and md5sum disagree on $tree" >&2; exit 1; }
  cmp -s "$work/b" "$work/c" || { echo "hashdeep and md5sum disagree on $tree" >&2; exit 1; }
  sort "$work/rhash" >"$work/d"
  cmp -s "$work/b" "$work/d" || { echo "rhash and md5sum disagree on $tree" >&2; exit 1; }
  echo "$(wc -l <"$work/a") files: all digests agree"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tools=(filetally md5sum hashdeep hashdeep1 rhash once)
kinds=(small big many)
[ "$cold" = cold ] && kinds=(small)
for kind in "${kinds[@]}"; do
  tree=$dir/$kind
  echo "== $kind tree${cold:+, cold cache}"
  find "$tree" -type f -exec cat {} + >/dev/null  # warm the page cache
  check_agree "$tree"
  : >"$work/results"
  for ((round = 0; round < runs; round++)); do
    for ((k = 0; k < ${#tools[@]}; k++)); do
      name=${tools[$(((round + k) % ${#tools[@]}))]}
      if [ "$cold" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
      echo "$round $name $(run_one "$name" "$tree")" >>"$work/results"
    done
  done
  printf '%-10s %10s %10s %10s %12s %12s %12s\n' tool wall_s cpu_s peak_MiB wall/md5sum cpu/md5sum mem/md5sum
  for name in "${tools[@]}"; do
    wall=$(awk -v n="$name" '$2 == n { print $3 }' "$work/results" | median)
    cpu=$(awk -v n="$name" '$2 == n { print $4 }' "$work/results" | median)
    mem=$(awk -v n="$name" '$2 == n { print $5 / 1024 }' "$work/results" | median)
    ratios() {  # median over the rounds of this tool's field / md5sum's field
      awk -v n="$name" -v f="$1" '$2 == "md5sum" { m[$1] = $f } $2 == n { t[$1] = $f }
        END { for (r in t) print t[r] / m[r] }' "$work/results" | median
    }
    printf '%-10s %10.2f %10.2f %10.1f %12.3f %12.3f %12.3f\n' "$name" "$wall" "$cpu" "$mem" \
      "$(ratios 3)" "$(ratios 4)" "$(ratios 5)"
  done
done
