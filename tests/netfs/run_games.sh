#!/usr/bin/env bash
# Both games across two mounts of one GlusterFS volume, once with the
# volume's client caches off ("coherent") and once with its stock options:
#
#   run_games.sh DRIVER          (DRIVER: the built netfs_driver)
#
# In each set the driver plays korvalux (White on mount A, Black and a
# watcher on mount B), runs mirlanto copies on both mounts and eight-copy
# claim races, and times one locked exchange on the volume and on a local
# disk. Every check must hold in the coherent set; in the stock set the
# figures are reported only, since what is lost there is the volume's own
# client caching. Each step is bounded by NETFS_STEP_TIMEOUT seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --inside ]; then
  driver=$2
  step=${NETFS_STEP_TIMEOUT:-120}
  : "${NETFS_MOUNT_A:?run through with_gluster.sh}" "${NETFS_MOUNT_B:?}"
  status=0
  for cmd in "korvalux $NETFS_MOUNT_A $NETFS_MOUNT_B" "mirlanto $NETFS_MOUNT_A $NETFS_MOUNT_B" "exchange $NETFS_MOUNT_A"; do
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

[ $# -eq 1 ] && [ -x "$1" ] || { echo "usage: $0 NETFS_DRIVER (the built netfs_driver)" >&2; exit 2; }
driver=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

failed=""
for set in coherent stock; do
  echo "== GlusterFS volume, $set options: two mounts on this machine"
  start=$SECONDS
  if NETFS_CMD_TIMEOUT=${NETFS_CMD_TIMEOUT:-600} "$here/with_gluster.sh" --set "$set" "$here/run_games.sh" --inside "$driver"; then
    echo "== $set: every check held ($((SECONDS - start)) s)"
  elif [ "$set" = coherent ]; then
    echo "== $set: FAILED ($((SECONDS - start)) s)"
    failed="$failed $set"
  else
    echo "== $set: reads or claims went wrong, as expected without the volume's coherent options ($((SECONDS - start)) s)"
  fi
done
[ -z "$failed" ] || { echo "test-netfs: FAILED:$failed"; exit 1; }
echo "test-netfs: passed"
