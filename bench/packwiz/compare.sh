#!/usr/bin/env bash
# A full packwiz pass over an installed 300-file pack (index digest changed, every file hashed and found
# unchanged) beside sha256sum over the same files (warm page cache, best of 3 each).
# Usage: bench/packwiz/compare.sh [path/to/bench_packwiz] [files] [bytes per file]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/packwiz/bench_packwiz; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "compare.sh: bench_packwiz not found; build the target bench_packwiz or pass its path" >&2
  exit 2
fi
files="${2:-300}"
size="${3:-1048576}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ours="$("$bench" "$work" "$files" "$size")"

sha256sum "$work"/game/mods/*.jar > /dev/null  # warm-up
best=0
for _ in 1 2 3; do
  start=$(date +%s%N)
  sha256sum "$work"/game/mods/*.jar > /dev/null
  end=$(date +%s%N)
  ns=$((end - start))
  if [ "$best" -eq 0 ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
done
theirs="$(awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }')"
ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
printf '%-28s %10s\n' "files x bytes" "$files x $size"
printf '%-28s %10s s\n' "packwiz full pass" "$ours"
printf '%-28s %10s s\n' "sha256sum over the files" "$theirs"
printf '%-28s %10s\n' "ratio" "$ratio"
