#!/usr/bin/env bash
# Usage: scripts/local_servers.sh start|stop RUN_DIR [--demo] — the private database and FTP servers and the catalogue service, with RUN_DIR/farrowlind.ini (direct mode) and RUN_DIR/farrowlind-service.ini (service mode) pointing at them.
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
        # The service comes from the build tree; a core-only build has none.
        if [ -x "${FARROWLIND_SERVER_PROGRAM:-$project_dir/build/server/farrowlind-server}" ]; then
            "$project_dir/scripts/service_server.sh" start "$run_dir"
            say "service settings: $run_dir/farrowlind-service.ini"
        else
            say "farrowlind-server is not built: the service is not started"
        fi
        if [ "$demo" = "--demo" ]; then
            say "demo account: $demo_account   password: $(demo_password "$run_dir")"
        fi
        ;;
    stop)
        "$project_dir/scripts/service_server.sh" stop "$run_dir" || true
        "$project_dir/scripts/ftp_server.sh" stop "$run_dir" || true
        "$project_dir/scripts/db_server.sh" stop "$run_dir"
        ;;
    *) die "unknown action $action" ;;
esac
