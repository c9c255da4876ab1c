#!/usr/bin/env bash
# Page operations against qpdf, poppler and PyPDF2: folder merge, split, watermark, encryption.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/pages"
rm -rf "$work"; mkdir -p "$work"

# ---- merge 2,000 one-page files ----
make_doc 2000 "$work/2000.pdf"
mkdir -p "$work/src"
qpdf --split-pages "$work/2000.pdf" "$work/src/%d.pdf"
files=()
while IFS= read -r f; do files+=("$f"); done < <(ls "$work/src" | sort -n | sed "s|^|$work/src/|")
echo "merge: ${#files[@]} one-page files"
ours=$(seconds "$PDF_TOOLS" merge "$work/src" "$work/merged")
peer=$(seconds qpdf --empty --pages "${files[@]}" -- "$work/qpdf-merge.pdf")
ratio "merge 2000 files (merge.pdf + merge_bookmark.pdf)" "$ours" "qpdf --empty --pages" "$peer"
peer=$(seconds pdfunite "${files[@]}" "$work/pdfunite.pdf")
ratio "merge 2000 files (merge.pdf + merge_bookmark.pdf)" "$ours" "pdfunite" "$peer"
peer=$(seconds /usr/bin/python3 -c '
import sys, PyPDF2
m = PyPDF2.PdfMerger()
for f in sys.argv[2:]: m.append(f)
m.write(sys.argv[1])' "$work/pypdf2-merge.pdf" "${files[@]}")
ratio "merge 2000 files (merge.pdf + merge_bookmark.pdf)" "$ours" "PyPDF2 PdfMerger" "$peer"
rm -rf "$work/src" "$work/merged" "$work"/*merge.pdf "$work/pdfunite.pdf" "$work/2000.pdf"

# ---- split 1,000 pages into single pages ----
make_doc 1000 "$work/1000.pdf"
mkdir -p "$work/ours" "$work/qpdf" "$work/poppler"
ours=$(seconds "$PDF_TOOLS" split "$work/1000.pdf" "$work/ours")
peer=$(seconds qpdf --split-pages "$work/1000.pdf" "$work/qpdf/p-%d.pdf")
ratio "split 1000 pages" "$ours" "qpdf --split-pages" "$peer"
peer=$(seconds pdfseparate "$work/1000.pdf" "$work/poppler/p-%d.pdf")
ratio "split 1000 pages" "$ours" "pdfseparate" "$peer"
rm -rf "$work/ours" "$work/qpdf" "$work/poppler" "$work/1000.pdf"

# ---- watermark and encrypt a 500-page document ----
make_doc 500 "$work/500.pdf"
# The same stamp for the peers: our watermark over one blank page of the template's size.
/usr/bin/python3 - "$work/blank.pdf" "$(dirname "$0")" <<'PY'
import sys
sys.path.insert(0, sys.argv.pop())  # bench/, for pdf_objects
from pdf_objects import write_pdf
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 850.39 850.39] >>"]
write_pdf(sys.argv[1], objs)
PY
"$PDF_TOOLS" watermark "$work/blank.pdf" "$work/mark.pdf" "内部资料 请勿外传" --opacity 0.3 --color "#ff0000" >/dev/null
# The peers get the finished stamp; our time includes making it (fontconfig lookup, subsetting the
# CJK face, writing the template), about 0.1 s whatever the page count.
echo "watermark and encrypt: 500 pages"
ours=$(seconds "$PDF_TOOLS" watermark "$work/500.pdf" "$work/ours-wm.pdf" "内部资料 请勿外传" --opacity 0.3 --color "#ff0000")
peer=$(seconds qpdf "$work/500.pdf" --overlay "$work/mark.pdf" -- "$work/qpdf-wm.pdf")
ratio "watermark 500 pages" "$ours" "qpdf --overlay" "$peer"
peer=$(seconds /usr/bin/python3 -c '
import sys, PyPDF2
stamp = PyPDF2.PdfReader(sys.argv[2]).pages[0]
w = PyPDF2.PdfWriter()
for page in PyPDF2.PdfReader(sys.argv[1]).pages:
    page.merge_page(stamp)
    page.compress_content_streams()
    w.add_page(page)
w.write(sys.argv[3])' "$work/500.pdf" "$work/mark.pdf" "$work/pypdf2-wm.pdf")
ratio "watermark 500 pages" "$ours" "PyPDF2 merge_page" "$peer"
# The same on 3,000 pages, where the template's fixed cost (font lookup and subsetting of a CJK face,
# about 0.1 s) weighs less.
make_doc 3000 "$work/3000.pdf"
ours=$(seconds "$PDF_TOOLS" watermark "$work/3000.pdf" "$work/ours-wm.pdf" "内部资料 请勿外传" --opacity 0.3 --color "#ff0000")
peer=$(seconds qpdf "$work/3000.pdf" --overlay "$work/mark.pdf" -- "$work/qpdf-wm.pdf")
ratio "watermark 3000 pages" "$ours" "qpdf --overlay" "$peer"
ours=$(seconds "$PDF_TOOLS" encrypt "$work/500.pdf" "$work" -p bench-pw)
peer=$(seconds qpdf --encrypt bench-pw bench-pw 128 --use-aes=y -- "$work/500.pdf" "$work/qpdf-enc.pdf")
ratio "encrypt 500 pages (AES-128)" "$ours" "qpdf --encrypt" "$peer"
rm -rf "$work"
