# Shell helpers for tests that show windows: a private Xvfb server and
# bounded waits for windows. Source it; needs Xvfb and xdotool.

# Starts Xvfb with one screen of $1 (WxH) on a display it picks itself and
# sets DISPLAY and XVFB_PID; $2 is a scratch folder for the display number.
# Fails when the server has not answered within 10 seconds.
start_xvfb() {
  local size=$1 scratch=$2 i
  rm -f "$scratch/xvfb-display"
  Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp -noreset 5>"$scratch/xvfb-display" \
    >"$scratch/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for i in $(seq 100); do
    if [ -s "$scratch/xvfb-display" ]; then
      DISPLAY=:$(tr -dc 0-9 <"$scratch/xvfb-display")
      export DISPLAY
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2
  return 1
}

# Stops the server that start_xvfb started (and only that one): asked to
# end, then killed when it is still there after 5 seconds.
stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
}

# Prints the id of the first visible window whose title matches the regular
# expression $1, once there is one; fails after $2 seconds.
wait_for_window() {
  local title=$1 seconds=$2 id
  for _ in $(seq $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Types key $1 (an X keysym name) into window $2, as a keyboard would: the
# window is given the focus, then the key is pressed and released through
# XTEST. (`xdotool key --window` sends the press through XTEST while the
# window has the focus, but the release to the window itself when by then it
# has gone: a program that closes its window on the press leaves the key
# held in the server, and the next window to get the focus finds it held and
# takes it as pressed.) Fails when the window is no longer there.
send_key() {
  timeout 10 xdotool windowfocus --sync "$2" key "$1" 2>/dev/null
}

# Ends the programs behind windows $3... with key $2 (Escape, say) and waits
# until process $1 has ended: the key goes to each window every half second
# (a window may show before its program reads keys), for at most 20
# seconds. Fails when the process is still there then.
close_with_key() {
  local pid=$1 key=$2 id
  shift 2
  for _ in $(seq 40); do
    for id in "$@"; do send_key "$key" "$id" || true; done
    for _ in 1 2 3 4 5; do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
  done
  return 1
}

# Sets X, Y, WIDTH and HEIGHT to the geometry of window $1.
window_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9-]+$')"
}
