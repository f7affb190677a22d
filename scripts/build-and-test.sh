#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing (Debian 12), fetches 7-Zip's source, builds with all cores and
# runs every test; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer in
# BUILD_DIR-sanitize and runs every test there. Usage: scripts/build-and-test.sh [BUILD_DIR]
#   OVRIN_SANITIZE=0 skips the second build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
build=${build%/}

source "$root/scripts/debian-packages.sh"
ovrin_install_missing_packages

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-"${HOME:-$build}/.cache/ccache"}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Paths below the checkout count as relative, so that another clone hits the same cache.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# The test environment (offscreen widgets, locale, sanitizer options) is set by the tests
# themselves (tests/support/testdefaults.cpp, cmake/SanitizerDefaults.cmake), not here.

# No include crosses the walls between the library's layers; cheaper to know before building.
python3 "$root/scripts/check-layers.py" "$root"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600)

[ "${OVRIN_SANITIZE:-1}" != 0 ] || exit 0
sanitize="$build-sanitize"
# The 7-Zip source fetched for the first build serves the second one.
sevenzip=$(sed -n 's/^OVRIN_7ZIP_SOURCE_DIR:PATH=//p' "$build/CMakeCache.txt")
cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIN_SANITIZE=ON \
    -DOVRIN_7ZIP_SOURCE_DIR="$sevenzip"
cmake --build "$sanitize" -j "$jobs"
# Any sanitizer report, and any leak but those of tests/fuzz/lsan.supp, fails the test: the
# options are compiled into every program of that build (cmake/SanitizerDefaults.cmake).
# Instrumented frames are several times larger: deep recursions need a larger main-thread stack.
(ulimit -s 65536 2>/dev/null || true; cd "$sanitize" && ctest -j "$jobs" --output-on-failure --timeout 1800)
