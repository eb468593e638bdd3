#!/usr/bin/env bash
# What scripts/setup asks apt for on three kinds of Debian 12 machine, with
# apt simulating against package databases made from this machine's: a
# GNOME-like PipeWire desktop (pipewire-audio installed), a PulseAudio
# desktop, and a headless machine without an audio server. In none may apt
# remove a package; the desktops get no second audio server. The three run
# side by side; their reports follow in order.
#   setup_decision_test.sh SETUP
# 77: no apt or dpkg here (a skipped test).
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
setup=$1
command -v apt-get >/dev/null && command -v dpkg-query >/dev/null || { echo "no apt here"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sondrel-setup-test.XXXXXX")
# KEEP=1 keeps the databases and apt's answers for a look.
if [ -n "${KEEP:-}" ]; then echo "kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
native=$(dpkg --print-architecture)
failures=0

# What setup installs that a desktop may well lack: taken away first, so
# that apt resolves them (and what they recommend) afresh.
build_packages=(g++-mingw-w64-i686- wine- wine32:i386- libpulse-dev- sox- valgrind- clang-
                libbenchmark-dev- googletest- libgtest-dev- libgmock-dev-)

# make_db NAME APT-ARGS...: this machine's package database, changed as
# `apt-get install --auto-remove APT-ARGS` would change it ("pkg-" removes).
make_db() {
  local name=$1
  shift
  local db=$work/$name
  mkdir -p "$db/updates" "$db/info" "$db.cache"
  # apt's cache of this machine's database in a folder of the scenario's own:
  # built once here, read again by apt-cache below (the machine's apt may
  # keep none, and rebuild it on every call).
  local apt_cache=(-o "Dir::Cache=$db.cache" -o Dir::Cache::pkgcache=pkgcache.bin
                   -o Dir::Cache::srcpkgcache=srcpkgcache.bin)
  if ! apt-get "${apt_cache[@]}" -s -q --auto-remove install "$@" >"$db.sim" 2>&1; then
    echo "$name: apt could not make the database:"; cat "$db.sim"
    return 1
  fi
  # Inst NAME [OLD] (VERSION ... [ARCH]) and Remv NAME [VERSION] ...
  awk '$1 == "Inst" || $1 == "Remv" { print $2 }' "$db.sim" >"$db.drop"
  awk -v native="$native" '$1 == "Inst" {
      line = $0; sub(/^[^(]*\(/, "", line); split(line, f, " ")
      name = $2; sub(":" native "$", "", name); print name "=" f[1] }' "$db.sim" >"$db.add"
  awk -v native="$native" 'BEGIN { RS = ""; ORS = "\n\n" }
      NR == FNR { drop[$0] = 1; next }
      {
        package = ""; arch = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Package: /) package = substr(lines[i], 10)
          if (lines[i] ~ /^Architecture: /) arch = substr(lines[i], 15)
        }
        key = (arch == native || arch == "all") ? package : package ":" arch
        if (!(key in drop)) print
      }' RS="\n" "$db.drop" RS="" /var/lib/dpkg/status >"$db/status"
  [ -s "$db.add" ] || return 0
  # One apt-cache call for all of them; of each package, version and
  # architecture the first record, with the fields a status file holds.
  local wanted
  mapfile -t wanted <"$db.add"
  apt-cache "${apt_cache[@]}" show "${wanted[@]}" | awk '
      BEGIN { RS = ""; ORS = "" }
      {
        package = ""; version = ""; arch = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Package: /) package = substr(lines[i], 10)
          if (lines[i] ~ /^Version: /) version = substr(lines[i], 10)
          if (lines[i] ~ /^Architecture: /) arch = substr(lines[i], 15)
        }
        key = package ":" arch "=" version
        if (key in seen) next
        seen[key] = 1
        keep = 0
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^[^ ]/) {
            field = lines[i]; sub(/ .*/, "", field)
            keep = field ~ /^(Package|Priority|Section|Installed-Size|Maintainer|Architecture|Multi-Arch|Source|Version|Replaces|Provides|Depends|Pre-Depends|Recommends|Suggests|Breaks|Conflicts|Description|Homepage):$/
          }
          if (keep) print lines[i] "\n"
          if (field == "Package:" && lines[i] ~ /^Package: /) print "Status: install ok installed\n"
        }
        print "\n"
      }' >>"$db/status"
}

is_installed() { dpkg-query --admindir="$work/$1" -W -f='${Status}' "$2" 2>/dev/null | grep -q "install ok installed"; }

check() {
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}
installs() { grep -q "^Inst $2[ :]" "$work/$1.out"; }
none_removed() { ! grep -q '^Remv ' "$work/$1.out"; }

run_setup() {
  local name=$1 status=0
  SONDREL_SETUP_ADMINDIR="$work/$name" "$setup" --simulate >"$work/$name.out" 2>&1 || status=$?
  echo "$name: setup answered $status; $(grep -c '^Inst ' "$work/$name.out" || true) packages to install, $(grep -c '^Remv ' "$work/$name.out" || true) to remove"
  check "setup and apt's simulation succeed" test $status -eq 0
  [ $status -eq 0 ] || sed "s/^/    /" "$work/$name.out"
}

# A GNOME desktop: pipewire-audio (with pipewire-pulse and wireplumber).
gnome() {
  make_db gnome pipewire-audio pulseaudio- "${build_packages[@]}" || return 1
  check "gnome: pipewire-audio installed, pulseaudio not" eval 'is_installed gnome pipewire-audio && ! is_installed gnome pulseaudio'
  run_setup gnome
  check "gnome: nothing removed" none_removed gnome
  check "gnome: no pulseaudio" eval '! installs gnome pulseaudio'
  check "gnome: the build packages" installs gnome g++-mingw-w64-i686
}

# A PulseAudio desktop (pipewire as a library only, as for screen sharing).
pulse() {
  make_db pulse pulseaudio pipewire-audio- pipewire-pulse- wireplumber- "${build_packages[@]}" || return 1
  check "pulse: pulseaudio installed, pipewire-pulse not" eval 'is_installed pulse pulseaudio && ! is_installed pulse pipewire-pulse'
  run_setup pulse
  check "pulse: nothing removed" none_removed pulse
  check "pulse: no pipewire-pulse" eval '! installs pulse pipewire-pulse'
  check "pulse: no wireplumber" eval '! installs pulse wireplumber'
}

# A headless machine: no audio server; both are added for the tests.
headless() {
  make_db headless pulseaudio- pipewire-audio- pipewire-pulse- wireplumber- "${build_packages[@]}" || return 1
  run_setup headless
  check "headless: nothing removed" none_removed headless
  check "headless: pulseaudio" installs headless pulseaudio
  check "headless: pipewire-pulse and wireplumber" eval 'installs headless pipewire-pulse && installs headless wireplumber'
}

# Each in a subshell of its own, in a process group of its own (set -m), so
# that a signal to this script ends each whole, apt included; a scenario
# exits with the number of its failures.
scenarios=(gnome pulse headless)
pids=()
set -m
trap 'for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done; exit 143' TERM INT HUP
for scenario in "${scenarios[@]}"; do
  ( "$scenario" || failures=$((failures + 1)); exit $failures ) >"$work/$scenario.report" 2>&1 &
  pids+=($!)
done
set +m
for i in "${!scenarios[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  cat "$work/${scenarios[$i]}.report"
  failures=$((failures + rc))
done

[ $failures -eq 0 ] && echo "setup decisions: all passed" || echo "setup decisions: $failures FAILED"
[ $failures -eq 0 ]
