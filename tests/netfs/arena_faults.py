#!/usr/bin/env python3
"""mirlanto copies playing on the fixture's two mounts through faults of the
network drive (faults.sh), run inside with_netfs.sh (GlusterFS's coherent
set, or MooseFS; each has its own table of faults):

  tests/netfs/with_netfs.sh --fs gluster|moosefs tests/netfs/arena_faults.py \\
      --mirlanto build/mirlanto [--long] [--cases NAME,...]

Each case of the table below gets a fresh folder on the volume with a player
file of 5 blocks and four copies, a1 and a2 started in it through mount A,
b1 and b2 through mount B, each on a pseudo-terminal of 80x25 of its own,
placed on the wall-free rows and holding Right (exact key reports). Then the
fault is put in place while they play, and the test checks, with bounded
waits:

  message   the copies the fault touches show "Waiting for the drive" or
            "Drive not answering" on the middle row within 1 s of the fault
            (the screen is rebuilt from their output);
  playing   the copies on a mount the fault leaves alone show no notice and
            their blocks keep changing, read through that mount (no gap of
            more than 1.5 s);
  esc       (when the case says so) Esc on a touched copy during the fault:
            its end message is out within 1 s;
  resume    the touched copies' blocks change again within 5 s of the
            drive's return, read through the other mount; no copy has ended
            but the one told to leave;
  claims    a fifth copy started during the fault (or, when both mounts are
            touched and calls fail, as soon as the fault is over) takes the
            free block; a sixth then takes the block of a copy that left
            without releasing it, or ends with exit 30 (file full) when every
            block belongs to a running copy; after the fault the fifth leaves
            and a seventh and an eighth do the same again. Throughout, every
            read of the file through either mount is checked: a block in use
            holds only the name of the copy that claimed it, no name is in
            two blocks, no running copy's block gets another name, and no
            copy prints "was taken";
  undefined no copy ever prints "Undefined error";
  release   at the end every copy leaves with Esc (exit 1) and its block
            reads 07h.

Cases marked long are run only with --long (or NETFS_ARENA_FAULTS_LONG=1).
Each case ends with faults.sh recover. One line a check, with the times
measured and the load average, then a summary line; exit 1 when any check
failed, 2 when the run could not be set up.
"""

import argparse
import fcntl
import os
import pty
import re
import selectors
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from collections import deque

HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = os.path.join(HERE, "faults.sh")
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from proc_figures import load  # noqa: E402

BLOCKS = 5
BLOCK = 16
IN_USE, RELEASED = 0x08, 0x07
FREE_ROWS = (0, 1, 2, 23)
NOTICE_ROW = 12
NOTICES = ("Waiting for the drive", "Drive not answering")
EXIT_GAVE_UP, EXIT_FULL, EXIT_DRIVE = 1, 30, 40

# Key reports: a release (of Down) so that the game takes reports as exact,
# then Right held; Esc.
RELEASE_DOWN = b"\x1b[1;1:3B"
HOLD_RIGHT = b"\x1b[1;1:1C"
ESC = b"\x1b[27u"

MESSAGE_LIMIT = 1.0   # s from the fault to the notice
ESC_LIMIT = 1.0       # s from Esc to the end message
RESUME_LIMIT = 5.0    # s from the drive's return to moves seen again
PLAYING_GAP = 1.5     # s without a change of an untouched copy's block
CLAIM_LIMIT = 8.0     # s for a copy to claim a free block
FULL_LIMIT = 25.0     # s for a claim to end (it may watch ownerless blocks 10 s)
READ_GAP = 0.1        # s between two reads of the file through a mount

# Lines of the end messages, found in the copies' output.
PATTERNS = {
    "hung": b"You left while the drive",
    "gave_up": b"points in",
    "unreleased": b"could not be released",
    "taken": b"was taken",
    "undefined": b"Undefined error",
    "full": b"Too much players",
    "lost": b"has not answered for two minutes",
    "down": b"does not answer (",
}


class Case:
    """One fault: the command that puts it in place (and undoes it, for the
    timed faults), the lines of faults.sh that tell when it took effect and
    when the drive is back, the mounts whose copies it touches."""

    def __init__(self, name, command, fault_line, back_line, touched, esc=False, new_during=True, long=False,
                 resume_limit=None, lost_locks="", cache_answers=False):
        self.name = name
        # The client may answer a copy's every call from its caches through
        # the fault (MooseFS with its chunk server stopped: reads of cached
        # bytes, writes held until they can go): such a copy waits for
        # nothing, so it plays on without a notice, its block changing
        # through its own mount.
        self.cache_answers = cache_answers
        # How soon after the drive's return the touched copies move again.
        self.resume_limit = RESUME_LIMIT if resume_limit is None else resume_limit
        # The mounts whose client dies with its locks held (MooseFS): the
        # block of a copy that ended through it stays held by the lost client
        # until the server drops the client's session, and no claim takes it.
        self.lost_locks = lost_locks
        self.command = command
        self.fault_line = re.compile(fault_line)
        self.back_line = re.compile(back_line)
        self.touched = touched
        self.esc = esc
        self.new_during = new_during
        self.long = long


def faults_cmd(*args):
    return [FAULTS, *args]


