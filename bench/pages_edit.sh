#!/usr/bin/env bash
# Saving an edited copy (pages reordered, left out, repeated) against `qpdf --empty --pages` on the
# same plan, CPU and wall time, printed as ratios (ours / qpdf). Ours also carries the outline,
# links, named destinations and form fields, which qpdf's --pages does not (it keeps only pages).
# Then how fast a split of 100,000 pages stops when interrupted.
# Measured (CPU ratio; wall ratio): 2000 pages halves swapped 0.82; 0.84, reversed 0.82; 0.84, every
# other page 0.71; 0.69, DA-619p reversed 0.11; 0.13, lshort-zh-cn reordered 0.86; 1.73 (0.26 s
# against 0.15 s: the sync to the disk), Moutai report half 0.67; 0.69. The split of 100,000 pages
# stopped 2.1 s after SIGTERM (the operation itself within 0.03 s; the rest is freeing the parsed
# document), the parts complete before it kept, no temporary entry left; it took 110 s before.
# A later run (quieter machine): 0.52; 0.52, 0.49; 0.51, 0.40; 0.42, 0.14; 0.15, 0.92; 0.93, 0.24; 0.26,
# and DA-619p under AES-256 reversed with its protection kept 0.32; 0.34 (qpdf with --copy-encryption).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/pages_edit"
rm -rf "$work"; mkdir -p "$work"

# A 2,000-page document: the text pages of bench/pages.sh with a link on every page to the next.
/usr/bin/python3 - "$work/2000.pdf" "$(dirname "$0")" <<'PY'
import sys, zlib
sys.path.insert(0, sys.argv.pop())  # bench/, for pdf_objects
from pdf_objects import write_pdf
n, out = 2000, sys.argv[1]
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
first = len(objs) + 1
kids = []
for i in range(n):
    lines = "".join("(Page %d, line %d: the quick brown fox jumps over the lazy dog.) Tj T*\n" % (i + 1, k)
                    for k in range(40))
    data = zlib.compress(("BT /F1 11 Tf 14 TL 56 790 Td\n" + lines + "ET\n").encode())
    page = first + 3 * i + 2
    target = first + 3 * ((i + 1) % n) + 2
    objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
    objs.append(b"<< /Type /Annot /Subtype /Link /Rect [56 40 156 60] /Border [0 0 0] /Dest [%d 0 R /Fit] >>" % target)
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] "
                b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R /Annots [%d 0 R] >>" % (page - 2, page - 1))
    kids.append(b"%d 0 R" % page)
objs[1] = b"<< /Type /Pages /Count %d /Kids [" % n + b" ".join(kids) + b"] >>"
write_pdf(out, objs)
PY

# edit LABEL FILE RANGES: the same selection by both tools, five interleaved runs each (the
# machine is shared: wall times are noisy), the best of each. Our wall time includes syncing the
# output to the disk before it is renamed into place; qpdf's does not.
edit() {
  local label=$1 file=$2 ranges=$3
  rm -f "$work/ours" "$work/qpdf"
  for _ in 1 2 3 4 5; do
    measure "$work/ours" "$PDF_TOOLS" pages "$file" -o "$work/ours.pdf" --select "$ranges"
    measure "$work/qpdf" qpdf --empty --pages "$file" "$ranges" -- "$work/qpdf.pdf"
  done
  printf 'save edited copy: %s: cpu ours %s s, qpdf --empty --pages %s s, ratio %.2f; wall ours %s s, qpdf %s s, ratio %.2f\n' \
    "$label" "$(best "$work/ours" 1)" "$(best "$work/qpdf" 1)" "$(ratio_of "$(best "$work/ours" 1)" "$(best "$work/qpdf" 1)")" \
    "$(best "$work/ours" 2)" "$(best "$work/qpdf" 2)" "$(ratio_of "$(best "$work/ours" 2)" "$(best "$work/qpdf" 2)")"
}
edit "2000 pages, halves swapped, two repeated" "$work/2000.pdf" "1001-z,1-1000,7,7"
edit "2000 pages reversed" "$work/2000.pdf" "z-1"
edit "2000 pages, every other one" "$work/2000.pdf" "$(seq -s, 1 2 2000)"
edit "DA-619p (outline, 1399 links) reversed" "$CORPUS/large/unst__DA-619p.pdf" "z-1"
edit "lshort-zh-cn (names, labels) reordered" "$CORPUS/chinese/tlzh__lshort-zh-cn.pdf" "10-60,1-9,100-z"
edit "Moutai annual report 120 pages, half left out" "$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf" "61-z,1-30"

# A protected source: both copies keep its protection (qpdf with --copy-encryption).
qpdf --encrypt pw pw 256 -- "$CORPUS/large/unst__DA-619p.pdf" "$work/locked.pdf"
rm -f "$work/ours" "$work/qpdf"
for _ in 1 2 3 4 5; do
  measure "$work/ours" "$PDF_TOOLS" pages "$work/locked.pdf" -p pw -o "$work/ours.pdf" --select "z-1"
  measure "$work/qpdf" qpdf --password=pw --empty --pages "$work/locked.pdf" "z-1" -- \
    --copy-encryption="$work/locked.pdf" --encryption-file-password=pw "$work/qpdf.pdf"
done
qpdf --requires-password "$work/ours.pdf" || { echo "the protected copy opens without a password" >&2; exit 1; }
printf 'save edited copy: DA-619p under AES-256 reversed, protection kept: cpu ours %s s, qpdf %s s, ratio %.2f; wall ours %s s, qpdf %s s, ratio %.2f\n' \
  "$(best "$work/ours" 1)" "$(best "$work/qpdf" 1)" "$(ratio_of "$(best "$work/ours" 1)" "$(best "$work/qpdf" 1)")" \
  "$(best "$work/ours" 2)" "$(best "$work/qpdf" 2)" "$(ratio_of "$(best "$work/ours" 2)" "$(best "$work/qpdf" 2)")"

# ---- interrupting a split of 100,000 pages ----
/usr/bin/python3 - "$work/100k.pdf" "$(dirname "$0")" <<'PY'
import sys, zlib
sys.path.insert(0, sys.argv.pop())  # bench/, for pdf_objects
from pdf_objects import write_pdf
n = 100000
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
kids = []
for i in range(n):
    data = zlib.compress(("BT /F1 11 Tf 56 790 Td (Page %d) Tj ET\n" % (i + 1)).encode())
    objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] "
                b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objs))
    kids.append(b"%d 0 R" % len(objs))
objs[1] = b"<< /Type /Pages /Count %d /Kids [" % n + b" ".join(kids) + b"] >>"
write_pdf(sys.argv[1], objs)
PY
mkdir -p "$work/parts"
start=$(date +%s.%N)
"$PDF_TOOLS" split "$work/100k.pdf" "$work/parts" >/dev/null &
pid=$!
# Interrupted once a few thousand parts are out.
while [ "$(ls "$work/parts" | wc -l)" -lt 3000 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
signalled=$(date +%s.%N)
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
stopped=$(date +%s.%N)
left=$(ls -A "$work/parts" | grep -c '^\.' || true)
printf 'split 100000 pages, SIGTERM after %.1f s: stopped in %.2f s (%s parts kept, %s temporary entries left)\n' \
  "$(echo "$signalled - $start" | bc -l)" "$(echo "$stopped - $signalled" | bc -l)" "$(ls "$work/parts" | wc -l)" "$left"
rm -rf "$work"
