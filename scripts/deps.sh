#!/usr/bin/env bash
# Installs the Debian packages KT7 needs to build and test, only when some are missing.
set -euo pipefail
packages=(build-essential cmake ninja-build ccache clang-format libgtest-dev libgmock-dev
          zlib1g-dev libssl-dev libicu-dev libsqlite3-dev libbenchmark-dev qt6-base-dev libgl-dev poppler-utils
          fonts-liberation fonts-dejavu-core fonts-urw-base35 xvfb xdotool openbox wmaker libxcb1-dev)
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
