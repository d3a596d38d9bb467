#!/usr/bin/env bash
# A one-node GlusterFS volume on the loopback address, mounted twice with the
# FUSE client, so that two processes on this machine see the file system the
# way two machines sharing a network drive would.
#
#   gluster_volume.sh start DIR [coherent|stock]
#   gluster_volume.sh stop DIR
#
# start creates DIR (it must not exist yet, or be empty), puts the brick, the
# two mount points and all state below it, and writes DIR/env with
# NETFS_MOUNT_A, NETFS_MOUNT_B, NETFS_SET, NETFS_VOLUME and NETFS_DIR (what
# faults.sh needs) for the caller to source. A failed start undoes what it
# did. stop undoes any fault faults.sh left behind, unmounts, stops and
# deletes the volume, stops glusterd if start started it, and removes DIR; it
# copes with a half-finished start and may be run twice.
#
# The brick lives on a small ext4 file system of its own (a sparse image on a
# loop device, NETFS_BRICK_MB MiB, default 256) so that faults.sh can fill it;
# NETFS_BRICK_FS=dir puts it on TMPDIR's file system instead, and so does a
# machine where the loop mount fails (then the disk-full fault is refused).
#
# Option sets:
#   coherent  client-side caches off on the volume and in the kernel mount
#             (direct I/O, no attribute or entry caching), so a write through
#             one mount is visible through the other as soon as it returns;
#             client.strict-locks on, so a descriptor whose locks a reconnect
#             dropped fails (EBADFD) rather than going on unlocked;
#   stock     volume and mount defaults.
#
# Needs root, /dev/fuse and the Debian packages glusterfs-server and
# glusterfs-client; installs nothing. If no glusterd runs, a private one is
# started with its working directory under DIR, listening on the loopback
# address only; a glusterd already running is used as it is and left running.
# While another run's private glusterd is up, start waits for it to end (up
# to NETFS_QUEUE_TIMEOUT seconds, default 600).
# Every wait is bounded (NETFS_TIMEOUT seconds per step, default 30).
# NETFS_VOLUME_OPTIONS ("key=value ...") and NETFS_MOUNT_OPTIONS ("a=b,c")
# add to either set, e.g. NETFS_VOLUME_OPTIONS=network.remote-dio=enable.
set -euo pipefail

readonly STEP_TIMEOUT="${NETFS_TIMEOUT:-30}"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly GLUSTERD_PORT=24007
readonly QUEUE_LOCK=/run/lock/netfs-fixture.lock
# glusterd hard-codes these for brick sockets and brick logs.
readonly SYSTEM_RUN_DIR=/var/run/gluster
readonly SYSTEM_LOG_DIR=/var/log/glusterfs
# shellcheck source-path=SCRIPTDIR source=netfs_lib.sh
. "$HERE/netfs_lib.sh"

log() { printf 'gluster_volume: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

usage() {
  sed -n '5,7p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# --- state kept in DIR/state, one NAME=value a line -------------------------

state_set() {  # NAME VALUE
  printf '%s=%q\n' "$1" "$2" >>"$DIR/state"
}

state_load() {
  VOLUME="" HOST="" OWNS_GLUSTERD=0 GLUSTERD_PID="" CLI_SOCKET="" MOUNT_OPTS="" BRICK_FS=""
  # shellcheck disable=SC1091
  [ -f "$DIR/state" ] && . "$DIR/state"
  return 0
}

cli() {  # gluster CLI against the glusterd this volume belongs to
  local args=(--mode=script --log-file="$DIR/log/cli.log")
  [ -n "$CLI_SOCKET" ] && args+=(--glusterd-sock="$CLI_SOCKET")
  timeout "$STEP_TIMEOUT" gluster "${args[@]}" "$@"
}

port_in_use() {
  ss -Hltn "sport = :$GLUSTERD_PORT" 2>/dev/null | grep -q .
}

# A glusterd started by another run of this fixture (see
# start_private_glusterd), which answers on no socket but its own.
other_private_glusterd() {
  local p
  for p in $(pgrep -x glusterd); do
    pid_alive "$p" && tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null \
      | grep -q -- '-f [^ ]*/glusterd/glusterd\.vol ' && return 0
  done
  return 1
}

# A glusterd that has exited but not been reaped yet does not count.
glusterd_running() {
  local p
  for p in $(pgrep -x glusterd); do
    pid_alive "$p" && return 0
  done
  return 1
}

# --- start -------------------------------------------------------------------

loopback_host() {
  # GlusterFS refuses "localhost" as a brick host, so the brick is named by
  # this machine's host name, which has to resolve to a loopback address for
  # nothing to leave the machine.
  local host addr addrs
  host=$(hostname)
  addrs=$(getent ahostsv4 "$host" | awk '{ print $1 }' | sort -u) || addrs=""
  [ -n "$addrs" ] || die "host name '$host' does not resolve; add '127.0.0.1 $host' to /etc/hosts"
  for addr in $addrs; do
    case "$addr" in
      127.*) ;;
      *) die "host name '$host' resolves to $addr, not a loopback address; GlusterFS refuses 'localhost' as a brick host, so '$host' must resolve to loopback addresses only (e.g. a line '127.0.0.1 $host' in /etc/hosts and no other address for it)" ;;
    esac
  done
  # The address glusterd and the brick listen on, and the one clients reach.
  addr=$(getent ahostsv4 "$host" | awk 'NR == 1 { print $1 }')
  HOST=$host
  BIND_ADDRESS=$addr
}

