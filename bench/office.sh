#!/usr/bin/env bash
# HTML → PDF of a Chinese page against WeasyPrint; Word → PDF against LibreOffice called directly.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/office"
rm -rf "$work"; mkdir -p "$work"/{ours,peer,profile}
html="$CORPUS/office/debref__ch08.zh-cn.html"
ours=$(seconds "$PDF_TOOLS" html2pdf "$html" "$work/ours")
peer=$(seconds weasyprint -q "$html" "$work/peer/page.pdf")
ratio "html2pdf (Chinese chapter, $(qpdf --show-npages "$work/ours/debref__ch08.zh-cn.pdf") pages)" "$ours" "weasyprint" "$peer"

docx="$CORPUS/office/mineru__test.docx"
ours=$(seconds "$PDF_TOOLS" word2pdf "$docx" "$work/ours")
peer=$(seconds env HOME="$work/profile" soffice -env:UserInstallation=file://"$work/profile" --headless \
  --convert-to pdf --outdir "$work/peer" "$docx")
ratio "word2pdf (Chinese .docx)" "$ours" "soffice --convert-to pdf (warm profile)" "$peer"
rm -rf "$work"
