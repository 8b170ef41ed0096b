#!/usr/bin/env bash
# Times extraction by Velmora's engine beside the usual tools, each run in a fresh process
# into a fresh folder, pinned with taskset, and prints the ratios against the goals.
#   extract-comparison.sh [path/to/tn_extract_tool]
# Inputs are made once under $TMPDIR/tn-extract-bench and kept for later runs.
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tn_extract_tool}")
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-extract-bench
mkdir -p "$D"
ONE=${TN_BENCH_CPU:-2}
FOUR=${TN_BENCH_CPUS:-2-5}

make_inputs() {
  [ -f "$D/big-deflate.zip" ] && return
  echo "making inputs in $D (once)..." >&2
  rm -rf "$D/src" && mkdir -p "$D/src/big" "$D/src/small"
  # 64 MiB of program files and text as a corpus; 1000 members of 1 MiB cut from it.
  { cat /usr/lib/x86_64-linux-gnu/*.so* /usr/share/common-licenses/* 2>/dev/null || true; } |
    head -c $((64 << 20)) > "$D/corpus" || true
  for i in $(seq 0 999); do
    dd if="$D/corpus" of="$D/src/big/m$i.bin" bs=1M skip=$((i % 64)) count=1 status=none
  done
  (cd "$D/src" && zip -qr -6 "$D/big-deflate.zip" big && zip -qr -0 "$D/big-store.zip" big &&
     tar -cf "$D/big.tar" big)
  # 101 011 small entries: 1 001 folders and 100 010 files of 100 bytes to 4 KiB.
  awk -v root="$D/src/small" 'BEGIN {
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
  (cd "$D/src" && zip -qr "$D/small.zip" small && tar -cf "$D/small.tar" small)
  # One 4 GiB member of real data for the memory check.
  for _ in $(seq 64); do cat "$D/corpus"; done > "$D/src/huge.bin"
  (cd "$D/src" && zip -q -1 "$D/huge.zip" huge.bin)
  rm -rf "$D/src"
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

make_inputs
cd "$D"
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
o=$(run taskset -c "$ONE" "$TOOL" small.zip out)
p=$(run taskset -c "$ONE" unzip -q small.zip -d out)
line "101 011 entries zip, 1 thread" "$o" "unzip -q" "$p" 1.0
o=$(run taskset -c "$ONE" "$TOOL" small.tar out)
p=$(run taskset -c "$ONE" tar -xf small.tar -C out)
line "101 011 entries tar, 1 thread" "$o" "GNU tar" "$p" 1.0
rm -rf "$D/out" && mkdir -p "$D/out"
echo "4 GiB member: $("$TOOL" huge.zip out 2>&1 | sed -n 's/.*peak RSS */peak RSS /p')"
rm -rf "$D/out"
