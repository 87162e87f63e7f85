#!/usr/bin/env bash
# Usage: scripts/run_program.sh [--service] — installs what is missing, builds, starts the local servers (and the catalogue service) with demo seeds and runs the program, in the direct mode or, with --service, through the service.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$project_dir"

settings_file=farrowlind.ini
case "${1:-}" in
    "") ;;
    --service) settings_file=farrowlind-service.ini ;;
    *) die "unknown option $1 (only --service)" ;;
esac

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target farrowlind farrowlind-server

run_dir="$project_dir/run/dev"
trap 'scripts/local_servers.sh stop "$run_dir"' EXIT
scripts/local_servers.sh start "$run_dir" --demo

FARROWLIND_SETTINGS="$run_dir/$settings_file" build/app/farrowlind