def kill_and_remount(side, seconds):
    return ["bash", "-c", '"$0" client-kill "$1" && sleep "$2" && "$0" client-remount "$1"', FAULTS, side, str(seconds)]


CASES = [
    Case("server-stop-5s", faults_cmd("server-stop", "5"), r"brick \d+ stopped", r"brick \d+ goes on", "AB", esc=True),
    Case("server-stop-40s", faults_cmd("server-stop", "40"), r"brick \d+ stopped", r"brick \d+ goes on", "AB",
         esc=True, long=True),
    # Calls fail while the brick is down: a new copy could not even open the
    # file, so the fifth starts once the clients are attached again.
    Case("server-restart-10s", faults_cmd("server-restart", "10"), r"brick \d+ killed", r"started on port", "AB",
         new_during=False),
    Case("client-kill-A", kill_and_remount("A", 3), r"client \d+ killed", r"mount A's client attached", "A", esc=True),
    Case("connection-reset-B", faults_cmd("connection-reset", "B"), r"connection to the brick reset",
         r"mount B's client attached", "B"),
    Case("disk-full-20s", faults_cmd("disk-full", "20"), r"file system is full", r"has room again", ""),
]

# MooseFS: the master stopped hangs every call that needs it on both mounts;
# a killed client's locks outlive it until the master drops its session
# (a minute or more), so the copies on the remounted mount play on while
# their owner locks are still held by the lost client.
MOOSEFS_CASES = [
    Case("server-stop-5s", faults_cmd("server-stop", "5"), r"master \d+ stopped", r"master \d+ goes on", "AB",
         esc=True),
    Case("server-stop-40s", faults_cmd("server-stop", "40"), r"master \d+ stopped", r"master \d+ goes on", "AB",
         esc=True, long=True),
    # The master keeps every session and lock; a call in flight while it was
    # away returns some 10 s after it is back.
    Case("server-restart-5s", faults_cmd("server-restart", "5"), r"master \d+ shut down", r"master \d+ started",
         "AB", new_during=False, resume_limit=20.0),
    Case("chunk-stop-5s", faults_cmd("chunk-stop", "5"), r"chunk server \d+ stopped", r"chunk server \d+ goes on",
         "AB", cache_answers=True),
    Case("client-kill-A", kill_and_remount("A", 3), r"client \d+ killed", r"mount A's client attached", "A", esc=True,
         lost_locks="A"),
    Case("disk-full-20s", faults_cmd("disk-full", "20"), r"file system is full", r"has room again", ""),
]
TABLES = {"gluster": CASES, "moosefs": MOOSEFS_CASES}


def block_name(b):
    if len(b) < BLOCK or b[0] != IN_USE:
        return None
    return b[1:9].split(b"\0", 1)[0].decode("latin-1")


def blocks_of(data):
    return [data[i:i + BLOCK] for i in range(0, len(data) - BLOCK + 1, BLOCK)]


class Screen:
    """The 80x25 screen a copy draws: cursor placement, clears and text are
    enough for what mirlanto sends (it skips cells that did not change)."""

    def __init__(self):
        self.cells = [[" "] * 80 for _ in range(25)]
        self.row = self.col = 0
        self.pending = b""

    def csi(self, params, final):
        if final in (ord("H"), ord("f")):
            pieces = params.split(b";")
            try:
                r = int(pieces[0]) if pieces[0] else 1
                c = int(pieces[1]) if len(pieces) > 1 and pieces[1] else 1
            except ValueError:
                return
            self.row, self.col = min(max(r - 1, 0), 24), min(max(c - 1, 0), 79)
        elif final == ord("J") and params == b"2":
            self.cells = [[" "] * 80 for _ in range(25)]
        elif final == ord("K"):
            for c in range(self.col, 80):
                self.cells[self.row][c] = " "

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i, n = 0, len(data)
        while i < n:
            b = data[i]
            if b == 0x1B:
                if i + 1 >= n:
                    self.pending = data[i:]
                    return
                if data[i + 1] == ord("["):
                    j = i + 2
                    while j < n and not 0x40 <= data[j] <= 0x7E:
                        j += 1
                    if j >= n:
                        self.pending = data[i:] if n - i < 64 else b""
                        return
                    self.csi(data[i + 2:j], data[j])
                    i = j + 1
                else:
                    i += 2
                continue
            if b == 13:
                self.col = 0
            elif b == 10:
                self.row = min(self.row + 1, 24)
            elif b == 8:
                self.col = max(self.col - 1, 0)
            elif b >= 0x20:
                if self.col < 80:
                    self.cells[self.row][self.col] = chr(b)
                    self.col += 1
            i += 1

    def notice(self):
        line = "".join(self.cells[NOTICE_ROW])
        for n in NOTICES:
            at = line.find(n)
            if at >= 0:
                return line[at:].split("  ")[0].strip()
        return None


