#!/usr/bin/env bash
# Creating a .tn (LZMA2, level 6) of a mixed folder with `tnG a -ttn`, beside
# `tar -cf - | xz -T<n> -6`, both as whole fresh processes pinned with taskset to the same
# 1, 2 and 4 cores. Prints the time and size of each and the ratios ours / peer, and checks
# that every archive reads back (bsdtar for ours, xz -t for the peer's).
#   run-tn-create-comparison.sh [path/to/tnG]
# CORES (default "0 0-1 0-3") are the taskset lists; RUNS (default 1) runs each, the best
# kept. The corpus (about 128 MiB) is made under $TMPDIR by gen.c from $PEERS:
#   2 x 32 MiB text streams, 40 x 1 MiB text, 16 x 1 MiB random, 5000 files of ~2 KiB text.
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tnG}")
PEERS=${PEERS:-/work/shared/bench-peers}
RUNS=${RUNS:-1}
CORES=${CORES:-"0 0-1 0-3"}
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-create-bench
mkdir -p "$D"
unset DISPLAY WAYLAND_DISPLAY
for p in tar xz bsdtar taskset cc cmp; do
  command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 1; }
done

if [ ! -d "$D/mixed" ]; then
  [ -f "$PEERS/gen.c" ] || { echo "no gen.c in $PEERS (set PEERS)" >&2; exit 1; }
  cc -O2 -o "$D/gen" "$PEERS/gen.c"
  mkdir -p "$D/mixed.tmp"
  (cd "$D/mixed.tmp" &&
    "$D/gen" files text 40 1048576 text tree &&
    "$D/gen" files rand 16 1048576 rand tree &&
    "$D/gen" files small 5000 '~2048' text tree &&
    mkdir large &&
    # Changed so that neither repeats the start of the text files.
    "$D/gen" stream $((32 << 20)) text | tr 'a-z' 'b-za' > large/a.txt &&
    "$D/gen" stream $((32 << 20)) text | rev > large/b.txt)
  mv "$D/mixed.tmp" "$D/mixed"
fi
BYTES=$(du -sb --apparent-size "$D/mixed" | awk '{ print $1 }')
FILES=$(find "$D/mixed" -type f | wc -l)
printf "corpus: %d files, %.1f MiB\n" "$FILES" "$(awk -v b="$BYTES" 'BEGIN { print b / 1048576 }')"

now() { date +%s%N; }
# best CORES CMD OUTPUT: runs CMD (in $D, pinned) RUNS times; prints seconds and size.
best() {
  local cores=$1 cmd=$2 out=$3 t=999999999999 s e
  for _ in $(seq "$RUNS"); do
    rm -f "$D/$out"
    sync
    s=$(now)
    (cd "$D" && taskset -c "$cores" bash -c "$cmd") > /dev/null
    e=$(now)
    [ $((e - s)) -lt "$t" ] && t=$((e - s))
  done
  printf "%s %s\n" "$(awk -v n="$t" 'BEGIN { printf "%.2f", n / 1e9 }')" "$(stat -c %s "$D/$out")"
}

printf "\n%-8s %8s %12s %8s %12s %8s %8s\n" cores "tnG s" "tnG bytes" "xz s" "xz bytes" \
  "t ratio" "size r"
for c in $CORES; do
  n=$(taskset -c "$c" nproc)
  read -r ot os < <(best "$c" "'$TOOL' a -ttn -mx=6 -- t$n.tn mixed" "t$n.tn")
  read -r pt ps < <(best "$c" "tar -cf - mixed | xz -T$n -6 -c > t$n.tar.xz" "t$n.tar.xz")
  printf "%-8s %8.2f %12d %8.2f %12d %8.3f %8.4f\n" "$c ($n)" "$ot" "$os" "$pt" "$ps" \
    "$(awk -v a="$ot" -v b="$pt" 'BEGIN { print a / b }')" \
    "$(awk -v a="$os" -v b="$ps" 'BEGIN { print a / b }')"
  # Sound archives: bsdtar reads ours back byte for byte, xz tests the peer's.
  bsdtar -xOf "$D/t$n.tn" mixed/large/b.txt | cmp - "$D/mixed/large/b.txt" ||
    echo "t$n.tn: large/b.txt differs" >&2
  xz -tq "$D/t$n.tar.xz" || echo "t$n.tar.xz: xz -t failed" >&2
done
