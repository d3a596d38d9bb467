#!/usr/bin/env bash
# The games' figures on a network drive: a GlusterFS volume on the loopback
# address, mounted twice with its client caches off (the fixture's coherent
# set), standing in for two machines (make bench-netfs; root, like make
# test-netfs):
#
#   bench/netfs_bench.sh BUILD_DIR [BEFORE_KORVALUX]
#
# korvalux: White on mount A, Black on mount B, 8 watchers over both, 30 moves; how
# soon each move shows on the waiting player's and the watchers' screens (median and worst), and
# what the idle waiting player and watcher cost (file system calls, all
# calls and wake-ups a second, CPU). mirlanto: 8, 32 and 64 copies split
# over the two mounts, a minute each: ticks a second (at least 9.0 median),
# reads and CPU per copy, and no mount losing the server meanwhile. With
# BEFORE_KORVALUX (an earlier build
# of the program) both are measured in the same run, side by side. Every
# figure is printed with the machine load it was taken under. The exit code
# is non-zero when the last build misses a target. Each step is bounded by
# NETFS_STEP_TIMEOUT seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --inside ]; then
  build=$2
  before=${3:-}
  step=${NETFS_STEP_TIMEOUT:-900}
  : "${NETFS_MOUNT_A:?run through tests/netfs/with_gluster.sh}" "${NETFS_MOUNT_B:?}"
  status=0
  echo "== korvalux over two mounts (load $(cut -d' ' -f1-3 /proc/loadavg))"
  args=(--mounts "$NETFS_MOUNT_A" "$NETFS_MOUNT_B" --moves 30 --watchers 8 --seconds "${BENCH_IDLE_SECONDS:-30}" --check)
  if [ -n "$before" ]; then
    args+=(--label before --label after "$before")
  fi
  timeout --kill-after=10 "$step" python3 "$here/korvalux_players.py" "${args[@]}" "$build/korvalux" ||
    { echo "  -> korvalux: a target was missed (exit $?)"; status=1; }

  # mirlanto: 8, 32 and 64 copies split over the two mounts, a minute each
  # (arena_netfs.sh; ARENA_COMPARE=OLD/mirlanto measures an earlier build
  # beside this one in the same run).
  echo "== mirlanto over two mounts (load $(cut -d' ' -f1-3 /proc/loadavg))"
  timeout --kill-after=10 "$step" "$here/arena_netfs.sh" "$build/mirlanto" ||
    { echo "  -> mirlanto: a target was missed (exit $?)"; status=1; }

  exit "$status"
fi

[ $# -ge 1 ] && [ $# -le 2 ] && [ -x "$1/korvalux" ] ||
  { echo "usage: $0 BUILD_DIR [BEFORE_KORVALUX]   (BUILD_DIR holds the built korvalux)" >&2; exit 2; }
build=$(cd "$1" && pwd)
before=""
if [ $# -eq 2 ]; then
  [ -x "$2" ] || { echo "$0: $2 is not a program" >&2; exit 2; }
  before=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
fi
for tool in Xvfb xdotool strace; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
done
NETFS_CMD_TIMEOUT=${NETFS_CMD_TIMEOUT:-1800} exec "$here/../tests/netfs/with_gluster.sh" --set coherent \
  "$here/netfs_bench.sh" --inside "$build" "$before"
