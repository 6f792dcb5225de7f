#!/usr/bin/env bash
# Starts the launcher, waits until the page reports it is ready, checks the window "main", takes a
# screenshot that must show the page, then clicks the page's Minimizar and Cerrar buttons, which must reach the
# shell and close the window. Usage: window_smoke.sh <launcher> <screenshot>
set -euo pipefail
launcher=$1
shot=$2
source "$(dirname "$0")/common.sh"

seed_page_storage quillon-settings "$QUIET_PAGE_SETTINGS"
"$launcher" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
wait_probe ready 120 || fail "the page never reached the shell"
echo "$(grep '^ready' "$work/probe")"

info=$(xwininfo -name "Quillon Launcher")
grep -q "Width: 1280" <<<"$info" || fail "window width: $info"
grep -q "Height: 720" <<<"$info" || fail "window height: $info"
hints=$(xprop -name "Quillon Launcher" WM_NORMAL_HINTS _MOTIF_WM_HINTS)
grep -q "program specified minimum size: 980 by 620" <<<"$hints" || fail "minimum size: $hints"
grep -q "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0" <<<"$hints" || fail "decorations: $hints"

# The page draws a dark frame with text; an empty or black window has only a handful of colours.
colours=0
page_drawn() {
  import -window root "$shot"
  colours=$(convert "$shot" -format %k info:)
  [ "$colours" -gt 20 ]
}
wait_until 60 page_drawn || fail "the screenshot does not show the page ($colours colours)"
echo "screenshot $shot: $colours colours"
# The stored settings reached the page: with automatic updates off it asks the core for no update.
grep -q '^request check_launcher_update' "$work/probe" && fail "the page checked for updates although they are off"

# The page's own title bar works the window: a click on "Minimizar" reaches the shell, a click on "Cerrar"
# closes the window and ends the launcher. The controls are 48 px wide at the right end of the 38 px bar.
win=$(xdotool search --name '^Quillon Launcher$' | head -1)
[ -n "$win" ] || fail "no window to click"
width=$(xwininfo -id "$win" | sed -n 's/.*Width: //p')
xdotool mousemove --window "$win" $((width - 48 * 2 - 24)) 19 click 1
wait_probe "request window:minimize" 30 || fail "the Minimizar button did not reach the shell"
# Without a window manager nothing iconifies; map the window again in case something did.
[ "$(map_state)" = "IsViewable" ] || xdotool windowmap --sync "$win"
xdotool mousemove --window "$win" $((width - 24)) 19 click 1
wait_probe "request window:close" 30 || fail "the Cerrar button did not reach the shell"
launcher_ended() { ! kill -0 "$app" 2>/dev/null; }
wait_until 30 launcher_ended || fail "the launcher still runs after Cerrar"
status=0
wait "$app" || status=$?
pids=()
[ "$status" -eq 0 ] || fail "the launcher ended with $status after Cerrar"
echo "ok"
