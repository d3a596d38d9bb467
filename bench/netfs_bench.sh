#!/usr/bin/env bash
# The games' figures on a network drive, mounted twice to stand in for two
# machines: a GlusterFS volume on the loopback address with its client caches
# off (the fixture's coherent set), then a MooseFS file system in a network
# namespace of its own (make bench-netfs; root, like make test-netfs):
#
#   bench/netfs_bench.sh BUILD_DIR [BEFORE_KORVALUX]
#
# NETFS_SYSTEMS ("gluster moosefs" by default) names the file systems.
#
# korvalux: White on mount A, Black and a watcher on mount B, 20 moves; how
# soon each move shows on the other mount's screens (median and worst), and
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
  : "${NETFS_MOUNT_A:?run through tests/netfs/with_netfs.sh}" "${NETFS_MOUNT_B:?}"
  status=0
  echo "== korvalux over two mounts of ${NETFS_FS:-gluster} (load $(cut -d' ' -f1-3 /proc/loadavg))"
  args=(--mounts "$NETFS_MOUNT_A" "$NETFS_MOUNT_B" --moves 20 --seconds "${BENCH_IDLE_SECONDS:-30}" --check)
  if [ -n "$before" ]; then
    args+=(--label before --label after "$before")
  fi
  timeout --kill-after=10 "$step" python3 "$here/korvalux_players.py" "${args[@]}" "$build/korvalux" ||
    { echo "  -> korvalux: a target was missed (exit $?)"; status=1; }

  # mirlanto: 8, 32 and 64 copies split over the two mounts, a minute each
  # (arena_netfs.sh; ARENA_COMPARE=OLD/mirlanto measures an earlier build
  # beside this one in the same run).
  echo "== mirlanto over two mounts of ${NETFS_FS:-gluster} (load $(cut -d' ' -f1-3 /proc/loadavg))"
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
status=0
for fs in ${NETFS_SYSTEMS:-gluster moosefs}; do
  NETFS_CMD_TIMEOUT=${NETFS_CMD_TIMEOUT:-1800} "$here/../tests/netfs/with_netfs.sh" --fs "$fs" --set coherent \
    "$here/netfs_bench.sh" --inside "$build" "$before" || status=1
done
exit "$status"
