#!/usr/bin/env bash
# Peak resident memory of a real versioned modpack sync (`quillon-invoke modpack_sync`) whose manifest is as
# large as the launcher takes (16 MiB, the cap of JSON replies), served by nginx on loopback as the community
# back-end, measured by /usr/bin/time -v.
#
# The manifest lists plausible files ("mods/…jar", size, SHA-512, a "url" source on the back-end) up to the size
# asked for. None of the files is served, so the run reads the manifest, validates it, plans (nothing is on
# disk) and stops at the first download: what holding the manifest costs.
# Prints the manifest size, the peak resident set and the time.
#
# QUILLON_INVOKE names another quillon-invoke to measure (an earlier build, say).
# Usage: bench/modpack/manifest_memory.sh [manifest bytes]
#   manifest bytes: default 16777216 - 64 KiB
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/support/tools.sh"
source "$root/bench/support/nginx.sh"
source "$root/bench/support/peak.sh"
invoke="${QUILLON_INVOKE:-$(find_tool tools/quillon-invoke)}"
size="${1:-$((16 * 1024 * 1024 - 65536))}"

work="$(mktemp -d)"
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/serve/v1/instances/quillon-bench"
nginx_start "$work/serve" "$work"
base="http://127.0.0.1:$NGINX_PORT"

python3 - "$work/serve/v1/instances/quillon-bench" "$size" "$base" <<'PY'
import hashlib, json, sys
folder, target, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
head = {"format": "quillon-modpack", "format_version": 1, "instance_uuid": "quillon-bench", "version": "1.0.0",
        "version_number": 1, "minecraft_version": "1.20.1", "loader": "fabric", "loader_version": "0.15.0",
        "bundles": []}
text = json.dumps(head)[:-1] + ', "files": ['
parts, size, i, total = [], len(text) + 2, 0, 0
while True:
    digest = hashlib.sha512(f"file {i}".encode()).hexdigest()
    entry = json.dumps({"path": f"mods/generated-{i:07d}.jar", "size": 1000 + i, "sha512": digest, "forced": True,
                        "source": {"type": "url", "url": f"{base}/files/{digest}"}})
    if size + len(entry) + 1 > target:
        break
    parts.append(entry)
    size += len(entry) + 1
    total += 1000 + i
    i += 1
manifest = (text + ",".join(parts) + "]}").encode()
with open(f"{folder}/manifest", "wb") as f:
    f.write(manifest)
version = {"public_files_base_url": None, "instance_uuid": "quillon-bench", "version": "1.0.0", "version_number": 1,
           "manifest_sha512": hashlib.sha512(manifest).hexdigest(), "manifest_size": len(manifest),
           "minecraft_version": "1.20.1", "loader": "fabric", "loader_version": "0.15.0", "files_count": i,
           "total_size": total, "published_at": "2026-01-01T00:00:00+00:00", "notes": ""}
with open(f"{folder}/version", "w") as f:
    json.dump(version, f)
print(f"manifest: {len(manifest)} bytes, {i} files")
PY

home="$work/home"
mkdir -p "$home"
reply=$(measured_invoke "$home" "$work/time" "$invoke" modpack_sync \
  "{\"instanceUuid\":\"quillon-bench\",\"backendUrl\":\"$base/\"}")
peak_line "modpack_sync:" "$work/time" "$reply"
