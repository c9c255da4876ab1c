#!/usr/bin/env bash
# Many files at once: 200 documents made from the corpus (its files up to 1.3 MB and 40 pages, each
# copied under names of its own), 20 of them damaged by truncation, through three commands given
# the folder, against the same commands run file after file (one process each, as without a run
# over many files), in the same run. The peer, file after file too: pdftotext for the Markdown,
# Ghostscript's /ebook for compression, qpdf --overlay for the watermark.
# Each run of the folder must have converted every good file (output present, PDFs with pages),
# named every damaged one on its own "Error:" line, left nothing else behind, and exited 1.
# Prints "NAME: ours X s, peer Y s, ratio Z" lines: the folder against ours file by file (the goal:
# at most 0.6 on two cores), and the folder against the peer file by file. Wall times (the run is
# about using the cores); REPEAT=n takes the best of n.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/batch"
repeat=${REPEAT:-1}
rm -rf "$work"; mkdir -p "$work/in"

# The corpus's small and middle-sized documents that open cleanly and are not protected.
sources=()
while IFS= read -r -d '' f; do
  [ "$(stat -c %s "$f")" -le 1300000 ] || continue
  pages=$(qpdf --show-npages "$f" 2>/dev/null) || continue
  [ "$pages" -ge 1 ] && [ "$pages" -le 40 ] || continue
  qpdf --requires-password "$f" >/dev/null 2>&1 && continue  # needs a password
  sources+=("$f")
