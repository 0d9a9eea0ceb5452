#!/usr/bin/env bash
# The cold page paint against bare Cairo on the same polylines, in instructions counted by Callgrind
# (valgrind): unlike times, counts do not move with the load of a shared machine.
# Usage: bench/canvas/count_paint.sh [build dir]
set -euo pipefail
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bin/canvas_paint_count" >/dev/null 2>&1
callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '
  /coldPaint/ { gsub(",", "", $1); cold = $1 }
  /plainPaint/ { gsub(",", "", $1); plain = $1 }
  END {
    if (!cold || !plain) { print "no counts"; exit 1 }
    printf "cold paint %.0f M instructions, bare Cairo %.0f M: %.3fx\n", cold / 2e6, plain / 2e6, cold / plain
  }'
