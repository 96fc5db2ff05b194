#!/usr/bin/env bash
# Installs the Debian packages the player, its tests and their fixtures need,
# asking apt only for the ones that are missing. A no-op when all are present.
set -euo pipefail

packages=(
  # toolchain and build
  g++ make cmake ninja-build pkg-config
  # the fuzz targets (libFuzzer)
  clang
  # player libraries
  libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev libsdl2-ttf-dev
  libcurl4-openssl-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # tests: unit framework, fixture scripts, headless X server, software GL for
  # the offscreen video driver, fallback font; the HTTP tests' self-signed
  # certificate
  libgtest-dev python3 xvfb xauth libegl-mesa0 libgl1-mesa-dri fonts-dejavu-core openssl
  # audio fixtures and the splash tests' videos and music, made at test time,
  # and the demo game's generated video, music and backgrounds
  ffmpeg
)

# One dpkg call for all of them keeps the no-op fast. Only "install ok
# installed" counts: removed packages can leave a config-files entry behind.
installed=$(dpkg -s "${packages[@]}" 2>/dev/null |
  awk '/^Package: /{p=$2} /^Status: install ok installed$/{print p}' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
