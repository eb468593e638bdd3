#!/usr/bin/env bash
# Runs scripts/test in a checkout at a path with blanks (made and built by
# awkward-checkout.sh; its tests' folders and servers go to /tmp there),
# with the entries that start private servers, use libfaketime or listen on
# a socket of their own, and stops it at several moments: a terminal's
# Ctrl-C while private servers start, SIGTERM while libfaketime runs,
# SIGHUP while a test's own listener is up, and SIGKILL to every test's
# processes (a test's timeout) while servers run. Then it looks for what
# the run left: its processes (found by a mark in their environment) and
# files in /tmp and /dev/shm, which are private mounts of empty folders
# here, looked at once scripts/test and then its processes have ended (at
# most 20 s more).
#   check-stopped-script.sh CHECKOUT SCRATCH_DIR [CASES]
# CASES: the cases below to run, separated by commas (all of them).
# 77: private mounts cannot be made here (they need root and unshare).
set -uo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 CHECKOUT SCRATCH_DIR [CASES]" >&2; exit 2; }
# The run stopped here runs other tests, never this one again.
if [ -n "${SONDREL_STOP_CHECK:-}" ]; then echo "check-stopped-script: inside a run it stops: skipped"; exit 77; fi
checkout=$1
scratch=$(realpath -m -- "$2")
[ -x "$checkout/scripts/test" ] && [ -f "$checkout/build/native/CTestTestfile.cmake" ] ||
  { echo "check-stopped-script: no built checkout in $checkout (awkward-checkout.sh makes it)"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "check-stopped-script: no private mounts here (unshare --mount)"
  exit 77
fi
unset SONDREL_TEST_DIR SONDREL_RUN

source "$(dirname "${BASH_SOURCE[0]}")/stop-check.bash"

# The moments, each a test on the run marked MARK with its folder DIR.
servers_start() {  # a private server's start script runs
  local pid args folder
  # Its folder made, its socket not yet: a cheap look that a loaded machine,
  # on which a scan of every process's environment takes long, cannot miss.
  for folder in "$2"/tmp/*/sondrel-pulse.* "$2"/tmp/*/sondrel-pipewire.*; do
    [ -d "$folder" ] || continue
    [ -S "$folder/pulse/native" ] || [ -S "$folder/run/pulse/native" ] || return 0
  done
  for pid in $(marked "$1" | awk '$2 == "bash" { print $1 }'); do
    mapfile -d '' -t args 2>/dev/null <"/proc/$pid/cmdline" || continue
    [[ ${args[1]:-} == *-private && ${args[2]:-} == start ]] && return 0
  done
  return 1
}
faketime_runs() {  # a process runs with libfaketime
  local pid
  for pid in $(marked "$1" | awk '{ print $1 }'); do
    grep -qz '^FAKETIME=' "/proc/$pid/environ" 2>/dev/null && return 0
  done
  return 1
}
listener_up() {  # a test's own silent server listens
  [ -n "$(find "$2/tmp" -maxdepth 3 -name 'sondrel-silent-*' 2>/dev/null | head -n 1)" ]
}
servers_run() {  # a private server answers
  marked "$1" | awk '$2 == "pulseaudio" || $2 == "pipewire-pulse" { found = 1 } END { exit !found }'
}

# The processes of each test that the run's ctest runs, whole trees.
test_trees() {
  local ctest child
  for ctest in $(marked "$1" | awk '$2 == "ctest" { print $1 }'); do
    for child in $(ps -o pid= --ppid "$ctest"); do
      echo "$child"
      descendants "$child"
    done
  done | sort -u
}
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

failures=0
# case: NAME SIGNAL WHOM MOMENT ENTRIES. WHOM: group (a terminal's Ctrl-C
# reaches every process in the foreground group), script (a kill of
# scripts/test alone), tests (SIGKILL to each test's processes, as its
# timeout does; the run then goes on to its end).
run_case() {
  local name=$1 signal=$2 whom=$3 moment=$4 entries=$5
  local mark="$name-$$" dir="$scratch/$name"
  mkdir -p "$dir/tmp" "$dir/shm"
  SONDREL_STOP_CHECK=$mark SONDREL_JOBS=4 setsid unshare --mount --propagation private bash -c '
      mount --bind "$1" /tmp && mount --bind "$2" /dev/shm && cd "$3" &&
      exec env --default-signal=INT scripts/test --preset native -R "$4"' \
    _ "$dir/tmp" "$dir/shm" "$checkout" "$entries" >"$dir/test.log" 2>"$dir/test.err" </dev/null &
  local run=$!
  # Waited for by polling: no job report of its end in this output. (As
  # from a terminal, SIGINT is not ignored, as it is in a job started with &.)
  disown "$run"
  local i came=0
  for i in $(seq 6000); do
    if "$moment" "$mark" "$dir"; then came=1; break; fi
    kill -0 "$run" 2>/dev/null || break
    sleep 0.02
  done
  local running
  running=$(marked "$mark")
  if [ $came -eq 0 ]; then
    echo "$name: the moment ($moment) never came; scripts/test said:"
    tail -n 20 "$dir/test.log" "$dir/test.err"
    failures=$((failures + 1))
    kill -KILL $(marked "$mark" | awk '{ print $1 }') 2>/dev/null
    return
  fi
  case $whom in
    group) kill -"$signal" -- "-$run" ;;
    script) kill -"$signal" "$run" ;;
    tests) kill -"$signal" $(test_trees "$mark") 2>/dev/null ;;
  esac
  # scripts/test ends (once stopped, within 25 s; after the tests' kill,
  # at the end of its run); the 20 s for the rest count from then.
  for i in $(seq 1800); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
  echo "$name: SIG$signal to $whom when $moment, while running: $(summary <<<"$running")"
  local clean=1
  left "$mark" "$dir" || clean=0
  if [ "$whom" != tests ] && ! grep -qx '== scripts/test: stopped' "$dir/test.err"; then
    echo "  scripts/test did not say it stopped; its standard error: $(tail -n 3 "$dir/test.err" | xargs)"
    clean=0
  fi
  if [ $clean -eq 0 ]; then
    failures=$((failures + 1))
    echo "  FAILED"
  fi
}

servers='live_(meter|device_loss|follow)[.](pulseaudio|pipewire-adapter|pipewire-null-sink)|module_dlopen_pulse|live_contract[.]pulseaudio'
cases=",${3:-ctrl-c-servers-start,sigterm-faketime,sighup-listener,timeout-servers},"
while read -r name signal whom moment entries; do
  [[ $cases == *",$name,"* ]] && run_case "$name" "$signal" "$whom" "$moment" "$entries"
done <<EOF_CASES
ctrl-c-servers-start INT group servers_start ^($servers|probe_terminal)\$
sigterm-faketime TERM script faketime_runs ^(package_reproducible|pulse_load_faults|live_meter[.]pulseaudio)\$
sighup-listener HUP script listener_up ^(pulse_load_faults|live_volume[.]pipewire-adapter)\$
timeout-servers KILL tests servers_run ^(module_dlopen_pulse|live_meter[.]pipewire-adapter)\$
EOF_CASES

rm -rf "$scratch"
[ $failures -eq 0 ] && echo "check-stopped-script: nothing left" || echo "check-stopped-script: $failures FAILED"
[ $failures -eq 0 ]
