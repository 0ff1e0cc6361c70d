#!/bin/sh
# Runs a test program on the virtual display with a window manager, as a
# desktop has one: windows are activated when shown and the toolkit moves
# the keyboard focus as it does for a user. Used as
#   xvfb-run -a with-window-manager.sh PROGRAM [ARGS...]
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The manager has taken the screen once it has set its check window.
tries=0
while [ $tries -lt 50 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  sleep 0.1
  tries=$((tries + 1))
done
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $status
