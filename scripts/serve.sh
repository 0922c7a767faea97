#!/usr/bin/env bash
# Installs what is missing, builds, and runs the helper serving polls (no window).
# Poll it from another terminal with: build/OrbiselHelper/orbisel-poll macLidAngle --follow
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DORBISEL_BENCHMARKS=OFF
# The phone streams need device support at its fixed install path (it is what the device
# bridge plug-in uses); put just that library there.
cmake --install "$root/build" --component DeviceSupport >/dev/null
echo "Serving on the helper's port; it ends by itself after 20 s without polls (Ctrl-C ends it now)."
exec "$root/build/OrbiselHelper/OrbiselHelper" --serve
