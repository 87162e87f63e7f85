#!/usr/bin/env bash
# Usage: deploy/cluster/cluster.sh start|stop|status DIR, or kill-node|start-node|kill-replica|start-replica DIR N — three database nodes in one replicated cluster, two service replicas, one load balancer and two FTP servers over one shared folder, all on 127.0.0.1; writes DIR/farrowlind-service.ini pointing at the load balancer.
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"

action=${1:?start, stop, status, kill-node, start-node, kill-replica or start-replica}
run_dir=$(mkdir -p "${2:?cluster folder}" && cd "$2" && pwd)
which=${3:-}
program=${FARROWLIND_SERVER_PROGRAM:-$project_dir/build/server/farrowlind-server}
nodes=(1 2 3)
replicas=(1 2)
service_user=farrowlind_service
sst_user=farrowlind_sst

# ---- database nodes -------------------------------------------------------------------------
# Each node has its own folder DIR/node-N: its settings, data, log and four ports (client,
# replication, incremental transfer, full state transfer), chosen once and kept.

node_dir() { echo "$run_dir/node-$1"; }
node_cnf() { echo "$(node_dir "$1")/my.cnf"; }
node_port() { sed -n "s/^$2=//p" "$(node_dir "$1")/ports"; }
node_sql() { mariadb --defaults-file="$(node_cnf "$1")" "${@:2}"; }
node_running() { server_pid "$(node_dir "$1")/mariadbd.pid" mariadbd >/dev/null; }

choose_node_ports() {
    local ports="$(node_dir "$1")/ports"
    [ -s "$ports" ] && return 0
    mkdir -p "$(node_dir "$1")"
    { echo "client=$(free_port)"; echo "group=$(free_port)"; echo "ist=$(free_port)"; echo "sst=$(free_port)"; } >"$ports"
}

cluster_address() {
    local n list=()
    for n in "${nodes[@]}"; do list+=("127.0.0.1:$(node_port "$n" group)"); done
    local IFS=,
    echo "gcomm://${list[*]}"
}

# Rewritten on every start; the data folder is what persists. Full state transfers use
# mariabackup: rsync fails when the nodes run as root out of a private folder.
write_node_config() {
    local n=$1 dir tls
    # The file holds the state transfer account's password.
    (umask 077 && : >"$(node_cnf "$n")")
    dir=$(node_dir "$n")
    tls="$run_dir/tls"
    cat >"$(node_cnf "$n")" <<EOF
[mysqld]
datadir=$dir/data
socket=$dir/mysqld.sock
pid-file=$dir/mariadbd.pid
port=$(node_port "$n" client)
bind-address=127.0.0.1
skip-name-resolve
log-error=$dir/error.log
innodb-log-file-size=16M
innodb-buffer-pool-size=64M
ssl-ca=$tls/ca.pem
ssl-cert=$tls/server.pem
ssl-key=$tls/server.key
$([ "$(id -u)" -eq 0 ] && echo "user=root")
# Replication: row-based, interleaved auto-increment, every node writable.
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=farrowlind
wsrep_cluster_address=$(cluster_address)
wsrep_node_name=node-$n
wsrep_node_address=127.0.0.1:$(node_port "$n" group)
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:$(node_port "$n" group);ist.recv_addr=127.0.0.1:$(node_port "$n" ist);gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S"
# A session opened through one node is seen at once through another, and a download counted
# on two nodes at the same moment is applied again rather than refused.
wsrep_sync_wait=1
wsrep_retry_autocommit=10
wsrep_sst_method=mariabackup
wsrep_sst_auth=$sst_user:$(sst_secret)
wsrep_sst_receive_address=127.0.0.1:$(node_port "$n" sst)
[client]
socket=$dir/mysqld.sock
user=root
[sst]
sst-syslog=-1
sst-log-archive=0
EOF
}

start_node() {
    local n=$1 bootstrap=${2:-} dir
    dir=$(node_dir "$n")
    if node_running "$n"; then
        say "node $n already running"
        return 0
    fi
    choose_node_ports "$n"
    write_node_config "$n"
    if [ ! -d "$dir/data/mysql" ] && [ -n "$bootstrap" ]; then
        mariadb-install-db --defaults-file="$(node_cnf "$n")" --auth-root-authentication-method=socket \
            --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; die "node $n: initialisation failed"; }
    fi
    mkdir -p "$dir/data"
    local position=()
    [ -n "$bootstrap" ] || position=($(recovered_position "$n"))
    # Started in the background and known by its PID, as scripts/db_server.sh does.
    mariadbd --defaults-file="$(node_cnf "$n")" $bootstrap "${position[@]}" </dev/null >/dev/null 2>&1 &
    # A joining node answers only once its state transfer is done.
    for _ in $(seq 1 1200); do
        [ "$(node_sql "$n" -N -e "show status like 'wsrep_ready'" 2>/dev/null | cut -f2)" = ON ] && break
        sleep 0.1
    done
    [ "$(node_sql "$n" -N -e "show status like 'wsrep_ready'" 2>/dev/null | cut -f2)" = ON ] \
        || { tail -n 30 "$dir/error.log" >&2; die "node $n did not join the cluster"; }
    say "node $n running on 127.0.0.1:$(node_port "$n" client)"
}

