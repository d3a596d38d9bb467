#!/usr/bin/env python3
"""mirlanto end to end in real terminals: three copies in tmux panes of 80x25
on one player file. Checks that each copy draws itself and the others, that
plain key presses (no release reports) and key reports with press and release
move a figure, and that ESC ends a copy with exit code 1 and its farewell,
leaving a shell whose terminal settings are as before.

Usage: arena_e2e.py <path to mirlanto>. Every wait is bounded."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MIRLANTO = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/mirlanto"
WORK = tempfile.mkdtemp(prefix="mirlanto-e2e-")
SOCKET = os.path.join(WORK, "tmux.sock")
PLAYERS = os.path.join(WORK, "mirlanto.dat")
FAREWELLS = [
    "Are you giving up, coward ?!?",
    "The BOSS is coming, I presume !!",
    "Are you sure I'm not a virus !?!",
    "If you touch any key I'll destroy all your data !!! (I'm joking)",
]
OWN = re.compile("[◄<][☺☻][►>]")
failures = []


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-S", SOCKET, "-f", "/dev/null", *args], check=check,
                          capture_output=True, text=True, timeout=20).stdout


def pane(name):
    return tmux("capture-pane", "-p", "-t", name)


def wait_for(what, timeout=15.0, interval=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(interval)
    return what()


def check(ok, message):
    print(("ok   " if ok else "FAIL ") + message, flush=True)
    if not ok:
        failures.append(message)
    return ok


def block(index):
    with open(PLAYERS, "rb") as f:
        f.seek(16 * index)
        return f.read(16)


def position(index):
    b = block(index)
    return (b[10] - 256 if b[10] > 127 else b[10], b[11] - 256 if b[11] > 127 else b[11])


def put_at(index, row, column):
    """Moves a figure by changing its block in the file: the copy takes its
    own block back from the file every tick. Its own write may come in
    between, so this is repeated until the copy shows it."""
    def attempt():
        fd = os.open(PLAYERS, os.O_WRONLY)
        try:
            os.pwrite(fd, bytes([row, column]), 16 * index + 10)
        finally:
            os.close(fd)
        time.sleep(0.3)
        return position(index) == (row, column)
    return wait_for(attempt, timeout=10, interval=0)


def step_columns(before, after):
    """Columns moved to the right on a wrapping row of 26 cells."""
    return ((after - before) // 3) % 26


def start_copy(name, face):
    tmux("new-session", "-d", "-s", name, "-x", "80", "-y", "25", "bash --norc --noprofile")
    tmux("send-keys", "-t", name,
         f"cd {WORK} && stty -g > {name}.stty && {MIRLANTO} {name} {face}; echo EXIT=$?", "Enter")


def main():
    with open(PLAYERS, "wb") as f:
        f.write(bytes(16 * 8))
    names = [("alice", "A"), ("bob", "B"), ("carol", "C")]
    for i, (name, face) in enumerate(names):
        start_copy(name, face)
        # One after the other, so that block i belongs to copy i.
        check(wait_for(lambda: block(i)[0] == 8), f"{name} claimed block {i}")

    # Copies started in the same second start on the same cell; spread them
    # over the free row 23. Then each copy sees itself and the two others.
    for i, column in enumerate((5, 32, 62)):
        check(put_at(i, 23, column), f"{names[i][0]} put on row 23")
    for name, face in names:
        others = [f for _, f in names if f != face]
        def sees_all():
            text = pane(name)
            return OWN.search(text) and all(re.search(f"[←(]{o}[→)]", text) for o in others)
        check(wait_for(sees_all), f"{name} shows its own figure and the others' ({', '.join(others)})")
        check("MIRLANTO" in pane(name).splitlines()[-1], f"{name} shows the banner on the last row")

    # Plain key presses (the terminal reports no releases): one Right press
    # moves alice a few cells along the free row 0, then she stops.
    check(put_at(0, 0, 20), "alice put on row 0")
    time.sleep(0.3)
    tmux("send-keys", "-t", "alice", "Right")
    moved = wait_for(lambda: step_columns(20, position(0)[1]) > 0, timeout=5)
    check(moved, f"a plain Right press moves alice (column {position(0)[1]})")
    time.sleep(1.5)
    stopped_at = position(0)
    time.sleep(0.6)
    check(position(0) == stopped_at and stopped_at[0] == 0,
          f"without repeats alice stops again ({stopped_at}, then {position(0)})")
    check(bool(re.search(OWN, pane("alice").splitlines()[0])), "alice's figure is drawn on row 0 of her screen")
    check(bool(re.search("[←(]A[→)]", pane("bob").splitlines()[0])), "bob sees alice on row 0")

    # Key reports with releases: a release report switches bob to exact
    # mode; a Right press then holds until its release, far longer than a
    # plain press.
    check(put_at(1, 0, 20), "bob put on row 0")
    tmux("send-keys", "-t", "bob", "-H", *"1b 5b 31 3b 31 3a 33 42".split())  # release of Down
    time.sleep(0.5)
    start = position(1)
    tmux("send-keys", "-t", "bob", "-H", *"1b 5b 31 3b 31 3a 31 43".split())  # press of Right
    time.sleep(1.5)
    mid = position(1)
    time.sleep(0.6)
    late = position(1)
    check(late != mid, f"bob keeps moving while Right is held ({start} {mid} {late})")
    tmux("send-keys", "-t", "bob", "-H", *"1b 5b 31 3b 31 3a 33 43".split())  # release of Right
    time.sleep(0.5)
    released = position(1)
    time.sleep(0.6)
    check(position(1) == released and released[0] == 0, f"bob stops on the release ({released}, then {position(1)})")

    # ESC ends a copy: exit code 1, a farewell line, the block released, and
    # the shell works with the terminal settings it had.
    for name, index in (("carol", 2), ("alice", 0)):
        tmux("send-keys", "-t", name, "Escape")
        text = wait_for(lambda: re.search(r"EXIT=\d", pane(name)) and pane(name)) or pane(name)
        if not check("EXIT=1" in text, f"ESC ends {name} with exit code 1"):
            print(text)
        check(any(line in text for line in FAREWELLS), f"{name} says farewell")
        check(bool(re.search(r"\(\d lives and \d+ points in \d+ minutes and \d+ seconds\)", text)),
              f"{name} prints the score line")
        check(block(index)[0] == 7, f"{name}'s block released")
        tmux("send-keys", "-t", name, f"stty -g | cmp -s - {name}.stty && echo TTY-$((40+2))-SAME", "Enter")
        check(bool(wait_for(lambda: "TTY-42-SAME" in pane(name))), f"{name}'s shell works with the same settings")

    check(bool(wait_for(lambda: not re.search("[←(]C[→)]", pane("bob")))), "bob no longer shows carol")
    tmux("send-keys", "-t", "bob", "Escape")
    check(bool(wait_for(lambda: "EXIT=1" in pane("bob"))), "ESC ends bob with exit code 1")


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux missing")
        sys.exit(1)
    os.environ.pop("TMUX", None)
    os.environ["TERM"] = "xterm-256color"
    os.environ["LANG"] = "C.UTF-8"
    try:
        main()
    finally:
        tmux("kill-server", check=False)
        if not failures:
            shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("all passed")
