#!/usr/bin/env bash
# Network-drive faults on the fixture's file system, for tests that run
# inside with_netfs.sh (or after gluster_volume.sh or moosefs_volume.sh
# start DIR):
#
#   faults.sh [--dir DIR] FAULT [ARG...]
#
# The server is GlusterFS's brick process, or MooseFS's master.
#
#   server-stop SECONDS      stop the server process (SIGSTOP), go on after
#                            SECONDS (SIGCONT): every call on either mount
#                            that needs the server hangs meanwhile
#   server-pause             the same in two steps, for a test that decides
#   server-resume            itself when the server comes back
#   server-restart SECONDS   GlusterFS: kill the brick (SIGKILL); MooseFS:
#                            shut the master down (SIGTERM: it saves its
#                            metadata, sessions and locks); start it again
#                            after SECONDS and wait until both clients are
#                            attached
#   chunk-stop SECONDS       MooseFS only: stop the chunk server (SIGSTOP),
#                            go on after SECONDS
#   client-kill A|B          kill one mount's FUSE client (SIGKILL): that
#                            mount then answers ENOTCONN ("the other machine's
#                            drive is gone")
#   client-remount A|B       detach that mount (lazily, if its client is dead)
#                            and mount the volume again at the same place
#   connection-reset A|B     GlusterFS only: close one client's TCP
#                            connection to the brick (ss -K); waits until the
#                            client is attached again
#   disk-full SECONDS        fill the file system of the brick (MooseFS: of
#                            the chunk server), free it after
#   disk-fill                SECONDS; or in two steps
#   disk-free
#   wait-attached [A|B]      wait until the clients (or one) are attached
#   status                   brick and client processes, faults in place
#   recover                  undo every fault in place: end timed faults
#                            still running, resume or start the brick,
#                            remount killed clients, free the disk
#   release                  what teardown needs: end timed faults still
#                            running, resume the brick, free the disk, detach
#                            mounts whose client is dead
#
# DIR defaults to NETFS_DIR, which with_netfs.sh exports. A timed fault is
# undone also when this script gets INT, TERM or HUP; a two-step fault that
# nobody undid is released by the fixture's teardown. Only this fixture's
# server processes and mount clients are ever signalled; a GlusterFS brick
# process shared with other volumes (cluster.brick-multiplex) is refused. Every wait is
# bounded by NETFS_TIMEOUT seconds (default 30). Progress goes to stderr, one
# line a step, with the times that matter (e.g. how long a reconnect took).
#
# Sourced (". faults.sh"), it defines netfs_fault FAULT [ARG...], which runs
# this script, and nothing else.

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  NETFS_FAULTS_SH=$(realpath "${BASH_SOURCE[0]}")
  netfs_fault() { "$NETFS_FAULTS_SH" "$@"; }
  return 0
fi

set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The fixture's file system, from its state (DIR is found again below).
fixture_fs() {
  local d=${NETFS_DIR:-}
  [ "${1:-}" != --dir ] || d=${2:-}
  if grep -qx 'FS=moosefs' "$d/state" 2>/dev/null; then echo moosefs; else echo gluster; fi
}
FS=$(fixture_fs "$@")
if [ "$FS" = moosefs ]; then
  # shellcheck source-path=SCRIPTDIR source=moosefs_volume.sh
  . "$here/moosefs_volume.sh"
  DATA_FS_DIR=hdd
else
  # shellcheck source-path=SCRIPTDIR source=gluster_volume.sh
  . "$here/gluster_volume.sh"
  DATA_FS_DIR=brick
fi

log() { printf 'faults: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

usage() {
  sed -n '2,/^$/{/^#/p}' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

now() { date +%s.%N; }
since() { awk -v t0="$1" -v t1="$(now)" 'BEGIN { printf "%.1f", t1 - t0 }'; }

# --- what is where -----------------------------------------------------------

side_arg() {  # A|B -> a|b
  case "${1:-}" in
    A|a) echo a ;;
    B|b) echo b ;;
    *) usage ;;
  esac
}

mark() { mkdir -p "$DIR/faults" && : >"$DIR/faults/$1"; }
unmark() { rm -f "$DIR/faults/$1"; }
marked() { [ -e "$DIR/faults/$1" ]; }

# The brick's process, refused when it also serves other volumes' bricks.
own_brick_pid() {
  local pid mux
  pid=$(brick_pid)
  [ -n "$pid" ] || die "no brick process of volume $VOLUME runs"
  mux=$(cli volume get all cluster.brick-multiplex 2>/dev/null | awk '$1 == "cluster.brick-multiplex" { print $2 }')
  case "$mux" in
    on|enable|true|yes) die "glusterd runs with cluster.brick-multiplex on: the brick process may serve other volumes too; not touching it" ;;
  esac
  echo "$pid"
}

