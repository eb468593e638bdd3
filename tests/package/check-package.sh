#!/usr/bin/env bash
# Builds the release zip with scripts/package in two copies of the tree at
# different paths, the second one 400 days later when faketime is there, and
# checks: the same DLL and zip bytes; the zip holds Sondrel.dll, README.txt
# and SHA256SUMS, in that order, dated from the commit; the sums hold; the
# DLL carries no build path and no symbols and passes the file checks.
# Arguments: the source tree, a work folder, the file-check program, the
# project version. Exits 77 when the cross tools are missing.
set -euo pipefail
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
  if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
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
first=$work/a/Sondrel
second=$work/second-folder/tree-b
copy_tree "$first"
copy_tree "$second"

later=()
if command -v faketime >/dev/null && [ "$(faketime -f '+400d' date +%Y%m%d)" != "$(date +%Y%m%d)" ]; then
  later=(faketime -f '+400d')
else
  echo "note: faketime is missing; the second build runs on the same day"
fi

(cd "$first" && scripts/package) >"$work/first.out"
(cd "$second" && "${later[@]}" scripts/package) >"$work/second.out"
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
same "$zip" "$second/dist/$name"

# Exactly the three files, in this order, each dated from the commit.
entries=$(unzip -Z1 "$zip")
[ "$entries" = $'Sondrel.dll\nREADME.txt\nSHA256SUMS' ] || fail "the zip holds: $entries"
stamp=$(date -u -d "@$(( SOURCE_DATE_EPOCH - SOURCE_DATE_EPOCH % 2 ))" +%Y%m%d.%H%M%S)
unzip -Z -T "$zip" | awk -v stamp="$stamp" '$NF ~ /^(Sondrel.dll|README.txt|SHA256SUMS)$/ && $(NF-1) != stamp {
  print "FAIL: " $NF " is dated " $(NF-1) ", not " stamp; bad = 1 } END { exit bad }' >&2 ||
  fail "entry times are not the commit's"

unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(cut -d' ' -f3 "$unpacked/SHA256SUMS")" = $'Sondrel.dll\nREADME.txt' ] || fail "SHA256SUMS lists: $(cat "$unpacked/SHA256SUMS")"
same "$unpacked/Sondrel.dll" "$first/build/package/Sondrel.dll"

# README.txt: for Windows users, in ASCII with CRLF line ends, naming the
# version and every query.
readme=$unpacked/README.txt
! grep -q -P '[^\x00-\x7f]' "$readme" || fail "README.txt is not ASCII"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README.txt has lines without CRLF"
grep -q "Sondrel $version" "$readme" || fail "README.txt does not name version $version"
for query in ChannelPeak SystemVolume SystemMute ChannelCount VolumeRange HardwareFlags; do
  grep -q "^$query (" "$readme" || fail "README.txt does not describe $query"
done

# No build folder and no symbol table in the DLL.
dll=$unpacked/Sondrel.dll
for path in "$first" "$work"; do
  ! grep -q -a -F "$path" "$dll" || fail "the DLL holds the build path $path"
done
i686-w64-mingw32-objdump -t "$dll" | grep -qx 'no symbols' || fail "the DLL has a symbol table"

SONDREL_MODULE=$dll "$file_tests" --gtest_brief=1
