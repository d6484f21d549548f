#!/bin/sh
# Installs the build into a staging directory as a package would and checks
# what an operator gets: the programs, the desktop entry and its icon, the
# manual pages, the copyright and changelog. Every program must answer
# --version with "<program> <version>" on one line.
# Usage: install_layout_test.sh BUILD_DIR VERSION PROGRAM...
set -eu
build=$1 version=$2
shift 2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage/install.log" || fail "cmake --install"
usr=$stage/usr
for f in share/applications/kvarol232.desktop share/icons/hicolor/scalable/apps/kvarol232.svg \
         share/doc/kvarol232/copyright share/doc/kvarol232/changelog.gz; do
  [ -f "$usr/$f" ] || fail "missing $f"
done
desktop-file-validate "$usr/share/applications/kvarol232.desktop" || fail "desktop entry"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
  "$usr/share/icons/hicolor/scalable/apps/kvarol232.svg" || fail "icon is no well-formed SVG"
gzip -t "$usr/share/doc/kvarol232/changelog.gz" || fail "changelog"
# The poller's service: its unit runs the installed tool with the options
# of its environment file.
unit=$stage/lib/systemd/system/kvarol232-poll.service
[ -f "$unit" ] || fail "missing the poller's unit"
[ -f "$stage/etc/default/kvarol232-poll" ] || fail "missing /etc/default/kvarol232-poll"
grep -q '^ExecStart=/usr/bin/kvarol232-cli poll ' "$unit" || fail "the unit does not start the poller"
grep -q '^EnvironmentFile=-/etc/default/kvarol232-poll$' "$unit" || fail "the unit does not read its options"

for p in "$@"; do
  [ -x "$usr/bin/$p" ] || fail "missing bin/$p"
  out=$("$usr/bin/$p" --version) || fail "$p --version exits with an error"
  [ "$out" = "$p $version" ] || fail "$p --version says '$out', not '$p $version'"
  page=$usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || fail "missing manual page of $p"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$stage/man.err") || fail "man $p"
  [ ! -s "$stage/man.err" ] || fail "man $p warns: $(cat "$stage/man.err")"
  echo "$text" | grep -q "^NAME" || fail "manual page of $p has no NAME"
  echo "$text" | grep -q -- "--version" || fail "manual page of $p does not list --version"
  echo "$text" | grep -q "$p $version" || fail "manual page of $p does not carry version $version"
done
# Nothing else under bin/: no test or benchmark program is installed.
[ "$(ls "$usr/bin" | sort | tr '\n' ' ')" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ] ||
  fail "bin/ holds $(ls "$usr/bin" | tr '\n' ' ')"
echo "installed layout ok: $*"
