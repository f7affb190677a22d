#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing (Debian 12), builds the program and the installer builder (no tests),
# builds the sample product's installers and repository into a fresh temporary directory, serves
# the repository on 127.0.0.1, and runs the sample end to end through its wizards, driven by the
# sample's control script: the installation with the online installer, an update with the
# maintenance tool it left, then the removal with that tool. Prints each step and where it went.
# Usage: scripts/run-sample.sh [--window] [BUILD_DIR]
#   --window shows the wizards in real windows (needs a display); otherwise they run offscreen.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
platform=offscreen
if [ "${1:-}" = "--window" ]; then
    platform=""
    shift
fi
build=${1:-"$root/build"}
build=${build%/}

say() { printf '\n== %s\n' "$*"; }

source "$root/scripts/debian-packages.sh"
say "Debian packages"
ovrin_install_missing_packages

export CCACHE_DIR=${CCACHE_DIR:-"${HOME:-$build}/.cache/ccache"}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
say "Building the program and the installer builder in $build"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target stubhost installerbuilder

work=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-sample.XXXXXX")
output=$work/sample
target=$work/installed
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port/repository
builder=$build/tools/installerbuilder/installerbuilder

say "Building the sample's installers and its repository (version 1.0.0) into $output"
"$builder" --repository-url "$url" --without-update "$root/examples/sample" "$output"
mkdir -p "$work/log"
python3 -m http.server --directory "$output" --bind 127.0.0.1 "$port" >"$work/log/http.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
# The runs begin once the server answers.
python3 - "$port" <<'PY'
import socket, sys, time
deadline = time.monotonic() + 30
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("The repository's server did not start.")
        time.sleep(0.1)
PY
echo "Serving $output/repository at $url"

# Runs a wizard program with the platform chosen above; the pages it passed and its exit code.
# A wizard that stops on a page (a repository that cannot be reached, say) ends after 10 minutes.
run_wizard() {
    local log=$1
    shift
    local status=0
    if [ -n "$platform" ]; then
        QT_QPA_PLATFORM=$platform timeout 600 "$@" --verbose >"$log" 2>&1 || status=$?
    else
        timeout 600 "$@" --verbose >"$log" 2>&1 || status=$?
    fi
    echo "Pages: $(sed -n 's/.*Entered page: \([A-Za-z]*\).*/\1/p' "$log" | paste -sd' ' -)"
    echo "Exit code $status; its log is $log"
    return "$status"
}

installer=$output/online/OvrinSampleInstaller.app/Contents/MacOS/OvrinSampleInstaller
say "Installing into $target with $installer${platform:+ (platform $platform)}"
run_wizard "$work/log/install.log" "$installer" "TargetDir=$target"
echo "Installed:"
(cd "$target" && find . -maxdepth 3 -not -path '*/SampleMaintenanceTool.app/*' | sort | sed 's/^/    /')
echo "$target/share/notes/welcome.txt: $(head -n 1 "$target/share/notes/welcome.txt")"

tool=$target/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool
say "Publishing the update (sample.notes 1.1.0) and updating with $tool --updater"
"$builder" --repository-url "$url" "$root/examples/sample" "$output" >/dev/null
run_wizard "$work/log/update.log" "$tool" --updater
echo "$target/share/notes/welcome.txt: $(head -n 1 "$target/share/notes/welcome.txt")"

say "Removing the installation with $tool"
run_wizard "$work/log/remove.log" "$tool"
if [ -e "$target" ]; then
    echo "Left in $target:"
    (cd "$target" && find . | sort | sed 's/^/    /')
else
    echo "$target is gone"
fi

say "Done. Installers and repository: $output; logs: $work/log"
