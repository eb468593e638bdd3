#!/usr/bin/env bash
# Every script in SCRIPTS_DIR answers --help and -h with its usage on stdout,
# exit 0, and does nothing else; an unknown option gives one line on stderr
# and exit 2. Each runs from a copy in a scratch folder, with stand-ins for
# the programs a script's real work would start (builds, apt, Wine, audio
# servers) first on PATH: a stand-in called or a file made is a failure.
#   check-help.sh SCRIPTS_DIR SCRATCH_DIR
set -uo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -eq 2 ] || { echo "usage: $0 SCRIPTS_DIR SCRATCH_DIR" >&2; exit 2; }
scripts=$(realpath -- "$1")
scratch=$(realpath -m -- "$2")
rm -rf "$scratch"
mkdir -p "$scratch/bin"
calls="$scratch/calls"
for tool in cmake ctest ninja make git apt-get apt-cache dpkg sudo wine wineserver wineboot \
            pulseaudio pactl pacat pipewire wireplumber pipewire-pulse dbus-run-session valgrind \
            clang++ g++ zip locale-gen; do
  printf '#!/bin/sh\necho %s >>"%s"\nexit 1\n' "$tool" "$calls" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

for path in "$scripts"/*; do
  [ -f "$path" ] || continue
  name=$(basename "$path")
  tree="$scratch/tree-$name"
  mkdir -p "$tree"
  cp -r "$scripts" "$tree/scripts"
  run() {
    rm -f "$calls"
    (cd "$tree" && PATH="$scratch/bin:$PATH" timeout 20 "scripts/$name" "$@" \
       >"$scratch/out" 2>"$scratch/err" </dev/null)
    code=$?
    made=$(cd "$tree" && find . -mindepth 1 -not -path ./scripts -not -path './scripts/*')
    called=$(cat "$calls" 2>/dev/null | sort -u | tr '\n' ' ')
  }
  for option in --help -h; do
    run "$option"
    [ $code -eq 0 ] || fail "$name $option: exit $code"
    grep -q "scripts/$name" "$scratch/out" || fail "$name $option: no usage line with scripts/$name"
    [ -s "$scratch/err" ] && fail "$name $option: wrote to stderr: $(head -c 200 "$scratch/err")"
    [ -z "$made" ] || fail "$name $option: made $made"
    [ -z "$called" ] || fail "$name $option: ran $called"
  done
  run --no-such-option
  [ $code -eq 2 ] || fail "$name --no-such-option: exit $code, not 2"
  lines=$(wc -l <"$scratch/err")
  [ "$lines" -eq 1 ] || fail "$name --no-such-option: $lines lines on stderr, not 1"
  [ -s "$scratch/out" ] && fail "$name --no-such-option: wrote to stdout"
  [ -z "$made" ] || fail "$name --no-such-option: made $made"
  [ -z "$called" ] || fail "$name --no-such-option: ran $called"
  echo "checked scripts/$name: --help, -h, --no-such-option"
done
rm -rf "$scratch"
[ $failures -eq 0 ]
