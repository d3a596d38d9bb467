#!/usr/bin/env bash
# `make play` on screens of several sizes, each in a private Xvfb: the White
# and the Black window must both lie wholly on the screen, side by side
# without overlapping, at the size the screen allows, and each must show
# the whole board. A screenshot of each screen is left in the output folder.
# Without xdotool the two windows still open, at 640x400, and play.sh says
# that the desktop places them.
#
# Usage: play_test.sh <build dir> <tools/play.sh> <output folder>
set -euo pipefail

build=$1
play=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../shell/xvfb.sh
. "$here/../shell/xvfb.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvalux-play-test.XXXXXX")
play_pid=""
cleanup() {
  set +eu
  [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# play.sh keeps its game in run/ beside tools/: a scratch copy of the tree
# keeps the developer's own demo game out of the test.
mkdir -p "$work/tree/tools"
cp "$play" "$work/tree/tools/play.sh"
ln -s "$(cd "$build" && pwd)" "$work/tree/build"

# Starts play.sh on the current display with PATH $1; its output goes to
# $work/play.log.
start_play() {
  rm -f "$work/tree/run/demo.kvx"
  PATH=$1 timeout 120 sh "$work/tree/tools/play.sh" >"$work/play.log" 2>&1 &
  play_pid=$!
}

# Ends both games with Esc and waits (bounded) for play.sh to end well.
end_play() {
  close_with_key "$play_pid" Escape "$@" || fail "play.sh did not end on Esc in its windows"
  local rc=0
  wait "$play_pid" || rc=$?
  play_pid=""
  [ "$rc" -eq 0 ] || fail "play.sh ended with $rc: $(cat "$work/play.log")"
}

# The bounding box (WxH+X+Y) of what is not black inside the window area.
board_box() {
  convert "$1" -crop "$2" +repage -fuzz 2% -trim -format '%@' info: 2>/dev/null
}

# size (WxH of the screen) and the window size play.sh should choose
cases=(
  "1366x768 640x400"
  "1600x900 640x400"
  "1920x1080 960x600"
)
for c in "${cases[@]}"; do
  read -r screen want <<<"$c"
  echo "== screen $screen"
  start_xvfb "$screen" "$work"
  start_play "$PATH"
  sw=${screen%x*}
  sh_=${screen#*x}
  white=$(wait_for_window "demo.kvx - White" 20) || { fail "$screen: no White window"; cat "$work/play.log" >&2; }
  black=$(wait_for_window "demo.kvx - Black" 20) || { fail "$screen: no Black window"; cat "$work/play.log" >&2; }
  if [ -n "${white:-}" ] && [ -n "${black:-}" ]; then
    # play.sh moves each window as soon as it shows; wait until both are
    # where they belong (or 10 seconds), then check.
    for _ in $(seq 100); do
      window_geometry "$white"; wx=$X; wy=$Y; ww=$WIDTH; wh=$HEIGHT
      window_geometry "$black"; bx=$X; by=$Y; bw=$WIDTH; bh=$HEIGHT
      [ "$wx" -eq 0 ] && [ "$bx" -eq $((sw - bw)) ] && break
      sleep 0.1
    done
    echo "White ${ww}x${wh}+${wx}+${wy}, Black ${bw}x${bh}+${bx}+${by}"
    [ "${ww}x${wh}" = "$want" ] || fail "$screen: White's window is ${ww}x${wh}, not $want"
    [ "${bw}x${bh}" = "$want" ] || fail "$screen: Black's window is ${bw}x${bh}, not $want"
    for w in "White $wx $wy $ww $wh" "Black $bx $by $bw $bh"; do
      read -r name x y width height <<<"$w"
      if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + width)) -gt "$sw" ] || [ $((y + height)) -gt "$sh_" ]; then
        fail "$screen: $name's window ${width}x${height}+$x+$y is not wholly on the screen"
      fi
    done
    [ $((wx + ww)) -le "$bx" ] || fail "$screen: the windows overlap (White ends at $((wx + ww)), Black starts at $bx)"
    [ "$wy" -eq "$by" ] || fail "$screen: the windows are not side by side (y $wy and $by)"

    shot="$shots/play-$screen.png"
    # The board as drawn: a moment for the first pictures to reach the screen.
    sleep 2
    import -display "$DISPLAY" -window root "$shot"
    # Each window shows the whole picture: what is not black in it spans
    # at least nine tenths of the window each way (the picture fills the
    # window; its outer rows and columns may be black).
    for w in "White $wx $wy $ww $wh" "Black $bx $by $bw $bh"; do
      read -r name x y width height <<<"$w"
      box=$(board_box "$shot" "${width}x${height}+$x+$y")
      bw_=${box%%x*}
      rest=${box#*x}
      bh_=${rest%%+*}
      if [ -z "$box" ] || [ $((bw_ * 10)) -lt $((width * 9)) ] || [ $((bh_ * 10)) -lt $((height * 9)) ]; then
        fail "$screen: $name's window shows only ${box:-nothing} of the board"
      fi
    done
    echo "screenshot: $shot"
  fi
  grep -q "screen ${screen}: two windows of $want" "$work/play.log" || fail "$screen: play.sh did not say where: $(cat "$work/play.log")"
  end_play ${white:-} ${black:-}
  stop_xvfb
done

# Without xdotool: both windows open at 640x400 and play.sh says why they
# are not placed.
echo "== without xdotool"
nox=$work/nox
mkdir -p "$nox"
for tool in sh dirname mkdir rm sleep head timeout; do ln -s "$(command -v "$tool")" "$nox/$tool"; done
start_xvfb 1366x768 "$work"
start_play "$nox"
white=$(wait_for_window "demo.kvx - White" 20) || fail "without xdotool: no White window"
black=$(wait_for_window "demo.kvx - Black" 20) || fail "without xdotool: no Black window"
for id in ${white:-} ${black:-}; do
  window_geometry "$id"
  [ "${WIDTH}x${HEIGHT}" = 640x400 ] || fail "without xdotool: a window of ${WIDTH}x${HEIGHT}, not 640x400"
done
grep -q "install xdotool" "$work/play.log" || fail "without xdotool, play.sh does not say so: $(cat "$work/play.log")"
grep -q "two windows of 640x400, wherever the desktop puts them: White.s is titled" "$work/play.log" || fail "without xdotool, play.sh does not say which window is which"
end_play ${white:-} ${black:-}
stop_xvfb

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "play checks passed"
