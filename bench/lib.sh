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

# make_doc PAGES OUT: a text document of A4 pages, each with its own compressed content stream.
make_doc() {
  /usr/bin/python3 - "$1" "$2" "$root/bench" <<'PY'
import sys, zlib
sys.path.insert(0, sys.argv.pop())  # bench/, for pdf_objects
from pdf_objects import write_pdf
n, out = int(sys.argv[1]), sys.argv[2]
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
kids = []
for i in range(n):
    lines = "".join("(Page %d, line %d: the quick brown fox jumps over the lazy dog.) Tj T*\n" % (i + 1, k)
                    for k in range(40))
    data = zlib.compress(("BT /F1 11 Tf 14 TL 56 790 Td\n" + lines + "ET\n").encode())
    objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] "
                b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objs))
    kids.append(b"%d 0 R" % len(objs))
objs[1] = b"<< /Type /Pages /Count %d /Kids [" % n + b" ".join(kids) + b"] >>"
write_pdf(out, objs)
PY
}
# measure FILE COMMAND...: one run under /usr/bin/time -v; appends "cpu wall rss_mb" to FILE.
measure() {
  local file=$1; shift
  /usr/bin/time -v -o "$file.time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Elapsed/ {split($2, t, ":"); w = (length(t) == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2]}
              /Maximum resident/ {r=$2} END {printf "%.2f %.2f %.0f\n", u + s, w, r / 1024}' "$file.time" >>"$file"
}
# best FILE FIELD: the smallest value of a field (1 cpu, 2 wall, 3 rss) over the runs in FILE.
best() { sort -n -k"$2" "$1" | head -1 | awk -v f="$2" '{print $f}'; }
ratio_of() { echo "$1 / $2" | bc -l; }
