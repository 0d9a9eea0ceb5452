#!/usr/bin/env bash
# Builds and tests a fresh clone of this repository's HEAD on a given set of cores, the way CI does
# (CI=true bash scripts/test.sh), then prints the total time, the slowest translation units and links
# (from .ninja_log), the slowest tests (from CTest's timing) and an incremental rebuild after touching
# one .cpp in app/state/.
#   scripts/build-profile.sh [--cores N | --cpus LIST] [--keep DIR] [--top N] [--build-only]
# --cores N uses CPUs 0..N-1; --cpus takes a taskset list such as 2,3. Default: all cores.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cpus=""
keep=""
top=20
build_only=false
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cpus="0-$(($2 - 1))"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --top) top="$2"; shift 2 ;;
    --build-only) build_only=true; shift ;;
    *) echo "usage: $0 [--cores N | --cpus LIST] [--keep DIR] [--top N] [--build-only]" >&2; exit 2 ;;
  esac
done
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

work=${keep:-$(mktemp -d /tmp/plumo-profile.XXXXXX)}
rm -rf "$work" && mkdir -p "$work"
git clone -q "$here" "$work/src" || exit 1
cd "$work/src"
cores=$("${pin[@]}" nproc)
echo "profile: $(git log -1 --format='%h %s') on $cores cores${cpus:+ (CPUs $cpus)}, in $work"

mmss() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
start=$(date +%s)
if $build_only; then
  CI=true "${pin[@]}" bash scripts/build.sh >"$work/run.log" 2>&1
else
  CI=true "${pin[@]}" bash scripts/test.sh >"$work/run.log" 2>&1
fi
status=$?
total=$(($(date +%s) - start))

# .ninja_log keeps one line per output and run: start end mtime output hash (milliseconds). A step with
# several outputs (a fuzz binary, a precompiled header) has one line each, counted once here.
log=build/.ninja_log
steps() { awk '!/^#/ && !seen[$1 " " $2 " " $5]++ { printf "%.1f %s\n", ($2 - $1) / 1000, $4 }' "$log"; }
build_ms=$(awk '!/^#/ { if ($2 > m) m = $2 } END { print m + 0 }' "$log")
echo
echo "== total: $(mmss "$total") (build $(mmss $((build_ms / 1000))), exit status $status)"
tail -3 "$work/run.log" | grep -E 'tests passed|tests failed|Total Test time' | sed 's/^/   /'
echo
echo "== $top slowest translation units and links (seconds)"
steps | sort -rn | head -n "$top" | awk '{ printf "%8.1f  %s\n", $1, $2 }'
steps | awk '{ if ($2 ~ /(^|\/)fuzz\/[^\/]*$/) f += $1; else if ($2 ~ /^tests\/.*\.o$/) t += $1; else if ($2 ~ /\.o$/) c += $1; else l += $1 }
     END { printf "   compiles %.0f CPU-s (tests%s own sources %.0f, the rest %.0f), clang fuzz builds %.0f, links and other steps %.0f\n",
                  t + c, "\047", t, c, f, l }'
if ! $build_only; then
  echo
  echo "== $top slowest tests (seconds)"
  # CTestCostData.txt: "name runs average-seconds", then "---" and the failed tests.
  awk '/^---/ { exit } NF == 3 { printf "%8.1f  %s\n", $3, $1 }' build/Testing/Temporary/CTestCostData.txt \
    | sort -rn | head -n "$top"
  awk '/^---/ { exit } NF == 3 { s += $3 } END { printf "   all tests %.0f CPU-s\n", s }' \
    build/Testing/Temporary/CTestCostData.txt
fi

state_cpp=$(ls app/state/*.cpp | head -1)
touch "$state_cpp"
inc_start=$(date +%s)
"${pin[@]}" cmake --build build -- -j"$cores" >/dev/null 2>&1
echo
echo "== incremental build after touching $state_cpp: $(mmss $(($(date +%s) - inc_start)))"
[ -n "$keep" ] || rm -rf "$work"
exit $status
