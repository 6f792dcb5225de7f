#!/usr/bin/env bash
# First modpack syncs through the real command over slow lines, with the product's own one-minute speed floor:
#   sizes    3 files of 100,000 bytes declared with "size": 0                      -> installed
#   line     12 files of 256 KiB over one line of 24 KiB/s (about two minutes)     -> installed
#   slow     4 files of 1 MiB over one line of 1 KiB/s                            -> too slow, within four minutes
#   trickle  6 files of 64 KiB, one of them sent at 2 bytes/s                     -> too slow, within four minutes
# Each case runs quillon-invoke modpack_sync on a fresh client home against quillon-fake-packs (its
# --line-rate, --unknown-sizes and --trickle-files options) and prints the time taken and the reply.
# About six minutes in all; not run by CI.
# Usage: bench/download/slow_line.sh [case...]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../support/tools.sh
. "$root/bench/support/tools.sh"
invoke="$(find_tool tools/quillon-invoke)"
fake_packs="$(find_tool tests/quillon-fake-packs)"

work="$(mktemp -d)"
packs_pid=""
stop_packs() {
  if [ -n "$packs_pid" ]; then kill "$packs_pid" 2>/dev/null || true; wait "$packs_pid" 2>/dev/null || true; fi
  packs_pid=""
}
trap 'stop_packs; rm -rf "$work"' EXIT

failures=0
# run_case NAME EXPECT LIMIT_SECONDS FAKE_PACKS_OPTIONS...: EXPECT is "installed" or "too slow".
run_case() {
  local name="$1" expect="$2" limit="$3"
  shift 3
  rm -rf "$work/home" "$work/packs.out"
  mkdir -p "$work/home"
  mkfifo "$work/packs.out"
  "$fake_packs" "$@" > "$work/packs.out" &
  packs_pid=$!
  exec 3< "$work/packs.out"
  local backend
  read -r backend <&3
  local started ended reply status=0
  started=$(date +%s.%N)
  reply="$(APPDATA="$work/home/appdata" LOCALAPPDATA="$work/home/local" HOME="$work/home" \
    "$invoke" modpack_sync "{\"instanceUuid\":\"quillon-cobble\",\"backendUrl\":\"$backend\"}" 2>/dev/null)" || status=$?
  ended=$(date +%s.%N)
  exec 3<&-
  stop_packs
  local seconds
  seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
  local verdict=ok
  case "$expect" in
    installed) [ "$status" -eq 0 ] && [[ "$reply" == *'"estado":"actualizado"'* ]] || verdict=UNEXPECTED ;;
    "too slow") [ "$status" -ne 0 ] && [[ "$reply" == *'la descarga es demasiado lenta'* ]] || verdict=UNEXPECTED ;;
  esac
  awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s <= l) }' || verdict=UNEXPECTED
  [ "$verdict" = ok ] || failures=$((failures + 1))
  printf '%-8s %-10s %7ss (limit %ss)  %s\n  %s\n' "$name" "$expect" "$seconds" "$limit" "$verdict" "$reply"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(sizes line slow trickle)
for c in "${cases[@]}"; do
  case "$c" in
    sizes) run_case sizes installed 60 --files 3 --size 100000 --unknown-sizes ;;
    line) run_case line installed 240 --files 12 --size 262144 --line-rate 24576 ;;
    slow) run_case slow "too slow" 240 --files 4 --size 1048576 --line-rate 1024 ;;
    trickle) run_case trickle "too slow" 240 --files 6 --size 65536 --trickle-files 1 --trickle-rate 2 ;;
    *) echo "slow_line.sh: unknown case $c" >&2; exit 2 ;;
  esac
done
exit $((failures > 0))
