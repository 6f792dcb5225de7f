# Peak resident memory of one quillon-invoke command, for the memory scripts. Source this file, then:
#   measured_invoke HOME TIMES INVOKE COMMAND ARGS
#     runs the command in a client home of its own (APPDATA, LOCALAPPDATA and HOME set to HOME, no proxy)
#     under /usr/bin/time -v, its report written to TIMES; prints the first 300 bytes of its reply
#   peak_line LABEL TIMES REPLY
#     prints "LABEL peak <MB> MB   <elapsed>   REPLY" from that report

measured_invoke() {
  local home="$1" times="$2" invoke="$3" command="$4" args="$5"
  if [ ! -x /usr/bin/time ]; then
    echo "/usr/bin/time is missing (Debian package time; scripts/setup installs it)" >&2
    return 2
  fi
  env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u XDG_DATA_HOME \
    -u XDG_CACHE_HOME APPDATA="$home" LOCALAPPDATA="$home" HOME="$home" /usr/bin/time -v -o "$times" \
    "$invoke" "$command" "$args" 2>/dev/null | head -c 300 || true
}

peak_line() {
  local label="$1" times="$2" reply="$3" peak seconds
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$times")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$times")
  printf '%-14s peak %8s MB   %s   %s\n' "$label" "$peak" "$seconds" "$reply"
}
