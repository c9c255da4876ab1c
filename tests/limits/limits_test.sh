#!/usr/bin/env bash
# Hostile but valid documents stay within bounds: a 30,000 × 30,000 image made of a few megabytes of
# compressed zeros (a decompression bomb), 20,000 pages with a flat page tree, one page of 1,000,000
# path segments. Each command must succeed quickly with bounded memory and a readable result.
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

# The bomb: never inflated whole (2.6 GB of samples).
mkdir -p "$work/md" "$work/img" "$work/cmp"
if run "pdf2md bomb" 400 60 pdf2md "$work/in/bomb.pdf" -o "$work/md"; then
  # The image is kept as stored, and the Markdown links it.
  stored=$(ls "$work/md/images")
  [ -n "$stored" ] || fail "pdf2md bomb saved no image"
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

echo "limits: $failures failures"
[ $failures -eq 0 ]
