#!/usr/bin/env bash
# Makes settings files that Windows programs cannot make (a FIFO, links to a
# device and to a folder, a 200 MB sparse file), each as NAME/Sondrel.ini in
# a folder of its own under WORK, runs PROGRAM under Wine with that folder in
# SONDREL_HOSTILE_SETTINGS, and removes the folder however the run ends.
#   run-settings-files.sh WORK WINE_RUN PROGRAM [ARGS...]
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "run-settings-files.sh: unknown option $1" >&2; exit 2 ;;
esac
[ $# -ge 3 ] || { echo "usage: run-settings-files.sh WORK WINE_RUN PROGRAM [ARGS...]" >&2; exit 2; }
work=$1
wine_run=$2
shift 2

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$work"/{none,fifo,dev_zero,folder,link_to_fifo,link_to_folder,dangling_link,sparse_200mb}
mkfifo "$work/fifo/Sondrel.ini"
ln -s /dev/zero "$work/dev_zero/Sondrel.ini"
mkdir "$work/folder/Sondrel.ini"
ln -s ../fifo/Sondrel.ini "$work/link_to_fifo/Sondrel.ini"
ln -s / "$work/link_to_folder/Sondrel.ini"
ln -s absent.ini "$work/dangling_link/Sondrel.ini"
printf '[Sondrel]\r\nFollowDefaultDevice=1\r\n' >"$work/sparse_200mb/Sondrel.ini"
truncate -s 200M "$work/sparse_200mb/Sondrel.ini"

SONDREL_HOSTILE_SETTINGS="$work" "$wine_run" "$@"
