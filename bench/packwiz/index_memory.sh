#!/usr/bin/env bash
# Peak resident memory of a real packwiz sync (`quillon-invoke sync_packwiz_modpack`) whose index.toml is as
# large as the launcher takes, served by nginx on loopback, measured by /usr/bin/time -v.
#
# The index lists plausible entries (`[[files]] file = "config/…" hash = "<64 hex>"`, every tenth a metafile
# with `metafile = true`, every seventh with its own `hash-format`) up to the size asked for. The runs:
#   first-fetch  none of the files is served: the run reads the index, checks every path and stops at the
#                first download (what holding the index costs);
#   full         every file is already in the game folder and every metafile is served, so the run goes
#                through the whole index, reads every metafile, hashes every file and writes its cache;
#   update       after full, in the same game folder, a new release of the same pack (its index changed by
#                a comment): the run goes through the whole index again beside the old cache, removes
#                nothing and writes the cache again.
# Prints the index size and, for each run, its peak resident set and its time.
#
# QUILLON_INVOKE names another quillon-invoke to measure (an earlier build, say).
# Usage: bench/packwiz/index_memory.sh [index bytes] [runs: first-fetch,full,update] [plain|inline|tiny]
#   index bytes: default 16777216 - 64 KiB (the index limit, less room for the last entry)
#   inline: the entries as one array of inline tables (`files = [{ file = …, hash = … }, …]`) instead
#   tiny: the shortest entries a hostile index can list (`[[files]] file = "…" hash = ""`), first-fetch only
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/support/tools.sh"
source "$root/bench/support/nginx.sh"
source "$root/bench/support/peak.sh"
invoke="${QUILLON_INVOKE:-$(find_tool tools/quillon-invoke)}"
size="${1:-$((16 * 1024 * 1024 - 65536))}"
runs="${2:-first-fetch,full,update}"
form="${3:-plain}"

work="$(mktemp -d)"
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/serve/pack"

# The pack (index, pack.toml, metafiles) and, for the full run, the game folder's files as the pack has them.
python3 - "$work" "$size" "$form" <<'PY'
import hashlib, os, sys
work, target, form = sys.argv[1], int(sys.argv[2]), sys.argv[3]
pack = os.path.join(work, "serve", "pack")
placed = os.path.join(work, "placed")
entries, size, i = [], 0, 0
while True:
    content = f"entry {i}\n".encode()
    digest = hashlib.sha256(content).hexdigest()
    if i % 10 == 0:
        name = f"mods/mod-{i:07d}.pw.toml"
        jar = f"mod-{i:07d}.jar"
        meta = (f'name = "Mod {i}"\nfilename = "{jar}"\nside = "both"\n\n[download]\nurl = "http://127.0.0.1:1/{jar}"\n'
                f'hash-format = "sha256"\nhash = "{digest}"\n').encode()
        entry = (name, hashlib.sha256(meta).hexdigest(), True, None)
        files = [(os.path.join(pack, name), meta), (os.path.join(placed, "mods", jar), content)]
    elif i % 7 == 0:
        name = f"config/quillon/settings-{i:07d}.cfg"
        entry = (name, hashlib.sha1(content).hexdigest(), False, "sha1")
        files = [(os.path.join(placed, name), content)]
    else:
        name = f"config/quillon/settings-{i:07d}.cfg"
        entry = (name, digest, False, None)
        files = [(os.path.join(placed, name), content)]
    if form == "tiny":
        entry, files = (f"t{i}", "", False, None), []
    if form == "inline":
        text = f'  {{ file = "{entry[0]}", hash = "{entry[1]}"'
        if entry[2]: text += ", metafile = true"
        if entry[3]: text += f', hash-format = "{entry[3]}"'
        text += " },\n"
    elif form == "tiny":
        text = f'[[files]]\nfile="{entry[0]}"\nhash=""\n'
    else:
        text = f'[[files]]\nfile = "{entry[0]}"\nhash = "{entry[1]}"\n'
        if entry[2]: text += "metafile = true\n"
        if entry[3]: text += f'hash-format = "{entry[3]}"\n'
        text += "\n"
    if size + len(text) > target - 64:
        break
    entries.append(text)
    size += len(text)
    for path, data in files:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    i += 1
head = 'hash-format = "sha256"\n\n' + ("files = [\n" if form == "inline" else "")
index = (head + "".join(entries) + ("]\n" if form == "inline" else "")).encode()
with open(os.path.join(pack, "index.toml"), "wb") as f:
    f.write(index)
with open(os.path.join(pack, "pack.toml"), "w") as f:
    f.write(f'name = "Memoria"\nauthor = "bench"\nversion = "1.0.0"\npack-format = "packwiz:1.1.0"\n\n'
            f'[index]\nfile = "index.toml"\nhash-format = "sha256"\nhash = "{hashlib.sha256(index).hexdigest()}"\n\n'
            f'[versions]\nminecraft = "1.20.1"\n')
print(f"index.toml: {len(index)} bytes, {i} entries ({form})")
PY

nginx_start "$work/serve" "$work"

# A new release: the same files, the index changed by a comment, pack.toml naming its new digest.
release_again() {
  local pack="$work/serve/pack"
  echo "# release 2" >> "$pack/index.toml"
  local digest
  digest=$(sha256sum "$pack/index.toml" | cut -d' ' -f1)
  sed -i "s/^version = .*/version = \"2.0.0\"/; s/^hash = .*/hash = \"$digest\"/" "$pack/pack.toml"
}

# One sync; prints "<run>: peak <MB> MB, <s> s" and the reply's first line. first-fetch and full start from a
# fresh installation, update from the one full left.
measure() {
  local run="$1" home="$work/home-$1"
  [ "$run" = update ] && home="$work/home-full"
  local instance="$home/quillon-launcher/client/data/instances/quillon-bench"
  mkdir -p "$instance/metadata"
  echo "http://127.0.0.1:$NGINX_PORT/pack/pack.toml" > "$instance/metadata/packwiz.url"
  if [ "$run" = full ]; then
    mkdir -p "$instance/game"
    cp -r "$work/placed/." "$instance/game/"
  fi
  [ "$run" = update ] && release_again
  local reply
  reply=$(measured_invoke "$home" "$work/time-$run" "$invoke" sync_packwiz_modpack '{"instanceUuid":"quillon-bench"}')
  peak_line "$run:" "$work/time-$run" "$reply"
  [ "$run" = full ] || rm -rf "$home"
}

IFS=, read -r -a wanted <<< "$runs"
for run in "${wanted[@]}"; do measure "$run"; done
