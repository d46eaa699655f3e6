#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Skips what is already installed; runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libboost-dev libboost-program-options-dev libboost-filesystem-dev libboost-system-dev
  libboost-thread-dev libboost-chrono-dev libboost-date-time-dev libboost-regex-dev
  libboost-serialization-dev
  libminiupnpc-dev libjansson-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev
  iproute2
  # the network test harness
  python3
  # the RPC benchmark: load generator and the web server it is compared with
  wrk nginx-light
  # the GUI application: GNUstep with its cairo back end, Objective-C++, and the X display,
  # window manager, fonts, screenshots and terminal that its tests and its node launcher use
  libgnustep-gui-dev libgnustep-base-dev gnustep-back0.29-cairo gobjc++
  xvfb twm xfonts-base imagemagick xterm
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
