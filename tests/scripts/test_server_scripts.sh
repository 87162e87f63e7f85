#!/usr/bin/env bash
# Usage: tests/scripts/test_server_scripts.sh — checks that the server scripts trust no stale PID file and follow no link they did not make.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A private run folder of its own (mktemp -d makes it 0700, so as root the files live outside).
run_dir=$(mktemp -d)
victim=$(mktemp -d)
bystander_pid=
cleanup() {
    [ -n "$bystander_pid" ] && kill "$bystander_pid" 2>/dev/null
    "$scripts/ftp_server.sh" stop "$run_dir" >/dev/null 2>&1 || true
    "$scripts/ftp_server.sh" clean "$run_dir" >/dev/null 2>&1 || true
    rm -rf -- "$run_dir" "$victim"
}
trap cleanup EXIT

"$scripts/ftp_server.sh" start "$run_dir" 2>/dev/null
pid_file="$run_dir/ftp/proftpd.pid"

# The local store runs the operator's configuration: besides ports, paths, its address and the
# system user its sessions run as, every line is deploy/ftp/proftpd.conf's.
placed='^(Port|UseIPv6|DefaultAddress|SocketBindTight|PidFile|ScoreboardFile|DelayTable|User|Group|AuthUserFile|AuthGroupFile|SystemLog|TransferLog|ExtendedLog|TLSLog|TLSRSACertificateFile|TLSRSACertificateKeyFile|TLSCertificateChainFile|<Directory|DefaultRoot)( |$)'
rules_of() { sed 's/^ *//' "$1" | grep -vE "$placed"; }
diff <(rules_of "$scripts/../deploy/ftp/proftpd.conf") <(rules_of "$run_dir/ftp/proftpd.conf") >&2 \
    || fail "the local store's configuration differs from the operator's in more than ports and paths"

# So the shared account meets the operator's limits there: a published seed is never deleted,
# replaced, appended to or renamed away, and no folder is made or mode changed.
seeds="$run_dir/ftp/root/web/zhongzi"
url="ftp://127.0.0.1:$(cat "$run_dir/ftp/port")"
ftp() { curl -s --ssl-reqd --cacert "$run_dir/tls/ca.pem" -u "farrowlind:$(cat "$run_dir/secret")" "$@"; }
printf 'first seed' >"$victim/first.torrent"
printf 'other bytes' >"$victim/other.torrent"
ftp -T "$victim/first.torrent" "$url/web/zhongzi/.farrowlind-0123456789abcdef.part" \
    -Q "-RNFR .farrowlind-0123456789abcdef.part" -Q "-RNTO published.torrent" || fail "publishing on the local store"
mode=$(stat -c %a "$seeds/published.torrent")
refused() { if ftp "$@" >/dev/null 2>&1; then fail "the local store allowed: ${*: -2}"; fi; }
refused "$url/" -Q "DELE web/zhongzi/published.torrent"
refused -T "$victim/other.torrent" "$url/web/zhongzi/published.torrent"
refused -a -T "$victim/other.torrent" "$url/web/zhongzi/published.torrent"
refused "$url/" -Q "RNFR web/zhongzi/published.torrent" -Q "RNTO web/zhongzi/moved.torrent"
refused "$url/" -Q "MKD web/zhongzi/folder"
refused "$url/" -Q "SITE CHMOD 777 web/zhongzi/published.torrent"
refused "$url/" -Q "SITE CHMOD 777 web/zhongzi"

# The hidden folder is the service's account's alone: the shared one can neither move a seed
# there, nor list, read, replace or delete what lies there.
files=$(readlink -f "$run_dir/ftp/root")   # the files' real folder: the store's user cannot pass the private run folder
hidden="$files/web/hidden"
as_store() { if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -g nogroup -- "$@"; else "$@"; fi; }
printf 'hidden seed' | as_store tee "$hidden/kept.torrent" >/dev/null
refused "$url/" -Q "RNFR web/zhongzi/published.torrent" -Q "RNTO web/hidden/published.torrent"
refused "$url/" -Q "RNFR web/hidden/kept.torrent" -Q "RNTO web/zhongzi/kept.torrent"
refused "$url/web/hidden/"
refused -l "$url/web/hidden/"
refused "$url/web/hidden/kept.torrent"
refused -T "$victim/other.torrent" "$url/web/hidden/kept.torrent"
refused -T "$victim/other.torrent" "$url/web/hidden/new.torrent"
refused "$url/" -Q "DELE web/hidden/kept.torrent"
[ "$(cat "$hidden/kept.torrent")" = "hidden seed" ] && [ ! -e "$hidden/new.torrent" ] \
    && [ ! -e "$hidden/published.torrent" ] && [ ! -e "$seeds/kept.torrent" ] \
    || fail "the shared account reached the hidden folder"

# The service's account only reads and moves a seed between the seed folder and the hidden
# folder, under the same name: it stores, replaces, deletes and renames nothing else.
service() { curl -s --ssl-reqd --cacert "$run_dir/tls/ca.pem" \
    -u "farrowlind-service:$(cat "$run_dir/ftp/service_secret")" "$@"; }
