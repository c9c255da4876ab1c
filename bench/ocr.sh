#!/usr/bin/env bash
# Text recognition beside Tesseract's own command line and ocrmypdf (Debian's packages, same
# languages, same run), on scans made from real Chinese reports: pages rendered to 300-dpi grey PNGs
# (with their resolution in a pHYs chunk, as scanners write it) and bound by our images2pdf.
#  1. A 20-page scan of a quarterly report: wall and CPU time, peak memory (ours with two workers),
#     characters recovered against the report's own text (multiset after NFKC, blanks ignored) by
#     us, by Tesseract on the same PNGs and by ocrmypdf; whether the copy renders like the scan.
#  2. Ruled tables (pages of both reports): table cells of pdf2md and pdf2excel on the scan that
#     equal those of the born-digital page.
#  3. Character boxes on a generated page of Chinese text (known places): median offset of the
#     recognised characters' boxes from the printed ink, ours and Tesseract's own PDF.
#  4. ocr --force twice over our copy and once over ocrmypdf's: the text once.
#  5. A page scanned sideways: read upright, shown upright.
# PAGES=n sets the scan's length (default 20); REPEAT=n takes each tool's best time of n runs (the
# machine is shared: a single run measures the neighbours as much as the tool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/ocr"
pages=${PAGES:-20}
repeat=${REPEAT:-1}
report="$CORPUS/chinese/plumber__issue-67-example.pdf"
annual="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
measure="python3 $root/bench/ocr_measure.py"
rm -rf "$work"; mkdir -p "$work"/{png,ours,peer,peer-pdf,tess,tables,boxes,force,turned}

# scan DIR PDF PAGES... [-R ANGLE]: DIR/png/NN.png (300 dpi grey, pHYs) and DIR/scan.pdf bound by us.
scan() {
  local dir=$1 pdf=$2 range=$3 rotate=${4:-0}
  mkdir -p "$dir/png"
  mutool draw -q -r 300 -c gray -R "$rotate" -o "$dir/png/%03d.png" "$pdf" "$range" 2>/dev/null
  "$PDF_TOOLS" images2pdf "$dir/png" -o "$dir/scan.pdf" >/dev/null
}

# timed NAME COMMAND...: wall, CPU (children included) and peak memory into $work/NAME.time, kept
# when its wall time is the best of the runs so far.
timed() {
  local name=$1 line best=""
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$@" >"$work/$name.log" 2>&1 ||
    { echo "failed: $*" >&2; tail -5 "$work/$name.log" >&2; return 1; }
  read -r wall user sys rss <"$work/t"
  line="$wall $(echo "$user + $sys" | bc) $((rss / 1024))"
  [ -f "$work/$name.time" ] && best=$(cat "$work/$name.time")
  if [ -z "$best" ] || [ "$(echo "${line%% *} < ${best%% *}" | bc -l)" = 1 ]; then echo "$line" >"$work/$name.time"; fi
}

# ---- 1. the 20-page scan ----
scan "$work" "$report" "1-$pages"
pdftotext -f 1 -l "$pages" "$report" "$work/reference.txt"
echo "scan: $pages pages at 300 dpi, page 1 $(pdfinfo "$work/scan.pdf" | sed -n 's/^Page size: *//p')"

# In rounds, each tool once a round: a neighbour's load falls on all of them alike.
for _ in $(seq "$repeat"); do
  timed ours "$PDF_TOOLS" ocr "$work/scan.pdf" "$work/ours" --threads 2
  timed peer ocrmypdf -l chi_sim+eng "$work/scan.pdf" "$work/peer/scan.pdf"
  timed peer-pdf ocrmypdf -l chi_sim+eng --output-type pdf "$work/scan.pdf" "$work/peer-pdf/scan.pdf"
  # Tesseract's command line on the very PNGs, two at a time (one per core, as ours).
  timed tess bash -c "ls '$work/png'/*.png | OMP_THREAD_LIMIT=1 xargs -P 2 -I{} sh -c 'tesseract {} \"$work/tess/\$(basename {} .png)\" -l chi_sim+eng >/dev/null 2>&1'"
