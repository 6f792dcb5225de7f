#!/usr/bin/env bash
# Start-up of the window under Xvfb, over N starts (default 5), each with a signed-in player so the window
# opens on the library page: time from process start to the page's first message to the shell ("page
# ready"), the launcher process's resident memory once idle on the library page,
# and the resident memory of the web view's helper processes (every descendant) together; prints every run,
# the medians, and the compressed size of what the start page loads first (the entry script, the chunks it
# preloads and the style sheet, each gzip -9), each against the project's goal.
#   bench/window/startup.sh [launcher] [runs]
#   bench/window/startup.sh --floor [runs]
# The launcher defaults to the release build that scripts/run starts (build-release), else build. The
# interface files are read from the launcher's build folder (<build>/ui-dist). --floor measures instead a
# bare window whose web view is set up as the launcher's and shows a one-line page (bench_bare_window of
# the build folder): what no page of the launcher can go below on this machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
floor=
if [ "${1:-}" = "--floor" ]; then
  floor=1
  shift
  set -- "$root/build/bench/window/bench_bare_window" "$@"
fi
default=$root/build-release/src/app/quillon-launcher
[ -x "$default" ] || default=$root/build/src/app/quillon-launcher
launcher=${1:-$default}
runs=${2:-5}
launcher=$(realpath "$launcher")

# Goals: page ready (ms, median on an idle machine), launcher and helpers resident (MiB), first load (KiB).
goal_ready=800 goal_launcher=100 goal_helpers=250 goal_first=250

if [ -z "${QUILLON_BENCH_INNER:-}" ]; then
  exec env QUILLON_BENCH_INNER=1 QUILLON_BENCH_FLOOR="$floor" xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" dbus-run-session -- \
    bash "$0" "$launcher" "$runs"
fi

# A private home per start with a signed-in player in the page's storage, as the window tests make it, so
# the launcher opens on the library page; common.sh also ends every process a start leaves behind.
source "$root/tests/shell/common.sh"
seed_home() {
  rm -rf "$HOME" && mkdir -p "$HOME"
  seed_page_storage quillon-settings "$QUIET_PAGE_SETTINGS" \
    quillon-auth-profile '{"status":"profile_loaded","message":"Perfil cargado","profile":{"id":"0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b","name":"Arboleda","auth_provider":"microsoft"}}'
}

rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() { local child; for child in $(pgrep -P "$1" || true); do echo "$child"; descendants "$child"; done; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "within" : "OVER") }'; }

ready_list=()
rss_list=()
helpers_list=()
for run in $(seq 1 "$runs"); do
  probe=$work/probe
  rm -f "$probe"
  seed_home
  start=$(date +%s%3N)
  QUILLON_PROBE_FILE=$probe "$launcher" >/dev/null 2>&1 &
  app=$!
  pids=("$app")
  deadline=$((SECONDS + 120))
  until grep -q '^ready' "$probe" 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.02; done
  ready_at=$(sed -n 's/^ready .*realtime_ms=\([0-9]*\).*/\1/p' "$probe")
  [ -n "$ready_at" ] || { echo "run $run: the page never reported ready" >&2; exit 1; }
  # The library page asks for the instance list once it is drawn; then it idles.
  if [ -z "${QUILLON_BENCH_FLOOR:-}" ]; then
    wait_probe "request instances" 60 || { echo "run $run: the library page never asked for its instances" >&2; exit 1; }
  fi
  sleep 3
  rss=$(rss_kib "$app")
  helpers=0
  for child in $(descendants "$app"); do helpers=$((helpers + $(rss_kib "$child"))); done
  kill -TERM "$app"
  wait "$app" || true
  pids=()
  ready=$((ready_at - start))
  echo "run $run: ready ${ready} ms, launcher RSS $((rss / 1024)) MiB, web view helpers RSS $((helpers / 1024)) MiB"
  ready_list+=("$ready")
  rss_list+=("$((rss / 1024))")
  helpers_list+=("$((helpers / 1024))")
  sleep 0.5
done
ready=$(printf '%s\n' "${ready_list[@]}" | median)
rss=$(printf '%s\n' "${rss_list[@]}" | median)
helpers=$(printf '%s\n' "${helpers_list[@]}" | median)
echo "median over $runs starts: ready $ready ms, launcher RSS $rss MiB, web view helpers RSS $helpers MiB"

if [ -n "${QUILLON_BENCH_FLOOR:-}" ]; then
  echo "floor (bare window, one-line page): ready $ready ms, window process $rss MiB, web view helpers $helpers MiB"
  exit 0
fi

# What index.html loads before the first page can draw.
dist=$(dirname "$launcher")/../../ui-dist
first_bytes=0
if [ -f "$dist/index.html" ]; then
  files=$(grep -oE '<(script|link)[^>]*>' "$dist/index.html" |
          grep -E 'type="module"|rel="(stylesheet|modulepreload)"' | grep -oE '(src|href)="/[^"]+"' | cut -d'"' -f2)
  for file in $files; do
    bytes=$(gzip -9c "$dist$file" | wc -c)
    echo "first load: $file $bytes bytes compressed"
    first_bytes=$((first_bytes + bytes))
  done
else
  echo "first load: no $dist/index.html" >&2
fi
first=$((first_bytes / 1024))

echo "page ready (median)       $ready ms (goal $goal_ready ms): $(verdict "$ready" $goal_ready)"
echo "launcher resident         $rss MiB (goal $goal_launcher MiB): $(verdict "$rss" $goal_launcher)"
echo "web view helpers resident $helpers MiB (goal $goal_helpers MiB): $(verdict "$helpers" $goal_helpers)"
echo "first script and style    $first KiB compressed (goal $goal_first KiB): $(verdict "$first" $goal_first)"
