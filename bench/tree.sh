#!/usr/bin/env bash
# tree.sh - a whole inventory against the tools a user would pick instead.
#
#   bench/tree.sh [RUNS [DIR [cold] [KIND...]]]
#
# RUNS: rounds (default 5).  DIR: where the trees are made, once, and kept
# between runs (default, also when given as "": ${TMPDIR:-/tmp}/filetally-bench).
# After DIR, in any order, the word cold and the trees to measure, each
# a KIND, measured in the order given (default: software small big many):
#   software  a copy of the installed Wine's folders of Windows programs and
#             libraries (x86_64-windows, i386-windows; wine64 is installed when
#             there are none) and of tests/fixtures/version, nearly all PE
#             files (716 files, 640 MiB with Debian 12's Wine 8.0)
#   small     bench/mktree.sh small: 20,400 files of 0..64 KiB, 850 directories
#   big       bench/mktree.sh big: 8 files, 2 GiB
#   many      100,000 files of 0..99 bytes, 10,000 in each of ten directories
#   million   1,000,000 files of 0..3 bytes in one directory, for the peak
#             memory of one large listing; filetally and md5sum only (not in
#             the default list)
# In the environment, BASE=path adds that filetally as the tool "base" (a
# build of the commit to compare with), and TOOLS="name ..." measures only
# the tools named (md5sum always).
# cold: the page cache is dropped (sync; echo 3 > /proc/sys/vm/drop_caches,
# root only) before every run of every tool, on every tree chosen.
#
# Builds filetally and the floor (bench/digest_floor.cc) in build-bench
# (bench/build.sh); FILETALLY=path measures that filetally instead.  For each
# tree: warms the page cache, checks that all tools give every file the same
# digest, then runs RUNS rounds.  Each round runs, in an order that rotates
# from round to round:
#   filetally T "*.*" out.txt out.csv       (console to a file)
#   find T -type f -print0 | xargs -0 md5sum
#   hashdeep -r -c md5 T                    (its default threads)
#   hashdeep -j0 -r -c md5 T                (one thread: "hashdeep1")
#   rhash --md5 -r T
#   find T -type f -print0 | digest_floor   ("floor": every file opened,
#                                            read and digested once by the
#                                            scalar engine, nothing else)
#   find T -type f -print0 | digest_floor --read-only
#                                           ("floor_io": the same without
#                                            the digest)
#   find T -type f -print0 | xargs -0 -n 200 -P N md5sum
#                                           ("xargsN": N the cores, nproc)
#   BASE T "*.*" out.txt out.csv            ("base": only when BASE names
#                                            another filetally, such as a
#                                            build of the base commit)
# under /usr/bin/time, and prints per tree the median wall time, CPU time
# (user + system) and peak memory of each, and the median over the rounds of
# each tool's ratio to md5sum in the same round.
set -euo pipefail

runs=${1:-5}
dir=${2:-}
[ -n "$dir" ] || dir=${TMPDIR:-/tmp}/filetally-bench
shift $(($# < 2 ? $# : 2))
cold=
kinds=()
for arg in "$@"; do
  case $arg in
    cold) cold=cold ;;
    software | small | big | many | million) kinds+=("$arg") ;;
    *) echo "tree.sh: unknown tree kind '$arg'" >&2; exit 2 ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(software small big many)
if [ -n "$cold" ] && [ ! -w /proc/sys/vm/drop_caches ]; then
  echo "tree.sh: cold needs root (/proc/sys/vm/drop_caches)" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/.ci/install-missing.sh" hashdeep rhash time
if [ -n "${FILETALLY:-}" ]; then
  tool=$(cd "$(dirname "$FILETALLY")" && pwd)/$(basename "$FILETALLY")
  bash "$repo/bench/build.sh" digest_floor
else
  tool=$repo/build-bench/app/filetally
  bash "$repo/bench/build.sh" filetally digest_floor
