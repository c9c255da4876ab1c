#!/usr/bin/env bash
# The Markdown converter against pdfminer.six's layout analysis (pdf2txt) of the same files: the
# analysis alone (every page analysed and cut into piles) on a 500-page text document and a
# table-heavy document, then the whole pdf2md conversion; pdf2md on a real annual report against
# pdftotext -layout; peak memory of pdf2md on 1,000 and 10,000 pages.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/markdown"
rm -rf "$work"; mkdir -p "$work"
python3 "$root/bench/markdown_inputs.py" "$work" 500 100
qpdf --empty --pages "$work/text.pdf" "$work/text.pdf" -- "$work/text1000.pdf"
echo "documents: text.pdf 500 pages, tables.pdf 100 pages (24 x 5 stroked grid each), $(nproc) cores"

# The analysis-only driver, built against the library of this build.
g++ -std=c++20 -O2 -I"$root/core/src" -I"$root/core/include" "$root/bench/markdown_analyse.cpp" \
  -o "$work/markdown_analyse" -L"$BUILD_DIR/core" -lpdftools_core -Wl,-rpath,"$BUILD_DIR/core"

for doc in text tables; do
  ours=$(seconds "$work/markdown_analyse" "$work/$doc.pdf")
  peer=$(seconds pdf2txt -o "$work/$doc.txt" "$work/$doc.pdf")
  ratio "markdown analysis $doc.pdf" "$ours" "pdfminer pdf2txt" "$peer"
  if [ "$doc" = text ]; then text_peer=$peer; fi
done
ours=$(seconds "$PDF_TOOLS" pdf2md "$work/text.pdf" -o "$work/md")
ratio "pdf2md text.pdf" "$ours" "pdfminer pdf2txt" "$text_peer"

# A real report (Word-made, 120 pages, tables and headings) against poppler's layout text, both
# rule sets: the measured rules read the document twice (a first pass over every page, then the
# rows kept on disk), which must cost little.
report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
if [ -f "$report" ]; then
  peer=$(seconds pdftotext -layout "$report" "$work/report.txt")
  ours=$(seconds "$PDF_TOOLS" pdf2md "$report" -o "$work/report")
  ratio "pdf2md annual report (measured rules)" "$ours" "pdftotext -layout" "$peer"
  ours=$(seconds "$PDF_TOOLS" pdf2md "$report" -o "$work/report" --syntax fixed)
  ratio "pdf2md annual report (fixed rules)" "$ours" "pdftotext -layout" "$peer"
else
  echo "pdf2md annual report: skipped, $report is missing"
fi

peak=$(/usr/bin/time -f '%M' "$PDF_TOOLS" pdf2md "$work/text1000.pdf" -o "$work/md1000" 2>&1 >/dev/null | tail -1)
echo "pdf2md text1000.pdf (1,000 pages): peak memory $((peak / 1024)) MB (goal below 300 MB)"
# Pages are converted one at a time: the peak must not grow with the page count.
qpdf --empty --pages $(for _ in $(seq 10); do echo "$work/text1000.pdf"; done) -- "$work/text10000.pdf"
peak=$(/usr/bin/time -f '%M' "$PDF_TOOLS" pdf2md "$work/text10000.pdf" -o "$work/md10000" 2>&1 >/dev/null | tail -1)
peer=$(/usr/bin/time -f '%M' pdftotext "$work/text10000.pdf" "$work/text10000.txt" 2>&1 >/dev/null | tail -1)
echo "pdf2md text10000.pdf (10,000 pages): peak memory $((peak / 1024)) MB, pdftotext $((peer / 1024)) MB (goal below 300 MB)"
rm -rf "$work"
