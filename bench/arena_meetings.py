#!/usr/bin/env python3
"""Meetings of mirlanto players, counted from the player file: does every
point cost a life, and do the figures spread out?

Each scenario puts computer players (mirlanto-bot), and in some one human
copy of mirlanto on a pseudo-terminal of 80x25 steered by scripted keys,
on a player file of its own for a while (60 s unless --seconds). All
scenarios run at the same time. The file is read every 20 ms under a read
lock of its blocks (as the copies read it), and from every read:

  * the points gained and the lives lost over all blocks (ten points
    exchanged for a life count as ten points gained and a life lost less);
  * the meetings in flight: eaten players waiting off the arena, their
    blocks naming the eater whose copy has not counted the point yet;
  * the most figures on one cell of the arena.

A scenario passes when, in every read, lives lost - points gained lies
between 0 and the meetings in flight, and no cell ever holds more than two
figures. Scenarios:

  together      five computer players started at the same moment
  staggered     five computer players started 2.5 s apart
  human         a scripted human copy and four computer players, together
  human-staggered  the same, 2.5 s apart (the human first)
  mixed         (with --compare) two computer players of the other build and
                three of this one, together; the points and lives of each
                build are shown apart. Copies of an earlier build count a
                point when they see a prey, so only this build's copies are
                held to account: they pay no life that nobody counted beyond
                those in flight, and score no point nobody paid.
  mixed-staggered  the same, 2.5 s apart

The first four run unless scenarios are named.

With --compare OTHER_BOT [--compare-mirlanto OTHER_MIRLANTO], every
scenario also runs with the other build's copies, side by side, in the same
run. Every row carries the machine's load average at its end.

Usage: arena_meetings.py [--bot build/mirlanto-bot] [--mirlanto build/mirlanto]
                         [--seconds 60] [--compare OTHER_BOT]
                         [--compare-mirlanto OTHER_MIRLANTO] [scenario ...]
Exit code 1 when a scenario of the build under test (not the compared one)
fails."""
import argparse
import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from proc_figures import load

SAMPLE = 0.020
STAGGER = 2.5
ARROWS = [b"\x1b[C", b"\x1b[B", b"\x1b[D", b"\x1b[A"]
SCENARIOS = {
    # name: (computer players, human copy, seconds between starts, of them
    # computer players of the other build)
    "together": (5, False, 0.0, 0),
    "staggered": (5, False, STAGGER, 0),
    "human": (4, True, 0.0, 0),
    "human-staggered": (4, True, STAGGER, 0),
    "mixed": (5, False, 0.0, 2),
    "mixed-staggered": (5, False, STAGGER, 2),
}
DEFAULT_SCENARIOS = ["together", "staggered", "human", "human-staggered"]


def signed(b):
    return b - 256 if b > 127 else b


