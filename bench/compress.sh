#!/usr/bin/env bash
# Compression of real image-heavy and large files plus a generated scan, against Ghostscript's
# /ebook preset and qpdf's lossless optimisation: total size and time, same run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/compress"
rm -rf "$work"; mkdir -p "$work"/{in,ours,gs,qpdf}
cp "$CORPUS"/images/*.pdf "$CORPUS"/large/*.pdf "$work/in/"
# Scanned-style document: eight report pages as 300 dpi colour JPEGs, one per A4 page.
pdftoppm -r 300 -jpeg -jpegopt quality=90 -f 1 -l 8 "$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf" "$work/scan"
python3 "$root/bench/jpegs_to_pdf.py" "$work/in/generated-scan.pdf" "$work"/scan-*.jpg

total() { local s=0; for f in "$1"/*.pdf; do s=$((s + $(stat -c %s "$f"))); done; echo $s; }
t_ours=0 t_gs=0 t_qpdf=0 larger=0
for f in "$work"/in/*.pdf; do
  b=$(basename "$f")
  t=$(seconds "$PDF_TOOLS" compress "$f" "$work/ours"); t_ours=$(echo "$t_ours + $t" | bc)
  t=$(seconds gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile="$work/gs/$b" "$f") || cp "$f" "$work/gs/$b"
  t_gs=$(echo "$t_gs + ${t:-0}" | bc)
  t=$(seconds qpdf --recompress-flate --object-streams=generate --optimize-images "$f" "$work/qpdf/$b") || true
  t_qpdf=$(echo "$t_qpdf + ${t:-0}" | bc)
  [ -f "$work/qpdf/$b" ] || cp "$f" "$work/qpdf/$b"
  if [ "$(stat -c %s "$work/ours/$b")" -gt "$(stat -c %s "$f")" ]; then larger=$((larger + 1)); echo "larger than input: $b"; fi
done
s_in=$(total "$work/in"); s_ours=$(total "$work/ours"); s_gs=$(total "$work/gs"); s_qpdf=$(total "$work/qpdf")
echo "files: $(ls "$work/in" | wc -l), input total $s_in bytes; ours larger than input: $larger"
printf 'compress size: ours %d B, gs /ebook %d B, ratio %.2f\n' "$s_ours" "$s_gs" "$(echo "$s_ours / $s_gs" | bc -l)"
printf 'compress size: ours %d B, qpdf --optimize-images %d B, ratio %.2f\n' "$s_ours" "$s_qpdf" "$(echo "$s_ours / $s_qpdf" | bc -l)"
ratio "compress time" "$t_ours" "gs /ebook" "$t_gs"
ratio "compress time" "$t_ours" "qpdf --optimize-images" "$t_qpdf"
rm -rf "$work"
