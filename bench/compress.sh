#!/usr/bin/env bash
# Compression against Ghostscript's /ebook preset, same run, over the corpus's image-heavy and large
# files, its files with embedded TrueType fonts kept whole, plus generated documents (a 300 dpi colour
# scan, a 300 dpi grey scan, a document of 150 dpi JPEG pages that nobody can shrink, a zero-page
# file, a report re-written with whole fonts, a page set in whole TrueType faces). Per file: sizes,
# the worst page's PSNR against the input at 72 dpi (ours and Ghostscript's), time and peak memory
# beside Ghostscript and beside qpdf reading and writing the same file, and the embedded fonts of
# input, ours and Ghostscript's as "programs kept whole:stored KB" (bench/font_bytes.py). A Ghostscript failure (its exit status, or "Error" in its
# output: it exits 0 after some) counts as the input kept.
# PDF_TOOLS_BEFORE=path/to/older/pdf_tools adds its size and time as columns (before/after, same run).
# Times are CPU seconds (user + system, children included): wall time on a shared machine mostly
# measures the other jobs. Single runs interleaved file by file (REPEAT=n takes the best of n).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/compress"
repeat=${REPEAT:-1}
before=${PDF_TOOLS_BEFORE:-}
rm -rf "$work"; mkdir -p "$work"/{in,ours,gs,qpdf,render,gen,before}
cp "$CORPUS"/images/*.pdf "$CORPUS"/large/*.pdf "$work/in/"
# Office-made and other files whose embedded TrueType fonts are not subsets (poppler: "emb yes, sub no").
while IFS= read -r -d '' f; do
  if pdffonts "$f" 2>/dev/null | awk 'NR > 2 && $(NF-4) == "yes" && $(NF-3) == "no" && /TrueType/ { found = 1 } END { exit !found }'; then
    cp "$f" "$work/in/"
  fi
done < <(find "$CORPUS" -path "$CORPUS/broken" -prune -o -name '*.pdf' -print0)
g++ -std=c++20 -O2 "$root/bench/compress_psnr.cpp" -o "$work/psnr"

report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
# Scanned-style documents: report pages as 300 dpi JPEGs, one per A4 page, in colour and in grey.
pdftoppm -r 300 -jpeg -jpegopt quality=90 -f 1 -l 8 "$report" "$work/gen/scan"
python3 "$root/bench/jpegs_to_pdf.py" "$work/in/generated-scan.pdf" "$work"/gen/scan-*.jpg
pdftoppm -r 300 -gray -jpeg -jpegopt quality=90 -f 9 -l 14 "$report" "$work/gen/grey"
python3 "$root/bench/jpegs_to_pdf.py" "$work/in/generated-grey-scan.pdf" "$work"/gen/grey-*.jpg
# Nothing to gain: 240 distinct pages of 150 dpi JPEGs (q 75), each page its own image.
pdftoppm -r 150 -jpeg -jpegopt quality=75 "$report" "$work/gen/tight-a"
pdftoppm -r 151 -jpeg -jpegopt quality=75 "$report" "$work/gen/tight-b"
python3 "$root/bench/jpegs_to_pdf.py" "$work/in/generated-tight.pdf" "$work"/gen/tight-*.jpg
python3 - "$work/in/generated-zero-pages.pdf" <<'PY'
import sys
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
out, offs = bytearray(b"%PDF-1.4\n"), []
for i, o in enumerate(objs, 1):
    offs.append(len(out)); out += b"%d 0 obj %s endobj\n" % (i, o)
x = len(out)
out += b"xref\n0 3\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer << /Size 3 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % x
open(sys.argv[1], "wb").write(out)
PY
rm -f "$work"/gen/*.jpg
# Whole fonts: a report re-written by Ghostscript without subsetting, and a page set by MuPDF in two
# whole TrueType faces.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dSubsetFonts=false -dEmbedAllFonts=true \
  -sOutputFile="$work/in/generated-whole-fonts-report.pdf" "$CORPUS/chinese/unst__simplified_chinese.pdf" >/dev/null 2>&1
cat >"$work/gen/page.txt" <<'PAGE'
%%MediaBox 0 0 595 842
%%Font F1 /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
%%Font F2 /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
BT /F1 24 Tf 50 780 Td (Hello, whole fonts! \(caf\351\) \200) Tj ET
BT /F2 14 Tf 50 740 Td (monospace 0123456789 {}[]) Tj ET
PAGE
mutool create -o "$work/in/generated-whole-truetype.pdf" "$work/gen/page.txt"

# run_timed OUT_VAR_PREFIX COMMAND...: best CPU time of $repeat runs and the peak RSS (MiB) of the last.
run_timed() {
  local prefix=$1 best="" t sys rss
  shift
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/log" 2>&1 || { echo "failed: $*" >&2; cat "$work/log" >&2; return 1; }
    read -r t sys rss <"$work/time"
    t=$(echo "$t + $sys" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf -v "${prefix}_t" '%s' "$best"
  printf -v "${prefix}_rss" '%d' $((rss / 1024))
}

# worst_psnr DIR_A DIR_B: the lowest page PSNR of B against A (99 for identical pages).
worst_psnr() {
  local worst=99 p v
  for p in "$1"/*.ppm; do
    [ -f "$2/$(basename "$p")" ] || { echo "missing"; return; }
    v=$("$work/psnr" "$p" "$2/$(basename "$p")")
    [ "$v" = inf ] && v=99
    [ "$v" = size ] && { echo "size"; return; }
    if [ "$(echo "$v < $worst" | bc -l)" = 1 ]; then worst=$v; fi
  done
  echo "$worst"
}

# pages_of FILE: the pages rendered for PSNR (all up to 60, else 60 spread evenly).
pages_of() {
  local n
  n=$(qpdf --show-npages "$1" 2>/dev/null) || n=0
  if [ "$n" -le 60 ]; then seq -s, 1 "$n"; else seq -s, 1 $(( (n + 59) / 60 )) "$n"; fi
}

printf '%-32s %10s %10s %10s %10s %7s %7s %6s %6s %6s %6s %5s %6s %6s %5s %9s %9s %9s\n' file input before ours gs psnr_us psnr_gs t_bef t_ours t_gs t_qpdf t/gs rss_us rss_qp check fonts_in fonts_us fonts_gs
s_before=0 t_before_all=0 s_ours_x=0 s_gs_x=0 s_in=0 s_ours=0 s_gs=0 t_ours_all=0 t_gs_all=0 larger=0 worse=0 bad=0
for f in "$work"/in/*.pdf; do
  b=$(basename "$f")
  gs_t=0 qp_t=0 qp_rss=0 bef_t=0 bo=0
  if [ -n "$before" ]; then
    run_timed bef "$before" compress "$f" "$work/before" || cp "$f" "$work/before/$b"
    bo=$(stat -c %s "$work/before/$b"); s_before=$((s_before + bo)); t_before_all=$(echo "$t_before_all + $bef_t" | bc)
  fi
  run_timed ours "$PDF_TOOLS" compress "$f" "$work/ours"
  if run_timed gs gs -dNOPAUSE -dBATCH -dQUIET -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile="$work/gs/$b" "$f" \
     && ! grep -qi 'error' "$work/log" && [ -s "$work/gs/$b" ]; then :; else cp "$f" "$work/gs/$b"; fi
  run_timed qp qpdf "$f" "$work/qpdf/$b" || { qp_t=0; qp_rss=0; }
  i=$(stat -c %s "$f"); o=$(stat -c %s "$work/ours/$b"); g=$(stat -c %s "$work/gs/$b")
  s_in=$((s_in + i)); s_ours=$((s_ours + o)); s_gs=$((s_gs + g))
  t_ours_all=$(echo "$t_ours_all + $ours_t" | bc); t_gs_all=$(echo "$t_gs_all + $gs_t" | bc)
  [ "$o" -gt "$i" ] && { larger=$((larger + 1)); echo "larger than input: $b"; }
  check=ok
  if ! qpdf --check "$work/ours/$b" >/dev/null 2>&1; then
    # A file given back as it was fails only where the input itself does.
    if [ "$o" -eq "$i" ] && cmp -s "$f" "$work/ours/$b"; then check=input-bad; else check=BAD; bad=$((bad + 1)); fi
  fi
  if [ "$o" -lt "$i" ] && ! qpdf --check-linearization "$work/ours/$b" 2>/dev/null | grep -q 'no linearization errors'; then
    check="${check},nolin"; bad=$((bad + 1))
  fi
  pages=$(pages_of "$f")
  psnr_us=- psnr_gs=-
  if [ -n "$pages" ]; then
    for who in in ours gs; do
      src=$f; [ $who = in ] || src="$work/$who/$b"
      rm -rf "$work/render/$who"; mkdir -p "$work/render/$who"
      mutool draw -q -r 72 -o "$work/render/$who/p%04d.ppm" "$src" "$pages" 2>/dev/null || true
    done
    psnr_us=$(worst_psnr "$work/render/in" "$work/render/ours")
    psnr_gs=$(worst_psnr "$work/render/in" "$work/render/gs")
    if [[ "$psnr_us" =~ ^[0-9.]+$ && "$psnr_gs" =~ ^[0-9.]+$ ]] && [ "$(echo "$psnr_us < $psnr_gs - 1" | bc -l)" = 1 ]; then
      worse=$((worse + 1)); check="${check},psnr"
    fi
  fi
  fonts=()
  for src in "$f" "$work/ours/$b" "$work/gs/$b"; do
    read -r whole bytes < <(python3 "$root/bench/font_bytes.py" "$src")
    if [ "$bytes" = - ]; then fonts+=("-"); else fonts+=("$whole:$((bytes / 1024))"); fi
  done
  printf '%-32s %10d %10d %10d %10d %7s %7s %6.2f %6.2f %6.2f %6.2f %5.2f %6d %6d %5s %9s %9s %9s\n' "${b:0:32}" "$i" "$bo" "$o" "$g" "$psnr_us" "$psnr_gs" \
    "$bef_t" "$ours_t" "$gs_t" "$qp_t" "$(echo "$ours_t / ($gs_t + 0.001)" | bc -l)" "$ours_rss" "$qp_rss" "$check" "${fonts[@]}"
  if [ "$o" -eq "$i" ]; then
    printf '  given back as it was: ours %.2f s, qpdf read+write %.2f s, ratio %.2f\n' "$ours_t" "$qp_t" "$(echo "($ours_t + 0.005) / ($qp_t + 0.005)" | bc -l)"
  fi
  if [ "$b" != generated-tight.pdf ]; then s_ours_x=$((s_ours_x + o)); s_gs_x=$((s_gs_x + g)); fi
done
echo "files: $(ls "$work/in" | wc -l), input total $s_in B; larger than input: $larger; pages over 1 dB worse than gs: $worse; check failures: $bad"
printf 'compress size: ours %d B, gs /ebook %d B, ratio %.2f\n' "$s_ours" "$s_gs" "$(echo "$s_ours / $s_gs" | bc -l)"
printf 'compress size without the file nobody can shrink: ours %d B, gs /ebook %d B, ratio %.2f\n' "$s_ours_x" "$s_gs_x" "$(echo "$s_ours_x / $s_gs_x" | bc -l)"
ratio "compress CPU time (all files)" "$t_ours_all" "gs /ebook" "$t_gs_all"
if [ -n "$before" ]; then
  printf 'before: size %d B, ratio to gs %.2f; time %.2f s, ratio to gs %.2f\n' "$s_before" "$(echo "$s_before / $s_gs" | bc -l)" \
    "$t_before_all" "$(echo "$t_before_all / $t_gs_all" | bc -l)"
fi
