#!/usr/bin/env bash
# A second start hands over to the running launcher and exits 0 without a window of its own; the running
# launcher shows its hidden window again. On the way: an event reaches the page, and the web view offers the
# page what the launcher's settings must leave it. Usage: second_start.sh <launcher>
set -euo pipefail
launcher=$1
source "$(dirname "$0")/common.sh"

QUILLON_PROBE_HIDE=1 QUILLON_PROBE_EVENT=1 "$launcher" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
wait_probe ready 120 || fail "the page never reached the shell"

# An event sent the way the core sends them reaches a listener of the page with its payload, key order kept.
wait_probe event 30 || fail "no event result: $(cat "$work/probe")"
expected='event {"event":"probe-event","payload":{"z":1,"a":{"y":"línea\n\"dos\"","b":[3,2]}}}'
[ "$(grep '^event' "$work/probe")" = "$expected" ] || fail "event: $(grep '^event' "$work/probe")"
# The web view gives the page Web Audio (the chat's notice tone) and WebGL (the skin preview).
wait_probe features 30 || fail "no features result: $(cat "$work/probe")"
features='features {"audio":"function","webgl":true}'
[ "$(grep '^features' "$work/probe")" = "$features" ] || fail "$(grep '^features' "$work/probe")"
wait_until 30 map_state_is IsUnMapped || fail "the window was not hidden: $(map_state)"

status=0
(cd / && QUILLON_PROBE_FILE=$work/probe-second timeout 90 "$launcher" /home/jugador/mundo.zip --abrir 2>"$work/err-second") || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$work/err-second")"
[ ! -e "$work/probe-second" ] || fail "the second start reached a page of its own"

wait_probe handover 30 || fail "the running launcher saw no hand-over"
wait_until 30 map_state_is IsViewable || fail "the window was not shown again: $(map_state)"
[ "$(window_count)" -eq 1 ] || fail "expected one launcher window, found $(window_count)"
kill -0 "$app" || fail "the running launcher ended"
echo "ok"
