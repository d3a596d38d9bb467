#!/usr/bin/env bash
# Installs the Debian packages that building, testing and playing need.
# Quiet when everything is already there; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-gfx-dev libpng-dev zlib1g-dev libsixel-dev
  libfuse3-dev fuse3
  xvfb xauth xdotool imagemagick tmux strace clang libclang-rt-14-dev
  xterm kitty libgl1-mesa-dri libglx-mesa0 fonts-dejavu-core libwayland-dev
  dpkg-dev desktop-file-utils groff-base lintian appstream zenity
  pgn-extract stockfish
  glusterfs-server glusterfs-client
  moosefs-master moosefs-chunkserver moosefs-client
  iproute2 e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The network-drive fixtures start their own servers on private addresses;
# no package may start a system-wide daemon listening on every address while
# it installs (MooseFS's master would). A policy-rc.d that refuses every
# start is put in place for the install when none is there.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# No daemon starts while tools/install-deps.sh installs.\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
drop_policy() { [ "$own_policy" = 0 ] || $SUDO rm -f "$policy"; }
trap drop_policy EXIT
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
