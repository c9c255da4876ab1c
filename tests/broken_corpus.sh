#!/usr/bin/env bash
# Every damaged file of the corpus through every pdf_tools command: no crash, no hang (each call has
# a time limit), and either a result (repaired) that is not empty and whose PDFs have pages in
# every reader, or exactly one clear line on stderr and nothing left in the output folder.
# Usage: broken_corpus.sh PDF_TOOLS CORPUS_DIR   (prints a table of outcomes)
set -uo pipefail
tools=$1
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
failures=0

# The page count `reader` finds in a PDF, opened without a password or with encrypt's.
pages_in() {
  local reader=$1 f=$2 pw n
  for pw in "" secret; do
    case $reader in
      qpdf) n=$(qpdf --show-npages --password="$pw" "$f" 2>/dev/null) ;;
      mutool) n=$(mutool info -p "$pw" "$f" 2>/dev/null | sed -n 's/^Pages: //p') ;;
      pdfinfo) n=$(pdfinfo -upw "$pw" "$f" 2>/dev/null | sed -n 's/^Pages: *//p') ;;
    esac
    if [ -n "$n" ]; then echo "$n"; return; fi
  done
}

# After a command said it succeeded: " EMPTY …" when what it gave is empty or a PDF without a page
# (as any of qpdf, MuPDF and poppler reads it, without a password or with encrypt's); nothing when
# the result holds something.
empty_result() {
  local cmd=$1 args=$2
  case "$cmd $args" in
    *" -o "*) ;;
    pdfmeta*|pdf2text*|pdf2html*) [ -s "$work/stdout" ] || echo " EMPTY (nothing printed)"; return ;;
  esac
  if [ -z "$(find "$work/out" -type f -print -quit)" ]; then echo " EMPTY (nothing written)"; return; fi
  local f pages reader
  while IFS= read -r -d '' f; do
    if [ ! -s "$f" ]; then echo " EMPTY ($(basename "$f") has no bytes)"; return; fi
    case $f in
      *.pdf)
        for reader in qpdf mutool pdfinfo; do
          pages=$(pages_in "$reader" "$f")
          if [ -z "$pages" ] || [ "$pages" -lt 1 ]; then
            echo " EMPTY ($(basename "$f") has ${pages:-no} pages in $reader)"; return
          fi
        done ;;
    esac
  done < <(find "$work/out" -type f -print0)
}

printf '%-40s %-12s %s\n' file command outcome
for f in "$corpus"/broken/*.pdf; do
  name=$(basename "$f")
  # command name and its arguments: the file as {}, a folder holding only a copy of it as {dir}, and
  # the output folder as {out}
  while IFS='|' read -r cmd args; do
    [ -n "$cmd" ] || continue
    rm -rf "$work/out" "$work/dir"; mkdir -p "$work/out" "$work/dir"
    cp "$f" "$work/dir/"
    eval "set -- $args"
    argv=()
    for a in "$@"; do
      a=${a//\{\}/$f}
      a=${a//\{dir\}/$work/dir}
      argv+=("${a//\{out\}/$work/out}")
    done
    timeout -k 5 60 "$tools" "$cmd" "${argv[@]}" >"$work/stdout" 2>"$work/stderr"
    rc=$?
    lines=$(wc -l <"$work/stderr")
    if [ $rc -eq 0 ]; then outcome="ok$(empty_result "$cmd" "$args")"
      case $outcome in ok) ;; *) failures=$((failures + 1)) ;; esac
    elif [ $rc -eq 124 ] || [ $rc -eq 137 ]; then outcome="HANG"; failures=$((failures + 1))
    elif [ $rc -gt 128 ]; then outcome="CRASH (signal $((rc - 128)))"; failures=$((failures + 1))
    elif [ "$lines" -ne 1 ]; then outcome="UNCLEAR ($lines stderr lines)"; failures=$((failures + 1))
    else outcome="error: $(head -c 90 "$work/stderr")"
    fi
    # A failure leaves nothing behind: no temporary file, no part of an output.
    if [ $rc -ne 0 ] && [ -n "$(ls -A "$work/out")" ]; then
      outcome="$outcome; LEFT $(ls -A "$work/out" | head -c 60)"; failures=$((failures + 1))
    fi
    # The input is never modified, whatever happened.
    if ! cmp -s "$f" "$work/dir/$name"; then outcome="$outcome; INPUT CHANGED"; failures=$((failures + 1)); fi
    printf '%-40s %-12s %s\n' "$name" "$cmd" "$outcome"
  done <<'COMMANDS'
pdfmeta|"{}"
pdf2text|"{}"
pdf2html|"{}"
pdf2images|"{}" -o "{out}"
compress|"{}" "{out}"
pdf2word|"{}" "{out}"
pdf2excel|"{}" "{out}"
pdf2md|"{}" -o "{out}"
ocr|"{}" "{out}"
merge|"{dir}" "{out}"
split|"{}" "{out}"
pages|"{}" -o "{out}/pages.pdf" --select "z-1,1" --rotate 1:90 --blank 1
encrypt|"{}" "{out}" -p secret
decrypt|"{}" "{out}" -p secret
watermark|"{}" "{out}/stamped.pdf" "Draft 草稿"
watermark|"{dir}" "{out}" "Draft 草稿"
pdf2text|"{dir}" -o "{out}"
pdf2html|"{}" -o "{out}"
COMMANDS
done
echo "broken inputs: $failures failures"
[ $failures -eq 0 ]
