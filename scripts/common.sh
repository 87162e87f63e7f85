# Shared helpers for the scripts in this folder; sourced, not run.

project_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '[%s] %s\n' "$(basename "$0" .sh)" "$*" >&2; }
die() { say "error: $*"; exit 1; }

# A TCP port on 127.0.0.1 that nothing listens on, from a range the system services do not use.
free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 20000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    die "no free port found"
}

# Waits until a process has exited (servers return from their shutdown command earlier).
wait_for_exit() {
    local pid=$1
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# The PID in the file, printed only while it names a running copy of the program: a stale file
# may name any process by now, and nothing else is ever signalled.
server_pid() {
    local pid_file=$1 program pid
    program=$(readlink -f "$(command -v "$2")") || return 1
    [ -f "$pid_file" ] && [ ! -L "$pid_file" ] || return 1
    pid=$(cat "$pid_file")
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] || return 1
    echo "$pid"
}

# Stops the given program's server whose PID the file holds and waits until it has gone.
stop_server() {
    local pid_file=$1 program=$2 pid
    if ! pid=$(server_pid "$pid_file" "$program"); then
        rm -f "$pid_file"
        say "not running"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    wait_for_exit "$pid"
    rm -f "$pid_file"
    say "stopped"
}

# The password shared by the local database and FTP accounts: 9 lower-case letters and digits,
# made once per run folder and kept only there.
shared_secret() {
    local run_dir=$1 file="$1/secret"
    if [ ! -s "$file" ]; then
        (umask 077 && random_text 9 >"$file")
    fi
    cat "$file"
}

# N random lower-case letters and digits.
random_text() {
    { LC_ALL=C tr -dc 'a-z0-9' </dev/urandom | head -c "$1"; } 2>/dev/null || true
}

# A value for a settings file line, in double quotes with \" and \\ escaped, so that any
# password reads back exactly.
ini_quote() {
    local value=${1//\\/\\\\}
    printf '"%s"' "${value//\"/\\\"}"
}

# The demo account of the run command: its name, and a password made once per run folder and
# kept only there (the database holds an argon2id hash of it).
demo_account=demo
demo_password() {
    local file="$1/demo_password"
    if [ ! -s "$file" ]; then
        (umask 077 && random_text 12 >"$file")
    fi
    cat "$file"
}
