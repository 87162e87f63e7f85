#!/usr/bin/env bash
# Usage: tests/package/check_package.sh BUILD_DIR VERSION — builds the Debian package from a built tree, checks its files, dependencies, desktop entry, metadata and lintian, then unpacks it into a scratch root and asks the unpacked program for its version.
set -euo pipefail

build_dir=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack did not make the package"; }
deb="$scratch/farrowlind_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$scratch")"

dpkg-deb --contents "$deb" | awk '$6 !~ /\/$/ {print $6}' | sort >"$scratch/files.txt"
diff -u "$here/expected_files.txt" "$scratch/files.txt" || fail "the package's file list differs"

depends=$(dpkg-deb --field "$deb" Depends)
for package in fonts-wqy-microhei qt6-translations-l10n libqt6widgets6 libmariadb3 libsodium23 \
               libtorrent-rasterbar2.0; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done

root="$scratch/root"
dpkg-deb --extract "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metadata"
lintian --fail-on error "$deb" 2>"$scratch/lintian.log" \
    || { cat "$scratch/lintian.log" >&2; fail "lintian found errors"; }

# No display: the answer must come before any window system is needed.
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/farrowlind" --version)
[ "$answer" = "farrowlind $version" ] || fail "--version answered '$answer'"
echo "package ok: $(basename "$deb")"
