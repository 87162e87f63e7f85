#!/usr/bin/env bash
# Usage: tests/scripts/test_server_scripts.sh — checks that the server scripts trust no stale PID file and follow no link they did not make.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A private run folder of its own (mktemp -d makes it 0700, so as root the files live outside).
run_dir=$(mktemp -d)
victim=$(mktemp -d)
bystander_pid=
cleanup() {
    [ -n "$bystander_pid" ] && kill "$bystander_pid" 2>/dev/null
    "$scripts/ftp_server.sh" stop "$run_dir" >/dev/null 2>&1 || true
    "$scripts/ftp_server.sh" clean "$run_dir" >/dev/null 2>&1 || true
    rm -rf -- "$run_dir" "$victim"
}
trap cleanup EXIT

"$scripts/ftp_server.sh" start "$run_dir" 2>/dev/null
pid_file="$run_dir/ftp/proftpd.pid"
server=$(cat "$pid_file")

# A PID file that names another process: stop leaves that process alone.
sleep 300 &
bystander_pid=$!
echo "$bystander_pid" >"$pid_file"
"$scripts/ftp_server.sh" stop "$run_dir" 2>/dev/null
kill -0 "$bystander_pid" 2>/dev/null || fail "stop signalled a process that is not the server"
echo "$server" >"$pid_file"
"$scripts/ftp_server.sh" stop "$run_dir" 2>/dev/null
kill -0 "$server" 2>/dev/null && fail "stop left the server running"

# The files folder swapped for a link to somewhere else: start refuses and touches nothing there.
root="$run_dir/ftp/root"
outside=
[ -L "$root" ] && outside=$(readlink "$root")
rm -rf -- "$root"
ln -s "$victim" "$root"
if "$scripts/ftp_server.sh" start "$run_dir" 2>/dev/null; then
    fail "start went through a link it did not make"
    "$scripts/ftp_server.sh" stop "$run_dir" >/dev/null 2>&1 || true
fi
[ -z "$(ls -A "$victim")" ] || fail "start wrote into the link's target"
[ "$(stat -c %u "$victim")" = "$(id -u)" ] || fail "start changed the owner of the link's target"

# Cleaning removes the folder the script made, and nothing the link points to.
"$scripts/ftp_server.sh" clean "$run_dir" 2>/dev/null
[ -d "$victim" ] || fail "clean removed the link's target"
[ -z "$outside" ] || [ ! -e "$outside" ] || fail "clean left $outside behind"

[ "$failures" -eq 0 ] && echo "passed"
exit "$failures"
