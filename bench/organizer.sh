#!/usr/bin/env bash
# The window's tab 编辑 on a 2,000-page document (and the corpus' 619-page one): time from opening
# to the first screen of thumbnails and to every thumbnail, against `mutool draw` of the same pages
# at the same size; the longest event the window's thread handled while scrolling through the whole
# document; peak memory. The window runs offscreen, driven by bench/organizer_drive.cpp.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$BENCH_OUT/organizer"
rm -rf "$work"; mkdir -p "$work"
cmake --build "$BUILD_DIR" --target organizer_drive >/dev/null
drive="$BUILD_DIR/gui/organizer_drive"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8

make_doc 2000 "$work/2000.pdf"

# field FILE KEY: the number after the ": " of the driver's line that starts with KEY.
field() { grep -m1 "^$2" "$1" | sed -E 's/^[^:]*: ([0-9.]+).*/\1/'; }
# best FILE... KEY: the smallest of that number over several runs; worst: the largest.
best() { local key=${!#}; for f in "${@:1:$#-1}"; do field "$f" "$key"; done | sort -g | head -1; }
worst() { local key=${!#}; for f in "${@:1:$#-1}"; do field "$f" "$key"; done | sort -g | tail -1; }

for doc in "$work/2000.pdf" "$CORPUS/large/unst__DA-619p.pdf"; do
  if [ ! -f "$doc" ]; then echo "skipped: $doc is missing"; continue; fi
  name=$(basename "$doc")
  runs=()
  for i in 1 2 3; do
    "$drive" "$doc" "$work/screen" >"$work/run$i.txt" 2>/dev/null
    runs+=("$work/run$i.txt")
  done
  pages=$(sed -nE 's/^document: .*, ([0-9]+) pages/\1/p' "$work/run1.txt")
  screen=$(cat "$work/screen")
  box=$(sed -nE 's/^all [0-9]+ thumbnails \(([0-9]+) px.*/\1/p' "$work/run1.txt")
  echo "$name: $pages pages, thumbnails of $box px, first screen $screen of them, $(nproc) cores"
  echo "open (pages listed): $(best "${runs[@]}" "open") s"
  echo "first thumbnail after opening: $(best "${runs[@]}" "first thumbnail") s (goal 0.5 s)"
  ours=$(best "${runs[@]}" "first screen")
  peer=$(seconds mutool draw -q -w "$box" -h "$box" -F pnm -o /dev/null "$doc" "1-$screen")
  ratio "first screen of thumbnails, $name" "$ours" "mutool draw (same pages, same size)" "$peer"
  ours=$(best "${runs[@]}" "all")
  peer=$(seconds mutool draw -q -w "$box" -h "$box" -F pnm -o /dev/null "$doc")
  ratio "every thumbnail, $name" "$ours" "mutool draw" "$peer"
  grep -h "^scroll through" "${runs[@]}" | head -1
  echo "longest event on the window's thread while opening and scrolling: $(worst "${runs[@]}" "longest event") ms," \
    "of which it ran $(worst "${runs[@]}" "longest time") ms (the rest: waiting for a core), worst of 3 runs (goal 50 ms)"
  ours=$(worst "${runs[@]}" "peak memory")
  peer=$( (/usr/bin/time -f '%M' mutool draw -q -w "$box" -h "$box" -F pnm -o /dev/null "$doc" >/dev/null) 2>&1 | tail -1)
  echo "peak memory: $ours MB (goal 400 MB); mutool draw of every thumbnail: $((peer / 1024)) MB"
done
rm -rf "$work"
