#!/usr/bin/env bash
# Play from the real window, as a signed-in player does it, with every outside service on loopback stand-ins
# (quillon-fake-world: the game host, the community back-end and the stored game session; the game itself is
# the stand-in TestMain). Two rows: the official instance quillon-vanilla, and a private instance claimed
# through the page's access-code dialog, whose back-end publishes no modpack. For each: Abrir, then Jugar in
# the instance page; the play bar goes through the preparation, the game starts and its own start checks
# pass, the window is hidden while it runs and comes back when it ends.
# Usage: window_play.sh <launcher> <quillon-fake-world> <test game jar> <java>, where <java> is the stand-in
# game's quillon-test-java (it notes the argument file before the launcher removes it).
set -euo pipefail
launcher=$1
world=$2
game_jar=$3
java=$4
source "$(dirname "$0")/common.sh"

# A failure shows what the page showed and what the back-end was asked.
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/layout" ] && { echo "--- page (status lines, then buttons)" >&2; tail -40 "$work/layout" >&2; }
  [ -f "$work/backend.log" ] && { echo "--- back-end requests" >&2; tail -20 "$work/backend.log" >&2; }
  [ -f "$work/err" ] && { echo "--- launcher stderr" >&2; tail -20 "$work/err" >&2; }
  echo "--- launcher log" >&2
  cat "$XDG_DATA_HOME"/quillon-launcher/client/data/logs/quillon-launcher.* 2>/dev/null | tail -12 >&2 || true
  exit 1
}

# The credential store the launcher reads the game session from: a gnome-keyring on this session bus,
# unlocked with a throwaway password.
echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$work/keyring.err"
secrets_served() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
wait_until 60 secrets_served || fail "the keyring did not start: $(cat "$work/keyring.err")"

"$world" --game-jar "$game_jar" --env-file "$work/world.env" >"$work/backend.log" 2>"$work/world.err" &
pids+=("$!")
wait_until 60 test -s "$work/world.env" || fail "the stand-in services did not start: $(cat "$work/world.err")"
set -a
source "$work/world.env"
set +a
mkdir -p "$work/game"
export QUILLON_PROBE_LAYOUT=$work/layout QUILLON_TEST_PLAYER=Arboleda QUILLON_TEST_MODE=run \
  QUILLON_TEST_READY=$work/game/ready QUILLON_TEST_RELEASE=$work/game/release

# The player signed in before; the settings name the stand-in game's Java and leave the back-end to the launcher.
seed_page_storage quillon-settings "{\"auto_update\":false,\"java_path\":\"$java\"}" \
  quillon-auth-profile '{"status":"profile_loaded","message":"Perfil cargado","profile":{"id":"0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b","name":"Arboleda","auth_provider":"microsoft"}}'

"$launcher" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
wait_probe ready 120 || fail "the page never reached the shell"
win=$(xdotool search --sync --name '^Quillon Launcher$' | head -1)
[ -n "$win" ] || fail "no window"

