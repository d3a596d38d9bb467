#!/usr/bin/env python3
"""mirlanto end to end in real terminals: three copies in tmux panes of 80x25
on one player file. Checks that each copy draws itself and the others, that
plain key presses (no release reports) and key reports with press and release
move a figure, and that ESC ends a copy with exit code 1 and its farewell,
leaving a shell whose terminal settings are as before. Then, each on a file
of its own: an eater that walks onto an idle prey scores as often as the
prey loses a life; copies started together stand on different cells; a
window made smaller shows a notice and nothing of the arena, and the arena
again once it is large enough; a start on 80x24 names the size; a locale
that is not UTF-8 gets no byte above 7Fh; TERM=dumb and keys from /dev/null
end with exit code 13.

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


def banner_shown(text):
    """The banner on the last row. A figure standing on that row covers three
    of its cells, never both ends."""
    last = text.splitlines()[-1] if text else ""
    return "MIRLANTO" in last or "April 1991" in last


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


def block(index, players=PLAYERS):
    with open(players, "rb") as f:
        f.seek(16 * index)
        return f.read(16)


def signed(byte):
    return byte - 256 if byte > 127 else byte


def position(index, players=PLAYERS):
    b = block(index, players)
    return (signed(b[10]), signed(b[11]))


def put_at(index, row, column, players=PLAYERS):
    """Moves a figure by changing its block in the file: the copy takes its
    own block back from the file every tick. Its own write may come in
    between, so this is repeated until the copy shows it."""
    def attempt():
        fd = os.open(players, os.O_WRONLY)
        try:
            os.pwrite(fd, bytes([row, column]), 16 * index + 10)
        finally:
            os.close(fd)
        time.sleep(0.3)
        return position(index, players) == (row, column)
    return wait_for(attempt, timeout=10, interval=0)


def step_columns(before, after):
    """Columns moved to the right on a wrapping row of 26 cells."""
    return ((after - before) // 3) % 26


def start_copy(name, face, directory=WORK, columns=80, rows=25, prefix=""):
    tmux("new-session", "-d", "-s", name, "-x", str(columns), "-y", str(rows), "bash --norc --noprofile")
    tmux("send-keys", "-t", name,
         f"cd {directory} && stty -g > {name}.stty && {prefix}{MIRLANTO} {name} {face}; echo EXIT=$?", "Enter")


def new_file(name, blocks):
    directory = os.path.join(WORK, name)
    os.mkdir(directory)
    players = os.path.join(directory, "mirlanto.dat")
    with open(players, "wb") as f:
        f.write(bytes(16 * blocks))
    return directory, players


def exit_code(name, timeout=15.0):
    text = wait_for(lambda: re.search(r"EXIT=(\d+)", pane(name)), timeout=timeout)
    return int(text.group(1)) if text else None


def chases():
    """The eater (phase 0) walks onto an idle prey (phase 1) ten times.
    Returns the eater's window, its copy still playing."""
    directory, players = new_file("chase", 2)
    start_copy("prey", "P", directory)
    check(wait_for(lambda: block(0, players)[0] == 8), "the prey claimed block 0")
    # The eater starts ten seconds after the prey: then the prey's prey
    # phase and the eater's eating phase fall together.
    wait_for(lambda: block(0, players)[15] >= 10, timeout=20)
    start_copy("eater", "E", directory)
    check(wait_for(lambda: block(1, players)[0] == 8), "the eater claimed block 1")
    def phases_meet(last_second):
        """The prey in its prey phase and the eater in its eating phase, each
        for a few seconds more."""
        prey_seconds, eater_seconds = block(0, players)[15], block(1, players)[15]
        return 10 <= prey_seconds % 20 <= 10 + last_second and eater_seconds % 20 <= last_second

    meetings = 0
    end = time.monotonic() + 180
    while meetings < 10 and block(0, players)[0] == 8 and time.monotonic() < end:
        if not phases_meet(5):
            time.sleep(0.2)
            continue
        # The eater first, so that the prey is never put onto its cell.
        if not (put_at(1, 0, 17, players) and put_at(0, 0, 20, players)):
            continue
        # Placing takes longer on a busy machine: the phases must still meet.
        if not phases_meet(7):
            continue
        points, lives = signed(block(1, players)[13]), signed(block(0, players)[12])
        tmux("send-keys", "-t", "eater", "Right")
        if wait_for(lambda: signed(block(1, players)[13]) > points and
                    (signed(block(0, players)[12]) < lives or block(0, players)[0] != 8), timeout=10):
            meetings += 1
    points, lives = signed(block(1, players)[13]), signed(block(0, players)[12])
    check(meetings == 10, f"10 meetings made ({meetings})")
    check(points >= 9 and abs(points - (9 - lives)) <= 1,
          f"the eater's points ({points}) and the prey's lost lives ({9 - lives}) agree")
    check(lives == -1 and exit_code("prey") == 3, f"the prey is out after ten meetings (lives {lives})")
    return "eater"


