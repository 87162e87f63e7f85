#!/usr/bin/env bash
# Usage: tests/deploy/test_kit.sh RULES_TEST — runs the operator kit's MariaDB and proftpd as deploy/ sets them up (TLS on) on private ports, tries what a holder of the shared passwords would, and runs RULES_TEST (the program's roads and the database's rules) against them.
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
source "$project/scripts/common.sh"
rules_test=${1:?the rules test program}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# World-searchable so that the FTP sessions' user can reach the store inside it.
dir=$(mktemp -d /var/tmp/farrowlind-kit.XXXXXX)
chmod 755 "$dir"
cleanup() {
    [ -s "$dir/proftpd.pid" ] && kill "$(cat "$dir/proftpd.pid")" 2>/dev/null
    [ -s "$dir/db/mariadbd.pid" ] && kill "$(cat "$dir/db/mariadbd.pid")" 2>/dev/null && wait_for_exit "$(cat "$dir/db/mariadbd.pid")"
    rm -rf -- "$dir"
}
trap cleanup EXIT
cd "$dir"

mkdir -p tls log db/data ftp/root/web/zhongzi
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kit test CA" \
    -keyout tls/ca.key -out tls/ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout tls/server.key -out tls/server.csr 2>/dev/null
openssl x509 -req -in tls/server.csr -CA tls/ca.crt -CAkey tls/ca.key -CAcreateserial -days 2 \
    -extfile <(echo "subjectAltName=IP:127.0.0.1") -out tls/server.crt 2>/dev/null

# --- The database: the kit's settings with this folder's paths and a small buffer pool, its
# schema and rules, and its client account made by its own script.
db_port=$(free_port)
{
    echo "[mysqld]"
    echo "datadir=$dir/db/data"
    echo "socket=$dir/db/mysqld.sock"
    echo "pid-file=$dir/db/mariadbd.pid"
    echo "port=$db_port"
    echo "bind-address=127.0.0.1"
    echo "log-error=$dir/db/error.log"
    echo "innodb-log-file-size=16M"
    [ "$(id -u)" -eq 0 ] && echo "user=root"
    sed -e "s|/etc/mysql/tls/|$dir/tls/|; s|^innodb_buffer_pool_size.*|innodb_buffer_pool_size = 64M|" \
        "$project/deploy/database/server.cnf"
} >db/my.cnf
# The kit's scripts run the mariadb client with its defaults: the administrator on the socket.
export HOME=$dir
printf '[client]\nsocket=%s\nuser=root\n' "$dir/db/mysqld.sock" >.my.cnf
mariadb-install-db --defaults-file="$dir/db/my.cnf" --auth-root-authentication-method=socket \
    --skip-test-db >db/install.log 2>&1 || { cat db/install.log >&2; exit 1; }
mariadbd --defaults-file="$dir/db/my.cnf" </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 300); do
    mariadb-admin ping >/dev/null 2>&1 && break
    sleep 0.1
done
# A catalogue from before the rules: its accounts keep their QQ and phone numbers, one of them
# its password in clear. The kit's script brings it up to date, and a second run changes nothing.
mariadb <<'SQL'
CREATE DATABASE dunmerecat;
CREATE TABLE dunmerecat.sql_new (`ID` INT UNSIGNED NOT NULL AUTO_INCREMENT, `username` VARBINARY(255),
  `file_lj` VARBINARY(255), `time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, `title` BLOB,
  `dx` VARBINARY(32), `donlowd` VARBINARY(32), `text` BLOB, PRIMARY KEY (`ID`)) ENGINE=InnoDB;
CREATE TABLE dunmerecat.sql_admin (`ID` INT UNSIGNED NOT NULL AUTO_INCREMENT, `username` VARBINARY(255) NOT NULL,
  `pwd` VARBINARY(255), `jf` VARBINARY(32), `qq` BLOB, `tel` BLOB,
  `time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (`ID`)) ENGINE=InnoDB;
INSERT INTO dunmerecat.sql_admin (username, pwd, jf, qq, tel) VALUES
  ('early', 'clear', '10', '10001', '13800000001'), ('later', '$argon2id$x', '15', '10002', NULL),
  ('quiet', '$argon2id$y', '10', NULL, NULL);
