#!/usr/bin/env bash
# Usage: scripts/service_server.sh start|stop RUN_DIR — the catalogue service (build/server/farrowlind-server) on 127.0.0.1 with TLS from the run folder's private CA, over the run folder's database and FTP servers; writes RUN_DIR/farrowlind-service.ini.
set -euo pipefail
source "$(dirname "$0")/common.sh"

action=${1:?start or stop}
run_dir=$(mkdir -p "${2:?run folder}" && cd "$2" && pwd)
dir="$run_dir/service"
pid_file="$dir/farrowlind-server.pid"
settings="$dir/server.ini"
program=${FARROWLIND_SERVER_PROGRAM:-$project_dir/build/server/farrowlind-server}
service_user=farrowlind_service

db_sql() { mariadb --defaults-file="$run_dir/mysql/my.cnf" "$@"; }

# The service's table, the change feed and its own database account, with the grants of the operator's kit.
prepare_database() {
    local secret
    secret=$(cat "$dir/db_secret" 2>/dev/null || true)
    if [ -z "$secret" ]; then
        secret=$(random_text 20)
        (umask 077 && echo "$secret" >"$dir/db_secret")
    fi
    db_sql <"$project_dir/deploy/service/schema.sql"
    db_sql <"$project_dir/deploy/service/change_feed.sql"
    db_sql <"$project_dir/deploy/service/community.sql"
    local require=1
    server_tls || require=0
    for host in 127.0.0.1 localhost; do
        { echo "SET @service_host = '$host', @service_password = '$secret', @service_require_tls = $require;"
          cat "$project_dir/deploy/service/service_account.sql"; } | db_sql dunmerecat
    done
}

# The service's settings: its own database account, the store's account, and limits loose
# enough for the tests and benchmarks that all come from 127.0.0.1.
write_server_settings() {
    local port=$1
    (umask 077 && {
        echo "[listen]"
        echo "address=127.0.0.1"
        echo "port=$port"
        echo "cert_file=$(ini_quote "$run_dir/tls/server.pem")"
        echo "key_file=$(ini_quote "$run_dir/tls/server.key")"
        echo
        echo "[database]"
        sed -n '/^\[database\]/,/^$/p' "$run_dir/database.ini.part" | grep -E '^(host|port|tls|ca_file)='
        echo "user=$service_user"
        echo "password=$(ini_quote "$(cat "$dir/db_secret")")"
        echo
        cat "$run_dir/ftp.ini.part"
        echo
        cat "$run_dir/hidden_store.ini.part"
        echo
        echo "[limits]"
        echo "workers=128"
        echo "queue=256"
        # Within the store's limit of connections per address, which the service's sets share.
        echo "connections=$(service_store_connections "$run_dir/ftp/proftpd.conf")"
        echo "trusted_proxies=127.0.0.1"
        echo "connections_per_address=512"
        echo "requests_per_address=128"
        echo "listings_per_address=64"
        for action in register login publish download other; do
            echo "${action}_per_address=100000"
            echo "${action}_per_account=100000"
        done
        echo
        echo "[web]"
        echo "folder=$(ini_quote "$project_dir/web")"
    } >"$settings")
}

start() {
    [ -x "$program" ] || die "$program is not built (cmake --build build --target farrowlind-server)"
    mkdir -p "$dir"
    [ -s "$run_dir/database.ini.part" ] && [ -s "$run_dir/ftp.ini.part" ] && [ -s "$run_dir/hidden_store.ini.part" ] \
        || die "start the database and FTP servers first (local_servers.sh)"
    prepare_database
    if server_pid "$pid_file" "$program" >/dev/null; then
        say "already running"
    else
        [ -s "$dir/port" ] || free_port >"$dir/port"
        write_server_settings "$(cat "$dir/port")"
        "$program" --settings "$settings" </dev/null >>"$dir/service.log" 2>&1 &
        echo $! >"$pid_file"
        local url="https://127.0.0.1:$(cat "$dir/port")"
        for _ in $(seq 1 100); do
            curl -s -o /dev/null --cacert "$run_dir/tls/ca.pem" "$url/healthz" && break
            sleep 0.1
        done
        curl -s -o /dev/null --cacert "$run_dir/tls/ca.pem" "$url/healthz" \
            || { tail -n 20 "$dir/service.log" >&2; die "service did not start"; }
    fi
    write_service_settings "$run_dir/farrowlind-service.ini" "https://127.0.0.1:$(cat "$dir/port")" "$run_dir/tls/ca.pem"
    say "running on https://127.0.0.1:$(cat "$dir/port")"
    say "web catalogue: https://127.0.0.1:$(cat "$dir/port")/ (its authority: $run_dir/tls/ca.pem)"
}

case "$action" in
    start) start ;;
    stop) stop_server "$pid_file" "$program" ;;
    *) die "unknown action $action" ;;
esac
