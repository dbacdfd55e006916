#!/usr/bin/env bash
# build.sh TARGET...: builds the targets named in build-bench, the Release
# build of the benchmarks (-DFILETALLY_BENCH=ON, no tests), after installing
# what it needs.  tree.sh, syscalls.sh and lone_file.sh build through it, so
# that they share one configuration.  The build's own output is kept quiet;
# compiler errors still show.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/.ci/install-missing.sh" cmake make g++ libbenchmark-dev libssl-dev
cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DFILETALLY_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$repo/build-bench" -j2 --target "$@" >/dev/null
