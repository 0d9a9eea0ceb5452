#!/usr/bin/env bash
# Fails when an include runs from a lower layer to a higher one. The layers, lowest first (the
# longest matching folder prefix decides; README.md's layout table says what each holds):
#   0 base/ engine/                     1 ui/
#   2 below the hub: values and services it holds
#   3 the hub, app/state/               4 the app's own screens: app/screens/ app/notebook/
#   5 feature areas                     6 velmara/ (the composition root)   7 runner/
# An include within one layer, or downwards, is fine. The exceptions below are the only includes
# allowed upwards; each has its reason in README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

layers='
base 0
engine 0
ui 1
app/platform 2
app/log 2
app/bridge 2
app/auth 2
app/library 2
app/drema 2
app/sync 2
app/export 2
app/model 2
script_vm 2
authoring 2
tutor/whiteboard 2
tutor/marks 2
tutor/wake 2
tutor/client 2
lab/records 2
app/state 3
app/screens 4
app/notebook 4
tutor 5
canvas 5
desk 5
capture 5
lab 5
experiments 5
machines 5
velmara 6
runner 7
'

# "file -> included header" pairs allowed upwards.
exceptions='
app/notebook/notebook_dialogs.cpp -> desk/tokens/desk_tokens.h
app/notebook/notebook_menu.cpp -> desk/tokens/desk_tokens.h
script_vm/hosts/adapt_command.cpp -> canvas/painting/oscal_painter.h
'

git ls-files -- '*.h' '*.cpp' | grep -vE '^(tests|bench|tools|third_party)/' \
  | xargs grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/[^"]+"' \
  | awk -v layers="$layers" -v exceptions="$exceptions" '
    function layerOf(path,   best, k, n) {
      best = -1; n = -1
      for (k in level) if ((path == k || index(path, k "/") == 1) && length(k) > n) { n = length(k); best = level[k] }
      return best
    }
    BEGIN {
      split(layers, rows, "\n")
      for (i in rows) if (split(rows[i], f, " ") == 2) level[f[1]] = f[2]
      split(exceptions, rows, "\n")
      for (i in rows) if (rows[i] != "") allowed[rows[i]] = 1
    }
    {
      file = substr($0, 1, index($0, ":") - 1)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
      from = layerOf(file); to = layerOf(inc)
      if (from < 0 || to < 0 || to <= from) next
      if ((file " -> " inc) in allowed) { used[file " -> " inc] = 1; next }
      printf "%s (layer %d) includes %s (layer %d)\n", file, from, inc, to
      bad++
    }
    END {
      for (e in allowed) if (!(e in used)) { printf "exception no longer needed: %s\n", e; bad++ }
      if (bad) { printf "%d include(s) against the layers (scripts/check-layers.sh)\n", bad; exit 1 }
    }'
