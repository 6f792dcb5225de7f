# Shared by the window tests: a private home, runtime folder and probe file per run, and clean-up of every
# process this run started. Sourced with the launcher's path in $launcher.
work=$(mktemp -d)
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache \
  XDG_CONFIG_HOME=$work/home/config QUILLON_PROBE_FILE=$work/probe NO_AT_BRIDGE=1
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The web view's helper processes end after the launcher and may still write below $work meanwhile, which
  # makes a removal fail ("Directory not empty"): remove until it succeeds.
  wait_until 30 rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/err" ] && { echo "--- launcher stderr" >&2; tail -20 "$work/err" >&2; }
  exit 1
}

# Runs the command "${@:2}" until it succeeds, for up to $1 seconds of wall time (a loaded machine makes
# each try slower, so the bound is on the clock, not on the number of tries).
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Waits (up to $2 seconds) until the probe file has a line starting with $1.
wait_probe() {
  wait_until "$2" grep -q "^$1" "$work/probe" 2>/dev/null
}

# The map state of the launcher's window: IsViewable, IsUnMapped or IsUnviewable.
map_state() {
  xwininfo -name "Quillon Launcher" 2>/dev/null | sed -n 's/.*Map State: //p'
}

map_state_is() {
  [ "$(map_state)" = "$1" ]
}

window_count() {
  xwininfo -root -tree | grep -c '"Quillon Launcher": (' || true
}

# Writes key/value pairs into the page's local storage before the launcher starts, as the web view keeps it:
# one SQLite table, keys as text, values as UTF-16LE blobs. Usage: seed_page_storage key value [key value ...]
seed_page_storage() {
  local dir=$XDG_DATA_HOME/quillon-launcher/webview/localstorage
  mkdir -p "$dir"
  {
    echo "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL);"
    while [ $# -ge 2 ]; do
      echo "INSERT INTO ItemTable VALUES ('$1', X'$(printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')');"
      shift 2
    done
  } | sqlite3 "$dir/quillon_localhost_0.localstorage"
}

# Settings that keep the page from reaching outside: no update checks, the back-end on a closed loopback port.
QUIET_PAGE_SETTINGS='{"auto_update":false,"backend_url":"http://127.0.0.1:9"}'

# With QUILLON_PROBE_LAYOUT=$work/layout: the centre ("x y", window coordinates) of an enabled control of
# kind $1 (button or select) in scope $2 labelled $3 (any label when empty), as the layout probe last saw it.
control_at() {
  awk -F'\t' -v kind="$1" -v scope="$2" -v label="$3" '
    $1 == kind && $4 == "enabled" && $5 == scope && (label == "" || $6 == label) { print $2, $3; found = 1; exit }
    END { exit !found }' "$work/layout" 2>/dev/null
}

# The topmost window on the screen (an open select's list is a window of its own above the launcher's);
# xwininfo lists the root's children from the top.
top_window() {
  xwininfo -root -children | awk '$1 ~ /^0x/ { print $1; exit }'
}
