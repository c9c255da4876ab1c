#!/usr/bin/env bash
# PDF → Word → PDF page counts on real reports: our .docx and LibreOffice's own PDF import (.docx),
# each laid out again by LibreOffice, against the source's pages. A flowing document should come
# back at about the source's length (goal: at most 1.2 times). Printed as ratios to the source.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/word_pages"
rm -rf "$work"; mkdir -p "$work"

# to_pdf DOCX OUTDIR: LibreOffice with a private profile (given up after 10 minutes).
to_pdf() {
  local profile
  profile=$(mktemp -d "$work/lo-XXXXXX")
  HOME="$profile" timeout 600 soffice -env:UserInstallation=file://"$profile" --headless --convert-to pdf \
    --outdir "$2" "$1" >/dev/null 2>&1 || true
  rm -rf "$profile"
}

for pdf in "$CORPUS"/chinese/plumber__issue-67-example.pdf "$CORPUS"/chinese/mineru__test_rearch_report.pdf \
           "$CORPUS"/chinese/fincode__*.pdf; do
  [ -f "$pdf" ] || { echo "missing: $pdf"; continue; }
  name=$(basename "$pdf" .pdf)
  mkdir -p "$work/$name"/{ours,peer,ours_back,peer_back,profile}
  "$PDF_TOOLS" pdf2word "$pdf" "$work/$name/ours" >/dev/null
  # LibreOffice's PDF import takes minutes on a long report: given up after 10.
  HOME="$work/$name/profile" timeout 600 soffice -env:UserInstallation=file://"$work/$name/profile" --headless \
    --infilter=writer_pdf_import --convert-to docx --outdir "$work/$name/peer" "$pdf" >/dev/null 2>&1 || true
  to_pdf "$work/$name/ours/$name.docx" "$work/$name/ours_back"
  to_pdf "$work/$name/peer/$name.docx" "$work/$name/peer_back"
  src=$(qpdf --show-npages "$pdf")
  ours=$(qpdf --show-npages "$work/$name/ours_back/$name.pdf" 2>/dev/null || echo 0)
  peer=$(qpdf --show-npages "$work/$name/peer_back/$name.pdf" 2>/dev/null || echo 0)
  peer_text="failed or timed out"
  [ "$peer" -gt 0 ] && peer_text=$(printf '%d (%.2f x)' "$peer" "$(echo "$peer / $src" | bc -l)")
  printf '%s: source %d pages; ours round trip %d (%.2f x), soffice import round trip %s\n' \
    "$name" "$src" "$ours" "$(echo "$ours / $src" | bc -l)" "$peer_text"
done
rm -rf "$work"
