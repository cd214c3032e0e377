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
  # The window manager is ready once it names its window on the root window;
  # without one the tests would wait for frames that never come.
  ready=0
  for i in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=1; break; fi
    kill -0 $wm 2>/dev/null || break
    sleep 0.1
  done
  if [ $ready != 1 ]; then echo "underWindowManager.sh: the window manager (openbox) did not start" >&2; exit 1; fi
  "$@"
' bash "$@"
