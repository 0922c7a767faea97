#!/usr/bin/env bash
# Builds lid_sessions_bench (Release, with the fake HID layer) and runs it for 2,000 and
# 10,000 sessions, with a still lid and with no device.
#
#   bench/lid/run.sh [BUILD_DIR] [SESSIONS...]
#
# BUILD_DIR defaults to $TMPDIR/orbisel-bench-lid. Each run is a process of its own, so
# its thread and memory figures are its own.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-${TMPDIR:-/tmp}/orbisel-bench-lid}
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(2000 10000)

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORBISEL_BENCHMARKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" --target lid_sessions_bench

for device in still none; do
  for n in "${counts[@]}"; do
    "$build_dir/bench/lid_sessions_bench" "$n" "$device"
  done
done
