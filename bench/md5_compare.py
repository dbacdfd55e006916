#!/usr/bin/env python3
"""Runs md5_bench of one or more builds and prints medians and ratios.

    bench/md5_compare.py BUILD_DIR [BUILD_DIR ...] [--rounds N] [--reps R]

Each round runs every build's bench/md5_bench once, in turn, with R
repetitions of each benchmark in random order
(--benchmark_enable_random_interleaving), so that the engine and its peers
share the machine's ups and downs.  Printed for every benchmark and build:
the median throughput over all repetitions, and the median of the
repetitions' ratios to OpenSSL's figure for the same input size from the
same run.  With more than one build, the last column is the median
throughput of the last build relative to the first.
"""
import argparse
import json
import os
import statistics
import subprocess
from collections import defaultdict


def run(binary, reps, min_time, figure=lambda b: b["bytes_per_second"] / 1e6):
    """{benchmark name: [figure(result) of each repetition]}; results for
    which figure gives None are left out."""
    out = subprocess.run(
        [binary, "--benchmark_format=json",
         "--benchmark_repetitions=%d" % reps,
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_min_time=%g" % min_time],
        check=True, capture_output=True, text=True).stdout
    figures = defaultdict(list)
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            value = figure(b)
            if value is not None:
                figures[b["run_name"]].append(value)
    return figures


def peer(name):
    """The OpenSSL benchmark that name is compared with."""
    kind, variant, size = name.split("/")
    return "%s/openssl/%s" % (kind, size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.1)
    args = parser.parse_args()

    speed = {b: defaultdict(list) for b in args.builds}
    ratio = {b: defaultdict(list) for b in args.builds}
    names = []
    for _ in range(args.rounds):
        for build in args.builds:
            figures = run(os.path.join(build, "bench", "md5_bench"),
                          args.reps, args.min_time)
            for name, values in figures.items():
                if name not in names:
                    names.append(name)
                speed[build][name] += values
                # Repetition i of a benchmark ran in the same pass over all
                # benchmarks as repetition i of its peer.
                for v, p in zip(values, figures[peer(name)]):
                    ratio[build][name].append(v / p)

    variants = ["openssl", "ours", "textbook"]

    def order(name):
        kind, variant, size = name.split("/")
        rank = variants.index(variant) if variant in variants else 99
        return (kind != "BM_Message", int(size), rank, variant)

    names.sort(key=order)
    header = "%-34s" % "benchmark"
    for build in args.builds:
        header += " %12s %9s" % (os.path.basename(build.rstrip("/"))[:12],
                                 "/openssl")
    if len(args.builds) > 1:
        header += " %9s" % "/first"
    print(header)
    for name in names:
        line = "%-34s" % name
        first = statistics.median(speed[args.builds[0]][name])
        for build in args.builds:
            line += " %9.1f MB/s %8.3f" % (
                statistics.median(speed[build][name]),
                statistics.median(ratio[build][name]))
        if len(args.builds) > 1:
            last = statistics.median(speed[args.builds[-1]][name])
            line += " %9.3f" % (last / first)
        print(line)


if __name__ == "__main__":
    main()
