#!/bin/sh
# Opens a fresh chess game on this machine: a White and a Black window on
# run/demo.kvx, so one person can play both sides and see the moves travel
# through the shared game file. Anyone may watch with: build/korvalux run/demo.kvx
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALUX:-$root/${BUILD:-build}/korvalux}
game=$root/run/demo.kvx

if [ ! -x "$bin" ]; then
  echo "play: $bin is missing; build it first with 'make'." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "play: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the chess windows need a graphical session." >&2
  exit 1
fi

mkdir -p "$root/run"
rm -f "$game"

white=White
black=Black
echo "play: new game in run/demo.kvx: White window for '$white', Black window for '$black'."
echo "play: click a piece, then its destination; Esc or the right button leaves. Watch with: $bin run/demo.kvx"

# White first, so that it creates the game; Black joins it.
"$bin" "$game" "$white" W &
wpid=$!
i=0
while [ ! -s "$game" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
"$bin" "$game" "$black" B &
bpid=$!

wait $wpid; wrc=$?
wait $bpid; brc=$?
echo "play: both windows closed (exit codes: White $wrc, Black $brc)."
[ $wrc -eq 0 ] && [ $brc -eq 0 ]
