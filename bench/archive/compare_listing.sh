#!/usr/bin/env bash
# Times opening a 101 000-entry zip and tar (open, tree, first sorted listing) beside
# unzip -Z1 and GNU tar -tf. Usage: compare_listing.sh BUILD_BIN_DIR (with tn.so and
# tn_archive_list in it). Prints one line per archive with both times and their ratio.
set -euo pipefail
BIN=${1:?build bin folder}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tn-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
python3 - <<'PY'
import os
os.makedirs("tree", exist_ok=True)
for i in range(1000):
    open(f"tree/root{i:04d}.txt", "w").write("x")
for d in range(100):
    os.makedirs(f"tree/dir{d:03d}", exist_ok=True)
    for i in range(1000):
        open(f"tree/dir{d:03d}/f{i:04d}.txt", "w").write("y")
PY
(cd tree && zip -qr -0 ../big.zip . && tar -cf ../big.tar .)

best() {  # best wall time in ms of 3 runs of a command
    local b=999999
    for _ in 1 2 3; do
        local s e
        s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
        local ms=$(( (e - s) / 1000000 ))
        (( ms < b )) && b=$ms
    done
    echo "$b"
}

for kind in zip tar; do
    line=$("$BIN/tn_archive_list" "$BIN/" "big.$kind" 5)
    ours=$(echo "$line" | awk '{print $1}')
    if [ "$kind" = zip ]; then theirs=$(best unzip -Z1 big.zip); tool="unzip -Z1"; else theirs=$(best tar -tf big.tar); tool="tar -tf"; fi
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    echo "$kind: ours ${ours} ms, $tool ${theirs} ms, ratio ${ratio}x  [$line]"
done
