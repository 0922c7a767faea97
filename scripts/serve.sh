#!/usr/bin/env bash
# Installs what is missing, builds, and runs the helper serving polls (no window).
# Poll it from another terminal with: build/OrbiselHelper/orbisel-poll macLidAngle --follow
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DORBISEL_BENCHMARKS=OFF
echo "Serving on the helper's port; it ends by itself after 20 s without polls (Ctrl-C ends it now)."
exec "$root/build/OrbiselHelper/OrbiselHelper" --serve
