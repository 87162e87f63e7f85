#!/usr/bin/env bash
# Usage: tests/deploy/test_migrate.sh SERVER_PROGRAM — moves a legacy-shaped catalogue to the service with `SERVER_PROGRAM --settings FILE migrate`, on a private MariaDB with the kit's TLS settings and on one without TLS, and checks what the move leaves.
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
source "$project/scripts/common.sh"
server=$(realpath "${1:?the farrowlind-server program}")

failures=0
fail() { echo "FAILED ($variant): $*" >&2; failures=$((failures + 1)); }
variant=setup

dir=$(mktemp -d /var/tmp/farrowlind-migrate.XXXXXX)
db_pid=
service_pid=
stop_database() {
    [ -n "$db_pid" ] || return 0
    kill "$db_pid" 2>/dev/null && wait_for_exit "$db_pid"
    db_pid=
}
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    stop_database
    rm -rf -- "$dir"
}
trap cleanup EXIT
cd "$dir"

mkdir -p tls
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=migrate test CA" \
    -keyout tls/ca.key -out tls/ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout tls/server.key -out tls/server.csr 2>/dev/null
openssl x509 -req -in tls/server.csr -CA tls/ca.crt -CAkey tls/ca.key -CAcreateserial -days 2 \
    -extfile <(echo "subjectAltName=IP:127.0.0.1") -out tls/server.crt 2>/dev/null

# The mariadb client's defaults: the administrator on the variant's socket.
export HOME=$dir

# A private server in DIR/VARIANT: with TLS, the kit's settings as shipped; without, the same
# settings with every TLS line left out, as an old database has them.
start_database() {
    local db="$dir/$variant"
    mkdir -p "$db/data"
    {
        echo "[mysqld]"
        echo "datadir=$db/data"
        echo "socket=$db/mysqld.sock"
        echo "pid-file=$db/mariadbd.pid"
        echo "port=$(free_port)"
        echo "bind-address=127.0.0.1"
        echo "log-error=$db/error.log"
        echo "innodb-log-file-size=16M"
        [ "$(id -u)" -eq 0 ] && echo "user=root"
        if [ "$variant" = tls ]; then
            sed -e "s|/etc/mysql/tls/|$dir/tls/|" "$project/deploy/database/server.cnf"
        else
            grep -vE '^(require-secure-transport|ssl-|tls-version)' "$project/deploy/database/server.cnf"
        fi | sed -e "s|^innodb_buffer_pool_size.*|innodb_buffer_pool_size = 64M|"
    } >"$db/my.cnf"
    printf '[client]\nsocket=%s\nuser=root\n' "$db/mysqld.sock" >"$HOME/.my.cnf"
    mariadb-install-db --defaults-file="$db/my.cnf" --auth-root-authentication-method=socket \
        --skip-test-db >"$db/install.log" 2>&1 || { cat "$db/install.log" >&2; exit 1; }
    mariadbd --defaults-file="$db/my.cnf" </dev/null >/dev/null 2>&1 &
    db_pid=$!
    for _ in $(seq 1 300); do
        mariadb-admin ping >/dev/null 2>&1 && break
        sleep 0.1
    done
    db_port=$(sed -n 's/^port=//p' "$db/my.cnf")
}

# A catalogue as the direct mode left it: binary columns, odd counts, plain-text passwords,
# contact numbers in the account rows, no UNIQUE key on names and two names held twice; its
# shared account reads and writes the whole schema.
load_legacy_catalogue() {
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
  (X'D6D0CEC4', 'plain', '10', NULL, NULL), ('early', 'again', '10', NULL, NULL),
  (X'D6D0CEC4', 'twice', '10', NULL, NULL);
INSERT INTO dunmerecat.sql_new (username, file_lj, title, dx, donlowd, text) VALUES
  ('early', 'a.torrent', X'D6D0CEC4B1EACCE2', '1KB', '5', 'd'),
  ('later', 'b.torrent', 'B', '12KB', '12abc', NULL),
  ('early', 'c.torrent', 'C', '3KB', X'A3B4A3B1', ''),
  ('later', 'd.torrent', 'D', '0KB', NULL, 'x');
CREATE USER farrowlind@'%' IDENTIFIED BY 'old-shared-password';
GRANT SELECT, INSERT, UPDATE ON dunmerecat.* TO farrowlind@'%';
SQL
    admin_password=$(random_text 20)
    mariadb -e "CREATE USER kit_admin@'127.0.0.1' IDENTIFIED BY '$admin_password';
                GRANT ALL PRIVILEGES ON *.* TO kit_admin@'127.0.0.1' WITH GRANT OPTION;"
}

