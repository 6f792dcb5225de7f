#!/usr/bin/env bash
# Starts the launcher with a signed-in player already in the page's storage, so the page draws its frame with
# the navigation rail; checks that no sign-in command was sent, that the screenshot shows the rail (a black
# column with its icons at the left of the workspace) and writes it. Usage: window_frame.sh <launcher> <screenshot>
set -euo pipefail
launcher=$1
shot=$2
source "$(dirname "$0")/common.sh"

seed_page_storage quillon-settings "$QUIET_PAGE_SETTINGS" \
  quillon-auth-profile '{"status":"profile_loaded","message":"Perfil cargado","profile":{"id":"0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b","name":"Arboleda","auth_provider":"microsoft"}}'

"$launcher" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
wait_probe ready 120 || fail "the page never reached the shell"
wait_probe "request instances" 30 || fail "the signed-in page did not ask for the instance list"
grep -q '^request refresh_auth' "$work/probe" && fail "a stored sign-in must not restore the session"

win=$(xdotool search --name '^Quillon Launcher$' | head -1)
[ -n "$win" ] || fail "no window"
rail_drawn() {
  import -window "$win" "$shot"
  # The rail's empty middle is black; its first button (the current page) is drawn; the workspace is not black.
  rail_middle=$(convert "$shot" -crop 60x200+4+300 +repage -format '%[fx:maxima]' info:)
  rail_button=$(convert "$shot" -crop 40x40+14+52 +repage -format '%[fx:maxima]' info:)
  workspace=$(convert "$shot" -crop 400x200+600+420 +repage -format '%[fx:mean]' info:)
  awk -v m="$rail_middle" -v b="$rail_button" -v w="$workspace" 'BEGIN { exit !(m < 0.01 && b > 0.5 && w > 0.01) }'
}
wait_until 120 rail_drawn || fail "the screenshot shows no rail (middle $rail_middle, button $rail_button, workspace $workspace)"
echo "screenshot $shot: rail drawn"

kill -TERM "$app"
status=0
wait "$app" || status=$?
pids=()
[ "$status" -eq 0 ] || fail "the launcher ended with $status after SIGTERM"
echo "ok"
