#!/bin/sh
# Opens a chess game on this machine: a White and a Black window on
# run/demo.kvx, side by side, so one person can play both sides and see the
# moves travel through the shared game file. An unfinished demo game is
# resumed; a finished or damaged one starts over. Anyone may watch with:
# build/korvalux run/demo.kvx
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${BUILD:-build}
bin=${KORVALUX:-$build/korvalux}
state_bin=$build/korvalux_game_state
game=$root/run/demo.kvx

if [ ! -x "$bin" ] || [ ! -x "$state_bin" ]; then
  echo "play: $bin or $state_bin is missing; build them first with 'make'." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "play: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the chess windows need a graphical session." >&2
  exit 1
fi

mkdir -p "$root/run"
state=$("$state_bin" "$game" 2>/dev/null) || state=damaged
case $state in
  playing) echo "play: resuming the unfinished game in run/demo.kvx." ;;
  missing) echo "play: new game in run/demo.kvx." ;;
  *)
    echo "play: run/demo.kvx holds a $state game: a new one starts."
    rm -f "$game"
    ;;
esac

white=White
black=Black
echo "play: White window for '$white' on the left, Black window for '$black' on the right."
echo "play: click a piece, then its destination (or use the arrows and Space); Esc or the right button leaves."
echo "play: watch with: $bin run/demo.kvx"

# Puts the window of process $1 at x = $2 once it is there (a few seconds
# at most); without xdotool the windows stay where the desktop puts them.
place() {
  command -v xdotool >/dev/null 2>&1 || return 0
  i=0
  while [ $i -lt 50 ]; do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
    if [ -n "$w" ]; then
      xdotool windowmove "$w" "$2" 40 2>/dev/null
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
}

screen_width=1920
if command -v xdotool >/dev/null 2>&1; then
  screen_width=$(xdotool getdisplaygeometry 2>/dev/null | cut -d' ' -f1)
  [ -n "$screen_width" ] || screen_width=1920
else
  echo "play: install xdotool to have the two windows placed side by side."
fi
window_width=960
right=$((screen_width - window_width))
[ $right -gt $((window_width + 10)) ] && right=$((window_width + 10))
[ $right -lt 0 ] && right=0

# White first, so that a new game is created by it; Black joins it.
"$bin" "$game" "$white" W &
wpid=$!
i=0
while [ ! -s "$game" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
place $wpid 0
"$bin" "$game" "$black" B &
bpid=$!
place $bpid $right

wait $wpid; wrc=$?
wait $bpid; brc=$?
echo "play: both windows closed (exit codes: White $wrc, Black $brc)."
[ $wrc -eq 0 ] && [ $brc -eq 0 ]
