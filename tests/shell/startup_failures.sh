#!/usr/bin/env bash
# Start-up failures end the process with exit code 101 and the failure line on standard error:
# no display to open, and a running launcher that holds the lock but never answers the hand-over.
# Usage: startup_failures.sh <launcher>
set -euo pipefail
launcher=$1
source "$(dirname "$0")/common.sh"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$launcher" 2>"$work/err-display" || status=$?
[ "$status" -eq 101 ] || fail "without a display: exit $status"
grep -q "^error while running Quillon Launcher: cannot open the display$" "$work/err-display" ||
  fail "without a display: $(cat "$work/err-display")"

# A process that holds the instance lock and does not listen: the hand-over cannot be delivered.
mkdir -m 700 -p "$XDG_RUNTIME_DIR/quillon-launcher"
lock=$XDG_RUNTIME_DIR/quillon-launcher/instance.lock
# Blocking, since the check below takes the free lock for a moment.
(exec 9>"$lock" && flock -w 30 9 && exec sleep 60) &
pids+=("$!")
lock_held() { ! flock -n "$lock" true; }
wait_until 30 lock_held || fail "the stand-in never took the instance lock"
status=0
env -u DISPLAY timeout 30 "$launcher" 2>"$work/err-handover" || status=$?
[ "$status" -eq 101 ] || fail "hand-over without an answer: exit $status"
grep -q "^error while running Quillon Launcher: cannot reach the running launcher" "$work/err-handover" ||
  fail "hand-over without an answer: $(cat "$work/err-handover")"
echo "ok"
