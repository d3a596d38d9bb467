#!/usr/bin/env bash
# Runs a command between setting up and tearing down a GlusterFS volume on
# the loopback address that is mounted twice (see gluster_volume.sh):
#
#   with_gluster.sh [--set coherent|stock] CMD [ARG...]
#
# CMD sees NETFS_MOUNT_A and NETFS_MOUNT_B (the two mounts of one volume),
# NETFS_SET and NETFS_VOLUME. The exit status is CMD's, or non-zero when the
# volume could not be set up. CMD is stopped after NETFS_CMD_TIMEOUT seconds
# (default 600). The volume is torn down however CMD ends, also on Ctrl-C.
# Everything lives in a fresh directory under TMPDIR (default /tmp).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
set_name=${NETFS_SET:-coherent}
if [ "${1:-}" = --set ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--set coherent|stock] CMD [ARG...]" >&2; exit 2; }
  set_name=$2
  shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--set coherent|stock] CMD [ARG...]" >&2; exit 2; }

dir=$(mktemp -u "${TMPDIR:-/tmp}/netfs.XXXXXX")
# shellcheck disable=SC2317  # called from the trap
teardown() {
  "$here/gluster_volume.sh" stop "$dir" || echo "with_gluster: teardown of $dir failed" >&2
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$here/gluster_volume.sh" start "$dir" "$set_name"
set -a
# shellcheck disable=SC1091
. "$dir/env"
set +a

# CMD runs in the background so that a signal to this script is handled at
# once (bash runs traps only between foreground commands); it keeps this
# script's standard input. timeout gives it a process group of its own, so
# an interactive program needs a terminal of its own (tmux).
exec 3<&0
timeout --kill-after=10 "${NETFS_CMD_TIMEOUT:-600}" "$@" <&3 3<&- &
child=$!
exec 3<&-
# shellcheck disable=SC2317  # called from the traps
stop_child() {
  kill -TERM "$child" 2>/dev/null
  wait "$child"
  exit "$1"
}
trap 'stop_child 130' INT
trap 'stop_child 143' TERM

status=0
wait "$child" || status=$?
[ "$status" -eq 124 ] && echo "with_gluster: command timed out" >&2
exit "$status"
