#!/usr/bin/env bash
# The compression tool beside the tools of the libraries it uses, in one run:
#   - `tnG b` deflate and LZMA speeds on a 16 MiB corpus against zlib (through Python's
#     zlib module, the library's own binding: raw deflate, level 6) and liblzma (the xz
#     program, preset 6, one thread) on the same bytes;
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
xz -6 -T1 -k -c "$D/corpus" > "$D/corpus.xz"
# Decompression reads eight concatenated copies, so that the start of the process counts little.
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
T_DEF_C=0; T_DEF_D=0; T_LZ_C=0; T_LZ_D=0; Z_C=0; Z_D=0; best_c=0; best_d=0
for i in 1 2 3; do
  OUT=$(taskset -c "$CPU" "$TOOL" b -mm=deflate -bt=2 -- "$D/corpus")
  T_DEF_C=$(max "$T_DEF_C" "$(echo "$OUT" | awk '$1 == "deflate" { print $3 }')")
  T_DEF_D=$(max "$T_DEF_D" "$(echo "$OUT" | awk '$1 == "deflate" { print $5 }')")
  read -r c d < <(taskset -c "$CPU" python3 "$D/zlib.py" "$D/corpus")
  Z_C=$(max "$Z_C" "$c"); Z_D=$(max "$Z_D" "$d")
  OUT=$(taskset -c "$CPU" "$TOOL" b -mm=lzma -bt=2 -- "$D/corpus")
  T_LZ_C=$(max "$T_LZ_C" "$(echo "$OUT" | awk '$1 == "lzma" { print $3 }')")
  T_LZ_D=$(max "$T_LZ_D" "$(echo "$OUT" | awk '$1 == "lzma" { print $5 }')")
  s=$(now); taskset -c "$CPU" xz -6 -T1 -c "$D/corpus" > /dev/null; e=$(now)
  best_c=$(max "$best_c" "$(awk -v mb="$MB" -v ns=$((e - s)) 'BEGIN { printf "%.1f", mb / (ns / 1e9) }')")
  s=$(now); taskset -c "$CPU" xz -d -T1 -c "$D/corpus8.xz" > /dev/null; e=$(now)
  best_d=$(max "$best_d" "$(awk -v mb="$MB" -v ns=$((e - s)) 'BEGIN { printf "%.1f", 8 * mb / (ns / 1e9) }')")
done
printf "%-22s %10s %10s\n" "" "compress" "decompress"
printf "%-22s %10s %10s\n" "tnG b deflate" "$T_DEF_C" "$T_DEF_D"
printf "%-22s %10s %10s\n" "zlib (python zlib)" "$Z_C" "$Z_D"
printf "%-22s %10s %10s\n" "  ratio tnG/zlib" "$(ratio "$T_DEF_C" "$Z_C")" "$(ratio "$T_DEF_D" "$Z_D")"
printf "%-22s %10s %10s\n" "tnG b lzma" "$T_LZ_C" "$T_LZ_D"
printf "%-22s %10s %10s\n" "liblzma (xz -6 -T1)" "$best_c" "$best_d"
printf "%-22s %10s %10s\n" "  ratio tnG/xz" "$(ratio "$T_LZ_C" "$best_c")" "$(ratio "$T_LZ_D" "$best_d")"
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
