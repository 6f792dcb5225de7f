#!/usr/bin/env bash
# Peak resident memory and time of reading an .mrpack package's directory as the pack job does
# (bench_modpack_mrpack_directory: check_mrpack_archive asking for no entry), for packages of empty entries
# written by Python's zipfile: one at the entry limit (100,000) and one far above it. The launcher never reads
# the package's modrinth.index.json: only the ZIP directory and the entries the manifest asks for.
# Usage: bench/modpack/mrpack_directory.sh [entry counts, comma-separated: default 100000,1000000]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/support/tools.sh"
bench="$(find_tool bench/modpack/bench_modpack_mrpack_directory)"
counts="${1:-100000,1000000}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/objects"

IFS=, read -r -a wanted <<< "$counts"
for count in "${wanted[@]}"; do
  python3 - "$work/package.mrpack" "$count" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    z.writestr("modrinth.index.json", "{}")
    for i in range(count - 1):
        z.writestr(f"overrides/config/f{i:07d}.txt", b"")
PY
  printf '%9s entries, %6.1f MB: ' "$count" "$(stat -c %s "$work/package.mrpack" | awk '{ print $1 / 1e6 }')"
  "$bench" "$work/package.mrpack" "$work/objects"
done
