# The build's programs for the bench scripts. Source this file after setting `root` (the repository), then:
#   find_tool PATH
# prints the first executable build*/PATH below the repository, or names the target to build and exits 2.

find_tool() {
  local candidate
  for candidate in "$root"/build*/"$1"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  echo "$(basename "$0"): $1 not found; build the target $(basename "$1")" >&2
  exit 2
}
