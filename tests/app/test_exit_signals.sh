#!/usr/bin/env bash
# Usage: tests/app/test_exit_signals.sh PROGRAM — Ctrl+C, SIGTERM and SIGHUP end the program as its close box does: exit code 0, promptly, nothing left behind.
set -uo pipefail
program=$1
: "${FARROWLIND_SETTINGS:?the private servers' settings file}" "${FARROWLIND_RUN_DIR:?the private servers' run folder}"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

home=$(mktemp -d)
silent_pid=
cleanup() {
    [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null
    rm -rf -- "$home"
}
trap cleanup EXIT

# A database that takes the connection and never answers: the start-up step waits on it.
silent_port_file="$home/silent_port"
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
while True:
    held.append(s.accept()[0])
' "$silent_port_file" &
silent_pid=$!
for _ in $(seq 50); do [ -s "$silent_port_file" ] && break; sleep 0.1; done
sed "/^\[database\]/,/^\[/ s/^port=.*/port=$(cat "$silent_port_file")/" "$FARROWLIND_SETTINGS" >"$home/silent.ini"

temporary_files() {
    find "$FARROWLIND_RUN_DIR/ftp/root" "$home" -name '.farrowlind-*' 2>/dev/null
}

# Starts the program, sends the signal after the wait, and gives it `bound` seconds to end.
check() {
    local label=$1 signal=$2 settings=$3 wait=$4 bound=$5
    HOME=$home XDG_CONFIG_HOME=$home/config QT_QPA_PLATFORM=offscreen FARROWLIND_SETTINGS=$settings \
        "$program" >"$home/out.log" 2>&1 &
    local pid=$!
    sleep "$wait"
    if ! kill -0 "$pid" 2>/dev/null; then
        fail "$label: the program ended before the signal"; cat "$home/out.log" >&2; return
    fi
    kill -s "$signal" "$pid"
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((bound * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$label: still running ${bound}s after $signal"
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        return
    fi
    wait "$pid"
    local status=$?
    [ "$status" -eq 0 ] || fail "$label: exit code $status after $signal"
    [ -z "$(temporary_files)" ] || fail "$label: temporary files left: $(temporary_files)"
    echo "ok: $label"
}

check "idle, Ctrl+C" INT "$FARROWLIND_SETTINGS" 3 5
check "idle, SIGTERM" TERM "$FARROWLIND_SETTINGS" 3 5
check "idle, SIGHUP" HUP "$FARROWLIND_SETTINGS" 3 5
# The start-up step waits out its connect bound; the program ends right after it.
check "start-up waiting on a silent database, SIGTERM" TERM "$home/silent.ini" 1 20

[ "$failures" -eq 0 ] && echo "4 passed, 0 failed" || echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