# A node that was killed does not know where its history stopped (seqno -1). Read from its data,
# that position lets it catch up from the others' recent writes instead of copying everything.
recovered_position() {
    local n=$1 dir log found
    dir=$(node_dir "$n")
    grep -qs '^seqno: *-1' "$dir/data/grastate.dat" || return 0
    log="$dir/recover.log"
    mariadbd --defaults-file="$(node_cnf "$n")" --wsrep-recover --log-error="$log" </dev/null >/dev/null 2>&1 || return 0
    found=$(sed -n 's/.*WSREP: Recovered position: *\([0-9a-f-]*:[0-9-]*\).*/\1/p' "$log" | tail -n 1)
    [ -n "$found" ] && echo "--wsrep-start-position=$found"
}

# The node that may start a new cluster: the one the cluster's last clean stop left marked safe,
# else node 1 of a fresh folder.
bootstrap_node() {
    local n
    for n in "${nodes[@]}"; do
        grep -qs '^safe_to_bootstrap: 1' "$(node_dir "$n")/data/grastate.dat" && { echo "$n"; return 0; }
    done
    echo 1
}

kill_node() {
    local pid
    pid=$(server_pid "$(node_dir "$1")/mariadbd.pid" mariadbd) || { say "node $1 not running"; return 0; }
    # A lost machine: no clean shutdown, nothing flushed.
    kill -KILL "$pid"
    wait_for_exit "$pid"
    say "node $1 killed"
}

# ---- schema and accounts --------------------------------------------------------------------

# The password of the account a donor node's backup logs in with, made once per folder.
sst_secret() {
    local file="$run_dir/sst_secret"
    [ -s "$file" ] || (umask 077 && random_text 20 >"$file")
    cat "$file"
}

# Loaded once, through one node; the cluster replicates schema changes and accounts.
prepare_database() {
    local n=$1 secret
    secret=$(cat "$run_dir/service_db_secret" 2>/dev/null || true)
    if [ -z "$secret" ]; then
        secret=$(random_text 20)
        (umask 077 && echo "$secret" >"$run_dir/service_db_secret")
    fi
    # What mariabackup needs on a donor, nothing more, and only from the node's own host.
    node_sql "$n" <<SQL
CREATE USER IF NOT EXISTS '$sst_user'@'localhost';
ALTER USER '$sst_user'@'localhost' IDENTIFIED BY '$(sst_secret)';
GRANT RELOAD, PROCESS, LOCK TABLES, BINLOG MONITOR ON *.* TO '$sst_user'@'localhost';
SQL
    node_sql "$n" <"$project_dir/deploy/database/schema.sql"
    node_sql "$n" <"$project_dir/deploy/service/schema.sql"
    node_sql "$n" <"$project_dir/deploy/service/change_feed.sql"
    node_sql "$n" <"$project_dir/deploy/service/community.sql"
    { echo "SET @service_host = '127.0.0.1', @service_password = '$secret', @service_require_tls = 1;"
      cat "$project_dir/deploy/service/service_account.sql"; } | node_sql "$n" dunmerecat
}

# ---- store servers --------------------------------------------------------------------------
# The first is the project's own FTP server; the second reads the first's configuration with
# its own port, PID and logs, so both serve the same folders with the same accounts.

