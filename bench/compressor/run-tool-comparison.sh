#!/usr/bin/env bash
# The compression tool beside the tools of the libraries it uses, in one run:
#   - `tnG b` deflate and LZMA speeds on a 16 MiB corpus against zlib (through Python's
#     zlib module, the library's own binding: raw deflate, level 6) and liblzma (the xz
#     program, preset 6, one thread: .xz without a check for LZMA2, .lzma for LZMA) on
#     the same bytes;
#   - `tnG a` of 10 000 small files into a zip against `zip -qr` at the same level.
# Both sides of each pair run pinned to the same CPU. Prints the figures and the ratios.
#   run-tool-comparison.sh [path/to/tnG]
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tnG}")
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-tool-bench
CPU=${TN_BENCH_CPU:-2}
mkdir -p "$D"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$D/corpus" ]; then
  { cat /usr/lib/x86_64-linux-gnu/*.so* /usr/share/common-licenses/* 2>/dev/null || true; } |
    head -c $((16 << 20)) > "$D/corpus" || true
fi
if [ ! -d "$D/small" ]; then
  awk -v root="$D/small" 'BEGIN {
    srand(7)
    for (d = 0; d < 100; d++) {
      dir = sprintf("%s/d%03d", root, d); system("mkdir -p " dir)
      for (f = 0; f < 100; f++) {
        n = 100 + int(rand() * 4000); s = ""
        while (length(s) < n) s = s sprintf("line %d of file %d in folder %d\n", length(s), f, d)
        printf "%s", substr(s, 1, n) > sprintf("%s/f%03d.txt", dir, f); close(sprintf("%s/f%03d.txt", dir, f))
      }
    }
  }'
fi

now() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== benchmark speeds (MB/s, 16 MiB corpus, one thread, best of 3, the sides taking turns)"
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a) ? b : a }'; }
MB=$(awk -v n="$(stat -c %s "$D/corpus")" 'BEGIN { print n / 1e6 }')
# The tool measures bare LZMA2 and LZMA streams, so xz runs without an integrity check
# (-C none), which would otherwise add a CRC64 pass over the data to its side.
xz -6 -T1 -C none -k -c "$D/corpus" > "$D/corpus.xz"
xz --format=lzma -6 -k -c "$D/corpus" > "$D/corpus.lzma"
# Decompression reads eight copies, so that the start of the process counts little: the
# .xz copies as one file of concatenated streams, the .lzma one (which cannot be
# concatenated) in eight runs.
for i in 1 2 3 4 5 6 7 8; do cat "$D/corpus.xz"; done > "$D/corpus8.xz"
cat > "$D/zlib.py" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], "rb").read()
def rate(fn, seconds=2.0):
    n, start = 0, time.perf_counter()
    while True:
        out = fn(); n += 1
        t = time.perf_counter() - start
        if t >= seconds: return out, len(data) * n / t / 1e6
def comp():
    c = zlib.compressobj(6, zlib.DEFLATED, -15); return c.compress(data) + c.flush()
packed, c_speed = rate(comp)
_, d_speed = rate(lambda: zlib.decompress(packed, -15))
print("%.1f %.1f" % (c_speed, d_speed))
PY
# One tnG row: "<key> <level> <compress> MB/s <decompress> MB/s <ratio>".
tng() { taskset -c "$CPU" "$TOOL" b -mm="$1" -mmt=1 -bt=2 -- "$D/corpus" | awk -v k="$1" '$1 == k { print $3, $5 }'; }
rate_of() { awk -v mb="$1" -v ns="$2" 'BEGIN { printf "%.1f", mb / (ns / 1e9) }'; }
T_DEF_C=0; T_DEF_D=0; T_LZ_C=0; T_LZ_D=0; T_L2_C=0; T_L2_D=0; Z_C=0; Z_D=0
X1_C=0; X1_D=0; X2_C=0; X2_D=0
for i in 1 2 3; do
  read -r c d < <(tng deflate:zlib); T_DEF_C=$(max "$T_DEF_C" "$c"); T_DEF_D=$(max "$T_DEF_D" "$d")
  read -r c d < <(taskset -c "$CPU" python3 "$D/zlib.py" "$D/corpus")
  Z_C=$(max "$Z_C" "$c"); Z_D=$(max "$Z_D" "$d")
  read -r c d < <(tng lzma2); T_L2_C=$(max "$T_L2_C" "$c"); T_L2_D=$(max "$T_L2_D" "$d")
  s=$(now); taskset -c "$CPU" xz -6 -T1 -C none -c "$D/corpus" > /dev/null; e=$(now)
  X2_C=$(max "$X2_C" "$(rate_of "$MB" $((e - s)))")
  s=$(now); taskset -c "$CPU" xz -d -T1 -c "$D/corpus8.xz" > /dev/null; e=$(now)
  X2_D=$(max "$X2_D" "$(rate_of "$(awk -v m="$MB" 'BEGIN { print 8 * m }')" $((e - s)))")
  read -r c d < <(tng lzma); T_LZ_C=$(max "$T_LZ_C" "$c"); T_LZ_D=$(max "$T_LZ_D" "$d")
  s=$(now); taskset -c "$CPU" xz --format=lzma -6 -c "$D/corpus" > /dev/null; e=$(now)
  X1_C=$(max "$X1_C" "$(rate_of "$MB" $((e - s)))")
  s=$(now)
  for j in 1 2 3 4 5 6 7 8; do taskset -c "$CPU" xz -d --format=lzma -c "$D/corpus.lzma" > /dev/null; done
  e=$(now)
  X1_D=$(max "$X1_D" "$(rate_of "$(awk -v m="$MB" 'BEGIN { print 8 * m }')" $((e - s)))")
done
printf "%-26s %10s %10s\n" "" "compress" "decompress"
printf "%-26s %10s %10s\n" "tnG b deflate:zlib" "$T_DEF_C" "$T_DEF_D"
printf "%-26s %10s %10s\n" "zlib (python zlib)" "$Z_C" "$Z_D"
printf "%-26s %10s %10s\n" "  ratio tnG/zlib" "$(ratio "$T_DEF_C" "$Z_C")" "$(ratio "$T_DEF_D" "$Z_D")"
printf "%-26s %10s %10s\n" "tnG b lzma2" "$T_L2_C" "$T_L2_D"
printf "%-26s %10s %10s\n" "liblzma (xz -6 -C none)" "$X2_C" "$X2_D"
printf "%-26s %10s %10s\n" "  ratio tnG/xz" "$(ratio "$T_L2_C" "$X2_C")" "$(ratio "$T_L2_D" "$X2_D")"
printf "%-26s %10s %10s\n" "tnG b lzma" "$T_LZ_C" "$T_LZ_D"
printf "%-26s %10s %10s\n" "liblzma (xz -F lzma -6)" "$X1_C" "$X1_D"
printf "%-26s %10s %10s\n" "  ratio tnG/xz" "$(ratio "$T_LZ_C" "$X1_C")" "$(ratio "$T_LZ_D" "$X1_D")"
echo "goal: every ratio within 0.90 .. 1.10"

echo "== zip of 10 000 small files, level 6, one CPU"
best_t=999999999999; best_z=999999999999
for i in 1 2 3; do
  rm -f "$D/t.zip" "$D/z.zip"
  s=$(now); (cd "$D" && taskset -c "$CPU" "$TOOL" a -mx=6 -- t.zip small > /dev/null); e=$(now)
  [ $((e - s)) -lt "$best_t" ] && best_t=$((e - s))
  s=$(now); (cd "$D" && taskset -c "$CPU" zip -qr -6 z.zip small); e=$(now)
  [ $((e - s)) -lt "$best_z" ] && best_z=$((e - s))
done
printf "tnG a: %.3f s   zip -qr: %.3f s   ratio tnG/zip: %s (goal <= 1.00)\n" \
  "$(awk -v n="$best_t" 'BEGIN { print n / 1e9 }')" "$(awk -v n="$best_z" 'BEGIN { print n / 1e9 }')" \
  "$(ratio "$best_t" "$best_z")"
unzip -tq "$D/t.zip" > /dev/null && echo "t.zip tests OK with unzip"
