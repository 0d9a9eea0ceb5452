#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (screens under a virtual display and session bus).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-layers.sh
bash scripts/build.sh
BUILD_DIR=${PLUMO_BUILD_DIR:-build}
# Twice as many tests as cores: the window tests and journeys spend much of their time waiting on a
# display, and tests that share one declare it (RESOURCE_LOCK), so the cores stay busy beside them.
# Journeys each start a desktop and an app of their own: at most one per core runs at a time.
cores=$(nproc)
jobs=$((2 * cores))
spec="$(cd "$BUILD_DIR" && pwd)/test-resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"desktops": [{"id": "0", "slots": %d}]}]}\n' "$cores" >"$spec"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" --resource-spec-file "$spec" --timeout 600
