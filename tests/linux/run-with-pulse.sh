#!/usr/bin/env bash
# Runs a native test program with a private PulseAudio server as the only
# server it can find, and stops the server however the run ends: this
# script's trap stops it, or, should the script be killed, the server's
# supervisor does; the program is killed with the script.
#   run-with-pulse.sh PULSE_PRIVATE PROGRAM [ARG...]
# 77: no PulseAudio on this machine (a skipped test).
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
pulse_private=$1
shift
if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    echo "run-with-pulse: pulseaudio and pactl are not installed" >&2
    exit 77
fi
unset PULSE_SERVER PULSE_COOKIE PULSE_RUNTIME_PATH DBUS_SESSION_BUS_ADDRESS
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export PULSE_CLIENTCONFIG="$here/../windows/no-autospawn.conf"
server_dir=$("$pulse_private" start)
trap '"$pulse_private" stop "$server_dir" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT TERM HUP
eval "$("$pulse_private" env "$server_dir")"
setpriv --pdeathsig KILL -- "$@" &
wait $!
