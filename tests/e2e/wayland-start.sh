#!/usr/bin/env bash
# tnFM as a native Wayland client: starts a headless weston, runs the program on it until its
# file list is first painted, and checks that it made a toplevel window with its own app id.
# Usage: tests/e2e/wayland-start.sh BIN_DIR
# Exits 77 (skipped) when weston or Qt's Wayland platform plugin is not installed.
set -uo pipefail
bin=${1:?usage: wayland-start.sh BIN_DIR}
if ! command -v weston >/dev/null 2>&1; then
  echo "wayland-start: weston is not installed" >&2
  exit 77
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tn-wayland.XXXXXX")
wpid=
cleanup() {
  [ -n "$wpid" ] && kill "$wpid" 2>/dev/null && wait "$wpid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$WORK/runtime HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config
export XDG_STATE_HOME=$WORK/state XDG_CACHE_HOME=$WORK/cache
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$WORK/data/sub"
echo hello >"$WORK/data/a.txt"

socket=tn-wayland-$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1280 \
  --height=800 >"$WORK/weston.log" 2>&1 &
wpid=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  sleep 0.1
done
if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
  echo "wayland-start: weston did not start:" >&2
  cat "$WORK/weston.log" >&2
  exit 1
fi

unset DISPLAY
# In a sanitizer build the leak check would report the Wayland client library's and the
# unloaded platform plugin's own allocations; the program's leaks are checked offscreen.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# The start-up probe quits once the list has been painted.
WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland TN_BENCH_FIRST_PAINT=1 WAYLAND_DEBUG=client \
  timeout 60 "$bin/tnFM" "$WORK/data" >"$WORK/out" 2>"$WORK/err"
rc=$?
if grep -q 'Could not find the Qt platform plugin "wayland"' "$WORK/err"; then
  echo "wayland-start: Qt's Wayland platform plugin is not installed" >&2
  exit 77
fi
fail() {
  echo "wayland-start: $1" >&2
  grep -v '^\[' "$WORK/err" | tail -n 20 >&2
  exit 1
}
[ "$rc" -eq 0 ] || fail "tnFM exited with $rc"
grep -q '^first-paint-ns ' "$WORK/out" || fail "the window was never painted"
grep -q 'xdg_wm_base@[0-9]*\.get_xdg_surface' "$WORK/err" || fail "no xdg surface was made"
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("tarnel-fm")' "$WORK/err" ||
  fail "the toplevel does not carry the app id tarnel-fm"
grep -q 'xdg_toplevel@[0-9]*\.configure' "$WORK/err" || fail "the compositor never configured the window"
grep -q 'wl_surface@[0-9]*\.commit' "$WORK/err" || fail "nothing was drawn"
echo "wayland-start: ok"
