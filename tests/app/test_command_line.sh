#!/usr/bin/env bash
# Usage: tests/app/test_command_line.sh PROGRAM VERSION — checks that the program answers every command line without a display.
set -uo pipefail
program=${1:?program}
version=${2:?version}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

# Runs the program with no display of any kind; sets code, out and err.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$@" \
        >"$scratch/out" 2>"$scratch/err"
    code=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}

# expect CODE STREAM TEXT ARGUMENTS...: the exit code, and TEXT on stdout (out) or stderr (err).
expect() {
    local want=$1 stream=$2 text=$3
    shift 3
    run "$@"
    local shown=$out
    [ "$stream" = err ] && shown=$err
    [ "$code" = "$want" ] || fail "farrowlind $*: exit $code instead of $want; stderr: $err"
    [[ "$shown" == *"$text"* ]] || fail "farrowlind $*: no \"$text\" on std$stream: $shown"
    [[ "$err" != *"display"* ]] || fail "farrowlind $*: asked for a display: $err"
}

# Usage errors: exit 2, the problem and a pointer to --help on stderr.
expect 2 err "farrowlind: Unknown option 'bogus'." --bogus
expect 2 err "Try 'farrowlind --help' for the options." --bogus
expect 2 err "farrowlind: Unknown option 'x'." -x
expect 2 err "farrowlind: Missing value after '--settings'." --settings
expect 2 err "farrowlind: Unexpected argument 'a.torrent'." a.torrent
expect 2 err "farrowlind: Unknown option 'bogus'." -platform offscreen --bogus
expect 2 err "farrowlind: Unknown option 'bogus'." --settings x.ini --bogus --version

# Answers: exit 0 on stdout, the window system's own options let through.
expect 0 out "farrowlind $version" --version
expect 0 out "farrowlind $version" -v
expect 0 out "farrowlind $version" -platform offscreen -style=fusion --settings x.ini --version
expect 0 out "--settings <file>" --help
expect 0 out "--settings <file>" -h
[[ "$out" != *platform* ]] || fail "--help lists the window system's options: $out"

[ "$failures" -eq 0 ] || exit 1
echo "command line: all answered without a display"
