#!/usr/bin/env bash
# Runs a program (a test program and its arguments) on a virtual display of
# 1600 x 1000 points under a window manager (openbox): its windows get the
# title bars and borders of a desktop, framed some time after they show.
#   underWindowManager.sh PROGRAM [ARGUMENT...]
set -uo pipefail
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  trap "kill $wm 2>/dev/null" EXIT
  # The window manager is ready once it names its window on the root window.
  for i in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  "$@"
' bash "$@"
