#!/usr/bin/env bash
# Drag and drop with a real other file manager: under Xvfb, xdotool drives the mouse between
# Debian's pcmanfm-qt and two Velmora windows (one on a disk folder, one inside a zip):
# a file and a folder from the peer into the disk panel, a file into the opened zip (the
# "Confirm File Copy" question is answered), a file onto a zip file item (the compression
# tool's dialog is accepted), and items from Velmora (disk and inside the zip) into the
# peer. Results are checked on disk; SHOT=dir keeps screenshots of every step.
# Usage: tests/e2e/dnd-peer.sh [BUILD]   (default build/test; needs Xvfb, xdotool,
# ImageMagick's import and pcmanfm-qt, which CI does not install: missing ones skip, 77).
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build/test}")
for tool in Xvfb xdotool pcmanfm-qt dbus-daemon import unzip zip; do
  command -v "$tool" >/dev/null || { echo "dnd-peer: $tool not found, skipped"; exit 77; }
done
[ -x "$BUILD/bin/tnFM" ] || { echo "dnd-peer: $BUILD/bin/tnFM not built" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tn-dnd.XXXXXX")
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/pcmanfm-qt/default" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
  "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
SHOT=${SHOT:-}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The peer's settings: a detailed list, no side pane, a known size.
cat > "$XDG_CONFIG_HOME/pcmanfm-qt/default/settings.conf" <<'CONF'
[Behavior]
SingleClick=false
QuickExec=true
[FolderView]
Mode=detailed
SortColumn=name
SortOrder=ascending
SortFolderFirst=true
[Window]
RememberWindowSize=false
FixedWidth=600
FixedHeight=900
ShowMenuBar=false
SidePaneVisible=false
CONF

PEER=$WORK/peer VEL=$WORK/vel
mkdir -p "$PEER/d1" "$VEL/src"
for f in f1 f2 f3; do echo "$f from the peer" > "$PEER/$f.txt"; done
echo "inner" > "$PEER/d1/inner.txt"
echo "on disk" > "$VEL/disk.txt"
(cd "$VEL/src" && echo "zipped" > z.txt && zip -q ../a.zip z.txt && zip -q ../b.zip z.txt)
rm -rf "$VEL/src"

DISP=:$((90 + RANDOM % 100))
Xvfb "$DISP" -screen 0 1800x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$DISP
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
# The peer runs as one instance through the session bus.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || exit 1
export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | head -n 1)
pids+=("$(echo "$bus" | tail -n 1)")

shot() { [ -n "$SHOT" ] && mkdir -p "$SHOT" && import -window root "$SHOT/$1.png"; }
# The first visible top-level window of process $1 (or class $3), moved to x=$2 and sized
# 600x900.
place() {
  local win=""
  for _ in $(seq 100); do
    if [ -n "${3:-}" ]; then
      win=$(xdotool search --onlyvisible --class "$3" 2>/dev/null | tail -n 1)
    else
      win=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | tail -n 1)
    fi
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "dnd-peer: no window of $1" >&2; exit 1; }
  xdotool windowsize "$win" 600 900 windowmove "$win" "$2" 0
  echo "$win"
}
# A left-button drag from ($1,$2) to ($3,$4) in small steps, as a hand does; with $5 that
# key (ctrl: copy) is held at the drop.
drag() {
  xdotool mousemove "$1" "$2" sleep 0.3 mousedown 1 sleep 0.2
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 10)) $(($2 + ($4 - $2) * i / 10)) sleep 0.15
  done
  [ -n "${5:-}" ] && xdotool keydown "$5" && xdotool mousemove "$3" $(($4 + 2)) sleep 0.3
  xdotool sleep 0.6 mouseup 1 sleep 0.3
  [ -n "${5:-}" ] && xdotool keyup "$5"
  sleep 1.5
}
# The window titled $1 (else whatever has the focus) takes Return: its default button.
accept() {
  local win=""
  for _ in $(seq 50); do
    win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] && xdotool windowfocus "$win" sleep 0.3
  xdotool key --clearmodifiers Return
  sleep 3
}
# The peer asks what a drop from another program does: its first entry, "Copy here".
peerCopyHere() { sleep 1; xdotool key Down sleep 0.3 key Return; sleep 3; }

