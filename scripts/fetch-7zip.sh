#!/usr/bin/env bash
# Fetches and unpacks Debian's 7zip source package into a directory of the build tree,
# with a private apt configuration so the machine's own apt set-up stays unchanged.
# Usage: fetch-7zip.sh DEST   (prints the unpacked source directory on its last line)
set -euo pipefail

dest=${1:?usage: fetch-7zip.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

existing=$(find "$dest" -maxdepth 2 -path '*/CPP/7zip' -type d 2>/dev/null | head -n 1 || true)
if [ -n "$existing" ]; then
    dirname "$(dirname "$existing")"
    exit 0
fi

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
rm -rf "$out"
dpkg-source -x "$dsc" "$out" >&2
echo "$out"
