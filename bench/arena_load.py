#!/usr/bin/env python3
"""Load run of mirlanto: N copies on one player file, each under its own
pseudo-terminal of 80x25, each holding the Right arrow key. Measured from
outside the copies, over a window of several seconds:

  * ticks per second of each copy, from its movement along a wall-free row
    as its block in the file shows it (one cell per tick while Right is
    held). Only the stretches of time in which the copy stayed in one
    wall-free row and kept its lives count: a copy that is eaten lands on a
    random cell, and the stretch around that is left out. Copies followed
    for less than half the window are left out of the figures (with more
    copies than the 104 cells of the wall-free rows, copies share cells and
    meet);
  * read system calls per second of each copy (/proc/<pid>/io), which follow
    its ticks (the player file is read every tick; nothing is typed), and the
    bytes it writes per second (its block and the changed screen cells);
  * CPU per copy (time on the CPU of all its threads, from schedstat).

By default the copies get exact key reports (a release report, then one
press of Right), so nothing needs to be typed while measuring; with --plain
the arrow is typed every 50 ms as a plain terminal's auto-repeat would.

Copies are named p000, p001, ... and found in the file by their whole name.
Every size is a bounded run: start-up (50 ms a copy), at most 8 s of
placement, the measuring window, and at most 10 s to stop all copies.

With --stall, a stopped process holds a write lock on the first copy's
block for the whole window, as a copy stopped in the middle of its claim
would: the other copies must keep their tick rate and see every block.

With --compare OTHER, a second mirlanto binary runs at each size in the
same run, one after the other, and the two are printed side by side with
the ratios of their reads and CPU per copy: on a shared, noisy machine only
figures taken in one run compare.

With --dirs A,B,... the player file is made in a fresh folder under the
first directory, and the copies are spread over the directories in turn:
given two mounts of one network volume (the same folder seen through each),
half the copies play through each mount.

Every row carries the machine's load average at its end. The run fails
(exit 1) when a size's median falls below --min-median (default: within
10% of the target for the slowest copy, as before), or a copy holds no
block in the window (but for copies that win or are eaten with no life
left, which end by the rules and are counted as "out").

Usage: arena_load.py [--mirlanto build/mirlanto] [--compare OTHER]
                     [--seconds 10] [--plain] [--stall] [--dirs A,B]
                     [--min-median TICKS] [8 64 128 256 512]"""
import argparse
import fcntl
import os
import pty
import selectors
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

from proc_figures import cpu_seconds, load

FREE_ROWS = (0, 1, 2, 23)  # rows without walls
TICKS_PER_SECOND = 1193182 / 65536 / 2  # two timer counts per tick: 9.10
F_OFD_SETLK = 37
# The exit codes of the ends the rules bring about: a win, the hour played,
# eaten with no life left.
GAME_END_EXITS = (0, 2, 3)
F_WRLCK = 1


def stalled_holder(path, offset, length):
    """A child process that takes a write lock on the range and stops itself
    with the lock in hand; the caller kills it."""
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(path, os.O_RDWR)
            fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hh4xqqi4x", F_WRLCK, 0, offset, length, 0))
            os.kill(os.getpid(), signal.SIGSTOP)
        finally:
            os._exit(0)
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        print(f"  the stalled claimer could not take the lock of bytes {offset}-{offset + length - 1}: no stall",
              flush=True)
        return None
    return pid


