#!/usr/bin/env bash
# The window's figures on a private Xvfb: exec to first frame beside a one-label Qt
# program, and the CPU use and draws of an open window whose streams are idle.
#
#   bench/window/run.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS]
#
# BUILD_DIR defaults to $TMPDIR/orbisel-bench (Release, benchmarks on).
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-${TMPDIR:-/tmp}/orbisel-bench}
runs=${2:-21}
idle=${3:-30}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORBISEL_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" --target window_bench

# A display number nobody uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done

DISPLAY=":$display" "$build_dir/bench/window/window_bench" \
  "$build_dir/OrbiselHelper/OrbiselHelper" "$build_dir/bench/window/minimal_label_window" "$runs" "$idle"
