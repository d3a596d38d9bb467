#!/usr/bin/env bash
# mirlanto on the network-drive fixture: run inside tests/netfs/with_netfs.sh
# (which sets NETFS_MOUNT_A and NETFS_MOUNT_B; GlusterFS or MooseFS). Copies
# are spread over the two mounts of one file system, 8, 32 and 64 of them, each size measured for
# ARENA_NETFS_SECONDS (default 60) by arena_load.py, which fails a size whose
# median falls below 9.0 ticks a second or whose copies lose a block. The run
# fails as well when a GlusterFS mount's client log says it lost the server
# ("disconnecting"). ARENA_COMPARE=OLD/mirlanto runs an earlier build beside
# this one at each size.
#
#   arena_netfs.sh [MIRLANTO] [COUNT...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${NETFS_MOUNT_A:?run inside tests/netfs/with_netfs.sh}" "${NETFS_MOUNT_B:?}"
mirlanto=${1:-build/mirlanto}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(8 32 64)
# The fixture keeps the mounts' client logs beside the mount points.
logs=$(dirname "$(dirname "$NETFS_MOUNT_A")")/log

status=0
compare=()
[ -n "${ARENA_COMPARE:-}" ] && compare=(--compare "$ARENA_COMPARE")
python3 "$here/arena_load.py" --mirlanto "$mirlanto" "${compare[@]}" --dirs "$NETFS_MOUNT_A,$NETFS_MOUNT_B" \
  --seconds "${ARENA_NETFS_SECONDS:-60}" --min-median 9.0 "${counts[@]}" || status=1
if grep -H "disconnecting" "$logs"/mount-*.log 2>/dev/null; then
  echo "arena_netfs: a mount lost the server while the copies played"
  status=1
else
  echo "arena_netfs: no mount lost the server ($(cat /proc/loadavg | cut -d' ' -f1-3))"
fi
exit $status
