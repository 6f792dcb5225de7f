#!/usr/bin/env bash
# Extracts one 1 GiB deflated bundle entry with the launcher and with `unzip -p | sha512sum` and prints the
# wall time and peak RSS of both. Usage: bench/modpack/compare.sh [path/to/bench_modpack_extract] [MiB]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-}"
mib="${2:-1024}"
if [ -z "$bench" ]; then
  for candidate in "$root"/build*/bench/modpack/bench_modpack_extract; do
    if [ -x "$candidate" ]; then bench="$candidate"; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "compare.sh: bench_modpack_extract not found; build it or pass its path" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/objetos" "$work/src"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/src/big.bin"
(cd "$work/src" && zip -q -1 "$work/bundle.zip" big.bin)
sha="$(sha512sum "$work/src/big.bin" | cut -d' ' -f1)"
size="$(stat -c %s "$work/src/big.bin")"
rm "$work/src/big.bin"
cat "$work/bundle.zip" > /dev/null  # into the page cache

"$bench" "$work/bundle.zip" big.bin "$sha" "$size" "$work/objetos"
rm -f "$work/objetos/$sha"
/usr/bin/time -f "unzip -p | sha512sum %e s, peak RSS %M KiB (largest process of the pipe)" \
  sh -c "unzip -p '$work/bundle.zip' big.bin | sha512sum > /dev/null"
/usr/bin/time -f "unzip -p alone %e s, peak RSS %M KiB" sh -c "unzip -p '$work/bundle.zip' big.bin > /dev/null"
