#!/usr/bin/env bash
# Downloads 2,000 objects of 4-400 KiB (about 300 MB) from a loopback server with the launcher's bounded
# download stream and with `curl --parallel --parallel-max 12`, and prints both throughputs and the ratio.
# Usage: bench/download/compare.sh [path/to/bench_download] [extra bench_download arguments...]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
if [ -n "$bench" ]; then shift; fi
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/download/bench_download; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "compare.sh: bench_download not found; build the target bench_download or pass its path" >&2
  exit 2
fi
command -v curl > /dev/null || { echo "compare.sh: curl is not installed" >&2; exit 2; }
exec "$bench" --curl "$(command -v curl)" "$@"
