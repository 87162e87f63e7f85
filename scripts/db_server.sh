#!/usr/bin/env bash
# Usage: scripts/db_server.sh start|stop RUN_DIR [--demo] — a private MariaDB server on 127.0.0.1 with its data in RUN_DIR/mysql.
set -euo pipefail
source "$(dirname "$0")/common.sh"

action=${1:?start or stop}
run_dir=$(mkdir -p "${2:?run folder}" && cd "$2" && pwd)
demo=${3:-}
dir="$run_dir/mysql"
cnf="$dir/my.cnf"
pid_file="$dir/mariadbd.pid"
client_user=farrowlind
admin_user=farrowlind_admin

sql() { mariadb --defaults-file="$cnf" "$@"; }

write_config() {
    local port=$1
    mkdir -p "$dir/data"
    {
        echo "[mysqld]"
        echo "datadir=$dir/data"
        echo "socket=$dir/mysqld.sock"
        echo "pid-file=$pid_file"
        echo "port=$port"
        echo "bind-address=127.0.0.1"
        echo "skip-name-resolve"
        echo "innodb-log-file-size=16M"
        echo "innodb-buffer-pool-size=64M"
        echo "log-error=$dir/error.log"
        echo "log-output=TABLE"
        echo "general-log=0"
        [ "$(id -u)" -eq 0 ] && echo "user=root"
        echo "[client]"
        echo "socket=$dir/mysqld.sock"
        echo "user=root"
    } >"$cnf"
}

start() {
    make_certificates "$run_dir"
    # Given on the command line rather than in my.cnf, so that each start decides afresh.
    local tls_options=(--skip-ssl)
    server_tls && tls_options=(--ssl-ca="$run_dir/tls/ca.pem" --ssl-cert="$run_dir/tls/server.pem"
                               --ssl-key="$run_dir/tls/server.key")
    if server_pid "$pid_file" mariadbd >/dev/null; then
        say "already running"
    else
        if [ ! -f "$cnf" ]; then
            write_config "$(free_port)"
        fi
        if [ ! -d "$dir/data/mysql" ]; then
            say "initialising $dir/data"
            mariadb-install-db --defaults-file="$cnf" --auth-root-authentication-method=socket \
                --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; die "initialisation failed"; }
        fi
        # The server never daemonises itself; it is started in the background and known by its PID.
        mariadbd --defaults-file="$cnf" "${tls_options[@]}" </dev/null >/dev/null 2>&1 &
        for _ in $(seq 1 300); do
            mariadb-admin --defaults-file="$cnf" ping >/dev/null 2>&1 && break
            sleep 0.1
        done
        mariadb-admin --defaults-file="$cnf" ping >/dev/null 2>&1 \
            || { tail -n 20 "$dir/error.log" >&2; die "server did not start"; }
    fi
    prepare_database
    write_settings
    say "running on 127.0.0.1:$(port)"
}

prepare_database() {
    local secret admin_secret
    secret=$(shared_secret "$run_dir")
    admin_secret=$(cat "$dir/admin_secret" 2>/dev/null || true)
    if [ -z "$admin_secret" ]; then
        admin_secret=$(random_text 20)
        (umask 077 && echo "$admin_secret" >"$dir/admin_secret")
    fi
    # The kit's tables and its rules on client writes, exactly as deploy/ sets them up: every
    # test then shows that the client's own statements pass them.
    sql <"$project_dir/deploy/database/schema.sql"
    sql <"$project_dir/deploy/database/rules.sql"
    # The client's account may read and add rows and raise download counts, nothing more, and
    # only over TLS when the server offers it. The
    # administrator account is for the tests only (clearing tables, reading the query log).
    sql <<SQL
CREATE USER IF NOT EXISTS '$client_user'@'127.0.0.1';
CREATE USER IF NOT EXISTS '$client_user'@'localhost';
ALTER USER '$client_user'@'127.0.0.1' IDENTIFIED BY '$secret';
ALTER USER '$client_user'@'localhost' IDENTIFIED BY '$secret';
GRANT SELECT, INSERT ON dunmerecat.sql_new TO '$client_user'@'127.0.0.1', '$client_user'@'localhost';
GRANT SELECT, INSERT ON dunmerecat.sql_admin TO '$client_user'@'127.0.0.1', '$client_user'@'localhost';
GRANT UPDATE (donlowd) ON dunmerecat.sql_new TO '$client_user'@'127.0.0.1', '$client_user'@'localhost';
ALTER USER '$client_user'@'127.0.0.1', '$client_user'@'localhost' REQUIRE $(server_tls && echo SSL || echo NONE);
CREATE USER IF NOT EXISTS '$admin_user'@'127.0.0.1';
ALTER USER '$admin_user'@'127.0.0.1' IDENTIFIED BY '$admin_secret';
GRANT ALL PRIVILEGES ON *.* TO '$admin_user'@'127.0.0.1';
SQL
    if [ "$demo" = "--demo" ]; then
        sql <"$project_dir/db/demo_rows.sql"
        add_demo_account
    fi
}

# argon2id with one lane (p=1), the form libsodium's verifier reads; the salt is random.
add_demo_account() {
    local hash
    hash=$(demo_password "$run_dir" | tr -d '\n' | argon2 "$(random_text 16)" -id -t 3 -k 65536 -p 1 -e)
    { echo "SET @demo_account = '$demo_account', @demo_hash = '$hash';"
      cat "$project_dir/db/demo_account.sql"; } | sql
}

port() { sed -n 's/^port=//p' "$cnf" | head -n 1; }

# The [database] section of the run folder's settings file (local_servers.sh joins the parts).
write_settings() {
    (umask 077 && cat >"$run_dir/database.ini.part" <<EOF
[database]
host=127.0.0.1
port=$(port)
user=$client_user
password=$(ini_quote "$(shared_secret "$run_dir")")
tls=required
ca_file=$(ini_quote "$run_dir/tls/ca.pem")

[test_admin]
user=$admin_user
password=$(ini_quote "$(cat "$dir/admin_secret")")
EOF
    )
}

case "$action" in
    start) start ;;
    stop) stop_server "$pid_file" mariadbd ;;
    *) die "unknown action $action" ;;
esac
