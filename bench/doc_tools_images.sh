#!/usr/bin/env bash
# Images to PDF and page images at a chosen resolution: pdf_tools against mutool and poppler.
# OURS=/path/to/pdf_tools measures another build (an older one, for before/after) against the same peers.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
ours_bin=${OURS:-$PDF_TOOLS}
work="$BENCH_OUT/doc_tools_images"
rm -rf "$work"; mkdir -p "$work"
report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
qpdf --empty --pages "$report" 1-40 -- "$work/src.pdf"
echo "document: 40 pages, $(nproc) cores"

# 40 page photos (about 1650 × 2340 pixels, 6–30 MB of JPEG in all), made once, not timed.
"$PDF_TOOLS" pdf2images "$work/src.pdf" -o "$work/jpg" -t jpg --dpi 200 >/dev/null
echo "JPEG inputs: $(du -sh "$work/jpg" | cut -f1)"
ours=$(seconds "$ours_bin" images2pdf "$work/jpg" -o "$work/ours.pdf")
peer=$(seconds mutool convert -o "$work/peer.pdf" $(ls "$work"/jpg/*.jpg | sort -V))
ratio "images2pdf 40 JPEGs" "$ours" "mutool convert" "$peer"

# Page images of 10 pages at 144 dpi (skipped for an older build without --dpi).
if "$ours_bin" pdf2images --help 2>&1 | grep -q -- --dpi; then
  qpdf --empty --pages "$work/src.pdf" 1-10 -- "$work/ten.pdf"
  ours=$(seconds "$ours_bin" pdf2images "$work/ten.pdf" -o "$work/ours144" --dpi 144)
  mutool=$(seconds mutool draw -q -r 144 -o "$work/mutool-%d.png" "$work/ten.pdf")
  poppler=$(seconds pdftoppm -r 144 -png "$work/ten.pdf" "$work/poppler")
  ratio "pdf2images --dpi 144" "$ours" "mutool draw -r 144" "$mutool"
  ratio "pdf2images --dpi 144" "$ours" "pdftoppm -r 144 -png" "$poppler"
fi
rm -rf "$work"
