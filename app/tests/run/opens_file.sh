#!/usr/bin/env bash
# `scripts/run FILE` on a virtual display: the program starts and shows the
# file's image window, titled with the file's name; it quits on SIGTERM.
# The program is the one of the test's own build folder (PROGRAM), started
# through scripts/run's argument handling; nothing is built.
#   opens_file.sh SOURCE_DIR HOME_DIR TIFF PROGRAM
set -uo pipefail
src="$1" home="$2" tiff="$3" program="$4"
rm -rf "$home" && mkdir -p "$home"/config "$home"/cache "$home"/data "$home"/runtime
chmod 700 "$home"/runtime
cp "$tiff" "$home/cell.tif"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS= KD_PROGRAM="$program"
unset QT_QPA_PLATFORM
# From the relative name the run is given, as a user in the home folder types it.
cd "$home"
exec xvfb-run -a bash -c '
  # scripts/run replaces itself by the program: pid is the program itself.
  "$0/scripts/run" cell.tif >"$1/run.log" 2>&1 &
  pid=$!
  # However this shell ends (ctest ending it included), the program ends with it.
  stop() {
    kill -TERM $pid 2>/dev/null || return 0
    for i in $(seq 1 40); do kill -0 $pid 2>/dev/null || return 0; sleep 0.25; done
    kill -KILL $pid 2>/dev/null
  }
  trap "stop; exit 1" TERM INT HUP
  # The window is looked for until it shows or four minutes have passed, by the
  # clock: on a loaded machine each look itself takes a while.
  found=0
  deadline=$((SECONDS + 240))
  while (( SECONDS < deadline )); do
    sleep 0.5
    if xwininfo -root -tree 2>/dev/null | grep -q "\"cell.tif\": (\"kelvdesk\""; then found=1; break; fi
    kill -0 $pid 2>/dev/null || break
  done
  started="$(readlink -f /proc/$pid/exe 2>/dev/null)"
  kill -TERM $pid 2>/dev/null
  ended=0
  deadline=$((SECONDS + 30))
  while (( SECONDS < deadline )); do kill -0 $pid 2>/dev/null || { ended=1; break; }; sleep 0.25; done
  [[ $ended -eq 1 ]] || { echo "the program did not quit on SIGTERM"; stop; }
  wait $pid
  rc=$?
  if [[ $found -ne 1 ]]; then
    echo "no window titled cell.tif after ${SECONDS} s"; xwininfo -root -tree 2>/dev/null | grep "kelvdesk"; tail -20 "$1/run.log"; exit 1
  fi
  [[ "$started" == "$(readlink -f "$KD_PROGRAM")" ]] || { echo "started $started, not $KD_PROGRAM"; exit 1; }
  [[ $ended -eq 1 && $rc -eq 0 ]] || { echo "the program ended with $rc"; tail -20 "$1/run.log"; exit 1; }
  echo "cell.tif shown"
' "$src" "$home"
