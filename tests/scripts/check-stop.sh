#!/usr/bin/env bash
# Stops a run of some of the live tests at several moments, as Ctrl-C,
# SIGTERM, SIGHUP and a test's timeout would, and looks for what the run
# left within 20 s: its processes (found by a mark in their environment:
# private servers and their supervisors, dbus, players, test programs,
# ctest) and files outside the build folder (the run's /tmp and /dev/shm
# are private mounts of empty folders here, looked at afterwards).
#   check-stop.sh BUILD_DIR SCRATCH_DIR [TESTS [CASES]]
# TESTS: a ctest -R expression for the tests to stop (live tests natively);
# CASES: the cases below to run, separated by commas (all of them).
# 77: private mounts cannot be made here (they need root and unshare).
set -uo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -ge 2 ] && [ $# -le 4 ] || { echo "usage: $0 BUILD_DIR SCRATCH_DIR [TESTS [CASES]]" >&2; exit 2; }
# The run stopped here runs the tests below, never this one again.
if [ -n "${SONDREL_STOP_CHECK:-}" ]; then echo "check-stop: inside a run it stops: skipped"; exit 77; fi
build=$(realpath -- "$1")
scratch=$(realpath -m -- "$2")
tests=${3:-'^(live_(meter|device_loss)[.](pulseaudio|pipewire-adapter)|module_dlopen_pulse|probe_watch_interrupt|probe_terminal)$'}

rm -rf "$scratch"
mkdir -p "$scratch/ctest"
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "check-stop: no private mounts here (unshare --mount)"
  exit 77
fi
# A run of its own: its tests get folders of their own, not this test's.
unset SONDREL_TEST_DIR
# A ctest folder of its own, so that the stopped run's logs stay apart.
printf 'subdirs("%s")\n' "$build/tests" >"$scratch/ctest/CTestTestfile.cmake"

source "$(dirname "${BASH_SOURCE[0]}")/stop-check.bash"

failures=0
# case: NAME SIGNAL WHOM SECONDS. WHOM: group (the terminal's Ctrl-C reaches
# every process in the foreground group), ctest (a kill of ctest alone),
# tests (SIGKILL to each test ctest runs, as its timeout does).
run_case() {
  local name=$1 signal=$2 whom=$3 delay=$4
  local mark="$name-$$" dir="$scratch/$name"
  mkdir -p "$dir/tmp" "$dir/shm"
  SONDREL_STOP_CHECK=$mark setsid unshare --mount --propagation private bash -c '
      mount --bind "$1" /tmp && mount --bind "$2" /dev/shm && cd "$3" && exec ctest -R "$4" -FS wine_prefix -j 8' \
    _ "$dir/tmp" "$dir/shm" "$scratch/ctest" "$tests" >"$dir/ctest.log" 2>&1 </dev/null &
  local ctest=$!
  # Waited for by polling: no job report of its end in this output.
  disown "$ctest"
  sleep "$delay"
  local running
  running=$(marked "$mark")
  case $whom in
    group) kill -"$signal" -- "-$ctest" ;;
    ctest) kill -"$signal" "$ctest" ;;
    tests) kill -"$signal" $(ps -o pid= --ppid "$ctest") 2>/dev/null
           # ctest reports them and ends (within a minute); the 20 s count
           # from then.
           for i in $(seq 600); do kill -0 "$ctest" 2>/dev/null || break; sleep 0.1; done ;;
  esac
  echo "$name: SIG$signal to $whom after $delay s, while running: $(summary <<<"$running")"
  if ! left "$mark" "$dir"; then
    failures=$((failures + 1))
    echo "  FAILED; the stopped run's output:"
    sed 's/^/    /' "$dir/ctest.log"
  fi
}

cases=",${4:-ctrl-c-early,ctrl-c,sigterm,sighup,timeout},"
while read -r name signal whom delay; do
  [[ $cases == *",$name,"* ]] && run_case "$name" "$signal" "$whom" "$delay"
done <<'EOF_CASES'
ctrl-c-early INT group 0.7
ctrl-c INT group 2.5
sigterm TERM ctest 1.5
sighup HUP ctest 3
timeout KILL tests 2
EOF_CASES

rm -rf "$scratch"
[ $failures -eq 0 ] && echo "check-stop: nothing left" || echo "check-stop: $failures FAILED"
[ $failures -eq 0 ]
