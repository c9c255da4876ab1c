# Shared by the bench scripts: timing and ratio lines.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PDF_TOOLS="$BUILD_DIR/cli/pdf_tools"
CORPUS="$root/../shared/corpus"
# The peers each script measures against (quick when they are installed already).
"$root/scripts/setup" --bench >&2

# best_of RUNS STATUS COMMAND...: best wall time of RUNS runs (output discarded); STATUS "strict"
# fails on a failed run, "any" takes the time whatever the command's exit status.
best_of() {
  local runs=$1 status=$2 best="" t s e
  shift 2
  for _ in $(seq 1 "$runs"); do
    s=$(date +%s.%N)
    if ! "$@" >/dev/null 2>&1 && [ "$status" = strict ]; then echo "failed: $*" >&2; return 1; fi
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

# seconds COMMAND...: best wall time of 3 runs (output discarded).
seconds() { best_of 3 strict "$@"; }

# ratio NAME OURS PEER_NAME PEER
ratio() {
  printf '%s: ours %s s, %s %s s, ratio %.2f\n' "$1" "$2" "$3" "$4" "$(echo "$2 / $4" | bc -l)"
}
