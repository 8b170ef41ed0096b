#!/usr/bin/env bash
# Compressed tars, whole fresh processes of `tnG` beside the reference tools, both sides
# pinned with taskset to the same cores, on 1, 2 and 4 cores:
#   - extract a multi-block .tar.xz    beside  tar -I 'xz -T<n>' -xf   (tar -xJf on 1 core)
#   - create a .tar.xz (level 6)       beside  tar -cf - | xz -T<n> -6
#   - add one file to a .tar.xz        beside  xz -dc, tar -rf, xz -T<n> -6
#   - create a .tar.zst (level 3)      beside  tar -cf - | zstd -T<n> -3
#   - create a .tar.gz (level 6)       beside  tar -cf - | pigz -p <n> -6
#   - extract a .tar.zst               beside  tar --zstd -xf
# Every archive written is checked with `xz -t` / `zstd -t` / `gzip -t` and its content compared with
# the source (untimed). Prints seconds (the best of TN_BENCH_RUNS, default 3) and ratios.
#   run-stream-comparison.sh [path/to/tnG]
# Environment: TN_BENCH_MIB (data size, default 128: xz -6 on one core takes a while), TN_BENCH_CORES1/2/4 (taskset lists,
# default 2, 2-3, 2-5), TN_BENCH_RUNS, TN_BENCH_ROWS (all; extract: the two extract rows
# only; gz: the .tar.gz row only).
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tnG}")
export TMPDIR=${TMPDIR:-/tmp}
MIB=${TN_BENCH_MIB:-128}
RUNS=${TN_BENCH_RUNS:-3}
ROWS=${TN_BENCH_ROWS:-all}
CORES=("${TN_BENCH_CORES1:-2}" "${TN_BENCH_CORES2:-2-3}" "${TN_BENCH_CORES4:-2-5}")
COUNTS=(1 2 4)
D=$(mktemp -d "$TMPDIR/tn-stream-bench.XXXXXX")
trap 'rm -rf "$D"' EXIT
unset DISPLAY WAYLAND_DISPLAY
for p in xz zstd pigz gzip tar taskset cmp; do command -v $p >/dev/null || { echo "missing $p" >&2; exit 1; }; done

