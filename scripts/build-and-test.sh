#!/usr/bin/env bash
# Installs what is missing (Debian 12), fetches 7-Zip's source, builds with all cores and
# runs every test. Usage: scripts/build-and-test.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}

packages=(
    build-essential cmake ninja-build ccache dpkg-dev
    qtbase5-dev qtbase5-dev-tools qtbase5-private-dev qtdeclarative5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev
    p7zip-full 7zip xz-utils xvfb desktop-file-utils python3 python3-pyftpdlib procps util-linux openssl libssl-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-"${HOME:-$build}/.cache/ccache"}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest -j "$jobs" --output-on-failure --timeout 600
