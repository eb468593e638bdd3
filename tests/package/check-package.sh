#!/usr/bin/env bash
# Builds the release zip with scripts/package in two copies of the tree at
# different paths with spaces in them, side by side, the second one 400 days
# later when faketime is there, and checks: the same DLL, probe.exe and zip
# bytes; the zip holds Sondrel.dll, probe.exe, README.txt and SHA256SUMS, in
# that order, dated from the commit; the sums hold; the programs carry no
# build path and no symbols and import only Windows system DLLs; the DLL
# passes the file checks; README.txt describes every query of the export
# list and fits 76 columns.
# Arguments: the source tree, a work folder, the file-check program, the
# project version. Exits 77 when the cross tools are missing.
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
src=$1 work=$2 file_tests=$3 version=$4
export LC_ALL=C TZ=UTC

for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump zip unzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done

fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree as git sees it, with changes not yet committed; no build output.
copy_tree() {
  local dest=$1
  rm -rf "$dest"
  mkdir -p "$dest"
  # Only when the tree is a checkout's top: a copy inside another checkout's
  # ignored build folder is no checkout of its own.
  if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ]; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      xargs -0 cp -P --parents -t "$dest")
  else
    tar -C "$src" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$dest" -xf -
  fi
}

# Both builds take the date of the commit at hand (copies have no history).
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH

rm -rf "$work"
first="$work/a b/Sondrel"
second="$work/second folder/tree b"
copy_tree "$first"
copy_tree "$second"

