#!/usr/bin/env bash
# Folder merge of large sources and of many text pages against qpdf --empty --pages and pdfunite: CPU time, wall time and
# peak memory (/usr/bin/time -v), interleaved runs in one go, printed as ratios (ours / peer).
# BASE_PDF_TOOLS=/path/to/an/earlier/pdf_tools adds it as a third side, for before/after figures.
# Measured when the merge began writing source after source (best of 3, interleaved, on 2 cores
# shared with other jobs: timings noisy, memory not), CPU / peak RSS, ours against each side:
#   three long documents (3,850 pages): qpdf 0.22 / 0.21, pdfunite 0.53 / 1.93 (54 vs 28 MB),
#     the merge before 0.39 / 0.27 (it held the merged document: 197 MB)
#   three scans (300 pages, 287 MB): qpdf 0.03 / 1.06, pdfunite 0.03 / 1.80 (18 vs 10 MB), before 0.05 / 0.90
#   100 text documents (10,000 pages): qpdf 0.16 / 0.07, pdfunite 0.22 / 0.37 (20 vs 54 MB),
#     before 0.37 / 0.13 (152 MB)
# Measured when merge, split and pages came to write through one page assembly (which now also
# carries outlines, names, forms and labels), against the merge before it (BASE_PDF_TOOLS), CPU / wall:
#   three long documents 1.03 / 1.08 (another run 0.92 / 0.92), three scans 1.00 / 1.15 (0.94 / 0.93),
#   100 text documents 0.96 / 1.00 (1.10 / 1.05): the same within the noise of a shared machine;
#   peak RSS the same (59, 24, 26 MB).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/pages_merge"
rm -rf "$work"; mkdir -p "$work"

