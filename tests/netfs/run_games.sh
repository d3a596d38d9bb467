#!/usr/bin/env bash
# Both games across two mounts of one network file system: a GlusterFS
# volume once with its client caches off ("coherent") and once with its
# stock options, and a MooseFS file system (whose clients cache writes):
#
#   run_games.sh DRIVER [gluster|moosefs]...   (DRIVER: the built netfs_driver;
#                                               default: both file systems)
#
# On each the driver plays korvalux (White on mount A, Black and a watcher on
# mount B), runs mirlanto copies on both mounts and eight-copy claim races,
# checks that the games' writes through one mount are read through the other
# at once, and times one locked exchange on the file system and on a local
# disk. On MooseFS it also requires a plain write (no unlock, no fsync) to be
# missed through the other mount: its client holds such bytes, which is why
# every write of the games ends in an unlock. Every check must hold on
# MooseFS and in GlusterFS's coherent set; in the stock set the figures are
# reported only, since what is lost there is the volume's own client
# caching. Each step is bounded by NETFS_STEP_TIMEOUT seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --inside ]; then
  driver=$2
  step=${NETFS_STEP_TIMEOUT:-120}
  : "${NETFS_MOUNT_A:?run through with_netfs.sh}" "${NETFS_MOUNT_B:?}"
  visibility="visibility $NETFS_MOUNT_A $NETFS_MOUNT_B"
  [ "${NETFS_FS:-}" != moosefs ] || visibility+=" --write-cache"
  status=0
  for cmd in "korvalux $NETFS_MOUNT_A $NETFS_MOUNT_B" "mirlanto $NETFS_MOUNT_A $NETFS_MOUNT_B" "$visibility" \
             "exchange $NETFS_MOUNT_A"; do
    # shellcheck disable=SC2086  # the words of cmd are the driver's arguments
    timeout --kill-after=5 "$step" "$driver" $cmd || { echo "  -> '${cmd%% *}' did not hold (exit $?)"; status=1; }
  done
  # For comparison only: the same games with the cache dropped before each
  # read instead of O_DIRECT, and with plain cached reads.
  for reads in fadvise cached; do
    echo "-- for comparison, reads $reads:"
    for cmd in "korvalux $NETFS_MOUNT_A $NETFS_MOUNT_B" "mirlanto $NETFS_MOUNT_A $NETFS_MOUNT_B"; do
      # shellcheck disable=SC2086
      NETFS_READS=$reads timeout --kill-after=5 "$step" "$driver" $cmd | sed 's/^/   /' ||
        echo "   -> '${cmd%% *}' did not hold with $reads reads"
    done
  done
  exit "$status"
fi

[ $# -ge 1 ] && [ -x "$1" ] || { echo "usage: $0 NETFS_DRIVER [gluster|moosefs]..." >&2; exit 2; }
driver=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
systems=("$@")
[ ${#systems[@]} -gt 0 ] || systems=(gluster moosefs)

failed=""
for fs in "${systems[@]}"; do
  case "$fs" in
    gluster) runs=("gluster coherent" "gluster stock") ;;
    moosefs) runs=("moosefs moosefs") ;;
    *) echo "usage: $0 NETFS_DRIVER [gluster|moosefs]..." >&2; exit 2 ;;
  esac
  for run in "${runs[@]}"; do
    set=${run#* }
    name="$fs${set:+ $set}"
    [ "$fs" != moosefs ] || name=MooseFS
    [ "$fs" != gluster ] || name="GlusterFS volume, $set options"
    echo "== $name: two mounts on this machine"
    start=$SECONDS
    if NETFS_CMD_TIMEOUT=${NETFS_CMD_TIMEOUT:-600} "$here/with_netfs.sh" --fs "$fs" --set "$set" "$here/run_games.sh" --inside "$driver"; then
      echo "== $name: every check held ($((SECONDS - start)) s)"
    elif [ "$set" = stock ]; then
      echo "== $name: reads or claims went wrong, as expected without the volume's coherent options ($((SECONDS - start)) s)"
    else
      echo "== $name: FAILED ($((SECONDS - start)) s)"
      failed="$failed $fs/$set"
    fi
  done
done
[ -z "$failed" ] || { echo "test-netfs: FAILED:$failed"; exit 1; }
echo "test-netfs: passed"
