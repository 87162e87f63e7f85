#!/usr/bin/env bash
# Usage: tests/deploy/test_store_config.sh — runs the operator kit's proftpd configuration on a private port and checks what it promises: TLS only, no seed overwritten, renamed away or deleted, temporary upload names published by rename or deleted.
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
source "$project/scripts/common.sh"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# World-searchable so that the session's user can reach the store inside it.
dir=$(mktemp -d /var/tmp/farrowlind-kit.XXXXXX)
chmod 755 "$dir"
cleanup() {
    [ -s "$dir/proftpd.pid" ] && kill "$(cat "$dir/proftpd.pid")" 2>/dev/null
    rm -rf -- "$dir"
}
trap cleanup EXIT
cd "$dir"

if [ "$(id -u)" -eq 0 ]; then user=nobody; group=nogroup; else user=$(id -un); group=$(id -gn); fi
uid=$(id -u "$user"); gid=$(getent group "$group" | cut -d: -f3)
port=$(free_port)
password=$(random_text 20)

mkdir -p tls log store/web/zhongzi
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kit test CA" \
    -keyout tls/ca.key -out tls/ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout tls/server.key -out tls/server.csr 2>/dev/null
openssl x509 -req -in tls/server.csr -CA tls/ca.crt -CAkey tls/ca.key -CAcreateserial -days 2 \
    -extfile <(echo "subjectAltName=IP:127.0.0.1") -out tls/server.crt 2>/dev/null
(umask 077
 echo "farrowlind:$(printf '%s' "$password" | openssl passwd -6 -stdin):$uid:$gid::$dir/store:/bin/false" >farrowlind.passwd
 echo "farrowlind:x:$gid:" >farrowlind.group)
printf 'first seed' >store/web/zhongzi/published.torrent
chown -R "$uid:$gid" store/web/zhongzi

# The kit's file with this folder's paths, port and user; every rule stays as shipped.
sed -e "s|^Port 21|Port $port|; s|^User proftpd|User $user|; s|^Group nogroup|Group $group|" \
    -e "s|^UseIPv6 on|UseIPv6 off\nDefaultAddress 127.0.0.1\nPidFile $dir/proftpd.pid\nScoreboardFile $dir/scoreboard|" \
    -e "s|/etc/proftpd/tls|$dir/tls|g; s|/etc/proftpd/farrowlind|$dir/farrowlind|g" \
    -e "s|/var/log/proftpd|$dir/log|g; s|/srv/farrowlind|$dir/store|g" \
    "$project/deploy/ftp/proftpd.conf" >proftpd.conf
[ "$(id -u)" -eq 0 ] || sed -i '/^DefaultRoot/d' proftpd.conf
proftpd -t -c "$dir/proftpd.conf" >log/check 2>&1 || { cat log/check >&2; exit 1; }
proftpd -n -q -c "$dir/proftpd.conf" </dev/null >log/stderr 2>&1 &
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

url="ftp://127.0.0.1:$port"
ftp() { curl -s --ssl-reqd --cacert tls/ca.crt -u "farrowlind:$password" "$@"; }
seeds=store/web/zhongzi
printf 'second seed' >second.torrent

# The publishing road: a temporary name, renamed once complete.
ftp -T second.torrent "$url/web/zhongzi/.farrowlind-a1.part" -Q "-RNFR .farrowlind-a1.part" -Q "-RNTO new.torrent" \
    || fail "upload under a temporary name and rename to a free name"
[ "$(cat $seeds/new.torrent 2>/dev/null)" = "second seed" ] || fail "renamed upload is not published"

# A taken name: the rename is refused and the temporary file can be deleted.
ftp -T second.torrent "$url/web/zhongzi/.farrowlind-a2.part" -Q "-RNFR .farrowlind-a2.part" -Q "-RNTO published.torrent" \
    && fail "rename onto a published seed succeeded"
ftp "$url/" -Q "DELE web/zhongzi/.farrowlind-a2.part" >/dev/null || fail "deleting a temporary upload name"
[ ! -e $seeds/.farrowlind-a2.part ] || fail "temporary file still there"

# What no client may do to a published seed, or anywhere outside the seed folder.
refused() { if ftp "$@" >/dev/null 2>&1; then fail "allowed: $*"; fi; }
refused -T second.torrent "$url/web/zhongzi/published.torrent"
refused -a -T second.torrent "$url/web/zhongzi/published.torrent"
refused "$url/" -Q "DELE web/zhongzi/published.torrent"
refused "$url/" -Q "RNFR web/zhongzi/published.torrent" -Q "RNTO web/zhongzi/.farrowlind-x.part"
refused "$url/" -Q "MKD web/zhongzi/folder"
refused -T second.torrent "$url/web/outside.torrent"
[ "$(cat $seeds/published.torrent)" = "first seed" ] || fail "a published seed changed"

# No log-in without TLS.
if curl -s -u "farrowlind:$password" "$url/" >/dev/null 2>&1; then fail "log-in without TLS"; fi
grep -q "TLSv1.2 connection accepted" log/farrowlind-tls.log || fail "TLS log shows no TLS session"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
