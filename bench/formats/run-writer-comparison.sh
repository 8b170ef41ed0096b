#!/usr/bin/env bash
# Times archive changes through the writers (tn_bench_writers, one fresh process per run)
# beside the tools that do the same job, in the same run, and prints the ratios.
#   run-writer-comparison.sh [path/to/tn_bench_writers]
# Inputs are made under $TMPDIR on first use and kept for later runs (about 1.8 GB).
set -euo pipefail
BENCH=${1:-$(dirname "$0")/tn_bench_writers}
export TMPDIR=${TMPDIR:-/tmp}
IN=$TMPDIR/tn-bench-writers
WORK=$(mktemp -d "$TMPDIR/tn-bench-writers-run.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$IN"

# 10 000 small text files in 100 folders: words from a fixed vocabulary, 300 B to 12 KiB.
if [ ! -f "$IN/texts.done" ]; then
  rm -rf "$IN/texts"
  python3 - "$IN/texts" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
vocab = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11)))
         for _ in range(3000)]
for i in range(10000):
    d = os.path.join(root, "dir%02d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    words, size, target = [], 0, rng.randint(300, 12000)
    while size < target:
        w = rng.choice(vocab) if rng.random() < 0.9 else str(rng.randint(0, 99999))
        words.append(w)
        size += len(w) + 1
        if rng.random() < 0.08:
            words.append("\n")
    with open(os.path.join(d, "file%05d.txt" % i), "w") as f:
        f.write(" ".join(words))
PY
  touch "$IN/texts.done"
fi

# A zip with one 512 MiB deflated member of real binaries and text, and a small one.
if [ ! -f "$IN/big.zip" ]; then
  rm -rf "$IN/bigsrc" && mkdir -p "$IN/bigsrc"
  find /usr/lib /usr/share/doc /usr/bin -type f -size +1k 2>/dev/null | sort |
    xargs cat 2>/dev/null | head -c 536870912 > "$IN/bigsrc/big.bin" || true
  echo "a small member" > "$IN/bigsrc/small.txt"
  (cd "$IN/bigsrc" && zip -q "$IN/big.zip.tmp" big.bin small.txt)
  mv "$IN/big.zip.tmp" "$IN/big.zip"
  rm -rf "$IN/bigsrc"
fi

# A zip of 101 011 small deflated entries.
if [ ! -f "$IN/many.zip" ]; then
  python3 - "$IN/many.zip.tmp" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(101011):
        z.writestr("d%03d/entry%06d.txt" % (i % 500, i), "entry %d of the many\n" % i)
PY
  mv "$IN/many.zip.tmp" "$IN/many.zip"
fi

# A 1 GiB tar of one file, and a 1 MiB file to add.
if [ ! -f "$IN/big.tar" ]; then
  head -c 1073741824 /dev/urandom > "$IN/gig.bin"
  (cd "$IN" && tar -cf big.tar.tmp gig.bin && mv big.tar.tmp big.tar && rm gig.bin)
  head -c 1048576 /dev/urandom > "$IN/add.bin"
fi

# A tar.gz of 512 MiB of real binaries and text (the big zip's member).
if [ ! -f "$IN/real.tar.gz" ]; then
  (cd "$IN" && unzip -qo big.zip big.bin && tar -cf - big.bin | gzip -6 > real.tar.gz.tmp &&
    mv real.tar.gz.tmp real.tar.gz && rm -f big.bin)
fi

# Best wall time of three runs in milliseconds; $PREP runs before each, untimed.
best() {
  local best="" t
  for _ in $(seq "${RUNS:-3}"); do
    [ -n "${PREP:-}" ] && eval "$PREP"
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    t=$(awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
row() { # name ours peer peerName goal
  printf '%-40s %9s ms  %-16s %9s ms  ratio %s (goal %s)\n' "$1" "$2" "$4" "$3" "$(ratio "$2" "$3")" "$5"
}

cpsync() { cp "$1" "$2" && sync "$2"; }
zipd() { cp "$IN/many.zip" "$WORK/zd.zip" && zip -qd "$WORK/zd.zip" "$1"; }

PREP="rm -f $WORK/ours.zip"
addOurs=$(best "$BENCH" add-folder "$IN/texts" "$WORK/ours.zip")
PREP="rm -f $WORK/peer.zip"
addPeer=$(best sh -c "cd '$IN/texts' && zip -qr '$WORK/peer.zip' .")
oursSize=$(stat -c %s "$WORK/ours.zip")
peerSize=$(stat -c %s "$WORK/peer.zip")

PREP="rm -f $WORK/r.zip"
renOurs=$(best "$BENCH" rename "$IN/big.zip" small.txt renamed.txt "$WORK/r.zip")
renPeer=$(best cpsync "$IN/big.zip" "$WORK/r.zip")

PREP="rm -f $WORK/d.zip"
delOurs=$(best "$BENCH" delete "$IN/many.zip" d123/entry050123.txt "$WORK/d.zip")
PREP=""
delPeer=$(best zipd d123/entry050123.txt)
delCopy=$(best cp "$IN/many.zip" "$WORK/zd.zip")
delPeerOnly=$(awk -v a="$delPeer" -v b="$delCopy" 'BEGIN { printf "%.1f", a - b }')

PREP="rm -f $WORK/t.tar"
tarOurs=$(best "$BENCH" tar-add "$IN/big.tar" "$IN/add.bin" "$WORK/t.tar")
tarPeer=$(best cpsync "$IN/big.tar" "$WORK/t.tar")

PREP="rm -f $WORK/tg.tar.gz"
tgzOurs=$(best "$BENCH" targz-add "$IN/real.tar.gz" "$IN/add.bin" "$WORK/tg.tar.gz")
PREP="rm -f $WORK/bt.tar.gz"
tgzPeer=$(RUNS=1 best sh -c "cd '$IN' && bsdtar -czf '$WORK/bt.tar.gz' @real.tar.gz add.bin")

echo
echo "archive changes (ours: one fresh process each; ratio ours / peer)"
row "new zip of 10 000 text files" "$addOurs" "$addPeer" "zip -qr" "<= 0.6"
printf '%-40s %9s B   %-16s %9s B   ratio %s (goal %s)\n' "  output size" "$oursSize" "zip -qr" \
  "$peerSize" "$(ratio "$oursSize" "$peerSize")" "<= 1.02"
row "rename beside a 512 MiB member" "$renOurs" "$renPeer" "cp + sync" "<= 2"
row "delete 1 of 101 011 entries" "$delOurs" "$delPeerOnly" "zip -d" "<= 0.3, ours <= 200 ms"
row "add 1 MiB to a 1 GiB tar" "$tarOurs" "$tarPeer" "cp + sync" "<= 2"
row "add 1 MiB to a 512 MiB tar.gz" "$tgzOurs" "$tgzPeer" "bsdtar @old" "<= 0.25"
if command -v unzip >/dev/null; then
  for z in ours.zip r.zip d.zip; do
    unzip -tq "$WORK/$z" >/dev/null && echo "unzip -t $z: ok" || echo "unzip -t $z: FAILED"
  done
fi
gzip -t "$WORK/tg.tar.gz" && [ "$(tar -tzf "$WORK/tg.tar.gz" | wc -l)" = 2 ] &&
  echo "tar.gz result: ok" || echo "tar.gz result: FAILED"
