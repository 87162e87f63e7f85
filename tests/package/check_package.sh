#!/usr/bin/env bash
# Usage: tests/package/check_package.sh BUILD_DIR VERSION [WITH_SERVER] — builds the Debian packages from a built tree (the program's and the catalogue service's), checks their files, dependencies, desktop entry, metadata, systemd unit and lintian, then unpacks them into a scratch root and asks each unpacked program for its version. WITH_SERVER 0: a build without the service, whose package is then not made.
set -euo pipefail

build_dir=$1 version=$2 with_server=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack did not make the package"; }
deb="$scratch/farrowlind_${version}_amd64.deb"
server_deb="$scratch/farrowlind-server_${version}_amd64.deb"
if [ "$with_server" = 0 ]; then
    [ ! -e "$server_deb" ] || fail "a service package from a build without the service"
    server_deb=
fi
for made in "$deb" $server_deb; do
    [ -f "$made" ] || fail "no $(basename "$made"); made: $(ls "$scratch")"
done

# The file list of each package, as expected.
check_files() {
    dpkg-deb --contents "$1" | awk '$6 !~ /\/$/ {print $6}' | sort >"$scratch/files.txt"
    diff -u "$here/$2" "$scratch/files.txt" || fail "the file list of $(basename "$1") differs"
}
check_files "$deb" expected_files.txt
[ -z "$server_deb" ] || check_files "$server_deb" expected_server_files.txt

# Depends holds each of the given packages.
check_depends() {
    local depends package
    depends=$(dpkg-deb --field "$1" Depends)
    for package in "${@:2}"; do
        [[ ", $depends," == *", $package"[\ ,]* ]] || fail "$(basename "$1"): Depends lacks $package: $depends"
    done
}
check_depends "$deb" fonts-wqy-microhei qt6-translations-l10n libqt6widgets6 libmariadb3 libsodium23 \
    libtorrent-rasterbar2.0
[ -z "$server_deb" ] || check_depends "$server_deb" adduser libmariadb3 libsodium23 libprotobuf32 libcpp-httplib0.11
# A server takes no widget library.
[ -z "$server_deb" ] || [[ "$(dpkg-deb --field "$server_deb" Depends)" != *libqt6* ]] || fail "the service's package depends on Qt"

root="$scratch/root"
dpkg-deb --extract "$deb" "$root"
[ -z "$server_deb" ] || dpkg-deb --extract "$server_deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metadata"
lintian --fail-on error "$deb" $server_deb 2>"$scratch/lintian.log" \
    || { cat "$scratch/lintian.log" >&2; fail "lintian found errors"; }

# No display: the answer must come before any window system is needed.
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/farrowlind" --version)
[ "$answer" = "farrowlind $version" ] || fail "--version answered '$answer'"
[ -n "$server_deb" ] || { echo "package ok: $(basename "$deb")"; exit 0; }

# The service's unit starts the packaged program as an account the package makes, and points
# at documentation the package installs; the example settings are a conffile.
unit="$root/lib/systemd/system/farrowlind-server.service"
[ -f "$unit" ] || fail "no systemd unit"
unit_value() { sed -n "s/^$1=//p" "$unit"; }
exec_start=$(unit_value ExecStart)
program=${exec_start%% *}
[ -x "$root$program" ] || fail "ExecStart names $program, which the package does not install"
[[ "$exec_start" == *" --settings /etc/farrowlind/server.ini" ]] || fail "ExecStart: $exec_start"
for documentation in $(unit_value Documentation); do
    case "$documentation" in
        file:*) [ -f "$root${documentation#file:}" ] || fail "Documentation= names $documentation, not installed" ;;
        man:*) page=${documentation#man:}
               [ -f "$root/usr/share/man/man${page//[^0-9]/}/${page%%(*}.${page//[^0-9]/}.gz" ] \
                   || fail "Documentation= names $documentation, not installed" ;;
        *) fail "Documentation= names $documentation" ;;
    esac
done
user=$(unit_value User)
[ -n "$user" ] && [ "$user" != root ] || fail "the unit runs as '$user'"
dpkg-deb --control "$server_deb" "$scratch/control"
grep -Eq "adduser --system --group .* $user\$" "$scratch/control/postinst" \
    || fail "the package does not make the unit's account $user"
[ "$(cat "$scratch/control/conffiles")" = /etc/farrowlind/server.ini.example ] || fail "conffiles"
[ -f "$root/etc/farrowlind/server.ini.example" ] || fail "no example settings under /etc/farrowlind"

answer=$("$root$program" --version)
[ "$answer" = "farrowlind-server $version" ] || fail "farrowlind-server --version answered '$answer'"
echo "packages ok: $(basename "$deb") $(basename "$server_deb")"
