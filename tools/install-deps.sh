#!/usr/bin/env bash
# Installs the Debian packages that the build, the sample data and the tests
# need. Does nothing when all of them are present; uses sudo when not root.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
  libode-dev libpng-dev zlib1g-dev libsdl2-dev libx11-dev libopenal-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-dejavu-core
  xvfb xauth xdotool libgl1-mesa-dri mesa-utils
  imagemagick pngcheck ffmpeg sox openssl python3 python3-pil gzip povray
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
