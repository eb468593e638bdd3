#!/usr/bin/env bash
# Runs a command in a pseudo-terminal (script(1)) and exits with its exit
# code; the command's words are quoted for the shell script hands them to,
# so that paths with spaces or other letters arrive whole.
#   in-terminal.sh PROGRAM [ARG...]
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARG...]" >&2; exit 2; }
exec script -qec "$(printf '%q ' "$@")" /dev/null
