#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $PLUMO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
BUILD_DIR=${PLUMO_BUILD_DIR:-build}
config=(-DPLUMO_PCH=ON)
if [ "${CI:-}" = true ]; then
  # CI has two cores and throws the build away: debug info would cost a quarter of every compile there.
  # The screens, state and presenters compile at -O1 there; the engine and the script VM, whose speed
  # the tests feel, at -O2.
  # The tests' own sources compile at -O0 there: code generation is half of a test batch's compile.
  # The build is made once there, so the targets edited a file at a time compile in batches too.
  # Each fuzzer runs 10 s there (20-30 s each elsewhere): on two cores their budgets were a fifth of the tests.
  config+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"
           -DPLUMO_HOT_OPTIMIZATION=-O2
           -DPLUMO_FUZZ_DEBUG_INFO=OFF -DPLUMO_TEST_OPTIMIZATION=-O0
           -DPLUMO_UNITY_ONCE=ON -DPLUMO_FUZZ_SECONDS=10)
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${config[@]}" "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" -- -j"$(nproc)" | grep -vE '^\[[0-9]+/[0-9]+\] ' || true
test "${PIPESTATUS[0]}" -eq 0
