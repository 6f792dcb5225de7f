#!/usr/bin/env bash
# A first install of a 300-file pack (0.1 to 8 MB each, about 600 MB) from a loopback HTTP server, through
# the launcher's apply step and through `curl --parallel --parallel-max 12`; prints both times and the ratio.
# Usage: bench/modpack/sync_compare.sh [path/to/bench_modpack_sync] [files]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
count="${2:-300}"
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/modpack/bench_modpack_sync; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "sync_compare.sh: bench_modpack_sync not found; build it or pass its path" >&2
  exit 2
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/serve/files" "$work/curl"
: > "$work/list"
for i in $(seq 1 "$count"); do
  # 0.1 MB to 8 MB, about 2 MB on average.
  size=$(( 100000 + (i * 7919 * 7919) % 3800000 ))
  if [ $((i % 25)) -eq 0 ]; then size=8000000; fi
  head -c "$size" /dev/urandom > "$work/serve/files/mod$i.jar"
  echo "mod$i.jar $(sha512sum "$work/serve/files/mod$i.jar" | cut -d' ' -f1) $size" >> "$work/list"
done
echo "total: $(du -sb "$work/serve/files" | cut -f1) bytes in $count files"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/serve" "$port" > /dev/null 2>&1 &
server_pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

launcher=$("$bench" "$base" "$work/list" "$work/launcher")
curl_args=()
while read -r name _ _; do curl_args+=(-o "$work/curl/$name" "$base/files/$name"); done < "$work/list"
start=$(date +%s.%N)
curl -s --no-progress-meter --fail --parallel --parallel-max 12 "${curl_args[@]}"
finish=$(date +%s.%N)
curl_time=$(echo "$finish - $start" | bc -l)
printf 'launcher: %.3f s\ncurl --parallel-max 12: %.3f s\nratio: %.2f\n' "$launcher" "$curl_time" \
  "$(echo "$launcher / $curl_time" | bc -l)"
