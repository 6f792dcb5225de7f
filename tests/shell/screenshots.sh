#!/usr/bin/env bash
# Pictures of the real window for a person to look at (not run by ctest): a signed-in player with chat,
# friends, the store and a private instance (quillon-fake-world --social --claimed), in Spanish, English and
# French. For each language the launcher starts with that language in its settings and the script visits the
# library, the private instance's page (its memory select also open), the chat and the settings page (its
# language select also open), writing one PNG each:
#   <out>/<lang>-library.png  <lang>-instance.png  <lang>-instance-select.png  <lang>-chat.png
#   <out>/<lang>-friends.png (the friends panel over the library)  <lang>-settings.png  <lang>-settings-select.png
# Usage: tests/shell/screenshots.sh [build folder (build)] [output folder (<build>/window-screenshots)]
# It starts its own X server (xvfb-run, 1280x720) and session bus unless it already runs inside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$build/window-screenshots}
if [ -z "${QUILLON_SCREENSHOTS_INSIDE:-}" ]; then
  export QUILLON_SCREENSHOTS_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" dbus-run-session -- bash "$0" "$build" "$out"
fi

launcher=$build/src/app/quillon-launcher
world=$build/tests/quillon-fake-world
game_jar=$build/tests/launch/quillon_test_game.jar
java=$build/tests/launch/quillon-test-java
for file in "$launcher" "$world" "$game_jar" "$java"; do
  [ -e "$file" ] || { echo "missing $file: build the launcher and its tests first" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
source "$root/tests/shell/common.sh"

echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$work/keyring.err"
"$world" --game-jar "$game_jar" --env-file "$work/world.env" --social --claimed >"$work/backend.log" \
  2>"$work/world.err" &
pids+=("$!")
wait_until 60 test -s "$work/world.env" || fail "the stand-in services did not start: $(cat "$work/world.err")"
set -a
source "$work/world.env"
set +a
export QUILLON_PROBE_LAYOUT=$work/layout

# The centre of an enabled button of the frame whose label starts with $1.
control_starting() {
  awk -F'\t' -v start="$1" '$1 == "button" && $4 == "enabled" && $5 == "-" && index($6, start) == 1 {
    print $2, $3; found = 1; exit } END { exit !found }' "$work/layout" 2>/dev/null
}
# Clicks that control once it is there (up to 60 s).
click() {
  wait_until 60 control_at "$@" >/dev/null || fail "no $1 \"$3\" in $2"
  local at
  at=$(control_at "$@")
  xdotool mousemove --window "$win" ${at% *} ${at#* } click 1
}
# The page settles (pictures, fonts, transitions), then the whole screen is written to $1.
shot() {
  sleep 1.5
  import -window root "$out/$1.png"
  echo "$out/$1.png"
}
# Clicks the select until its list opens (a click while the page still lays out may miss), shoots it open,
# closes it again.
shoot_open_select() {
  local before deadline=$((SECONDS + 60))
  before=$(top_window)
  until [ "$(top_window)" != "$before" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "note: no list opened for select \"$2\" in $1" >&2; break; }
    click select "$1" "$2"
    wait_until 5 test "$(top_window)" != "$before" || true
  done
  shot "$3"
  xdotool key Escape
}

declare -A open_label=([es]=Abrir [en]=Open [fr]=Ouvrir)
declare -A back_label=([es]="Volver a Instancias" [en]="Back to Instances" [fr]="Retour aux instances")
declare -A settings_label=([es]=Ajustes [en]=Settings [fr]=Paramètres)
declare -A friends_label=([es]=Amigos [en]=Friends [fr]=Amis)
declare -A close_friends_label=([es]="Cerrar amigos" [en]="Close friends" [fr]="Fermer les amis")
declare -A language_label=([es]="Idioma de la interfaz" [en]="Interface language" [fr]="Langue de l'interface")

for lang in es en fr; do
  # The last language's web process may still hold the page's storage for a moment after the launcher ended.
  wait_until 60 seed_page_storage quillon-settings "{\"auto_update\":false,\"java_path\":\"$java\",\"language\":\"$lang\"}" \
    quillon-auth-profile '{"status":"profile_loaded","message":"Perfil cargado","profile":{"id":"0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b","name":"Arboleda","auth_provider":"microsoft"}}' \
    2>/dev/null || fail "$lang: the page's storage stayed locked"
  rm -f "$work/probe" "$work/layout"
  "$launcher" >"$work/out" 2>"$work/err" &
  app=$!
  pids+=("$app")
  wait_probe ready 120 || fail "the page never reached the shell"
  win=$(xdotool search --sync --name '^Quillon Launcher$' | head -1)

  wait_until 30 control_at button - Chat >/dev/null || echo "note: $lang: no Chat in the rail" >&2
  shot "$lang-library"
  # The friends panel, opened from the library's header and closed again.
  # (its name carries the count of pending requests after the word)
  if wait_until 30 control_starting "${friends_label[$lang]}" >/dev/null &&
    at=$(control_starting "${friends_label[$lang]}"); then
    xdotool mousemove --window "$win" ${at% *} ${at#* } click 1
    shot "$lang-friends"
    click button - "${close_friends_label[$lang]}"
    wait_until 30 control_starting "${friends_label[$lang]}" >/dev/null || fail "$lang: the friends panel stayed open"
  fi

  # The private card may lie below the library's fold: the wheel brings it up.
  deadline=$((SECONDS + 90))
  until control_at button mundo-arboleda/full "${open_label[$lang]}" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { import -window root "$out/failure.png"; fail "$lang: the private instance is not in the library (see $out/failure.png)"; }
    xdotool mousemove --window "$win" 700 450 click 5
    sleep 0.5
  done

  click button mundo-arboleda/full "${open_label[$lang]}"
  wait_until 60 control_at button mundo-arboleda/full "${back_label[$lang]}" >/dev/null ||
    fail "$lang: the instance page did not open"
  shot "$lang-instance"
  shoot_open_select mundo-arboleda/full "" "$lang-instance-select"

  click button - Chat
  # The global conversation opened (its row is named by its title, last message and unread count).
  wait_until 30 control_starting Global >/dev/null && at=$(control_starting Global) &&
    xdotool mousemove --window "$win" ${at% *} ${at#* } click 1
  shot "$lang-chat"

  click button - "${settings_label[$lang]}"
  wait_until 30 control_at select - "${language_label[$lang]}" >/dev/null || fail "$lang: the settings page did not open"
  shot "$lang-settings"
  shoot_open_select - "${language_label[$lang]}" "$lang-settings-select"

  kill -TERM "$app"
  wait "$app" || true
done
