#!/usr/bin/env bash
# Makes (or updates) the build's shared Wine prefix with wineboot. Stopped
# on the way, it ends the prefix's programs, which a wineboot cut short
# would leave running.
#   make-prefix.sh WINE_RUN
set -u
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -eq 1 ] || { echo "usage: $0 WINE_RUN" >&2; exit 2; }
wine_run=$1
trap '"$wine_run" --kill >/dev/null 2>&1; exit 130' INT
trap '"$wine_run" --kill >/dev/null 2>&1; exit 143' TERM HUP
"$wine_run" wineboot --init </dev/null &
wait $!
