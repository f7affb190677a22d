#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Finds an unpacked source tree of Debian's 7zip package, or fetches and unpacks one, with a
# private apt configuration so the machine's own apt set-up stays unchanged.
# Usage: fetch-7zip.sh DEST   (prints the source directory on its last line)
#   An unpacked tree is taken, in this order, from OVRIN_7ZIP_SOURCE_DIR, from DEST (a tree an
#   earlier configure of the same build fetched) and from the per-user cache
#   ${OVRIN_7ZIP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrin} (7zip/ there). Otherwise the
#   package is fetched into DEST and unpacked into that cache, so that the next build tree or
#   clone reuses it; into DEST when there is no cache folder to write.
set -euo pipefail

dest=${1:?usage: fetch-7zip.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# Prints the source tree in or directly below $1, if there is one.
find_tree() {
    local found
    found=$(find "$1" -maxdepth 3 -path '*/CPP/7zip' -type d 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && dirname "$(dirname "$found")"
}

if [ -n "${OVRIN_7ZIP_SOURCE_DIR:-}" ]; then
    if [ -d "$OVRIN_7ZIP_SOURCE_DIR/CPP/7zip" ]; then
        (cd "$OVRIN_7ZIP_SOURCE_DIR" && pwd)
        exit 0
    fi
    echo "OVRIN_7ZIP_SOURCE_DIR=$OVRIN_7ZIP_SOURCE_DIR holds no 7-Zip source tree (no CPP/7zip)" >&2
    exit 1
fi
cache=${OVRIN_7ZIP_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/ovrin}
[ -n "${OVRIN_7ZIP_CACHE:-}${XDG_CACHE_HOME:-}${HOME:-}" ] || cache=""
for place in "$dest" ${cache:+"$cache/7zip"}; do
    if [ -d "$place" ] && tree=$(find_tree "$place"); then
        echo "$tree"
        exit 0
    fi
done

apt_dir="$dest/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
sources="$apt_dir/sources.list"
: > "$sources"

# deb-src entries mirror the machine's own "deb" entries.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
        function flush() {
            if (block != "" && isdeb) print block "\n"
            block = ""; isdeb = 0
        }
        /^[[:space:]]*$/ { flush(); next }
        /^[[:space:]]*#/ { next }
        /^Types:/ {
            n = split($0, t, /[[:space:]]+/)
            for (i = 2; i <= n; i++) if (t[i] == "deb") isdeb = 1
            block = block (block == "" ? "" : "\n") "Types: deb-src"
            next
        }
        { block = block (block == "" ? "" : "\n") $0 }
        END { flush() }
    ' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' /etc/apt/sources.list >> "$sources"
fi

apt_opts=(
    -o "Dir::Etc::SourceList=$sources"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=1"
)

apt-get "${apt_opts[@]}" update >&2
work="$dest/src"
mkdir -p "$work"
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only 7zip >&2)
dsc=$(ls "$work"/7zip_*.dsc | head -n 1)
out="$dest/7zip"
if [ -n "$cache" ] && mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; then
    out="$cache/7zip"
fi
# Unpacked beside its place and moved there whole, so that a build running at the same time
# never sees half a tree; one that got there first is kept.
partial=$(mktemp -d "$(dirname "$out")/.7zip.XXXXXX")
dpkg-source -x "$dsc" "$partial/7zip" >&2
if ! mv -T "$partial/7zip" "$out" 2>/dev/null; then
    [ -d "$out/CPP/7zip" ] || { rm -rf "$out" && mv -T "$partial/7zip" "$out"; }
fi
rm -rf "$partial"
echo "$out"
