# First syncs through the real command against a loopback server, for the bench scripts. Source this file
# after setting `root` (the repository); it sets `invoke` and `fake_packs` (the build's programs) and `work`
# (a scratch folder, removed at exit with the server), then:
#   start_server COMMAND...      runs COMMAND in the background (quillon-fake-packs, or any server whose first
#                                line of output is its base address) and sets `backend` to that address
#   stop_server                  stops it
#   invoke_fresh COMMAND ARGS    runs quillon-invoke COMMAND ARGS on a fresh client home, $work/home, and sets
#                                `reply` (what it printed), `status` (its exit) and `seconds` (its time)
# shellcheck source=tools.sh
. "$root/bench/support/tools.sh"
invoke="$(find_tool tools/quillon-invoke)"
fake_packs="$(find_tool tests/quillon-fake-packs)"

work="$(mktemp -d)"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    exec 3<&-
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

start_server() {
  rm -f "$work/server.out"
  mkfifo "$work/server.out"
  "$@" > "$work/server.out" &
  server_pid=$!
  exec 3< "$work/server.out"
  read -r backend <&3
}

invoke_fresh() {
  rm -rf "${work:?}/home"
  mkdir -p "$work/home"
  local started ended
  status=0
  started=$(date +%s.%N)
  reply="$(APPDATA="$work/home/appdata" LOCALAPPDATA="$work/home/local" HOME="$work/home" \
    "$invoke" "$@" 2>/dev/null)" || status=$?
  ended=$(date +%s.%N)
  seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
}
