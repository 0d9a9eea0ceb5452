#!/usr/bin/env bash
# Installs what is missing, builds and starts plumo_shell with a local data directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export PLUMO_DATA_DIR=${PLUMO_DATA_DIR:-$PWD/.plumo-data}
mkdir -p "$PLUMO_DATA_DIR"
exec ./build/bin/plumo_shell "$@"
