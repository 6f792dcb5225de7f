#!/usr/bin/env bash
# Peak resident memory of real versioned modpack syncs (`quillon-invoke modpack_sync`) whose manifest is as
# large as the launcher takes (16 MiB, the cap of JSON replies), served by nginx on loopback as the community
# back-end, measured by /usr/bin/time -v.
#
# The manifest lists plausible files ("mods/…jar", size, SHA-512, a "url" source on the back-end, each file a
# few bytes of its own) up to the size asked for. The runs:
#   first-fetch  none of the files is served: the run reads the manifest, validates it, plans (nothing is on
#                disk) and stops at the first download (what holding the manifest costs);
#   full         every file is served: the whole first sync, every file downloaded, placed and recorded;
#   update       after full, in the same installation, a new version that changes every hundredth file: the
#                run plans beside the installed state (stamps only), fetches and places what changed and
#                writes the state again.
# Prints the manifest size and, for each run, its peak resident set, its time and the reply's beginning.
#
# QUILLON_INVOKE names another quillon-invoke to measure (an earlier build, say).
# Usage: bench/modpack/manifest_memory.sh [manifest bytes] [runs: first-fetch,full,update] [url|bundles]
#   manifest bytes: default 16777216 - 64 KiB
#   bundles: every file taken out of a bundle archive of its own (as many bundles as files, none served), for
#            first-fetch only: the grouping of files by bundle at its largest
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/support/tools.sh"
source "$root/bench/support/nginx.sh"
source "$root/bench/support/peak.sh"
invoke="${QUILLON_INVOKE:-$(find_tool tools/quillon-invoke)}"
size="${1:-$((16 * 1024 * 1024 - 65536))}"
runs="${2:-first-fetch}"
form="${3:-url}"

work="$(mktemp -d)"
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT
instance="$work/serve/v1/instances/quillon-bench"
mkdir -p "$instance" "$work/files"
nginx_start "$work/serve" "$work"
base="http://127.0.0.1:$NGINX_PORT"

# Writes the manifest and the version record of one release (1: the first; 2: every hundredth file changed),
# and the files it lists into $work/files, under the names their addresses give.
publish() {
  python3 - "$instance" "$work/files" "$size" "$base" "$1" "$form" <<'PY'
import hashlib, json, os, sys
folder, files, target, base, release = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
bundled = sys.argv[6] == "bundles"
version = f"1.0.{release - 1}"
head = {"format": "quillon-modpack", "format_version": 1, "instance_uuid": "quillon-bench", "version": version,
        "version_number": release, "minecraft_version": "1.20.1", "loader": "fabric", "loader_version": "0.15.0"}
text = json.dumps(head)[:-1] + ', "bundles": [], "files": ['
parts, bundles, size, i, total = [], [], len(text) + 2, 0, 0
while True:
    content = f"file {i}\n" if release == 1 or i % 100 else f"file {i}, release {release}\n"
    content = content.encode()
    digest = hashlib.sha512(content).hexdigest()
    source = {"type": "url", "url": f"{base}/files/{digest}"}
    bundle = ""
    if bundled:
        source = {"type": "bundle", "bundle": f"bundle-{i:07d}"}
        bundle = json.dumps({"id": f"bundle-{i:07d}", "url": f"{base}/files/bundle-{i:07d}.zip",
                             "sha512": hashlib.sha512(f"bundle {i}".encode()).hexdigest(), "size": 1000})
    entry = json.dumps({"path": f"mods/generated-{i:07d}.jar", "size": len(content), "sha512": digest,
                        "forced": True, "source": source})
    if size + len(entry) + len(bundle) + 2 > target:
        break
    parts.append(entry)
    if bundle:
        bundles.append(bundle)
        size += len(bundle) + 1
    with open(os.path.join(files, digest), "wb") as f:
        f.write(content)
    size += len(entry) + 1
    total += len(content)
    i += 1
text = text.replace('"bundles": []', '"bundles": [' + ",".join(bundles) + "]")
manifest = (text + ",".join(parts) + "]}").encode()
with open(f"{folder}/manifest", "wb") as f:
    f.write(manifest)
record = {"public_files_base_url": None, "instance_uuid": "quillon-bench", "version": version,
          "version_number": release, "manifest_sha512": hashlib.sha512(manifest).hexdigest(),
          "manifest_size": len(manifest), "minecraft_version": "1.20.1", "loader": "fabric",
          "loader_version": "0.15.0", "files_count": i, "total_size": total,
          "published_at": "2026-01-01T00:00:00+00:00", "notes": ""}
with open(f"{folder}/version", "w") as f:
    json.dump(record, f)
print(f"manifest {version}: {len(manifest)} bytes, {i} files" + (", each from a bundle of its own" if bundled else ""))
PY
}

# One sync; first-fetch and full start from a fresh installation, update from the one full left.
measure() {
  local run="$1" home="$work/home-$1"
  case "$run" in
    first-fetch) publish 1; rm -f "$work/serve/files" ;;
    full) publish 1; ln -sfn "$work/files" "$work/serve/files" ;;
    update) home="$work/home-full"; publish 2; ln -sfn "$work/files" "$work/serve/files" ;;
    *) echo "unknown run: $run" >&2; exit 2 ;;
  esac
  mkdir -p "$home"
  local reply
  reply=$(measured_invoke "$home" "$work/time-$run" "$invoke" modpack_sync \
    "{\"instanceUuid\":\"quillon-bench\",\"backendUrl\":\"$base/\"}")
  peak_line "$run:" "$work/time-$run" "$reply"
}

IFS=, read -r -a wanted <<< "$runs"
for run in "${wanted[@]}"; do measure "$run"; done
