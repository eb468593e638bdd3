#!/usr/bin/env bash
# Starts one test command: with SIGTERM as its parent-death signal (ctest,
# ended by a signal, leaves its tests behind) and with a temporary folder of
# its own as TMPDIR, which a watcher removes once the test has ended,
# however it ended (SIGKILL at its timeout included). The watcher runs
# outside the test's process tree, so that whatever ends the test and its
# children leaves the watcher be; it waits until no process of the test
# (found by SONDREL_TEST_DIR in its environment: servers, players, helpers)
# runs any more, at most 1 s, ends those left (SIGTERM, then SIGKILL), then
# removes the folder.
#
# The folder is made in TMPDIR when that path is short and plain enough for
# the Unix sockets and server addresses made below it (a path with a blank,
# a letter beyond ASCII or more than 40 characters is not), else in /tmp.
#   launch-test.sh COMMAND [ARG...]
#   launch-test.sh -h|--help
# Inside a test (SONDREL_TEST_DIR set) a command starts in the test's folder.
set -u
case ${1:-} in
  -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
  "") echo "usage: launch-test.sh COMMAND [ARG...]" >&2; exit 2 ;;
esac

# The start time of process PID (field 22 of its stat), or nothing.
started() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# Whether a process holds SONDREL_TEST_DIR=DIR (a zombie does not count).
test_processes_run() {
  local entry
  for entry in $(grep -lzxF "SONDREL_TEST_DIR=$1" /proc/[0-9]*/environ 2>/dev/null); do
    grep -q '^[0-9]* ([^)]*) Z' "${entry%environ}stat" 2>/dev/null || return 0
  done
  return 1
}

# end_test_processes DIR SIGNAL: sends SIGNAL to each process of the test.
end_test_processes() {
  local entry pid
  for entry in $(grep -lzxF "SONDREL_TEST_DIR=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${entry#/proc/}
    kill -"$2" "${pid%/environ}" 2>/dev/null
  done
}

if [ "${1:-}" = --watch ]; then
  # --watch PID START DIR: removes DIR once process PID (started at START)
  # and the processes of its test have ended.
  trap '' INT TERM HUP
  pid=$2 start=$3 dir=$4
  while [ "$(started "$pid")" = "$start" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat" 2>/dev/null; do
    sleep 0.2
  done
  # A second for its processes to end on their own (servers' supervisors
  # clean up on the test's end); then what is left of the test is ended:
  # a SIGKILL at a timeout runs no trap of the test, so daemons it started
  # (a tmux server) would stay.
  for _ in $(seq 5); do
    test_processes_run "$dir" || break
    sleep 0.2
  done
  for signal in TERM TERM KILL; do
    test_processes_run "$dir" || break
    end_test_processes "$dir" "$signal"
    for _ in $(seq 10); do
      test_processes_run "$dir" || break
      sleep 0.2
    done
  done
  rm -rf -- "$dir"
  exit 0
fi

if [ -n "${SONDREL_TEST_DIR:-}" ] && [ -d "$SONDREL_TEST_DIR" ]; then
  export TMPDIR=$SONDREL_TEST_DIR
  exec setpriv --pdeathsig TERM -- "$@"
fi

base=${TMPDIR:-/tmp}
if [ ${#base} -gt 40 ] || [[ $base == *[!A-Za-z0-9/._-]* ]] || ! [ -d "$base" ]; then
  base=/tmp
fi
# The watcher first, then the folder, with the signals that end a run held
# off meanwhile (the watcher starts with them ignored, until it is in a
# session of its own): there is no moment at which the folder exists and
# nothing will remove it.
trap '' INT TERM HUP
dir=$(mktemp -u "$base/sondrel-test.XXXXXX")
( setsid bash "${BASH_SOURCE[0]}" --watch $$ "$(started $$)" "$dir" </dev/null >/dev/null 2>&1 & )
mkdir -m 700 -- "$dir" || exit 1
trap - INT TERM HUP
export TMPDIR=$dir SONDREL_TEST_DIR=$dir
exec setpriv --pdeathsig TERM -- "$@"
