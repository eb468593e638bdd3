#!/usr/bin/env bash
# Runs a probe command in a terminal of a private tmux server (UTF-8), as a
# user at a console would, waits for it to end, and checks that the screen
# shows TEXT (UTF-8) as it is: letters beyond ASCII neither lost nor turned
# into two others (a console under Wine gets wide text from probe).
#
#   console-text.sh TEXT PROBE_COMMAND...
#
# Exits 0 when the screen shows TEXT, 1 with the screen on stderr otherwise.
set -u
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
[ $# -ge 2 ] || { echo "usage: console-text.sh TEXT PROBE_COMMAND..." >&2; exit 2; }
text=$1
shift

export LC_ALL=C.UTF-8 TMUX_TMPDIR=${TMPDIR:-/tmp}
tmux_=(tmux -L "sondrel-console-$$" -f /dev/null)
trap '"${tmux_[@]}" kill-server 2>/dev/null' EXIT
trap 'exit 143' TERM HUP INT

screen() { "${tmux_[@]}" capture-pane -p -J -S -; }
"${tmux_[@]}" new-session -d -x 200 -y 40 "env PS1='$ ' bash --norc --noprofile -i" || { echo "tmux does not start" >&2; exit 1; }
for _ in $(seq 300); do screen | grep -q '^\$' && break; sleep 0.1; done
"${tmux_[@]}" send-keys -l "$(printf '%q ' "$@"); echo \"probe ended: \$?\""
"${tmux_[@]}" send-keys Enter
# Up to 90 s: Wine's first start is slow.
for _ in $(seq 900); do screen | grep -q '^probe ended: [0-9]' && break; sleep 0.1; done
shown=$(screen)
if ! grep -q '^probe ended: [0-9]' <<<"$shown"; then
  echo "console-text.sh: the command did not end within 90 s" >&2
  echo "$shown" >&2
  exit 1
fi
# The command line itself shows the text too: only the lines after it count.
if ! tail -n +2 <<<"$shown" | grep -qF -- "$text"; then
  echo "console-text.sh: the screen does not show \"$text\":" >&2
  echo "$shown" >&2
  exit 1
fi
