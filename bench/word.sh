#!/usr/bin/env bash
# PDF → Word of a real Chinese report (text, ruled tables, images) against LibreOffice's PDF import
# writing .docx, same run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/word"
rm -rf "$work"; mkdir -p "$work"/{ours,peer,profile}
pdf="$CORPUS/chinese/mineru__test_rearch_report.pdf"
ours=$(seconds "$PDF_TOOLS" pdf2word "$pdf" "$work/ours")
peer=$(seconds env HOME="$work/profile" soffice -env:UserInstallation=file://"$work/profile" --headless \
  --infilter=writer_pdf_import --convert-to docx --outdir "$work/peer" "$pdf")
ratio "pdf2word (Chinese report, $(qpdf --show-npages "$pdf") pages)" "$ours" "soffice writer_pdf_import → docx" "$peer"
rm -rf "$work"