allowed() { service "$@" >/dev/null 2>&1 || fail "the service's account was refused: ${*: -2}"; }
service_refused() { if service "$@" >/dev/null 2>&1; then fail "the service's account was allowed: ${*: -2}"; fi; }
grep -qx 'user=farrowlind-service' "$run_dir/hidden_store.ini.part" \
    && ! grep -q 'farrowlind-service' "$run_dir/ftp.ini.part" \
    || fail "the service's account is not in its settings part alone"
allowed "$url/" -Q "RNFR web/zhongzi/published.torrent" -Q "RNTO web/hidden/published.torrent"
[ "$(cat "$hidden/published.torrent" 2>/dev/null)" = "first seed" ] && [ ! -e "$seeds/published.torrent" ] \
    || fail "the service's account did not hide a seed"
[ "$(service "$url/web/hidden/published.torrent")" = "first seed" ] || fail "the service's account could not read a hidden seed"
allowed "$url/" -Q "RNFR web/hidden/published.torrent" -Q "RNTO web/zhongzi/published.torrent"
[ "$(cat "$seeds/published.torrent" 2>/dev/null)" = "first seed" ] && [ ! -e "$hidden/published.torrent" ] \
    || fail "the service's account did not restore a seed"
printf 'same name' | as_store tee "$hidden/clash.torrent" >/dev/null
printf 'published' | as_store tee "$files/web/zhongzi/clash.torrent" >/dev/null
service_refused "$url/" -Q "RNFR web/hidden/clash.torrent" -Q "RNTO web/zhongzi/clash.torrent"
service_refused -T "$victim/other.torrent" "$url/web/zhongzi/stored.torrent"
service_refused -T "$victim/other.torrent" "$url/web/hidden/stored.torrent"
service_refused -T "$victim/other.torrent" "$url/web/zhongzi/published.torrent"
service_refused "$url/" -Q "DELE web/zhongzi/published.torrent"
service_refused "$url/" -Q "DELE web/hidden/kept.torrent"
service_refused "$url/" -Q "RNFR web/zhongzi/published.torrent" -Q "RNTO web/moved.torrent"
service_refused "$url/" -Q "RNFR web/hidden/kept.torrent" -Q "RNTO web/kept.torrent"
service_refused "$url/" -Q "MKD web/hidden/folder"
printf 'on its way' | as_store tee "$files/web/zhongzi/.farrowlind-fedcba9876543210.part" >/dev/null
service_refused "$url/" -Q "DELE web/zhongzi/.farrowlind-fedcba9876543210.part"
service_refused "$url/" -Q "RNFR web/zhongzi/.farrowlind-fedcba9876543210.part" -Q "RNTO web/zhongzi/renamed.torrent"
[ "$(cat "$seeds/clash.torrent")" = "published" ] && [ "$(cat "$hidden/clash.torrent")" = "same name" ] \
    || fail "a restore replaced a seed of the same name"
[ ! -e "$seeds/stored.torrent" ] && [ ! -e "$hidden/stored.torrent" ] && [ ! -e "$run_dir/ftp/root/web/moved.torrent" ] \
    && [ ! -e "$run_dir/ftp/root/web/kept.torrent" ] && [ -e "$hidden/kept.torrent" ] && [ ! -e "$hidden/folder" ] \
    && [ -e "$seeds/.farrowlind-fedcba9876543210.part" ] && [ ! -e "$seeds/renamed.torrent" ] \
    || fail "the service's account changed the store beyond a move"

[ "$(cat "$seeds/published.torrent")" = "first seed" ] || fail "a published seed changed"
[ "$(stat -c %a "$seeds/published.torrent")" = "$mode" ] || fail "a published seed's mode changed"
[ ! -e "$seeds/folder" ] && [ ! -e "$seeds/moved.torrent" ] || fail "the store made a folder or moved a seed"
rm -f "$victim/first.torrent" "$victim/other.torrent"
server=$(cat "$pid_file")

# A PID file that names another process: stop leaves that process alone.
sleep 300 &
bystander_pid=$!
echo "$bystander_pid" >"$pid_file"
"$scripts/ftp_server.sh" stop "$run_dir" 2>/dev/null
kill -0 "$bystander_pid" 2>/dev/null || fail "stop signalled a process that is not the server"
echo "$server" >"$pid_file"
"$scripts/ftp_server.sh" stop "$run_dir" 2>/dev/null
kill -0 "$server" 2>/dev/null && fail "stop left the server running"

# The files folder swapped for a link to somewhere else: start refuses and touches nothing there.
root="$run_dir/ftp/root"
outside=
[ -L "$root" ] && outside=$(readlink "$root")
rm -rf -- "$root"
ln -s "$victim" "$root"
if "$scripts/ftp_server.sh" start "$run_dir" 2>/dev/null; then
    fail "start went through a link it did not make"
    "$scripts/ftp_server.sh" stop "$run_dir" >/dev/null 2>&1 || true
fi
[ -z "$(ls -A "$victim")" ] || fail "start wrote into the link's target"
[ "$(stat -c %u "$victim")" = "$(id -u)" ] || fail "start changed the owner of the link's target"

# Cleaning removes the folder the script made, and nothing the link points to.
"$scripts/ftp_server.sh" clean "$run_dir" 2>/dev/null
[ -d "$victim" ] || fail "clean removed the link's target"
[ -z "$outside" ] || [ ! -e "$outside" ] || fail "clean left $outside behind"

[ "$failures" -eq 0 ] && echo "passed"
exit "$failures"
