#!/usr/bin/env bash
# Usage: scripts/ftp_server.sh start|stop|clean RUN_DIR [--demo] — a private FTP server on 127.0.0.1 with its state in RUN_DIR/ftp; clean removes the files folder it made outside RUN_DIR.
set -euo pipefail
source "$(dirname "$0")/common.sh"

action=${1:?start or stop}
run_dir=$(mkdir -p "${2:?run folder}" && cd "$2" && pwd)
demo=${3:-}
dir="$run_dir/ftp"
conf="$dir/proftpd.conf"
pid_file="$dir/proftpd.pid"
port_file="$dir/port"
root="$dir/root"
# Names the folder under /var/tmp that place_root made, when it made one.
outside_record="$dir/outside_root"
account=farrowlind
# The catalogue service's own account: it alone moves a seed to the hidden folder and back.
service_account=farrowlind-service
# Seconds a logged-in connection may stay silent before the server drops it; tests may shorten it.
idle_seconds=${FARROWLIND_FTP_IDLE_SECONDS:-600}

# The account's owner on disk: as root the sessions run as nobody, otherwise as the caller.
account_ids() {
    if [ "$(id -u)" -eq 0 ]; then
        echo "$(id -u nobody) $(getent group nogroup | cut -d: -f3)"
    else
        echo "$(id -u) $(id -g)"
    fi
}

# As root the sessions run as nobody, who must be able to reach the files. A run folder inside a
# private folder (mktemp -d makes them 0700) is out of its reach; the files then live in a
# folder of their own under /var/tmp, linked from the run folder. The scripts work on the folder
# they recorded, never through the link.
place_root() {
    mkdir -p "$dir"
    if [ -e "$root" ] || [ -L "$root" ] || [ "$(id -u)" -ne 0 ] || runuser -u nobody -- test -x "$dir"; then
        return 0
    fi
    local outside
    outside=$(mktemp -d /var/tmp/farrowlind-ftp.XXXXXX)
    chmod 755 "$outside"
    echo "$outside" >"$outside_record"
    ln -s "$outside" "$root"
}

# The files' real folder: the recorded one outside, or the run folder's own.
files_root() {
    if [ -s "$outside_record" ]; then
        local outside
        outside=$(cat "$outside_record")
        [ -d "$outside" ] && [ ! -L "$outside" ] && [ "$(readlink "$root")" = "$outside" ] \
            || die "$root no longer leads to $outside"
        echo "$outside"
    else
        [ ! -L "$root" ] || die "$root is a link this script did not make"
        echo "$root"
    fi
}

# Only the seed folder and the hidden folder belong to the accounts: the folders above it stay the caller's, so that
# a session cannot swap them for links.
prepare_folders() {
    local uid gid files
    read -r uid gid < <(account_ids)
    place_root
    files=$(files_root)
    mkdir -p "$files/web/zhongzi" "$files/web/hidden" "$dir/log"
    chown -h "$uid:$gid" "$files/web/zhongzi" "$files/web/hidden"
    [ -s "$port_file" ] || free_port >"$port_file"
}

# Runs a command as the account, so that it can only touch what a session could.
as_account() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u nobody -g nogroup -- "$@"
    else
        "$@"
    fi
}

# The service account's password, made once per run folder and kept beside the store's state.
service_secret() {
    [ -s "$dir/service_secret" ] || (umask 077 && random_text 9 >"$dir/service_secret")
    cat "$dir/service_secret"
}

# Two virtual accounts, the shared one's password the run's shared secret, each kept only as a
# SHA-512 crypt hash.
write_account() {
    local uid gid hash service_hash
    read -r uid gid < <(account_ids)
    hash=$(shared_secret "$run_dir" | openssl passwd -6 -stdin)
    service_hash=$(service_secret | openssl passwd -6 -stdin)
    (umask 077
     { echo "$account:$hash:$uid:$gid::$(files_root):/bin/false"
       echo "$service_account:$service_hash:$uid:$gid::$(files_root):/bin/false"; } >"$dir/ftpd.passwd"
     echo "$account:x:$gid:" >"$dir/ftpd.group")
}