# compare LABEL FOLDER: merges FOLDER/src; interleaved runs (the machine is shared: timings are
# noisy), the best of three of each.
compare() {
  local label=$1 folder=$2 files=() pages=0 f peer
  for f in "$folder"/src/*.pdf; do files+=("$f"); pages=$((pages + $(qpdf --show-npages "$f"))); done
  rm -f "$work/ours" "$work/qpdf" "$work/pdfunite" "$work/before"
  echo "merge $label: ${#files[@]} sources, $pages pages, $(du -sm "$folder/src" | cut -f1) MB (ours writes both merge.pdf and merge_bookmark.pdf)"
  for _ in 1 2 3; do
    measure "$work/ours" "$PDF_TOOLS" merge "$folder/src" "$folder/out"
    measure "$work/qpdf" qpdf --empty --pages "${files[@]}" -- "$folder/qpdf.pdf"
    measure "$work/pdfunite" pdfunite "${files[@]}" "$folder/pdfunite.pdf"
    if [ -n "${BASE_PDF_TOOLS:-}" ]; then measure "$work/before" "$BASE_PDF_TOOLS" merge "$folder/src" "$folder/out-before"; fi
  done
  local peers=(qpdf pdfunite)
  if [ -n "${BASE_PDF_TOOLS:-}" ]; then peers+=(before); fi
  for peer in "${peers[@]}"; do
    printf '  vs %s: cpu ours %s s, peer %s s, ratio %.2f; wall ours %s s, peer %s s, ratio %.2f; peak RSS ours %s MB, peer %s MB, ratio %.2f\n' \
      "$peer" "$(best "$work/ours" 1)" "$(best "$work/$peer" 1)" "$(ratio_of "$(best "$work/ours" 1)" "$(best "$work/$peer" 1)")" \
      "$(best "$work/ours" 2)" "$(best "$work/$peer" 2)" "$(ratio_of "$(best "$work/ours" 2)" "$(best "$work/$peer" 2)")" \
      "$(best "$work/ours" 3)" "$(best "$work/$peer" 3)" "$(ratio_of "$(best "$work/ours" 3)" "$(best "$work/$peer" 3)")"
  done
  if [ -n "${BASE_PDF_TOOLS:-}" ]; then
    printf '  before vs qpdf: cpu ratio %.2f, wall ratio %.2f, peak RSS ratio %.2f\n' \
      "$(ratio_of "$(best "$work/before" 1)" "$(best "$work/qpdf" 1)")" "$(ratio_of "$(best "$work/before" 2)" "$(best "$work/qpdf" 2)")" \
      "$(ratio_of "$(best "$work/before" 3)" "$(best "$work/qpdf" 3)")"
  fi
}

# ---- three long documents made of corpus files: 1,857 + 1,200 + 793 pages ----
big="$work/big"
mkdir -p "$big/src"
manual="$CORPUS/large/unst__DA-619p.pdf" report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
short="$CORPUS/chinese/tlzh__lshort-zh-cn.pdf" paper="$CORPUS/misc/pdfjs__tracemonkey.pdf"
# Distinct copies, so that qpdf copies every object instead of sharing one file's objects.
copies() {
  local file=$1 n=$2 i
  for i in $(seq "$n"); do
    cp "$file" "$big/part-$(basename "$file" .pdf)-$i.pdf"
    echo "$big/part-$(basename "$file" .pdf)-$i.pdf"
  done
}
mapfile -t parts < <(copies "$manual" 3)
qpdf --empty --pages "${parts[@]}" -- "$big/src/1 manual.pdf"
mapfile -t parts < <(copies "$report" 10)
qpdf --empty --pages "${parts[@]}" -- "$big/src/2 report.pdf"
mapfile -t parts < <(copies "$short" 5; copies "$paper" 7)
qpdf --empty --pages "${parts[@]}" -- "$big/src/3 short.pdf"
rm -f "$big"/part-*.pdf
compare "of three long documents" "$big"
rm -rf "$big"

# ---- three scans: 100 pages each, every page one incompressible 1 MB image ----
# Stream bytes dominate here: keeping every source's bytes in memory would show.
scans="$work/scans"
mkdir -p "$scans/src"
for i in 1 2 3; do
  /usr/bin/python3 - "$scans/src/$i scan.pdf" "$(dirname "$0")" <<'PY'
import os, sys
sys.path.insert(0, sys.argv.pop())  # bench/, for pdf_objects
from pdf_objects import write_pdf
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = []
for p in range(100):
    data = os.urandom(1000 * 1000)
    objs.append(b"<< /Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray "
                b"/BitsPerComponent 8 /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
    content = b"q 595 0 0 842 0 0 cm /Im0 Do Q"
    objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 %d 0 R >> >> "
                b"/Contents %d 0 R >>" % (len(objs) - 1, len(objs)))
    kids.append(b"%d 0 R" % len(objs))
objs[1] = b"<< /Type /Pages /Count %d /Kids [" % len(kids) + b" ".join(kids) + b"] >>"
write_pdf(sys.argv[1], objs)
PY
done
compare "of three scans" "$scans"

# ---- 10,000 text pages: 100 sources of 100 pages, as word processors make them: Flate-compressed
# text, four fonts with width tables, resources on each page, a link to the next page, the media
# box inherited from the page tree ----
# Memory here grows with the number of objects, not with stream bytes: the case that shows whether
# the merged document is held whole.
text="$work/text"
mkdir -p "$text/src"
/usr/bin/python3 - "$text/src" "$(dirname "$0")" <<'PY'
import sys, zlib
sys.path.insert(0, sys.argv.pop())  # bench/, for pdf_objects
from pdf_objects import write_pdf
folder = sys.argv[1]
for s in range(1, 101):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    fonts = []
    for f, base in enumerate([b"Helvetica", b"Helvetica-Bold", b"Times-Roman", b"Courier"]):
        objs.append(b"[" + b" ".join(b"%d" % (500 + (c * 37 + f) % 300) for c in range(32, 256)) + b"]")
        objs.append(b"<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [-200 -250 1200 950] /ItalicAngle 0 "
                    b"/Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 >>" % base)
        objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding /FirstChar 32 "
                    b"/LastChar 255 /Widths %d 0 R /FontDescriptor %d 0 R >>" % (base, len(objs) - 1, len(objs)))
        fonts.append(b"/F%d %d 0 R" % (f + 1, len(objs)))
    gs = len(objs) + 1
    objs.append(b"<< /Type /ExtGState /CA 1 /ca 1 >>")
    first = len(objs) + 1
    kids = []
    for p in range(1, 101):
        lines = b"".join(b"/F%d 10 Tf (Source %d page %d line %d: the quick brown fox jumps over the lazy dog %d) Tj 0 -14 Td\n"
                         % (1 + l % 4, s, p, l, s * p * l) for l in range(50))
        content = zlib.compress(b"/GS1 gs BT 40 800 Td\n" + lines + b"ET")
        page = first + 3 * (p - 1) + 2
        target = first + 3 * (p % 100) + 2
        objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
        objs.append(b"<< /Type /Annot /Subtype /Link /Rect [40 40 140 60] /Border [0 0 0] /P %d 0 R "
                    b"/Dest [%d 0 R /XYZ 0 842 0] >>" % (page, target))
        objs.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Annots [%d 0 R] /Resources << /Font << %s >> "
                    b"/ExtGState << /GS1 %d 0 R >> /ProcSet [/PDF /Text] >> >>"
                    % (page - 2, page - 1, b" ".join(fonts), gs))
        kids.append(b"%d 0 R" % page)
    objs[1] = b"<< /Type /Pages /Count %d /MediaBox [0 0 595 842] /Kids [" % len(kids) + b" ".join(kids) + b"] >>"
    write_pdf("%s/%03d text.pdf" % (folder, s), objs)
PY
compare "of 100 text documents" "$text"
rm -rf "$work"
