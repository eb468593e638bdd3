#!/usr/bin/env bash
# Runs a watch until it has drawn two frames, then sends it SIGINT as Ctrl-C
# would; passes its output on and exits with its exit code.
set -u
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
kill -INT "$pid" 2>/dev/null
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "interrupt.sh: still running 10 s after SIGINT" >&2
  kill -KILL "$pid"
fi
wait "$pid"
code=$?
pid=""
cat "$out"
exit "$code"
