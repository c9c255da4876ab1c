#!/usr/bin/env bash
# HTML → PDF of a Chinese page against WeasyPrint; a run of 20 small HTML files (one call for all,
# 20 single calls, WeasyPrint once per file); Word → PDF against LibreOffice called directly.
# CPU counts every process a command starts (Chromium's and LibreOffice's helpers included, see
# cpu_of.py); runs of ours and the peer are interleaved, REPS rounds (default 3), medians printed.
# The machine is shared, so single numbers are noisy: compare the ratios of one run.
# SMALL_REPS (default 2): rounds of the 20-file run (WeasyPrint takes ~10 s of CPU per small
# Chinese page here: it subsets the Noto CJK collection each time).
# BEFORE_RENDERER=path: also times an earlier pdf_html_renderer binary (arguments SOURCE BASE OUT
# FONT FAMILY) on the same page, for before/after figures.
# BEFORE_TOOLS=path: also runs an earlier build's pdf_tools (its library from the core folder
# beside it) on the HTML page and the Word documents, interleaved, and prints ours/before ratios
# (the sandbox's cost, for one).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
reps=${REPS:-3}
work="$BENCH_OUT/office"
rm -rf "$work"; mkdir -p "$work"/{ours,peer,before,profile}

# median of the numbers on standard input
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# measure LABEL COMMAND...: appends "cpu wall" to $work/LABEL
measure() {
  local label=$1; shift
  python3 "$here/cpu_of.py" "$@" >>"$work/$label" || { echo "failed: $*" >&2; return 1; }
}

# The earlier pdf_tools, with its own library.
[ -n "${BEFORE_TOOLS:-}" ] && before_lib=$(cd "$(dirname "$BEFORE_TOOLS")/../core" && pwd)

report() {  # report NAME OURS_LABEL PEER_NAME PEER_LABEL OURS_FILE PEER_FILE
  local oc ow pc pw os ps
  oc=$(cut -d' ' -f1 "$work/$2" | median); ow=$(cut -d' ' -f2 "$work/$2" | median)
  pc=$(cut -d' ' -f1 "$work/$4" | median); pw=$(cut -d' ' -f2 "$work/$4" | median)
  printf '%s: CPU ours %.2f s, %s %.2f s, ratio %.2f; wall ours %.2f s, %s %.2f s, ratio %.2f' \
    "$1" "$oc" "$3" "$pc" "$(echo "$oc / $pc" | bc -l)" "$ow" "$3" "$pw" "$(echo "$ow / $pw" | bc -l)"
  if [ -n "${5:-}" ]; then
    os=$(stat -c %s "$5"); ps=$(stat -c %s "$6")
    printf '; size ours %d B, %s %d B, ratio %.2f' "$os" "$3" "$ps" "$(echo "$os / $ps" | bc -l)"
  fi
  printf '\n'
}

html="$CORPUS/office/debref__ch08.zh-cn.html"
for _ in $(seq "$reps"); do
  measure html_ours "$PDF_TOOLS" html2pdf "$html" "$work/ours"
  if [ -n "${BEFORE_TOOLS:-}" ]; then
    mkdir -p "$work/prev"
    measure html_prev env LD_LIBRARY_PATH="$before_lib" "$BEFORE_TOOLS" html2pdf "$html" "$work/prev"
  fi
  measure html_peer weasyprint -q "$html" "$work/peer/page.pdf"
  if [ -n "${BEFORE_RENDERER:-}" ]; then
    measure html_before env HOME="$work/before" "$BEFORE_RENDERER" "$html" "$html" "$work/before/page.pdf" "" ""
  fi
done
pages=$(qpdf --show-npages "$work/ours/debref__ch08.zh-cn.pdf")
report "html2pdf (Chinese chapter, $pages pages)" html_ours weasyprint html_peer \
  "$work/ours/debref__ch08.zh-cn.pdf" "$work/peer/page.pdf"
echo "  Type 3 fonts: ours $(pdffonts "$work/ours/debref__ch08.zh-cn.pdf" | grep -c 'Type 3' || true)," \
  "weasyprint $(pdffonts "$work/peer/page.pdf" | grep -c 'Type 3' || true)"
if [ -n "${BEFORE_RENDERER:-}" ]; then
  report "html2pdf before (earlier renderer)" html_before weasyprint html_peer "$work/before/page.pdf" "$work/peer/page.pdf"
  echo "  Type 3 fonts before: $(pdffonts "$work/before/page.pdf" | grep -c 'Type 3' || true)"
fi

# 20 small pages (Chinese and English text, a heading, a table, a list) in one folder.
small="$work/small"
mkdir -p "$small" "$work/out_batch" "$work/out_single" "$work/out_peer"
for i in $(seq -w 1 20); do
  cat >"$small/page$i.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>第${i}页</title>
