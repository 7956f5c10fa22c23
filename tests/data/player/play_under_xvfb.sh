#!/bin/bash
# Runs DEMO on the X server that xvfb-run started, confirms its settings
# dialog with a real key press (xdotool), and takes screenshots while the
# demo runs (shot-1.png, shot-2.png, ... in FOLDER). Exit status: the demo's.
#   play_under_xvfb.sh DEMO FOLDER
set -u
demo=$1
shots=$2
# DEMO_PRELOAD, when set, is the demo's LD_PRELOAD (and no other program's).
LD_PRELOAD="${DEMO_PRELOAD:-}" "$demo" &
pid=$!
# The dialog is the first visible window named after the program.
window=$(timeout 120 xdotool search --sync --onlyvisible --name '^\.glimmerdock' | head -1)
if [ -z "$window" ]; then
  kill "$pid" 2>/dev/null
  wait "$pid"
  echo "no dialog window appeared" >&2
  exit 99
fi
xdotool windowfocus --sync "$window" key Return
n=0
while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
  n=$((n + 1))
  import -window root "$shots/shot-$n.png" 2>/dev/null
  sleep 0.2
done
wait "$pid"
