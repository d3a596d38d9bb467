#!/usr/bin/env bash
# Helpers shared by the network-drive fixture's scripts (gluster_volume.sh,
# moosefs_volume.sh, faults.sh); sourced, it defines functions only. The
# sourcing script defines log and sets STEP_TIMEOUT.

# Runs "$@" every half second until it succeeds or SECONDS elapse.
wait_until() {  # SECONDS DESCRIPTION CMD...
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      log "gave up after ${limit}s waiting for $what"
      return 1
    fi
    sleep 0.5
  done
}

# True while PID runs; a zombie counts as gone (daemons started here are
# reaped by whoever adopted them, which may take a while).
pid_alive() {
  local stat
  [ -n "${1:-}" ] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Sends TERM, waits up to GRACE seconds (default 10), then KILL.
stop_pid() {  # PID [GRACE]
  local pid=$1 grace=${2:-10}
  pid_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq $((grace * 5))); do
    pid_alive "$pid" || return 0
    sleep 0.2
  done
  log "process $pid ignored TERM; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

# The state of a process: R, S, T, ... (empty when gone).
proc_state() {  # PID
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  echo "${stat%% *}"
}

# A small ext4 file system of its own for a server's data (a sparse image on
# a loop device, MB MiB, no blocks reserved for root) at MOUNTPOINT, so that
# the disk-full fault can fill it. Prints "loop", or "dir" when the loop mount
# fails or NETFS_BRICK_FS=dir asks for a plain folder on TMPDIR's file system
# (then there is no disk-full fault).
make_data_fs() {  # IMAGE MOUNTPOINT MB
  local img=$1 mnt=$2 mb=$3 kind=dir
  mkdir -p "$mnt"
  if [ "${NETFS_BRICK_FS:-loop}" = loop ]; then
    if truncate -s "${mb}M" "$img" \
        && mkfs.ext4 -q -F -m 0 -E nodiscard "$img" \
        && timeout "$STEP_TIMEOUT" mount -o loop "$img" "$mnt"; then
      kind=loop
    else
      log "could not loop-mount a file system at $mnt; it goes on $(findmnt -no FSTYPE -T "$mnt") (no disk-full fault)"
    fi
  fi
  rm -f "$img"  # a loop device keeps it open as long as needed
  echo "$kind"
}

# Undoes make_data_fs (the loop device goes with the mount).
unmount_data_fs() {  # MOUNTPOINT
  findmnt -rn --mountpoint "$1" >/dev/null 2>&1 || return 0
  timeout "$STEP_TIMEOUT" umount "$1" || timeout "$STEP_TIMEOUT" umount -l "$1" \
    || log "could not unmount the data file system at $1"
}