write_settings() {
    local tls=$1
    service_password=$(random_text 24)
    (umask 077 && cat >"$variant/server.ini" <<INI
[listen]
address=127.0.0.1
port=0

[database]
host=127.0.0.1
port=$db_port
user=farrowlind_service
password="$service_password"
tls=$tls
ca_file="$dir/tls/ca.crt"

[ftp]
host=127.0.0.1
port=$(free_port)
user=farrowlind_service
password=unused
tls=off
INI
    )
    {
        echo "[administrator]"
        if [ "$variant" = tls ]; then
            echo "user=kit_admin"
            echo "password=\"$admin_password\""
        else
            echo "socket=$dir/$variant/mysqld.sock"
        fi
        echo
        echo "[migrate]"
        echo "service_host=127.0.0.1"
        echo "shared_accounts='farrowlind'@'%'"
    } >"$variant/admin.ini"
    chmod 600 "$variant/admin.ini"
}

migrate() { "$server" --settings "$variant/server.ini" migrate --admin "$variant/admin.ini" >"$variant/migrate.out" 2>&1; }

# Everything a move could change: schema, rows, triggers, routines, accounts and their grants.
snapshot() {
    mariadb-dump --skip-dump-date --routines --triggers dunmerecat
    mariadb -N -e "SELECT user, host, JSON_VALUE(priv, '$.ssl_type') FROM mysql.global_priv ORDER BY 1, 2"
    for account in "farrowlind@'%'" "farrowlind_service@'127.0.0.1'" "farrowlind_rules@localhost"; do
        mariadb -N -e "SHOW GRANTS FOR $account" 2>/dev/null || echo "no $account"
    done
}

# A client of the old shared account, as one who holds its password.
write_old_client() {
    (umask 077 && {
        echo "[client]"
        echo "host=127.0.0.1"
        echo "port=$db_port"
        echo "user=farrowlind"
        echo "password=old-shared-password"
        echo "database=dunmerecat"
        if [ "$variant" = tls ]; then echo "ssl-ca=$dir/tls/ca.crt"; else echo "skip-ssl"; fi
    } >"$variant/old.cnf")
}
as_old() { mariadb --defaults-file="$variant/old.cnf" -N "$@"; }

