#!/bin/bash
# Runs DEMO on the X server that xvfb-run started, confirms its settings
# dialog with a real key press (xdotool), and takes a screenshot of the demo
# while it plays. Exit status: the demo's.
#   play_under_xvfb.sh DEMO SCREENSHOT.png
set -u
demo=$1
shot=$2
"$demo" &
pid=$!
# The dialog is the first visible window named after the program.
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^\.glimmerdock' | head -1)
if [ -z "$window" ]; then
  kill "$pid" 2>/dev/null
  wait "$pid"
  echo "no dialog window appeared" >&2
  exit 99
fi
xdotool windowfocus --sync "$window" key Return
sleep 1.2
import -window root "$shot"
wait "$pid"
