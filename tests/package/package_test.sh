#!/usr/bin/env bash
# Builds the .deb with cpack, unpacks it with dpkg -x into a scratch root
# under TMPDIR and checks what a user gets: exactly the two programs, their
# manual pages, korvalux's menu entry and icon, a control file with the
# version, section and library dependencies, and programs that run from the
# unpacked root and print their usage texts.
#
# Usage: package_test.sh <cpack> <CPackConfig.cmake>
set -euo pipefail

cpack=$1
config=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/korvalux-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- build the package into its own folder
if ! "$cpack" --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  find "$work/out" -name '*.log' -exec tail -n 40 {} + >&2 || true
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: expected one .deb, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvalux-mirlanto ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.0.0 ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for lib in libc6 libsdl2-2.0-0 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: '$depends'"
done

# --- contents: these files and nothing else (no tests, benchmarks, helpers)
expected="./usr/bin/korvalux
./usr/bin/korvalux-engine
./usr/bin/mirlanto
./usr/bin/mirlanto-bot
./usr/share/applications/korvalux.desktop
./usr/share/icons/hicolor/scalable/apps/korvalux.svg
./usr/share/man/man6/korvalux-engine.6.gz
./usr/share/man/man6/korvalux.6.gz
./usr/share/man/man6/mirlanto-bot.6.gz
./usr/share/man/man6/mirlanto.6.gz"
expected=$(echo "$expected" | sort)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$actual" != "$expected" ]; then
  fail "package contents differ from the expected list"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

root="$work/root"
mkdir -p "$root"
dpkg -x "$deb" "$root"

# --- the installed programs print their usage texts
run_dir="$work/run"
mkdir -p "$run_dir"
# Runs an installed program without arguments, stdin from /dev/null and no
# X display; checks its exit status and the lines its usage must contain.
check_usage() {
  local prog=$1 want_rc=$2
  shift 2
  local rc=0
  (cd "$run_dir" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$root/usr/bin/$prog") \
    </dev/null >"$work/$prog.out" 2>&1 || rc=$?
  [ "$rc" -eq "$want_rc" ] || fail "$prog without arguments ended with $rc, not $want_rc"
  local line
  for line in "$@"; do
    grep -qF -- "$line" "$work/$prog.out" || fail "$prog's usage lacks '$line'"
  done
}
check_usage korvalux 1 \
  "KORVALUX version" \
  "Usage: KORVALUX <game> [ <player> <color> ]" \
  "<color>:  B(lack) or W(hite)" \
  "Return codes (ERRORLEVEL): 0 - ok, 1 - error."
check_usage mirlanto 50 \
  "MIRLANTO  Version 1.0" \
  "Usage: MIRLANTO <name> <f>" \
  "Use the arrows keys to control yourself"
check_usage korvalux-engine 1 \
  "Usage: KORVALUX-ENGINE <game> <player> <color>"
check_usage mirlanto-bot 50 \
  "Usage: MIRLANTO-BOT <name> <f> [--level N]"
[ -z "$(ls -A "$run_dir")" ] || fail "the usage runs left files behind: $(ls -A "$run_dir")"

# --- manual pages render without warnings
for page in korvalux mirlanto korvalux-engine mirlanto-bot; do
  gz="$root/usr/share/man/man6/$page.6.gz"
  [ -f "$gz" ] || { fail "no manual page $page.6.gz"; continue; }
  warnings=$(zcat "$gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $page.6"
  [ -z "$warnings" ] || fail "groff warnings for $page.6: $warnings"
  zcat "$gz" | grep -q "^\.SH EXIT STATUS" || fail "$page.6 has no EXIT STATUS section"
done

# --- menu entry and icon
desktop="$root/usr/share/applications/korvalux.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "korvalux.desktop is not valid"
else
  fail "desktop-file-validate is not installed (tools/install-deps.sh installs it)"
fi
grep -qx "Exec=korvalux" "$desktop" || fail "korvalux.desktop does not run korvalux"
grep -qx "Icon=korvalux" "$desktop" || fail "korvalux.desktop does not name the icon"
grep -q "<svg" "$root/usr/share/icons/hicolor/scalable/apps/korvalux.svg" || fail "korvalux.svg is not an SVG"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
