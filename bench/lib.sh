# Shared by the bench scripts: timing and ratio lines.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PDF_TOOLS="$BUILD_DIR/cli/pdf_tools"
CORPUS="$root/../shared/corpus"
# The peers each script measures against (quick when they are installed already).
"$root/scripts/setup" --bench >&2

# seconds COMMAND...: best wall time of 3 runs (output discarded).
seconds() {
  local best="" t s e
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

# ratio NAME OURS PEER_NAME PEER
ratio() {
  printf '%s: ours %s s, %s %s s, ratio %.2f\n' "$1" "$2" "$3" "$4" "$(echo "$2 / $4" | bc -l)"
}