# libfaketime, preloaded as the faketime program does, keeps the faked clock
# in shared memory named by the first process that loads it
# (/dev/shm/faketime_shm_PID, sem.faketime_sem_PID) and leaves that behind.
# Here each such process writes its number into a file in the work folder
# before it starts, and its names are removed once it has ended: by this
# script, or, should this script be killed, by a watcher outside its
# process tree.
later=(env 'LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1' FAKETIME=+400d)
mkdir -p "$work/faked"
# The names go once no process uses them any more (a program the build
# started may outlive it: a wineserver lingers), at most 10 s after the
# first has ended.
drop_faked() {
  local file pid i
  for file in "$1"/*; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    for i in $(seq 50); do
      grep -qlzxF "FAKETIME_SHARED=/faketime_sem_$pid /faketime_shm_$pid" /proc/[0-9]*/environ 2>/dev/null || break
      sleep 0.2
    done
    rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid" "$file"
  done
}
( setsid bash -c "$(declare -f drop_faked)"'
    trap "" INT TERM HUP
    while kill -0 "$0" 2>/dev/null; do sleep 0.5; done
    drop_faked "$1"' "$$" "$work/faked" </dev/null >/dev/null 2>&1 & )
# faked NAME COMMAND...: COMMAND under libfaketime, its number in faked/NAME.
faked() {
  local name=$1
  shift
  echo "$BASHPID" >"$work/faked/$name"
  exec "${later[@]}" "$@"
}
if [ "$(faked date date +%Y%m%d 2>/dev/null)" = "$(date +%Y%m%d)" ]; then
  later=()
  echo "note: libfaketime is missing; the second build runs on the same day"
fi
drop_faked "$work/faked"

# Side by side, each with half of the cores (SONDREL_JOBS sets each one's).
export SONDREL_JOBS=${SONDREL_JOBS:-$(( ($(nproc) + 1) / 2 ))}
(cd "$first" && scripts/package) >"$work/first.out" 2>"$work/first.err" &
first_pid=$!
if [ ${#later[@]} -gt 0 ]; then
  (cd "$second" && faked package scripts/package) >"$work/second.out" 2>"$work/second.err" &
else
  (cd "$second" && scripts/package) >"$work/second.out" 2>"$work/second.err" &
fi
second_pid=$!
# Both builds end with this script, however it ends.
trap 'kill "$first_pid" "$second_pid" 2>/dev/null; wait 2>/dev/null; drop_faked "$work/faked"' EXIT
first_code=0 second_code=0
wait "$first_pid" || first_code=$?
wait "$second_pid" || second_code=$?
trap - EXIT
drop_faked "$work/faked"
cat "$work/first.err" "$work/second.err" >&2
[ "$first_code" = 0 ] || cat "$work/first.out"
[ "$second_code" = 0 ] || cat "$work/second.out"
[ "$first_code" = 0 ] || fail "scripts/package in $first exited with $first_code"
[ "$second_code" = 0 ] || fail "scripts/package in $second exited with $second_code"
cat "$work/first.out"

name=Sondrel-$version-win32.zip
zip=$first/dist/$name
[ -f "$zip" ] || fail "no $name in $first/dist: $(ls "$first/dist")"
[ "$(ls "$first/dist")" = "$name" ] || fail "dist holds more than $name: $(ls "$first/dist")"

# The script prints the zip's path and its SHA-256.
expected_out="$zip
SHA-256 $(sha256sum "$zip" | cut -d' ' -f1)"
[ "$(cat "$work/first.out")" = "$expected_out" ] || fail "printed $(cat "$work/first.out"), not $expected_out"

same() {
  if ! cmp -s "$1" "$2"; then
    echo "$1 and $2 differ (offset, bytes in octal):" >&2
    cmp -l "$1" "$2" | head -20 >&2 || true
    fail "two builds of one tree differ"
  fi
}
same "$first/build/package/Sondrel.dll" "$second/build/package/Sondrel.dll"
same "$first/build/package/tools/probe.exe" "$second/build/package/tools/probe.exe"
same "$zip" "$second/dist/$name"

# Exactly the four files, in this order, each dated from the commit.
entries=$(unzip -Z1 "$zip")
[ "$entries" = $'Sondrel.dll\nprobe.exe\nREADME.txt\nSHA256SUMS' ] || fail "the zip holds: $entries"
stamp=$(date -u -d "@$(( SOURCE_DATE_EPOCH - SOURCE_DATE_EPOCH % 2 ))" +%Y%m%d.%H%M%S)
unzip -Z -T "$zip" | awk -v stamp="$stamp" '$NF ~ /^(Sondrel.dll|probe.exe|README.txt|SHA256SUMS)$/ && $(NF-1) != stamp {
  print "FAIL: " $NF " is dated " $(NF-1) ", not " stamp; bad = 1 } END { exit bad }' >&2 ||
  fail "entry times are not the commit's"

unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(cut -d' ' -f3 "$unpacked/SHA256SUMS")" = $'Sondrel.dll\nprobe.exe\nREADME.txt' ] || fail "SHA256SUMS lists: $(cat "$unpacked/SHA256SUMS")"
same "$unpacked/Sondrel.dll" "$first/build/package/Sondrel.dll"

# README.txt: for Windows users, in ASCII with CRLF line ends, at most 76
# columns, naming the version, every query of the export list with its
# parameter labels and every key of the settings list, and no placeholder left.
readme=$unpacked/README.txt
! grep -q -P '[^\x00-\x7f]' "$readme" || fail "README.txt is not ASCII"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README.txt has lines without CRLF"
wide=$(tr -d '\r' <"$readme" | awk 'length > 76 { print NR ": " $0 }')
[ -z "$wide" ] || fail "README.txt has lines wider than 76 columns: $wide"
grep -q "Sondrel $version" "$readme" || fail "README.txt does not name version $version"
! grep -q '@' <(grep -v 'sondrel@' "$readme") || fail "README.txt holds a placeholder: $(grep '@' "$readme" | grep -v 'sondrel@')"
while IFS='|' read -r query labels; do
  labels=${labels%|}
  labels=${labels//|/, }
  heading="$query (${labels:-no parameters})"
  grep -qxF "$heading"$'\r' "$readme" || fail "README.txt has no heading \"$heading\""
done < <(sed -n 's/^SONDREL_QUERY(\([A-Za-z_0-9]*\), *[0-9]*, *"\(.*\)")$/\1|\2/p' "$src/plugin/export_list.h")
while read -r setting; do
  grep -qxF "$setting"$'\r' "$readme" || fail "README.txt has no section for the setting $setting"
done < <(sed -n 's/^SONDREL_SETTING([A-Za-z_0-9]*, *\([A-Za-z_0-9]*\),.*$/\1/p' "$src/platform/settings_list.h")

# No build folder and no symbol table in either program; no DLLs but
# Windows' own: they stand alone.
for program in "$unpacked/Sondrel.dll" "$unpacked/probe.exe"; do
  for path in "$first" "$second" "$work"; do
    ! grep -q -a -F "$path" "$program" || fail "$(basename "$program") holds the build path $path"
  done
  i686-w64-mingw32-objdump -t "$program" | grep -qx 'no symbols' || fail "$(basename "$program") has a symbol table"
  imports=$(i686-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for import in $imports; do
    case $import in
      kernel32.dll|user32.dll|advapi32.dll|ole32.dll|oleaut32.dll|msvcrt.dll|version.dll|shell32.dll|api-ms-win-*) ;;
      *) fail "$(basename "$program") imports $import, which Windows does not carry" ;;
    esac
  done
done
dll=$unpacked/Sondrel.dll

SONDREL_MODULE=$dll "$file_tests" --gtest_brief=1
