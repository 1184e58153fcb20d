#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages
# already present are skipped, so a second run costs a few dpkg queries.
#   scripts/install-deps.sh build   # to build and run the program
#   scripts/install-deps.sh test    # plus the tools the tests compare against
#   scripts/install-deps.sh fuzz    # plus clang and its fuzzing runtime
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config
  libsdl2-dev libx11-dev libxext-dev libxrandr-dev portaudio19-dev libasound2-dev
  libfreetype-dev libbrotli-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev
  libtinyxml-dev libb64-dev libsqlite3-dev libevent-dev libcurl4-openssl-dev
  uuid-dev libexpat1-dev librtmidi-dev libfaad-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
TEST_PACKAGES=(
  python3 python3-numpy python3-mutagen python3-mido python3-m3u8 libxml2-utils usb.ids
  sox libsox-fmt-all lame vorbis-tools ffmpeg mpg123 eyed3 strace libcdio-utils
  xvfb xauth xdotool xclip x11-utils imagemagick libglib2.0-bin
  alsa-utils libasound2-plugins
  gvfs gvfs-daemons dbus-daemon xdg-user-dirs
  inotify-tools python3-xlib python3-gi python3-dbus gir1.2-gtk-3.0
  atomicparsley faad mpv flac libjpeg-turbo-progs python3-pil
  locales qpdf
)
# Locales the tests switch between (dates written in one, read in another).
TEST_LOCALES=(de_DE en_US)

FUZZ_PACKAGES=(clang libclang-rt-14-dev)

wanted=("${BUILD_PACKAGES[@]}")
case "${1:-build}" in
  test) wanted+=("${TEST_PACKAGES[@]}") ;;
  fuzz) wanted+=("${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}") ;;
esac

generate_locales() {
  local SUDO=""
  if [[ $(id -u) -ne 0 ]]; then
    SUDO="sudo"
  fi
  for name in "${TEST_LOCALES[@]}"; do
    if ! locale -a 2>/dev/null | grep -qi "^${name}\.utf-\?8$"; then
      echo "Generating locale ${name}.UTF-8"
      $SUDO localedef -i "$name" -f UTF-8 "${name}.UTF-8"
    fi
  done
}

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  if [[ "${1:-build}" != "build" ]]; then
    generate_locales
  fi
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [[ "${1:-build}" != "build" ]]; then
  generate_locales
fi
