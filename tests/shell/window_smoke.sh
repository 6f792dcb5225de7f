#!/usr/bin/env bash
# Starts the launcher, waits until the page reports it is ready, checks the window "main", takes a
# screenshot that must show the page, and ends the launcher. Usage: window_smoke.sh <launcher> <screenshot>
set -euo pipefail
launcher=$1
shot=$2
source "$(dirname "$0")/common.sh"

"$launcher" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
wait_probe ready 90 || fail "the page never reached the shell"
echo "$(grep '^ready' "$work/probe")"

info=$(xwininfo -name "Quillon Launcher")
grep -q "Width: 1280" <<<"$info" || fail "window width: $info"
grep -q "Height: 720" <<<"$info" || fail "window height: $info"
hints=$(xprop -name "Quillon Launcher" WM_NORMAL_HINTS _MOTIF_WM_HINTS)
grep -q "program specified minimum size: 980 by 620" <<<"$hints" || fail "minimum size: $hints"
grep -q "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0" <<<"$hints" || fail "decorations: $hints"

# The page draws a dark frame with text; an empty or black window has only a handful of colours.
colours=0
for _ in $(seq 1 40); do
  import -window root "$shot"
  colours=$(convert "$shot" -format %k info:)
  [ "$colours" -gt 100 ] && break
  sleep 0.5
done
[ "$colours" -gt 100 ] || fail "the screenshot does not show the page ($colours colours)"
echo "screenshot $shot: $colours colours"

kill -TERM "$app"
status=0
wait "$app" || status=$?
pids=()
[ "$status" -eq 0 ] || fail "the launcher ended with $status after SIGTERM"
echo "ok"
