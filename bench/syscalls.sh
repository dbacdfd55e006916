#!/usr/bin/env bash
# syscalls.sh - the system calls of one inventory, under strace.
#
#   bench/syscalls.sh [TREE]             calls per entry
#   bench/syscalls.sh --per-file DIR     opens and reads per regular file
#
# Builds filetally in build-bench (bench/build.sh; FILETALLY=path traces
# that filetally instead), warms the page cache (the tree's files read, one
# untraced run of the tool), then runs
#   filetally T "*.*" out.txt out.csv     (console to a file)
# once under strace.
#
# Calls per entry: strace -f -c; prints each system call's count, its
# failures, and its count divided by the number of entries the text report
# describes (its "Filename: " lines, directories included), then the total.
# TREE defaults to the small tree of bench/mktree.sh in tree.sh's folder,
# ${TMPDIR:-/tmp}/filetally-bench/small, made there when missing.
#
# Per file: strace -f -y of open, read and look calls; prints, for every
# regular file under DIR (find -type f), how often it was opened (O_PATH
# descriptors apart: they read nothing), opened with O_PATH, read (read,
# pread64, preadv2 on a descriptor of it; the read that finds the end
# counts), the bytes those reads returned, how often it was looked at
# (statx, newfstatat, fstat, by name or by descriptor) and closed, and the
# bytes read over its size (1.00: read through once); then how many files
# were opened how often and read through how often.  Exits 1 when a regular
# file was opened other than once or not read through exactly once.
set -euo pipefail

per_file=
if [ "${1:-}" = --per-file ]; then
  per_file=yes
  [ $# -eq 2 ] || { echo "usage: $0 [TREE] | --per-file DIR" >&2; exit 2; }
  tree=$2
else
  tree=${1:-${TMPDIR:-/tmp}/filetally-bench/small}
fi
repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/.ci/install-missing.sh" strace
if [ -n "${FILETALLY:-}" ]; then
  tool=$(cd "$(dirname "$FILETALLY")" && pwd)/$(basename "$FILETALLY")
else
  tool=$repo/build-bench/app/filetally
  bash "$repo/bench/build.sh" filetally
fi
if [ ! -d "$tree" ]; then
  if [ -z "$per_file" ] && [ $# -eq 0 ]; then
    echo "== making the small tree in $tree"
    rm -rf "$tree.part"
    bash "$repo/bench/mktree.sh" small "$tree.part"
    mv "$tree.part" "$tree"
  else
    echo "syscalls.sh: $tree is no directory" >&2
    exit 2
  fi
fi
# strace names a descriptor's file by its real path: the tree's is taken.
tree=$(cd "$tree" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find "$tree" -type f -exec cat {} + >/dev/null
"$tool" "$tree" '*.*' "$work/out.txt" "$work/out.csv" >"$work/console"

if [ -z "$per_file" ]; then
  strace -f -c -o "$work/counts" "$tool" "$tree" '*.*' "$work/out.txt" "$work/out.csv" >"$work/console"
  entries=$(grep -c '^Filename: ' "$work/out.txt" || true)
  echo "$tree: $entries entries"
  # strace's table: % time, seconds, usecs/call, calls, [errors], syscall.
  awk -v entries="$entries" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 {
      line = sprintf("%-18s %10d %8d %10.2f", $NF, $4, NF == 6 ? $5 : 0, entries ? $4 / entries : 0)
      if ($NF == "total") total = line; else print $4, line
    }
    END { print "-1", total }' "$work/counts" |
    sort -k1,1nr | cut -d' ' -f2- |
    { printf '%-18s %10s %8s %10s\n' syscall calls errors per_entry; cat; }
  exit 0
fi

strace -f -y -s 256 -o "$work/trace" \
  -e trace=openat,open,read,pread64,preadv2,close,statx,newfstatat,fstat \
  "$tool" "$tree" '*.*' "$work/out.txt" "$work/out.csv" >"$work/console"
find "$tree" -type f >"$work/files"
python3 - "$work/trace" "$work/files" <<'EOF'
"""Counts the calls of an strace -f -y trace per regular file."""
import collections
import os
import re
import sys

trace, listing = sys.argv[1], sys.argv[2]
with open(listing, encoding="utf-8", errors="surrogateescape") as f:
    files = [line.rstrip("\n") for line in f]
kinds = ("opens", "o_path", "reads", "bytes", "looks", "closes")
counts = {path: dict.fromkeys(kinds, 0) for path in files}

CALL = re.compile(r"^(\w+)\((.*)\)\s+= (.*)$")
FD = re.compile(r"^(?:\d+|AT_FDCWD)<([^>]*)>")
STRING = re.compile(r'^"((?:[^"\\]|\\.)*)"')


def count(path, kind, n=1):
    if path in counts:
        counts[path][kind] += n


pending = {}  # pid: the start of a call that another process interrupted
with open(trace, encoding="utf-8", errors="surrogateescape") as f:
    for line in f:
        pid, _, rest = line.rstrip("\n").partition(" ")
        rest = rest.strip()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>", rest)
        if resumed:
            rest = pending.pop(pid, "") + rest[resumed.end():]
        call = CALL.match(rest)
        if not call:
            continue
        name, args, result = call.groups()
        fd = FD.match(args)
        if name in ("openat", "open"):
            opened = re.match(r"^\d+<([^>]*)>", result)
            if opened:
                count(opened.group(1), "o_path" if "O_PATH" in args else "opens")
        elif name in ("read", "pread64", "preadv2"):
            if fd:
                count(fd.group(1), "reads")
                got = re.match(r"^\d+", result)
                count(fd.group(1), "bytes", int(got.group(0)) if got else 0)
        elif name == "close" or name == "fstat":
            if fd:
                count(fd.group(1), "closes" if name == "close" else "looks")
        elif name in ("statx", "newfstatat") and fd:
            text = STRING.match(args[fd.end():].lstrip(", "))
            if text is None:
                continue
            rel = text.group(1)
            if rel == "":
                count(fd.group(1), "looks")
            else:
                count(os.path.normpath(os.path.join(fd.group(1), rel)), "looks")

# How many times over each file was read: bytes read over its size (an
# empty file that no read found anything in counts as read once).
passes = {}
for path, c in counts.items():
    size = os.stat(path).st_size
    passes[path] = c["bytes"] / size if size else (1.0 if c["bytes"] == 0 else 0.0)
print("%6s %6s %6s %10s %6s %6s %6s  %s" % (kinds + ("passes", "path")))
for path in sorted(counts):
    c = counts[path]
    print("%6d %6d %6d %10d %6d %6d %6.2f  %s" % (tuple(c[k] for k in kinds) + (passes[path], path)))
opens = collections.Counter(c["opens"] for c in counts.values())
read = collections.Counter("%.2f" % p for p in passes.values())
print("%d regular files; opened: %s; read through (bytes read / size): %s" % (
    len(counts),
    ", ".join("%d x%d" % (n, times) for times, n in sorted(opens.items())),
    ", ".join("%d x%s" % (n, times) for times, n in sorted(read.items()))))
sys.exit(0 if set(opens) <= {1} and set(read) <= {"1.00"} else 1)
EOF
