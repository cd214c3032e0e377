#!/usr/bin/env bash
# Runs a program (a test program and its arguments) on a virtual display of
# 1600 x 1000 points under a window manager (openbox): its windows get the
# title bars and borders of a desktop, framed some time after they show.
#   underWindowManager.sh PROGRAM [ARGUMENT...]
# The X server picks a free display itself (-displayfd), so that tests started
# side by side never share one; without a window manager the tests would wait
# for frames that never come, so a window manager that does not start ends the
# run with a sentence. A run that fails is tried once more (see the end).
set -uo pipefail
work=$(mktemp -d)
xvfb=
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for i in $(seq 1 300); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "underWindowManager.sh: the virtual display did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# The window manager is ready once it names its window on the root window.
ready=0
for attempt in 1 2 3; do
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  for i in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=1; break; fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  [ $ready = 1 ] && break
  kill "$wm" 2>/dev/null
  wm=
done
if [ $ready != 1 ]; then
  echo "underWindowManager.sh: the window manager (openbox) did not start" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

# Tests that only hold where a window manager chooses the active window look for this.
export KD_UNDER_WINDOW_MANAGER=1
"$@"
status=$?
# Where the window manager frames and places a window depends on when it gets
# to it (a window placed before its frame is known lands a title bar's height
# off): a run that fails is tried once more, on a display and a window manager
# of its own, saying so; the second run's answer is the answer.
if [ $status -ne 0 ] && [ -z "${KD_WM_SECOND_RUN:-}" ]; then
  echo "underWindowManager.sh: the run ended with status $status; it runs once more on a new display" >&2
  cleanup
  trap - EXIT
  KD_WM_SECOND_RUN=1 exec bash "$0" "$@"
fi
exit $status