class Scenario:
    def __init__(self, name, label, bot, mirlanto, seconds, other_bot=None):
        self.name, self.label = name, label
        self.bots, self.human, self.gap, self.others = SCENARIOS[name]
        self.bot_exe, self.mirlanto_exe, self.other_bot = bot, mirlanto, other_bot
        self.by_build = {"this": [0, 0], "other": [0, 0]}  # points gained, lives lost
        # The other build's points gained while a copy of this build stood on
        # its cell (within the last half second of reads), and the others.
        self.other_points_with_this = self.other_points_among_own = 0
        self.recent = []  # the last reads: {block index: (cell, of this build)}
        self.seconds = seconds
        self.work = tempfile.mkdtemp(prefix="mirlanto-meetings-")
        self.path = os.path.join(self.work, "mirlanto.dat")
        with open(self.path, "wb") as f:
            f.write(bytes(16 * 8))
        self.fd = os.open(self.path, os.O_RDONLY)
        self.procs, self.master, self.started = [], None, 0
        self.last = {}  # block index -> (name, lives, points)
        self.gained = self.lost = 0
        self.worst_gap = 0  # most of (lost - gained - in flight) over the reads
        self.most_unpaid = 0  # most of (gained - lost)
        self.most_on_cell = 0
        self.crowded = []  # (time, cell, count) of reads with more than two
        self.in_flight = 0
        self.reads = 0
        self.start = None
        self.next_key = 0.0
        self.load = ""

    def launch_next(self, now):
        total = self.bots + (1 if self.human else 0)
        while self.started < total and now - self.start >= self.started * self.gap:
            i = self.started
            if self.human and i == 0:
                self.master, slave = pty.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
                self.procs.append(subprocess.Popen([self.mirlanto_exe, "human", "H"], cwd=self.work, stdin=slave,
                                                   stdout=slave, stderr=slave, env=env, start_new_session=True))
                os.close(slave)
                os.set_blocking(self.master, False)
            else:
                faces = "#%&*+=?$"
                other = i < self.others
                exe = self.other_bot if other else self.bot_exe
                self.procs.append(subprocess.Popen([exe, f"{'old' if other else 'bot'}{i}", faces[i % len(faces)]],
                                                   cwd=self.work,
                                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL, start_new_session=True))
            self.started += 1

    def play_human(self, now):
        if self.master is None:
            return
        if now >= self.next_key:  # an arrow typed as auto-repeat would, a new one every 2 s
            self.next_key = now + 0.05
            try:
                os.write(self.master, ARROWS[int((now - self.start) / 2) % 4])
            except OSError:
                pass
        self.drain()

    def drain(self):
        try:
            while self.master is not None and os.read(self.master, 65536):
                pass
        except (BlockingIOError, OSError):
            pass

    def read_blocks(self):
        size = os.fstat(self.fd).st_size // 16 * 16
        # The copies read the file under a read lock and write a block under
        # a write lock of its 16 bytes: a read under the same lock sees
        # whole blocks. (The owner locks far past the blocks stay outside.)
        fcntl.lockf(self.fd, fcntl.LOCK_SH, size, 0, 0)
        try:
            data = os.pread(self.fd, size, 0)
        finally:
            fcntl.lockf(self.fd, fcntl.LOCK_UN, size, 0, 0)
        return [data[i:i + 16] for i in range(0, len(data) - 15, 16)]

    def sample(self):
        blocks = self.read_blocks()
        self.reads += 1
        in_flight = 0
        cells = {}
        placed = {}
        for i, b in enumerate(blocks):
            if b[0] == 8 and signed(b[10]) >= 0:
                placed[i] = ((signed(b[10]), signed(b[11])), not b[1:9].startswith(b"old"))
        self.recent = (self.recent + [placed])[-25:]
        for i, b in enumerate(blocks):
            if b[0] not in (7, 8):
                continue
            name = b[1:9]
            lives, points, row, col = signed(b[12]), signed(b[13]), signed(b[10]), signed(b[11])
            was = self.last.get(i)
            if was is None or was[0] != name:
                was = (name, 9, 0)  # a new player
            dp = points - was[2]
            buybacks = (-dp + 9) // 10 if dp < 0 else 0
            self.gained += dp + 10 * buybacks
            self.lost += was[1] - lives + buybacks
            build = self.by_build["other" if name.startswith(b"old") else "this"]
            build[0] += dp + 10 * buybacks
            if name.startswith(b"old") and dp + 10 * buybacks > 0:
                with_this = any(j != i and c == read[i][0] and this
                                for read in self.recent if i in read for j, (c, this) in read.items())
                if with_this:
                    self.other_points_with_this += dp + 10 * buybacks
                else:
                    self.other_points_among_own += dp + 10 * buybacks
            build[1] += was[1] - lives + buybacks
            self.last[i] = (name, lives, points)
            if b[0] != 8:
                continue
            if row < 0 and col < 0:
                in_flight += 1  # eaten, waiting for the eater's point
            elif 0 <= row < 25 and 2 <= col <= 77 and (col - 2) % 3 == 0:
                cells[(row, col)] = cells.get((row, col), 0) + 1
        self.in_flight = in_flight
        self.worst_gap = max(self.worst_gap, self.lost - self.gained - in_flight)
        self.most_unpaid = max(self.most_unpaid, self.gained - self.lost)
        for c, n in cells.items():
            self.most_on_cell = max(self.most_on_cell, n)
            if n > 2 and len(self.crowded) < 5:
                self.crowded.append((round(time.monotonic() - self.start, 2), c, n))

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        give_up = time.monotonic() + 10
        while any(p.poll() is None for p in self.procs) and time.monotonic() < give_up:
            self.drain()
            time.sleep(0.05)
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.master is not None:
            os.close(self.master)
        os.close(self.fd)
        for name in os.listdir(self.work):
            os.remove(os.path.join(self.work, name))
        os.rmdir(self.work)

    def ok(self):
        if self.others:
            # With copies of the other build in the game, only this build's
            # copies are held to the rules: none of them pays a life that
            # no copy counted, and none scores a point nobody paid.
            this_points, this_lost = self.by_build["this"]
            other_points, other_lost = self.by_build["other"]
            return this_points <= this_lost + other_lost and this_lost <= this_points + other_points + self.in_flight
        return self.worst_gap <= 0 and self.most_unpaid <= 0 and self.most_on_cell <= 2

    def row(self):
        return (f"{self.name:16s} {self.label:6s} points {self.gained:3d}  lives lost {self.lost:3d}  "
                f"in flight at the end {self.in_flight}  unpaid points (most) {self.most_unpaid:2d}  "
                f"lives without a point beyond those in flight (most) {max(0, self.worst_gap):2d}  "
                f"most figures on a cell {self.most_on_cell}  reads {self.reads}  load {self.load}"
                + (f"  crowded {self.crowded}" if self.crowded else "")
                + (f"\n{'':23s}this build's copies: points {self.by_build['this'][0]}, lives lost "
                   f"{self.by_build['this'][1]}; the other build's: points {self.by_build['other'][0]}, lives lost "
                   f"{self.by_build['other'][1]} (its points with a copy of this build on its cell "
                   f"{self.other_points_with_this}, with its own build's only {self.other_points_among_own})"
                   if self.others else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bot", default="build/mirlanto-bot")
    ap.add_argument("--mirlanto", default="build/mirlanto")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--compare")
    ap.add_argument("--compare-mirlanto")
    ap.add_argument("scenarios", nargs="*", default=DEFAULT_SCENARIOS)
    args = ap.parse_args()
    for key in ("bot", "mirlanto", "compare", "compare_mirlanto"):
        if getattr(args, key):
            setattr(args, key, os.path.abspath(getattr(args, key)))
    runs = []
    for name in args.scenarios:
        if name not in SCENARIOS:
            sys.exit(f"arena_meetings: no scenario '{name}' (one of {', '.join(SCENARIOS)})")
        if SCENARIOS[name][3] and not args.compare:
            sys.exit(f"arena_meetings: scenario '{name}' needs --compare OTHER_BOT")
        runs.append(Scenario(name, "this", args.bot, args.mirlanto, args.seconds, args.compare))
        if args.compare and not SCENARIOS[name][3]:
            runs.append(Scenario(name, "other", args.compare, args.compare_mirlanto or args.mirlanto, args.seconds))
    try:
        start = time.monotonic()
        for r in runs:
            r.start = start
        end = start + args.seconds
        while True:
            now = time.monotonic()
            if now >= end:
                break
            for r in runs:
                r.launch_next(now)
                r.play_human(now)
                r.sample()
            time.sleep(max(0.0, SAMPLE - (time.monotonic() - now)))
        for r in runs:
            r.sample()
            r.load = load()
    finally:
        for r in runs:
            r.stop()
    print(f"{args.seconds:.0f} s, the file read every {SAMPLE * 1000:.0f} ms; load {load()}")
    for r in runs:
        print(r.row())
    failed = [r.name for r in runs if r.label == "this" and not r.ok()]
    if failed:
        print("FAIL:", ", ".join(failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
