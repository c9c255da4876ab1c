#!/usr/bin/env bash
# Checked, durable writes (every write checked, fsync before the rename) against peers that write
# without syncing: qpdf for qpdf-written PDFs, mutool for many small files (page images).
# Ratios are ours / peer; the machine is shared, so runs are interleaved and the best of 3 is kept.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/writes"
rm -rf "$work"; mkdir -p "$work/ours" "$work/peer"
report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
doc="$work/doc.pdf"
qpdf --empty --pages "$report" "$report" -- "$doc"
echo "document: $(qpdf --show-npages "$doc") pages, $(du -k "$doc" | cut -f1) kB"

ours=$(seconds "$PDF_TOOLS" decrypt "$doc" "$work/ours" -p "")
peer=$(seconds qpdf --decrypt "$doc" "$work/peer/doc.pdf")
ratio "decrypt (one PDF through qpdf)" "$ours" "qpdf --decrypt" "$peer"

ours=$(seconds "$PDF_TOOLS" split "$doc" "$work/ours")
peer=$(seconds qpdf --split-pages "$doc" "$work/peer/page-%d.pdf")
ratio "split (one PDF per page)" "$ours" "qpdf --split-pages" "$peer"

ours=$(seconds "$PDF_TOOLS" pdf2images "$doc" -o "$work/ours/img")
peer=$(seconds mutool draw -q -r 72 -o "$work/peer/img-%d.png" "$doc")
ratio "pdf2images (one PNG per page)" "$ours" "mutool draw -r 72" "$peer"
rm -rf "$work"
