#!/usr/bin/env bash
# compare_reports.sh - filetally-compare on two reports of a million rows,
# against the tools that read the same two files.
#
#   bench/compare_reports.sh [RUNS [DIR [ROWS]]]
#
# RUNS: rounds (default 5).  DIR: where the reports are made, once, and kept
# between runs (default ${TMPDIR:-/tmp}/filetally-compare-bench).  ROWS: rows
# in each report (default 1000000).  The reports are made by
# bench/make_reports.py: linux-old.csv and linux-new.csv in the Linux
# build's form, windows-old.csv and windows-new.csv in the Windows build's
# (paths matched without regard to case); the new report of each pair is
# the old one after an update (about 3 % of the entries differ).
# other-new.csv is the report of another tree, of which nothing matches
# linux-old.csv; unsorted-old.csv and unsorted-new.csv are the same two
# with each directory's rows in an order of their own, as the Linux build
# lists a directory.
#
# Builds filetally-compare in build-bench (bench/build.sh);
# FILETALLY_COMPARE=path measures that one instead, and
# FILETALLY_COMPARE_BASE=path measures that one too, beside it, in the same
# rounds ("base-" rows).  Each round runs, in an order that rotates from
# round to round, under /usr/bin/time:
#   filetally-compare linux-old.csv linux-new.csv      ("compare")
#   filetally-compare windows-old.csv windows-new.csv  ("compare-win")
#   filetally-compare linux-old.csv other-new.csv      ("none": nothing
#                                                       matches, two million
#                                                       differences)
#   filetally-compare linux-old.csv windows-new.csv    ("moved": no path
#                                                       matches, most
#                                                       contents do)
#   filetally-compare unsorted-old.csv unsorted-new.csv ("none-unsorted")
#   wc -l linux-old.csv linux-new.csv                  ("wc": reading both)
#   diff linux-old.csv linux-new.csv                   ("diff": the line
#                                                       diff a user would
#                                                       try instead)
# with standard output to /dev/null, and prints for each the median wall
# time, CPU time (user + system) and peak memory (maximum resident set),
# and the median over the rounds of its wall time divided by that of
# "compare" in the same round.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
dir=${2:-${TMPDIR:-/tmp}/filetally-compare-bench}
rows=${3:-1000000}

if [ -z "${FILETALLY_COMPARE:-}" ]; then
  bash bench/build.sh filetally-compare
  FILETALLY_COMPARE=$(pwd)/build-bench/compare/filetally-compare
fi
mkdir -p "$dir"
for form in linux windows other unsorted; do
  # Each pair is made again when the report that has ROWS rows has not.
  if [ "$form" = other ]; then
    made=$dir/other-new.csv old=/dev/null extra=(other)
  elif [ "$form" = unsorted ]; then
    made=$dir/unsorted-old.csv old=$made extra=(unsorted)
  else
    made=$dir/$form-old.csv old=$made extra=()
    [ "$form" = windows ] && extra=(windows)
  fi
  if [ ! -f "$dir/$form-new.csv" ] || [ "$(($(wc -l <"$made") - 1))" != "$rows" ]; then
    echo "making the $form reports of $rows rows in $dir" >&2
    python3 bench/make_reports.py "$rows" "$old" "$dir/$form-new.csv" "${extra[@]}"
  fi
done
cat "$dir"/*.csv >/dev/null  # into the page cache

pairs=(compare compare-win none moved none-unsorted)
files=("linux-old.csv linux-new.csv" "windows-old.csv windows-new.csv"
  "linux-old.csv other-new.csv" "linux-old.csv windows-new.csv"
  "unsorted-old.csv unsorted-new.csv")
names=() commands=()
for ((k = 0; k < ${#pairs[@]}; k++)); do
  set -- ${files[k]}
  names+=("${pairs[k]}")
  commands+=("$FILETALLY_COMPARE $dir/$1 $dir/$2")
  if [ -n "${FILETALLY_COMPARE_BASE:-}" ]; then
    names+=("base-${pairs[k]}")
    commands+=("$FILETALLY_COMPARE_BASE $dir/$1 $dir/$2")
  fi
done
names+=(wc diff)
commands+=("wc -l $dir/linux-old.csv $dir/linux-new.csv" "diff $dir/linux-old.csv $dir/linux-new.csv")
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((round = 0; round < runs; round++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    i=$(((round + k) % ${#names[@]}))
    # Status 1 is "differences found" for filetally-compare and diff.
    /usr/bin/time -f "$round ${names[i]} %e %U %S %M" -a -o "$results" \
      sh -c "${commands[i]} >/dev/null; [ \$? -le 1 ]"
  done
done

python3 - "$results" "${names[@]}" <<'PY'
import statistics
import sys

path, names = sys.argv[1], sys.argv[2:]
runs = {}  # name -> round -> (wall, cpu, peak KiB)
for line in open(path):
    parts = line.split()
    if len(parts) != 6 or not parts[0].isdigit():
        continue
    r, name, wall, user, system, peak = parts
    runs.setdefault(name, {})[int(r)] = (float(wall), float(user) + float(system), int(peak))
first = runs[names[0]]
print(f"{'tool':12} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'/compare':>9}")
for name in names:
    rounds = runs[name]
    wall = statistics.median(v[0] for v in rounds.values())
    cpu = statistics.median(v[1] for v in rounds.values())
    peak = statistics.median(v[2] for v in rounds.values()) / 1024
    ratio = statistics.median(rounds[r][0] / first[r][0] for r in rounds if first[r][0] > 0)
    print(f"{name:12} {wall:8.2f} {cpu:8.2f} {peak:9.1f} {ratio:9.3f}")
PY
