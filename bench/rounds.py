#!/usr/bin/env python3
"""Wall time of shell commands, run in rounds in rotating order.

    python3 bench/rounds.py ROUNDS COMMAND [COMMAND ...]

Each round runs every command once (standard output to /dev/null), starting
one further along the list than the round before, so that no command always
follows the same one.  Prints each command's median wall time and the median
over the rounds of its time divided by the first command's in the same round:
a peer measured beside it, as the machine's speed drifts from minute to
minute.
"""
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    commands = sys.argv[2:]
    times = {command: [] for command in commands}
    for r in range(rounds):
        k = r % len(commands)
        for command in commands[k:] + commands[:k]:
            start = time.perf_counter()
            subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, check=True)
            times[command].append(time.perf_counter() - start)
    first = times[commands[0]]
    for command in commands:
        ratios = [t / f for t, f in zip(times[command], first)]
        print(f"{statistics.median(times[command]):8.3f} s  {statistics.median(ratios):6.3f}  {command}")


if __name__ == "__main__":
    main()
