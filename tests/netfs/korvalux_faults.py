#!/usr/bin/env python3
"""korvalux copies playing across the fixture's two mounts through faults of
the network drive (faults.sh), run inside with_netfs.sh (GlusterFS's
coherent set, or MooseFS; each has its own table of faults):

  tests/netfs/with_netfs.sh --fs gluster|moosefs tests/netfs/korvalux_faults.py \\
      --korvalux build/korvalux [--long] [--cases NAME,...]

Each case of the table below gets a fresh game file on the volume: White
"Alice" joins it through mount A, Black "Bob" and a watcher through mount B,
each in an SDL window of its own in a private X server (Xvfb), driven with
XTest clicks and keys; two moves of a knight dance are made and seen on the
other screens. Then the fault is put in place, White clicks its next move at
once, and the test checks, with bounded waits:

  message   the copies the fault touches say so in their window title
            (" - waiting for the drive (N s)" or " - drive not answering:
            REASON") within 1 s of the fault; the copies on a mount the
            fault leaves alone never do;
  esc       (when the case says so) Esc on the watcher during the fault: its
            window is gone and its message is out within 1 s; its process
            ends (exit 1) once the drive is back;
  resume    the move clicked during the fault is in the game file after the
            drive's return, or its player was told it is not; then the
            player on turn moves, and the move shows on the other player's
            screen within 5 s; no copy ended but those told to;
  seat      a second "Alice W" started through mount B during the fault (or
            right after it when calls through B hang or fail meanwhile) is
            refused, or the first Alice ends saying her seat was taken; never
            do both play; the record read through both mounts names Alice
            and Bob and holds every move made;
  history   the PGN history beside the game file holds every move made, or
            a game from their position (SetUp and FEN) continuing them;
  leave     every copy still running leaves with Esc: its window goes, it
            exits 0 and the record shows both players gone;
  undefined no copy ever prints "Undefined error".

Cases marked long are run only with --long (or NETFS_KORVALUX_FAULTS_LONG=1).
Each case ends with faults.sh recover. One line a check, with the times
measured and the load average, then a summary line; exit 1 when any check
failed, 2 when the run could not be set up.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from arena_faults import (FAULTS, Fault, fault_table_setup, faults_cmd, kill_and_remount,  # noqa: E402
                          note_times)
from korvalux_x import (KNIGHT_DANCE, XK_ESCAPE, X, Session, centre, place, square_box,  # noqa: E402
                        windows_of)
from proc_figures import load  # noqa: E402

RECORD = 199
NAMES = ("Alice", "Bob")
TITLE_NOTES = (" - waiting for the drive (", " - drive not answering: ")
SAN = {("g1", "f3"): "Nf3", ("g8", "f6"): "Nf6", ("f3", "g1"): "Ng1", ("f6", "g8"): "Ng8"}
START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"

MESSAGE_LIMIT = 1.0  # s from the fault to the note in the title
ESC_LIMIT = 1.0      # s from Esc to the window gone and the message out
RESUME_LIMIT = 5.0   # s for the move clicked during the fault to be settled, and for the next to show
SHOW_LIMIT = 10.0    # s for a move to show when no fault is in place
SEAT_LIMIT = 15.0    # s for the second Alice to be refused or the first to end
LEAVE_LIMIT = 8.0    # s for the copies to leave at the end
TICK = 0.05          # s between two looks at the titles

# Texts in the copies' output (stdout and stderr).
PATTERNS = {
    "hung": "does not answer; ",
    "not_in": "last move is not in",
    "seat_taken": "was taken while the drive was away",
    "name_in_use": "using your name",
    "color_in_use": "The color you chose is in use",
    "in_progress": "in progress",
    "drive_down": "does not answer; try again",
    "undefined": "Undefined error",
}
REFUSALS = ("name_in_use", "color_in_use", "in_progress", "drive_down")


class Case:
    """One fault: the command that puts it in place (and undoes it, for the
    timed faults), the lines of faults.sh that tell when it took effect and
    when the drive is back, the mounts whose copies it touches; whether the
    watcher leaves with Esc during it, whether the second Alice starts
    during it or once the drive is back, and whether the history is grown to
    the end of a disk block first (so that its next move needs a new one)."""

    def __init__(self, name, command, fault_line, back_line, touched, esc=False, seat_during=True, long=False,
                 full_history=False, resume_limit=None, open=""):
        self.name = name
        # How soon after the drive's return the move in flight is settled.
        self.resume_limit = RESUME_LIMIT if resume_limit is None else resume_limit
        # Why korvalux does not handle this fault yet: the case then runs
        # only when named with --cases.
        self.open = open
        self.full_history = full_history
        self.command = command
        self.fault_line = re.compile(fault_line)
        self.back_line = re.compile(back_line)
        self.touched = touched
        self.esc = esc
        self.seat_during = seat_during
        self.long = long


CASES = [
    # Every call through both mounts hangs: the second Alice could only hang
    # too, so she comes once the brick goes on.
    Case("server-stop-5s", faults_cmd("server-stop", "5"), r"brick \d+ stopped", r"brick \d+ goes on", "AB",
         esc=True, seat_during=False),
    Case("server-stop-40s", faults_cmd("server-stop", "40"), r"brick \d+ stopped", r"brick \d+ goes on", "AB",
         esc=True, seat_during=False, long=True),
    # Every lock is gone with the brick: the second Alice comes right after.
    Case("server-restart-5s", faults_cmd("server-restart", "5"), r"brick \d+ killed", r"started on port", "AB",
         seat_during=False),
    # Alice's mount loses its locks: the second Alice on mount B comes at once.
    Case("client-kill-A", kill_and_remount("A", 3), r"client \d+ killed", r"mount A's client attached", "A"),
    Case("connection-reset-A", faults_cmd("connection-reset", "A"), r"connection to the brick reset",
         r"mount A's client attached", "A"),
    # The record is written in place and goes on; the history's next move
    # needs a new block of the disk and fails until there is room again.
    Case("disk-full-20s", faults_cmd("disk-full", "20"), r"file system is full", r"has room again", "",
         full_history=True),
]

# MooseFS: a stopped master hangs every call that needs it on both mounts; a
# restarted one keeps every session and lock. A killed client's locks (Alice's
# seat among them) outlive it until the master drops its session, a minute
# or more: Alice, back through the remounted mount, finds her seat held with
# her own mark and plays on, and the second Alice is refused meanwhile.
MOOSEFS_CASES = [
    Case("server-stop-5s", faults_cmd("server-stop", "5"), r"master \d+ stopped", r"master \d+ goes on", "AB",
         esc=True, seat_during=False),
    Case("server-stop-40s", faults_cmd("server-stop", "40"), r"master \d+ stopped", r"master \d+ goes on", "AB",
         esc=True, seat_during=False, long=True),
    # The master keeps every session and lock; a call in flight while it was
    # away returns some 10 s after it is back.
    Case("server-restart-5s", faults_cmd("server-restart", "5"), r"master \d+ shut down", r"master \d+ started",
         "AB", seat_during=False, resume_limit=20.0),
    Case("chunk-stop-5s", faults_cmd("chunk-stop", "5"), r"chunk server \d+ stopped", r"chunk server \d+ goes on",
         "AB", seat_during=False),
    Case("client-kill-A", kill_and_remount("A", 3), r"client \d+ killed", r"mount A's client attached", "A"),
    # A write that needs a new chunk while the chunk server is full is
    # retried by the client far past the fault, and locks fail meanwhile.
    Case("disk-full-20s", faults_cmd("disk-full", "20"), r"file system is full", r"has room again", "",
         full_history=True,
         open="the history's write hangs in the client's retries long after the disk has room again"),
]
TABLES = {"gluster": CASES, "moosefs": MOOSEFS_CASES}


def read_file(path, size=None, timeout=5.0):
    """The bytes of a file (its first `size`), or None when the read fails or
    does not return within `timeout` (a hung read only holds up its thread)."""
    got = {}

    def read():
        try:
            with open(path, "rb") as f:
                got["data"] = f.read() if size is None else f.read(size)
        except OSError as e:
            got["error"] = e

    t = threading.Thread(target=read, daemon=True)
    t.start()
    t.join(timeout)
    return got.get("data")


class Record:
    """The fields of a game record the checks look at."""

    def __init__(self, data):
        self.ok = data is not None and len(data) == RECORD and data[:11] == b"KORVALUXini" and \
            data[187:198] == b"KORVALUXend"
        self.data = data or b""
        if not self.ok:
            return
        self.turn = data[12]
        self.names = tuple(data[13 + 9 * c:22 + 9 * c].split(b"\0", 1)[0].decode("latin-1") for c in (0, 1))
        self.present = data[31:33].decode("latin-1")
        self.last_move = tuple(data[183:187])

    def piece(self, colour, square):
        col, row = ord(square[0]) - ord("a"), int(square[1]) - 1
        return chr(self.data[33 + colour * 64 + row * 8 + col])

    def knights(self):
        """Where the dancing knights stand: (White's, Black's)."""
        w = "f3" if self.piece(0, "f3") == "H" else "g1" if self.piece(0, "g1") == "H" else "?"
        b = "f6" if self.piece(1, "f6") == "H" else "g8" if self.piece(1, "g8") == "H" else "?"
        return w, b

    def describe(self):
        if not self.ok:
            return f"no game record ({len(self.data)} bytes)"
        return f"names {self.names}, present {self.present}, turn {self.turn}, knights {self.knights()}"


def expected_knights(n):
    """Where the knights stand after the first n moves of the dance."""
    white, black = (n + 1) // 2, n // 2
    return "f3" if white % 2 else "g1", "f6" if black % 2 else "g8"


def fen_placement(n):
    """The piece placement of FEN after the first n moves of the dance."""
    w, b = expected_knights(n)
    ranks = START_FEN.split("/")
    if b == "f6":
        ranks[0], ranks[2] = "rnbqkb1r", "5n2"
    if w == "f3":
        ranks[7], ranks[5] = "RNBQKB1R", "5N2"
    return "/".join(ranks)


# Finished games put before the history's own, so that it ends where a disk
# block does; any block size up to this divides it.
PAD_EVENT = "padding"
PAD_TO = 8192


def padded_history(text, size):
    """`text` with finished games before it, `size` bytes in all, or None
    when it is too long already."""
    def game(event):
        return f'[Event "{event}"]\n[Result "1/2-1/2"]\n\n1. Nf3 Nf6 1/2-1/2\n\n'
    room = size - len(text)
    base = len(game(PAD_EVENT + " "))
    if room < base:
        return None
    games = []
    # Tag values stay far below the 255 bytes a history's reader takes.
    while room - base > 200:
        games.append(game(PAD_EVENT + " " + "x" * min(200, room - 2 * base)))
        room -= len(games[-1])
    games.append(game(PAD_EVENT + " " + "x" * (room - base)))
    return "".join(games) + text


def pgn_games(text):
    """The games of a PGN text: (tags, moves in SAN), comments skipped."""
    games, tags, moves, in_moves = [], {}, [], False
    for line in text.splitlines():
        line = line.strip()
        m = re.match(r'\[(\w+)\s+"(.*)"\]$', line)
        if m:
            if in_moves:
                games.append((tags, moves))
                tags, moves, in_moves = {}, [], False
            tags[m.group(1)] = m.group(2)
            continue
        if not line:
            continue
        in_moves = True
        line = re.sub(r"\{[^}]*\}", " ", line)
        for tok in line.split():
            tok = re.sub(r"^\d+\.+", "", tok)
            if tok and tok not in ("1-0", "0-1", "1/2-1/2", "*"):
                moves.append(tok)
    if tags or moves:
        games.append((tags, moves))
    return games


def history_covers(text, made):
    """Whether the history's games hold the moves made: the first from the
    start, each later one with SetUp and FEN from the position the moves
    before it lead to. Returns (ok, what was found)."""
    want = [SAN[m] for m in made]
    games = [g for g in pgn_games(text) if not g[0].get("Event", "").startswith(PAD_EVENT)]
    if not games:
        return not want, "no game in the history"
    at, pieces = 0, []
    for i, (tags, moves) in enumerate(games):
        fen = tags.get("FEN")
        if fen is None:
            # The standard start: where the dance has come back to it.
            start = next((s for s in range(at, len(want) + 1)
                          if s % len(KNIGHT_DANCE) == 0 and want[s:s + len(moves)] == moves), None)
            if start is None:
                return False, f"game {i + 1} (from the start) does not continue the moves made ({' '.join(moves)})"
        else:
            placement, side = (fen.split() + ["w"])[:2]
            # The first place at or after the moves so far where the
            # position and the side to move match and the moves follow.
            start = next((s for s in range(at, len(want) + 1)
                          if fen_placement(s) == placement and "wb"[s % 2] == side and
                          want[s:s + len(moves)] == moves), None)
            if start is None or tags.get("SetUp") != "1":
                return False, f"game {i + 1} (FEN {fen}, SetUp {tags.get('SetUp')}) does not continue the moves " \
                              f"made ({' '.join(moves)})"
        if want[start:start + len(moves)] != moves:
            return False, f"game {i + 1} holds {' '.join(moves)}, the moves made are {' '.join(want)}"
        pieces.append(f"{'FEN' if fen else 'start'} before move {start + 1}: {len(moves)} moves")
        at = start + len(moves)
    if at != len(want):
        return False, f"the history ends after move {at} of {len(want)} ({'; '.join(pieces)})"
    return True, f"{len(games)} game{'s' if len(games) > 1 else ''}: {'; '.join(pieces)}"


class Copy:
    """One korvalux process, its window and what it said."""

    def __init__(self, run, name, mount, argv, view, slot):
        self.name, self.mount, self.view, self.slot = name, mount, view, slot
        self.out_path = os.path.join(run.logs, f"{run.case.name}-{name}.out")
        self.err_path = os.path.join(run.logs, f"{run.case.name}-{name}.err")
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        self.started = time.monotonic()
        self.proc = run.session.spawn(argv, stdout=self.out, stderr=self.err)
        self.window = None
        self.titles = []  # (time, title) when it changes
        self.found = {}   # pattern -> first time seen
        self.exit_at = None
        self.code = None
        self.left = False
        self.gone_at = None  # when its window went

    def text(self, streams=None):
        """What the copy wrote to standard output and error (or to the paths
        in `streams`)."""
        out = []
        for path in streams or (self.out_path, self.err_path):
            try:
                with open(path, "rb") as f:
                    out.append(f.read().decode("latin-1"))
            except OSError:
                pass
        return "".join(out)

    def stderr(self):
        return self.text((self.err_path,))

    def last_words(self, n=160):
        return " ".join("".join(c if " " <= c <= "~" else " " for c in self.text()).split())[-n:]

    def poll(self, now):
        if self.exit_at is None and self.proc.poll() is not None:
            self.exit_at, self.code = now, self.proc.returncode
        return self.exit_at is None

    def title(self):
        return self.titles[-1][1] if self.titles else None

    def notes(self, since, until=None):
        """(time, title) of the titles with a drive note shown since."""
        return [(t, s) for t, s in self.titles if s and any(n in s for n in TITLE_NOTES) and t >= since and
                (until is None or t <= until)]

    def first_note(self, since):
        n = self.notes(since)
        return n[0] if n else None

    def noted_when(self, since):
        """Whether its title showed a note at some time since (also one shown
        before since and still there)."""
        before = [s for t, s in self.titles if t < since]
        return bool(self.notes(since)) or bool(before and before[-1] and any(n in before[-1] for n in TITLE_NOTES))


class Run:
    def __init__(self, args, session, logs):
        self.exe = os.path.abspath(args.korvalux)
        self.mounts = {"A": os.environ["NETFS_MOUNT_A"], "B": os.environ["NETFS_MOUNT_B"]}
        self.session, self.logs = session, logs
        self.x = X(session.display)
        self.results = []

    def report(self, check, ok, detail):
        self.results.append((self.case.name, check, ok))
        print(f"{self.case.name:<19} {check:<9} {'ok' if ok else 'FAIL':<4}  {detail}  [load {load()}]", flush=True)

    # --- the copies ----------------------------------------------------------

    def path(self, mount):
        return os.path.join(self.mounts[mount], self.folder, "g.kvx")

    def start(self, name, mount, seat=None, view=0, wait_window=True):
        argv = [self.exe, self.path(mount)] + (list(seat) if seat else [])
        c = Copy(self, name, mount, argv, view, len(self.copies))
        self.copies[name] = c
        if wait_window:
            self.find_window(c)
        return c

    def find_window(self, c, limit=10.0):
        """The copy's window, placed in its slot; None when it has none
        within `limit` or ends first."""
        end = time.monotonic() + limit
        while time.monotonic() < end and c.poll(time.monotonic()):
            ids = windows_of(self.session.display, c.proc.pid)
            if ids:
                c.window = ids[0]
                place(self.session.display, c.window, c.slot)
                return c.window
            time.sleep(0.1)
        return None

    def pump(self, seconds=0.0):
        """Looks at every window's title and every process once a TICK, for
        `seconds`."""
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            for c in self.copies.values():
                c.poll(now)
                if c.window is not None and c.gone_at is None:
                    t = self.x.title(c.window)
                    if t != c.title():
                        c.titles.append((now, t))
                if len(c.found) < len(PATTERNS):
                    text = c.text()
                    for key, pat in PATTERNS.items():
                        if key not in c.found and pat in text:
                            c.found[key] = now
            if now >= end:
                return
            time.sleep(min(TICK, max(0.0, end - now)))

    def wait_for(self, pred, timeout):
        """Pumps until pred() is true (returns the time) or timeout passes (None)."""
        end = time.monotonic() + timeout
        while True:
            self.pump()
            if pred():
                return time.monotonic()
            if time.monotonic() >= end:
                return None
            time.sleep(TICK)

    def white(self):
        """The White copy in the game: the first Alice, or the second once
        she has the seat."""
        for name in ("alice", "alice2"):
            c = self.copies.get(name)
            gone = c is not None and c.titles and c.title() is None  # its window went
            if c is not None and c.exit_at is None and c.window is not None and not gone and \
                    "seat_taken" not in c.found:
                return c
        return None

    def player(self, colour):
        return self.white() if colour == 0 else self.copies["bob"]

    def snapshot(self, what):
        """The whole X screen into the logs, for a check that failed."""
        path = os.path.join(self.logs, f"{self.case.name}-{what}.png")
        subprocess.run(["import", "-window", "root", path], env=dict(os.environ, DISPLAY=self.session.display),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=False)
        return path

    def record(self, mount):
        return Record(read_file(self.path(mount), RECORD))

    # --- moves ---------------------------------------------------------------

    def click_move(self, colour):
        """The player of `colour` clicks the next move of the dance. Returns
        the move, the screens that must show it with what they showed
        before, and the time of the click."""
        n = len(self.made)
        move = KNIGHT_DANCE[n % len(KNIGHT_DANCE)]
        mover, other = self.player(colour), self.player(1 - colour)
        # A click that comes before the copy has seen that it is on turn is
        # not a move: it waits for its title to say so.
        self.wait_for(lambda: " - your move" in (mover.title() or ""), SHOW_LIMIT)
        screens = [(other, square_box(other.view, move[1]))]
        before = [self.x.grab(w.window, *box) for w, box in screens]
        self.x.click(mover.window, *centre(square_box(mover.view, move[0])))
        self.pump(0.15)  # the piece is chosen
        self.x.click(mover.window, *centre(square_box(mover.view, move[1])))
        return move, list(zip(screens, before)), time.monotonic()

    def shown(self, screens):
        return all(self.x.grab(w.window, *box) not in (b, None) for (w, box), b in screens)

    def move_and_see(self, colour):
        """A move of `colour` seen on the other player's screen: its delay, or
        None when it did not show in SHOW_LIMIT."""
        move, screens, t = self.click_move(colour)
        seen = self.wait_for(lambda: self.shown(screens), SHOW_LIMIT)
        if seen is None:
            return None
        self.made.append(move)
        return seen - t

    # --- a case --------------------------------------------------------------

    def run_case(self, case):
        self.case = case
        t_case = time.monotonic()
        self.copies, self.made = {}, []
        work = tempfile.mkdtemp(prefix=f"kvx-{case.name}-", dir=self.mounts["A"])
        self.folder = os.path.basename(work)
        fault = None
        try:
            if self.start_game():
                fault = Fault(case.command)
                self.through_fault(fault)
        finally:
            if fault is not None and fault.proc.poll() is None:
                fault.proc.terminate()
                try:
                    fault.proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    fault.proc.kill()
            self.session.stop_copies()
            for c in self.copies.values():
                c.out.close()
                c.err.close()
            rec = subprocess.run([FAULTS, "recover"], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 timeout=180, check=False)
            if rec.returncode != 0:
                print(f"    recover failed: {rec.stderr.strip()}", flush=True)
                self.results.append((case.name, "recover", False))
            subprocess.run(["rm", "-rf", work], timeout=60, check=False)
        print(f"{case.name:<19} (case took {time.monotonic() - t_case:.0f} s)", flush=True)

    def start_game(self):
        """Alice, Bob and the watcher in, two moves made and seen."""
        t0 = time.monotonic()
        self.start("alice", "A", (NAMES[0], "W"), view=0)
        if not self.wait_for(lambda: (os.path.exists(self.path("A")) and os.path.getsize(self.path("A")) >= RECORD),
                             10.0):
            self.report("start", False, f"no game file from Alice in 10 s ({self.copies['alice'].last_words()})")
            return False
        self.start("bob", "B", (NAMES[1], "B"), view=1)
        self.start("watcher", "B", view=0)
        missing = [n for n, c in self.copies.items() if c.window is None]
        if missing:
            self.report("start", False, f"no window from {missing}: " +
                        "; ".join(f"{n}: {self.copies[n].last_words()}" for n in missing))
            return False
        self.pump(2.0)  # every copy has drawn and looked at the file once
        delays = []
        for colour in (0, 1):
            d = self.move_and_see(colour)
            if d is None:
                self.report("start", False, f"move {len(self.made) + 1} did not show in {SHOW_LIMIT:.0f} s")
                return False
            delays.append(d)
            self.pump(0.3)
        padded = ""
        if self.case.full_history:
            # Nobody moves now: the history is the test's to grow.
            path = self.path("A") + ".pgn"
            old = read_file(path)
            text = padded_history(old.decode("latin-1"), PAD_TO - 2) if old is not None else None
            if text is None:
                self.report("start", False, f"the history ({len(old) if old else 'none'} bytes) cannot be grown")
                return False
            with open(path, "wb") as f:
                f.write(text.encode("latin-1"))
            padded = f"; the history grown to {len(text)} bytes with finished games before it"
        self.report("start", True, f"3 copies in, 2 moves seen on the other screen after "
                                   f"{', '.join(f'{d:.2f}' for d in delays)} s ({time.monotonic() - t0:.1f} s)"
                                   + padded)
        return True

    def through_fault(self, fault):
        case = self.case
        self.wait_for(lambda: fault.when(case.fault_line) is not None or fault.proc.poll() is not None, 60)
        t_fault = fault.when(case.fault_line)
        if t_fault is None and any("no disk-full fault" in line for _, line in fault.lines):
            print(f"{case.name:<19} fault     skip  {fault.lines[-1][1]}", flush=True)
            self.wait_for(lambda: fault.proc.poll() is not None, 10)
            return
        if t_fault is None:
            self.report("fault", False, f"faults.sh did not put it in place: {[l for _, l in fault.lines]}")
            return
        touched = [n for n, c in self.copies.items() if c.mount in case.touched]
        untouched = [n for n in self.copies if n not in touched]

        # White's move, clicked while the drive is away.
        on_turn = len(self.made) % 2
        fault_move, fault_screens, t_click = self.click_move(on_turn)
        fault_mover = self.player(on_turn)
        during = []  # moves seen during the fault (a fault that leaves the record alone)
        if not case.touched:
            seen = self.wait_for(lambda: self.shown(fault_screens), SHOW_LIMIT)
            if seen is not None:
                self.made.append(fault_move)
                during.append(seen - t_click)
                fault_move = None

        # message
        if touched:
            # A copy may notice before faults.sh has said the fault is in
            # place: notes count from the fault command's start.
            self.wait_for(lambda: all(self.copies[n].first_note(fault.started) for n in touched),
                          MESSAGE_LIMIT + 2.0)
            firsts = {n: self.copies[n].first_note(fault.started) for n in touched}
            times, ok = note_times(firsts, t_fault, MESSAGE_LIMIT,
                                   lambda n: f" (title '{self.copies[n].title()}')")
            kinds = sorted({re.sub(r"\(\d+ s\)", "(N s)", f[1].split(" - ")[-1]) for f in firsts.values() if f})
            self.report("message", ok, f"{', '.join(times)} after the fault (limit {MESSAGE_LIMIT:.1f} s): "
                                       f"{' / '.join(kinds)}")

        # esc: the watcher leaves while the drive is away
        leaver = None
        if case.esc:
            leaver = self.copies["watcher"]
            leaver.left = True
            t_esc = time.monotonic()
            self.x.key(leaver.window, XK_ESCAPE)
            end = t_esc + ESC_LIMIT + 4.0
            while time.monotonic() < end and (leaver.gone_at is None or "hung" not in leaver.found):
                self.pump()
                if leaver.gone_at is None and not windows_of(self.session.display, leaver.proc.pid):
                    leaver.gone_at = time.monotonic()
                time.sleep(0.02)
            said = leaver.found.get("hung") if PATTERNS["hung"] in leaver.stderr() else None
            ok = leaver.gone_at is not None and said is not None and \
                max(leaver.gone_at, said) - t_esc <= ESC_LIMIT
            detail = "watcher: window " + (f"gone {leaver.gone_at - t_esc:.2f} s" if leaver.gone_at else
                                           f"STILL THERE after {ESC_LIMIT + 4:.0f} s")
            detail += ", message " + (f"out {said - t_esc:.2f} s" if said else "NOT OUT") + " after Esc"
            if said:
                line = [ln for ln in leaver.stderr().splitlines() if PATTERNS["hung"] in ln]
                detail += f" ('{line[0].strip()[:90]}')" if line else ""
            detail += f", exit {leaver.code}" if leaver.exit_at else ", the process waits for the drive"
            self.report("esc", ok, detail + f" (limit {ESC_LIMIT:.1f} s)")

        # seat: the second Alice while the drive is away
        if case.seat_during:
            self.start("alice2", "B", (NAMES[0], "W"), view=0, wait_window=False)

        # the drive's return
        self.wait_for(lambda: fault.when(case.back_line) is not None or fault.proc.poll() is not None, 120.0)
        t_back = fault.when(case.back_line)
        if t_back is None:
            self.report("resume", False, f"faults.sh did not tell the drive's return: {[l for _, l in fault.lines]}")
            return
        if untouched:
            shown = {n: self.copies[n].notes(fault.started, t_back) for n in untouched if self.copies[n].window}
            bad = {n: s[0][1] for n, s in shown.items() if s}
            self.report("message", not bad,
                        (f"{', '.join(shown)}: no note in the title over {t_back - t_fault:.1f} s of the fault"
                         if not bad else "NOTE SHOWN by a copy the fault leaves alone: " +
                         "; ".join(f"{n}: '{t}'" for n, t in bad.items())) +
                        (f"; moves during it shown after {', '.join(f'{d:.2f}' for d in during)} s"
                         if during else ""))
        if not case.seat_during:
            self.start("alice2", "B", (NAMES[0], "W"), view=0, wait_window=False)

        self.resume(t_back, fault_move, fault_screens, fault_mover, leaver)
        self.seat()
        # The fault command ends (timed faults once undone, the others once
        # the clients are attached).
        self.wait_for(lambda: fault.proc.poll() is not None, 60)
        if fault.proc.poll() != 0:
            self.report("fault", False, f"faults.sh ended with {fault.proc.poll()}: {[l for _, l in fault.lines]}")
        self.history()
        self.leave()
        bad = [n for n, c in self.copies.items() if "undefined" in c.found or PATTERNS["undefined"] in c.text()]
        self.report("undefined", not bad, "no copy printed 'Undefined error'" if not bad
                    else f"'Undefined error' from {bad}")

    def settled(self, move, screens, mover):
        """How the move clicked during the fault stands: 'in the file' (the
        other player's screen shows it), 'told' (its player was told on
        standard error that it is not in the file), or None."""
        # In the file and shown on the other player's screen.
        if self.shown(screens):
            return "in the file"
        if PATTERNS["not_in"] in mover.stderr():
            return "told: not in the file" + (" (seat taken)" if "seat_taken" in mover.found else "")
        return None

    def resume(self, t_back, fault_move, fault_screens, fault_mover, leaver):
        pieces, ok = [], True
        second = self.copies["alice2"]
        # A refused second Alice ends soon, and the look stops then; one let
        # in may take a few seconds to show her window on a busy machine.
        if second.window is None and second.exit_at is None:
            self.find_window(second)
        if fault_move is not None:
            got = self.wait_for(lambda: self.settled(fault_move, fault_screens, fault_mover) is not None,
                                self.case.resume_limit + 5.0)
            how = self.settled(fault_move, fault_screens, fault_mover)
            if how is None:
                ok = False
                pieces.append(f"the move clicked during the fault NEITHER in the file NOR told in "
                              f"{self.case.resume_limit + 5:.0f} s ({fault_mover.name}: '{fault_mover.title()}')")
            else:
                if how == "in the file":
                    self.made.append(fault_move)
                else:
                    # A mover told that the move is not in the file is leaving:
                    # the next move is not asked of it.
                    self.wait_for(lambda: not fault_mover.poll(time.monotonic()), 5.0)
                pieces.append(f"the move clicked during the fault {how} {got - t_back:+.2f} s after the return")
                ok = ok and got - t_back <= self.case.resume_limit
        colour = len(self.made) % 2
        mover = self.player(colour)
        if mover is None or self.player(1 - colour) is None:
            ok = False
            pieces.append("no " + ("White" if mover is None else "Black") + " copy left to move")
        else:
            t = time.monotonic()
            d = self.move_and_see(colour)
            if d is None:
                ok = False
                pieces.append(f"{mover.name}'s move NOT shown in {SHOW_LIMIT:.0f} s (title '{mover.title()}', "
                              f"screen {self.snapshot('resume')})")
            else:
                pieces.append(f"then {mover.name}'s move shown {d:.2f} s after the click, {t + d - t_back:.2f} s "
                              f"after the return")
                ok = ok and d <= self.case.resume_limit
        allowed = {"alice2", "watcher" if leaver else None}
        ended = [f"{c.name} exit {c.code}: {c.last_words(120)}" for n, c in self.copies.items()
                 if c.exit_at is not None and n not in allowed and "seat_taken" not in c.found]
        ok = ok and not ended
        if leaver is not None:
            self.wait_for(lambda: not leaver.poll(time.monotonic()), 5.0)
            if leaver.exit_at is None or leaver.code != 1:
                ok = False
                pieces.append("the watcher (left) " + ("STILL RUNNING" if leaver.exit_at is None
                                                       else f"exit {leaver.code}"))
            else:
                pieces.append(f"the watcher (left) ended exit 1 {leaver.exit_at - t_back:+.2f} s after the return")
        self.report("resume", ok, "; ".join(pieces) + f" (limit {self.case.resume_limit:.0f} s)" +
                    (f"; ENDED: {'; '.join(ended)}" if ended else "; no copy ended but those told to"))

    def seat(self):
        """The second Alice is refused, or the first ends saying her seat was
        taken; never both play. The record through both mounts."""
        first, second = self.copies["alice"], self.copies["alice2"]
        if second.window is None and second.exit_at is None:
            self.find_window(second, limit=1.0)

        def decided():
            self.pump()
            if second.exit_at is not None:
                return True
            return "seat_taken" in first.found or first.exit_at is not None
        self.wait_for(decided, SEAT_LIMIT)
        self.pump(1.0)
        if second.window is None and second.exit_at is None:
            self.find_window(second, limit=2.0)
        pieces, ok = [], True
        refusal = [k for k in REFUSALS if k in second.found]
        if second.exit_at is not None:
            words = second.last_words(100)
            good = second.code == 1 and bool(refusal)
            pieces.append(f"second Alice refused {second.exit_at - second.started:.1f} s after start: exit "
                          f"{second.code}, '{words}'" if good else
                          f"second Alice ENDED WITHOUT A REFUSAL: exit {second.code}, '{words}'")
            ok = ok and good
            if first.exit_at is not None:
                ok = False
                pieces.append(f"and the first Alice ended too (exit {first.code}: {first.last_words(100)})")
        elif "seat_taken" in first.found:
            good = first.exit_at is not None and first.code == 1
            pieces.append(f"the first Alice ended saying her seat was taken (exit {first.code}); the second "
                          f"plays on" if good else f"the first Alice said her seat was taken but runs on")
            ok = ok and good
        else:
            ok = False
            pieces.append(f"BOTH ALICES RUN: the second ({second.title()}), the first ({first.title()})")
        recs = {m: self.record(m) for m in "AB"}
        want = expected_knights(len(self.made))
        for m, r in recs.items():
            good = r.ok and r.names == NAMES and r.knights() == want and r.turn == len(self.made) % 2
            ok = ok and good
            if not good:
                pieces.append(f"record through {m}: {r.describe()}, NOT names {NAMES}, knights {want}, "
                              f"turn {len(self.made) % 2}")
        if recs["A"].ok and recs["A"].data != recs["B"].data:
            ok = False
            pieces.append("the mounts read different records")
        if all(r.ok for r in recs.values()) and ok:
            pieces.append(f"the record through both mounts: names {NAMES}, the {len(self.made)} moves made")
        self.report("seat", ok, "; ".join(pieces))

    def history(self):
        text = read_file(self.path("A") + ".pgn")
        if text is None:
            self.report("history", False, "no history file beside the game file")
            return
        ok, what = history_covers(text.decode("latin-1"), self.made)
        self.report("history", ok, f"{len(self.made)} moves made; the history: {what}")

    def leave(self):
        """Every copy still running leaves with Esc: window gone, exit 0."""
        running = [c for c in self.copies.values() if c.exit_at is None and c.window is not None]
        t = time.monotonic()
        for c in running:
            c.left = True
            self.x.key(c.window, XK_ESCAPE)
        self.wait_for(lambda: all(not c.poll(time.monotonic()) for c in running), LEAVE_LIMIT)
        bad = [f"{c.name}: " + (f"exit {c.code} ({c.last_words(100)})" if c.exit_at else "STILL RUNNING")
               for c in running if c.exit_at is None or c.code != 0]
        rec = self.record("A")
        gone = rec.ok and rec.present == "NN"
        worst = max((c.exit_at - t for c in running if c.exit_at), default=0.0)
        self.report("leave", not bad and gone,
                    f"{', '.join(c.name for c in running)} left with Esc within {worst:.2f} s, " +
                    ("exit 0" if not bad else "; ".join(bad)) +
                    (", the record shows both players gone" if gone else f", the record: {rec.describe()}"))


def main():
    args, cases = fault_table_setup("korvalux_faults", "korvalux", "NETFS_KORVALUX_FAULTS_LONG", TABLES, __doc__)
    if cases is None:
        return 2
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"korvalux_faults: {tool} is missing (tools/install-deps.sh installs it)", file=sys.stderr)
            return 2
    # TERM or HUP (the fixture's time limit) ends the run through the same
    # clean-up as Ctrl-C: every copy, the fault and the X server stopped.
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupt)
    session = Session()
    logs = tempfile.mkdtemp(prefix="korvalux-faults-")
    t0 = time.monotonic()
    run = None
    try:
        try:
            session.start_x(screen=f"{4 * 980}x620x24")
            run = Run(args, session, logs)
        except (RuntimeError, OSError) as e:
            print(f"korvalux_faults: no X server: {e}", file=sys.stderr)
            return 2
        for case in cases:
            try:
                run.run_case(case)
            except Exception as e:  # a broken case is a failed one; the next runs
                run.results.append((case.name, "error", False))
                print(f"{case.name:<19} error     FAIL  {type(e).__name__}: {e}", flush=True)
    except KeyboardInterrupt:
        if run is None:
            print("korvalux_faults: interrupted while setting up", file=sys.stderr)
            return 2
        run.results.append((getattr(run, "case", cases[0]).name, "interrupted", False))
        print("korvalux_faults: interrupted", flush=True)
    finally:
        session.stop()
    failed = [f"{c}:{k}" for c, k, ok in run.results if not ok]
    print(f"korvalux_faults: {len(run.results) - len(failed)} of {len(run.results)} checks held in {len(cases)} "
          f"cases, {time.monotonic() - t0:.0f} s, load {load()}" + (f"; FAILED: {' '.join(failed)}" if failed else "") +
          (f"; the copies' output is in {logs}" if failed else ""), flush=True)
    if not failed:
        shutil.rmtree(logs, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