fi
floor=$repo/build-bench/bench/digest_floor
base=
if [ -n "${BASE:-}" ]; then base=$(cd "$(dirname "$BASE")" && pwd)/$(basename "$BASE"); fi
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The installed Wine's folders of Windows binaries.
wine_dirs() {
  local d
  for d in /usr/lib/wine/{x86_64,i386}-windows /usr/lib/*/wine/{x86_64,i386}-windows; do
    [ -d "$d" ] && echo "$d"
  done
  return 0
}

# Each tree is made under a temporary name and renamed when complete, so an
# interrupted run leaves no half tree to be kept.
make_tree() {  # make_tree KIND PATH
  local kind=$1 out=$2 d
  rm -rf "$out.part"
  echo "== making the $kind tree in $out"
  case $kind in
    small | big) bash "$repo/bench/mktree.sh" "$kind" "$out.part" ;;
    software)
      [ -n "$(wine_dirs)" ] || bash "$repo/.ci/install-missing.sh" wine64
      [ -n "$(wine_dirs)" ] || { echo "tree.sh: no Wine folder of Windows binaries found" >&2; exit 1; }
      mkdir -p "$out.part/fixtures"
      # One folder per Wine folder, named after its architecture
      # directory: x86_64-linux-gnu-x86_64-windows, lib-i386-windows...
      while read -r d; do
        cp -RL "$d" "$out.part/$(basename "$(dirname "$(dirname "$d")")")-$(basename "$d")"
      done < <(wine_dirs)
      cp -RL "$repo"/tests/fixtures/version/. "$out.part/fixtures/" ;;
    many)
      perl -e 'my $root = shift; mkdir $root or die;
        for my $d (0 .. 9) { mkdir "$root/d$d" or die;
          for my $f (0 .. 9999) { open(my $h, ">", sprintf("%s/d%d/f%05d.dat", $root, $d, $f)) or die;
            print $h "x" x (($d * 10000 + $f) % 100); close $h } }' "$out.part" ;;
    million)
      perl -e 'my $root = shift; mkdir $root or die;
        for my $f (0 .. 999999) { open(my $h, ">", sprintf("%s/f%07d.dat", $root, $f)) or die;
          print $h "x" x ($f % 4); close $h or die }' "$out.part" ;;
  esac
  mv "$out.part" "$out"
}

# shellcheck disable=SC2016  # the commands' arguments are bash -c's own
run_one() {  # run_one NAME TREE: prints "wall cpu maxkb"
  local name=$1 tree=$2
  local timed=(/usr/bin/time -f '%e %U %S %M' -o "$work/t")
  case $name in
    filetally) "${timed[@]}" "$tool" "$tree" '*.*' "$work/out.txt" "$work/out.csv" >"$work/console" ;;
    md5sum) "${timed[@]}" bash -c 'find "$1" -type f -print0 | xargs -0 md5sum' _ "$tree" >"$work/md5sum" ;;
    hashdeep) "${timed[@]}" hashdeep -r -c md5 "$tree" >"$work/hashdeep" ;;
    hashdeep1) "${timed[@]}" hashdeep -j0 -r -c md5 "$tree" >"$work/hashdeep1" ;;
    rhash) "${timed[@]}" rhash --md5 -r "$tree" >"$work/rhash" ;;
    floor) "${timed[@]}" bash -c 'find "$1" -type f -print0 | "$2"' _ "$tree" "$floor" >"$work/floor" ;;
    floor_io) "${timed[@]}" bash -c 'find "$1" -type f -print0 | "$2" --read-only' _ "$tree" "$floor" \
      >"$work/floor_io" ;;
    xargsN) "${timed[@]}" bash -c 'find "$1" -type f -print0 | xargs -0 -n 200 -P "$2" md5sum' _ \
      "$tree" "$cores" >"$work/xargsN" ;;
    base) "${timed[@]}" "$base" "$tree" '*.*' "$work/base.txt" "$work/base.csv" >"$work/console.base" ;;
  esac
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t"
}

# The report's rows whose last field is a digest (files), as md5sum writes
# them: digest, two spaces, path.  Fields are separated by ", "; a field
# with a comma, a quote or a line break is quoted ("" for a quote) and may
# go on over several lines: a row ends where its quotes are even.
csv_digests() {
  awk 'NR == 1 { next }
    { row = odd ? row "\n" $0 : $0; odd = (odd + gsub(/"/, "\"")) % 2 }
    odd { next }
    { n = split(row, f, ", "); if (length(f[n]) != 32 || f[n] ~ /[^0-9a-f]/) next
      path = f[1]
      if (substr(row, 1, 1) == "\"") {
        path = ""
        for (i = 2; i <= length(row); i++) {
          c = substr(row, i, 1)
          if (c == "\"") { if (substr(row, i + 1, 1) != "\"") break; i++ }
          path = path c
        }
      }
      print f[n] "  " path }' "$1"
}

check_agree() {  # check_agree TREE TOOL...: every tool gives every file the same digest
  local tree=$1 name files
  shift
  for name in "$@"; do run_one "$name" "$tree" >/dev/null; done
  sort "$work/md5sum" >"$work/sorted.md5sum"
  files=$(wc -l <"$work/sorted.md5sum")
  for name in "$@"; do
    case $name in
      md5sum | hashdeep1) continue ;;
      floor_io)  # prints the number of files it read
        [ "$(cut -d' ' -f1 "$work/floor_io")" = "$files" ] ||
          { echo "floor_io read $(cat "$work/floor_io") of $files files in $tree" >&2; exit 1; }
        continue ;;
    esac
    case $name in
      filetally) csv_digests "$work/out.csv" ;;
      base) csv_digests "$work/base.csv" ;;
      hashdeep) awk -F, '!/^[%#]/ { print $2 "  " $3 }' "$work/hashdeep" ;;
      *) cat "$work/$name" ;;  # rhash, floor: as md5sum writes them
    esac | sort >"$work/sorted"
    cmp -s "$work/sorted" "$work/sorted.md5sum" ||
      { echo "$name and md5sum disagree on $tree" >&2; exit 1; }
  done
  echo "$files files: all digests agree"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mkdir -p "$dir"
for kind in "${kinds[@]}"; do
  [ -d "$dir/$kind" ] || make_tree "$kind" "$dir/$kind"
done

for kind in "${kinds[@]}"; do
  tree=$dir/$kind
  if [ "$kind" = million ]; then
    tools=(filetally md5sum)
  else
    tools=(filetally md5sum hashdeep hashdeep1 rhash floor floor_io xargsN)
  fi
  if [ -n "$base" ]; then tools+=(base); fi
  # Only the tools named in TOOLS (when set), md5sum always among them.
  if [ -n "${TOOLS:-}" ]; then
    chosen=(md5sum)
    for name in "${tools[@]}"; do
      [ "$name" != md5sum ] && [[ " $TOOLS " == *" $name "* ]] && chosen+=("$name")
    done
    tools=("${chosen[@]}")
  fi
  echo "== $kind tree${cold:+, cold cache} (nproc $cores)"
  find "$tree" -type f -exec cat {} + >/dev/null  # warm the page cache
  check_agree "$tree" "${tools[@]}"
  : >"$work/results"
  for ((round = 0; round < runs; round++)); do
    for ((k = 0; k < ${#tools[@]}; k++)); do
      name=${tools[$(((round + k) % ${#tools[@]}))]}
      if [ -n "$cold" ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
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
        END { for (r in t) if (m[r] > 0) print t[r] / m[r] }' "$work/results" | median
    }
    printf '%-10s %10.2f %10.2f %10.1f %12.3f %12.3f %12.3f\n' "$name" "$wall" "$cpu" "$mem" \
      "$(ratios 3)" "$(ratios 4)" "$(ratios 5)"
  done
done
