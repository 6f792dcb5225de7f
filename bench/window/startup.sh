#!/usr/bin/env bash
# Start-up of the window under Xvfb: time from process start to the page's first message to the shell, and
# the launcher process's resident memory once idle (its web view helper processes listed apart), over N
# starts (default 5); prints every run and the medians.
#   bench/window/startup.sh [launcher] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launcher=${1:-$here/../../build/src/app/quillon-launcher}
runs=${2:-5}
launcher=$(realpath "$launcher")

if [ -z "${QUILLON_BENCH_INNER:-}" ]; then
  exec env QUILLON_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" dbus-run-session -- \
    bash "$0" "$launcher" "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
export XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"

rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null || echo 0; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

ready_list=()
rss_list=()
helpers_list=()
for run in $(seq 1 "$runs"); do
  probe=$work/probe-$run
  start=$(date +%s%3N)
  QUILLON_PROBE_FILE=$probe "$launcher" >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 1 900); do grep -q '^ready' "$probe" 2>/dev/null && break; sleep 0.02; done
  ready_at=$(sed -n 's/^ready .*realtime_ms=\([0-9]*\).*/\1/p' "$probe")
  [ -n "$ready_at" ] || { echo "run $run: the page never reported ready" >&2; kill "$app"; exit 1; }
  sleep 3  # idle
  rss=$(rss_kib "$app")
  helpers=0
  for child in $(pgrep -P "$app" || true); do helpers=$((helpers + $(rss_kib "$child"))); done
  kill -TERM "$app"
  wait "$app" || true
  ready=$((ready_at - start))
  echo "run $run: ready ${ready} ms, launcher RSS $((rss / 1024)) MiB, web view helpers RSS $((helpers / 1024)) MiB"
  ready_list+=("$ready")
  rss_list+=("$((rss / 1024))")
  helpers_list+=("$((helpers / 1024))")
  sleep 0.5
done
echo "median over $runs starts: ready $(printf '%s\n' "${ready_list[@]}" | median) ms," \
     "launcher RSS $(printf '%s\n' "${rss_list[@]}" | median) MiB," \
     "web view helpers RSS $(printf '%s\n' "${helpers_list[@]}" | median) MiB"
