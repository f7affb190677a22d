#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each one for a while on a working copy of its seed corpus, with its dictionary when it
# has one (tests/fuzz/dict/<name>.dict) and its own libFuzzer flags (tests/fuzz/options/<name>.options).
# Not part of the normal test run; exits non-zero when a target finds something or when any
# finding lies in the artifact directory of a target that ran (with several workers libFuzzer
# itself may exit 0 after a crash: an input of the corpus that crashes is skipped).
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR] [TARGET...]
#   Without targets every one runs, one after the other.
#   OVRIN_FUZZ_WORKERS: fuzzing processes per target (default 1).
#   OVRIN_JOBS: compile jobs (default 8).
#   OVRIN_7ZIP_SOURCE_DIR may name an unpacked 7-Zip source tree, as for the normal build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build=${2:-"$root/build-fuzz"}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$root"/tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi
workers=${OVRIN_FUZZ_WORKERS:-1}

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
    options=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048
             -artifact_prefix="$artifacts" -print_final_stats=1)
    dict="$root/tests/fuzz/dict/${t#fuzz_}.dict"
    [ -f "$dict" ] && options+=(-dict="$dict")
    [ "$workers" -gt 1 ] && options+=(-fork="$workers")
    extra="$root/tests/fuzz/options/${t#fuzz_}.options"
    [ -f "$extra" ] && while read -r line; do
        case $line in ''|'#'*) ;; *) options+=("$line") ;; esac
    done < "$extra"
    echo "== $t: $seconds s, $workers worker(s)"
    "$build/tests/fuzz/$t" "$corpus" "${options[@]}" || status=1
    found=$(find "$artifacts" -type f | sort)
    if [ -n "$found" ]; then
        echo "== $t: findings in $artifacts:" >&2
        echo "$found" >&2
        status=1
    fi
done
exit $status