class Copy:
    def __init__(self, exe, workdir, index):
        self.index = index
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.name = f"p{index:03d}"
        face = chr(ord("A") + index % 26)
        self.proc = subprocess.Popen([exe, self.name, face], cwd=workdir, stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.block = None
        self.tail = b""
        self.last_io = {}
        self.last_cpu = 0.0

    def type(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def drain(self):
        try:
            while True:
                data = os.read(self.master, 65536)
                if not data:
                    break
                # The last of the screen, for the report of a copy that ended.
                self.tail = (self.tail + data)[-2048:]
        except (BlockingIOError, OSError):
            pass

    def last_words(self):
        """The printable text of the copy's last output (its end message)."""
        text = bytes(b if 32 <= b < 127 or b == 10 else 32 for b in self.tail).decode("ascii")
        return " ".join(text.split())[-300:]

    def io(self, field):
        # A copy that has ended keeps the figures last read from it.
        try:
            with open(f"/proc/{self.proc.pid}/io") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        self.last_io[field] = int(line.split()[1])
        except OSError:
            pass
        return self.last_io.get(field, 0)

    def reads(self):
        return self.io("syscr")

    def written(self):
        return self.io("wchar")

    def cpu_seconds(self):
        now = cpu_seconds(self.proc.pid)
        if now is not None:
            self.last_cpu = now
        return self.last_cpu


def read_blocks(path):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + 16] for i in range(0, len(data) - 15, 16)]


def signed(b):
    return b - 256 if b > 127 else b


def block_name(b):
    """The name in a block in use (NUL-padded, 8 bytes at most), else None."""
    if b[0] != 8:
        return None
    return b[1:9].split(b"\0", 1)[0].decode("latin-1")


def owns(copy, blocks):
    """True while the block found for the copy still holds its name."""
    return copy.block is not None and copy.block < len(blocks) and block_name(blocks[copy.block]) == copy.name


# Plain-terminal mode: the arrow is typed again every 50 ms, as a keyboard's
# auto-repeat would, instead of one press with a release report.
REPEAT = {"on": False, "next": 0.0}


def pump(copies, sel, seconds):
    """Reads the copies' screens for a while (a terminal must take the output)."""
    end = time.monotonic() + seconds
    while True:
        now = time.monotonic()
        left = end - now
        if left <= 0:
            return
        if REPEAT["on"] and now >= REPEAT["next"]:
            REPEAT["next"] = now + 0.05
            for c in copies:
                c.type(b"\x1b[C")
        for key, _ in sel.select(timeout=min(left, 0.02)):
            key.data.drain()


