#!/bin/sh
# The Debian package in CI: `make package` in the existing build tree,
# lintian on the .deb (an error fails the run, warnings are shown), then the
# package installed with apt as an operator would, its programs and manual
# page tried, and removed again.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
if ! command -v lintian >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends lintian
fi

make package BUILD="$BUILD"
set -- "$BUILD"/kvarol232_*_amd64.deb
[ "$#" = 1 ] && [ -f "$1" ] || { echo "ci-package: no single .deb in $BUILD: $*" >&2; exit 1; }
deb=$(realpath "$1")
echo "ci-package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
lintian --fail-on error --display-info "$deb"

# A first install (nothing of the package on the machine, not even its
# configuration) makes the service's options readable by its user only.
fresh=1
if dpkg-query -W -f='${Status}' kvarol232 2>/dev/null | grep -Eq ' (installed|config-files)$'; then fresh=0; fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "$deb"
if [ "$fresh" = 1 ]; then
  mode=$(stat -c '%a %U:%G' /etc/default/kvarol232-poll)
  [ "$mode" = "640 root:kvarol232" ] || { echo "ci-package: /etc/default/kvarol232-poll is $mode, not 640 root:kvarol232" >&2; exit 1; }
  echo "ci-package: /etc/default/kvarol232-poll is $mode"
fi
kvarol232-cli --version
kvarol232 --version
kvarol-sim --version
man -w kvarol232-cli
man kvarol232-cli | head -n 5
DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y kvarol232
