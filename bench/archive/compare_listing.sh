#!/usr/bin/env bash
# Lists large archives with tn_archive_list (library load, open, tree, first sorted
# listing) beside the command-line tools, in the same run, and prints wall time and peak
# memory of each side with their ratios.
#   compare_listing.sh BUILD_BIN_DIR [RUNS]
# BUILD_BIN_DIR holds tn.so and tn_archive_list (a relative path is fine). Every
# measurement is one fresh process timed from outside (exec, dynamic loading and the first,
# cold-in-process run included; the archive itself is in the page cache for both sides),
# pinned to the same core as its peers; the figure is the median of RUNS (default 5)
# alternating runs. Memory is the peak resident set (getrusage through /usr/bin/time).
set -euo pipefail
BIN=$(cd "${1:?build bin folder}" && pwd)
RUNS=${2:-5}
CORE=${TN_BENCH_CORE:-2}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tn-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# 101 000 entries (100 folders of 1000 files and 1000 files at the root), as zip (stored),
# tar and tar.gz; and a 200 000-entry zip.
python3 - <<'PY'
import io, tarfile, zipfile
def names(folders, per, root):
    for i in range(root):
        yield f"root{i:04d}.txt"
    for d in range(folders):
        for i in range(per):
            yield f"dir{d:03d}/f{i:04d}.txt"
for name, folders in (("big.zip", 100), ("big200k.zip", 200)):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_STORED) as z:
        for n in names(folders, 1000, 1000 if folders == 100 else 0):
            z.writestr(zipfile.ZipInfo(n, (2024, 1, 2, 3, 4, 6)), "y")
with tarfile.open("big.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for n in names(100, 1000, 1000):
        ti = tarfile.TarInfo(n); ti.size = 1; ti.mtime = 1700000000
        t.addfile(ti, io.BytesIO(b"y"))
PY
gzip -6 -k big.tar && mv big.tar.gz big.tgz

# One measurement: "milliseconds KiB" of a fresh process on the bench core.
measure() {
    local s e
    s=$(date +%s%N)
    /usr/bin/time -f %M -o rss.txt taskset -c "$CORE" "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    echo "$(( (e - s) / 1000000 )) $(tail -1 rss.txt)"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# compare LABEL ARCHIVE "PEER COMMAND"...: our figure and each peer's, runs alternating.
compare() {
    local label=$1 archive=$2
    shift 2
    local peers=("$@") k r
    : > ours.txt
    for k in "${!peers[@]}"; do : > "peer$k.txt"; done
    for ((r = 0; r < RUNS; r++)); do
        measure "$BIN/tn_archive_list" "$BIN/" "$archive" >> ours.txt
        for k in "${!peers[@]}"; do
            # shellcheck disable=SC2086
            measure ${peers[$k]} "$archive" >> "peer$k.txt"
        done
    done
    local oms okb
    oms=$(awk '{ print $1 }' ours.txt | median)
    okb=$(awk '{ print $2 }' ours.txt | median)
    local line="$label: ours ${oms} ms ${okb} KiB"
    for k in "${!peers[@]}"; do
        local pms pkb
        pms=$(awk '{ print $1 }' "peer$k.txt" | median)
        pkb=$(awk '{ print $2 }' "peer$k.txt" | median)
        line+=" | ${peers[$k]}: ${pms} ms ${pkb} KiB (time $(awk -v a="$oms" -v b="$pms" \
            'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x, memory $(awk -v a="$okb" -v b="$pkb" \
            'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x)"
    done
    echo "$line"
    echo "    ours in detail: $(taskset -c "$CORE" "$BIN/tn_archive_list" "$BIN/" "$archive")"
}

echo "median of $RUNS fresh processes each, pinned to core $CORE"
compare "zip 101k" big.zip "bsdtar -tf" "unzip -Z1"
compare "zip 200k" big200k.zip "bsdtar -tf" "unzip -Z1"
compare "tar 101k" big.tar "tar -tf" "bsdtar -tf"
compare "tar.gz 101k" big.tgz "tar -tzf" "bsdtar -tf"
