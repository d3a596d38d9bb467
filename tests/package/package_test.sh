#!/usr/bin/env bash
# Builds the .deb with cpack, checks it with lintian, installs it with
# dpkg -i into a fresh root under TMPDIR and checks what a user gets:
# exactly the two programs, korvalux's launcher and the two computer
# players, their manual pages,
# korvalux's menu entry and icon, the AppStream descriptions (valid for
# appstreamcli), the copyright file and change log, a control file with the
# version, section and dependencies, programs that run from that root and
# print their usage texts, and the launcher's dialogs (launcher_test.sh).
#
# lintian may report nothing but the placeholder's address that no mail
# reaches (bogus-mail-host, in the control file and in the change log's
# signature), and that only while the Maintainer is that placeholder (the
# builder names the real one with -DPACKAGE_MAINTAINER).
#
# Usage: package_test.sh <cpack> <CPackConfig.cmake>
set -euo pipefail

cpack=$1
config=$2
here=$(cd "$(dirname "$0")" && pwd)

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
maintainer=$(field Maintainer)
[ -n "$maintainer" ] || fail "no Maintainer"
description=$(field Description)
for words in "in a window" "inside a terminal that" "can show pictures"; do
  [[ "$description" == *"$words"* ]] || fail "the Description does not say '$words'"
done
depends=$(field Depends)
for lib in libc6 libsdl2-2.0-0 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: '$depends'"
done
[ "$(field Recommends)" = "zenity, stockfish" ] || fail "Recommends is '$(field Recommends)', not 'zenity, stockfish'"

# --- lintian: nothing at its default level but the placeholder's address
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --allow-root "$deb" 2>&1) || true
  allowed='^E: korvalux-mirlanto: bogus-mail-host(-in-debian-changelog)? '
  [[ "$maintainer" == *"@localhost>" ]] || allowed='^$'
  findings=$(grep -E '^[EWX]: ' <<<"$lintian_out" | grep -Ev "$allowed" || true)
  [ -z "$findings" ] || fail "lintian: $findings"
  echo "lintian: $(grep -cE '^[EW]: ' <<<"$lintian_out" || true) finding(s) with Maintainer $maintainer"
else
  fail "lintian is not installed (tools/install-deps.sh installs it)"
fi

# --- contents: these files and nothing else (no tests, benchmarks, helpers)
expected="./usr/games/korvalux
./usr/games/korvalux-engine
./usr/games/korvalux-launcher
./usr/games/mirlanto
./usr/games/mirlanto-bot
./usr/share/applications/korvalux.desktop
./usr/share/doc/korvalux-mirlanto/changelog.gz
./usr/share/doc/korvalux-mirlanto/copyright
./usr/share/icons/hicolor/scalable/apps/korvalux.svg
./usr/share/man/man6/korvalux-engine.6.gz
./usr/share/man/man6/korvalux-launcher.6.gz
./usr/share/man/man6/korvalux.6.gz
./usr/share/man/man6/mirlanto-bot.6.gz
./usr/share/man/man6/mirlanto.6.gz
./usr/share/metainfo/org.example.korvalux_mirlanto.korvalux.metainfo.xml
./usr/share/metainfo/org.example.korvalux_mirlanto.mirlanto.metainfo.xml"
expected=$(echo "$expected" | sort)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$actual" != "$expected" ]; then
  fail "package contents differ from the expected list"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

# --- installed with dpkg into a fresh root: an empty package database,
# whose missing libraries are the host's (the programs run with those)
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
if ! dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log" >&2
  echo "FAIL: dpkg -i into a fresh root failed" >&2
  exit 1
fi
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' korvalux-mirlanto)" = "install ok installed" ] \
  || fail "dpkg does not list the package as installed in the fresh root"

# --- the installed programs print their usage texts
run_dir="$work/run"
mkdir -p "$run_dir"
# Runs an installed program without arguments, stdin from /dev/null and no
# X display; checks its exit status and the lines its usage must contain.
check_usage() {
  local prog=$1 want_rc=$2
  shift 2
  local rc=0
  (cd "$run_dir" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$root/usr/games/$prog") \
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
for page in korvalux korvalux-launcher korvalux-engine mirlanto mirlanto-bot; do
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
grep -qx "Exec=korvalux-launcher" "$desktop" || fail "korvalux.desktop does not run the launcher"
grep -qx "Terminal=false" "$desktop" || fail "korvalux.desktop opens a terminal"
grep -qx "Icon=korvalux" "$desktop" || fail "korvalux.desktop does not name the icon"
grep -q "<svg" "$root/usr/share/icons/hicolor/scalable/apps/korvalux.svg" || fail "korvalux.svg is not an SVG"

# --- AppStream: both descriptions valid, without a single remark
if command -v appstreamcli >/dev/null; then
  for xml in "$root"/usr/share/metainfo/*.metainfo.xml; do
    if ! out=$(appstreamcli validate --no-net --no-color "$xml" 2>&1) || grep -qE '^ *[EWI]: ' <<<"$out"; then
      fail "appstreamcli validate $(basename "$xml"): $out"
    fi
  done
  grep -q "<image>.*/docs/start_white.png</image>" "$root"/usr/share/metainfo/*korvalux.metainfo.xml \
    || fail "korvalux's AppStream description has no screenshot from docs/"
else
  fail "appstreamcli is not installed (tools/install-deps.sh installs it)"
fi

# --- the licence: the machine-readable copyright file names the MIT licence
copyright=$root/usr/share/doc/korvalux-mirlanto/copyright
head -n 1 "$copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  || fail "the copyright file is not in the machine-readable format"
grep -qx "License: Expat" "$copyright" || fail "the copyright file does not name the MIT (Expat) licence"
zcat "$root/usr/share/doc/korvalux-mirlanto/changelog.gz" | head -n 1 | grep -q "^korvalux-mirlanto (1.0.0)" \
  || fail "the change log does not start with this version"

# --- the launcher behind the menu entry
if ! bash "$here/launcher_test.sh" "$root"; then
  fail "the launcher checks failed"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
