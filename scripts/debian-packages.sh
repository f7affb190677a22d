# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the build scripts: the Debian 12 packages the build, the tests and the sample run
# need, and the installation of those that are missing (with sudo unless run as root).

ovrin_packages=(
    build-essential cmake ninja-build ccache dpkg-dev
    qtbase5-dev qtbase5-dev-tools qtbase5-private-dev qtdeclarative5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev
    p7zip-full 7zip xz-utils xvfb xauth fonts-dejavu-core desktop-file-utils python3 python3-pyftpdlib procps
    util-linux openssl libssl-dev
    # The peers and measuring tools of the benchmarks.
    curl time strace
)

ovrin_install_missing_packages() {
    local missing=() p sudo=""
    for p in "${ovrin_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
