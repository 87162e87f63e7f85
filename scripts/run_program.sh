#!/usr/bin/env bash
# Usage: scripts/run_program.sh — installs what is missing, builds, starts the local servers with demo seeds and runs the program.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$project_dir"

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target farrowlind

run_dir="$project_dir/run/dev"
trap 'scripts/local_servers.sh stop "$run_dir"' EXIT
scripts/local_servers.sh start "$run_dir" --demo

FARROWLIND_SETTINGS="$run_dir/farrowlind.ini" build/app/farrowlind
