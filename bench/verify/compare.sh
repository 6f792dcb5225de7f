#!/usr/bin/env bash
# Verifies one instance of 4,000 files of 4 KiB-1 MiB (about 600 MB), or of another count of files (beyond
# 4,000 small ones of 512 B-4 KiB, so that 200,000 take about 800 MB of disk), with the launcher and with
# reference tools on the same files, page cache warm for both sides:
#   cold: update_verification_index without an index file   beside  xargs -P8 sha1sum over the file list
#         (best times)
#   warm: update_verification_index of the unchanged files   beside  find DIR -type f -printf '%s %T@\n'
#         (interleaved pairs in one process: the call itself, find as a whole process; the medians; the
#         pairs fail when a warm pass hashed a byte or touched the index file)
# and prints the times (ms), the ratios launcher/reference, the bytes the warm pass hashed (must be 0)
# and the load average. The files live in a temporary folder removed at the end.
# Usage: bench/verify/compare.sh [path/to/bench_verify] [warm pairs] [files]
#   e.g. bench/verify/compare.sh "" 15 200000
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
warm_pairs="${2:-15}"
file_count="${3:-4000}"
# shellcheck source=../support/pairs.sh
. "$root/bench/support/pairs.sh"
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/verify/bench_verify; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "compare.sh: bench_verify not found; build the target bench_verify or pass its path" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --make-instance "$work" "$file_count"
game="$work/game"
cut -f1 "$work/files.txt" > "$work/paths.txt"
(cd "$game" && xargs -a "$work/paths.txt" -d '\n' cat > /dev/null)  # into the page cache

# Best wall-clock time in ms of `runs` runs of a command (output discarded), after one warm-up run.
best_ms() {
  local runs="$1" best="" start end us
  shift
  "$@" > /dev/null
  for ((i = 0; i < runs; i++)); do
    start="${EPOCHREALTIME/./}"
    "$@" > /dev/null
    end="${EPOCHREALTIME/./}"
    us=$((end - start))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}
xargs_sha1sum() { (cd "$game" && xargs -a "$work/paths.txt" -d '\n' -P8 -n 64 sha1sum); }
find_printf() { find "$game" -type f -printf '%s %T@\n'; }

csv="$(QUILLON_BENCH_VERIFY_DIR="$work" "$bench" --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null)"
if printf '%s\n' "$csv" | grep -q '^"BM_[A-Za-z]*Verify/real_time".*,true,'; then
  printf '%s\n' "$csv" >&2
  echo "compare.sh: a benchmark failed" >&2
  exit 1
fi
# Smallest value of a column (by its header name) over the repetitions of one benchmark.
bench_min() {
  local name="$1" column="$2"
  printf '%s\n' "$csv" | awk -F, -v want="\"$name/real_time\"" -v column="$column" '
    NR == 1 || /^name,/ { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); if (h == column) c = i }; next }
    $1 == want && c && $c != "" { if (best == "" || $c + 0 < best + 0) best = $c }
    END { if (best == "") exit 1; printf "%s", best }'
}
cold_ours="$(bench_min BM_ColdVerify real_time)"
warm_ours="$(bench_min BM_WarmVerify real_time)"
warm_hashed="$(bench_min BM_WarmVerify bytes_hashed)"
cold_theirs="$(best_ms 3 xargs_sha1sum)"
"$bench" --warm-pairs "$work" "$warm_pairs" > "$work/warm.txt"
mapfile -t PAIR_LAUNCHER < <(cut -d' ' -f1 "$work/warm.txt")
mapfile -t PAIR_REFERENCE < <(cut -d' ' -f2 "$work/warm.txt")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
total_mb="$(awk -F'\t' '{ s += $2 } END { printf "%.0f", s / 1e6 }' "$work/files.txt")"
printf 'files: %s, %s MB; cpus: %s; load average: %s\n' "$(wc -l < "$work/files.txt")" "$total_mb" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %12s %12s %-22s %7s %5s\n' case "launcher ms" "reference ms" reference ratio aim
printf '%-5s %12.1f %12s %-22s %7s %5s\n' cold "$cold_ours" "$cold_theirs" "xargs -P8 sha1sum" \
  "$(ratio "$cold_ours" "$cold_theirs")" 1.2
printf 'warm pass bytes hashed: %.0f (best warm pass alone: %.1f ms)\n' "$warm_hashed" "$warm_ours"
print_pairs "warm verify, the call itself" "find -printf" 1.0
