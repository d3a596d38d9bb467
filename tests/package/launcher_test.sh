#!/usr/bin/env bash
# korvalux's menu launcher as installed by the package, in a private Xvfb,
# with a scripted stand-in for zenity that answers the dialogs and keeps
# every call's arguments:
#   1. a new game file in a folder, a colour and a name: korvalux's window
#      opens titled with them; Esc ends the game and the launcher with 0;
#   2. the next start offers the remembered choices first and joins the
#      same game again under them; watching asks for no name;
#   3. a refusal of korvalux (the other colour under the same name) is shown
#      in an error dialog with korvalux's message, and not remembered;
#   4. a dialog cancelled ends the launcher quietly, nothing started; a
#      new game file that exists already is refused and asked for again;
#   5. without zenity the launcher says so and ends with 1.
#
# Usage: launcher_test.sh <root the package is installed in>
set -euo pipefail

root=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../shell/xvfb.sh
. "$here/../shell/xvfb.sh"
launcher=$root/usr/games/korvalux-launcher

work=$(mktemp -d "${TMPDIR:-/tmp}/korvalux-launcher-test.XXXXXX")
launcher_pid=""
cleanup() {
  set +eu
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The stand-in: call N writes "--- call N" and its arguments, one a line,
# to $ZENITY_LOG, and answers with line N of $ZENITY_ANSWERS: an exit code,
# a tab, and what it prints (a missing line: code 1, as Cancel).
mkdir -p "$work/bin"
cat >"$work/bin/zenity" <<'STANDIN'
#!/usr/bin/env bash
n=$(($(grep -c '^--- call' "$ZENITY_LOG" 2>/dev/null || true) + 1))
{ echo "--- call $n"; printf '%s\n' "$@"; } >>"$ZENITY_LOG"
line=$(sed -n "${n}p" "$ZENITY_ANSWERS")
[ -n "$line" ] || exit 1
text=${line#*$'\t'}
[ -z "$text" ] || printf '%s\n' "$text"
exit "${line%%$'\t'*}"
STANDIN
chmod +x "$work/bin/zenity"

export XDG_CONFIG_HOME=$work/config
export HOME=$work/home
export ZENITY_LOG=$work/zenity.log
export ZENITY_ANSWERS=$work/answers
mkdir -p "$HOME" "$work/shared"
game=$work/shared/friday.kvx

# Runs the launcher in the background with the answers given as arguments
# ("code<TAB>text" each); a fresh log of the dialogs.
start_launcher() {
  printf '%s\n' "$@" >"$ZENITY_ANSWERS"
  : >"$ZENITY_LOG"
  PATH=$work/bin:$PATH timeout 60 "$launcher" >"$work/launcher.out" 2>&1 &
  launcher_pid=$!
}
# Waits (bounded by the launcher's own timeout) for the launcher's end and
# sets rc to its exit code.
wait_launcher() {
  rc=0
  wait "$launcher_pid" || rc=$?
  launcher_pid=""
}
# The arguments of dialog call $1, one a line.
call() { sed -n "/^--- call $1\$/,/^--- call/p" "$ZENITY_LOG" | grep -v '^--- call'; }
# Fails unless call $1 holds the argument line $2.
call_has() { call "$1" | grep -qxF -- "$2" || fail "$3: dialog $1 lacks '$2': $(call "$1" | tr '\n' ' ')"; }
# Ends the game in the window whose title matches $1 (a regular expression)
# with Esc; the launcher must then end with 0.
leave_game() {
  local id
  if id=$(wait_for_window "$1" 20); then
    close_with_key "$launcher_pid" Escape "$id" || fail "the launcher did not end on Esc in '$1'"
  else
    fail "no korvalux window titled '$1' (windows: $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))"
  fi
  kill "$launcher_pid" 2>/dev/null || true
  wait_launcher
  [ "$rc" -eq 0 ] || fail "the launcher ended with $rc: $(cat "$work/launcher.out")"
}

start_xvfb 1280x800 "$work"
tab=$'\t'

# --- 1. a new game file, White, a name
start_launcher "0${tab}Make a new game file" "0${tab}$work/shared/friday" "0${tab}White" "0${tab}Anna"
leave_game '^friday\.kvx - White \(Anna\) - '
[ -f "$game" ] || fail "no game file $game (the launcher adds .kvx to a name without one)"
call_has 1 "Make a new game file" "first start"
call_has 2 "--save" "first start"
call_has 2 "--filename=$HOME/game.kvx" "first start"
call_has 4 "--entry-text=$(id -un)" "first start (the login name offered)"
settings=$XDG_CONFIG_HOME/korvalux/launcher
grep -qxF "file=$game" "$settings" || fail "the game file is not remembered: $(cat "$settings")"
grep -qxF "name=Anna" "$settings" || fail "the name is not remembered"
grep -qxF "colour=W" "$settings" || fail "the colour is not remembered"

# --- 2. the next start offers the remembered choices and rejoins
start_launcher "0${tab}Open a game file" "0${tab}$game" "0${tab}White" "0${tab}Anna"
leave_game '^friday\.kvx - White \(Anna\) - '
call_has 1 "TRUE" "second start"
[ "$(call 1 | grep -A1 -xF TRUE | tail -n 1)" = "Open a game file" ] || fail "second start: Open is not the first offer"
call_has 2 "--filename=$game" "second start"
[ "$(call 3 | grep -A1 -xF TRUE | tail -n 1)" = "White" ] || fail "second start: White is not offered first"
call_has 4 "--entry-text=Anna" "second start"

# --- 2b. watching: no name asked, the window says so
start_launcher "0${tab}Open a game file" "0${tab}$game" "0${tab}Watch"
leave_game '^friday\.kvx - watching - '
[ "$(grep -c '^--- call' "$ZENITY_LOG")" -eq 3 ] || fail "watching asked for more than file and side: $(cat "$ZENITY_LOG")"
grep -qxF "colour=V" "$settings" || fail "watching is not remembered: $(cat "$settings")"

# --- 3. korvalux refuses: the message in an error dialog
start_launcher "0${tab}Open a game file" "0${tab}$game" "0${tab}Black" "0${tab}Anna" "0${tab}"
wait_launcher
[ "$rc" -eq 1 ] || fail "a refused start ended the launcher with $rc, not 1"
call_has 5 "--error" "refused start"
call 5 | grep -qF "You must use the same color as the last time you played" \
  || fail "the error dialog lacks korvalux's message: $(call 5 | tr '\n' ' ')"
grep -qxF "colour=V" "$settings" || fail "a refused colour took the place of the last one: $(cat "$settings")"

# --- 4. Cancel in the side dialog: nothing starts
start_launcher "0${tab}Open a game file" "0${tab}$game" "1${tab}"
wait_launcher
[ "$rc" -eq 0 ] || fail "a cancelled dialog ended the launcher with $rc"
[ "$(grep -c '^--- call' "$ZENITY_LOG")" -eq 3 ] || fail "dialogs after a Cancel: $(cat "$ZENITY_LOG")"

# --- 4b. a new game file that exists already: said so, then asked again
start_launcher "0${tab}Make a new game file" "0${tab}$game" "0${tab}"
wait_launcher
call_has 3 "--error" "new file that exists"
call 3 | grep -qF "already exists" || fail "new file that exists: $(call 3 | tr '\n' ' ')"
call_has 4 "--radiolist" "new file that exists (asked again)"

# --- 5. without zenity
nozen=$work/nozen
mkdir -p "$nozen"
for tool in sh dirname sed head id mkdir mv rm tr mktemp cat; do ln -s "$(command -v "$tool")" "$nozen/$tool"; done
rc=0
PATH=$nozen "$(command -v timeout)" 20 "$launcher" >"$work/nozen.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "without zenity the launcher ended with $rc, not 1"
grep -q "need zenity, which is not installed" "$work/nozen.out" || fail "without zenity: $(cat "$work/nozen.out")"

if [ "$failures" -ne 0 ]; then
  echo "launcher: $failures check(s) failed" >&2
  exit 1
fi
echo "launcher checks passed"
