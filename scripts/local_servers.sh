#!/usr/bin/env bash
# Usage: scripts/local_servers.sh start|stop RUN_DIR [--demo] — the private database and FTP servers, and RUN_DIR/farrowlind.ini pointing at them.
set -euo pipefail
source "$(dirname "$0")/common.sh"

action=${1:?start or stop}
run_dir=$(mkdir -p "${2:?run folder}" && cd "$2" && pwd)
demo=${3:-}

case "$action" in
    start)
        "$project_dir/scripts/db_server.sh" start "$run_dir" $demo
        "$project_dir/scripts/ftp_server.sh" start "$run_dir" $demo
        (umask 077 && cat "$run_dir/database.ini.part" "$run_dir/ftp.ini.part" >"$run_dir/farrowlind.ini")
        say "settings: $run_dir/farrowlind.ini"
        if [ "$demo" = "--demo" ]; then
            say "demo account: $demo_account   password: $(demo_password "$run_dir")"
        fi
        ;;
    stop)
        "$project_dir/scripts/ftp_server.sh" stop "$run_dir" || true
        "$project_dir/scripts/db_server.sh" stop "$run_dir"
        ;;
    *) die "unknown action $action" ;;
esac
