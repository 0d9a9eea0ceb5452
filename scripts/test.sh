#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (screens under a virtual display and session bus).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-layers.sh
bash scripts/build.sh
BUILD_DIR=${PLUMO_BUILD_DIR:-build}
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600