# A client is attached when the last connect or disconnect line in its log
# is "Connected, attached to remote volume".
attach_count() {  # a|b
  grep -c 'MSGID: 114046' "$DIR/log/mount-$1.log" 2>/dev/null || true
}
attached() {  # a|b
  local last
  last=$(grep -E 'MSGID: (114046|114018)' "$DIR/log/mount-$1.log" 2>/dev/null | tail -1)
  [ -n "$(client_pid "$1")" ] && case "$last" in *'MSGID: 114046'*) true ;; *) false ;; esac
}

# Waits until SIDE's client has logged more attaches than BEFORE, or (with no
# BEFORE) until it is attached.
wait_attached() {  # a|b [BEFORE]
  local side=$1 before=${2:-} t0 deadline=$((SECONDS + STEP_TIMEOUT))
  t0=$(now)
  until if [ -n "$before" ]; then [ "$(attach_count "$side")" -gt "$before" ] && attached "$side"; else attached "$side"; fi; do
    [ "$SECONDS" -lt "$deadline" ] || { log "mount ${side^^}'s client not attached after ${STEP_TIMEOUT}s (see $DIR/log/mount-$side.log)"; return 1; }
    sleep 0.1
  done
  log "mount ${side^^}'s client attached ($(since "$t0") s)"
}

# Sleeps in the background so that a signal runs the traps at once.
SLEEP_PID=""
pause_for() {  # SECONDS
  sleep "$1" &
  SLEEP_PID=$!
  wait "$SLEEP_PID" || true
  SLEEP_PID=""
}

