#!/usr/bin/env python3
"""DigestFile on a large file in the page cache, timed against md5sum.

    bench/digest_file.py BUILD_DIR [--file FILE] [--rounds N]

BUILD_DIR is a build configured with -DFILETALLY_BENCH=ON, with the target
digest_file_run built: DigestFile as the tool has it (its 256 KiB stdio
buffer), the report stream being /dev/null.  FILE
(made of 1 GiB of random bytes when missing; by default filetally_bench_1g in
$TMPDIR or /tmp) is read once before timing so that it is cached.

The machine is shared, so the commands are not timed in blocks: each round
runs all of them once, in turn, and each is compared with md5sum in the same
round.  Printed are the medians over the rounds of the wall and CPU (user +
system) times, and the medians of the per-round ratios to md5sum.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run(argv):
    """Runs argv once; returns (wall seconds, CPU seconds, stdout)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed" % " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime, out.decode().split()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--file", default=os.path.join(
        os.environ.get("TMPDIR", "/tmp"), "filetally_bench_1g"))
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    if not os.path.exists(args.file):
        with open("/dev/urandom", "rb") as source, open(args.file, "wb") as f:
            for _ in range(1024):
                f.write(source.read(1 << 20))
    with open(args.file, "rb") as f:
        while f.read(1 << 20):
            pass

    bench = os.path.join(args.build, "bench")
    commands = [
        ("md5sum", ["md5sum", args.file]),
        ("DigestFile", [os.path.join(bench, "digest_file_run"), args.file]),
    ]

    # The digests must agree before any time counts.
    want = run(commands[0][1])[2]
    for name, argv in commands[1:]:
        got = run(argv)[2]
        if got != want:
            sys.exit("%s gives %s, md5sum %s" % (name, got, want))

    times = {name: [] for name, _ in commands}
    for _ in range(args.rounds):
        for name, argv in commands:
            wall, cpu, _ = run(argv)
            times[name].append((wall, cpu))

    base = times["md5sum"]
    print("%d rounds, %s (%d bytes)" % (args.rounds, os.path.basename(
        args.file), os.path.getsize(args.file)))
    print("%-28s %9s %9s %11s %10s" % ("command", "wall med", "cpu med",
                                       "wall ratio", "cpu ratio"))
    for name, _ in commands:
        t = times[name]
        wall = statistics.median(w for w, _ in t)
        cpu = statistics.median(c for _, c in t)
        wall_ratio = statistics.median(w / b[0] for (w, _), b in zip(t, base))
        cpu_ratio = statistics.median(c / b[1] for (_, c), b in zip(t, base))
        print("%-28s %8.3fs %8.3fs %11.3f %10.3f" % (name, wall, cpu,
                                                    wall_ratio, cpu_ratio))


if __name__ == "__main__":
    main()
