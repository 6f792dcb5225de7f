#!/usr/bin/env bash
# First packwiz syncs of thousands of tiny files from servers whose every body follows its head tens of
# milliseconds later, through the real command with the product's own one-minute speed floor: the waits for
# the bodies are the server's latency, so every file installs however long the run takes.
#   fake         3,000 files of 40 bytes from quillon-fake-packs --body-delay 40 (each body 40 ms after
#                its head)                                                     -> installed, every file checked
#   http.server  3,000 files of 40 bytes from Python's http.server over kept-alive connections (it writes the
#                head, then the body, which waits for the head's delayed acknowledgement: about 40 ms on Linux)
#                                                                             -> installed, every file checked
# Each case runs quillon-invoke sync_packwiz_modpack on a fresh client home, then compares every installed
# file's SHA-256 with the pack's index, and prints the time taken, the exit status and the files installed.
# About three minutes a case; not run by CI.
# Usage: bench/download/far_small_files.sh [case...]   FILES, BYTES and DELAY_MS (the fake's) change the pack.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../support/first_sync.sh
. "$root/bench/support/first_sync.sh"

files="${FILES:-3000}"
bytes="${BYTES:-40}"
delay="${DELAY_MS:-40}"

# A packwiz pack of `files` files of `bytes` bytes under $work/site/modpacks/cobble, where the launcher looks
# for the pack of a loopback back-end.
write_pack() {
  python3 - "$work/site/modpacks/cobble" "$files" "$bytes" <<'EOF'
import hashlib, os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(os.path.join(folder, "config"), exist_ok=True)
index = 'hash-format = "sha256"\n'
for i in range(count):
    path = "config/setting-%04d.txt" % (i + 1)
    data = (("%s = %d\n" % (path, i)) * (size // 10 + 1)).encode()[:size]
    with open(os.path.join(folder, path), "wb") as f:
        f.write(data)
    index += '\n[[files]]\nfile = "%s"\nhash = "%s"\n' % (path, hashlib.sha256(data).hexdigest())
with open(os.path.join(folder, "index.toml"), "w") as f:
    f.write(index)
with open(os.path.join(folder, "pack.toml"), "w") as f:
    f.write('name = "Cobble"\nversion = "1.0.0"\npack-format = "packwiz:1.1.0"\n\n[index]\nfile = "index.toml"\n'
            'hash-format = "sha256"\nhash = "%s"\n\n[versions]\nminecraft = "1.20.1"\n'
            % hashlib.sha256(index.encode()).hexdigest())
EOF
}

# What `python3 -m http.server --protocol HTTP/1.1` serves, on a free port that it prints first, without a
# log line a request.
python_server() {
  exec python3 - "$work/site" <<'EOF'
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
EOF
}

failures=0
run_case() {
  local name="$1"
  rm -rf "${work:?}/site"
  case "$name" in
    fake) start_server "$fake_packs" --files "$files" --size "$bytes" --body-delay "$delay" ;;
    http.server) write_pack; start_server python_server ;;
    *) echo "far_small_files.sh: unknown case $name" >&2; exit 2 ;;
  esac
  invoke_fresh sync_packwiz_modpack "{\"instanceUuid\":\"quillon-cobble\",\"backendUrl\":\"$backend\"}"
  # Every file the index lists, with the digest it names, against what the sync left in the game folder.
  curl -sf --noproxy '*' "$backend/modpacks/cobble/index.toml" > "$work/index.toml"
  stop_server
  local listed installed=0
  awk -F'"' '/^file = /{ f = $2 } /^hash = /{ print $2 "  " f }' "$work/index.toml" > "$work/expected.sha256"
  listed=$(wc -l < "$work/expected.sha256")
  local game="$work/home/appdata/quillon-launcher/client/data/instances/quillon-cobble/game"
  if [ -d "$game" ]; then
    installed=$( (cd "$game" && sha256sum --check "$work/expected.sha256" 2>/dev/null || true) | grep -c ': OK$' || true)
  fi
  local verdict=ok
  [ "$status" -eq 0 ] && [[ "$reply" == *'"status":"updated"'* ]] && [ "$listed" -eq "$files" ] &&
    [ "$installed" -eq "$files" ] || verdict=UNEXPECTED
  [ "$verdict" = ok ] || failures=$((failures + 1))
  printf '%-12s %s files of %s bytes: %7ss, exit %s, %s of %s files installed  %s\n  %.300s\n' \
    "$name" "$files" "$bytes" "$seconds" "$status" "$installed" "$listed" "$verdict" "$reply"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(fake http.server)
for c in "${cases[@]}"; do run_case "$c"; done
exit $((failures > 0))
