#!/usr/bin/env bash
# Builds the native tree from a checkout at an awkward path and runs a part
# of the suite there: the checkout is a symbolic link named with a space and
# other letters, the build folder below it has a long path (too long for a
# server socket below it), and the entries run are those that hand paths to
# a shell, a terminal and the loader. Then the checkout's private servers
# start, answer and stop with TMPDIR in that build folder.
#   check-paths.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR SCRATCH_DIR" >&2; exit 2; }
source_dir=$(realpath -- "$1")
scratch=$(realpath -m -- "$2")
rm -rf "$scratch"
checkout="$scratch/Prüfung mit Leerzeichen/Sondrel – äöü ß"
mkdir -p "$(dirname "$checkout")"
ln -s "$source_dir" "$checkout"
build="$checkout/../Bau ümlaut $(printf 'x%.0s' $(seq 120))"
tests='^(probe_watch_terminal|probe_path_letters|probe_info|probe_watch_interrupt|module_exports_nm|scripts_help)$'
echo "checkout: $checkout"
echo "build:    $build (${#build} characters)"

if ! cmake -S "$checkout" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
       >"$scratch/configure.log" 2>&1 ||
   ! cmake --build "$build" -j 4 --target probe probe_fake sondrel_module \
       >"$scratch/build.log" 2>&1; then
  tail -40 "$scratch/configure.log" "$scratch/build.log" 2>/dev/null
  echo "check-paths: configure or build FAILED"
  exit 1
fi
(cd "$build" && ctest -R "$tests" --output-on-failure -j 4)
status=$?

mkdir -p "$build/tmp"
for kind in pulse pipewire; do
  script="$checkout/scripts/$kind-private"
  command -v "$( [ $kind = pulse ] && echo pulseaudio || echo pipewire)" >/dev/null || continue
  if ! dir=$(TMPDIR="$build/tmp" "$script" start); then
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
[ $status -eq 0 ] && rm -rf "$scratch"
exit $status
