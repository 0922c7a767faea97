#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
build_dir=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
