#!/usr/bin/env bash
# Builds phone_stream_bench (Release) with the helper, the plug-in and the device simulator,
# and runs every mode: latency, stop, cpu, memory.
#
#   bench/phone/run.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR defaults to $TMPDIR/orbisel-bench; SECONDS (default 60) is the length of the
# latency, cpu and memory runs. The device-support library must be installed at its fixed
# path (the build's ORBISEL_DEVICE_SUPPORT_INSTALL_PATH), or the phone streams cannot work:
#   cmake --install BUILD_DIR --component DeviceSupport
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-${TMPDIR:-/tmp}/orbisel-bench}
seconds=${2:-60}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORBISEL_BENCHMARKS=ON "${launcher[@]}" >/dev/null
nice cmake --build "$build_dir" --target phone_stream_bench

installed=$(sed -n 's/^ORBISEL_DEVICE_SUPPORT_INSTALL_PATH:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [ ! -e "$installed" ]; then
  echo "Device support is not installed at $installed; install it first:" >&2
  echo "  cmake --build $build_dir --target OrbiselDeviceSupport && cmake --install $build_dir --component DeviceSupport" >&2
  exit 1
fi

bench=$build_dir/bench/phone/phone_stream_bench
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" latency "$seconds"
"$bench" stop 300
"$bench" cpu "$seconds"
"$bench" memory "$seconds" 10
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
