#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them: GB's tables, then a summary of medians,
# round-trip latencies (median, p99) and each target's ratio.
#
#   bench/run.sh [BUILD_DIR] [benchmark flags...]
#
# BUILD_DIR defaults to $TMPDIR/orbisel-bench. Flags go to the benchmark binary, e.g.
# --benchmark_filter=RoundTrip or --benchmark_repetitions=10 (the default is 5). The raw
# results are also written to BUILD_DIR/bench-results.json.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-${TMPDIR:-/tmp}/orbisel-bench}
shift || true

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORBISEL_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
# Only what the benchmarks link, so a broken folder elsewhere in the tree does not stop them.
cmake --build "$build_dir" --target orbisel_bench

"$build_dir/bench/orbisel_bench" \
  --benchmark_out="$build_dir/bench-results.json" --benchmark_out_format=json "$@"
