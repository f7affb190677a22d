#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each one for a while on a working copy of its seed corpus. Not part of the normal
# test run; exits non-zero when a target finds something.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR] [TARGET...]
#   OVRIN_7ZIP_SOURCE_DIR may name an unpacked 7-Zip source tree, as for the normal build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build=${2:-"$root/build-fuzz"}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_binarycontent fuzz_localpackagehub fuzz_maintenancesettings fuzz_networksettings
    fuzz_versioncompare fuzz_componentmetadata fuzz_updatesinfo fuzz_repositoryindex fuzz_urlfordisplay fuzz_updatefinder
    fuzz_dependencylookup fuzz_archiveentry)

packages=(clang-14 libclang-rt-14-dev)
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

extra=()
[ -n "${OVRIN_7ZIP_SOURCE_DIR:-}" ] && extra+=("-DOVRIN_7ZIP_SOURCE_DIR=$OVRIN_7ZIP_SOURCE_DIR")
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOVRIN_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF "${extra[@]}"
cmake --build "$build" -j "${OVRIN_JOBS:-8}" --target "${targets[@]}"

export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp"
export QT_QPA_PLATFORM=offscreen
status=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t/"
    mkdir -p "$corpus" "$artifacts"
    seeds="$root/tests/fuzz/corpus/${t#fuzz_}"
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus/"
    # Both readers of repository indexes share one dictionary.
    dict="$root/tests/fuzz/${t#fuzz_}.dict"
    [ "$t" = fuzz_repositoryindex ] && dict="$root/tests/fuzz/updatesinfo.dict"
    dictionary=()
    [ -f "$dict" ] && dictionary=("-dict=$dict")
    echo "== $t: $seconds s"
    "$build/tests/fuzz/$t" "$corpus" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts" -print_final_stats=1 "${dictionary[@]}" || status=1
done
exit $status
