#!/usr/bin/env bash
# Page images and text of a 200+ page real document: pdf_tools against mutool and poppler.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/doc_tools"
rm -rf "$work"; mkdir -p "$work"
doc="$work/bench.pdf"
# Two copies of a 120-page Chinese annual report (text, tables, pictures) and a scanned page.
report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
qpdf --empty --pages "$report" "$report" "$CORPUS/images/mineru__scanned.pdf" -- "$doc"
pages=$(qpdf --show-npages "$doc")
echo "document: $pages pages, $(nproc) cores"

ours=$(seconds "$PDF_TOOLS" pdf2images "$doc" -o "$work/ours")
mutool=$(seconds mutool draw -q -r 72 -o "$work/mutool-%d.png" "$doc")
poppler=$(seconds pdftoppm -r 72 -png "$doc" "$work/poppler")
ratio "pdf2images png" "$ours" "mutool draw -r 72" "$mutool"
ratio "pdf2images png" "$ours" "pdftoppm -r 72 -png" "$poppler"

ours=$(seconds "$PDF_TOOLS" pdf2text "$doc")
mutool=$(seconds mutool draw -q -F txt -o "$work/mutool.txt" "$doc")
poppler=$(seconds pdftotext "$doc" "$work/poppler.txt")
ratio "pdf2text" "$ours" "mutool draw -F txt" "$mutool"
ratio "pdf2text" "$ours" "pdftotext" "$poppler"
rm -rf "$work"