SQL
contacts() { mariadb -N -e "SELECT CONCAT_WS(',', username, IFNULL(qq, '-'), IFNULL(tel, '-')) FROM dunmerecat.account_contact ORDER BY username;
                            SELECT CONCAT(username, ':', IFNULL(qq, '-'), '|', IFNULL(tel, '-')) FROM dunmerecat.sql_admin ORDER BY ID" | tr '\n' ' '; }
expected="early,10001,13800000001 later,10002,- early:| later:| quiet:-|- "
for run in first second; do
    "$project/deploy/database/load_schema.sh" >db/load.log 2>&1 || { cat db/load.log >&2; exit 1; }
    [ "$(contacts)" = "$expected" ] || fail "after the $run update: $(contacts)"
done
db_password=$("$project/deploy/database/client_account.sh" '%' 20 | sed -n 's/^password: //p')
admin_password=$(random_text 20)
mariadb -e "CREATE USER kit_admin@'127.0.0.1' IDENTIFIED BY '$admin_password';
            GRANT ALL PRIVILEGES ON *.* TO kit_admin@'127.0.0.1' WITH GRANT OPTION;"

# --- The FTP store: the kit's file with this folder's paths, port and user; every rule stays as
# shipped.
if [ "$(id -u)" -eq 0 ]; then user=nobody; group=nogroup; else user=$(id -un); group=$(id -gn); fi
uid=$(id -u "$user"); gid=$(getent group "$group" | cut -d: -f3)
ftp_port=$(free_port)
ftp_password=$(random_text 20)
(umask 077
 echo "farrowlind:$(printf '%s' "$ftp_password" | openssl passwd -6 -stdin):$uid:$gid::$dir/ftp/root:/bin/false" >farrowlind.passwd
 echo "farrowlind:x:$gid:" >farrowlind.group)
seeds=ftp/root/web/zhongzi
printf 'first seed' >$seeds/published.torrent
chown -R "$uid:$gid" $seeds
sed -e "s|^Port 21|Port $ftp_port|; s|^User proftpd|User $user|; s|^Group nogroup|Group $group|" \
    -e "s|^UseIPv6 on|UseIPv6 off\nDefaultAddress 127.0.0.1\nPidFile $dir/proftpd.pid\nScoreboardFile $dir/scoreboard|" \
    -e "s|/etc/proftpd/tls|$dir/tls|g; s|/etc/proftpd/farrowlind|$dir/farrowlind|g" \
    -e "s|/var/log/proftpd|$dir/log|g; s|/srv/farrowlind|$dir/ftp/root|g" \
    "$project/deploy/ftp/proftpd.conf" >proftpd.conf
[ "$(id -u)" -eq 0 ] || sed -i '/^DefaultRoot/d' proftpd.conf
proftpd -t -c "$dir/proftpd.conf" >log/check 2>&1 || { cat log/check >&2; exit 1; }
proftpd -n -q -c "$dir/proftpd.conf" </dev/null >log/stderr 2>&1 &
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$ftp_port") 2>/dev/null && break
    sleep 0.1
done
sleep 0.5   # the probe's own connection ends its session

(umask 077 && cat >farrowlind.ini <<INI
[database]
host=127.0.0.1
port=$db_port
user=farrowlind
password="$db_password"
tls=required
ca_file="$dir/tls/ca.crt"

[test_admin]
user=kit_admin
password="$admin_password"

[ftp]
host=127.0.0.1
port=$ftp_port
user=farrowlind
password="$ftp_password"
tls=required
ca_file="$dir/tls/ca.crt"
INI
)

url="ftp://127.0.0.1:$ftp_port"
ftp() { curl -s --ssl-reqd --cacert tls/ca.crt -u "farrowlind:$ftp_password" "$@"; }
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

# Another client's upload on its way shows in no listing of any kind, so nobody learns its
# random name to delete or replace it.
ftp -T second.torrent "$url/web/zhongzi/.farrowlind-0123456789abcdef.part" || fail "upload under a temporary name"
for listing in "LIST -a" "LIST" "NLST -a" "NLST" "MLSD" "STAT -a ." "STAT ."; do
    shown=$(ftp -v "$url/web/zhongzi/" -X "$listing" 2>&1 || true)
    case "$shown" in *published.torrent*) ;; *) fail "$listing lists nothing: $shown" ;; esac
    case "$shown" in *farrowlind-0123*) fail "$listing shows an upload on its way" ;; esac
done
ftp "$url/" -Q "DELE web/zhongzi/.farrowlind-0123456789abcdef.part" >/dev/null || fail "the uploader deletes its own upload"

# No seed above the clients' limit of 1024 KB, however it is sent; nothing of it stays.
head -c 1048576 /dev/zero >limit.torrent
ftp -T limit.torrent "$url/web/zhongzi/.farrowlind-limit.part" || fail "a seed of exactly 1024 KB"
[ "$(stat -c %s $seeds/.farrowlind-limit.part 2>/dev/null)" = 1048576 ] || fail "the 1024 KB seed did not arrive whole"
head -c 1048577 /dev/zero >over.torrent
refused -T over.torrent "$url/web/zhongzi/over.torrent"
if head -c $((64 << 20)) /dev/zero | ftp -T - "$url/web/zhongzi/.farrowlind-flood.part" >/dev/null 2>&1; then
    fail "64 MiB stored"
fi
for name in over.torrent .farrowlind-flood.part; do
    [ ! -e "$seeds/$name" ] || fail "$name left on the store"
done

# No log-in without TLS.
if curl -s -u "farrowlind:$ftp_password" "$url/" >/dev/null 2>&1; then fail "log-in without TLS"; fi
grep -q "TLSv1.2 connection accepted" log/farrowlind-tls.log || fail "TLS log shows no TLS session"

# Connections that never log in: one address holds at most 10, and each is dropped after the
# log-in time-out (10 s).
# The sessions above end on their own: wait until the server holds none.
for _ in $(seq 1 100); do
    pgrep -P "$(cat proftpd.pid)" >/dev/null || break
    sleep 0.1
done
silent=()
for _ in $(seq 1 10); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$ftp_port"
    silent+=("$fd")
    read -r -t 5 banner <&"$fd" || true
    case "$banner" in 220*) ;; *) fail "silent connection ${#silent[@]} not greeted: $banner" ;; esac
done
exec {extra}<>"/dev/tcp/127.0.0.1/$ftp_port"
read -r -t 5 answer <&"$extra" || true
case "$answer" in 220*) fail "an eleventh connection from one address was greeted" ;; esac
exec {extra}<&-
started=$SECONDS
while read -r -t 20 line <&"${silent[0]}"; do :; done
[ $((SECONDS - started)) -le 15 ] || fail "a connection that never logged in was kept $((SECONDS - started)) s"
for fd in "${silent[@]}"; do exec {fd}<&-; done

# The database's rules and the program's roads, on the kit's servers.
FARROWLIND_SETTINGS=$dir/farrowlind.ini FARROWLIND_RUN_DIR=$dir "$rules_test" || fail "rules test"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
