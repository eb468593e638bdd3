#!/usr/bin/env bash
# Runs a watch until it has drawn two frames, then sends it a signal;
# passes its output on and exits with its exit code.
#
#   interrupt.sh INT|TERM|HUP COMMAND...   the signal, as Ctrl-C, kill or a
#                                          closed terminal would send it
#   interrupt.sh STOP COMMAND...           SIGTSTP as Ctrl-Z, then SIGCONT
#                                          2 s later; the watch runs on
set -u
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
signal=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/sondrel-interrupt.XXXXXX")
pid=""
trap 'rm -f "$out"; [ -z "$pid" ] || kill "$pid" 2>/dev/null' EXIT
trap 'exit 143' TERM HUP
"$@" >"$out" &
pid=$!
for _ in $(seq 450); do
  grep -q -- '-- frame 2 at ' "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$signal" = STOP ]; then
  kill -TSTP "$pid" 2>/dev/null
  for _ in $(seq 100); do
    [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = T ] && break
    sleep 0.1
  done
  [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = T ] || echo "interrupt.sh: not stopped by SIGTSTP" >&2
  sleep 2
  kill -CONT "$pid" 2>/dev/null
  # The watch ends by itself after its seconds of running time.
  limit=300
else
  kill "-$signal" "$pid" 2>/dev/null
  limit=100
fi
for _ in $(seq "$limit"); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "interrupt.sh: still running $((limit / 10)) s after SIG$signal" >&2
  kill -KILL "$pid"
fi
wait "$pid"
code=$?
pid=""
cat "$out"
exit "$code"
