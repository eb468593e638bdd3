#!/usr/bin/env bash
# Builds the module and the checks that derive from the export list with one
# more query from a second list (extra_query.h, dummy_level.h), in a build
# folder of its own, and runs those checks there.
#   with-extra-query.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
[ $# -eq 2 ] || { echo "usage: with-extra-query.sh SOURCE_DIR BUILD_DIR" >&2; exit 2; }
source_dir=$1
build=$2
here=$source_dir/tests/export_list
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p "$build"
# Quiet while it works; the whole log when a step fails.
step() {
  local log=$build/$1.log
  shift
  "$@" >"$log" 2>&1 || { local code=$?; cat "$log"; echo "with-extra-query: failed ($code): $*"; exit 1; }
}
step configure cmake -S "$source_dir" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  "-DSONDREL_EXTRA_EXPORT_LIST=$here/extra_query.h" "-DSONDREL_EXTRA_SOURCES=$here/dummy_level.h"
step build cmake --build "$build" --target sondrel_module plugin_tests reliability_tests module_dlopen_tests probe
# The list's own checks, and the query answering through the module.
ctest --test-dir "$build" --output-on-failure -R '^(plugin_tests|reliability_tests|module_dlopen_no_server|module_exports_nm)$'
# Without an audio server probe says so and exits 8; the answer is printed all the same.
answer=$("$build/tools/probe" "$build/libsondrel.so" query --no-wait DummyLevel 7 2>"$build/query.err") || [ $? -eq 8 ]
[ "$answer" = 1 ] || { cat "$build/query.err"; echo "DummyLevel answered '$answer', not 1"; exit 1; }
info=$("$build/tools/probe" "$build/libsondrel.so" info 2>&1) || true
grep -q DummyLevel <<<"$info" || { echo "$info"; echo "probe info lacks DummyLevel"; exit 1; }
echo "a query added from a second list is exported, listed, labelled and answered"
