# Interleaved pairs for the compare scripts. Source this file, then:
#   run_pairs N PREPARE LAUNCHER REFERENCE
# runs N pairs; each pair runs PREPARE (untimed, e.g. emptying the output folders) before each side and
# times LAUNCHER and REFERENCE (shell functions or commands, output discarded), the launcher first in odd
# pairs and second in even ones. The times in ms land in the arrays PAIR_LAUNCHER and PAIR_REFERENCE.
#   print_pairs LABEL REFERENCE_LABEL AIM
# prints the medians of both sides, the ratio of the medians, the median of the per-pair ratios and the aim.

PAIR_LAUNCHER=()
PAIR_REFERENCE=()

time_ms() {
  local start end
  start="${EPOCHREALTIME/./}"
  "$@" > /dev/null
  end="${EPOCHREALTIME/./}"
  awk -v us="$((end - start))" 'BEGIN { printf "%.1f", us / 1000 }'
}

run_pairs() {
  local count="$1" prepare="$2" launcher="$3" reference="$4" i a b
  PAIR_LAUNCHER=()
  PAIR_REFERENCE=()
  for ((i = 0; i < count; i++)); do
    if ((i % 2 == 0)); then
      "$prepare"; a="$(time_ms "$launcher")"
      "$prepare"; b="$(time_ms "$reference")"
    else
      "$prepare"; b="$(time_ms "$reference")"
      "$prepare"; a="$(time_ms "$launcher")"
    fi
    PAIR_LAUNCHER+=("$a")
    PAIR_REFERENCE+=("$b")
  done
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

print_pairs() {
  local label="$1" reference_label="$2" aim="$3" i ratios=() ours theirs
  for ((i = 0; i < ${#PAIR_LAUNCHER[@]}; i++)); do
    ratios+=("$(awk -v a="${PAIR_LAUNCHER[$i]}" -v b="${PAIR_REFERENCE[$i]}" 'BEGIN { printf "%.3f", a / b }')")
  done
  ours="$(median "${PAIR_LAUNCHER[@]}")"
  theirs="$(median "${PAIR_REFERENCE[@]}")"
  printf '%s: %s pairs, load average %s\n' "$label" "${#PAIR_LAUNCHER[@]}" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  launcher ms:  %s\n' "${PAIR_LAUNCHER[*]}"
  printf '  %s ms:  %s\n' "$reference_label" "${PAIR_REFERENCE[*]}"
  printf '  median launcher %s ms, median %s %s ms, ratio of medians %s, median ratio %s (aim: at most %s)\n' \
    "$ours" "$reference_label" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')" \
    "$(median "${ratios[@]}")" "$aim"
}