done
cat "$work"/tess/*.txt >"$work/tess.txt"
for who in ours peer peer-pdf; do pdftotext "$work/$who/scan.pdf" "$work/$who.txt"; done

$measure recovery "$work/reference.txt" "$work"/{ours,tess,peer,peer-pdf}.txt >"$work/recovery.tsv"
while IFS=$'\t' read -r path found total extra; do
  who=$(basename "$path" .txt)
  read -r wall cpu rss <"$work/$who.time"
  printf '%-9s wall %7.2f s  cpu %7.2f s  peak %5s MiB  recovered %5.1f %%  extra %d\n' \
    "$who" "$wall" "$cpu" "$rss" "$(echo "100 * $found / $total" | bc -l)" "$extra"
done <"$work/recovery.tsv"
ours_found=$(awk -F'\t' 'NR==1{print $2}' "$work/recovery.tsv")
for who in tess peer peer-pdf; do
  read -r w1 c1 _ <"$work/ours.time"; read -r w2 c2 _ <"$work/$who.time"
  found=$(awk -F'\t' -v w="$work/$who.txt" '$1==w{print $2}' "$work/recovery.tsv")
  printf 'ocr vs %s: wall ratio %.2f, cpu ratio %.2f, characters recovered ratio %.3f\n' \
    "$who" "$(echo "$w1 / $w2" | bc -l)" "$(echo "$c1 / $c2" | bc -l)" "$(echo "$ours_found / $found" | bc -l)"
done
mutool draw -q -r 72 -o "$work/png/in-%d.pnm" "$work/scan.pdf" 2>/dev/null
mutool draw -q -r 72 -o "$work/png/out-%d.pnm" "$work/ours/scan.pdf" 2>/dev/null
same=0
for i in $(seq "$pages"); do cmp -s "$work/png/in-$i.pnm" "$work/png/out-$i.pnm" && same=$((same + 1)); done
echo "pages rendering identical to the scan (MuPDF, 72 dpi): $same / $pages"
qpdf --check "$work/ours/scan.pdf" >/dev/null 2>&1 && echo "qpdf --check: ok" || echo "qpdf --check: FAILED"

# ---- 2. ruled tables ----
t="$work/tables"
n=0
for page in "$report:3" "$report:7" "$annual:9" "$annual:10" "$annual:11" "$annual:80" "$annual:90"; do
  n=$((n + 1)); d="$t/$n"; mkdir -p "$d/out" "$d/md"
  qpdf --empty --pages "${page%:*}" "${page##*:}" -- "$d/born.pdf"
  scan "$d" "$d/born.pdf" 1
  "$PDF_TOOLS" ocr "$d/scan.pdf" "$d/out" >/dev/null
  "$PDF_TOOLS" pdf2md "$d/born.pdf" -o "$d/md" >/dev/null
  "$PDF_TOOLS" pdf2md "$d/out/scan.pdf" -o "$d/md" >/dev/null
  "$PDF_TOOLS" pdf2excel "$d/born.pdf" "$d/md" >/dev/null 2>&1 || true
  "$PDF_TOOLS" pdf2excel "$d/out/scan.pdf" "$d/md" >/dev/null 2>&1 || true
  $measure cells "$d/md/born.md" "$d/md/scan.md" >>"$t/md.tsv"
  $measure cells-xlsx "$d/md/born.xlsx" "$d/md/scan.xlsx" >>"$t/xlsx.tsv"
done
for kind in md xlsx; do
  awk -F'\t' -v k="$kind" '{r += $1; t += $2} END {printf "scanned tables, %s: %d of %d cells as on the born-digital pages (%.1f %%)\n", k == "md" ? "pdf2md" : "pdf2excel", r, t, 100 * r / t}' "$t/$kind.tsv"
done

# ---- 3. character boxes ----
b="$work/boxes"
python3 - "$b/page.txt" <<'PY'
import sys
lines = ["公司董事会、监事会及董事、监事、高级管理人员保证季度报告内容的真实、准确、完整",
         "本报告期营业收入为4,755,785.11元，同比减少16.55%，归属于上市公司股东的净利润",
         "经营活动产生的现金流量净额较上年同期减少111.96%，主要原因是本期收到的往来款减少",
         "非流动资产处置损益（包括已计提资产减值准备的冲销部分）计入营业外收入3,340,324.88元",
         "公司负责人、主管会计工作负责人及会计机构负责人声明：保证季度报告中财务报表的真实"]
out, y = ["%%MediaBox 0 0 595 842", "%%CJKFont F1 zh-Hans H sans"], 780
for size in (10.5, 12, 16):
    for line in lines:
        text = line if size < 16 else line[:30]
        out.append(f"BT /F1 {size} Tf 60 {y} Td <{''.join('%04X' % ord(c) for c in text)}> Tj ET")
        y -= size * 2
open(sys.argv[1], 'w').write('\n'.join(out) + '\n')
PY
mutool create -o "$b/born.pdf" "$b/page.txt"
scan "$b" "$b/born.pdf" 1
mutool draw -q -r 300 -c gray -o "$b/page.pgm" "$b/born.pdf" 2>/dev/null
mkdir -p "$b/out"
"$PDF_TOOLS" ocr "$b/scan.pdf" "$b/out" >/dev/null
tesseract "$b/png/001.png" "$b/tesseract" -l chi_sim+eng pdf >/dev/null 2>&1
$measure boxes "$b/born.pdf" "$b/page.pgm" "$b/out/scan.pdf" "$b/tesseract.pdf" |
  while IFS=$'\t' read -r path count median p90; do
    printf 'character boxes, %s: %d Chinese characters, offset from the ink median %s pt, 90th percentile %s pt\n' \
      "$([ "$path" = "$b/out/scan.pdf" ] && echo ours || echo "Tesseract's PDF")" "$count" "$median" "$p90"
  done

# ---- 4. --force over an earlier layer ----
f="$work/force"
mkdir -p "$f/1" "$f/2" "$f/peer"
"$PDF_TOOLS" ocr "$work/ours/scan.pdf" "$f/1" --force >/dev/null
"$PDF_TOOLS" ocr "$f/1/scan.pdf" "$f/2" --force >/dev/null
"$PDF_TOOLS" ocr "$work/peer-pdf/scan.pdf" "$f/peer" --force >/dev/null
for x in "$work/ours/scan.pdf" "$f/1/scan.pdf" "$f/2/scan.pdf" "$f/peer/scan.pdf"; do pdftotext "$x" "$x.txt"; done
$measure recovery "$work/reference.txt" "$work/ours/scan.pdf.txt" "$f"/{1,2,peer}/scan.pdf.txt |
  awk -F'\t' '{printf "ocr --force %s: recovered %.1f %%, extra %d\n", NR == 1 ? "(none: the first copy)" : NR == 2 ? "once" : NR == 3 ? "twice" : "over ocrmypdf'"'"'s copy", 100 * $2 / $3, $4}'

# ---- 5. a page scanned sideways ----
s="$work/turned"
scan "$s" "$report" 3 90
mkdir -p "$s/out"
"$PDF_TOOLS" ocr "$s/scan.pdf" "$s/out" >/dev/null
pdftotext -f 3 -l 3 "$report" "$s/reference.txt"
pdftotext "$s/out/scan.pdf" "$s/out.txt"
printf 'sideways page: /Rotate %s, recovered %s\n' "$(pdfinfo "$s/out/scan.pdf" | sed -n 's/^Page rot: *//p')" \
  "$($measure recovery "$s/reference.txt" "$s/out.txt" | awk -F'\t' '{printf "%.1f %%", 100 * $2 / $3}')"
