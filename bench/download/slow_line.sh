#!/usr/bin/env bash
# First modpack syncs through the real command over slow lines, with the product's own one-minute speed floor:
#   sizes    3 files of 100,000 bytes declared with "size": 0                      -> installed
#   line     12 files of 256 KiB over one line of 24 KiB/s (about two minutes)     -> installed
#   slow     4 files of 1 MiB over one line of 1 KiB/s                            -> too slow, within four minutes
#   late     the same, each body 40 ms after its head (its wait is latency)       -> too slow, within four minutes
#   trickle  6 files of 64 KiB, one of them sent at 2 bytes/s                     -> too slow, within four minutes
# Each case runs quillon-invoke modpack_sync on a fresh client home against quillon-fake-packs (its
# --line-rate, --unknown-sizes, --body-delay and --trickle-files options) and prints the time taken and the
# reply. About seven minutes in all; not run by CI. Many tiny files from a far server: far_small_files.sh.
# Usage: bench/download/slow_line.sh [case...]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../support/first_sync.sh
. "$root/bench/support/first_sync.sh"

failures=0
# run_case NAME EXPECT LIMIT_SECONDS FAKE_PACKS_OPTIONS...: EXPECT is "installed" or "too slow".
run_case() {
  local name="$1" expect="$2" limit="$3"
  shift 3
  start_server "$fake_packs" "$@"
  invoke_fresh modpack_sync "{\"instanceUuid\":\"quillon-cobble\",\"backendUrl\":\"$backend\"}"
  stop_server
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
[ ${#cases[@]} -gt 0 ] || cases=(sizes line slow late trickle)
for c in "${cases[@]}"; do
  case "$c" in
    sizes) run_case sizes installed 60 --files 3 --size 100000 --unknown-sizes ;;
    line) run_case line installed 240 --files 12 --size 262144 --line-rate 24576 ;;
    slow) run_case slow "too slow" 240 --files 4 --size 1048576 --line-rate 1024 ;;
    late) run_case late "too slow" 240 --files 4 --size 1048576 --line-rate 1024 --body-delay 40 ;;
    trickle) run_case trickle "too slow" 240 --files 6 --size 65536 --trickle-files 1 --trickle-rate 2 ;;
    *) echo "slow_line.sh: unknown case $c" >&2; exit 2 ;;
  esac
done
exit $((failures > 0))
