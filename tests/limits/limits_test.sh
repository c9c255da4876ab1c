#!/usr/bin/env bash
# Hostile but valid documents stay within bounds: a 30,000 × 30,000 image made of a few megabytes of
# compressed zeros (a decompression bomb), 20,000 pages with a flat page tree, one page of 1,000,000
# path segments: each command succeeds quickly with bounded memory and a readable result. A page of
# 14,400 × 14,400 points, a JBIG2 image of 60,000 × 60,000 pixels and forms that draw a billion
# rectangles: each command ends well within a minute, with bounded memory and one line naming the
# file and the page (or, where the operation can do without, a result).
# Usage: limits_test.sh PDF_TOOLS
set -uo pipefail
tools=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_limit_pdfs.py" "$work/in" 1000000 20000 30000 || exit 1
failures=0
# Sanitizer builds carry shadow memory and quarantine: scale the memory bounds (scripts/sanitize).
slack=${PDFTOOLS_MEMORY_SLACK:-1}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME MAX_MIB SECONDS command args...: exit 0 within the time, peak memory below MAX_MIB.
run() {
  local name=$1 max=$(($2 * slack)) secs=$3
  shift 3
  /usr/bin/time -f '%M' -o "$work/rss" timeout -k 5 "$secs" "$tools" "$@" >"$work/stdout" 2>"$work/stderr"
  local rc=$? rss
  rss=$(( $(tail -1 "$work/rss") / 1024 ))
  echo "$name: exit $rc, peak $rss MiB"
  [ $rc -eq 0 ] || { fail "$name exited with $rc: $(head -c 200 "$work/stderr")"; return 1; }
  [ "$rss" -lt "$max" ] || fail "$name used $rss MiB (limit $max)"
}

# refused NAME MAX_MIB SECONDS WORDS command args...: exit 1 within the time, peak memory below
# MAX_MIB, one line on stderr naming the file and its page 1 and holding WORDS.
refused() {
  local name=$1 max=$(($2 * slack)) secs=$3 words=$4 file
  shift 4
  file=$(printf '%s\n' "$@" | grep '\.pdf$' | head -1)
  /usr/bin/time -f '%M' -o "$work/rss" timeout -k 5 "$secs" "$tools" "$@" >"$work/stdout" 2>"$work/stderr"
  local rc=$? rss
  rss=$(( $(tail -1 "$work/rss") / 1024 ))
  echo "$name: exit $rc, peak $rss MiB: $(head -c 200 "$work/stderr")"
  [ $rc -eq 1 ] || { fail "$name exited with $rc"; return 1; }
  [ "$rss" -lt "$max" ] || fail "$name used $rss MiB (limit $max)"
  [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "$name: not one line on stderr"
  grep -qF "page 1 of $file" "$work/stderr" || fail "$name: the message names no file and page"
  grep -qF "$words" "$work/stderr" || fail "$name: the message does not say \"$words\""
}

# The bomb: never inflated whole (2.6 GB of samples).
mkdir -p "$work/md" "$work/img" "$work/cmp"
if run "pdf2md bomb" 400 60 pdf2md "$work/in/bomb.pdf" -o "$work/md"; then
  # The image is decoded at a fraction of its size, as a PNG the Markdown links.
  stored=$(ls "$work/md/images")
  [ "$(file -b --mime-type "$work/md/images/$stored")" = image/png ] || fail "pdf2md bomb saved no PNG: $stored"
  grep -q "images/$stored" "$work/md/bomb.md" || fail "pdf2md bomb: no link to images/$stored"
fi
if run "pdf2images bomb" 400 120 pdf2images "$work/in/bomb.pdf" -o "$work/img"; then
  n=$(ls "$work/img" | wc -l)
  [ "$n" -eq 1 ] || fail "pdf2images bomb wrote $n images"
fi
if run "compress bomb" 400 120 compress "$work/in/bomb.pdf" "$work/cmp"; then
  out=$(ls "$work/cmp"/*.pdf 2>/dev/null | head -1)
  [ -n "$out" ] && [ "$(pdfinfo "$out" 2>/dev/null | awk '/^Pages:/ {print $2}')" = 1 ] \
    || fail "compress bomb: no readable one-page result"
fi

# 20,000 pages: page lookups must not walk the page tree each time (quadratic).
if run "pdf2text pages" 400 60 pdf2text "$work/in/pages.pdf"; then
  n=$(grep -c "The same page again" "$work/stdout")
  [ "$n" -eq 20000 ] || fail "pdf2text pages: $n pages of text, expected 20000"
fi

# 1,000,000 segments on one page.
run "pdf2text segments" 400 60 pdf2text "$work/in/segments.pdf"
mkdir -p "$work/md2"
if run "pdf2md segments" 600 60 pdf2md "$work/in/segments.pdf" -o "$work/md2"; then
  grep -q "A drawing of many segments" "$work/md2/segments.md" || fail "pdf2md segments: the caption is missing"
fi

# A page of 14,400 x 14,400 points: at 150 dpi it would be 900 million pixels.
refused "pdf2images huge page" 200 60 "30000 x 30000 pixels at 150 dpi" pdf2images "$work/in/hugepage.pdf" -o "$work/img2" --dpi 150
mkdir -p "$work/ocr"
refused "ocr huge page" 200 60 "60000 x 60000 pixels at 300 dpi" ocr "$work/in/hugepage.pdf" "$work/ocr"

# A 60 KB JBIG2 image that decodes to 60,000 x 60,000 pixels: refused unread where a page is drawn,
# left out of the Markdown (which then holds nothing, so none is written).
refused "pdf2images jbig2" 200 60 "60000 x 60000 pixels" pdf2images "$work/in/jbig2.pdf" -o "$work/img3"
refused "ocr jbig2" 200 60 "60000 x 60000 pixels" ocr "$work/in/jbig2.pdf" "$work/ocr"
mkdir -p "$work/md3"
timeout -k 5 60 "$tools" pdf2md "$work/in/jbig2.pdf" -o "$work/md3" >"$work/stdout" 2>"$work/stderr"
rc=$?
echo "pdf2md jbig2: exit $rc: $(head -c 200 "$work/stderr")"
[ $rc -eq 1 ] && grep -qF "no text found" "$work/stderr" || fail "pdf2md jbig2 did not refuse a Markdown of nothing"
[ -z "$(ls -A "$work/md3")" ] || fail "pdf2md jbig2 left something behind: $(ls -A "$work/md3")"

# Forms nested nine deep, ten each: a billion rectangles. Every reader of pages stops at its time limit.
refused "pdf2images forms" 600 60 "took longer than" pdf2images "$work/in/forms.pdf" -o "$work/img4"
refused "pdf2text forms" 600 60 "took longer than" pdf2text "$work/in/forms.pdf"
refused "pdf2md forms" 1500 60 "took longer than" pdf2md "$work/in/forms.pdf" -o "$work/md4"

echo "limits: $failures failures"
[ $failures -eq 0 ]