# The data: program files and texts, cut into files of 1 to 8 MiB in a few folders.
echo "making $MIB MiB of data in $D..." >&2
mkdir -p "$D/src"
{ cat /usr/lib/x86_64-linux-gnu/*.so* /usr/share/common-licenses/* /usr/share/dict/* \
    2>/dev/null || true; } | head -c $((MIB << 20)) > "$D/corpus" || true
( cd "$D/src" && split -b 3M -d -a 3 "$D/corpus" part && i=0 &&
  for f in part*; do mkdir -p "d$((i % 4))" && mv "$f" "d$((i % 4))/$f.bin"; i=$((i + 1)); done )
rm -f "$D/corpus"
head -c 100000 /usr/share/common-licenses/GPL-3 > "$D/new.txt" 2>/dev/null || seq 20000 > "$D/new.txt"
# Multi-block inputs as the threaded tools write them.
[ "$ROWS" = gz ] ||
  (cd "$D" && tar -cf - src | xz -T4 -6 > in.tar.xz && tar -cf - src | zstd -q -T4 -3 > in.tar.zst)

# Best wall seconds of RUNS runs of a command line (PREP, untimed, before each).
best() {
  local prep=$1 cmd=$2 b="" t
  for _ in $(seq "$RUNS"); do
    (cd "$D" && eval "$prep") && sync
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$D" && eval "$cmd") >/dev/null 2>&1 || { echo "FAILED: $cmd" >&2; exit 1; }
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v c="$t1" 'BEGIN { printf "%.3f", c - a }')
    if [ -z "$b" ] || awk -v a="$t" -v c="$b" 'BEGIN { exit !(a < c) }'; then b=$t; fi
  done
  echo "$b"
}
line() {
  printf "%-26s %d core%s  ours %7.2f s  %-22s %7.2f s  ratio %s\n" "$1" "$2" \
    "$([ "$2" = 1 ] && echo " " || echo s)" "$3" "$4" "$5" "$(awk -v a="$3" -v c="$5" \
    'BEGIN { printf "%.2f", a / c }')"
}
same_tree() { diff -r "$D/src" "$1/src" >/dev/null || { echo "CONTENT DIFFERS: $1" >&2; exit 1; }; }

for k in 0 1 2; do
  c=${CORES[$k]} n=${COUNTS[$k]}
  pin="taskset -c $c"
  fresh='rm -rf out && mkdir out'

  if [ "$ROWS" != gz ]; then
  o=$(best "$fresh" "$pin '$TOOL' x -y -oout -- in.tar.xz")
  same_tree "$D/out"
  p=$(best "$fresh" "$pin tar -I 'xz -T$n' -xf in.tar.xz -C out")
  line "extract .tar.xz" "$n" "$o" "tar -I 'xz -T$n' -x" "$p"
  fi

  if [ "$ROWS" = all ]; then
  o=$(best "rm -f o.tar.xz" "$pin '$TOOL' a -mx=6 -- o.tar.xz src")
  xz -t "$D/o.tar.xz"
  p=$(best "rm -f p.tar.xz" "$pin sh -c 'tar -cf - src | xz -T$n -6 > p.tar.xz'")
  line "create .tar.xz" "$n" "$o" "tar | xz -T$n -6" "$p"
  rm -rf "$D/out" && mkdir "$D/out" && tar -xJf "$D/o.tar.xz" -C "$D/out" && same_tree "$D/out"
  printf "%-26s size ours/xz %s\n" "" "$(awk -v a="$(stat -c %s "$D/o.tar.xz")" \
    -v c="$(stat -c %s "$D/p.tar.xz")" 'BEGIN { printf "%.3f", a / c }')"

  o=$(best "cp p.tar.xz w.tar.xz" "$pin '$TOOL' a -mx=6 -- w.tar.xz new.txt")
  xz -t "$D/w.tar.xz" && tar -xOJf "$D/w.tar.xz" new.txt | cmp -s - "$D/new.txt"
  p=$(best "cp p.tar.xz w.tar.xz && rm -f w.tar" \
    "$pin xz -T$n -d w.tar.xz && $pin tar -rf w.tar new.txt && $pin xz -T$n -6 w.tar")
  line "add a file to .tar.xz" "$n" "$o" "unxz, tar -r, xz -T$n" "$p"

  o=$(best "rm -f o.tar.zst" "$pin '$TOOL' a -- o.tar.zst src")
  zstd -q -t "$D/o.tar.zst"
  p=$(best "rm -f p.tar.zst" "$pin sh -c 'tar -cf - src | zstd -q -T$n -3 > p.tar.zst'")
  line "create .tar.zst" "$n" "$o" "tar | zstd -T$n -3" "$p"
  rm -rf "$D/out" && mkdir "$D/out" && tar --zstd -xf "$D/o.tar.zst" -C "$D/out" &&
    same_tree "$D/out"
  fi

  if [ "$ROWS" = all ] || [ "$ROWS" = gz ]; then
  o=$(best "rm -f o.tar.gz" "$pin '$TOOL' a -mx=6 -- o.tar.gz src")
  gzip -t "$D/o.tar.gz"
  p=$(best "rm -f p.tar.gz" "$pin sh -c 'tar -cf - src | pigz -p $n -6 > p.tar.gz'")
  line "create .tar.gz" "$n" "$o" "tar | pigz -p $n -6" "$p"
  rm -rf "$D/out" && mkdir "$D/out" && gzip -dc "$D/o.tar.gz" | tar -xf - -C "$D/out" &&
    same_tree "$D/out"
  printf "%-26s size ours/pigz %s\n" "" "$(awk -v a="$(stat -c %s "$D/o.tar.gz")" \
    -v c="$(stat -c %s "$D/p.tar.gz")" 'BEGIN { printf "%.3f", a / c }')"
  fi

  if [ "$ROWS" != gz ]; then
  o=$(best "$fresh" "$pin '$TOOL' x -y -oout -- in.tar.zst")
  same_tree "$D/out"
  p=$(best "$fresh" "$pin tar --zstd -xf in.tar.zst -C out")
  line "extract .tar.zst" "$n" "$o" "tar --zstd -x" "$p"
  fi
done
