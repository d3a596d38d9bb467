#!/usr/bin/env bash
# Runs a command between setting up and tearing down a network file system
# on this machine that is mounted twice:
#
#   with_netfs.sh [--fs gluster|moosefs] [--set coherent|stock] CMD [ARG...]
#
#   gluster   a GlusterFS volume on the loopback address (gluster_volume.sh),
#             with the option set --set names (default coherent);
#   moosefs   a MooseFS master and chunk server in a network namespace of
#             their own (moosefs_volume.sh); --set does not apply.
#
# The file system defaults to NETFS_FS, else gluster. CMD sees NETFS_MOUNT_A
# and NETFS_MOUNT_B (the two mounts of one file system), NETFS_FS, NETFS_SET,
# NETFS_VOLUME and NETFS_DIR (what faults.sh needs). The exit status is
# CMD's, or non-zero when the file system could not be set up. CMD is stopped after NETFS_CMD_TIMEOUT seconds
# (default 600). The volume is torn down however CMD ends, also on Ctrl-C.
# Everything lives in a fresh directory under TMPDIR (default /tmp).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 [--fs gluster|moosefs] [--set coherent|stock] CMD [ARG...]" >&2; exit 2; }
fs=${NETFS_FS:-gluster}
set_name=${NETFS_SET:-coherent}
while [ $# -ge 1 ]; do
  case "$1" in
    --fs) [ $# -ge 2 ] || usage; fs=$2; shift 2 ;;
    --set) [ $# -ge 2 ] || usage; set_name=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
case "$fs" in
  gluster) volume=("$here/gluster_volume.sh") ; start_args=("$set_name") ;;
  moosefs) volume=("$here/moosefs_volume.sh") ; start_args=() ;;
  *) usage ;;
esac

dir=$(mktemp -u "${TMPDIR:-/tmp}/netfs.XXXXXX")
# shellcheck disable=SC2317  # called from the trap
teardown() {
  "${volume[@]}" stop "$dir" || echo "with_netfs: teardown of $dir failed" >&2
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"${volume[@]}" start "$dir" "${start_args[@]}"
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
[ "$status" -eq 124 ] && echo "with_netfs: command timed out" >&2
exit "$status"
