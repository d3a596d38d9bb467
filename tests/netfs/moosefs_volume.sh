#!/usr/bin/env bash
# A one-master, one-chunk-server MooseFS file system in a network namespace
# of its own, mounted twice with the FUSE client, so that two processes on
# this machine see the file system the way two machines sharing a network
# drive would:
#
#   moosefs_volume.sh start DIR
#   moosefs_volume.sh stop DIR
#
# start creates DIR (it must not exist yet, or be empty), puts the master's
# and the chunk server's data, the two mount points and all state below it,
# and writes DIR/env with NETFS_MOUNT_A, NETFS_MOUNT_B, NETFS_FS, NETFS_SET,
# NETFS_VOLUME and NETFS_DIR for the caller to source. A failed start undoes
# what it did. stop undoes any fault faults.sh left behind, unmounts, stops
# the daemons it started, removes the namespace and DIR; it copes with a
# half-finished start and may be run twice.
#
# The chunk server refuses a master on a loopback address, so the master,
# the chunk server and the two clients run in a network namespace made here
# (netfs_<DIR's name>), whose loopback device carries an address of the
# documentation range (NETFS_MOOSEFS_ADDR, default 192.0.2.1): nothing
# listens outside it and nothing leaves it. They are entered with nsenter
# --net only, so the FUSE mounts are seen by the whole machine. The daemons
# run as the user mfs; DIR and every folder above it must let that user in.
#
# The chunk server's disk is a small ext4 file system of its own (a sparse
# image, NETFS_BRICK_MB MiB, default 512, of which the chunk server leaves
# 256 MiB free) so that faults.sh can fill it; NETFS_BRICK_FS=dir puts it on
# TMPDIR's file system instead (then the disk-full fault is refused).
#
# Settings: the master drops a lost client's session, and with it the
# client's locks, SESSION_SUSTAIN_TIME (60 s, the least it takes) after the
# connection went; every file has one copy (mfssetgoal 1) and deleted files
# go at once (mfssettrashtime 0). The clients keep their write cache: a
# write reaches the other mount when the writer unlocks or calls fsync.
#
# Needs root, /dev/fuse, ip and nsenter, and the Debian packages
# moosefs-master, moosefs-chunkserver and moosefs-client; installs nothing.
# Every wait is bounded (NETFS_TIMEOUT seconds per step, default 30).
set -euo pipefail

readonly STEP_TIMEOUT="${NETFS_TIMEOUT:-30}"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly MFS_ADDR="${NETFS_MOOSEFS_ADDR:-192.0.2.1}"
readonly MFS_USER=mfs
readonly SESSION_SUSTAIN_TIME=60
readonly CHUNK_LEAVE_SPACE=256MiB
readonly EMPTY_METADATA=/var/lib/mfs/metadata.mfs.empty
# The daemons and the clients run at the games' own priority: MooseFS's
# defaults (daemons at -19, clients at -19 too) would crowd out everything
# else on a shared machine, and a client at 19 would stall the games'
# calls behind any busy process.
readonly NICE_LEVEL=0
# shellcheck source-path=SCRIPTDIR source=netfs_lib.sh
. "$HERE/netfs_lib.sh"

