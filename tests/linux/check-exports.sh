#!/usr/bin/env bash
# The shared library's dynamic symbol table defines exactly the twelve
# functions the host calls, and nothing else.
#   check-exports.sh LIBRARY
set -euo pipefail
library=$1
expected=$(printf '%s\n' init getparam getinfo dlltype dllstartup dllshutdown \
    ChannelPeak SystemVolume SystemMute ChannelCount HardwareFlags VolumeRange | LC_ALL=C sort)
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
echo "$library exports the twelve functions"