start_private_glusterd() {
  local work="$DIR/glusterd/work" run="$DIR/glusterd/run"
  mkdir -p "$work" "$run"
  cat >"$DIR/glusterd/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work
    option run-directory $run
    option glusterd-sockfile $run/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address $BIND_ADDRESS
    option transport.socket.listen-port $GLUSTERD_PORT
    option transport.socket.keepalive-time 10
    option transport.socket.keepalive-interval 2
    option transport.socket.read-fail-log off
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  CLI_SOCKET="$run/glusterd.socket"
  state_set CLI_SOCKET "$CLI_SOCKET"
  state_set OWNS_GLUSTERD 1
  OWNS_GLUSTERD=1
  log "starting a private glusterd on $BIND_ADDRESS:$GLUSTERD_PORT (working directory $work)"
  # glusterd daemonizes; the parent returns once the child is set up.
  timeout "$STEP_TIMEOUT" glusterd -f "$DIR/glusterd/glusterd.vol" \
    -p "$run/glusterd.pid" -l "$DIR/log/glusterd.log" \
    || die "glusterd did not start; see $DIR/log/glusterd.log"
  wait_until 5 "the glusterd pid file" test -s "$run/glusterd.pid" || die "glusterd wrote no pid file"
  GLUSTERD_PID=$(cat "$run/glusterd.pid")
  state_set GLUSTERD_PID "$GLUSTERD_PID"
  # A fresh working directory costs several seconds of geo-replication setup
  # before glusterd answers.
  wait_until 60 "glusterd to answer" cli volume list \
    || die "glusterd does not answer; last log lines: $(tail -5 "$DIR/log/glusterd.log")"
}

# The brick's own file system: an ext4 image with no blocks reserved for root
# (the brick runs as root and would use them), mounted at DIR/brick.
make_brick_fs() {
  BRICK_FS=$(make_data_fs "$DIR/brick.img" "$DIR/brick" "${NETFS_BRICK_MB:-256}")
  state_set BRICK_FS "$BRICK_FS"
}

create_volume() {
  local set=$1 opt
  VOLUME="netfs_$(basename "$DIR" | tr -c 'A-Za-z0-9_\n' '_')"
  state_set VOLUME "$VOLUME"
  make_brick_fs
  # "force": the brick sits on the root file system, which GlusterFS
  # otherwise refuses.
  cli volume create "$VOLUME" transport tcp "$HOST:$DIR/brick/data" force >/dev/null \
    || die "volume create failed; see $DIR/log/cli.log"
  if [ "$set" = coherent ]; then
    for opt in performance.quick-read performance.io-cache performance.write-behind \
               performance.read-ahead performance.open-behind performance.stat-prefetch \
               performance.readdir-ahead; do
      cli volume set "$VOLUME" "$opt" off >/dev/null || die "volume set $opt off failed"
    done
    # After a reconnect the client reopens descriptors but the brick has
    # dropped their locks; strict-locks makes a descriptor that held a lock
    # fail with EBADFD instead (until closed) so that the loss shows.
    cli volume set "$VOLUME" client.strict-locks on >/dev/null || die "volume set client.strict-locks on failed"
  fi
  for opt in ${NETFS_VOLUME_OPTIONS:-}; do
    cli volume set "$VOLUME" "${opt%%=*}" "${opt#*=}" >/dev/null || die "volume set $opt failed"
  done
  cli volume start "$VOLUME" >/dev/null || die "volume start failed; see $DIR/log/"
  wait_until "$STEP_TIMEOUT" "the brick to come online" brick_online \
    || die "brick did not come online"
}