# What the layout probe shows: the centre of an enabled button labelled $2 in scope $1, and whether a status
# line of scope $1 ever read $2 (a fixed string).
button_at() {
  control_at button "$1" "$2"
}
status_seen() {
  status_seen_since "$1" 0 "$2"
}
# How many status lines of scope $1 the probe has shown so far, and whether one after the first $2 of them read
# $3 (a fixed string).
status_count() {
  awk -F'\t' -v scope="$1" '$1 == "status" && $2 == scope { n++ } END { print n + 0 }' "$work/layout" 2>/dev/null ||
    echo 0
}
status_seen_since() {
  awk -F'\t' -v scope="$1" -v from="$2" '$1 == "status" && $2 == scope && ++n > from { print $3 }' "$work/layout" \
    2>/dev/null | grep -qF -- "$3"
}
click() {
  local at
  at=$(button_at "$1" "$2") || return 1
  xdotool mousemove --window "$win" ${at% *} ${at#* } click 1
}
requests() {
  grep -c "^request $1\$" "$work/probe" 2>/dev/null || true
}
backend_saw() {
  grep -qF -- "$1" "$work/backend.log"
}

# Clicks "$3" in scope "$2" until the check "$1" holds (a click that lands before the page listens is lost),
# for up to $4 seconds in all.
click_until() {
  local check=$1 scope=$2 label=$3 deadline=$((SECONDS + $4))
  until $check; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    click "$scope" "$label" || true
    wait_until 5 $check || true
  done
  # (A loop's status is its body's last one: a wait that ran out just before the check held must not count.)
  return 0
}

# The row: opens the instance's page from the library card of scope $1 (installation folder $2), presses
# Jugar and follows the game until it ends.
play_row() {
  local scope=$1 installation=$2
  local prepares launches
  prepares=$(requests prepare_instance)
  launches=$(requests launch_instance)
  rm -f "$work/game/ready" "$work/game/release"
  page_open() { button_at "$scope" Jugar >/dev/null; }
  local deadline=$((SECONDS + 120))
  # The card may lie below the library's fold: the wheel brings it up.
  until page_open; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$scope: Abrir did not open the instance page"
    click "$scope" Abrir || xdotool mousemove --window "$win" 700 450 click 5
    wait_until 3 page_open || true
  done
  launch_asked() { [ "$(requests prepare_instance)" -gt "$prepares" ]; }
  click_until launch_asked "$scope" Jugar 120 || fail "$scope: Jugar started no preparation"

  # The game reports itself, or the play bar says why it will not. A click the page answered without a
  # preparation (a server check that ran out of time on a busy machine) said so before: only what came since
  # the preparation was asked counts.
  local since
  since=$(status_count "$scope")
  game_or_failure() { test -e "$work/game/ready" || status_seen_since "$scope" "$since" "No se pudo"; }
  wait_until 240 game_or_failure && test -e "$work/game/ready" || fail "$scope: the game did not report itself"
  local log=$XDG_DATA_HOME/quillon-launcher/client/data/instances/$installation/logs/latest.log
  grep -q '^CHECKS PASSED$' "$log" || fail "$scope: the game's start checks: $(grep '^CHECK' "$log")"
  [ "$(requests launch_instance)" -gt "$launches" ] || fail "$scope: the game started without a launch request"
  wait_until 60 map_state_is IsUnMapped || fail "$scope: the window stays shown while the game runs ($(map_state))"
  # The page asked for the preparation before the launch. (Its first status line is not awaited: on a loaded
  # machine the page may draw the next state before the layout probe saw that one.)
  prepared_first() {
    awk -v p="$prepares" -v l="$launches" '
      $0 == "request prepare_instance" && ++np == p + 1 { at_prepare = NR }
      $0 == "request launch_instance" && ++nl == l + 1 { at_launch = NR }
      END { exit !(at_prepare && at_launch && at_prepare < at_launch) }' "$work/probe"
  }
  prepared_first || fail "$scope: the launch was not preceded by a preparation"
  wait_until 30 status_seen "$scope" "Minecraft iniciado" || fail "$scope: the play bar never said the game started"

  touch "$work/game/release"
  wait_until 60 map_state_is IsViewable || fail "$scope: the window did not come back when the game ended ($(map_state))"
  wait_until 30 status_seen "$scope" "Minecraft cerrado" || fail "$scope: the play bar never said the game ended"
  echo "$scope: played"
}

# The back-end reached from the page: the status opens the official servers.
wait_until 60 backend_saw "GET /v1/public/status 200" || fail "the page never asked the back-end for the server status"

play_row quillon-vanilla/full quillon-vanilla
backend_saw "GET /v1/instances/quillon-vanilla/access 200" || fail "the launch did not check access"

# Back to the library; the private instance is claimed with its code in the dialog.
library_shown() { button_at - Código >/dev/null; }
click_until library_shown quillon-vanilla/full "Volver a Instancias" 60 || fail "no way back to the library"
dialog_open() { button_at - "Agregar instancia" >/dev/null; }
click_until dialog_open - Código 60 || fail "the claim dialog did not open"
# The code is typed into the field after a click on it (the keys go where the keyboard's focus is, which the
# game's window may have taken away from the launcher's), and typed again over whatever the field holds
# until the back-end has the claim: keys that arrive before the page listens are lost on a loaded machine.
claimed() { backend_saw "POST /v1/instances/claim 200"; }
click_field() {
  local at
  at=$(control_at field - "Código de acceso") || return 1
  xdotool mousemove --window "$win" ${at% *} ${at#* } click 1
}
deadline=$((SECONDS + 120))
until claimed; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the claim did not reach the back-end"
  dialog_open || click - Código || true
  click_field || { sleep 1; continue; }
  xdotool key ctrl+a
  xdotool type --delay 20 "QZN-ARBOLEDA"
  xdotool key Return
  wait_until 10 claimed || true
done

play_row mundo-arboleda/full mundo-arboleda
backend_saw "GET /v1/instances/mundo-arboleda/version 404" || fail "the private instance's modpack was not asked for"

kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the launcher ended with $status after SIGTERM"
echo "ok"
