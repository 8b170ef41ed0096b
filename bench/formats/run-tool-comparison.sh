#!/usr/bin/env bash
# Runs the format benchmarks and times the command-line tools on the same inputs in the
# same run, then prints the ratios against the goals.
#   run-tool-comparison.sh [path/to/tn_bench_formats]
# Inputs are made under $TMPDIR (101 000-entry zip, 1 GiB file) and kept for later runs.
set -euo pipefail
BENCH=${1:-$(dirname "$0")/tn_bench_formats}
export TMPDIR=${TMPDIR:-/tmp}
export TN_BENCH_ZIP=${TN_BENCH_ZIP:-$TMPDIR/tn-bench-101000.zip}
export TN_BENCH_FILE=${TN_BENCH_FILE:-$TMPDIR/tn-bench-1GiB.bin}
OUT=$(mktemp "$TMPDIR/tn-bench-formats.XXXXXX.csv")
trap 'rm -f "$OUT"' EXIT

"$BENCH" --benchmark_out="$OUT" --benchmark_out_format=csv

# Milliseconds of one benchmark's real time (the fixture names are the csv's first column).
ours() { awk -F, -v n="$1" '{ gsub(/"/, "", $1) } $1 == n || index($1, n "/") == 1 { print $3; exit }' "$OUT"; }

# Best wall time of three runs, in milliseconds.
best() {
  local best="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    t=$(awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

zipOurs=$(ours "BM_ZipOpenAndReadAllPaths")
unzipZ1=$(best unzip -Z1 "$TN_BENCH_ZIP")
bsdtarT=$(best bsdtar -tf "$TN_BENCH_ZIP")
shaOurs=$(ours "BM_HashFile/SHA256")
crcOurs=$(ours "BM_HashFile/CRC32")
xxhOurs=$(ours "BM_HashFile/XXH64")
shaMapped=$(ours "BM_HashMapped/SHA256")
crcMapped=$(ours "BM_HashMapped/CRC32")
xxhMapped=$(ours "BM_HashMapped/XXH64")
rhashSha=$(best rhash --sha256 "$TN_BENCH_FILE")
rhashCrc=$(best rhash --crc32 "$TN_BENCH_FILE")
xxhsum64=$(best xxhsum -H64 "$TN_BENCH_FILE")

row() { # name ours tool toolName ratio goal
  printf '%-34s %10s ms   %-16s %10s ms   %s (goal %s)\n' "$1" "$2" "$4" "$3" "$5" "$6"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo
echo "zip listing, 101 000 entries (ratio: ours / tool)"
row "open + every path" "$zipOurs" "$unzipZ1" "unzip -Z1" "$(ratio "$zipOurs" "$unzipZ1")" "<= 0.1"
row "open + every path" "$zipOurs" "$bsdtarT" "bsdtar -tf" "$(ratio "$zipOurs" "$bsdtarT")" "-"
echo "hashing a 1 GiB file (ratio: tool / ours, higher is faster)"
row "SHA256" "$shaOurs" "$rhashSha" "rhash --sha256" "$(ratio "$rhashSha" "$shaOurs")" ">= 1.1"
row "CRC32" "$crcOurs" "$rhashCrc" "rhash --crc32" "$(ratio "$rhashCrc" "$crcOurs")" ">= 2"
row "XXH64" "$xxhOurs" "$xxhsum64" "xxhsum -H64" "$(ratio "$xxhsum64" "$xxhOurs")" ">= 1.0"
echo "the same, the file mapped instead of read (no copy out of the page cache)"
row "SHA256, mapped" "$shaMapped" "$rhashSha" "rhash --sha256" "$(ratio "$rhashSha" "$shaMapped")" ">= 1.1"
row "CRC32, mapped" "$crcMapped" "$rhashCrc" "rhash --crc32" "$(ratio "$rhashCrc" "$crcMapped")" ">= 2"
row "XXH64, mapped" "$xxhMapped" "$xxhsum64" "xxhsum -H64" "$(ratio "$xxhsum64" "$xxhMapped")" ">= 1.0"
