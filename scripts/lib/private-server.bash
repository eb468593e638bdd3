# Sourced by pulse-private and pipewire-private. A private server runs in the
# foreground, in a session of its own, under a supervisor that watches the
# server's owner: the test or script that started it. Once the owner has
# ended, however it ended (Ctrl-C, SIGKILL at a test's timeout), the
# supervisor ends its session and removes the server's folder.

# Whether a process runs (a zombie, which no one may reap in a container,
# counts as gone).
process_alive() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# The owner of a server started now: SONDREL_SERVER_OWNER, else the caller.
# A caller's `$(...)` is a subshell that ends at once; it has its parent's
# command line, so the owner is the first ancestor with another one.
server_owner() {
  if [ -n "${SONDREL_SERVER_OWNER:-}" ]; then
    echo "$SONDREL_SERVER_OWNER"
    return
  fi
  local pid=$PPID parent
  while parent=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ') && [ -n "$parent" ] && [ "$parent" -gt 1 ] &&
        cmp -s "/proc/$pid/cmdline" "/proc/$parent/cmdline"; do
    pid=$parent
  done
  echo "$pid"
}

# The folder for a server: under TMPDIR (the tests give each test a short
# one), unless that path is too long for the server's Unix sockets (108
# bytes with the names below it) or holds more than plain letters, digits
# and ./_- (libpulse splits a server address at blanks); then in /tmp.
server_base() {
  local base=${TMPDIR:-/tmp}
  if [ ${#base} -gt 60 ] || [[ $base == *[!A-Za-z0-9/._-]* ]]; then base=/tmp; fi
  echo "$base"
}

# Starts COMMAND... in the background under a supervisor owned by OWNER; the
# supervisor's session id goes into DIR/sessions. The supervisor is no
# descendant of the caller (started twice removed, in a session of its own),
# so that whatever ends the caller's processes, children first, or a test's
# whole process tree, leaves it be until it has done its work.
#   supervised OWNER DIR MARKER LOG COMMAND...
supervised() {
  ( setsid bash -c 'source "$0"; supervise "$@"' "$(realpath -- "${BASH_SOURCE[0]}")" "$@" </dev/null >/dev/null 2>&1 & )
}

supervise() {
  local owner=$1 dir=$2 marker=$3 log=$4
  shift 4
  # SIGTERM (stop ends the session whole, or the processes of a run are
  # being ended): the server and its folder go, as when the owner ends.
  trap 'finish_session "$dir" "$marker" "$server"' TERM
  trap '' INT HUP
  local server=""
  echo $$ >>"$dir/sessions"
  "$@" </dev/null >>"$log" 2>&1 &
  server=$!
  while process_alive "$owner"; do sleep 0.2; done
  finish_session "$dir" "$marker" "$server"
}

# The supervisor's end: its session (the server) ends, at most 2 s after a
# SIGTERM, and the server's folder is removed.
finish_session() {
  local dir=$1 marker=$2 server=$3 i
  trap '' TERM
  kill -CONT -- "-$$" 2>/dev/null
  kill -TERM -- "-$$" 2>/dev/null
  for i in $(seq 40); do
    process_alive "$server" || break
    sleep 0.05
  done
  [ -f "$dir/$marker" ] && rm -rf "$dir"
  kill -KILL -- "-$$"
}

# Ends every session started for DIR and waits until they have gone.
stop_sessions() {
  local dir=$1 session i
  [ -f "$dir/sessions" ] || return 0
  session_alive() { ps -o stat= -s "$1" 2>/dev/null | grep -qv '^Z'; }
  while read -r session; do
    session_alive "$session" || continue
    kill -CONT -- "-$session" 2>/dev/null || true
    kill -TERM -- "-$session" 2>/dev/null || true
    for i in $(seq 40); do
      session_alive "$session" || break
      sleep 0.05
    done
    session_alive "$session" && kill -KILL -- "-$session" 2>/dev/null || true
  done <"$dir/sessions"
}
