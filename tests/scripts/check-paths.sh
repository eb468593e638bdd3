#!/usr/bin/env bash
# Runs, in a checkout at an awkward path (made and built by
# awkward-checkout.sh: blanks and letters beyond ASCII, a build folder too
# long for a socket below it), every entry that makes a server address or
# a socket (label sockets), those that hand paths to a shell, a terminal and
# the loader, and the private servers started by hand with TMPDIR in that
# build folder. Then checks that nothing was written beside the checkout.
#   check-paths.sh CHECKOUT
set -uo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -eq 1 ] || { echo "usage: $0 CHECKOUT" >&2; exit 2; }
checkout=$1
build=$checkout/build/native
[ -f "$build/CTestTestfile.cmake" ] || { echo "check-paths: no build in $build (awkward-checkout.sh makes it)"; exit 1; }
parent=$(dirname "$checkout")
beside_before=$(ls -A "$parent")
# A test run of its own, not a part of the one that runs this script.
unset SONDREL_TEST_DIR
export TMPDIR=$build/tmp
echo "checkout: $checkout"
echo "build:    $build (${#build} characters)"

status=0
# The sockets entries and the others named here, in one run. A fault of
# the path fails an entry every time; an entry that fails once and passes
# when run again (a live test on a loaded machine, which the suite itself
# runs too) says nothing about the path.
entries=$(cd "$build" && ctest -N -L sockets | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd '|')
[ -n "$entries" ] || { echo "check-paths: no entry is labelled sockets"; exit 1; }
(cd "$build" && ctest -j "${SONDREL_JOBS:-4}" --output-on-failure --repeat until-pass:2 \
  -R "^($entries|probe_watch_terminal|probe_path_letters|module_exports_nm|scripts_help)\$") || status=1

mkdir -p "$TMPDIR"
for kind in pulse pipewire; do
  script="$checkout/scripts/$kind-private"
  command -v "$( [ $kind = pulse ] && echo pulseaudio || echo pipewire)" >/dev/null || continue
  if ! dir=$("$script" start); then
    echo "check-paths: $kind-private start FAILED"
    status=1
    continue
  fi
  if (eval "$("$script" env "$dir")" && pactl info >/dev/null); then
    echo "$kind-private: a server in $dir answered"
  else
    echo "check-paths: the $kind-private server in $dir does not answer"
    status=1
  fi
  "$script" stop "$dir"
  [ ! -e "$dir" ] || { echo "check-paths: $dir left after stop"; status=1; }
done

beside_after=$(ls -A "$parent")
if [ "$beside_after" != "$beside_before" ]; then
  echo "check-paths: written beside the checkout, in $parent: $(comm -13 <(echo "$beside_before") <(echo "$beside_after") | xargs)"
  status=1
fi
[ $status -eq 0 ] && echo "check-paths: every entry passed at the awkward path"
exit $status
