#!/bin/sh
# Starts mirlanto in this terminal on run/mirlanto.dat, making that player
# file (room for 64 players: 1024 zero bytes) when it is missing. Other
# players join from more terminals with the same command, or with
#   cd run && ../build/mirlanto <name> <f>
# Usage: tools/arena.sh [name [face]]   (defaults: $USER and its first letter)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${MIRLANTO:-$root/${BUILD:-build}/mirlanto}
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

cd "$root/run" || exit 1
exec "$bin" "$name" "$face"
