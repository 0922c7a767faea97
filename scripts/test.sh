#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a normal build, then the suite
# under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, then a short
# bounded run of each fuzz target.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the normal build's suite only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=${1:-}
if [[ $# -gt 1 || ( -n $quick && $quick != --quick ) ]]; then
  echo "usage: $0 [--quick]" >&2
  exit 2
fi
"$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen  # tests never need a display
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  echo "=== $(basename "$dir")"
  # Testing on whatever the folder's cache says: scripts/serve.sh builds the same folder
  # without tests. A suite that finds no test is a failure, not a pass.
  "$root/scripts/build.sh" "$dir" -DBUILD_TESTING=ON "$@"
  # The phone streams' end-to-end tests need device support installed at its fixed path
  # (they skip, saying so, without it). Only the normal build's library goes there: the
  # helper merely looks for the file, and a sanitizer-built one would break real use.
  if [[ $dir == "$root/build" ]]; then cmake --install "$dir" --component DeviceSupport >/dev/null; fi
  ctest --test-dir "$dir" --no-tests=error --output-on-failure --parallel "$((jobs * 2))" --timeout 120
}

run_suite "$root/build"
[ "$quick" = "--quick" ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp
run_suite "$root/build-asan" -DORBISEL_SANITIZER=address -DORBISEL_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/sanitizers/tsan.supp"
run_suite "$root/build-tsan" -DORBISEL_SANITIZER=thread -DORBISEL_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug

echo "=== fuzz"
"$root/fuzz/run.sh" "$root/build-fuzz" "${ORBISEL_FUZZ_SECONDS:-30}"
