#!/bin/sh
# A chess game against the computer: your White window on run/computer.kvx
# and the computer player (korvalux-engine, Stockfish) as Black. An
# unfinished game is resumed; a finished or damaged one starts over. The
# computer player leaves when your window closes.
# Environment: LEVEL (1-20, default 5) and MOVETIME (milliseconds, 1000).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${BUILD:-build}
bin=${KORVALUX:-$build/korvalux}
engine_bin=${KORVALUX_ENGINE:-$build/korvalux-engine}
state_bin=$build/korvalux_game_state
game=$root/run/computer.kvx

for b in "$bin" "$engine_bin" "$state_bin"; do
  if [ ! -x "$b" ]; then
    echo "play-computer: $b is missing; build it first with 'make'." >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "play-computer: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the chess window needs a graphical session." >&2
  exit 1
fi

mkdir -p "$root/run"
state=$("$state_bin" "$game" 2>/dev/null) || state=damaged
case $state in
  playing | missing) ;;
  *) rm -f "$game" ;;
esac

# White first, so that a new game is made with your name; the computer
# player joins it once the file is there.
"$bin" "$game" "${USER:-You}" W &
wpid=$!
i=0
while [ ! -s "$game" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
"$engine_bin" "$game" Computer B --level "${LEVEL:-5}" --movetime "${MOVETIME:-1000}" &
epid=$!
echo "play-computer: you play White in run/computer.kvx against the computer (level ${LEVEL:-5})."
wait $wpid; wrc=$?
kill $epid 2>/dev/null
wait $epid; erc=$?
if [ $erc -ne 0 ] && [ $erc -ne 143 ]; then
  echo "play-computer: the computer player ended with exit code $erc." >&2
fi
[ $wrc -eq 0 ]
