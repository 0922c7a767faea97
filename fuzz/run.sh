#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS on a scratch copy of its
# seed corpus (the repository is left as it is). Exits non-zero when any target finds a
# crash; the input that did it is kept under BUILD_DIR/findings/.
#
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=(fuzz_poll_request fuzz_poll_response fuzz_request_frames)

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DORBISEL_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target "${targets[@]}"

findings=$build_dir/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
  corpus=$scratch/$target
  mkdir -p "$corpus"
  cp -R "$source_dir/fuzz/corpus/$target/." "$corpus/"
  dict=()
  [[ $target == fuzz_poll_* ]] && dict=(-dict="$source_dir/fuzz/poll.dict")
  echo "== $target: ${seconds}s"
  if ! "$build_dir/fuzz/$target" "$corpus" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" 2>"$build_dir/$target.log"; then
    failed+=("$target")
    # The sanitizer's report and the fuzzer's summary of the crash.
    grep -v '^#[0-9]' "$build_dir/$target.log" | tail -n 60 >&2
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build_dir/$target.log" || true
  fi
done

if (( ${#failed[@]} > 0 )); then
  echo "crashed: ${failed[*]} (inputs in $findings, logs in $build_dir/<target>.log)" >&2
  exit 1
fi
echo "no crash in ${#targets[@]} targets"
