#!/usr/bin/env bash
# The zip methods of `tnG a` on a 200 MB mixed corpus, beside `zip -q` (deflate) and, for
# context, xz and zstd over a tar of the same files, in one run. Each method at the
# writer's default level (6: deflate 6, bzip2 600 kB blocks, liblzma preset 6, zstd 7),
# once on every processor and once on one (-mmt=1; the peers run on one thread).
#   run-method-comparison.sh [path/to/tnG]
# The corpus comes from the shared benchmark generator (gen.c beside mkdata.sh, in $PEERS):
#   100 x 1 MiB word text, 40 x 1 MiB random, 20 000 files of ~512 B text, 2 x 24 MiB text
# (the large ones take the streaming path). RUNS (default 1) runs per command, the best kept.
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tnG}")
PEERS=${PEERS:-/work/shared/bench-peers}
RUNS=${RUNS:-1}
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-method-bench
mkdir -p "$D"
unset DISPLAY WAYLAND_DISPLAY
for p in zip unzip xz zstd bsdtar cc; do
  command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 1; }
done

if [ ! -d "$D/mixed" ]; then
  [ -f "$PEERS/gen.c" ] || { echo "no gen.c in $PEERS (set PEERS)" >&2; exit 1; }
  cc -O2 -o "$D/gen" "$PEERS/gen.c"
  mkdir -p "$D/mixed.tmp"
  (cd "$D/mixed.tmp" &&
    "$D/gen" files text 100 1048576 text tree &&
    "$D/gen" files rand 40 1048576 rand tree &&
    "$D/gen" files small 20000 '~512' text tree &&
    mkdir large &&
    # Changed so that neither repeats the start of the text files.
    "$D/gen" stream $((24 << 20)) text | tr 'a-z' 'b-za' > large/a.txt &&
    "$D/gen" stream $((24 << 20)) text | rev > large/b.txt)
  mv "$D/mixed.tmp" "$D/mixed"
fi
BYTES=$(du -sb --apparent-size "$D/mixed" | awk '{ print $1 }')
FILES=$(find "$D/mixed" -type f | wc -l)
printf "corpus: %d files, %.1f MB\n" "$FILES" "$(awk -v b="$BYTES" 'BEGIN { print b / 1e6 }')"

now() { date +%s%N; }
# best NAME CMD OUTPUT: runs CMD (in $D) RUNS times; prints seconds and the size of OUTPUT.
best() {
  local name=$1 cmd=$2 out=$3 t=999999999999 s e
  for _ in $(seq "$RUNS"); do
    rm -f "$D/$out"
    sync
    s=$(now)
    (cd "$D" && eval "$cmd") > /dev/null
    e=$(now)
    [ $((e - s)) -lt "$t" ] && t=$((e - s))
  done
  local size
  size=$(stat -c %s "$D/$out")
  printf "%s %s %s\n" "$name" "$(awk -v n="$t" 'BEGIN { printf "%.2f", n / 1e9 }')" "$size"
}

RESULTS=$D/results.txt
: > "$RESULTS"
best "zip-q(deflate6,1thr)" "zip -q -r t.zip mixed" t.zip >> "$RESULTS"
best "tar|xz-T1(-6)" "bsdtar -cf - mixed | xz -T1 -c > t.tar.xz" t.tar.xz >> "$RESULTS"
best "tar|zstd(-3,1thr)" "bsdtar -cf - mixed | zstd -q -T1 -c > t.tar.zst" t.tar.zst >> "$RESULTS"
for m in Deflate Store BZip2 LZMA XZ Zstd; do
  best "tnG-$m" "'$TOOL' a -mm=$m -- t-$m.zip mixed" "t-$m.zip" >> "$RESULTS"
  best "tnG-$m-mmt1" "'$TOOL' a -mm=$m -mmt=1 -- t1-$m.zip mixed" "t1-$m.zip" >> "$RESULTS"
done

ZIP_T=$(awk '$1 ~ /^zip-q/ { print $2 }' "$RESULTS")
ZIP_S=$(awk '$1 ~ /^zip-q/ { print $3 }' "$RESULTS")
printf "\n%-22s %9s %12s %8s %10s %10s\n" "" "seconds" "bytes" "ratio" "t/zip-q" "size/zip-q"
awk -v zt="$ZIP_T" -v zs="$ZIP_S" -v total="$BYTES" '{
  printf "%-22s %9.2f %12d %8.3f %10.2f %10.3f\n", $1, $2, $3, $3 / total, $2 / zt, $3 / zs
}' "$RESULTS"

# The archives are sound: unzip tests what it can read (deflate, store, bzip2), and
# bsdtar reads one file of each of the others back.
for m in Deflate Store BZip2; do
  unzip -tq "$D/t-$m.zip" > /dev/null && echo "t-$m.zip: unzip -t OK"
done
for m in LZMA XZ Zstd; do
  if bsdtar -xOf "$D/t-$m.zip" mixed/large/b.txt > "$D/out" 2> "$D/err"; then
    status="bsdtar exits 0"
  else
    status="bsdtar fails: $(head -1 "$D/err")"
  fi
  cmp -s "$D/out" "$D/mixed/large/b.txt" && same="same bytes" || same="DIFFERENT bytes"
  echo "t-$m.zip: mixed/large/b.txt read back by bsdtar: $same, $status"
done
rm -f "$D/out" "$D/err"
rm -f "$D"/t*.zip "$D"/t.tar.*
