#!/bin/sh
# Installs the Debian 12 packages needed to build, run and test Кварол232.
set -eu
PKGS="build-essential cmake ninja-build pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev \
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev \
  xvfb xauth fonts-liberation fonts-dejavu-core \
  clang libclang-rt-14-dev python3 ser2net \
  help2man man-db desktop-file-utils \
  libsqlite3-dev libpq-dev postgresql-15"
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ] || [ "${FORCE_APT:-0}" = "1" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $PKGS
fi
