#!/usr/bin/env bash
# Makes a copy of the source tree (as git sees it, with changes not yet
# committed) at CHECKOUT, an awkward path, and builds it there with the
# native preset. The copy's files keep their times and its build folder
# stays, so that a second run builds only what changed; what is gone from
# the tree goes from the copy too.
#   awkward-checkout.sh SOURCE_DIR CHECKOUT
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR CHECKOUT" >&2; exit 2; }
source_dir=$(realpath -- "$1")
checkout=$2
mkdir -p "$checkout"
find "$checkout" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp -p -P --parents -t "$checkout")
echo "checkout: $checkout (build/native/tmp: $(( ${#checkout} + 17 )) characters)"
cd "$checkout"
if ! cmake --preset native >build-configure.log 2>&1 ||
   ! cmake --build --preset native -j "${SONDREL_JOBS:-4}" >build.log 2>&1; then
  tail -n 40 build-configure.log build.log
  echo "awkward-checkout: configure or build FAILED"
  exit 1
fi
rm -f build-configure.log build.log
echo "built"
