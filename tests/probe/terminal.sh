#!/usr/bin/env bash
# Drives `probe watch` on the stand-in module in a private tmux server, as a
# user at a terminal would, and checks the screens: every line fits the
# width, one copy of the view however often it is redrawn or resized, the
# cursor shown again after Ctrl-Z and at the end (Ctrl-C or SIGTERM), and
# redraws going on after `fg`. Every wait polls tmux with a bound.
#
#   terminal.sh [--start-sizes-only] PROBE_COMMAND... MODULE
#
# --start-sizes-only (Wine, whose console learns the size only at start and
# turns Ctrl-Z into a key) checks the view at two starting sizes and Ctrl-C.
set -u
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;; esac
full=1
if [ "${1-}" = --start-sizes-only ]; then
  full=0
  shift
fi
module=${!#}
probe=("${@:1:$#-1}")

# A tmux server of its own for each session, never the user's; its socket
# in TMPDIR.
export TMUX_TMPDIR=${TMPDIR:-/tmp}
session=0
tmux_=(tmux -L "sondrel-probe-$$-$session" -f /dev/null)
trap '"${tmux_[@]}" kill-server 2>/dev/null' EXIT
trap 'exit 143' TERM HUP INT

screen() { "${tmux_[@]}" capture-pane -p -J; }
everything() { "${tmux_[@]}" capture-pane -p -J -S -; }  # scrollback and screen
flag() { "${tmux_[@]}" display -p "#{$1}"; }

fail() {
  echo "terminal.sh: $*" >&2
  echo "--- scrollback and screen:" >&2
  everything >&2
  exit 1
}

# wait_for WHAT COMMAND...: up to 90 s (Wine's first start is slow).
wait_for() {
  local what=$1
  shift
  for _ in $(seq 900); do
    "$@" && return 0
    sleep 0.1
  done
  fail "no $what within 90 s"
}

has() { screen | grep -q -- "$1"; }
lacks() { ! screen | grep -q -- "$1"; }
flag_is() { [ "$(flag "$1")" = "$2" ]; }
count_everywhere() { everything | grep -c -- "$1"; }

# The lines wider than WIDTH - 1 cells: joined lines show any wrap. Cells
# are counted as UTF-8 characters (bytes that do not continue one), whatever
# awk and the locale are, so that a path with letters such as é fits too.
too_wide() {
  awk -v w="$1" '{ line = $0; gsub(/[\200-\277]/, "", line) } length(line) > w - 1'
}

fits() {
  local width=$1 long
  long=$(screen | too_wide "$width")
  [ -z "$long" ] || fail "lines wider than $((width - 1)) columns at width $width: $long"
}

screen_fits_now() { [ -z "$(screen | too_wide "$1")" ]; }

once() {
  local n
  n=$(count_everywhere "$1")
  [ "$n" -eq 1 ] || fail "\"$1\" shows $n times in the scrollback and on the screen, not once"
}

start() {  # start COLUMNS ROWS INTERVAL [OPTION...]: a shell with job control, running the watch
  "${tmux_[@]}" kill-server 2>/dev/null
  session=$((session + 1))
  tmux_=(tmux -L "sondrel-probe-$$-$session" -f /dev/null)
  "${tmux_[@]}" new-session -d -x "$1" -y "$2" "env PS1='$ ' bash --norc --noprofile -i" || fail "tmux does not start"
  "${tmux_[@]}" set -g window-size manual >/dev/null
  wait_for "shell prompt" has '^\$'
  "${tmux_[@]}" send-keys -l "$(printf '%q ' "${probe[@]}" "$module" watch --interval "$3" "${@:4}")"
  "${tmux_[@]}" send-keys Enter
}

resize() { "${tmux_[@]}" resize-window -x "$1" -y "$2"; }

# The seconds in the view's first line.
shown_seconds() { screen | sed -n 's/.* \([0-9.]*\) s, every .*/\1/p' | head -n 1; }
seconds_move_on() { local now; now=$(shown_seconds); [ -n "$now" ] && [ "$now" != "$1" ]; }

end_with_ctrl_c() {
  "${tmux_[@]}" send-keys C-c
  wait_for "prompt after Ctrl-C" flag_is alternate_on 0
  wait_for "unload report" has 'fake module: unloaded, 0 instances live'
  flag_is cursor_flag 1 || fail "cursor hidden after the watch ended"
  once 'HardwareFlags'  # the last frame, printed once on the normal screen
}

# 40 x 12: the view is taller than the pane; the lines that do not fit are
# counted on the last row.
start 40 12 20
wait_for "view at 40x12" has 'more lines below'
fits 40
once 'ch 0 '
if [ "$full" -eq 0 ]; then
  end_with_ctrl_c
  start 80 6 20
  wait_for "view in 6 rows" has 'more lines below'
  fits 80
  once 'ch 0 '
  [ "$(screen | grep -c .)" -le 6 ] || fail "more than 6 rows drawn"
  end_with_ctrl_c
  exit 0
fi

# The heading of --weighted is cut to the width like the other lines: at
# 20 columns it takes one row, and the channels still show below it.
start 20 9 20 --weighted
wait_for "weighted view at 20x9" has '^peaks weighted'
fits 20
wait_for "channels below the heading at 20x9" has '^ch 1 '
"${tmux_[@]}" kill-server

# Resizes: a full redraw at each new size, never a second copy; at once,
# not at the next reading an hour later.
start 40 12 3600000
wait_for "view at 40x12" has 'more lines below'
for size in "80 24" "80 6" "40 12" "120 30"; do
  read -r columns rows <<<"$size"
  resize "$columns" "$rows"
  if [ "$rows" -ge 16 ]; then
    wait_for "whole view at ${columns}x$rows" has '^HardwareFlags'
    lacks 'more lines below' || fail "lines left out at ${columns}x$rows"
  else
    wait_for "view at ${columns}x$rows" has 'more lines below'
  fi
  wait_for "lines fitted to ${columns}x$rows" screen_fits_now "$columns"
  # The bar takes the room there is, up to 40 cells.
  if [ "$columns" -ge 80 ]; then
    bar='#\{17\}\.\{23\}'
  else
    bar='#\{5\}\.\{7\}'
  fi
  wait_for "bar fitted to ${columns}x$rows" has "^ch 0  *\[$bar\]  42\.500000 *\$"
  once 'ch 0 '
  [ "$rows" -lt 16 ] || once 'ch 7 '
done
"${tmux_[@]}" kill-server

# Ctrl-Z gives the terminal back; fg takes it again, one copy, redrawing.
start 80 24 20
wait_for "view at 80x24" has '^HardwareFlags'
"${tmux_[@]}" send-keys C-z
wait_for "stopped job" has 'Stopped'
flag_is alternate_on 0 || fail "still on the alternate screen after Ctrl-Z"
flag_is cursor_flag 1 || fail "cursor hidden after Ctrl-Z"
[ "$(count_everywhere 'ch 0 ')" -eq 0 ] || fail "a copy of the view left behind at Ctrl-Z"
"${tmux_[@]}" send-keys -l fg
"${tmux_[@]}" send-keys Enter
wait_for "view after fg" has '^HardwareFlags'
flag_is alternate_on 1 || fail "not redrawn on the alternate screen after fg"
once 'ch 0 '
seconds=$(shown_seconds)
wait_for "redraws after fg" seconds_move_on "$seconds"
once 'ch 0 '
end_with_ctrl_c

# A termination request gives the terminal back as Ctrl-C does: the normal
# screen, the cursor shown, the last frame once; the exit status is 143.
start 80 24 20
wait_for "view at 80x24" has '^HardwareFlags'
shell=$(flag pane_pid)
watcher=$(pgrep -P "$shell" | head -n 1)
[ -n "$watcher" ] || fail "no watch process under the shell $shell"
kill -TERM "$watcher"
wait_for "prompt after SIGTERM" flag_is alternate_on 0
wait_for "unload report after SIGTERM" has 'fake module: unloaded, 0 instances live'
flag_is cursor_flag 1 || fail "cursor hidden after SIGTERM"
once 'HardwareFlags'
"${tmux_[@]}" send-keys -l 'echo "status $?"'
"${tmux_[@]}" send-keys Enter
wait_for "exit status 143" has '^status 143'
