#!/usr/bin/env bash
# Times extraction by Velmora's engine beside the usual tools, each run in a fresh process
# into a fresh folder, pinned with taskset, and prints the ratios against the goals.
#   extract-comparison.sh [path/to/tn_extract_tool]
# Inputs are made once under $TMPDIR/tn-extract-bench and kept for later runs. The cores:
# TN_BENCH_CPU (one), TN_BENCH_CPUS2 (two), TN_BENCH_CPUS (four).
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tn_extract_tool}")
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-extract-bench
mkdir -p "$D"
ONE=${TN_BENCH_CPU:-2}
TWO=${TN_BENCH_CPUS2:-2-3}
FOUR=${TN_BENCH_CPUS:-2-5}

make_small() {
  [ -f "$D/small.tar" ] && return
  echo "making the small entries in $D (once)..." >&2
  rm -rf "$D/src-small" && mkdir -p "$D/src-small/small"
  # 101 011 small entries: 1 001 folders and 100 010 files of 100 bytes to 4 KiB.
  awk -v root="$D/src-small/small" 'BEGIN {
    srand(1)
    for (d = 0; d < 1001; d++) {
      dir = sprintf("%s/d%04d", root, d); system("mkdir -p " dir)
      n = d < 1000 ? 100 : 10
      for (f = 0; f < n; f++) {
        file = sprintf("%s/f%02d.txt", dir, f); s = ""; k = 20 + int(rand() * 380)
        for (i = 0; i < k; i++) s = s d " " f " "
        printf "%s", s > file; close(file)
      }
    }
  }'
  (cd "$D/src-small" && rm -f "$D/small.zip" && zip -qr "$D/small.zip" small &&
     tar -cf "$D/small.tar" small)
  rm -rf "$D/src-small"
}

make_inputs() {
  [ -f "$D/huge.zip" ] && return
  echo "making inputs in $D (once)..." >&2
  rm -rf "$D/src" && mkdir -p "$D/src/big"
  # 64 MiB of program files and text as a corpus; 1000 members of 1 MiB cut from it.
  { cat /usr/lib/x86_64-linux-gnu/*.so* /usr/share/common-licenses/* 2>/dev/null || true; } |
    head -c $((64 << 20)) > "$D/corpus" || true
  for i in $(seq 0 999); do
    dd if="$D/corpus" of="$D/src/big/m$i.bin" bs=1M skip=$((i % 64)) count=1 status=none
  done
  (cd "$D/src" && zip -qr -6 "$D/big-deflate.zip" big && zip -qr -0 "$D/big-store.zip" big &&
     tar -cf "$D/big.tar" big)
  # One 4 GiB member of real data for the memory check.
  for _ in $(seq 64); do cat "$D/corpus"; done > "$D/src/huge.bin"
  (cd "$D/src" && zip -q -1 "$D/huge.zip" huge.bin)
  rm -rf "$D/src"
}

# A 1 GiB .tar.gz of 1000 members of 1 MiB cut from program files and text (gzip -6).
make_targz() {
  [ -f "$D/big.tar.gz" ] && return
  echo "making big.tar.gz in $D (once)..." >&2
  rm -rf "$D/src-gz" && mkdir -p "$D/src-gz/big"
  { cat /usr/lib/x86_64-linux-gnu/*.so* /usr/share/common-licenses/* 2>/dev/null || true; } |
    head -c $((64 << 20)) > "$D/corpus-gz" || true
  for i in $(seq 0 999); do
    dd if="$D/corpus-gz" of="$D/src-gz/big/m$i.bin" bs=1M skip=$((i % 64)) count=1 status=none
  done
  (cd "$D/src-gz" && tar -cf - big | gzip -6 > "$D/big.tar.gz.part" && mv "$D/big.tar.gz.part" "$D/big.tar.gz")
  rm -rf "$D/src-gz" "$D/corpus-gz"
}

# Wall seconds of one run in a fresh output folder (the folder is removed afterwards,
# outside the timing); the best of three.
run() {
  local best="" t
  for _ in 1 2 3; do
    rm -rf "$D/out" && mkdir -p "$D/out" && sync
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  rm -rf "$D/out"
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
line() { printf "%-34s ours %6.2f s  %-10s %6.2f s  ratio %s  (goal <= %s)\n" "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")" "$5"; }

# TN_BENCH_ROWS=small runs only the rows of the small entries, targz only the .tar.gz rows.
ROWS=${TN_BENCH_ROWS:-all}
TNG=$(dirname "$TOOL")/tnG
if [ "$ROWS" = all ] || [ "$ROWS" = targz ]; then
  make_targz
  cd "$D"
  # Whole fresh processes of the command-line tool beside GNU tar reading through igzip.
  for cores in "$ONE" "$FOUR"; do
    n=$(taskset -c "$cores" nproc)
    o=$(run taskset -c "$cores" "$TNG" x -y -oout big.tar.gz)
    p=$(run taskset -c "$cores" tar -I igzip -xf big.tar.gz -C out)
    line "1 GiB tar.gz, $n core(s)" "$o" "tar -I igzip" "$p" 1.0
  done
  [ "$ROWS" = targz ] && exit 0
fi
make_small
[ "$ROWS" = small ] || make_inputs
cd "$D"
if [ "$ROWS" != small ]; then
o=$(run taskset -c "$ONE" "$TOOL" big-deflate.zip out)
p=$(run taskset -c "$ONE" bsdtar -xf big-deflate.zip -C out)
line "1 GiB zip, 1000 deflate, 1 core" "$o" bsdtar "$p" 0.5
o4=$(run taskset -c "$FOUR" "$TOOL" big-deflate.zip out)
line "1 GiB zip, 1000 deflate, 4 cores" "$o4" bsdtar "$p" 0.2
o=$(run taskset -c "$ONE" "$TOOL" big-store.zip out)
p=$(run taskset -c "$ONE" bsdtar -xf big-store.zip -C out)
line "1 GiB zip, 1000 stored, 1 core" "$o" bsdtar "$p" 0.7
o=$(run taskset -c "$ONE" "$TOOL" big.tar out)
p=$(run taskset -c "$ONE" bsdtar -xf big.tar -C out)
line "1 GiB tar, 1 core" "$o" bsdtar "$p" 1.0
fi
# The small entries through the command-line tool, a whole fresh process like the peer,
# both on the same 1, 2 and 4 cores: more cores never make it slower.
for cores in "$ONE" "$TWO" "$FOUR"; do
  n=$(taskset -c "$cores" nproc)
  o=$(run taskset -c "$cores" "$TNG" x -y -oout small.zip)
  p=$(run taskset -c "$cores" unzip -q small.zip -d out)
  line "101 011 entries zip, $n core(s)" "$o" "unzip -q" "$p" "$([ "$n" -ge 4 ] && echo 0.5 || echo 1.0)"
  o=$(run taskset -c "$cores" "$TNG" x -y -oout small.tar)
  p=$(run taskset -c "$cores" tar -xf small.tar -C out)
  line "101 011 entries tar, $n core(s)" "$o" "GNU tar" "$p" "$([ "$n" -ge 4 ] && echo 0.6 || echo 1.0)"
done
[ "$ROWS" = small ] && exit 0
rm -rf "$D/out" && mkdir -p "$D/out"
echo "4 GiB member: $("$TOOL" huge.zip out 2>&1 | sed -n 's/.*peak RSS */peak RSS /p')"
rm -rf "$D/out"
