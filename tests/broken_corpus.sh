#!/usr/bin/env bash
# Every damaged file of the corpus through every pdf_tools command: no crash, no hang (each call has
# a time limit), and either a result (repaired) or exactly one clear line on stderr.
# Usage: broken_corpus.sh PDF_TOOLS CORPUS_DIR   (prints a table of outcomes)
set -uo pipefail
tools=$1
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
failures=0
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
    if [ $rc -eq 0 ]; then outcome="ok"
    elif [ $rc -eq 124 ] || [ $rc -eq 137 ]; then outcome="HANG"; failures=$((failures + 1))
    elif [ $rc -gt 128 ]; then outcome="CRASH (signal $((rc - 128)))"; failures=$((failures + 1))
    elif [ "$lines" -ne 1 ]; then outcome="UNCLEAR ($lines stderr lines)"; failures=$((failures + 1))
    else outcome="error: $(head -c 90 "$work/stderr")"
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
COMMANDS
done
echo "broken inputs: $failures failures"
[ $failures -eq 0 ]