brick_online() {
  cli volume status "$VOLUME" detail | grep -Eq '^Online +: Y'
}

mount_twice() {
  local set=$1 opts="" side
  [ "$set" = coherent ] && opts="direct-io-mode=enable,attribute-timeout=0,entry-timeout=0,"
  [ -n "${NETFS_MOUNT_OPTIONS:-}" ] && opts+="$NETFS_MOUNT_OPTIONS,"
  MOUNT_OPTS=$opts
  state_set MOUNT_OPTS "$MOUNT_OPTS"
  for side in a b; do
    mount_side "$side" || die "mount $side failed; see $DIR/log/mount-$side.log"
  done
}

# Mounts the volume at DIR/mnt/SIDE with the options start chose (faults.sh
# uses it to mount a killed client again).
mount_side() {  # a|b
  local mnt="$DIR/mnt/$1"
  mkdir -p "$mnt"
  timeout "$STEP_TIMEOUT" mount -t glusterfs \
    -o "${MOUNT_OPTS}log-file=$DIR/log/mount-$1.log" "$HOST:/$VOLUME" "$mnt" \
    && wait_until "$STEP_TIMEOUT" "mount $1" mountpoint -q "$mnt"
}

# The FUSE client process serving DIR/mnt/SIDE (empty when there is none).
client_pid() {  # a|b
  pgrep -f -- "--volfile-id=/$VOLUME $DIR/mnt/$1\$" || true
}

# The brick process of this volume, found by its command line rather than by
# asking glusterd (which may be slow to answer while the brick is stopped).
brick_pid() {
  local p
  for p in $(pgrep -x glusterfsd); do
    pid_alive "$p" || continue
    tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null \
      | awk -v vol="$VOLUME" -v brick="$DIR/brick/data" '
          prev == "--volfile-id" && index($0, vol ".") == 1 { v = 1 }
          prev == "--brick-name" && $0 == brick { b = 1 }
          { prev = $0 }
          END { exit !(v && b) }' \
      && { echo "$p"; return 0; }
  done
  return 0
}

brick_port() {  # PID
  tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | awk 'prev == "--brick-port" { print; exit } { prev = $0 }'
}

cmd_start() {
  local set=${1:-coherent}
  case "$set" in coherent|stock) ;; *) usage ;; esac
  [ "$(id -u)" -eq 0 ] || die "needs root (mount and glusterd)"
  [ -c /dev/fuse ] || die "no /dev/fuse"
  local tool
  for tool in glusterd gluster mount.glusterfs; do
    command -v "$tool" >/dev/null || die "$tool not found; install glusterfs-server and glusterfs-client"
  done
  if [ -e "$DIR" ] && [ -n "$(ls -A "$DIR")" ]; then die "$DIR exists and is not empty"; fi
  mkdir -p "$DIR/log"
  : >"$DIR/state"
  state_load

  # From here on a failure undoes everything started so far.
  # shellcheck disable=SC2154  # rc is assigned inside the trap
  trap 'rc=$?; if [ $rc -ne 0 ]; then log "start failed; tearing down"; cmd_stop || true; fi; exit $rc' EXIT
  trap 'exit 130' INT TERM

  loopback_host
  state_set HOST "$HOST"
  # Only one private glusterd can run (port 24007), so a run started while
  # another run's private one is up waits for it; the lock keeps two waiting
  # runs from starting theirs at the same moment.
  local queue_limit=${NETFS_QUEUE_TIMEOUT:-600} queue_deadline waited=0
  queue_deadline=$((SECONDS + queue_limit))
  exec 9>"$QUEUE_LOCK"
  flock -w "$queue_limit" 9 || die "waited ${queue_limit}s for $QUEUE_LOCK"
  while other_private_glusterd; do
    [ "$waited" = 1 ] || log "another fixture run's private glusterd is running; waiting for it to end (up to ${queue_limit}s, NETFS_QUEUE_TIMEOUT)"
    waited=1
    flock -u 9
    [ "$SECONDS" -lt "$queue_deadline" ] || die "another fixture run's glusterd still runs after ${queue_limit}s"
    sleep 2
    flock -w "$queue_limit" 9 || die "waited ${queue_limit}s for $QUEUE_LOCK"
  done
  if glusterd_running; then
    log "using the glusterd already running (its listen address is its own configuration)"
    wait_until "$STEP_TIMEOUT" "glusterd to answer" cli volume list \
      || die "a glusterd runs but does not answer on its default socket"
  elif port_in_use; then
    die "port $GLUSTERD_PORT is taken by something other than glusterd"
  else
    start_private_glusterd 9>&-
  fi
  exec 9>&-
  create_volume "$set"
  mount_twice "$set"

  {
    printf 'NETFS_MOUNT_A=%q\n' "$DIR/mnt/a"
    printf 'NETFS_MOUNT_B=%q\n' "$DIR/mnt/b"
    printf 'NETFS_FS=gluster\n'
    printf 'NETFS_SET=%q\n' "$set"
    printf 'NETFS_VOLUME=%q\n' "$VOLUME"
    printf 'NETFS_DIR=%q\n' "$DIR"
  } >"$DIR/env"
  trap - EXIT INT TERM
  log "volume $VOLUME ($set) mounted at $DIR/mnt/a and $DIR/mnt/b"
}

