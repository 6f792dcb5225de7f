#!/usr/bin/env bash
# The asset step of a preparation on a full asset index of 3,600 objects (1 KiB to 1 MiB, about 350 MB) from a
# loopback server, beside `curl --parallel --parallel-max 12` on the same list in the same run; prints both
# throughputs and the ratio (aim: at least 0.8).
# Usage: bench/prepare/assets_compare.sh [path/to/bench_prepare_assets] [extra arguments...]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
if [ -n "$bench" ]; then shift; fi
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/prepare/bench_prepare_assets; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "assets_compare.sh: bench_prepare_assets not found; build the target bench_prepare_assets or pass its path" >&2
  exit 2
fi
command -v curl > /dev/null || { echo "assets_compare.sh: curl is not installed" >&2; exit 2; }
exec "$bench" --curl "$(command -v curl)" "$@"
