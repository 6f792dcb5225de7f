#!/usr/bin/env bash
# A first modpack sync through the real command beside curl, both from the same static server:
#   launcher:  quillon-invoke modpack_sync on a fresh client home (version, manifest, every file fetched and
#              its SHA-512 checked, placed, install state recorded)
#   reference: curl --parallel --parallel-max 12 fetching the same files into an empty folder
# The pack is 200 files of 50 KB-5 MB (most of them small) written by quillon-fake-packs with its version
# record and manifest; nginx (nginx-light) serves all of it on loopback and stands for the back-end. Runs interleaved pairs (output
# folders emptied and dirty pages written back before each side, untimed) and prints the medians and ratios.
# Where strace is installed, one more launcher run under `strace -f -c` then counts the calls that flush
# files to disk (fsync, fdatasync, sync_file_range, syncfs) that a first sync makes.
# Usage: bench/download/compare.sh [pairs] [files] [sizes MIN-MAX]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
pairs="${1:-7}"
files="${2:-200}"
sizes="${3:-50000-5000000}"
# shellcheck source=../support/nginx.sh
. "$root/bench/support/nginx.sh"
# shellcheck source=../support/pairs.sh
. "$root/bench/support/pairs.sh"
# shellcheck source=../support/tools.sh
. "$root/bench/support/tools.sh"
invoke="$(find_tool tools/quillon-invoke)"
fake_packs="$(find_tool tests/quillon-fake-packs)"
command -v curl > /dev/null || { echo "compare.sh: curl is not installed" >&2; exit 2; }

work="$(mktemp -d)"
packs_pid=""
cleanup() {
  if [ -n "$packs_pid" ]; then kill "$packs_pid" 2>/dev/null || true; wait "$packs_pid" 2>/dev/null || true; fi
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/serve"
nginx_start "$work/serve" "$work"
files_base="http://127.0.0.1:$NGINX_PORT"

mkfifo "$work/packs.out"
"$fake_packs" --files "$files" --size "$sizes" --files-dir "$work/serve" --files-base "$files_base" \
  > "$work/packs.out" &
packs_pid=$!
exec 3< "$work/packs.out"
read -r _ <&3  # its own server is not used: the files it wrote are served by nginx
backend="$files_base"
manifest="$(curl -s --noproxy '*' --fail "$backend/v1/instances/quillon-cobble/manifest")"
python3 - "$manifest" "$work/curl" > "$work/curl.cfg" <<'PY'
import json, sys
out = sys.argv[2]
for f in json.loads(sys.argv[1])["files"]:
    print('url = "%s"' % f["source"]["url"])
    print('output = "%s/%s"' % (out, f["path"]))
PY
total="$(du -sb "$work/serve/files" | cut -f1)"
printf 'pack: %s files, %s bytes; cpus: %s\n' "$files" "$total" "$(nproc)"

prepare() {
  rm -rf "$work/home" "$work/curl"
  mkdir -p "$work/home" "$work/curl"
  sync
}
# A client home of its own: the per-user bases point into the work folder.
launcher() {
  APPDATA="$work/home/appdata" LOCALAPPDATA="$work/home/local" HOME="$work/home" \
    "$invoke" modpack_sync "{\"instanceUuid\":\"quillon-cobble\",\"backendUrl\":\"$backend\"}" 2>/dev/null
}
reference() {
  curl --parallel --parallel-max 12 --create-dirs --silent --no-progress-meter --fail --noproxy '*' -K "$work/curl.cfg"
}

# One checked run of each side first (also warms the page cache of the served files).
prepare
reply="$(launcher)" || { echo "compare.sh: modpack_sync failed: $reply" >&2; exit 1; }
case "$reply" in *'"descargados":'"$files"*) ;; *) echo "compare.sh: unexpected reply: $reply" >&2; exit 1 ;; esac
[ -d "$work/home/appdata/quillon-launcher/client/data/instances/quillon-cobble" ] ||
  { echo "compare.sh: the sync did not use the work folder's client home" >&2; exit 1; }
prepare
reference || { echo "compare.sh: curl failed" >&2; exit 1; }

run_pairs "$pairs" prepare launcher reference
print_pairs "first modpack_sync" "curl --parallel-max 12" 1.25

if command -v strace > /dev/null; then
  prepare
  start="${EPOCHREALTIME/./}"
  reply="$(APPDATA="$work/home/appdata" LOCALAPPDATA="$work/home/local" HOME="$work/home" \
    strace -f -c -e trace=fsync,fdatasync,sync_file_range,syncfs -o "$work/flushes.txt" \
    "$invoke" modpack_sync "{\"instanceUuid\":\"quillon-cobble\",\"backendUrl\":\"$backend\"}" 2>/dev/null)" ||
    { echo "compare.sh: the traced modpack_sync failed: $reply" >&2; exit 1; }
  traced_ms="$(( (${EPOCHREALTIME/./} - start) / 1000 ))"
  # strace -c rows: % time, seconds, usecs/call, calls, [errors], syscall
  flushes="$(awk '$NF ~ /^(fsync|fdatasync|sync_file_range|syncfs)$/ { printf "%s%s %s", sep, $NF, $4; sep = ", " }' \
    "$work/flushes.txt")"
  printf 'flushes of one first modpack_sync (under strace, %s ms): %s\n' "$traced_ms" "${flushes:-none}"
fi