class Copy:
    def __init__(self, exe, name, face, mount, cwd, env):
        self.name, self.mount = name, mount
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.started = time.monotonic()
        self.proc = subprocess.Popen([exe, name, face], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True, close_fds=True, env=env)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.open = True
        self.screen = Screen()
        self.tail = b""
        self.found = {}          # pattern -> first time seen
        self.notices = []        # (time, notice text or None), when it changes
        self.block = None        # index of the block it claimed
        self.took = None         # what that block was: free, released, left by a copy gone
        self.claimed_at = None
        self.exit_at = None
        self.code = None
        self.left = False        # told to leave

    def drain(self, now):
        try:
            while True:
                data = os.read(self.master, 65536)
                if not data:
                    self.open = False
                    return
                self.take(data, now)
        except BlockingIOError:
            return
        except OSError:
            self.open = False

    def take(self, data, now):
        # The game asks for the keyboard flags and the device attributes;
        # answer as a terminal with exact key reports does.
        look = self.tail[-8:] + data
        if b"\x1b[?u" in look:
            self.type(b"\x1b[?11u")
        if b"\x1b[c" in look:
            self.type(b"\x1b[?62;22c")
        window = self.tail[-64:] + data
        for key, pat in PATTERNS.items():
            if key not in self.found and pat in window:
                self.found[key] = now
        self.tail = window[-64:]
        self.screen.feed(data)
        n = self.screen.notice()
        if (self.notices[-1][1] if self.notices else None) != n:
            self.notices.append((now, n))

    def type(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def poll(self, now):
        if self.exit_at is None and self.proc.poll() is not None:
            self.exit_at, self.code = now, self.proc.returncode
        return self.exit_at is None

    def first_notice(self, since):
        for t, n in self.notices:
            if t >= since and n:
                return t, n
        return None

    def last_words(self):
        text = bytes(b if 32 <= b < 127 else 32 for b in self.tail).decode("ascii")
        return " ".join(text.split())


class Reader(threading.Thread):
    """Reads the whole player file through one mount every READ_GAP seconds
    and queues (mount, start, end, bytes or None, errno). A read the drive
    keeps waiting only holds up this thread."""

    def __init__(self, mount, path, out):
        super().__init__(daemon=True)
        self.mount, self.path, self.out = mount, path, out
        self.stopping = threading.Event()

    def run(self):
        fd = None
        while not self.stopping.is_set():
            t0 = time.monotonic()
            try:
                if fd is None:
                    fd = os.open(self.path, os.O_RDONLY)
                data = os.pread(fd, 4096, 0)
                self.out.append((self.mount, t0, time.monotonic(), data, 0))
            except OSError as e:
                self.out.append((self.mount, t0, time.monotonic(), None, e.errno))
                if fd is not None:
                    try:
                        os.close(fd)
                    except OSError:
                        pass
                    fd = None
            self.stopping.wait(READ_GAP)
        if fd is not None:
            try:
                os.close(fd)
            except OSError:
                pass


class Fault:
    """A faults.sh command in the background; its stderr lines with the times
    they came."""

    def __init__(self, argv):
        self.started = time.monotonic()
        self.lines = []
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append((time.monotonic(), line.rstrip()))

    def when(self, pattern):
        for t, line in list(self.lines):
            if pattern.search(line):
                return t
        return None


class Run:
    def __init__(self, args):
        self.args = args
        self.exe = os.path.abspath(args.mirlanto)
        self.mounts = {"A": os.environ["NETFS_MOUNT_A"], "B": os.environ["NETFS_MOUNT_B"]}
        self.env = dict(os.environ, TERM="xterm-256color", LC_ALL="C")
        self.env.pop("LANG", None)
        self.results = []  # (case, check, ok)

    # --- one line a check --------------------------------------------------

    def report(self, case, check, ok, detail):
        self.results.append((case.name, check, ok))
        print(f"{case.name:<19} {check:<9} {'ok' if ok else 'FAIL':<4}  {detail}  [load {load()}]", flush=True)

    # --- the copies and the reads, all from this thread ---------------------

    def start_copy(self, name, mount):
        face = "PQRSTUVWXY"[len(self.copies)]
        c = Copy(self.exe, name, face, mount, os.path.join(self.mounts[mount], self.folder), self.env)
        self.copies[name] = c
        self.sel.register(c.master, selectors.EVENT_READ, c)
        return c

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            for key, _ in self.sel.select(timeout=max(0.0, min(end - now, 0.02))):
                c = key.data
                c.drain(time.monotonic())
                if not c.open:
                    self.sel.unregister(c.master)
            now = time.monotonic()
            for c in self.copies.values():
                c.poll(now)
            self.take_reads()
            if now >= end:
                return

    def wait_for(self, pred, timeout):
        """Pumps until pred() is true (returns the time) or timeout passes (None)."""
        end = time.monotonic() + timeout
        while True:
            if pred():
                return time.monotonic()
            if time.monotonic() >= end:
                return None
            self.pump(0.02)

    def take_reads(self):
        while self.queue:
            mount, t0, t1, data, err = self.queue.popleft()
            self.reads[mount].append((t0, t1, data, err))
            if data is not None:
                self.check_blocks(mount, t0, data)

    def check_blocks(self, mount, t0, data):
        """Every read of the file: each block in use holds the name of the copy
        that claimed it, no running copy's block gets another name."""
        seen = {}
        for k, b in enumerate(blocks_of(data)):
            name = block_name(b)
            prev = self.last_block[mount].get(k)
            self.last_block[mount][k] = b
            if name is None:
                continue
            c = self.copies.get(name)
            if c is None:
                self.violation(f"block {k} holds '{name}', no copy of this case (read through {mount})")
                continue
            if name in seen:
                self.violation(f"'{name}' in blocks {seen[name]} and {k} (read through {mount})")
            seen[name] = k
            if c.block is None:
                c.block, c.claimed_at = k, t0
                owner = self.owner.get(k)
                c.took = "free"
                if owner is not None:
                    o = self.copies[owner]
                    if prev is not None and prev[0] == RELEASED:
                        c.took = f"released by {owner}"
                    elif o.exit_at is not None and o.exit_at <= t0:
                        c.took = f"left in use by {owner}, gone"
                    else:
                        c.took = f"STOLEN from {owner}"
                        self.violation(f"{name} took block {k} of {owner}, which still ran (read through {mount})")
                    self.history[k].append(owner)
                self.owner[k] = name
            elif c.block != k:
                self.violation(f"'{name}' in block {k}, but it claimed block {c.block} (read through {mount})")
            elif self.owner.get(k) != name:
                self.violation(f"block {k} shows '{name}' again after {self.owner.get(k)} took it (read through {mount})")

    def violation(self, text):
        if text not in self.violations:
            self.violations.append(text)
            print(f"    ! {text}", flush=True)

    def snapshots(self, mount, since):
        return [(t0, t1, d) for t0, t1, d, _ in self.reads[mount] if d is not None and t0 >= since]

    def changes(self, mount, k, since, until=None):
        """Times (end of the read) at which block k's place, lives, points or
        clock differed from the read before, both reads started after since."""
        out, prev = [], None
        for t0, t1, d in self.snapshots(mount, since):
            if until is not None and t0 > until:
                break
            v = d[k * BLOCK + 10:k * BLOCK + 16]
            if prev is not None and v != prev:
                out.append(t1)
            prev = v
        return out

    def moved(self, mount, k, since):
        """The first time block k's row or column changed after since."""
        prev = None
        for t0, t1, d in self.snapshots(mount, since):
            v = d[k * BLOCK + 10:k * BLOCK + 12]
            if prev is not None and v != prev:
                return t1
            prev = v
        return None

    def read_now(self, mount):
        """The newest read through mount, waiting for one that started now."""
        t = time.monotonic()
        self.wait_for(lambda: any(s[0] >= t for s in self.snapshots(mount, t)), 5.0)
        snaps = self.snapshots(mount, t)
        return snaps[-1][2] if snaps else None

    # --- a case ------------------------------------------------------------

    def run_case(self, case):
        t_case = time.monotonic()
        self.copies, self.sel = {}, selectors.DefaultSelector()
        self.queue, self.reads = deque(), {"A": [], "B": []}
        self.last_block = {"A": {}, "B": {}}
        self.owner, self.history = {}, {k: [] for k in range(BLOCKS)}
        self.violations = []
        work = tempfile.mkdtemp(prefix=f"arena-{case.name}-", dir=self.mounts["A"])
        self.folder = os.path.basename(work)
        with open(os.path.join(work, "mirlanto.dat"), "wb") as f:
            f.write(bytes(BLOCK * BLOCKS))
        readers = [Reader(m, os.path.join(self.mounts[m], self.folder, "mirlanto.dat"), self.queue) for m in "AB"]
        for r in readers:
            r.start()
        fault = None
        try:
            fault = self.play_case(case)
        finally:
            for c in self.copies.values():
                if c.poll(time.monotonic()):
                    c.proc.kill()
            for c in self.copies.values():
                try:
                    c.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
                os.close(c.master)
            self.sel.close()
            if fault is not None and fault.proc.poll() is None:
                fault.proc.terminate()
                try:
                    fault.proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    fault.proc.kill()
            for r in readers:
                r.stopping.set()
            rec = subprocess.run([FAULTS, "recover"], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 timeout=180, check=False)
            if rec.returncode != 0:
                print(f"    recover failed: {rec.stderr.strip()}", flush=True)
                self.results.append((case.name, "recover", False))
            subprocess.run(["rm", "-rf", work], timeout=60, check=False)
        print(f"{case.name:<19} (case took {time.monotonic() - t_case:.0f} s)", flush=True)

    def play_case(self, case):
        """The case's copies through its fault; returns the fault (or None
        when the copies did not get going)."""
        first = ["a1", "a2", "b1", "b2"]
        if not self.start_four(case, first):
            return None
        fault, new_mount = self.through_fault(case, first)
        if new_mount is None:
            return fault  # not put in place or not undone: its check says so
        self.claims(case, new_mount)
        self.leave_all(case)
        # 5. "Undefined error" on no screen
        bad = [n for n, c in self.copies.items() if "undefined" in c.found]
        self.report(case, "undefined", not bad, "no copy printed 'Undefined error'" if not bad
                    else f"'Undefined error' from {bad}")
        return fault

    def start_four(self, case, first):
        """Four copies claim their blocks, are placed on the wall-free rows
        and move right, as the file shows through both mounts."""
        for name in first:
            self.start_copy(name, name[0].upper())
            self.pump(0.05)
        t0 = time.monotonic()
        got = self.wait_for(lambda: all(self.copies[n].block is not None for n in first), CLAIM_LIMIT)
        if got is None:
            words = "; ".join(f"{n}: exit {self.copies[n].code} {self.copies[n].last_words()[-120:]}"
                              for n in first if self.copies[n].block is None)
            self.report(case, "start", False, f"not every copy claimed a block in {CLAIM_LIMIT:.0f} s ({words})")
            return None
        claim_s = got - t0
        # Each on a wall-free row of its own, far apart; the copy takes its
        # block back from the file every tick, so the place is written until
        # the file keeps it.
        target = {n: (FREE_ROWS[i], 2 + 3 * (6 * i)) for i, n in enumerate(first)}
        path = os.path.join(self.mounts["A"], self.folder, "mirlanto.dat")
        for _ in range(20):
            fd = os.open(path, os.O_RDWR)
            try:
                data = os.pread(fd, BLOCK * BLOCKS, 0)
                todo = [n for n in first if struct.unpack("bb", data[self.copies[n].block * BLOCK + 10:
                                                                      self.copies[n].block * BLOCK + 12])
                        != target[n]]
                for n in todo:
                    os.pwrite(fd, struct.pack("bb", *target[n]), self.copies[n].block * BLOCK + 10)
            finally:
                os.close(fd)
            if not todo:
                break
            self.pump(0.3)
        for n in first:
            self.copies[n].type(RELEASE_DOWN)
        self.pump(0.2)
        t_keys = time.monotonic()
        for n in first:
            self.copies[n].type(HOLD_RIGHT)
        moving = self.wait_for(lambda: all(self.moved(m, self.copies[n].block, t_keys) for n in first for m in "AB"),
                               3.0)
        self.report(case, "start", moving is not None,
                    f"4 copies claimed in {claim_s:.1f} s, " +
                    ("all move, seen through both mounts, " + f"{moving - t_keys:.1f} s after Right"
                     if moving else "not all move after Right in 3 s"))
        return moving is not None

    def played_on(self, n, mount, fault, t_fault, t_back):
        """Whether copy n played through the fault as seen through `mount`:
        its block changed at least every PLAYING_GAP seconds, it showed no
        notice and did not end. Returns that and the figures in words."""
        c = self.copies[n]
        ch = self.changes(mount, c.block, t_fault, t_back)
        marks = [t_fault] + [t for t in ch if t_fault <= t <= t_back] + [t_back]
        gap = max(b - a for a, b in zip(marks, marks[1:]))
        shown = [t for t, text in c.notices if text and t >= fault.started]
        good = gap <= PLAYING_GAP and not shown and c.exit_at is None
        return good, (f"{n} {len(ch)} changes through {mount}, longest gap {gap:.2f} s" +
                      (", NOTICE SHOWN" if shown else "") + (f", ended exit {c.code}" if c.exit_at else ""))

    def through_fault(self, case, first):
        """The fault while the four play: checks message, playing, esc and
        resume; starts the fifth (and sixth) copy during it when the case
        says so. Returns the fault and the mount new copies start on."""
        other = {"A": "B", "B": "A"}
        self.pump(0.5)
        touched = [n for n in first if n[0].upper() in case.touched]
        untouched = [n for n in first if n not in touched]
        fault = Fault(case.command)
        self.wait_for(lambda: fault.when(case.fault_line) is not None or fault.proc.poll() is not None, 60)
        t_fault = fault.when(case.fault_line)
        if t_fault is None and any("no disk-full fault" in line for _, line in fault.lines):
            # A brick on TMPDIR's own file system (NETFS_BRICK_FS=dir, or no
            # loop mount here) cannot be filled: nothing to test.
            print(f"{case.name:<19} fault     skip  {fault.lines[-1][1]}", flush=True)
            self.wait_for(lambda: fault.proc.poll() is not None, 10)
            return fault, None
        if t_fault is None:
            self.report(case, "fault", False, f"faults.sh did not put it in place: {[l for _, l in fault.lines]}")
            return fault, None

        # 1. the notice on the touched copies' screens
        self.wait_for(lambda: all(self.copies[n].first_notice(fault.started) for n in touched), MESSAGE_LIMIT + 2.0)
        firsts = {n: self.copies[n].first_notice(fault.started) for n in touched}
        # Copies with no notice where the client may answer from its caches
        # are checked once the fault is over: they must have played on.
        quiet = [n for n, f in firsts.items() if f is None] if case.cache_answers else []
        times, ok = note_times({n: f for n, f in firsts.items() if n not in quiet}, t_fault, MESSAGE_LIMIT)
        kinds = sorted({f[1] for f in firsts.values() if f})
        if touched:
            self.report(case, "message", ok, f"{', '.join(times) or 'none'} (limit {MESSAGE_LIMIT:.1f} s): "
                                             f"{' / '.join(kinds)}" +
                        (f"; without one: {', '.join(quiet)}, checked at the drive's return" if quiet else ""))

        # 2. Esc on a touched copy during the fault
        leaver = None
        if case.esc and touched:
            leaver = self.copies[touched[0]]
            leaver.left = True
            t_esc = time.monotonic()
            leaver.type(ESC)
            # The message is what counts: a process whose call the FUSE client
            # has already taken ends only when that call returns (the kernel
            # waits for the answer), which is checked with the return.
            self.wait_for(lambda: "hung" in leaver.found or "gave_up" in leaver.found, ESC_LIMIT + 4.0)
            self.pump(0.2)
            end = leaver.found.get("hung") or leaver.found.get("gave_up")
            if "hung" in leaver.found:
                which = "'You left while the drive ... did not answer'"
            elif "gave_up" in leaver.found:
                which = "the give-up lines"
            else:
                which = "no end message"
            if "unreleased" in leaver.found:
                which += " + 'could not be released'"
            ok = end is not None and end - t_esc <= ESC_LIMIT and leaver.code in (None, EXIT_DRIVE, EXIT_GAVE_UP)
            detail = f"{leaver.name}: {which}"
            detail += f" {end - t_esc:.2f} s after Esc" if end else f" in {ESC_LIMIT + 4:.0f} s"
            if leaver.exit_at:
                detail += f", exit {leaver.code} {leaver.exit_at - t_esc:.2f} s after Esc"
            else:
                detail += ", the process not ended yet"
            self.report(case, "esc", ok, detail + f" (limit {ESC_LIMIT:.1f} s)")

        # 4a. a fifth and a sixth copy while the drive is away
        new_mount = "B" if not untouched else untouched[0][0].upper()
        during = case.new_during
        if during:
            self.start_copy("c5", new_mount)
            if untouched:
                # The mount the fault leaves alone: the claim goes through now.
                self.wait_for(lambda: self.copies["c5"].block is not None or not self.copies["c5"].poll(
                    time.monotonic()), CLAIM_LIMIT)
                if self.copies["c5"].block is not None:
                    self.start_copy("c6", new_mount)

        # 3. the drive's return
        fault_limit = 120.0
        self.wait_for(lambda: fault.when(case.back_line) is not None or fault.proc.poll() is not None, fault_limit)
        t_back = fault.when(case.back_line)
        if t_back is None:
            self.report(case, "resume", False, f"faults.sh did not tell the drive's return: {[l for _, l in fault.lines]}")
            return fault, None
        # 1a. touched copies that told nothing: their client answered them
        if quiet:
            pieces, ok = [], True
            for n in quiet:
                good, piece = self.played_on(n, self.copies[n].mount, fault, t_fault, t_back)
                ok = ok and good
                pieces.append(piece)
            self.report(case, "message", ok, f"no notice, played on from the client's caches: {'; '.join(pieces)} "
                                             f"over {t_back - t_fault:.1f} s (gap limit {PLAYING_GAP:.1f} s)")
        # 1b. the untouched copies through the fault
        if untouched:
            pieces, ok = [], True
            for n in untouched:
                c = self.copies[n]
                # Through the mount the fault leaves alone (with none
                # touched, through the other one).
                m = other[case.touched] if len(case.touched) == 1 else other[c.mount]
                good, piece = self.played_on(n, m, fault, t_fault, t_back)
                ok = ok and good
                pieces.append(piece)
            self.report(case, "playing", ok, f"{'; '.join(pieces)} over {t_back - t_fault:.1f} s"
                                             f" (gap limit {PLAYING_GAP:.1f} s)")
        stay = [n for n in touched if not self.copies[n].left]
        self.wait_for(lambda: all(self.changes(other[self.copies[n].mount], self.copies[n].block, t_back)
                                  for n in stay), case.resume_limit + 5.0)
        pieces, ok = [], True
        for n in stay:
            c = self.copies[n]
            ch = self.changes(other[c.mount], c.block, t_back)
            if ch:
                pieces.append(f"{n} {ch[0] - t_back:.2f} s")
                ok = ok and ch[0] - t_back <= case.resume_limit
            else:
                last = c.notices[-1][1] if c.notices else None
                pieces.append(f"{n} not in {case.resume_limit + 5:.0f} s" + (f" (shows '{last}')" if last else ""))
                ok = False
        ended = [f"{c.name} exit {c.code}: {c.last_words()[-160:]}" for n, c in self.copies.items()
                 if n in first and not c.left and c.exit_at is not None]
        ok = ok and not ended
        if leaver is not None:
            self.wait_for(lambda: not leaver.poll(time.monotonic()), 2.0)
            if leaver.exit_at is None or leaver.code not in (EXIT_DRIVE, EXIT_GAVE_UP):
                ok = False
                pieces.append(f"{leaver.name} (left) " + ("STILL RUNNING" if leaver.exit_at is None
                                                         else f"exit {leaver.code}"))
            else:
                pieces.append(f"{leaver.name} (left) ended exit {leaver.code} {leaver.exit_at - t_back:+.2f} s")
        if touched:
            self.report(case, "resume", ok,
                        f"moves seen through the other mount after the return: {', '.join(pieces) or 'none to see'}"
                        f" (limit {case.resume_limit:.0f} s)" + (f"; ENDED: {'; '.join(ended)}" if ended else
                                                             "; no copy ended but the one told to"))
        elif ended:
            self.report(case, "resume", False, f"ENDED: {'; '.join(ended)}")

        # The fault command ends (timed faults once undone, the others once
        # the clients are attached).
        self.wait_for(lambda: fault.proc.poll() is not None, 60)
        if fault.proc.poll() != 0:
            self.report(case, "fault", False, f"faults.sh ended with {fault.proc.poll()}: {[l for _, l in fault.lines]}")
        return fault, new_mount

    def claims(self, case, new_mount):
        """After the fault: the fifth and sixth copies, then a seventh and an
        eighth; every read of the file checked throughout."""
        t_over = time.monotonic()
        # 4b. the fifth and sixth: claims made during the fault come through
        # now; else they start now.
        if "c5" not in self.copies:
            self.start_copy("c5", new_mount)
        c5 = self.copies["c5"]
        self.wait_for(lambda: c5.block is not None or not c5.poll(time.monotonic()), CLAIM_LIMIT)
        if c5.block is not None and "c6" not in self.copies:
            self.start_copy("c6", new_mount)
        claims = []
        ok = True
        if c5.block is None:
            ok = False
            claims.append(f"c5 claimed nothing (exit {c5.code}: {c5.last_words()[-160:]})")
        else:
            # A free block is left for it: it must not wait for, or take, one
            # marked in use.
            fresh = c5.took == "free" or c5.took.startswith("released")
            ok = ok and fresh
            claims.append(f"c5 block {c5.block} ({c5.took}{'' if fresh else ': NOT FREE'})"
                          f" {c5.claimed_at - c5.started:.1f} s after start")
        ok = self.sixth(claims, "c6", new_mount, case) and ok
        # After the fault: the fifth leaves, a seventh takes its block, an
        # eighth finds the file full.
        if c5.block is not None and c5.exit_at is None:
            c5.left = True
            c5.type(ESC)
            self.wait_for(lambda: not c5.poll(time.monotonic()), 5.0)
            freed = c5.block
            c7 = self.start_copy("c7", case.touched[0] if case.touched else "A")
            self.wait_for(lambda: c7.block is not None or not c7.poll(time.monotonic()), CLAIM_LIMIT)
            good = c7.block == freed
            ok = ok and good and c5.code == EXIT_GAVE_UP
            claims.append(f"c5 left (exit {c5.code}); c7 on {c7.mount} " +
                          (f"took its block {c7.block} {c7.claimed_at - c7.started:.1f} s after start"
                           if c7.block is not None else f"claimed nothing (exit {c7.code})") +
                          ("" if good else " (NOT the freed block)"))
            ok = self.sixth(claims, "c8", c7.mount, case) and ok
        taken = [n for n, c in self.copies.items() if "taken" in c.found]
        ok = ok and not taken and not self.violations
        claims.append("no 'was taken'" if not taken else f"'was taken' printed by {taken}")
        claims.append("every read: one name a block, no block of a running copy renamed" if not self.violations
                      else f"{len(self.violations)} violations: {'; '.join(self.violations[:3])}")
        self.report(case, "claims", ok, "; ".join(claims) + f" ({time.monotonic() - t_over:.0f} s after the fault)")

    def leave_all(self, case):
        """6. Every copy still running leaves with Esc; its block reads 07h."""
        running = [c for c in self.copies.values() if c.exit_at is None]
        t_leave = time.monotonic()
        for c in running:
            c.left = True
            c.type(ESC)
        self.wait_for(lambda: all(not c.poll(time.monotonic()) for c in running), 8.0)
        final = self.read_now("A")
        pieces, ok = [], final is not None
        for c in running:
            mark = final[c.block * BLOCK] if final is not None and c.block is not None else None
            # Its own release: a block another copy took and released since
            # does not count for it.
            own = self.owner.get(c.block) == c.name
            good = c.exit_at is not None and c.code == EXIT_GAVE_UP and mark == RELEASED and own and \
                "unreleased" not in c.found
            ok = ok and good
            if not good:
                pieces.append(f"{c.name}: " + (f"exit {c.code}" if c.exit_at else "still running") +
                             (f", block {c.block} reads {mark:02x}h" if mark is not None else ", block unknown") +
                             ("" if own else f" (taken by {self.owner.get(c.block)} meanwhile)") +
                             (", said it could not release it" if "unreleased" in c.found else "") +
                             f" ({c.last_words()[-100:]})")
        worst = max((c.exit_at - t_leave for c in running if c.exit_at), default=0.0)
        self.report(case, "release", ok, f"{len(running)} copies left with Esc within {worst:.2f} s, " +
                    ("every block reads 07h" if ok else "; ".join(pieces) or "no read of the file"))

    def sixth(self, claims, name, mount, case):
        """A copy started with the file's blocks all in use: it takes the block
        of a copy that is gone without releasing it, or ends with exit 30.
        Appends what it did to claims; False when that is wrong."""
        self.pump(0.3)
        c = self.copies.get(name) or self.start_copy(name, mount)
        # Blocks whose claimant is gone (released, or left in use by a copy
        # that could not release it); the others belong to running copies,
        # or are held by a lost client (which no claim may take early).
        held = sorted(k for k in range(BLOCKS) if k in self.owner and self.copies[self.owner[k]].exit_at is not None
                      and self.copies[self.owner[k]].mount in case.lost_locks)
        gone = sorted(k for k in range(BLOCKS) if (k not in self.owner or self.copies[self.owner[k]].exit_at is not None)
                      and k not in held)
        if held and c.block in held:
            claims.append(f"{name} TOOK block {c.block}, held by the lost client")
            return False
        self.wait_for(lambda: not c.poll(time.monotonic()) or c.block is not None, FULL_LIMIT)
        if c.block is not None:
            good = not c.took.startswith("STOLEN")
            claims.append(f"{name} took block {c.block} ({c.took}) {c.claimed_at - c.started:.1f} s after start")
            return good
        if c.exit_at is None:
            claims.append(f"{name} neither claimed nor ended in {FULL_LIMIT:.0f} s")
            return False
        good = c.code == EXIT_FULL and not gone
        claims.append(f"{name} exit {c.code} after {c.exit_at - c.started:.1f} s" +
                      ("" if good else f" (NOT 30: {c.last_words()[-120:]})" if c.code != EXIT_FULL
                       else f" (BUT blocks {gone} had no running owner)"))
        return good


def note_times(firsts, t_fault, limit, missing=lambda name: ""):
    """How soon each touched copy told of the fault: `firsts` maps a copy's
    name to its first note, (time, text) or None. Returns the times in
    words and whether every one came within `limit` of t_fault; a missing
    note was waited for 2 s beyond the limit, and `missing` adds to its
    words."""
    times, ok = [], True
    for name, first in firsts.items():
        if first is None:
            times.append(f"{name} none in {limit + 2.0:.0f} s{missing(name)}")
            ok = False
        else:
            times.append(f"{name} {first[0] - t_fault:.2f} s")
            ok = ok and first[0] - t_fault <= limit
    return times, ok


def fault_table_setup(tool, program_flag, long_env, tables, doc):
    """The command line of a fault table (--PROGRAM, --long, --cases): checks
    that the run is inside the fixture (GlusterFS's coherent set, or
    MooseFS) and that the program is there, and picks the cases to run from
    the file system's table in `tables` (those --cases names, else all but
    the long ones unless --long or `long_env` asks for them). Returns the
    arguments and the cases; the cases are None, once it has printed why,
    when the run cannot be set up."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument(f"--{program_flag}", default=f"build/{program_flag}")
    ap.add_argument("--long", action="store_true", help="run the cases marked long too")
    ap.add_argument("--cases", help="comma-separated case names (default: all but the long ones)")
    args = ap.parse_args()
    long = args.long or os.environ.get(long_env, "") not in ("", "0")
    program = getattr(args, program_flag)
    names = args.cases
    for var in ("NETFS_MOUNT_A", "NETFS_MOUNT_B", "NETFS_DIR"):
        if not os.environ.get(var):
            print(f"{tool}: {var} not set; run inside tests/netfs/with_netfs.sh", file=sys.stderr)
            return args, None
    fs = os.environ.get("NETFS_FS", "gluster")
    if fs not in tables:
        print(f"{tool}: no fault table for the file system {fs}", file=sys.stderr)
        return args, None
    cases = tables[fs]
    if fs == "gluster" and os.environ.get("NETFS_SET", "coherent") != "coherent":
        print(f"{tool}: needs GlusterFS's coherent set", file=sys.stderr)
        return args, None
    if not os.access(program, os.X_OK):
        print(f"{tool}: no {program_flag} at {program}", file=sys.stderr)
        return args, None
    if names:
        wanted = names.split(",")
        unknown = [n for n in wanted if n not in {c.name for c in cases}]
        if unknown:
            print(f"{tool}: no case {unknown}; cases: {[c.name for c in cases]}", file=sys.stderr)
            return args, None
        chosen = [c for c in cases if c.name in wanted]
    else:
        # A case whose fault the program does not handle yet (its `open`
        # says how) runs only when named.
        chosen = [c for c in cases if (long or not c.long) and not getattr(c, "open", "")]
    skipped = [c.name + (f" [not handled yet: {c.open}]" if getattr(c, "open", "") else "")
               for c in cases if c not in chosen]
    print(f"{tool}: {len(chosen)} cases on {os.environ['NETFS_MOUNT_A']} and {os.environ['NETFS_MOUNT_B']}"
          + (f" (left out: {', '.join(skipped)})" if skipped else "") + f"; load {load()}", flush=True)
    return args, chosen


def main():
    args, cases = fault_table_setup("arena_faults", "mirlanto", "NETFS_ARENA_FAULTS_LONG", TABLES, __doc__)
    if cases is None:
        return 2
    run = Run(args)
    t0 = time.monotonic()
    for case in cases:
        try:
            run.run_case(case)
        except Exception as e:  # a broken case is a failed one; the next runs
            run.results.append((case.name, "error", False))
            print(f"{case.name:<19} error     FAIL  {type(e).__name__}: {e}", flush=True)
    failed = [f"{c}:{k}" for c, k, ok in run.results if not ok]
    print(f"arena_faults: {len(run.results) - len(failed)} of {len(run.results)} checks held in {len(cases)} cases, "
          f"{time.monotonic() - t0:.0f} s, load {load()}" + (f"; FAILED: {' '.join(failed)}" if failed else ""),
          flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