<style>table{border-collapse:collapse} td,th{border:1px solid #444;padding:2px 6px}</style></head>
<body><h1>第${i}号通知 Notice ${i}</h1>
<p>根据有关规定，现将本季度的工作安排通知如下。请各部门认真组织，按时完成。This page is number ${i} of a run.</p>
<table><tr><th>项目</th><th>负责人</th><th>完成日期</th></tr>
<tr><td>资料整理</td><td>张三</td><td>2024-03-${i}</td></tr><tr><td>Review</td><td>李四</td><td>2024-04-${i}</td></tr></table>
<ul><li>一、总则</li><li>二、分工</li><li>三、附则</li></ul></body></html>
HTML
done
for _ in $(seq "${SMALL_REPS:-2}"); do
  measure small_batch "$PDF_TOOLS" html2pdf "$small"/*.html "$work/out_batch"
  measure small_single sh -c 'for f in "$0"/*.html; do "$1" html2pdf "$f" "$2" || exit 1; done' \
    "$small" "$PDF_TOOLS" "$work/out_single"
  measure small_peer sh -c 'for f in "$0"/*.html; do weasyprint -q "$f" "$1/$(basename "$f" .html).pdf" || exit 1; done' \
    "$small" "$work/out_peer"
done
bc_=$(cut -d' ' -f1 "$work/small_batch" | median); sc=$(cut -d' ' -f1 "$work/small_single" | median)
pc=$(cut -d' ' -f1 "$work/small_peer" | median)
bw=$(cut -d' ' -f2 "$work/small_batch" | median); sw=$(cut -d' ' -f2 "$work/small_single" | median)
pw=$(cut -d' ' -f2 "$work/small_peer" | median)
printf 'html2pdf of 20 small pages: CPU one call %.2f s, 20 calls %.2f s, weasyprint %.2f s; ratios one call/weasyprint %.3f, 20 calls/weasyprint %.3f, one call/20 calls %.2f\n' \
  "$bc_" "$sc" "$pc" "$(echo "$bc_ / $pc" | bc -l)" "$(echo "$sc / $pc" | bc -l)" "$(echo "$bc_ / $sc" | bc -l)"
printf '  wall one call %.2f s, 20 calls %.2f s, weasyprint %.2f s; size ours %d B, weasyprint %d B (all 20)\n' \
  "$bw" "$sw" "$pw" "$(cat "$work/out_batch"/*.pdf | wc -c)" "$(cat "$work/out_peer"/*.pdf | wc -c)"

# LibreOffice run directly: one process, a warm private profile.
soffice_pdf() {
  env HOME="$work/profile" soffice -env:UserInstallation=file://"$work/profile" --headless \
    --convert-to pdf --outdir "$work/peer" "$1"
}
docx="$CORPUS/office/mineru__test.docx"
doc="$CORPUS/office/wordext__test07.doc"
mkdir -p "$work/docin"; cp "$doc" "$work/docin/"
soffice_pdf "$docx" >/dev/null 2>&1  # warm the peer's profile once
for _ in $(seq "$reps"); do
  measure docx_ours "$PDF_TOOLS" word2pdf "$docx" "$work/ours"
  if [ -n "${BEFORE_TOOLS:-}" ]; then
    measure docx_prev env LD_LIBRARY_PATH="$before_lib" "$BEFORE_TOOLS" word2pdf "$docx" "$work/prev"
    rm -f "$work/docin/wordext__test07.docx"
    measure doc_prev env LD_LIBRARY_PATH="$before_lib" "$BEFORE_TOOLS" word2pdf "$work/docin/wordext__test07.doc" "$work/prev"
  fi
  measure docx_peer env HOME="$work/profile" soffice -env:UserInstallation=file://"$work/profile" --headless \
    --convert-to pdf --outdir "$work/peer" "$docx"
  rm -f "$work/docin/wordext__test07.docx"
  measure doc_ours "$PDF_TOOLS" word2pdf "$work/docin/wordext__test07.doc" "$work/ours"
  measure doc_peer env HOME="$work/profile" soffice -env:UserInstallation=file://"$work/profile" --headless \
    --convert-to pdf --outdir "$work/peer" "$doc"
done
report "word2pdf (Chinese .docx)" docx_ours "soffice --convert-to pdf (warm profile)" docx_peer
report "word2pdf (.doc, makes the .docx too)" doc_ours "soffice --convert-to pdf of the .doc (warm profile)" doc_peer
if [ -n "${BEFORE_TOOLS:-}" ]; then
  report "html2pdf against the earlier build" html_ours "before" html_prev
  report "word2pdf (.docx) against the earlier build" docx_ours "before" docx_prev
  report "word2pdf (.doc) against the earlier build" doc_ours "before" doc_prev
fi
rm -rf "$work"