# Runs UNDO when the script ends before the timed fault is over. The script
# leaves its pid in DIR/faults so that teardown can end it (running UNDO)
# when a test left it behind.
on_exit_undo() {  # UNDO-COMMAND
  echo "$0" >"$DIR/faults/running.$$"
  # shellcheck disable=SC2064  # expanded now on purpose
  trap "[ -z \"\$SLEEP_PID\" ] || kill \"\$SLEEP_PID\" 2>/dev/null; rm -f \"\$DIR/faults/running.$$\"; $1" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
clear_undo() { trap - EXIT INT TERM HUP; rm -f "$DIR/faults/running.$$"; }

# Ends timed faults still running on this fixture (each undoes its fault).
end_running() {
  local f pid
  for f in "$DIR"/faults/running.*; do
    [ -e "$f" ] || continue
    pid=${f##*.}
    if [ "$pid" != $$ ] && pid_alive "$pid" && grep -qF "faults.sh" "/proc/$pid/cmdline" 2>/dev/null; then
      log "ending the timed fault of process $pid"
      stop_pid "$pid"
    fi
    rm -f "$f"
  done
}

check_seconds() {
  [[ "${1:-}" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "SECONDS must be a number, not '${1:-}'"
}

# --- server ------------------------------------------------------------------

server_pause() {
  local pid
  pid=$(own_brick_pid)
  kill -STOP "$pid"
  echo "$pid" >"$DIR/faults/paused"
  log "brick $pid stopped"
}

server_resume() {
  local pid
  pid=$(cat "$DIR/faults/paused" 2>/dev/null || true)
  [ -n "$pid" ] || pid=$(brick_pid)
  if [ -n "$pid" ] && [ "$pid" = "$(brick_pid)" ]; then
    kill -CONT "$pid"
    log "brick $pid goes on"
  else
    log "no stopped brick to resume"
  fi
  unmark paused
}

server_stop() {  # SECONDS
  check_seconds "${1:-}"
  mkdir -p "$DIR/faults"
  on_exit_undo server_resume
  server_pause
  pause_for "$1"
  server_resume
  clear_undo
}

brick_start() {
  local t0
  t0=$(now)
  cli volume start "$VOLUME" force >/dev/null || die "volume start $VOLUME force failed; see $DIR/log/cli.log"
  wait_until "$STEP_TIMEOUT" "the brick to come online" brick_online || die "the brick did not come online"
  unmark brick-down
  log "brick $(brick_pid) started on port $(brick_port "$(brick_pid)") ($(since "$t0") s)"
}

server_restart() {  # SECONDS
  check_seconds "${1:-}"
  local pid side
  local -A before=([a]=$(attach_count a) [b]=$(attach_count b))
  pid=$(own_brick_pid)
  mark brick-down
  on_exit_undo brick_start
  kill -KILL "$pid"
  unmark paused
  wait_until "$STEP_TIMEOUT" "brick $pid to go" eval '! pid_alive '"$pid" || die "brick $pid survived SIGKILL"
  log "brick $pid killed"
  pause_for "$1"
  brick_start
  clear_undo
  for side in a b; do
    [ -z "$(client_pid "$side")" ] || wait_attached "$side" "${before[$side]}"
  done
}

# --- clients -----------------------------------------------------------------

client_kill() {  # a|b
  local side=$1 pid
  pid=$(client_pid "$side")
  [ -n "$pid" ] || die "mount ${side^^} has no client process"
  mark "killed-$side"
  kill -KILL "$pid"
  wait_until "$STEP_TIMEOUT" "client $pid to go" eval '! pid_alive '"$pid" || die "client $pid survived SIGKILL"
  log "mount ${side^^}'s client $pid killed"
}

# Detaches the mount of SIDE, lazily when its client is dead or it is busy.
detach_side() {  # a|b
  local mnt="$DIR/mnt/$1"
  findmnt -rn --mountpoint "$mnt" >/dev/null 2>&1 || return 0
  if [ -n "$(client_pid "$1")" ] && timeout "$STEP_TIMEOUT" umount "$mnt" 2>/dev/null; then
    return 0
  fi
  timeout "$STEP_TIMEOUT" umount -l "$mnt" || die "could not detach $mnt"
}

client_remount() {  # a|b
  local side=$1 t0
  t0=$(now)
  detach_side "$side"
  mount_side "$side" || die "mounting ${side^^} again failed; see $DIR/log/mount-$side.log"
  unmark "killed-$side"
  log "mount ${side^^} mounted again, client $(client_pid "$side") ($(since "$t0") s)"
  wait_attached "$side"
}

# The local ports of SIDE's client's TCP connections to the brick.
client_brick_ports() {  # a|b PORT
  local cpid
  cpid=$(client_pid "$1")
  [ -n "$cpid" ] || return 0
  ss -Htnp state established "( dport = :$2 )" dst 127.0.0.0/8 \
    | awk -v tag="pid=$cpid," 'index($0, tag) { n = split($3, a, ":"); print a[n] }'
}

connection_reset() {  # a|b
  local side=$1 bpid bport ports p before t0
  bpid=$(own_brick_pid)
  bport=$(brick_port "$bpid")
  [ -n "$(client_pid "$side")" ] || die "mount ${side^^} has no client process"
  ports=$(client_brick_ports "$side" "$bport")
  [ -n "$ports" ] || die "mount ${side^^}'s client has no connection to the brick's port $bport"
  before=$(attach_count "$side")
  t0=$(now)
  for p in $ports; do
    ss -HK -tn state established "( sport = :$p and dport = :$bport )" dst 127.0.0.0/8 >/dev/null
  done
  for p in $ports; do
    if client_brick_ports "$side" "$bport" | grep -qx "$p"; then
      die "ss -K did not close 127.0.0.1:$p -> :$bport (the kernel needs CONFIG_INET_DIAG_DESTROY)"
    fi
  done
  log "mount ${side^^}'s connection to the brick reset (local port $ports -> $bport)"
  wait_attached "$side" "$before"
}

# --- disk ----------------------------------------------------------------------

disk_avail() { df -B1 --output=avail "$DIR/$DATA_FS_DIR" | tail -1 | tr -d ' '; }

disk_fill() {
  [ "$BRICK_FS" = loop ] || die "the server's data has no file system of its own here (BRICK_FS=$BRICK_FS); no disk-full fault"
  local avail margin=$((8 << 20))
  mark filled
  avail=$(disk_avail)
  # fallocate for the bulk, then writes until ENOSPC for what the extent
  # tree left over.
  if [ "$avail" -gt "$margin" ]; then
    fallocate -l $((avail - margin)) "$DIR/$DATA_FS_DIR/filler" || die "fallocate on the brick's file system failed"
  fi
  dd if=/dev/zero of="$DIR/$DATA_FS_DIR/filler.tail" bs=64K status=none 2>/dev/null || true
  dd if=/dev/zero of="$DIR/$DATA_FS_DIR/filler.tail2" bs=512 status=none 2>/dev/null || true
  log "the brick's file system is full ($(disk_avail) bytes left)"
}

disk_free() {
  rm -f "$DIR/$DATA_FS_DIR/filler" "$DIR/$DATA_FS_DIR/filler.tail" "$DIR/$DATA_FS_DIR/filler.tail2"
  unmark filled
  log "the brick's file system has room again ($(( $(disk_avail) >> 20 )) MiB)"
}

disk_full() {  # SECONDS
  check_seconds "${1:-}"
  on_exit_undo disk_free
  disk_fill
  pause_for "$1"
  disk_free
  clear_undo
}

# --- all at once -------------------------------------------------------------

status() {
  local bpid side
  bpid=$(brick_pid)
  echo "volume=$VOLUME brick_fs=$BRICK_FS"
  if [ -n "$bpid" ]; then
    echo "brick_pid=$bpid brick_port=$(brick_port "$bpid") brick_state=$(proc_state "$bpid")"
  else
    echo "brick_pid= (not running)"
  fi
  for side in a b; do
    echo "client_pid_$side=$(client_pid "$side") attached_$side=$(attached "$side" && echo yes || echo no)"
  done
  [ "$BRICK_FS" != loop ] || echo "brick_free_bytes=$(disk_avail)"
  echo "faults_in_place=$(find "$DIR/faults" -mindepth 1 -printf '%f ' 2>/dev/null)"
}

# Teardown: nothing may hang on a stopped brick or a dead client.
release() {
  local bpid side
  end_running
  bpid=$(brick_pid)
  if [ -n "$bpid" ] && [ "$(proc_state "$bpid")" = T ]; then server_resume; fi
  unmark paused
  if marked filled; then disk_free; fi
  for side in a b; do
    if findmnt -rn --mountpoint "$DIR/mnt/$side" >/dev/null 2>&1 && [ -z "$(client_pid "$side")" ]; then
      timeout "$STEP_TIMEOUT" umount -l "$DIR/mnt/$side" || log "could not detach $DIR/mnt/$side"
    fi
    unmark "killed-$side"
  done
}

recover() {
  local bpid side
  end_running
  bpid=$(brick_pid)
  if [ -z "$bpid" ]; then brick_start
  elif [ "$(proc_state "$bpid")" = T ]; then server_resume; fi
  unmark paused
  if marked filled; then disk_free; fi
  for side in a b; do
    [ -n "$(client_pid "$side")" ] || client_remount "$side"
  done
  for side in a b; do wait_attached "$side"; done
}

# --- MooseFS: the same faults on the master, its chunk server, its clients ---

if [ "$FS" = moosefs ]; then
  # The master in place of the brick.
  server_pause() {
    local pid
    pid=$(master_pid)
    [ -n "$pid" ] || die "no master of this fixture runs"
    kill -STOP "$pid"
    echo "$pid" >"$DIR/faults/paused"
    log "master $pid stopped"
  }

  server_resume() {
    local pid
    pid=$(cat "$DIR/faults/paused" 2>/dev/null || true)
    [ -n "$pid" ] || pid=$(master_pid)
    if [ -n "$pid" ] && [ "$pid" = "$(master_pid)" ]; then
      kill -CONT "$pid"
      log "master $pid goes on"
    else
      log "no stopped master to resume"
    fi
    unmark paused
  }

  brick_start() {
    local t0
    t0=$(now)
    start_master
    unmark brick-down
    log "master $(master_pid) started ($(since "$t0") s)"
  }

  server_restart() {  # SECONDS
    check_seconds "${1:-}"
    local pid side t0
    pid=$(master_pid)
    [ -n "$pid" ] || die "no master of this fixture runs"
    mark brick-down
    on_exit_undo brick_start
    unmark paused
    t0=$(now)
    stop_master
    pid_alive "$pid" && die "master $pid did not end"
    log "master $pid shut down ($(since "$t0") s)"
    pause_for "$1"
    brick_start
    clear_undo
    for side in a b; do
      [ -z "$(client_pid "$side")" ] || wait_attached "$side"
    done
  }

  chunk_stop() {  # SECONDS
    check_seconds "${1:-}"
    local pid
    pid=$(chunk_pid)
    [ -n "$pid" ] || die "no chunk server of this fixture runs"
    echo "$pid" >"$DIR/faults/chunk-paused"
    on_exit_undo chunk_resume
    kill -STOP "$pid"
    log "chunk server $pid stopped"
    pause_for "$1"
    chunk_resume
    clear_undo
  }

  chunk_resume() {
    local pid
    pid=$(cat "$DIR/faults/chunk-paused" 2>/dev/null || true)
    if [ -n "$pid" ] && [ "$pid" = "$(chunk_pid)" ]; then
      kill -CONT "$pid"
      log "chunk server $pid goes on"
    fi
    unmark chunk-paused
  }

  # A client is attached when a lookup through it reaches the master.
  attached() { client_answers "$1"; }

  wait_attached() {  # a|b
    local side=$1 t0 deadline=$((SECONDS + STEP_TIMEOUT))
    t0=$(now)
    until attached "$side"; do
      [ "$SECONDS" -lt "$deadline" ] || { log "mount ${side^^}'s client does not answer after ${STEP_TIMEOUT}s (see $DIR/log/mount-$side.log)"; return 1; }
      sleep 0.1
    done
    log "mount ${side^^}'s client attached ($(since "$t0") s)"
  }

  status() {
    local p side
    echo "namespace=$NETNS data_fs=$BRICK_FS"
    p=$(master_pid)
    echo "master_pid=$p master_state=$( [ -z "$p" ] || proc_state "$p")"
    p=$(chunk_pid)
    echo "chunk_pid=$p chunk_state=$( [ -z "$p" ] || proc_state "$p")"
    for side in a b; do
      echo "client_pid_$side=$(client_pid "$side") attached_$side=$(attached "$side" && echo yes || echo no)"
    done
    [ "$BRICK_FS" != loop ] || echo "data_free_bytes=$(disk_avail)"
    echo "faults_in_place=$(find "$DIR/faults" -mindepth 1 -printf '%f ' 2>/dev/null)"
  }

  # Teardown: nothing may hang on a stopped server or a dead client.
  release() {
    local p side
    end_running
    p=$(master_pid)
    if [ -n "$p" ] && [ "$(proc_state "$p")" = T ]; then server_resume; fi
    unmark paused
    p=$(chunk_pid)
    if [ -n "$p" ] && [ "$(proc_state "$p")" = T ]; then kill -CONT "$p"; fi
    unmark chunk-paused
    if marked filled; then disk_free; fi
    for side in a b; do
      if findmnt -rn --mountpoint "$DIR/mnt/$side" >/dev/null 2>&1 && [ -z "$(client_pid "$side")" ]; then
        timeout "$STEP_TIMEOUT" umount -l "$DIR/mnt/$side" || log "could not detach $DIR/mnt/$side"
      fi
      unmark "killed-$side"
    done
  }

  recover() {
    local p side
    release
    [ -n "$(master_pid)" ] || brick_start
    [ -n "$(chunk_pid)" ] || start_chunk
    for side in a b; do
      [ -n "$(client_pid "$side")" ] || client_remount "$side"
    done
    for side in a b; do wait_attached "$side"; done
  }
fi

# --- main ----------------------------------------------------------------------

DIR=${NETFS_DIR:-}
if [ "${1:-}" = --dir ]; then
  [ $# -ge 2 ] || usage
  DIR=$2
  shift 2
fi
[ $# -ge 1 ] || usage
[ -n "$DIR" ] || die "no fixture: run inside with_netfs.sh, or pass --dir DIR"
DIR=$(realpath -m "$DIR")
[ -f "$DIR/state" ] || die "$DIR holds no fixture state"
state_load
[ -n "$VOLUME" ] || die "$DIR/state names no volume"
mkdir -p "$DIR/faults"

fault=$1
shift
case "$fault" in
  server-stop) [ $# -eq 1 ] || usage; server_stop "$1" ;;
  server-pause) [ $# -eq 0 ] || usage; server_pause ;;
  server-resume) [ $# -eq 0 ] || usage; server_resume ;;
  server-restart) [ $# -eq 1 ] || usage; server_restart "$1" ;;
  client-kill) [ $# -eq 1 ] || usage; client_kill "$(side_arg "$1")" ;;
  client-remount) [ $# -eq 1 ] || usage; client_remount "$(side_arg "$1")" ;;
  connection-reset) [ $# -eq 1 ] || usage; [ "$FS" = gluster ] || die "no connection-reset fault on $FS"
    connection_reset "$(side_arg "$1")" ;;
  chunk-stop) [ $# -eq 1 ] || usage; [ "$FS" = moosefs ] || die "no chunk-stop fault on $FS"; chunk_stop "$1" ;;
  disk-full) [ $# -eq 1 ] || usage; disk_full "$1" ;;
  disk-fill) [ $# -eq 0 ] || usage; disk_fill ;;
  disk-free) [ $# -eq 0 ] || usage; disk_free ;;
  wait-attached)
    if [ $# -eq 0 ]; then wait_attached a && wait_attached b
    else wait_attached "$(side_arg "$1")"; fi ;;
  status) [ $# -eq 0 ] || usage; status ;;
  recover) [ $# -eq 0 ] || usage; recover ;;
  release) [ $# -eq 0 ] || usage; release ;;
  -h|--help|help) usage ;;
  *) log "unknown fault '$fault'"; usage ;;
esac