def resize(name):
    """Too small a window shows the notice and no figure; the frame comes back."""
    tmux("resize-window", "-t", name, "-x", "60", "-y", "20")
    text = wait_for(lambda: "here: make this terminal larger" in pane(name) and pane(name))
    check(bool(text), "a 60x20 window shows the size notice")
    time.sleep(1.0)
    text = pane(name)
    check(not re.search(OWN.pattern + "|░|MIRLANTO", text), "nothing of the arena while the window is too small")
    check(len([line for line in text.splitlines() if line.strip()]) == 1, "the notice is one line")
    tmux("resize-window", "-t", name, "-x", "80", "-y", "25")
    check(bool(wait_for(lambda: OWN.search(pane(name)) and banner_shown(pane(name)))),
          "back at 80x25 the frame is drawn again")
    check("make this terminal larger" not in pane(name), "and the notice is gone")
    tmux("send-keys", "-t", name, "Escape")
    check(exit_code(name) == 1, "ESC ends the resized copy")


def started_together():
    """Two copies started at once stand on different cells. Their cells are
    random, so a pair still shares one in about one start of 600: such a pair
    is started again, up to three pairs."""
    for attempt in range(3):
        directory, players = new_file(f"together{attempt}", 2)
        for name in ("one", "two"):
            tmux("new-session", "-d", "-s", name, "-x", "80", "-y", "25", "bash --norc --noprofile")
        for name in ("one", "two"):
            tmux("send-keys", "-t", name, f"cd {directory} && {MIRLANTO} {name} {name[0]}; echo EXIT=$?", "Enter")
        claimed = wait_for(lambda: all(block(i, players)[0] == 8 for i in range(2)))
        cells = {position(i, players) for i in range(2)}
        for name in ("one", "two"):
            tmux("send-keys", "-t", name, "Escape")
            exit_code(name)
            tmux("kill-session", "-t", name)
        if not claimed or len(cells) == 2:
            break
    check(bool(claimed) and len(cells) == 2, f"copies started together stand on different cells {cells}")


def terminals_that_do_not_fit():
    directory, _ = new_file("unfit", 1)
    start_copy("short", "s", directory, rows=24)
    check(exit_code("short") == 13, "a start on 80x24 ends with exit code 13")
    check("This terminal has 80 columns and 24 rows." in pane("short"), "and names the size it found")
    for name, prefix in (("dumb", "TERM=dumb "), ("nullin", "</dev/null ")):
        start_copy(name, "d", directory, prefix=prefix)
        check(exit_code(name) == 13, f"{prefix.strip()} ends with exit code 13")
        check("Video mode must be TEXT 80 X 25." in pane(name), f"{prefix.strip()} says why")


def ascii_locale():
    directory, players = new_file("ascii", 1)
    raw = os.path.join(directory, "raw")
    tmux("new-session", "-d", "-s", "ascii", "-x", "80", "-y", "25", "bash --norc --noprofile")
    tmux("pipe-pane", "-t", "ascii", "-o", f"cat >> {raw}")
    tmux("send-keys", "-t", "ascii", f"cd {directory} && LC_ALL=C LANG=C {MIRLANTO} ascii a; echo EXIT=$?",
         "Enter")
    check(wait_for(lambda: block(0, players)[0] == 8), "the LANG=C copy plays")
    check(bool(wait_for(lambda: re.search(r"[\[<][@O][\]>]", pane("ascii")))), "its figure is drawn in ASCII")
    tmux("send-keys", "-t", "ascii", "Right")
    time.sleep(1.2)
    tmux("send-keys", "-t", "ascii", "Escape")
    check(exit_code("ascii") == 1, "ESC ends the LANG=C copy")
    time.sleep(0.3)
    with open(raw, "rb") as f:
        data = f.read()
    high = [b for b in data if b > 0x7F]
    check(len(data) > 2000 and not high, f"no byte above 7Fh of {len(data)} ({len(high)} found)")


def main():
    with open(PLAYERS, "wb") as f:
        f.write(bytes(16 * 8))
    names = [("alice", "A"), ("bob", "B"), ("carol", "C")]
    for i, (name, face) in enumerate(names):
        start_copy(name, face)
        # One after the other, so that block i belongs to copy i.
        check(wait_for(lambda: block(i)[0] == 8), f"{name} claimed block {i}")

    # Spread the copies over the free row 23; then each copy sees itself and
    # the two others.
    for i, column in enumerate((5, 32, 62)):
        check(put_at(i, 23, column), f"{names[i][0]} put on row 23")
    for name, face in names:
        others = [f for _, f in names if f != face]
        def sees_all():
            text = pane(name)
            return OWN.search(text) and all(re.search(f"[←(]{o}[→)]", text) for o in others)
        check(wait_for(sees_all), f"{name} shows its own figure and the others' ({', '.join(others)})")
        check(banner_shown(pane(name)), f"{name} shows the banner on the last row")

    # Plain key presses (the terminal reports no releases): one Right press
    # moves alice one cell along the free row 0, and no more.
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
    check(step_columns(20, stopped_at[1]) == 1, f"one press, one cell ({stopped_at})")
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

    resize(chases())
    started_together()
    terminals_that_do_not_fit()
    ascii_locale()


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