run_variant() {
    variant=$1
    local tls_setting=$2
    start_database
    load_legacy_catalogue
    write_settings "$tls_setting"
    write_old_client

    # Bad command lines and settings are refused with their reason, and change nothing.
    local before
    before=$(snapshot)
    chmod 644 "$variant/admin.ini"
    if [ "$variant" = tls ]; then
        migrate && fail "an administrator's password in a file others may read was taken"
        grep -q "chmod 600" "$variant/migrate.out" || fail "no advice on the file's mode: $(cat "$variant/migrate.out")"
    fi
    chmod 600 "$variant/admin.ini"
    "$server" --settings "$variant/server.ini" migrate >/dev/null 2>&1 && fail "migrate without --admin ran"
    if [ "$variant" = plain ]; then
        sed -i 's/^tls=off/tls=required/' "$variant/server.ini"
        migrate && fail "a service that requires TLS was given a database without it"
        grep -q "offers no TLS" "$variant/migrate.out" || fail "no reason given: $(cat "$variant/migrate.out")"
        sed -i 's/^tls=required/tls=off/' "$variant/server.ini"
    fi

    # Names held by several accounts stop the move: both are listed, nothing changes.
    migrate && fail "a catalogue with duplicate names was moved"
    grep -q "early (ID 1, 4)" "$variant/migrate.out" || fail "early not listed: $(cat "$variant/migrate.out")"
    grep -qF '\xd6\xd0\xce\xc4 (ID 3, 5)' "$variant/migrate.out" || fail "the GBK name not listed: $(cat "$variant/migrate.out")"
    [ "$(snapshot)" = "$before" ] || fail "a refused move changed the database"

    # Once the operator has chosen, the move goes through.
    mariadb -e "DELETE FROM dunmerecat.sql_admin WHERE ID IN (4, 5)"
    migrate || fail "the move failed: $(cat "$variant/migrate.out")"
    sed "s/^/[$variant] /" "$variant/migrate.out"
    grep -q "narrowed the shared account 'farrowlind'@'%'" "$variant/migrate.out" \
        || fail "the shared account was not narrowed: $(cat "$variant/migrate.out")"
    # The narrowing comes before every table the old account must not reach.
    local narrowed_at tables_at
    narrowed_at=$(grep -n "narrowed the shared account" "$variant/migrate.out" | head -n 1 | cut -d: -f1 || true)
    tables_at=$(grep -n "the catalogue's tables" "$variant/migrate.out" | cut -d: -f1 || true)
    [ -n "$narrowed_at" ] && [ -n "$tables_at" ] && [ "$narrowed_at" -lt "$tables_at" ] \
        || fail "the shared account was narrowed after the tables were made"

    # A second run changes nothing.
    local moved
    moved=$(snapshot)
    migrate || fail "the second run failed: $(cat "$variant/migrate.out")"
    grep -q "nothing changed" "$variant/migrate.out" || fail "the second run says: $(cat "$variant/migrate.out")"
    [ "$(snapshot)" = "$moved" ] || fail "the second run changed the database"

    # The old account: refused on every table but the two the direct mode uses, with exactly
    # the grants the kit's client_account.sh gives.
    local table
    for table in $(mariadb -N -e "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'dunmerecat'
                                  AND TABLE_NAME NOT IN ('sql_new', 'sql_admin')"); do
        as_old -e "SELECT * FROM $table LIMIT 1" >/dev/null 2>&1 && fail "the old account reads $table"
        as_old -e "INSERT INTO $table () VALUES ()" >/dev/null 2>&1 && fail "the old account writes $table"
        as_old -e "DELETE FROM $table" >/dev/null 2>&1 && fail "the old account deletes from $table"
    done
    as_old -e "INSERT INTO service_session (token_hash, username) VALUES (UNHEX(SHA2('forged', 256)), 'early')" \
        >/dev/null 2>&1 && fail "a forged session was stored"
    "$project/deploy/database/client_account.sh" '10.9.%' >/dev/null
    diff <(mariadb -N -e "SHOW GRANTS FOR farrowlind@'%'" | tail -n +2 | sort) \
         <(mariadb -N -e "SHOW GRANTS FOR farrowlind@'10.9.%'" | tail -n +2 | sed 's/`10.9.%`/`%`/' | sort) \
        || fail "the old account's grants are not the kit's client grants"
    as_old -e "SELECT COUNT(*) FROM sql_new" >/dev/null || fail "the old account cannot list any more"

    # Keys, contacts and rules: a legacy name cannot be registered again, numbers are kept from
    # clients, and row 0 is refused.
    as_old -e "INSERT INTO sql_admin (username, pwd) VALUES ('early', 'x')" >/dev/null 2>&1 \
        && fail "a second account named early was stored"
    [ "$(mariadb -N -e "SELECT CONCAT(qq, '|', tel) FROM dunmerecat.account_contact WHERE username = 'early'")" \
        = "10001|13800000001" ] || fail "early's numbers were not moved"
    [ "$(as_old -e "SELECT COUNT(*) FROM sql_admin WHERE qq <> '' OR tel <> ''")" = 0 ] \
        || fail "the old account still reads contact numbers"
    as_old -e "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';
               INSERT INTO sql_new (ID, username, file_lj, dx) VALUES (0, 'early', 'z.torrent', '1KB')" \
        >/dev/null 2>&1 && fail "row 0 was stored"
    [ "$(mariadb -N -e "SELECT COUNT(*) FROM dunmerecat.sql_new WHERE ID = 0")" = 0 ] || fail "a row 0 exists"

    # The service's account: TLS as the database offers it, and it logs in.
    local grants
    grants=$(mariadb -N -e "SHOW GRANTS FOR farrowlind_service@'127.0.0.1'")
    if [ "$variant" = tls ]; then
        grep -q "REQUIRE SSL" <<<"$grants" || fail "the service's account does not require TLS: $grants"
    else
        grep -q "REQUIRE SSL" <<<"$grants" && fail "the service's account requires TLS the database lacks"
    fi
    "$server" --settings "$variant/server.ini" </dev/null >"$variant/service.log" 2>&1 &
    service_pid=$!
    local port=
    for _ in $(seq 1 100); do
        port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$variant/service.log")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/v1/seeds")" = 200 ] \
        || fail "the service does not list: $(tail -n 5 "$variant/service.log")"
    kill "$service_pid"
    wait "$service_pid" 2>/dev/null || true
    service_pid=

    # The triggers do not depend on the administrator who loaded them.
    mariadb -e "DROP USER kit_admin@'127.0.0.1'"
    local sequence
    sequence=$(mariadb -N -e "SELECT sequence FROM dunmerecat.seed_feed")
    as_old -e "UPDATE sql_new SET donlowd = '6' WHERE ID = 1" || fail "a count failed once the loader was gone"
    mariadb -e "UPDATE dunmerecat.sql_new SET title = 'A' WHERE ID = 1" || fail "root's write failed"
    [ "$(mariadb -N -e "SELECT sequence FROM dunmerecat.seed_feed")" = $((sequence + 2)) ] \
        || fail "the feed did not number both changes"

    stop_database
}

run_variant tls required
run_variant plain off

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
