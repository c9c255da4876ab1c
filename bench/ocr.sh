#!/usr/bin/env bash
# Text recognition beside ocrmypdf (Debian's package, same languages, same run) on scans made from a
# real Chinese report: its pages rendered to 300 dpi grey JPEGs without any text layer.
# Per run: wall and CPU time (children included), peak memory, the characters recovered against the
# report's own text (multiset after NFKC, blanks ignored), how much of that text comes back in order
# (longest matching blocks, per page), and whether the output renders like the input and passes the
# readers' checks. PAGES=n sets the scan's length (default 20); REPEAT=n takes the best time of n.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/ocr"
pages=${PAGES:-20}
repeat=${REPEAT:-1}
report="$CORPUS/chinese/plumber__issue-67-example.pdf"
rm -rf "$work"; mkdir -p "$work"/{gen,ours,peer,peer-pdf,render}

pdftoppm -r 300 -gray -jpeg -jpegopt quality=85 -f 1 -l "$pages" "$report" "$work/gen/p"
python3 "$root/bench/jpegs_to_pdf.py" "$work/scan.pdf" "$work"/gen/p-*.jpg
rm -f "$work"/gen/*.jpg
pdftotext -f 1 -l "$pages" "$report" "$work/reference.txt"

# timed NAME COMMAND...: best wall/CPU of $repeat runs ("wall cpu rss_mib" into $work/NAME.time).
timed() {
  local name=$1 best="" line
  shift
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$@" >"$work/$name.log" 2>&1 ||
      { echo "failed: $*" >&2; tail -5 "$work/$name.log" >&2; return 1; }
    read -r wall user sys rss <"$work/t"
    line="$wall $(echo "$user + $sys" | bc) $((rss / 1024))"
    if [ -z "$best" ] || [ "$(echo "${line%% *} < ${best%% *}" | bc -l)" = 1 ]; then best=$line; fi
  done
  echo "$best" >"$work/$name.time"
}

# Interleaved: ours, then the peer as the issue names it (PDF/A output), then the peer writing a plain PDF.
timed ours "$PDF_TOOLS" ocr "$work/scan.pdf" "$work/ours"
timed peer ocrmypdf -l chi_sim+eng "$work/scan.pdf" "$work/peer/scan.pdf"
timed peer-pdf ocrmypdf -l chi_sim+eng --output-type pdf "$work/scan.pdf" "$work/peer-pdf/scan.pdf"

for who in ours peer peer-pdf; do pdftotext "$work/$who/scan.pdf" "$work/$who.txt"; done

python3 - "$work" "$pages" <<'PY'
import difflib, re, sys, unicodedata
from collections import Counter
work, pages = sys.argv[1], int(sys.argv[2])

def norm(s):
    return re.sub(r'\s+', '', unicodedata.normalize('NFKC', s))

def per_page(path):
    return open(path, encoding='utf-8', errors='replace').read().split('\f')

ref_pages = per_page(f'{work}/reference.txt')
ref_all = Counter(norm(''.join(ref_pages)))
total = sum(ref_all.values())
times = {w: open(f'{work}/{w}.time').read().split() for w in ('ours', 'peer', 'peer-pdf')}
print(f'scan: {pages} pages at 300 dpi, {total} reference characters')
rec = {}
for who in ('ours', 'peer', 'peer-pdf'):
    out_pages = per_page(f'{work}/{who}.txt')
    got = Counter(norm(''.join(out_pages)))
    recovered = sum(min(n, got[c]) for c, n in ref_all.items())
    in_order = matched = 0
    for ref, out in zip(ref_pages, out_pages):
        a, b = norm(ref), norm(out)
        m = difflib.SequenceMatcher(None, a, b, autojunk=False)
        in_order += sum(block.size for block in m.get_matching_blocks())
        matched += len(a)
    rec[who] = recovered / total
    wall, cpu, rss = times[who]
    print(f'{who:9s} wall {float(wall):7.2f} s  cpu {float(cpu):7.2f} s  peak {rss:>5s} MiB  '
          f'recovered {100 * recovered / total:5.1f} %  in order {100 * in_order / max(matched, 1):5.1f} %  '
          f'extra {sum(max(0, n - ref_all[c]) for c, n in got.items())}')
for peer in ('peer', 'peer-pdf'):
    w = float(times['ours'][0]) / float(times[peer][0])
    c = float(times['ours'][1]) / float(times[peer][1])
    print(f'ocr vs ocrmypdf{"" if peer == "peer" else " --output-type pdf"}: wall ratio {w:.2f}, '
          f'cpu ratio {c:.2f}, recovery {100 * rec["ours"]:.1f} % vs {100 * rec[peer]:.1f} %')
PY

# The searchable copy must look exactly like the scan and open everywhere.
mutool draw -q -r 72 -o "$work/render/in-%d.pnm" "$work/scan.pdf"
mutool draw -q -r 72 -o "$work/render/out-%d.pnm" "$work/ours/scan.pdf"
same=0
for i in $(seq "$pages"); do cmp -s "$work/render/in-$i.pnm" "$work/render/out-$i.pnm" && same=$((same + 1)); done
echo "pages rendering identical to the input (MuPDF, 72 dpi): $same / $pages"
qpdf --check "$work/ours/scan.pdf" >/dev/null 2>&1 && echo "qpdf --check: ok" || echo "qpdf --check: FAILED"
pdfinfo "$work/ours/scan.pdf" >/dev/null 2>&1 && echo "poppler: opens" || echo "poppler: FAILED"
mutool info "$work/ours/scan.pdf" >/dev/null 2>&1 && echo "MuPDF: opens" || echo "MuPDF: FAILED"
