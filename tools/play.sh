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
echo "play: click a piece, then its destination (or use the arrows and Space); Esc or the right button leaves."
echo "play: watch with: $bin run/demo.kvx"

# The two windows side by side: each as large as half the screen's width
# allows, at a whole scale of the 320x200 board picture (KORVALUX_SCALE),
# with room above and below for a title bar and the desktop's panels.
board_w=320
board_h=200
top=40
room_h=80
screen_w=""
screen_h=""
can_place=no
if [ -z "${DISPLAY:-}" ]; then
  echo "play: no X display (Wayland only): the desktop places the two windows."
elif ! command -v xdotool >/dev/null 2>&1; then
  echo "play: install xdotool to have the two windows placed side by side; meanwhile the desktop places them."
else
  geometry=$(xdotool getdisplaygeometry 2>/dev/null) || geometry=""
  screen_w=${geometry% *}
  screen_h=${geometry#* }
  case "$screen_w$screen_h" in
    '' | *[!0-9]*) screen_w="" screen_h="" ;;
    *) can_place=yes ;;
  esac
  [ "$can_place" = yes ] || echo "play: the screen's size is unknown: the desktop places the two windows."
  if [ "${XDG_SESSION_TYPE:-}" = wayland ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "play: on Wayland the desktop may keep the windows where it puts them."
  fi
fi
if [ "$can_place" = yes ]; then
  scale=$((screen_w / 2 / board_w))
  by_height=$(((screen_h - room_h) / board_h))
  [ "$by_height" -lt "$scale" ] && scale=$by_height
  [ "$scale" -lt 1 ] && scale=1
else
  # 640x400 windows: two of them fit on any screen 1280 pixels wide.
  scale=2
fi
# A scale the user set is kept.
case ${KORVALUX_SCALE:-} in
  '' | *[!0-9]*) ;;
  *) scale=$KORVALUX_SCALE ;;
esac
window_w=$((board_w * scale))
window_h=$((board_h * scale))
right=0
if [ "$can_place" = yes ]; then
  right=$((screen_w - window_w))
  [ $right -lt 0 ] && right=0
  echo "play: screen ${screen_w}x${screen_h}: two windows of ${window_w}x${window_h}, White's at the left edge, Black's at x=$right."
else
  echo "play: two windows of ${window_w}x${window_h}, wherever the desktop puts them: White's is titled '$game - White ($white) - ...', Black's '$game - Black ($black) - ...'."
fi

# Puts the window of process $1 at x = $2 once it is there (10 seconds at
# most).
place() {
  [ "$can_place" = yes ] || return 0
  i=0
  while [ $i -lt 100 ]; do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
    if [ -n "$w" ]; then
      xdotool windowmove "$w" "$2" "$top" 2>/dev/null
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  echo "play: the window of process $1 did not show within 10 seconds; it stays where the desktop puts it."
}

export KORVALUX_SCALE="$scale"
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
