#!/usr/bin/env bash
# Times Velmora's search beside find, grep (and fd, ripgrep and ugrep where installed),
# each run in a fresh process, pinned with taskset, best of three, and prints the ratios.
#   search-comparison.sh [path/to/tn_search_tool]
# Inputs are made once under $TMPDIR/tn-search-bench and kept for later runs:
#   names/    TN_BENCH_FILES files (default 200 000) in folders of 100
#   src/      a source-like text tree (copies of /usr/share/doc and /usr/include)
#   arcs/     TN_BENCH_ARCS zips and tar.gz (default 200) of 1 MiB, each also nested once
# The core: TN_BENCH_CPU (default 2).
set -euo pipefail
TOOL=$(realpath "${1:-$(dirname "$0")/../bin/tn_search_tool}")
export TMPDIR=${TMPDIR:-/tmp}
D=$TMPDIR/tn-search-bench
mkdir -p "$D"
ONE=${TN_BENCH_CPU:-2}
FILES=${TN_BENCH_FILES:-200000}
ARCS=${TN_BENCH_ARCS:-200}

make_names() {
  [ -f "$D/names.done.$FILES" ] && return
  echo "making $FILES files in $D/names (once)..." >&2
  rm -rf "$D/names" && mkdir -p "$D/names"
  awk -v root="$D/names" -v n="$FILES" 'BEGIN {
    for (i = 0; i < n; i++) {
      if (i % 100 == 0) { dir = sprintf("%s/d%03d/e%04d", root, int(i / 100000), int(i / 100)); system("mkdir -p " dir) }
      ext = (i % 7 == 0) ? "c" : (i % 3 == 0) ? "txt" : "dat"
      f = sprintf("%s/f%07d.%s", dir, i, ext); printf "" > f; close(f)
    }
  }'
  touch "$D/names.done.$FILES"
}

make_src() {
  [ -f "$D/src.done" ] && return
  echo "making the text tree in $D/src (once)..." >&2
  rm -rf "$D/src" && mkdir -p "$D/src"
  cp -r /usr/include "$D/src/include" 2>/dev/null || true
  cp -r /usr/share/doc "$D/src/doc" 2>/dev/null || true
  touch "$D/src.done"
}

make_arcs() {
  [ -f "$D/arcs.done.$ARCS" ] && return
  echo "making $ARCS archives in $D/arcs (once)..." >&2
  rm -rf "$D/arcs" "$D/arcsrc" && mkdir -p "$D/arcs" "$D/arcsrc/m"
  { find /usr/include -type f -name '*.h' | head -400 | xargs cat 2>/dev/null || true; } |
    head -c $((1 << 20)) > "$D/arcsrc/m/text.h" || true
  for i in $(seq 1 "$ARCS"); do
    if [ $((i % 2)) -eq 0 ]; then
      (cd "$D/arcsrc" && zip -qr "$D/arcs/a$i.zip" m)
    else
      (cd "$D/arcsrc" && tar -czf "$D/arcs/a$i.tar.gz" m)
    fi
  done
  (cd "$D/arcsrc" && zip -qr inner.zip m && zip -q "$D/arcs/nested.zip" inner.zip)
  rm -rf "$D/arcsrc"
  touch "$D/arcs.done.$ARCS"
}

# Wall seconds of one fresh process; the best of three.
run() {
  local best="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
line() { printf "%-30s ours %6.2f s  %-14s %6.2f s  ratio %s  (goal <= %s)\n" "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")" "$5"; }
have() { command -v "$1" >/dev/null 2>&1; }

make_names
make_src
make_arcs
P="taskset -c $ONE"
o=$(run $P "$TOOL" "$D/names" --name '*.c')
p=$(run $P find "$D/names" -name '*.c')
line "names, $FILES files, 1 core" "$o" "find -name" "$p" 0.5
if have fdfind; then
  p=$(run $P fdfind -u --glob '*.c' "$D/names" -j 1)
  line "names, $FILES files, 1 core" "$o" "fd -u --glob" "$p" 1.0
fi
o=$(run $P "$TOOL" "$D/src" --text 'include')
p=$(run $P grep -rl 'include' "$D/src")
line "contents, text tree, 1 core" "$o" "grep -r" "$p" 0.3
if have rg; then
  p=$(run $P rg -uuu -l -j 1 'include' "$D/src")
  line "contents, text tree, 1 core" "$o" "rg -uuu" "$p" 1.2
fi
o=$(run $P "$TOOL" "$D/arcs" --text 'include' --archives nested)
p=$(run $P bash -c 'cd "$1" && for f in *.zip; do unzip -p "$f" | grep -q include; done;
                    for f in *.tar.gz; do tar -xOzf "$f" | grep -q include; done' _ "$D/arcs")
line "contents, $ARCS archives" "$o" "unzip/tar|grep" "$p" 0.3
if have ugrep; then
  p=$(run $P ugrep -z -l -J 1 'include' -r "$D/arcs")
  line "contents, $ARCS archives" "$o" "ugrep -z" "$p" 1.0
fi
