#!/usr/bin/env bash
# Usage: scripts/run_tests.sh — installs what is missing, builds, starts private servers and the service, runs every test, stops them again, and fuzzes the service's request decoders for a minute.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$project_dir"

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
# The core and its tests must also build alone, without any widget library.
cmake -S . -B build-core -DFARROWLIND_CORE_ONLY=ON -DFARROWLIND_BENCH=OFF >/dev/null
cmake --build build-core -j"$(nproc)"

run_dir="$project_dir/run/test"
scripts/local_servers.sh stop "$run_dir" >/dev/null 2>&1 || true
# The FTP files may live outside the run folder (see ftp_server.sh).
scripts/ftp_server.sh clean "$run_dir"
rm -rf "$run_dir"
trap 'scripts/local_servers.sh stop "$run_dir"' EXIT
scripts/local_servers.sh start "$run_dir"

export FARROWLIND_SETTINGS="$run_dir/farrowlind.ini"
export FARROWLIND_RUN_DIR="$run_dir"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 600

# A bounded fuzz pass over what strangers send the service.
scripts/fuzz_decoders.sh 60
