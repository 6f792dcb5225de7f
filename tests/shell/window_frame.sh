#!/usr/bin/env bash
# Starts the launcher with a signed-in player already in the page's storage, so the page draws its frame with
# the navigation rail; checks that no sign-in command was sent, that the screenshot shows the rail (a black
# column with its icons at the left of the workspace) and writes it. Then opens the settings page's language
# select: the list that opens over the dark page is dark too (GTK's dark variant), written beside the
# screenshot as <screenshot>-select.png. Usage: window_frame.sh <launcher> <screenshot>
set -euo pipefail
launcher=$1
shot=$2
source "$(dirname "$0")/common.sh"

seed_page_storage quillon-settings "$QUIET_PAGE_SETTINGS" \
  quillon-auth-profile '{"status":"profile_loaded","message":"Perfil cargado","profile":{"id":"0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b","name":"Arboleda","auth_provider":"microsoft"}}'

export QUILLON_PROBE_LAYOUT=$work/layout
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

click() {
  local at
  at=$(control_at "$@") || return 1
  xdotool mousemove --window "$win" ${at% *} ${at#* } click 1
}
settings_shown() { control_at select - "Idioma de la interfaz" >/dev/null; }
until settings_shown; do
  click button - Ajustes || true
  wait_until 5 settings_shown && break
  [ "$SECONDS" -lt 300 ] || fail "the settings page did not open"
done
page_window=$(top_window)
list=
list_open() {
  list=$(top_window)
  [ "$list" != "$page_window" ]
}
# A click that lands while the page is still laying out may miss: click again until the list is there.
until list_open; do
  click select - "Idioma de la interfaz" || true
  wait_until 5 list_open && break
  [ "$SECONDS" -lt 360 ] || fail "the language select opened no list"
done
select_shot=${shot%.png}-select.png
list_dark() {
  import -window root "$select_shot"
  geometry=$(xwininfo -id "$list" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print w "x" h "+" x "+" y }')
  lightness=$(convert "$select_shot" -crop "$geometry" +repage -colorspace Gray -format '%[fx:mean]' info:)
  awk -v l="$lightness" 'BEGIN { exit !(l < 0.3) }'
}
wait_until 30 list_dark || fail "the select's open list is not dark (mean lightness $lightness over $geometry)"
echo "screenshot $select_shot: the open list is dark ($lightness)"
xdotool key Escape

kill -TERM "$app"
status=0
wait "$app" || status=$?
pids=()
[ "$status" -eq 0 ] || fail "the launcher ended with $status after SIGTERM"
echo "ok"
