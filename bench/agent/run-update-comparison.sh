#!/usr/bin/env bash
# Times one change of an archive by Velmora (a new archive written beside the old one,
# flushed, read back and renamed into place) beside the tools people use for the same
# change, each in a fresh process on a fresh copy of the archive, pinned to one core.
#   update-comparison.sh [path/to/tn_update_tool]
# Inputs are made once under $TMPDIR/tn-update-bench and kept for later runs.
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tn_update_tool}")
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-update-bench
CPU=${TN_BENCH_CPU:-2}
mkdir -p "$D"

make_inputs() {
  [ -f "$D/big.zip" ] && return
  echo "making inputs in $D (once)..." >&2
  rm -rf "$D/src" && mkdir -p "$D/src/many"
  # A 512 MiB member of program files and text, next to one small member.
  for _ in 1 2 3 4 5 6 7 8; do cat /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null || true; done |
    head -c $((512 << 20)) > "$D/src/big.bin" || true
  echo small > "$D/src/small.txt"
  (cd "$D/src" && zip -q -6 "$D/big.zip" big.bin small.txt)
  # 101 011 entries.
  for d in $(seq -w 0 1000); do
    mkdir "$D/src/many/d$d"
    for f in $(seq -w 0 99); do echo "$d $f" > "$D/src/many/d$d/f$f.txt"; done
  done
  (cd "$D/src" && zip -q -r "$D/many.zip" many)
  # A 1 GiB tar and a 1 MiB file to add to it.
  head -c $((1 << 30)) /dev/zero | tr '\0' 'a' > "$D/src/gig.bin"
  (cd "$D/src" && tar -cf "$D/gig.tar" gig.bin small.txt)
  head -c $((1 << 20)) /dev/urandom > "$D/add.bin"
  rm -rf "$D/src"
}

# Median wall seconds of 3 runs of CMD on a fresh copy of ARCHIVE (made untimed).
run() {
  local archive=$1; shift
  local times=()
  for _ in 1 2 3; do
    cp "$D/$archive" "$D/work.${archive##*.}"
    sync
    local s e
    s=$(date +%s.%N)
    taskset -c "$CPU" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    e=$(date +%s.%N)
    times+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

ratio() { echo "scale=3; $1 / $2" | bc; }

make_inputs
cd "$D"
cp_sync_zip=$(run big.zip sh -c "cp work.zip copy.zip && sync copy.zip; rm -f copy.zip")
ours_rename=$(run big.zip "$TOOL" "$D/work.zip" rename small.txt renamed.txt)
zipnote_rename=$(run big.zip sh -c "printf '@ small.txt\n@=renamed.txt\n' | zipnote -w work.zip")
echo "rename one member next to a 512 MiB member: ours $ours_rename s, cp+sync $cp_sync_zip s," \
  "zipnote -w $zipnote_rename s; ours/(cp+sync) $(ratio "$ours_rename" "$cp_sync_zip") (goal <= 2)"

ours_delete=$(run many.zip "$TOOL" "$D/work.zip" delete many/d0500/f50.txt)
zip_delete=$(run many.zip zip -q -d work.zip many/d0500/f50.txt)
echo "delete one of 101 011 entries: ours $ours_delete s, zip -d $zip_delete s;" \
  "ours/zip $(ratio "$ours_delete" "$zip_delete") (goals <= 0.2 s and <= 0.3)"

cp_tar=$(run gig.tar sh -c "cp work.tar copy.tar; rm -f copy.tar")
ours_add=$(run gig.tar "$TOOL" "$D/work.tar" add "$D" add.bin)
tar_add=$(run gig.tar tar -rf work.tar -C "$D" add.bin)
echo "add 1 MiB to a 1 GiB tar: ours $ours_add s, cp $cp_tar s, tar -r $tar_add s;" \
  "ours/cp $(ratio "$ours_add" "$cp_tar") (goal <= 2)"
rm -f "$D"/work.*
