#!/usr/bin/env bash
# Whole fresh processes of `tnG` beside the reference tools, both pinned with taskset to
# the same cores, data made under $TMPDIR:
#   - a new zip of 10 000 small text files   size beside  zip -qr  (both checked: unzip -t)
#   - XXH64 of a 1 GiB file                   beside  xxhsum -H64
#   - extract a 400 MiB .gz                   beside  igzip -dc  (output compared with the source)
# Prints seconds (the best of TN_BENCH_RUNS, default 5, after one warm-up) and ratios.
#   run-peer-comparison.sh [path/to/tnG]
# Environment: TN_BENCH_CORES (taskset list, default 2), TN_BENCH_RUNS, TN_BENCH_FILES
# (default 10000), TN_BENCH_HASH_MIB (default 1024), TN_BENCH_GZ_MIB (default 400).
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tnG}")
export TMPDIR=${TMPDIR:-/tmp}
RUNS=${TN_BENCH_RUNS:-5}
CORES=${TN_BENCH_CORES:-2}
FILES=${TN_BENCH_FILES:-10000}
HASH_MIB=${TN_BENCH_HASH_MIB:-1024}
GZ_MIB=${TN_BENCH_GZ_MIB:-400}
D=$(mktemp -d "$TMPDIR/tn-peer-bench.XXXXXX")
trap 'rm -rf "$D"' EXIT
unset DISPLAY WAYLAND_DISPLAY
for p in zip unzip xxhsum igzip gzip taskset cmp python3; do
  command -v $p >/dev/null || { echo "missing $p" >&2; exit 1; }
done
pin="taskset -c $CORES"

# Best wall seconds of RUNS runs of a command line (PREP, untimed, before each).
best() {
  local prep=$1 cmd=$2 b="" t t0 t1
  (cd "$D" && eval "$prep" && eval "$cmd") >/dev/null 2>&1 || { echo "FAILED: $cmd" >&2; exit 1; }
  for _ in $(seq "$RUNS"); do
    (cd "$D" && eval "$prep")
    t0=$(date +%s.%N)
    (cd "$D" && eval "$cmd") >/dev/null 2>&1 || { echo "FAILED: $cmd" >&2; exit 1; }
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v c="$t1" 'BEGIN { printf "%.3f", c - a }')
    if [ -z "$b" ] || awk -v a="$t" -v c="$b" 'BEGIN { exit !(a < c) }'; then b=$t; fi
  done
  echo "$b"
}
ratio() { awk -v a="$1" -v c="$2" 'BEGIN { printf "%.3f", a / c }'; }
line() { printf "%-34s ours %9s  %-14s %9s  ratio %s\n" "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")"; }

# 1. Small text files: words of the licence texts, 200 to 1000 bytes each, in 100 folders.
echo "making $FILES small files..." >&2
python3 - "$D/src" "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = []
for n in sorted(os.listdir("/usr/share/common-licenses")):
    try:
        words += open(os.path.join("/usr/share/common-licenses", n), errors="replace").read().split()
    except OSError:
        pass
words = words or ["lorem", "ipsum", "dolor", "sit", "amet"]
for i in range(count):
    d = os.path.join(root, "d%02d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    size = random.randint(200, 1000)
    text, n = [], 0
    while n < size:
        w = random.choice(words)
        text.append(w)
        n += len(w) + 1
    with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
        f.write(" ".join(text)[:size] + "\n")
PY
o=$(best "rm -f o.zip" "$pin '$TOOL' a -- o.zip src")
p=$(best "rm -f p.zip" "$pin zip -qr p.zip src")
unzip -tq "$D/o.zip" >/dev/null && unzip -tq "$D/p.zip" >/dev/null
line "new zip of $FILES files, seconds" "$o" "zip -qr" "$p"
line "new zip of $FILES files, bytes" "$(stat -c %s "$D/o.zip")" "zip -qr" "$(stat -c %s "$D/p.zip")"
rm -rf "$D/src" "$D/o.zip" "$D/p.zip"

# Program files and texts, repeated to the size wanted.
{ cat /usr/lib/x86_64-linux-gnu/*.so* /usr/share/common-licenses/* 2>/dev/null || true; } |
  head -c $((64 << 20)) > "$D/seed" || true

# 2. XXH64 of one large file.
echo "making $HASH_MIB MiB to hash..." >&2
{ while cat "$D/seed"; do :; done; } 2>/dev/null |
  head -c $((HASH_MIB << 20)) > "$D/big.bin" || true
# Both print the digest as a number (tnG in upper case).
want=$(xxhsum -H64 "$D/big.bin" 2>/dev/null | cut -d' ' -f1)
"$TOOL" h -scrcXXH64 -- "$D/big.bin" | grep -qi "$want" || { echo "XXH64 DIFFERS" >&2; exit 1; }
o=$(best "true" "$pin '$TOOL' h -scrcXXH64 -- big.bin")
p=$(best "true" "$pin xxhsum -H64 big.bin")
line "XXH64 of $HASH_MIB MiB, seconds" "$o" "xxhsum -H64" "$p"
rm -f "$D/big.bin"

# 3. One .gz: program files and texts, compressed by gzip -6.
echo "making a .gz of $GZ_MIB MiB..." >&2
{ while cat "$D/seed"; do :; done; } 2>/dev/null |
  head -c $((GZ_MIB << 20)) > "$D/data" || true
gzip -6 -c "$D/data" > "$D/data.gz"
o=$(best "rm -rf out && mkdir out" "$pin '$TOOL' x -y -oout -- data.gz")
cmp "$D/data" "$D/out/data" || { echo "EXTRACTED DATA DIFFERS" >&2; exit 1; }
p=$(best "rm -f peer.out" "$pin igzip -dc data.gz > peer.out")
line "extract a $GZ_MIB MiB .gz, seconds" "$o" "igzip -dc" "$p"
