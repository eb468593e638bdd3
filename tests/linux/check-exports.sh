#!/usr/bin/env bash
# The shared library's dynamic symbol table defines exactly the functions of
# the module's export list, and nothing else.
#   check-exports.sh LIBRARY EXPORT_LIST [EXTRA_LIST...]
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
[ $# -ge 2 ] || { echo "usage: check-exports.sh LIBRARY EXPORT_LIST [EXTRA_LIST...]" >&2; exit 2; }
library=$1
shift
expected=$(sed -n 's/^SONDREL_\(FUNCTION\|QUERY\)(\([A-Za-z_][A-Za-z0-9_]*\),.*/\2/p' "$@" | LC_ALL=C sort)
[ -n "$expected" ] || { echo "no entries in $*"; exit 1; }
actual=$(nm -D --defined-only "$library" | awk '{ sub(/@.*/, "", $NF); print $NF }' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "exports of $library differ (< expected, > actual):"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
# Every one of them a function in the code.
if nm -D --defined-only "$library" | awk '$2 != "T" { bad = 1; print "not code: " $0 } END { exit !bad }'; then
    exit 1
fi
echo "$library exports the $(echo "$expected" | wc -l) functions of its list"
