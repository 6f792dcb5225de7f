#!/usr/bin/env bash
# The asset step of a preparation beside curl, both from the same static server (nginx-light on loopback):
#   launcher:  bench_prepare_assets --fetch, the step itself (download_asset_objects: 32 in flight, every
#              object checked against its SHA-1, progress recorded in the local database), into an empty
#              game folder, timed as a whole process
#   reference: curl --parallel --parallel-max 32 fetching the same objects into an empty folder
# on 3,500 objects of 0.5-4 KB. Runs interleaved pairs (output folders emptied and dirty pages written back
# before each side, untimed) and prints the medians and ratios.
# Usage: bench/prepare/assets_compare.sh [pairs] [objects]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
pairs="${1:-9}"
objects="${2:-3500}"
# shellcheck source=../support/nginx.sh
. "$root/bench/support/nginx.sh"
# shellcheck source=../support/pairs.sh
. "$root/bench/support/pairs.sh"

bench=""
for candidate in "$root"/build*/bench/prepare/bench_prepare_assets; do
  if [ -x "$candidate" ]; then bench="$candidate"; break; fi
done
if [ -z "$bench" ]; then
  echo "assets_compare.sh: bench_prepare_assets not found; build the target bench_prepare_assets" >&2
  exit 2
fi
command -v curl > /dev/null || { echo "assets_compare.sh: curl is not installed" >&2; exit 2; }

work="$(mktemp -d)"
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
"$bench" --make-objects "$work/serve" --files "$objects"
nginx_start "$work/serve" "$work"
base="http://127.0.0.1:$NGINX_PORT/objects"
python3 - "$work/serve/index.json" "$base" "$work/curl" > "$work/curl.cfg" <<'PY'
import json, sys
base, out = sys.argv[2], sys.argv[3]
for entry in json.load(open(sys.argv[1]))["objects"].values():
    h = entry["hash"]
    print('url = "%s/%s/%s"' % (base, h[:2], h))
    print('output = "%s/%s/%s"' % (out, h[:2], h))
PY
printf 'cpus: %s\n' "$(nproc)"

prepare() {
  rm -rf "$work/home" "$work/game" "$work/curl"
  mkdir -p "$work/home" "$work/game" "$work/curl"
  sync
}
# A client home of its own (the database that receives the progress): the per-user bases in the work folder.
launcher() {
  APPDATA="$work/home/appdata" LOCALAPPDATA="$work/home/local" HOME="$work/home" \
    "$bench" --fetch "$base" "$work/serve/index.json" "$work/game"
}
reference() {
  curl --parallel --parallel-max 32 --create-dirs --silent --no-progress-meter --fail --noproxy '*' -K "$work/curl.cfg"
}

prepare
launcher > /dev/null || { echo "assets_compare.sh: the asset step failed" >&2; exit 1; }
prepare
reference || { echo "assets_compare.sh: curl failed" >&2; exit 1; }

run_pairs "$pairs" prepare launcher reference
print_pairs "asset objects" "curl --parallel-max 32" 1.0