# The operator's configuration (deploy/ftp/proftpd.conf) with only this folder's ports, paths,
# address and system user put in: every rule is the store's as shipped. Rewritten on every start
# so that a changed idle time takes effect; the port stays.
write_config() {
    local user group files tls="$run_dir/tls"
    if [ "$(id -u)" -eq 0 ]; then user=nobody; group=nogroup; else user=$(id -un); group=$(id -gn); fi
    files=$(files_root)
    sed -e "s|^Port 21\$|Port $(cat "$port_file")|" \
        -e "s|^UseIPv6 on\$|UseIPv6 off\nDefaultAddress 127.0.0.1\nSocketBindTight on\nPidFile $pid_file\nScoreboardFile $dir/proftpd.scoreboard\nDelayTable $dir/proftpd.delay|" \
        -e "s|^User proftpd\$|User $user|; s|^Group nogroup\$|Group $group|" \
        -e "s|^TimeoutIdle 600\$|TimeoutIdle $idle_seconds|" \
        -e "s|/etc/proftpd/farrowlind\.passwd|$dir/ftpd.passwd|; s|/etc/proftpd/farrowlind\.group|$dir/ftpd.group|" \
        -e "s|/etc/proftpd/tls/server\.crt|$tls/server.pem|; s|/etc/proftpd/tls/server\.key|$tls/server.key|" \
        -e "s|/etc/proftpd/tls/ca\.crt|$tls/ca.pem|" \
        -e "s|/var/log/proftpd/farrowlind-tls\.log|$dir/log/tls.log|; s|/var/log/proftpd/farrowlind-xfer\.log|$dir/log/xfer.log|" \
        -e "s|/var/log/proftpd/farrowlind-commands\.log|$dir/log/commands.log|; s|/var/log/proftpd/farrowlind\.log|$dir/log/proftpd.log|" \
        -e "s|/srv/farrowlind|$files|g" \
        "$project_dir/deploy/ftp/proftpd.conf" >"$conf"
    # Only root can confine a session to its folder; an unprivileged server runs without it.
    [ "$(id -u)" -eq 0 ] || sed -i '/^DefaultRoot/d' "$conf"
    # Tests start a plain server to see how a client that requires TLS meets one.
    server_tls || sed -i 's|^  TLSEngine on$|  TLSEngine off|' "$conf"
    proftpd -t -c "$conf" >"$dir/log/config-check.log" 2>&1 \
        || { cat "$dir/log/config-check.log" >&2; die "configuration refused"; }
}

# The demo rows' seed files (real torrents, see db/demo_seeds); files already there are kept.
put_demo_seeds() {
    local seed_dir seed file
    seed_dir="$(files_root)/web/zhongzi"
    for seed in "$project_dir"/db/demo_seeds/*.torrent; do
        file="$seed_dir/$(basename "$seed")"
        [ -e "$file" ] && continue
        as_account tee "$file" <"$seed" >/dev/null
    done
}

running() { server_pid "$pid_file" proftpd >/dev/null; }

start() {
    prepare_folders
    make_certificates "$run_dir"
    write_account
    if running; then
        say "already running"
    else
        write_config
        rm -f "$pid_file"
        # Kept in the foreground (-n) in a background job so that the PID file names the server.
        proftpd -n -q -c "$conf" </dev/null >>"$dir/log/stderr.log" 2>&1 &
        for _ in $(seq 1 100); do
            running && (exec 3<>"/dev/tcp/127.0.0.1/$(cat "$port_file")") 2>/dev/null && break
            sleep 0.1
        done
        running || { tail -n 20 "$dir/log/stderr.log" "$dir/log/proftpd.log" >&2 || true; die "server did not start"; }
    fi
    [ "$demo" = "--demo" ] && put_demo_seeds
    write_settings
    say "running on 127.0.0.1:$(cat "$port_file")"
}

# The [ftp] section of the run folder's settings file (local_servers.sh joins the parts).
write_settings() {
    (umask 077 && cat >"$run_dir/ftp.ini.part" <<EOF
[ftp]
host=127.0.0.1
port=$(cat "$port_file")
user=$account
password=$(ini_quote "$(shared_secret "$run_dir")")
tls=required
ca_file=$(ini_quote "$run_dir/tls/ca.pem")
EOF
    )
    # The service's own account, for its settings only: no client ever holds it.
    (umask 077 && cat >"$run_dir/hidden_store.ini.part" <<EOF
[hidden_store]
user=$service_account
password=$(ini_quote "$(service_secret)")
EOF
    )
}

case "$action" in
    start) start ;;
    stop) stop_server "$pid_file" proftpd ;;
    clean)
        if [ -s "$outside_record" ]; then
            outside=$(cat "$outside_record")
            [ -d "$outside" ] && [ ! -L "$outside" ] && rm -rf -- "$outside"
        fi
        rm -rf -- "$dir"
        ;;
    *) die "unknown action $action" ;;
esac
