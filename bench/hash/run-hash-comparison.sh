#!/usr/bin/env bash
# Times the checksum command's disk run against the usual tools, each in a fresh process
# pinned to the same cores, in the same run, and prints the throughput ratios.
#   run-hash-comparison.sh [path/to/tn_bench_hash]
# Inputs are made under $TMPDIR and kept: a 1 GiB file and 10 000 files of 64 KiB.
# CORES (default: 0-7) are the cores every program may use. TN_BENCH_ROWS=tool runs only
# the rows of the command-line tool (`tnG h`), on TOOL_CORES (default: "2 2-3 2-5").
set -euo pipefail
BENCH=${1:-$(dirname "$0")/../bin/tn_bench_hash}
export TMPDIR=${TMPDIR:-/tmp}
CORES=${CORES:-0-7}
NCORES=$(taskset -c "$CORES" nproc)
BIG=$TMPDIR/tn-hash-1GiB.bin
TREE=$TMPDIR/tn-hash-10000x64k
ZIP=$TMPDIR/tn-hash-1GiB.zip
ARCBENCH=$(dirname "$BENCH")/tn_bench_hash_archive

ROWS=${TN_BENCH_ROWS:-all}
if [ ! -s "$BIG" ] && [ "$ROWS" != tool ]; then
  head -c $((1 << 30)) /dev/urandom > "$BIG"
fi
if [ ! -d "$TREE" ]; then
  mkdir -p "$TREE.tmp"
  head -c $((10000 * 65536)) /dev/urandom | split -b 65536 -a 5 -d - "$TREE.tmp/f"
  mv "$TREE.tmp" "$TREE"
fi
if [ ! -s "$ZIP" ] && [ "$ROWS" != tool ]; then
  # About 1 GiB of text in 17 deflated members.
  rm -rf "$ZIP.src" && mkdir -p "$ZIP.src"
  head -c $((768 << 20)) /dev/urandom | base64 -w 76 | split -b $((64 << 20)) -d - "$ZIP.src/part"
  (cd "$ZIP.src" && zip -q -1 -r "$ZIP" .)
  rm -rf "$ZIP.src"
fi
# Page cache warm: every program reads from memory.
[ "$ROWS" = tool ] || cat "$BIG" > /dev/null
find "$TREE" -type f -exec cat {} + > /dev/null

# Best wall time of five runs, in milliseconds.
best() {
  local best="" t
  for _ in 1 2 3 4 5; do
    t=$( { TIMEFORMAT=%R; time taskset -c "$CORES" "$@" >/dev/null 2>&1; } 2>&1 )
    t=$(awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
row() { printf '%-44s %9s ms  %-34s %9s ms  %sx\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")"; }

# The command-line tool as a whole fresh process beside xargs -P openssl and rhash, all
# pinned to the same 1, 2 and 4 cores; ratio = our time / peer time (goal <= 0.5 on 4).
tool_rows() {
  local tng c n ours ssl rh saved=$CORES
  tng=$(dirname "$BENCH")/tnG
  echo "tnG h -scrcSHA256 of 10000 x 64 KiB; ratio = our time / peer time"
  for c in ${TOOL_CORES:-2 2-3 2-5}; do
    n=$(taskset -c "$c" nproc)
    CORES=$c
    ours=$(best "$tng" h -scrcSHA256 "$TREE")
    ssl=$(best bash -c "find '$TREE' -type f -print0 | xargs -0 -n 200 -P $n openssl dgst -sha256")
    rh=$(best rhash -r --sha256 "$TREE")
    printf '  %d core(s): ours %8s ms  xargs -P%d openssl %8s ms  ratio %s   rhash -r %8s ms  ratio %s\n' \
      "$n" "$ours" "$n" "$ssl" "$(ratio "$ssl" "$ours")" "$rh" "$(ratio "$rh" "$ours")"
  done
  CORES=$saved
}
if [ "$ROWS" = tool ]; then
  tool_rows
  exit 0
fi

oursBig=$(best "$BENCH" SHA256 0 "$BIG")
oursBig1=$(best "$BENCH" SHA256 1 "$BIG")
rhashBig=$(best rhash --sha256 "$BIG")
shasumBig=$(best sha256sum "$BIG")
xargsSha() { find "$TREE" -type f -print0 | xargs -0 -n 200 -P "$NCORES" sha256sum; }
xargsXxh() { find "$TREE" -type f -print0 | xargs -0 -n 200 -P "$NCORES" xxhsum -H64; }
xargsCrc() { find "$TREE" -type f -print0 | xargs -0 -n 200 -P "$NCORES" rhash --crc32; }
export -f xargsSha xargsXxh xargsCrc
export TREE NCORES
oursTreeSha=$(best "$BENCH" SHA256 0 "$TREE")
oursTreeSha1=$(best "$BENCH" SHA256 1 "$TREE")
peerTreeSha=$(best bash -c xargsSha)
oursTreeXxh=$(best "$BENCH" XXH64 0 "$TREE")
peerTreeXxh=$(best bash -c xargsXxh)
oursTreeCrc=$(best "$BENCH" CRC32 0 "$TREE")
peerTreeCrc=$(best bash -c xargsCrc)
oursAll=$(best "$BENCH" '*' 0 "$BIG")
oursBlake=$(best "$BENCH" BLAKE2sp 1 "$BIG")
b2Big=$(best b2sum "$BIG")

zipNone=$(best "$ARCBENCH" none "$ZIP")
zipSha=$(best "$ARCBENCH" SHA256 "$ZIP")
zipCrc=$(best "$ARCBENCH" CRC32 "$ZIP")

echo "cores $CORES ($NCORES), page cache warm; ratio = peer time / our time"
row "SHA256 1 GiB file (read-ahead thread)" "$oursBig" "rhash --sha256" "$rhashBig"
row "SHA256 1 GiB file (no pool; read-ahead)" "$oursBig1" "sha256sum" "$shasumBig"
row "SHA256 10000 x 64 KiB, threads" "$oursTreeSha" "find|xargs -P sha256sum" "$peerTreeSha"
row "SHA256 10000 x 64 KiB, 1 thread" "$oursTreeSha1" "find|xargs -P sha256sum" "$peerTreeSha"
row "XXH64 10000 x 64 KiB, threads" "$oursTreeXxh" "find|xargs -P xxhsum -H64" "$peerTreeXxh"
row "CRC32 10000 x 64 KiB, threads" "$oursTreeCrc" "find|xargs -P rhash --crc32" "$peerTreeCrc"
row "BLAKE2sp 1 GiB file" "$oursBlake" "b2sum (BLAKE2b)" "$b2Big"
echo "every method at once ('*'), 1 GiB file: $oursAll ms"
row "SHA256 of the items of a 1 GiB zip" "$zipSha" "same copy-out, data dropped" "$zipNone"
row "CRC32 of the items of a 1 GiB zip" "$zipCrc" "same copy-out, data dropped" "$zipNone"
tool_rows
