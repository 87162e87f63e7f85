#!/usr/bin/env bash
# Usage: scripts/install_deps.sh — installs every Debian package that building, running and testing need (as root).
set -euo pipefail
source "$(dirname "$0")/common.sh"

packages=(
    build-essential cmake pkg-config
    libmariadb-dev libcurl4-openssl-dev libsodium-dev zlib1g-dev libzstd-dev
    qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
    libgtest-dev libgmock-dev
    mariadb-server mariadb-client proftpd-basic proftpd-mod-crypto openssl curl
    xvfb xauth
    librsvg2-bin argon2
    libtorrent-rasterbar-dev
    libcpp-httplib-dev libprotobuf-dev protobuf-compiler clang libclang-rt-14-dev
    galera-4 mariadb-backup socat iproute2 haproxy
    nginx-light
    chromium chromium-driver python3-selenium
    dpkg-dev file desktop-file-utils appstream lintian
)

# npm installs the browser tests' audit tool; a machine with Node.js of its own keeps it (Debian's
# npm would conflict with it).
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || die "missing packages (${missing[*]}); run this script as root"
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The packages enable system services on the standard ports for every interface; this project
# runs its own private servers on loopback, so the system ones are stopped and disabled.
for service in proftpd mariadb haproxy nginx; do
    if command -v systemctl >/dev/null && systemctl is-enabled "$service" >/dev/null 2>&1; then
        systemctl disable --now "$service" >/dev/null 2>&1 || true
    fi
    if command -v service >/dev/null; then
        service "$service" stop >/dev/null 2>&1 || true
    fi
done
exit 0
