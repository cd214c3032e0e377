#!/usr/bin/env bash
# `scripts/run FILE` on a virtual display: the program starts and shows the
# file's image window, titled with the file's name; it quits on SIGTERM.
#   opens_file.sh SOURCE_DIR HOME_DIR TIFF
set -uo pipefail
src="$1" home="$2" tiff="$3"
rm -rf "$home" && mkdir -p "$home"/config "$home"/cache "$home"/data "$home"/runtime
chmod 700 "$home"/runtime
cp "$tiff" "$home/cell.tif"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS= KD_JOBS=4
unset QT_QPA_PLATFORM
exec xvfb-run -a bash -c '
  "$0/scripts/run" "$1/cell.tif" >"$1/run.log" 2>&1 &
  pid=$!
  found=0
  for i in $(seq 1 600); do
    sleep 0.5
    if xwininfo -root -tree 2>/dev/null | grep -q "\"cell.tif\": (\"kelvdesk\""; then found=1; break; fi
    kill -0 $pid 2>/dev/null || break
  done
  kill -TERM $pid 2>/dev/null
  wait $pid
  rc=$?
  if [[ $found -ne 1 ]]; then
    echo "no window titled cell.tif"; xwininfo -root -tree 2>/dev/null | grep "kelvdesk"; tail -20 "$1/run.log"; exit 1
  fi
  [[ $rc -eq 0 ]] || { echo "the program ended with $rc"; tail -20 "$1/run.log"; exit 1; }
  echo "cell.tif shown"
' "$src" "$home"