log() { printf 'moosefs_volume: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

usage() {
  sed -n '7,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# --- state kept in DIR/state, one NAME=value a line -------------------------

state_set() {  # NAME VALUE
  printf '%s=%q\n' "$1" "$2" >>"$DIR/state"
}

state_load() {
  FS="" NETNS="" VOLUME="" BRICK_FS=""
  # shellcheck disable=SC1091
  [ -f "$DIR/state" ] && . "$DIR/state"
  VOLUME=$NETNS
  return 0
}

in_ns() { nsenter --net="/var/run/netns/$NETNS" "$@"; }

# --- the daemons ---------------------------------------------------------------

# A daemon's pid, from the lock file it keeps in its data folder.
master_pid() {
  local p
  p=$(cat "$DIR/master/.mfsmaster.lock" 2>/dev/null) || return 0
  p=${p//[^0-9]/}
  pid_alive "$p" && grep -qF "$DIR/master.cfg" "/proc/$p/cmdline" 2>/dev/null && echo "$p"
  return 0
}
chunk_pid() {
  local p
  p=$(cat "$DIR/chunk/.mfschunkserver.lock" 2>/dev/null) || return 0
  p=${p//[^0-9]/}
  pid_alive "$p" && grep -qF "$DIR/chunk.cfg" "/proc/$p/cmdline" 2>/dev/null && echo "$p"
  return 0
}

# The master answers clients once it listens for them.
master_listening() {
  in_ns ss -Hltn "sport = :9421" | grep -q .
}

start_master() {
  in_ns timeout "$STEP_TIMEOUT" mfsmaster -c "$DIR/master.cfg" start >>"$DIR/log/master.log" 2>&1 \
    || die "mfsmaster did not start; see $DIR/log/master.log"
  wait_until "$STEP_TIMEOUT" "the master to listen" master_listening || die "the master does not listen"
}

# A clean stop: the master saves its metadata (sessions and locks with it).
stop_master() {
  local pid
  pid=$(master_pid)
  [ -n "$pid" ] || return 0
  [ "$(proc_state "$pid")" != T ] || kill -CONT "$pid"
  stop_pid "$pid" "$STEP_TIMEOUT"
}

start_chunk() {
  in_ns timeout "$STEP_TIMEOUT" mfschunkserver -c "$DIR/chunk.cfg" start >>"$DIR/log/chunk.log" 2>&1 \
    || die "mfschunkserver did not start; see $DIR/log/chunk.log"
}

# --- start -------------------------------------------------------------------

write_configs() {
  cp "$EMPTY_METADATA" "$DIR/master/metadata.mfs"
  cat >"$DIR/master.cfg" <<EOF
DATA_PATH = $DIR/master
EXPORTS_FILENAME = $DIR/exports.cfg
MATOML_LISTEN_HOST = $MFS_ADDR
MATOCS_LISTEN_HOST = $MFS_ADDR
MATOCL_LISTEN_HOST = $MFS_ADDR
SESSION_SUSTAIN_TIME = $SESSION_SUSTAIN_TIME
NICE_LEVEL = $NICE_LEVEL
EOF
  echo "$MFS_ADDR/24 / rw,alldirs,admin,maproot=0:0" >"$DIR/exports.cfg"
  echo "$DIR/hdd" >"$DIR/hdd.cfg"
  cat >"$DIR/chunk.cfg" <<EOF
DATA_PATH = $DIR/chunk
HDD_CONF_FILENAME = $DIR/hdd.cfg
MASTER_HOST = $MFS_ADDR
BIND_HOST = $MFS_ADDR
CSSERV_LISTEN_HOST = $MFS_ADDR
HDD_LEAVE_SPACE_DEFAULT = $CHUNK_LEAVE_SPACE
NICE_LEVEL = $NICE_LEVEL
EOF
  chown -R "$MFS_USER:$MFS_USER" "$DIR/master" "$DIR/chunk" "$DIR/hdd"
}

# Every folder from / down to DIR must let the daemons' user through.
check_reachable() {
  local d=$DIR
  while [ "$d" != / ]; do
    runuser -u "$MFS_USER" -- test -x "$d" \
      || die "the user $MFS_USER cannot enter $d (the daemons' data lies below it); choose another TMPDIR"
    d=$(dirname "$d")
  done
}

make_netns() {
  NETNS="netfs_$(basename "$DIR" | tr -c 'A-Za-z0-9_\n' '_')"
  state_set NETNS "$NETNS"
  ip netns add "$NETNS" || die "could not make the network namespace $NETNS"
  ip -n "$NETNS" addr add "$MFS_ADDR/24" dev lo
  ip -n "$NETNS" link set lo up
}

mount_twice() {
  local side
  for side in a b; do
    mount_side "$side" || die "mount $side failed; see $DIR/log/mount-$side.log"
  done
}

# Mounts the file system at DIR/mnt/SIDE (faults.sh uses it to mount a killed
# client again). mfsmount returns once the mount is there.
mount_side() {  # a|b
  local mnt="$DIR/mnt/$1"
  mkdir -p "$mnt"
  in_ns timeout "$STEP_TIMEOUT" mfsmount "$mnt" -H "$MFS_ADDR" -o "mfsnice=$NICE_LEVEL" >>"$DIR/log/mount-$1.log" 2>&1 \
    && wait_until "$STEP_TIMEOUT" "mount $1" mountpoint -q "$mnt"
}

# The FUSE client process serving DIR/mnt/SIDE (empty when there is none).
client_pid() {  # a|b
  pgrep -f -- "^mfsmount \(mounted on: $DIR/mnt/$1\)\$" || true
}

# The client answers when a lookup through it reaches the master (a name
# that is never there, so no cache can answer it).
client_answers() {  # a|b
  local out
  [ -n "$(client_pid "$1")" ] || return 1
  out=$(timeout 3 stat "$DIR/mnt/$1/.netfs-probe-$RANDOM$RANDOM" 2>&1) && return 1
  case "$out" in *"No such file"*) return 0 ;; *) return 1 ;; esac
}

cmd_start() {
  [ $# -eq 0 ] || [ "$1" = moosefs ] || usage
  [ "$(id -u)" -eq 0 ] || die "needs root (mount, network namespace)"
  [ -c /dev/fuse ] || die "no /dev/fuse"
  local tool
  for tool in mfsmaster mfschunkserver mfsmount mfssetgoal; do
    command -v "$tool" >/dev/null || die "$tool not found; install moosefs-master, moosefs-chunkserver and moosefs-client"
  done
  for tool in ip nsenter runuser; do command -v "$tool" >/dev/null || die "$tool not found"; done
  [ -f "$EMPTY_METADATA" ] || die "$EMPTY_METADATA is missing (moosefs-master)"
  getent passwd "$MFS_USER" >/dev/null || die "no user $MFS_USER (moosefs-master makes it)"
  if [ -e "$DIR" ] && [ -n "$(ls -A "$DIR")" ]; then die "$DIR exists and is not empty"; fi
  mkdir -p "$DIR/log" "$DIR/master" "$DIR/chunk" "$DIR/mnt/a" "$DIR/mnt/b"
  chmod 755 "$DIR"
  : >"$DIR/state"
  state_set FS moosefs
  state_load

  # From here on a failure undoes everything started so far.
  # shellcheck disable=SC2154  # rc is assigned inside the trap
  trap 'rc=$?; if [ $rc -ne 0 ]; then log "start failed; tearing down"; cmd_stop || true; fi; exit $rc' EXIT
  trap 'exit 130' INT TERM

  check_reachable
  BRICK_FS=$(make_data_fs "$DIR/hdd.img" "$DIR/hdd" "${NETFS_BRICK_MB:-512}")
  state_set BRICK_FS "$BRICK_FS"
  write_configs
  make_netns
  local t0=$SECONDS
  start_master
  start_chunk
  mount_twice
  # One copy of every chunk (there is one chunk server), no trash.
  in_ns timeout "$STEP_TIMEOUT" mfssetgoal -r 1 "$DIR/mnt/a" >/dev/null || die "mfssetgoal failed"
  in_ns timeout "$STEP_TIMEOUT" mfssettrashtime -r 0 "$DIR/mnt/a" >/dev/null || die "mfssettrashtime failed"
  # The chunk server has registered once a file can take data.
  wait_until "$STEP_TIMEOUT" "the chunk server to take data" \
    sh -c 'echo x >"$1/.netfs-ready" && rm -f "$1/.netfs-ready"' sh "$DIR/mnt/a" \
    || die "the chunk server takes no data; see $DIR/log/chunk.log"

  {
    printf 'NETFS_MOUNT_A=%q\n' "$DIR/mnt/a"
    printf 'NETFS_MOUNT_B=%q\n' "$DIR/mnt/b"
    printf 'NETFS_FS=moosefs\n'
    printf 'NETFS_SET=moosefs\n'
    printf 'NETFS_VOLUME=%q\n' "$NETNS"
    printf 'NETFS_DIR=%q\n' "$DIR"
  } >"$DIR/env"
  trap - EXIT INT TERM
  log "MooseFS at $MFS_ADDR in namespace $NETNS mounted at $DIR/mnt/a and $DIR/mnt/b ($((SECONDS - t0)) s)"
}

# --- stop --------------------------------------------------------------------

# The FUSE connection number of the mount at MOUNTPOINT (its device's minor
# number), from the mount table, without a call into the file system.
fuse_connection() {  # MOUNTPOINT
  awk -v m="$1" '$5 == m { split($3, d, ":"); print d[2]; exit }' /proc/self/mountinfo
}

# Ends every request still waiting on a FUSE connection (a client that
# hangs in its own retries, or died with requests in flight), so that no
# process is left waiting on a mount this fixture made.
abort_fuse() {  # CONNECTION
  local ctl=/sys/fs/fuse/connections
  [ -n "$1" ] || return 0
  [ -d "$ctl/$1" ] || mount -t fusectl none "$ctl" 2>/dev/null || true
  if [ -w "$ctl/$1/abort" ]; then
    echo 1 >"$ctl/$1/abort" && log "aborted the FUSE connection $1"
  fi
}

unmount_side() {  # a|b
  local mnt="$DIR/mnt/$1" pid conn
  # findmnt rather than mountpoint: a mount whose client died still counts.
  findmnt -rn --mountpoint "$mnt" >/dev/null 2>&1 || return 0
  pid=$(client_pid "$1")
  conn=$(fuse_connection "$mnt")
  if ! timeout "$STEP_TIMEOUT" umount "$mnt"; then
    log "umount $mnt failed or hung; detaching it lazily"
    timeout "$STEP_TIMEOUT" umount -l "$mnt" || log "could not unmount $mnt"
  fi
  for p in $pid; do
    stop_pid "$p" 5
    # A client whose threads are stuck does not end even on KILL. Only while
    # it still holds /dev/fuse is the connection its own: once it lets go,
    # the number may already belong to another mount.
    if holds_fuse "$p"; then abort_fuse "$conn"; fi
  done
}

# Whether a thread of PID still has /dev/fuse open.
holds_fuse() {  # PID
  local fd
  for fd in /proc/"$1"/task/*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = /dev/fuse ] && return 0
  done
  return 1
}

# Best effort: every step runs even when an earlier one failed.
cmd_stop() {
  [ -d "$DIR" ] || return 0
  set +e
  state_load
  local side p
  # A stopped master or a full disk would hold up the unmounts below.
  [ -d "$DIR/faults" ] && "$HERE/faults.sh" --dir "$DIR" release
  for side in a b; do unmount_side "$side"; done
  p=$(chunk_pid)
  [ -z "$p" ] || { [ "$(proc_state "$p")" != T ] || kill -CONT "$p"; stop_pid "$p" "$STEP_TIMEOUT"; }
  stop_master
  # Anything else still in the namespace (a daemon's helper) goes with it.
  if [ -n "$NETNS" ] && [ -e "/var/run/netns/$NETNS" ]; then
    for p in $(ip netns pids "$NETNS" 2>/dev/null); do stop_pid "$p" 5; done
    ip netns del "$NETNS" || log "could not remove the network namespace $NETNS"
  fi
  [ "$BRICK_FS" != loop ] || unmount_data_fs "$DIR/hdd"
  if [ -n "${NETFS_KEEP_LOGS:-}" ]; then
    mkdir -p "$NETFS_KEEP_LOGS" && cp -r "$DIR/log/." "$NETFS_KEEP_LOGS/"
  fi
  # Only remove DIR once nothing is mounted below it.
  if findmnt -rn -o TARGET | grep -q "^$DIR/"; then
    log "something is still mounted below $DIR; leaving it"
    return 1
  fi
  rm -rf "$DIR"
}

# --- main --------------------------------------------------------------------

# faults.sh sources this file for its helpers.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

[ $# -ge 2 ] || usage
command=$1
DIR=$(realpath -m "$2")
shift 2
case "$command" in
  start) cmd_start "$@" ;;
  stop) [ $# -eq 0 ] || usage; cmd_stop ;;
  *) usage ;;
esac
