#!/usr/bin/env bash
# Usage: scripts/ftp_server.sh start|stop RUN_DIR [--demo] — a private FTP server on 127.0.0.1 with its state in RUN_DIR/ftp.
set -euo pipefail
source "$(dirname "$0")/common.sh"
run_dir=$(mkdir -p "${2:?run folder}" && cd "$2" && pwd)
# Placeholder until the FTP server lands: an empty [ftp] section.
[ "$1" = start ] && printf '[ftp]\nhost=127.0.0.1\nport=21\nuser=farrowlind\npassword=\n' >"$run_dir/ftp.ini.part"
exit 0
