#!/usr/bin/env bash
# Usage: scripts/run_tests.sh — installs what is missing, builds, starts private servers and the service, runs every test, stops them again, and fuzzes the service's request decoders for a minute.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$project_dir"

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
say "built in $SECONDS s"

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
# Two at a time: the tests that share the servers above take turns (RESOURCE_LOCK), and those
# with servers of their own (the cluster, the package, the operator's kit) run beside them.
ctest --test-dir build --output-on-failure --timeout 600 -j2
say "tests done at $SECONDS s"
# The figures the cluster test measured under load.
grep -h '^summary ' build/Testing/Temporary/LastTest.log || true

# A bounded fuzz pass over what strangers send the service. Its build is core-only, which also
# shows that the core builds without any widget library.
scripts/fuzz_decoders.sh 60
