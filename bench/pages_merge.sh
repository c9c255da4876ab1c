#!/usr/bin/env bash
# Folder merge of three large sources against qpdf --empty --pages and pdfunite: CPU time, wall
# time and peak memory (/usr/bin/time -v), interleaved runs in one go, printed as ratios.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/pages_merge"
rm -rf "$work"; mkdir -p "$work"

# ---- merge three large sources: time and peak memory ----
# measure NAME COMMAND...: one run under /usr/bin/time -v; appends "cpu wall rss_mb" to $work/NAME.
measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Elapsed/ {split($2, t, ":"); w = (length(t) == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2]}
              /Maximum resident/ {r=$2} END {printf "%.2f %.2f %.0f\n", u + s, w, r / 1024}' "$work/time.txt" >>"$work/$name"
}
# best NAME FIELD: the smallest value of a field (1 cpu, 2 wall, 3 rss) over the runs.
best() { sort -n -k"$2" "$work/$1" | head -1 | awk -v f="$2" '{print $f}'; }

big="$work/big"
mkdir -p "$big/src"
# Three long documents made of corpus files: 1,857 + 1,200 + 792 pages.
manual="$CORPUS/large/unst__DA-619p.pdf" report="$CORPUS/chinese/fincode__贵州茅台2020年年度报告.pdf"
short="$CORPUS/chinese/tlzh__lshort-zh-cn.pdf" paper="$CORPUS/misc/pdfjs__tracemonkey.pdf"
# Distinct copies, so that qpdf copies every object instead of sharing one file's objects.
copies() {
  local file=$1 n=$2 i
  for i in $(seq "$n"); do cp "$file" "$big/part-$(basename "$file" .pdf)-$i.pdf"; echo "$big/part-$(basename "$file" .pdf)-$i.pdf"; done
}
mapfile -t parts < <(copies "$manual" 3)
qpdf --empty --pages "${parts[@]}" -- "$big/src/1 manual.pdf"
mapfile -t parts < <(copies "$report" 10)
qpdf --empty --pages "${parts[@]}" -- "$big/src/2 report.pdf"
mapfile -t parts < <(copies "$short" 5; copies "$paper" 7)
qpdf --empty --pages "${parts[@]}" -- "$big/src/3 short.pdf"
rm -f "$big"/part-*.pdf
big_files=("$big/src/1 manual.pdf" "$big/src/2 report.pdf" "$big/src/3 short.pdf")
pages=0
for f in "${big_files[@]}"; do pages=$((pages + $(qpdf --show-npages "$f"))); done
echo "merge: three large sources, $pages pages, $(du -sm "$big/src" | cut -f1) MB"
# Interleaved runs (the machine is shared: timings are noisy); the best of each.
for _ in 1 2 3; do
  measure ours "$PDF_TOOLS" merge "$big/src" "$big/out"
  measure qpdf qpdf --empty --pages "${big_files[@]}" -- "$big/qpdf.pdf"
  measure pdfunite pdfunite "${big_files[@]}" "$big/pdfunite.pdf"
  # BASE_PDF_TOOLS: an earlier build of pdf_tools, for before/after figures.
  if [ -n "${BASE_PDF_TOOLS:-}" ]; then measure before "$BASE_PDF_TOOLS" merge "$big/src" "$big/out-before"; fi
done
peers=(qpdf pdfunite)
if [ -n "${BASE_PDF_TOOLS:-}" ]; then
  peers+=(before)
  printf 'before: qpdf ratio cpu %.2f wall %.2f; RSS %s MB\n' "$(echo "$(best before 1) / $(best qpdf 1)" | bc -l)" \
    "$(echo "$(best before 2) / $(best qpdf 2)" | bc -l)" "$(best before 3)"
fi
for peer in "${peers[@]}"; do
  printf 'merge %s pages (both outputs) vs %s: cpu ours %s s, peer %s s, ratio %.2f; wall ours %s s, peer %s s, ratio %.2f; peak RSS ours %s MB, peer %s MB, ratio %.2f\n' \
    "$pages" "$peer" "$(best ours 1)" "$(best $peer 1)" "$(echo "$(best ours 1) / $(best $peer 1)" | bc -l)" \
    "$(best ours 2)" "$(best $peer 2)" "$(echo "$(best ours 2) / $(best $peer 2)" | bc -l)" \
    "$(best ours 3)" "$(best $peer 3)" "$(echo "$(best ours 3) / $(best $peer 3)" | bc -l)"
done
rm -rf "$work"