# --- stop --------------------------------------------------------------------

unmount_side() {  # a|b
  local mnt="$DIR/mnt/$1" pid
  # findmnt rather than mountpoint: a mount whose client died still counts.
  findmnt -rn --mountpoint "$mnt" >/dev/null 2>&1 || return 0
  # The FUSE client exits when its mount goes away; remember it to make sure.
  pid=$(client_pid "$1")
  if ! timeout "$STEP_TIMEOUT" umount "$mnt"; then
    log "umount $mnt failed or hung; detaching it lazily"
    timeout "$STEP_TIMEOUT" umount -l "$mnt" || log "could not unmount $mnt"
  fi
  for p in $pid; do stop_pid "$p"; done
}

# Best effort: every step runs even when an earlier one failed.
cmd_stop() {
  [ -d "$DIR" ] || return 0
  set +e
  state_load
  local side brick_pids="" brick_sockets="" p
  # A stopped brick or a full disk would hold up the unmounts below.
  [ -d "$DIR/faults" ] && "$HERE/faults.sh" --dir "$DIR" release
  for side in a b; do unmount_side "$side"; done

  if [ -n "$VOLUME" ] && cli volume info "$VOLUME" >/dev/null 2>&1; then
    # Brick processes, their sockets (glusterd puts them in the system run
    # directory) and their logs, to make sure they are gone afterwards.
    for p in $(brick_pid) $(cli volume status "$VOLUME" --xml | sed -n 's:.*<pid>\([0-9]*\)</pid>.*:\1:p'); do
      case " $brick_pids " in *" $p "*) continue ;; esac
      pid_alive "$p" || continue
      brick_pids+=" $p"
      brick_sockets+=" $(tr '\0' '\n' <"/proc/$p/cmdline" | awk 'prev == "-S" { print } { prev = $0 }')"
    done
    cli volume stop "$VOLUME" force >/dev/null || log "volume stop $VOLUME failed"
    cli volume delete "$VOLUME" >/dev/null || log "volume delete $VOLUME failed"
  fi
  for p in $brick_pids; do stop_pid "$p"; done
  for p in $brick_sockets; do
    case "$p" in "$SYSTEM_RUN_DIR"/*.socket) rm -f "$p" ;; esac
  done
  # glusterd names brick logs after the brick path, '/' turned into '-'.
  if [ -n "$VOLUME" ]; then
    local brick_log
    brick_log="$SYSTEM_LOG_DIR/bricks/$(printf '%s' "${DIR#/}/brick/data" | tr / -).log"
    if [ -f "$brick_log" ]; then mv "$brick_log" "$DIR/log/"; fi
  fi

  if [ "$OWNS_GLUSTERD" = 1 ]; then
    stop_pid "$GLUSTERD_PID"
  fi
  [ "$BRICK_FS" != loop ] || unmount_data_fs "$DIR/brick"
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
