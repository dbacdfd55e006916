#!/usr/bin/env python3
"""Runs md5_lanes_bench in rounds and prints medians and ratios.

    bench/md5_lanes_compare.py BUILD_DIR [--rounds N] [--reps R]

Each round runs BUILD_DIR/bench/md5_lanes_bench once with R repetitions of
every benchmark in random order (--benchmark_enable_random_interleaving),
so that the engines share the machine's ups and downs.  Printed for every
benchmark: the median of its bytes per cycle over all repetitions, and the
medians of the repetitions' ratios to the scalar engine's figure and to
OpenSSL's for the same message length, repetition i against repetition i of
the same pass.
"""
import argparse
import statistics
from collections import defaultdict

from md5_compare import run


def one_pass(binary, reps, min_time):
    """{benchmark name: [bytes per cycle of each repetition]}"""
    return run(binary, reps, min_time, lambda b: b.get("bytes_per_cycle"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.1)
    args = parser.parse_args()

    peers = ["scalar", "openssl"]
    speed = defaultdict(list)
    ratio = {p: defaultdict(list) for p in peers}
    for _ in range(args.rounds):
        figures = one_pass(args.build + "/bench/md5_lanes_bench", args.reps,
                           args.min_time)
        for name, values in figures.items():
            speed[name] += values
            kind, _, length = name.split("/")
            for p in peers:
                peer = figures.get("%s/%s/%s" % (kind, p, length), [])
                ratio[p][name] += [v / q for v, q in zip(values, peer)]

    variants = peers + ["lanes_scalar", "lanes_avx2", "lanes_avx512"]

    def order(name):
        kind, variant, length = name.split("/")
        rank = variants.index(variant) if variant in variants else 99
        return (int(length), rank, variant)

    print("%-28s %13s %9s %9s" % ("benchmark", "bytes/cycle", "/scalar",
                                  "/openssl"))
    for name in sorted(speed, key=order):
        print("%-28s %13.3f %9.3f %9.3f" % (
            name, statistics.median(speed[name]),
            statistics.median(ratio["scalar"][name]),
            statistics.median(ratio["openssl"][name])))


if __name__ == "__main__":
    main()
