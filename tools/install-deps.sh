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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
