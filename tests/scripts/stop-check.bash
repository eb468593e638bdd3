# Sourced by the checks that stop a run and look for what it left: its
# processes, found by SONDREL_STOP_CHECK=MARK in their environment, and
# files in the run's /tmp and /dev/shm (private mounts of DIR/tmp and
# DIR/shm).

# The processes of the run marked MARK, alive: "pid name" lines.
marked() {
  local entry pid
  for entry in $(grep -lzxF "SONDREL_STOP_CHECK=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${entry#/proc/}
    pid=${pid%/environ}
    grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat" 2>/dev/null && continue
    echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}
summary() { awk 'NF { n[$2]++ } END { for (c in n) printf "%s%s", (k++ ? ", " : ""), c (n[c] > 1 ? " x" n[c] : ""); if (!k) printf "none" }'; }

# left MARK DIR: waits up to 20 s for the run's processes to end (a Wine
# prefix's removal takes seconds on a busy machine), then says
# what is left of them and in DIR/tmp and DIR/shm; 1 when anything is
# (the processes left are ended here, so that nothing outlives the check).
left() {
  local mark=$1 dir=$2 processes start waited files
  start=$(date +%s%N)
  while processes=$(marked "$mark"); [ -n "$processes" ] && [ $(( $(date +%s%N) - start )) -lt 20000000000 ]; do
    sleep 0.1
  done
  waited=$(awk -v ns="$(( $(date +%s%N) - start ))" 'BEGIN { printf "%.1f", ns / 1e9 }')
  files=$(cd "$dir" && find tmp shm -mindepth 1 -maxdepth 2 2>/dev/null | head -20 | tr '\n' ' ')
  if [ -z "$processes" ]; then
    echo "  processes of the run left: none, all gone within $waited s"
  else
    echo "  processes of the run left 20 s later: $(summary <<<"$processes")"
    kill -KILL $(awk '{ print $1 }' <<<"$processes") 2>/dev/null
  fi
  echo "  files left in /tmp and /dev/shm: ${files:-none}"
  [ -z "$processes" ] && [ -z "$files" ]
}