pcmanfm-qt "$PEER" >/dev/null 2>&1 &
pids+=($!)
"$BUILD/bin/tnFM" "$VEL/" >/dev/null 2>&1 &
pids+=($!)
"$BUILD/bin/tnFM" "$VEL/a.zip/" >/dev/null 2>&1 &
pids+=($!)
n=${#pids[@]}
peerWin=$(place "${pids[n - 3]}" 0 pcmanfm-qt) || exit 1
velWin=$(place "${pids[n - 2]}" 600) || exit 1
zipWin=$(place "${pids[n - 1]}" 1200) || exit 1
sleep 2
shot 0-start
if [ -n "${CALIBRATE:-}" ]; then
  # Keeps the session for trying coordinates by hand until the file $WORK/stop appears.
  echo "DISPLAY=$DISPLAY WORK=$WORK windows: $peerWin $velWin $zipWin"
  shot calibrate
  while [ -n "${KEEP:-}" ] && [ ! -e "$WORK/stop" ]; do sleep 1; done
  exit 0
fi

# Rows, from the layouts of both programs at these sizes (folders first, by name); taken
# from a CALIBRATE=1 screenshot with the default fonts of the test machine.
PEER_X=15; PEER_ROW0=${PEER_ROW0:-108}; PEER_ROWH=${PEER_ROWH:-17}
VEL_X=$((600 + 40)); VEL_ROW0=${VEL_ROW0:-126}; VEL_ROWH=${VEL_ROWH:-18}
ZIP_X=$((1200 + 40))
peerRow() { echo $((PEER_ROW0 + PEER_ROWH * $1)); }
velRow() { echo $((VEL_ROW0 + VEL_ROWH * $1)); }
EMPTY_Y=700

fails=0
check() {
  if eval "$2"; then echo "ok:   $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi
}

# The peer lists d1, f1.txt, f2.txt, f3.txt (Ctrl copies, so it keeps them); the disk
# window a.zip, b.zip, disk.txt.
drag $PEER_X "$(peerRow 1)" $VEL_X $EMPTY_Y ctrl
shot 1-file-in
check "a file from the peer into a disk panel" '[ "$(cat "$VEL/f1.txt" 2>/dev/null)" = "f1 from the peer" ]'
drag $PEER_X "$(peerRow 0)" $VEL_X $EMPTY_Y ctrl
shot 2-folder-in
check "a folder from the peer into a disk panel" '[ -f "$VEL/d1/inner.txt" ]'
drag $PEER_X "$(peerRow 2)" $ZIP_X $EMPTY_Y ctrl
shot 3-into-zip
accept "Confirm File Copy"
shot 3-into-zip-answered
check "a file from the peer into an opened zip" 'unzip -l "$VEL/a.zip" | grep -q " f2.txt$"'
# The disk window lists d1, a.zip, b.zip, disk.txt, f1.txt: folders first.
drag $PEER_X "$(peerRow 3)" $VEL_X "$(velRow 2)" ctrl
shot 4-onto-zip
accept "Add to Archive"
sleep 3
shot 4-onto-zip-answered
check "a file from the peer onto a zip file item" 'unzip -l "$VEL/b.zip" | grep -q " f3.txt$"'
# Out of Velmora into the peer: a disk file, and an item inside the zip (the peer asks
# for the list only after its own drop menu, once the drag has ended).
drag $VEL_X "$(velRow 3)" $PEER_X $EMPTY_Y
peerCopyHere
shot 5-disk-out
check "a disk file from Velmora into the peer" '[ "$(cat "$PEER/disk.txt" 2>/dev/null)" = "on disk" ]'
# The zip window lists f2.txt, z.txt now.
drag $ZIP_X "$(velRow 1)" $PEER_X $EMPTY_Y
peerCopyHere
shot 6-zip-out
check "an item inside a zip from Velmora into the peer" '[ "$(cat "$PEER/z.txt" 2>/dev/null)" = "zipped" ]'
# Between two Velmora processes the source copies straight into the target folder: the
# item arrives and no temporary copy is made.
drag $ZIP_X "$(velRow 1)" $VEL_X $EMPTY_Y
check "an item inside a zip from one Velmora window into another, straight" \
  '[ "$(cat "$VEL/z.txt" 2>/dev/null)" = "zipped" ] &&
   [ -z "$(find "$TMPDIR" -maxdepth 2 -path "*tnE*" -name z.txt -print -quit)" ]'
check "no temporary folder is left once the peer is done" \
  'sleep 10; [ -z "$(find "$TMPDIR" -maxdepth 1 -name "tnE*" -print -quit)" ]'
echo "dnd-peer: $fails failed"
[ "$fails" -eq 0 ]