done < <(find "$CORPUS" \( -path "$CORPUS/broken" -o -path "$CORPUS/encrypted" \) -prune -o -name '*.pdf' -print0 | sort -z)
echo "documents from ${#sources[@]} corpus files" >&2
damaged=0
for i in $(seq 1 200); do
  src=${sources[$(( (i - 1) % ${#sources[@]} ))]}
  name=$(printf '%03d-%s' "$i" "$(basename "$src")")
  if [ $((i % 10)) -eq 5 ]; then  # every tenth one cut off half-way, as a broken download
    head -c $(( $(stat -c %s "$src") / 2 )) "$src" > "$work/in/$name"
    damaged=$((damaged + 1))
  else
    cp "$src" "$work/in/$name"
  fi
done

# wall COMMAND...: best wall time of `repeat` runs, the command's own exit status ignored.
wall() { best_of "$repeat" any "$@"; }

# one_by_one COMMAND_TEMPLATE...: every file in turn, "{}" standing for it.
one_by_one() {
  local f a args
  for f in "$work"/in/*.pdf; do
    args=()
    for a in "$@"; do args+=("${a//\{\}/$f}"); done
    "${args[@]}" >/dev/null 2>&1 || true
  done
}

# check NAME OUT SUFFIX: the folder run's result: a readable output per good file; per damaged file
# either one "Error:" line naming it and no output, or (repaired) a readable output; nothing else,
# nothing temporary left, exit 1 when any failed.
check() {
  local name=$1 out=$2 suffix=$3 f base expected problems=0 named=0 repaired=0 textless=0 damaged_file
  for f in "$work"/in/*.pdf; do
    base=$(basename "$f" .pdf)
    expected="$out/$(printf "$suffix" "$base")"
    damaged_file=$(( 10#${base%%-*} % 10 == 5 ))
    if grep -qF "$f" "$work/stderr"; then
      named=$((named + 1))
      [ ! -e "$expected" ] || { echo "  $name: $base written though it failed" >&2; problems=$((problems + 1)); }
      if [ "$damaged_file" -eq 0 ]; then
        # A good file may only be refused for having no text to convert.
        if grep -F "$f" "$work/stderr" | grep -q "no text found"; then
          textless=$((textless + 1))
        else
          echo "  $name: $base refused: $(grep -F "$f" "$work/stderr" | head -c 200)" >&2; problems=$((problems + 1))
        fi
      fi
      continue
    fi
    [ "$damaged_file" -eq 1 ] && repaired=$((repaired + 1))
    if [ ! -s "$expected" ]; then
      echo "  $name: no $expected" >&2; problems=$((problems + 1))
    elif [[ $expected == *.pdf ]] && [ "$(pdfinfo "$expected" 2>/dev/null | awk '/^Pages:/ {print $2}')" -lt 1 ]; then
      echo "  $name: $expected has no page" >&2; problems=$((problems + 1))
    fi
  done
  local lines files left
  lines=$(grep -c '^Error: ' "$work/stderr" || true)
  files=$(find "$out" -mindepth 1 -maxdepth 1 -type f | wc -l)
  left=$(find "$out" -name '.pt-*' -o -name '.pdf2md-*' | wc -l)
  [ "$lines" -eq "$named" ] || { echo "  $name: $lines Error lines for $named failed files" >&2; problems=$((problems + 1)); }
  [ "$files" -eq $((200 - named)) ] || { echo "  $name: $files files in the output folder" >&2; problems=$((problems + 1)); }
  [ "$left" -eq 0 ] || { echo "  $name: $left temporary files left" >&2; problems=$((problems + 1)); }
  grep -q "pdftools-\|\.pt-" "$work/stderr" && { echo "  $name: a temporary file named" >&2; problems=$((problems + 1)); }
  echo "$name: $((200 - damaged - textless)) good ones done ($textless without text, refused as such); of $damaged damaged $((named - textless)) named with their cause and $repaired repaired; $problems problems" >&2
}

run_case() {
  local name=$1 suffix=$2; shift 2
  local peer_name=$1; shift
  local -a ours_folder ours_each peer_each
  local split=0 a
  for a in "$@"; do
    if [ "$a" = "--" ]; then split=$((split + 1)); continue; fi
    case $split in 0) ours_folder+=("$a") ;; 1) ours_each+=("$a") ;; 2) peer_each+=("$a") ;; esac
  done
  rm -rf "$work/out"; mkdir -p "$work/out"
  local t_folder=0
  s=$(date +%s.%N)
  "$PDF_TOOLS" "${ours_folder[@]}" >/dev/null 2>"$work/stderr"; rc=$?
  e=$(date +%s.%N)
  t_folder=$(printf '%.2f' "$(echo "$e - $s" | bc -l)")
  [ "$rc" -eq 1 ] || echo "  $name: exit $rc, expected 1 (some files fail)" >&2
  check "$name" "$work/out" "$suffix"
  if [ "$repeat" -gt 1 ]; then
    t_folder=$(printf '%.2f' "$(wall "$PDF_TOOLS" "${ours_folder[@]}")")
  fi
  rm -rf "$work/out"; mkdir -p "$work/out"
  local t_each t_peer
  t_each=$(printf '%.2f' "$(wall one_by_one "$PDF_TOOLS" "${ours_each[@]}")")
  rm -rf "$work/out"; mkdir -p "$work/out"
  t_peer=$(printf '%.2f' "$(wall one_by_one "${peer_each[@]}")")
  ratio "$name, folder vs file by file" "$t_folder" "ours file by file" "$t_each"
  ratio "$name, folder vs peer file by file" "$t_folder" "$peer_name" "$t_peer"
}

set +e
run_case "markdown" "%s.md" "pdftotext" \
  pdf2md "$work/in" -o "$work/out" -- pdf2md "{}" -o "$work/out" -- pdftotext "{}" "$work/out/x.txt"
run_case "compress" "%s.pdf" "gs /ebook" \
  compress "$work/in" "$work/out" -- compress "{}" "$work/out" -- \
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile="$work/out/x.pdf" "{}"
stamp="$work/stamp.pdf"
"$PDF_TOOLS" watermark "${sources[0]}" "$work/stamp-src.pdf" "DRAFT" >/dev/null 2>&1
qpdf --empty --pages "$work/stamp-src.pdf" 1 -- "$stamp"
run_case "watermark" "水印-%s.pdf" "qpdf --overlay" \
  watermark "$work/in" "$work/out" "DRAFT" -- watermark "{}" "$work/out" "DRAFT" -- \
  qpdf "{}" --overlay "$stamp" --repeat=1 -- "$work/out/x.pdf"
