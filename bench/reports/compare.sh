#!/usr/bin/env bash
# Compares the report redaction with perl running the same substitutions on the same 2 MiB inputs
# (whole file at once, best of 3 wall-clock runs; perl's figure includes its start-up of a few ms). Perl's
# engine backtracks as the patterns say, so some hostile inputs take it minutes: an input whose first perl
# run takes more than 2 s is run only once.
# Usage: bench/reports/compare.sh [path/to/bench_reports]
# With REDACT_PERL_CACHE=<folder>, perl's output and time for each input are kept there under a digest of
# the input, redact.pl and the home folder, and taken from there when the same run was made before. With
# REDACT_PERL_TIMEOUT=<seconds>, perl is stopped after that long on an input; the line then says "stopped"
# instead of perl's time and "?" instead of the comparison.
# Prints per input: launcher ms, perl ms, ratio launcher/perl, the input's time over the realistic one,
# and whether both produced the same text.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/reports/bench_reports; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "compare.sh: bench_reports not found; build the target bench_reports or pass its path" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$bench" --write "$work/in"
export REDACT_HOME=/home/ana

perl_ms() {
  local file="$1" best=0 start end ns key=""
  if [ -n "${REDACT_PERL_CACHE:-}" ]; then
    mkdir -p "$REDACT_PERL_CACHE"
    key="$(cat "$file" "$root/bench/reports/redact.pl" <(printf '%s' "$REDACT_HOME") | sha256sum | cut -c1-32)"
    if [ -f "$REDACT_PERL_CACHE/$key.ms" ] && [ -f "$REDACT_PERL_CACHE/$key.out" ]; then
      cp "$REDACT_PERL_CACHE/$key.out" "$work/perl.out"
      cat "$REDACT_PERL_CACHE/$key.ms"
      return
    fi
  fi
  for _ in 1 2 3; do
    start=$(date +%s%N)
    if ! timeout "${REDACT_PERL_TIMEOUT:-0}" perl -CSD -0777 -p "$root/bench/reports/redact.pl" < "$file" \
      > "$work/perl.out"; then
      rm -f "$work/perl.out"
      echo stopped
      return
    fi
    end=$(date +%s%N)
    ns=$((end - start))
    if [ "$best" -eq 0 ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    if [ "$ns" -gt 2000000000 ]; then break; fi
  done
  if [ -n "$key" ]; then
    cp "$work/perl.out" "$REDACT_PERL_CACHE/$key.out"
    awk -v ns="$best" 'BEGIN { printf "%.2f", ns / 1e6 }' > "$REDACT_PERL_CACHE/$key.ms"
  fi
  awk -v ns="$best" 'BEGIN { printf "%.2f", ns / 1e6 }'
}

results="$("$bench" "$work/in")"
realistic_ms="$(printf '%s\n' "$results" | awk '$1 == "realistic.log" { print $2 }')"
printf '%-36s %12s %10s %8s %14s %6s\n' input "launcher ms" "perl ms" ratio "x realistic" same
while read -r name ms _; do
  pms="$(perl_ms "$work/in/$name")"
  "$bench" --redact "$work/in/$name" > "$work/ours.out"
  if [ "$pms" = stopped ]; then
    awk -v n="$name" -v a="$ms" -v r="$realistic_ms" \
      'BEGIN { printf "%-36s %12.2f %10s %8s %14.2f %6s\n", n, a, "stopped", "-", a / r, "?" }'
    continue
  fi
  if cmp -s "$work/ours.out" "$work/perl.out"; then same=yes; else same=NO; fi
  awk -v n="$name" -v a="$ms" -v b="$pms" -v r="$realistic_ms" -v s="$same" \
    'BEGIN { printf "%-36s %12.2f %10.2f %8.2f %14.2f %6s\n", n, a, b, a / b, a / r, s }'
done <<< "$results"
