#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it: installs velmora_*.deb with apt-get
# (as root), runs the installed programs from /usr/bin only (no build tree on PATH), checks
# what the package's triggers set up, then purges it and checks that nothing is left.
# Usage (as root): tests/e2e/deb-install.sh [PACKAGE.deb]   (default: made by scripts/package-deb)
# It changes the system's packages, so no test suite runs it by itself.
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  echo "deb-install: run as root (it installs and removes a package)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "installed"; then
  echo "deb-install: velmora is already installed; remove it first" >&2
  exit 2
fi
deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(scripts/package-deb | tail -n 1) || exit 1
fi
deb=$(realpath "$deb")

export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unset DISPLAY WAYLAND_DISPLAY
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tn-deb.XXXXXX")
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export XDG_STATE_HOME=$WORK/state XDG_CACHE_HOME=$WORK/cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
installed=
cleanup() {
  [ -n "$installed" ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME COMMAND...: one case, told as it ends
  local name=$1
  shift
  if "$@" >"$WORK/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    sed 's/^/      /' "$WORK/out" | head -20
  fi
}

export DEBIAN_FRONTEND=noninteractive
check "apt-get installs the package" apt-get install -y -qq "$deb"
dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "install ok installed" && installed=1

check "the launchers on PATH are the installed ones" \
  test "$(command -v tnFM)" = /usr/bin/tnFM -a "$(command -v tnG)" = /usr/bin/tnG
check "tnFM --version" sh -c 'test "$(tnFM --version)" = "Velmora $(dpkg-query -W -f="\${Version}" velmora) (tnFM)"'
check "tnG --version" sh -c 'tnG --version | grep -q "^Velmora .* (tnG)$"'

# A zip to open and test.
mkdir -p "$WORK/data/docs"
printf 'hello\n' > "$WORK/data/docs/a.txt"
head -c 100000 /dev/urandom > "$WORK/data/docs/b.bin"
( cd "$WORK/data" && zip -qr ../a.zip docs )
check "tnG t on a zip" tnG t -- "$WORK/a.zip"
check "tnG x extracts the zip" sh -c "tnG x -o'$WORK/out-x' -y -- '$WORK/a.zip' && cmp '$WORK/out-x/docs/b.bin' '$WORK/data/docs/b.bin'"
# The window offscreen on the zip: it quits after the first paint of the list, which it
# reaches only when the program found its library and opened the archive.
check "tnFM shows the zip offscreen" sh -c "QT_QPA_PLATFORM=offscreen TN_BENCH_FIRST_PAINT=1 timeout 60 tnFM '$WORK/a.zip' | grep -q '^first-paint-ns '"
# And a plain start that stays up until it is ended.
check "tnFM keeps running offscreen until it is ended" sh -c "
  QT_QPA_PLATFORM=offscreen tnFM '$WORK/a.zip' & pid=\$!
  sleep 3
  kill -0 \$pid || exit 1
  kill \$pid; wait \$pid; true"

check "man finds and formats both pages without warnings" sh -c '
  for p in tnFM tnG; do
    test "$(man -w $p)" = /usr/share/man/man1/$p.1.gz || exit 1
    out=$(MANWIDTH=80 man --warnings $p 2>&1 >/dev/null); test -z "$out" || { echo "$out"; exit 1; }
  done'
if command -v desktop-file-validate >/dev/null; then
  check "the desktop entries validate" desktop-file-validate /usr/share/applications/tarnel-fm.desktop /usr/share/applications/tarnel-g.desktop
  check "the desktop entries name the installed launchers" grep -q '^Exec="/usr/bin/tnFM" %f$' /usr/share/applications/tarnel-fm.desktop
fi
if command -v appstreamcli >/dev/null; then
  check "the AppStream metadata validates" appstreamcli validate --no-net /usr/share/metainfo/org.tarnel.fm.metainfo.xml
fi
if command -v gio >/dev/null; then
  # The shared MIME database's trigger ran: a .tn without its name is known by its content.
  mkdir -p "$WORK/kinds"
  tnG a -ttn -- "$WORK/kinds/made.tn" "$WORK/data/docs/a.txt" >/dev/null 2>&1
  cp "$WORK/kinds/made.tn" "$WORK/kinds/renamed"
  check "a renamed .tn is recognised by its content" sh -c "gio info -a standard::content-type '$WORK/kinds/renamed' | grep -q 'content-type: application/x-tarnel-tn$'"
fi

check "apt-get purges the package" apt-get purge -y -qq velmora
installed=
check "nothing is left of it" sh -c '
  ! dpkg-query -W velmora 2>/dev/null | grep -q . &&
  test ! -e /usr/lib/velmora -a ! -e /usr/bin/tnFM -a ! -e /usr/bin/tnG &&
  test ! -e /usr/share/man/man1/tnG.1.gz -a ! -e /usr/share/metainfo/org.tarnel.fm.metainfo.xml &&
  test ! -e /usr/share/applications/tarnel-fm.desktop -a ! -e /usr/share/mime/packages/tarnel.xml &&
  test ! -e /usr/share/doc/velmora'

echo "deb-install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
