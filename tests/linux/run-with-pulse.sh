#!/usr/bin/env bash
# Runs a native test program with a private PulseAudio server as the only
# server it can find, and stops the server however the run ends.
#   run-with-pulse.sh PULSE_PRIVATE PROGRAM [ARG...]
# 77: no PulseAudio on this machine (a skipped test).
set -euo pipefail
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
trap 'exit 130' INT TERM
# Should this script be killed before its trap runs, a watcher of its own
# session stops the server.
script_pid=$$
( setsid bash -c '
    trap "" INT TERM HUP
    while kill -0 "$0" 2>/dev/null; do sleep 1; done
    [ -d "$1" ] && "$2" stop "$1"
  ' "$script_pid" "$server_dir" "$pulse_private" </dev/null >/dev/null 2>&1 & )
eval "$("$pulse_private" env "$server_dir")"
"$@"