def run(exe, n, seconds, stall=False, dirs=None):
    work = tempfile.mkdtemp(prefix="mirlanto-load-", dir=dirs[0] if dirs else None)
    # The same folder as each directory shows it (a second mount of the
    # same volume shows it under the same name).
    workdirs = [os.path.join(d, os.path.basename(work)) for d in dirs] if dirs else [work]
    path = os.path.join(work, "mirlanto.dat")
    with open(path, "wb") as f:
        f.write(bytes(16 * (n + 8)))
    sel = selectors.DefaultSelector()
    copies = []
    try:
        for i in range(n):
            c = Copy(exe, workdirs[i % len(workdirs)], i)
            copies.append(c)
            sel.register(c.master, selectors.EVENT_READ, c)
            pump(copies, sel, 0.05)
        pump(copies, sel, 1.0)
        dead = [c for c in copies if c.proc.poll() is not None]
        if dead:
            print(f"  {len(dead)} copies ended at start: {[c.index for c in dead]}", file=sys.stderr)
            for c in dead[:4]:
                print(f"    {c.name} (exit {c.proc.returncode}): {c.last_words()}", file=sys.stderr)
        # Which block belongs to which copy: the whole name in it.
        by_name = {c.name: c for c in copies}
        for pos, b in enumerate(read_blocks(path)):
            c = by_name.get(block_name(b))
            if c is not None:
                c.block = pos
        unfound = [c.name for c in copies if c.block is None]
        if unfound:
            print(f"  {len(unfound)} copies without a block: {unfound[:8]}", file=sys.stderr)
        # Spread the copies over the wall-free rows (the copy takes its own
        # block back from the file each tick; repeat until it holds).
        targets = {c.index: (FREE_ROWS[i % 4], 2 + 3 * ((i // 4) * 26 // max(1, (n + 3) // 4) % 26))
                   for i, c in enumerate(copies)}
        for _ in range(20):
            blocks = read_blocks(path)
            # A copy's position goes only into the block that holds its name.
            todo = [c for c in copies if owns(c, blocks) and
                    (signed(blocks[c.block][10]), signed(blocks[c.block][11])) != targets[c.index]]
            if not todo:
                break
            fd = os.open(path, os.O_WRONLY)
            for c in todo:
                os.pwrite(fd, bytes(targets[c.index]), 16 * c.block + 10)
            os.close(fd)
            pump(copies, sel, 0.4)
        if REPEAT["mode"] == "exact":
            # Exact key reports: a release (of Down), then hold Right.
            for c in copies:
                c.type(b"\x1b[1;1:3B")
            pump(copies, sel, 0.3)
            for c in copies:
                c.type(b"\x1b[1;1:1C")
        else:
            REPEAT["on"] = True
        pump(copies, sel, 1.0)

        stalled = None
        if stall and copies[0].block is not None:
            stalled = stalled_holder(path, 16 * copies[0].block, 16)
            pump(copies, sel, 0.5)
        t0 = time.monotonic()
        reads0 = {c.index: c.reads() for c in copies}
        written0 = {c.index: c.written() for c in copies}
        cpu0 = {c.index: c.cpu_seconds() for c in copies}
        # Per copy: cells moved and seconds followed, over the stretches
        # between two looks in which it stayed in one wall-free row, kept its
        # lives and moved no further than its ticks allow.
        moved = {c.index: 0 for c in copies}
        followed = {c.index: 0.0 for c in copies}
        last = {c.index: None for c in copies}
        displaced = set()
        end = t0 + seconds
        while True:
            now = time.monotonic()
            blocks = read_blocks(path)
            for c in copies:
                if not owns(c, blocks):
                    last[c.index] = None
                    continue
                b = blocks[c.block]
                here = (signed(b[10]), signed(b[11]), signed(b[12]), now)
                prev = last[c.index]
                if prev is not None:
                    cells = ((here[1] - prev[1]) // 3) % 26
                    most = TICKS_PER_SECOND * (now - prev[3]) * 1.5 + 1
                    if here[0] == prev[0] and here[0] in FREE_ROWS and here[2] == prev[2] and cells <= most:
                        moved[c.index] += cells
                        followed[c.index] += now - prev[3]
                    else:
                        displaced.add(c.index)
                last[c.index] = here
            if now >= end:
                break
            pump(copies, sel, 0.25)
        elapsed = time.monotonic() - t0
        reads = [(c.reads() - reads0[c.index]) / elapsed for c in copies]
        written = [(c.written() - written0[c.index]) / elapsed for c in copies]
        if stalled is not None:
            os.kill(stalled, signal.SIGKILL)
            os.waitpid(stalled, 0)
        # With a stall, the first copy's block cannot be written: its figure
        # stands still in the file and is not counted.
        counted = copies[1:] if stalled is not None else copies
        ticks = [moved[c.index] / followed[c.index] for c in counted if followed[c.index] >= seconds / 2]
        cpu = [(c.cpu_seconds() - cpu0[c.index]) / elapsed * 100 for c in copies]
        alive = sum(1 for c in copies if c.proc.poll() is None)
        # A copy that wins or is eaten with no life left ends by the rules and
        # releases its block (with many copies on few cells that happens);
        # any other copy must hold its block through the window.
        final = read_blocks(path)
        out = sum(1 for c in copies if c.proc.poll() in GAME_END_EXITS)
        lost = [c for c in copies if c.proc.poll() not in GAME_END_EXITS and not owns(c, final)]
        blockless = len(lost)
        for c in lost[:4]:
            c.drain()
            state = "running" if c.proc.poll() is None else f"exit {c.proc.returncode}"
            print(f"    {c.name} without its block ({state}): {c.last_words()}", file=sys.stderr)
        return {"n": n, "alive": alive, "ticks": ticks, "reads": reads, "written": written, "cpu": cpu,
                "displaced": len(displaced), "blockless": blockless, "out": out, "load": load()}
    finally:
        REPEAT["on"] = False
        for c in copies:
            c.type(b"\x1b[27u")
        pump(copies, sel, 0.5)
        for c in copies:
            if c.proc.poll() is None:
                c.proc.terminate()
        # One deadline for all copies, so that stopping stays bounded.
        deadline = time.monotonic() + 5
        for c in copies:
            try:
                c.proc.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                c.proc.kill()
                c.proc.wait(timeout=5)
            sel.unregister(c.master)
            os.close(c.master)
        subprocess.run(["rm", "-rf", work], check=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mirlanto", default="build/mirlanto")
    ap.add_argument("--compare", metavar="OTHER", help="a second mirlanto binary, run at each size in the same run")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--plain", action="store_true",
                    help="type the arrow every 50 ms (a terminal without release reports)")
    ap.add_argument("--stall", action="store_true",
                    help="a stopped process holds the first copy's block locked while measuring")
    ap.add_argument("--dirs", help="comma-separated directories (mounts) to spread the copies over")
    ap.add_argument("--min-median", type=float, help="the least median ticks/s each size must reach")
    ap.add_argument("counts", nargs="*", type=int, default=[8, 64, 128, 256, 512])
    args = ap.parse_args()
    REPEAT["mode"] = "plain" if args.plain else "exact"
    dirs = [d for d in args.dirs.split(",") if d] if args.dirs else None
    binaries = [("this", os.path.abspath(args.mirlanto))]
    if args.compare:
        binaries.append(("other", os.path.abspath(args.compare)))
    print(f"target: {TICKS_PER_SECOND:.2f} ticks/s per copy; {os.cpu_count()} CPUs; load at start {load()}")
    for label, exe in binaries:
        print(f"{label}: {exe}")
    if dirs:
        print(f"copies spread over: {', '.join(dirs)}")
    print(f"{'binary':>6} {'copies':>6} {'alive':>5} {'eaten':>5} {'measured':>8} {'out':>4} {'no block':>8} {'ticks/s min':>11} "
          f"{'median':>6} {'max':>5} {'reads/s median':>14} {'bytes out/s':>11} {'CPU %/copy':>10} {'CPU % all':>9} "
          f"{'load':>15}")
    ok = True
    for index, n in enumerate(args.counts):
        rows = {}
        # The order alternates with the size, so neither binary always runs
        # on the machine the other one has just warmed up or loaded.
        order = binaries if index % 2 == 0 else list(reversed(binaries))
        for label, exe in order:
            r = run(exe, n, args.seconds, args.stall, dirs)
            rows[label] = r
            t = r["ticks"] or [0.0]
            print(f"{label:>6} {n:>6} {r['alive']:>5} {r['displaced']:>5} {len(r['ticks']):>8} {r['out']:>4} {r['blockless']:>8} "
                  f"{min(t):>11.2f} {statistics.median(t):>6.2f} {max(t):>5.2f} "
                  f"{statistics.median(r['reads']):>14.2f} {statistics.median(r['written']):>11.0f} "
                  f"{statistics.mean(r['cpu']):>10.2f} {sum(r['cpu']):>9.1f} {r['load']:>15}", flush=True)
        this = rows["this"]
        t = this["ticks"] or [0.0]
        if args.min_median is not None:
            good = statistics.median(t) >= args.min_median
        else:
            good = min(t) >= 0.9 * TICKS_PER_SECOND
        if this["blockless"]:
            good = False
        if "other" in rows:
            other = rows["other"]

            def ratio(key):
                o = statistics.median(other[key])
                return statistics.median(this[key]) / o if o else float("inf")

            print(f"{'':>6} {n:>6} this/other: reads/s x{ratio('reads'):.2f}, "
                  f"CPU per copy x{statistics.mean(this['cpu']) / max(1e-9, statistics.mean(other['cpu'])):.2f}",
                  flush=True)
        ok = ok and good
    if args.min_median is not None:
        print(f"every size at or above {args.min_median:.2f} ticks/s median, every copy with a block" if ok
              else f"BELOW {args.min_median:.2f} ticks/s median, or a copy without a block")
    else:
        print("within 10% of the target" if ok else "BELOW the target by more than 10%, or a copy without a block")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
