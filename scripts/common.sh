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
    # A program rebuilt while it runs shows as deleted; it is still the one that was started.
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
        "$program" | "$program (deleted)") ;;
        *) return 1 ;;
    esac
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

# Whether the servers speak TLS: on unless FARROWLIND_SERVER_TLS=off (tests start plain servers
# that way to see how a client that requires TLS meets one).
server_tls() { [ "${FARROWLIND_SERVER_TLS:-on}" != off ]; }

# A private authority and a certificate for the servers on 127.0.0.1 (and localhost), made once
# per run folder in RUN_DIR/tls: ca.pem is what the settings trust, server.pem and server.key
# what the servers present. The authority's key is thrown away once it has signed.
make_certificates() {
    local dir="$1/tls" scratch
    [ ! -L "$dir" ] || die "$dir is a link this script did not make"
    [ -s "$dir/ca.pem" ] && [ -s "$dir/server.pem" ] && [ -s "$dir/server.key" ] && return 0
    scratch=$(mktemp -d "$1/.tls.XXXXXX")
    if ! (cd "$scratch" && umask 077 &&
          openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Farrowlind private CA" \
              -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
              -keyout ca.key -out ca.pem &&
          openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr &&
          printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
              "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >server.ext &&
          openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
              -extfile server.ext -out server.pem &&
          rm -f ca.key ca.srl server.csr server.ext) >"$scratch/openssl.log" 2>&1; then
        cat "$scratch/openssl.log" >&2
        rm -rf -- "$scratch"
        die "cannot make the certificates"
    fi
    rm -f "$scratch/openssl.log"
    chmod 644 "$scratch/ca.pem" "$scratch/server.pem"
    rm -rf -- "$dir"
    mv -- "$scratch" "$dir"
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

# How many store sessions one service may hold ([limits] connections): the per-address limit of
# the store's configuration FILE (deploy/ftp/proftpd.conf's MaxConnectionsPerHost), less two
# for the other clients on the service's host, so that the store never turns the service away.
service_store_connections() {
    local limit
    limit=$(sed -n 's/^MaxConnectionsPerHost \([0-9]*\)$/\1/p' "$1")
    [[ "$limit" =~ ^[0-9]+$ ]] && [ "$limit" -gt 2 ] || die "$1 sets no MaxConnectionsPerHost above 2"
    echo $((limit - 2))
}

# A program's settings for the catalogue service at URL, trusting the run folder's private CA:
# write_service_settings FILE URL CA_FILE. They hold no secret of the database or the store.
write_service_settings() {
    (umask 077 && cat >"$1" <<EOF
[service]
url=$2
tls=required
ca_file=$(ini_quote "$3")
EOF
    )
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
