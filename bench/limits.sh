#!/usr/bin/env bash
# Peak memory and time of the commands on hostile but valid documents (made here, small on disk):
# one page of 1,000,000 path segments, 100,000 pages, a 30,000 × 30,000 image that is a few
# megabytes of compressed zeros; then a 14,400 × 14,400 pt page, a 60 KB JBIG2 image of 60,000 ×
# 60,000 pixels and forms that draw a billion rectangles, beside MuPDF's own mutool on the same
# file. Prints "fixture command: exit E, peak RSS M MiB, T s, <stderr line>".
# Usage: [PAGES=N] [HOSTILE_ONLY=1] bench/limits.sh [PDF_TOOLS]
# (rendering 100,000 pages takes about 20 minutes; HOSTILE_ONLY=1 runs the last three files only)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools=${1:-$root/build/cli/pdf_tools}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/tests/limits/make_limit_pdfs.py" "$work/in" 1000000 "${PAGES:-100000}" 30000
measure() {  # fixture command args...
  local fixture=$1 cmd=$2
  shift 2
  rm -rf "$work/out" "$work/dir"
  mkdir -p "$work/out" "$work/dir"
  cp "$work/in/$fixture" "$work/dir/"
  /usr/bin/time -v -o "$work/time" timeout -k 5 1800 "$tools" "$cmd" "$@" >/dev/null 2>"$work/stderr"
  local rc=$?
  local rss secs
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%d", $2 / 1024}' "$work/time")
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  printf '%-13s %-10s exit %d, peak RSS %5s MiB, %s, %s\n' "$fixture" "$cmd" "$rc" "$rss" "$secs" \
    "$(grep -v '^Command exited' "$work/stderr" | head -c 120 | head -1)"
}
peer() {  # fixture label command args...: the same measurement of another program
  local fixture=$1 label=$2
  shift 2
  /usr/bin/time -v -o "$work/time" timeout -k 5 300 "$@" >/dev/null 2>"$work/stderr"
  local rc=$? rss secs
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%d", $2 / 1024}' "$work/time")
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  printf '%-13s %-10s exit %d, peak RSS %5s MiB, %s (peer)\n' "$fixture" "$label" "$rc" "$rss" "$secs"
}
for f in hugepage.pdf jbig2.pdf forms.pdf; do
  measure "$f" pdf2text "$work/in/$f"
  measure "$f" pdf2images "$work/in/$f" -o "$work/out" --dpi 150
  peer "$f" "mutool draw -r 150" mutool draw -r 150 -o "$work/out/peer%d.png" "$work/in/$f"
  measure "$f" pdf2md "$work/in/$f" -o "$work/out"
  measure "$f" pdf2word "$work/in/$f" "$work/out"
  measure "$f" ocr "$work/in/$f" "$work/out"
  measure "$f" compress "$work/in/$f" "$work/out"
done
[ -n "${HOSTILE_ONLY:-}" ] && exit 0
for f in segments.pdf pages.pdf bomb.pdf; do
  measure "$f" pdf2text "$work/in/$f"
  measure "$f" pdf2images "$work/in/$f" -o "$work/out"
  measure "$f" pdf2md "$work/in/$f" -o "$work/out"
  measure "$f" compress "$work/in/$f" "$work/out"
  measure "$f" merge "$work/dir" "$work/out"
  measure "$f" split "$work/in/$f" "$work/out"
done
