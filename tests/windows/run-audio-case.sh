#!/usr/bin/env bash
# Runs Windows test programs under Wine in a fresh private prefix, in one of
# two audio settings:
#   none    no audio server can be reached (runtime folder and server address
#           lead nowhere, no autospawn)
#   server  a private PulseAudio server with a null sink, the default, a
#           second one of another description and channel count (named to
#           the programs in SONDREL_SECOND_SINK) and a third whose name has
#           other letters than ASCII (SONDREL_LETTERS_SINK, UTF-8), started
#           here and stopped again however the run ends; SONDREL_SERVER_DIR
#           and SONDREL_PULSE_PRIVATE tell a program how to restart it
#
#   run-audio-case.sh none|server WINE_RUN PULSE_PRIVATE PROGRAM [PROGRAM...]
#
# Every program runs, each as one Wine start, with SONDREL_AUDIO_CASE set;
# the exit status is non-zero if any of them failed. 77: the setting cannot
# be made on this machine (no PulseAudio), reported as a skipped test.
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac

[ $# -ge 4 ] || { echo "usage: $0 none|server WINE_RUN PULSE_PRIVATE PROGRAM..." >&2; exit 2; }
audio_case=$1
wine_run=$2
pulse_private=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/sondrel-wine-audio.XXXXXX")
server_dir=""

cleanup() {
    set +e
    # The prefix's programs first: a client left running would recreate
    # the server's folder while it is being removed.
    if [ -d "$work/prefix" ]; then "$wine_run" --kill >/dev/null 2>&1; fi
    if [ -n "$server_dir" ]; then "$pulse_private" stop "$server_dir" >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Whatever the machine's session offers, it stays out of this run.
unset PULSE_SERVER PULSE_COOKIE PULSE_RUNTIME_PATH PULSE_STATE_PATH DBUS_SESSION_BUS_ADDRESS DISPLAY
export PULSE_CLIENTCONFIG="$here/no-autospawn.conf"
export SONDREL_WINEPREFIX="$work/prefix"
export SONDREL_AUDIO_CASE="$audio_case"
# A folder for the programs' own files, removed with the rest.
mkdir -p "$work/scratch"
export SONDREL_SCRATCH="$work/scratch"

# Should this script be killed (a test timeout) before its own cleanup can
# run, a watcher ends what it started: the prefix's programs and the folder
# (the server's supervisor ends the server; the programs die with this
# script). Started twice removed, in a session of its own, so that
# whatever ends this script and its children does not end the watcher.
script_pid=$$
( setsid bash -c '
    trap "" INT TERM HUP
    while kill -0 "$0" 2>/dev/null; do sleep 1; done
    [ -d "$1/prefix" ] && SONDREL_WINEPREFIX="$1/prefix" "$3" --kill
    [ -f "$1/server" ] && "$2" stop "$(cat "$1/server")"
    rm -rf "$1"
  ' "$script_pid" "$work" "$pulse_private" "$wine_run" </dev/null >/dev/null 2>&1 & )

case $audio_case in
none)
    mkdir -p "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime"
    # An address that leads nowhere and holds no path of the checkout
    # (libpulse splits an address at blanks).
    export PULSE_SERVER="${SONDREL_NO_AUDIO_SERVER:-unix:/dev/null/no-audio-server}"
    export PULSE_COOKIE="$work/runtime/cookie"
    ;;
server)
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "run-audio-case: pulseaudio and pactl are not installed" >&2
        exit 77
    fi
    server_dir=$("$pulse_private" start)
    echo "$server_dir" >"$work/server"
    eval "$("$pulse_private" env "$server_dir")"
    export SONDREL_SECOND_SINK=Other-Headphones
    # For the programs that stop and restart the server: where it is, the
    # script that does it, and this script as the owner of a new server.
    export SONDREL_SERVER_DIR="$server_dir" SONDREL_PULSE_PRIVATE="$(realpath "$pulse_private")" SONDREL_SERVER_OWNER=$$
    # The default sink's description, as pulse-private names it.
    export SONDREL_TEST_SINK=Sondrel-test-sink
    pactl load-module module-null-sink sink_name=othersink rate=44100 channels=1 \
        "sink_properties=device.description=$SONDREL_SECOND_SINK" >/dev/null
    # A third whose name has other letters than ASCII.
    export SONDREL_LETTERS_SINK=Kopfhörer
    pactl load-module module-null-sink sink_name=lettersink rate=44100 channels=1 \
        "sink_properties=device.description=$SONDREL_LETTERS_SINK" >/dev/null
    default_sink=$(pactl get-default-sink)
    pactl set-default-sink "$default_sink"
    echo "private PulseAudio server in $server_dir:"
    pactl info 2>/dev/null | grep -E '^(Server Version|Default Sink):' | sed 's/^/  /'
    ;;
*)
    echo "run-audio-case: unknown setting '$audio_case'" >&2
    exit 2
    ;;
esac

status=0
for program in "$@"; do
    name=$(basename "$program")
    echo "== $name ($audio_case)"
    rc=0
    # Wine's ALSA driver, tried after PulseAudio, reports every missing sound
    # card on stderr; those lines say nothing about the test.
    setpriv --pdeathsig KILL -- "$wine_run" "$program" </dev/null 2> >(grep -v '^ALSA lib ' >&2) &
    wait $! || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "== $name FAILED (exit status $rc)"
        status=1
    fi
done
exit $status
