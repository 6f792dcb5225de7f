#!/usr/bin/env bash
# Compares the launcher's file digests with coreutils on one 256 MiB file (warm page cache, best of 3).
# Usage: bench/digest/compare.sh [path/to/bench_digest]
# Prints, per algorithm, both throughputs in MB/s (10^6 bytes per second) and the ratio launcher/coreutils.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/digest/bench_digest; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "compare.sh: bench_digest not found; build the target bench_digest or pass its path" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom > "$file"
cat "$file" > /dev/null  # into the page cache

# Best of 3 wall-clock runs of a coreutils tool, as MB/s.
coreutils_rate() {
  local tool="$1" best=0 start end ns
  "$tool" "$file" > /dev/null  # warm-up
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$tool" "$file" > /dev/null
    end=$(date +%s%N)
    ns=$((end - start))
    if [ "$best" -eq 0 ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v bytes="$size" -v ns="$best" 'BEGIN { printf "%.1f", bytes / (ns / 1e9) / 1e6 }'
}

# Best of 3 repetitions of the benchmark, as MB/s.
csv="$(QUILLON_BENCH_DIGEST_FILE="$file" "$bench" --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null)"
bench_rate() {
  local name="$1"
  printf '%s\n' "$csv" | awk -F, -v want="\"BM_FileDigest/$name/real_time\"" '
    $1 == want && $6 != "" { if ($6 > best) best = $6 }
    END { if (best == 0) exit 1; printf "%.1f", best / 1e6 }'
}

printf '%-8s %14s %14s %8s\n' algorithm "launcher MB/s" "coreutils MB/s" ratio
for algorithm in sha1 sha256 sha512; do
  ours="$(bench_rate "$algorithm")"
  theirs="$(coreutils_rate "${algorithm}sum")"
  ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
  printf '%-8s %14s %14s %8s\n' "$algorithm" "$ours" "$theirs" "$ratio"
done
