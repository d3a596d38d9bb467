#!/bin/sh
# Starts mirlanto in this terminal on run/mirlanto.dat, making that player
# file (room for 64 players: 1024 zero bytes) when it is missing. Other
# players join from more terminals with the same command, or with
#   cd run && ../build/mirlanto <name> <f>
# Usage: tools/arena.sh [name [face]]   (defaults: $USER and its first letter)
# With BOTS=n in the environment (make arena BOTS=3) n computer players
# (mirlanto-bot) join too, a few seconds apart so that their phases differ,
# and leave when this game ends.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${MIRLANTO:-$root/${BUILD:-build}/mirlanto}
bot_bin=${MIRLANTO_BOT:-$root/${BUILD:-build}/mirlanto-bot}
bots=${BOTS:-0}
# Seconds between two computer players' starts.
bot_gap=3
name=${1:-${USER:-player}}
face=${2:-$(printf '%s' "$name" | cut -c1)}
[ -n "$face" ] || face=@

if [ ! -x "$bin" ]; then
  echo "arena: $bin is missing; build it first with 'make'." >&2
  exit 1
fi
if [ ! -t 1 ]; then
  echo "arena: mirlanto needs a terminal of at least 80 columns by 25 rows." >&2
  exit 1
fi

mkdir -p "$root/run"
if [ ! -e "$root/run/mirlanto.dat" ]; then
  # The game never creates its file: make it here, 64 slots of 16 bytes.
  head -c 1024 /dev/zero > "$root/run/mirlanto.dat"
  echo "arena: made run/mirlanto.dat with room for 64 players."
fi

case $bots in
  '' | *[!0-9]*) echo "arena: BOTS must be a number, not '$bots'." >&2; exit 1 ;;
esac
if [ "$bots" -gt 0 ] && [ ! -x "$bot_bin" ]; then
  echo "arena: $bot_bin is missing; build it first with 'make'." >&2
  exit 1
fi

cd "$root/run" || exit 1
if [ "$bots" -eq 0 ]; then
  exec "$bin" "$name" "$face"
fi

# The computer players start in the background, one every $bot_gap seconds,
# their end messages in run/bot-N.log; all of them leave with this game.
pids=""
stop_bots() {
  [ -n "$pids" ] && kill $pids 2>/dev/null
  for p in $pids; do wait "$p" 2>/dev/null; done
}
trap stop_bots EXIT
trap 'exit 1' INT TERM HUP
faces="#%&*+=?$"
i=1
while [ "$i" -le "$bots" ]; do
  face_i=$(printf '%s' "$faces" | cut -c$(( (i - 1) % 8 + 1 )))
  ( sleep $(( (i - 1) * bot_gap )); exec "$bot_bin" "bot$i" "$face_i" ) >"bot-$i.log" 2>&1 &
  pids="$pids $!"
  i=$((i + 1))
done
"$bin" "$name" "$face"
