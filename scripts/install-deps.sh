#!/usr/bin/env bash
# Installs what building and testing kelm needs (Debian packages).
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtermkey-dev libunibilium-dev libvterm-dev tmux
  lua5.4 python3 python3-dbf python3-dbfread libdbd-xbase-perl libxbase64-dev
  chromium   # headless: renders the screen pictures in their test
  glusterfs-server glusterfs-client   # a shared volume mounted twice, for the several-machines tests
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