start_second_store() {
    local dir="$run_dir/ftp-2" first="$run_dir/ftp"
    mkdir -p "$dir/log"
    [ -s "$dir/port" ] || free_port >"$dir/port"
    if server_pid "$dir/proftpd.pid" proftpd >/dev/null; then
        say "store 2 already running"
        return 0
    fi
    sed -e "s|^Port .*|Port $(cat "$dir/port")|" \
        -e "s|^PidFile .*|PidFile $dir/proftpd.pid|" \
        -e "s|^ScoreboardFile .*|ScoreboardFile $dir/proftpd.scoreboard|" \
        -e "s|$first/log/|$dir/log/|g" "$first/proftpd.conf" >"$dir/proftpd.conf"
    proftpd -n -q -c "$dir/proftpd.conf" </dev/null >>"$dir/log/stderr.log" 2>&1 &
    for _ in $(seq 1 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$(cat "$dir/port")") 2>/dev/null && break
        sleep 0.1
    done
    server_pid "$dir/proftpd.pid" proftpd >/dev/null || die "store 2 did not start"
    say "store 2 running on 127.0.0.1:$(cat "$dir/port")"
}

store_dir() {
    if [ "$1" = 1 ]; then echo "$run_dir/ftp"; else echo "$run_dir/ftp-2"; fi
}
store_port() { cat "$(store_dir "$1")/port"; }

# ---- service replicas -----------------------------------------------------------------------

replica_dir() { echo "$run_dir/replica-$1"; }

# Every replica lists all three nodes and takes the first that answers; each starts from a
# different node so that the load spreads, and each uses its own store server, holding no more
# sessions there than the store allows one address.
node_list_for() {
    local r=$1 count=${#nodes[@]} i list=()
    for i in $(seq 0 $((count - 1))); do
        list+=("127.0.0.1:$(node_port "${nodes[$(((r - 1 + i) % count))]}" client)")
    done
    local IFS=,
    echo "${list[*]}"
}

write_replica_settings() {
    local r=$1 dir
    dir=$(replica_dir "$r")
    (umask 077 && cat >"$dir/server.ini" <<EOF
[listen]
address=127.0.0.1
port=$(cat "$dir/port")
cert_file=$(ini_quote "$run_dir/tls/server.pem")
key_file=$(ini_quote "$run_dir/tls/server.key")

[database]
host=$(node_list_for "$r")
user=$service_user
password=$(ini_quote "$(cat "$run_dir/service_db_secret")")
tls=required
ca_file=$(ini_quote "$run_dir/tls/ca.pem")

[ftp]
host=127.0.0.1
port=$(store_port "$r")
user=farrowlind
password=$(ini_quote "$(shared_secret "$run_dir")")
tls=required
ca_file=$(ini_quote "$run_dir/tls/ca.pem")

$(cat "$run_dir/hidden_store.ini.part")

[limits]
workers=128
queue=256
connections=$(service_store_connections "$(store_dir "$r")/proftpd.conf")
trusted_proxies=127.0.0.1
$(for a in register login publish download other; do echo "${a}_per_address=100000"; echo "${a}_per_account=100000"; done)

[web]
folder=$(ini_quote "$project_dir/web")
EOF
    )
}

replica_healthy() {
    curl -s -f -o /dev/null --max-time 5 --cacert "$run_dir/tls/ca.pem" "https://127.0.0.1:$(cat "$(replica_dir "$1")/port")/healthz"
}

start_replica() {
    local r=$1 dir
    dir=$(replica_dir "$r")
    [ -x "$program" ] || die "$program is not built (cmake --build build --target farrowlind-server)"
    mkdir -p "$dir"
    [ -s "$dir/port" ] || free_port >"$dir/port"
    if server_pid "$dir/farrowlind-server.pid" "$program" >/dev/null; then
        say "replica $r already running"
        return 0
    fi
    write_replica_settings "$r"
    "$program" --settings "$dir/server.ini" </dev/null >>"$dir/service.log" 2>&1 &
    echo $! >"$dir/farrowlind-server.pid"
    for _ in $(seq 1 100); do
        replica_healthy "$r" && break
        sleep 0.1
    done
    replica_healthy "$r" || { tail -n 20 "$dir/service.log" >&2; die "replica $r did not start"; }
    say "replica $r running on https://127.0.0.1:$(cat "$dir/port")"
}

kill_replica() {
    local pid
    pid=$(server_pid "$(replica_dir "$1")/farrowlind-server.pid" "$program") || { say "replica $1 not running"; return 0; }
    kill -KILL "$pid"
    wait_for_exit "$pid"
    say "replica $1 killed"
}

# ---- load balancer --------------------------------------------------------------------------
# TLS at the balancer with the run folder's certificate, and TLS again to each replica, checked
# against the private CA. A replica leaves the rotation after two failed health checks and
# returns after two good ones; a request that could not reach a replica goes to the other.

start_balancer() {
    local dir="$run_dir/balancer" r
    mkdir -p "$dir"
    [ -s "$dir/port" ] || free_port >"$dir/port"
    if server_pid "$dir/haproxy.pid" haproxy >/dev/null; then
        say "balancer already running"
        return 0
    fi
    (umask 077 && cat "$run_dir/tls/server.pem" "$run_dir/tls/server.key" >"$dir/server.pem")
    {
        cat <<EOF
global
    log stderr format short local0 notice
    maxconn 2000
    ssl-default-bind-options ssl-min-ver TLSv1.2

defaults
    mode http
    log global
    option httplog
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    timeout http-request 10s
    # Only a request that never reached a replica is resent here: the client knows which of
    # its requests are safe to send twice, the balancer does not.
    retries 2
    option redispatch 1
    retry-on conn-failure

frontend service
    bind 127.0.0.1:$(cat "$dir/port") ssl crt $dir/server.pem
    option forwardfor
    default_backend replicas

backend replicas
    balance roundrobin
    option httpchk GET /healthz
    http-check expect status 200
    default-server ssl verify required ca-file $run_dir/tls/ca.pem check inter 1s fall 2 rise 2
EOF
        for r in "${replicas[@]}"; do
            echo "    server replica-$r 127.0.0.1:$(cat "$(replica_dir "$r")/port")"
        done
    } >"$dir/haproxy.cfg"
    haproxy -c -q -f "$dir/haproxy.cfg" || die "balancer configuration refused"
    haproxy -db -f "$dir/haproxy.cfg" </dev/null >>"$dir/haproxy.log" 2>&1 &
    echo $! >"$dir/haproxy.pid"
    for _ in $(seq 1 100); do
        curl -s -f -o /dev/null --cacert "$run_dir/tls/ca.pem" "https://127.0.0.1:$(cat "$dir/port")/healthz" && break
        sleep 0.1
    done
    server_pid "$dir/haproxy.pid" haproxy >/dev/null || { tail -n 20 "$dir/haproxy.log" >&2; die "balancer did not start"; }
    say "balancer running on https://127.0.0.1:$(cat "$dir/port")"
}

write_client_settings() {
    write_service_settings "$run_dir/farrowlind-service.ini" "https://127.0.0.1:$(cat "$run_dir/balancer/port")" \
        "$run_dir/tls/ca.pem"
}

# ---- the whole set --------------------------------------------------------------------------

start_all() {
    local first n r
    make_certificates "$run_dir"
    # Every node's settings name all three, so all ports are chosen before the first starts.
    for n in "${nodes[@]}"; do choose_node_ports "$n"; done
    first=$(bootstrap_node)
    start_node "$first" --wsrep-new-cluster
    prepare_database "$first"
    for n in "${nodes[@]}"; do
        [ "$n" = "$first" ] || start_node "$n"
    done
    "$project_dir/scripts/ftp_server.sh" start "$run_dir"
    start_second_store
    for r in "${replicas[@]}"; do start_replica "$r"; done
    start_balancer
    write_client_settings
    say "service settings: $run_dir/farrowlind-service.ini"
}

# The balancer and replicas first, then the stores, then the nodes one by one: the last node
# to stop is marked safe to start the next cluster from.
stop_all() {
    local dir="$run_dir/balancer" n r
    stop_server "$dir/haproxy.pid" haproxy
    for r in "${replicas[@]}"; do stop_server "$(replica_dir "$r")/farrowlind-server.pid" "$program"; done
    stop_server "$run_dir/ftp-2/proftpd.pid" proftpd
    "$project_dir/scripts/ftp_server.sh" stop "$run_dir" || true
    for n in 3 2 1; do stop_server "$(node_dir "$n")/mariadbd.pid" mariadbd; done
}

status() {
    local n r
    for n in "${nodes[@]}"; do
        if node_running "$n"; then
            echo "node-$n up $(node_sql "$n" -N -e "show status like 'wsrep_cluster_size'" | cut -f2) in cluster"
        else
            echo "node-$n down"
        fi
    done
    for r in "${replicas[@]}"; do
        if replica_healthy "$r"; then echo "replica-$r healthy"; else echo "replica-$r down"; fi
    done
}

valid_number() {
    local n=$1; shift
    [[ " $* " == *" $n "* ]] || die "no such number: $n"
}

case "$action" in
    start) start_all ;;
    stop) stop_all ;;
    status) status ;;
    kill-node) valid_number "$which" "${nodes[@]}"; kill_node "$which" ;;
    start-node) valid_number "$which" "${nodes[@]}"; start_node "$which" ;;
    kill-replica) valid_number "$which" "${replicas[@]}"; kill_replica "$which" ;;
    start-replica) valid_number "$which" "${replicas[@]}"; start_replica "$which" ;;
    *) die "unknown action $action" ;;
esac
