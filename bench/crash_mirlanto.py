#!/usr/bin/env python3
"""Crash safety of the mirlanto player file during claims (run by hand).

Rounds of copies of the real mirlanto start at the same instant on one
player file, each under its own pseudo-terminal of 80x25; some of them are
killed with SIGKILL at random moments of their start-up and claim. After
each round: no two copies hold the same block (every surviving copy finds
its name in exactly one in-use block, and no name is in two), and every
in-use block is whole and sane. The survivors then leave with ESC (exit code
1, block released). The file is never cleared: a block left in use by a
killed copy is free again once its copy is gone, and the next rounds must
claim it (the file has room for one round and four more).

  bench/crash_mirlanto.py [rounds] [copies a round] [build dir]
                                          (default 25, 8, build)
"""
import collections
import fcntl
import os
import pty
import random
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time


class Copy:
    """One mirlanto under a pseudo-terminal of 80x25 whose output is drained."""

    def __init__(self, binary, cwd, name, face):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.name = name
        self.proc = subprocess.Popen([binary, name, face], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.master = master
        os.set_blocking(master, False)
        self.tail = bytearray()
        self.lock = threading.Lock()

    def drain(self):
        try:
            while True:
                b = os.read(self.master, 65536)
                if not b:
                    return False
                with self.lock:
                    self.tail += b
                    del self.tail[:-4096]
        except BlockingIOError:
            return True
        except OSError:
            return False

    def send(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass


class Drainer(threading.Thread):
    """Reads every copy's terminal so that no copy ever blocks on output."""

    def __init__(self):
        super().__init__(daemon=True)
        self.copies = set()
        self.mutex = threading.Lock()
        self.stop = False

    def add(self, c):
        with self.mutex:
            self.copies.add(c)

    def remove(self, c):
        with self.mutex:
            self.copies.discard(c)

    def run(self):
        while not self.stop:
            with self.mutex:
                live = [c for c in self.copies]
            fds = {c.master: c for c in live}
            if not fds:
                time.sleep(0.05)
                continue
            try:
                ready, _, _ = select.select(list(fds), [], [], 0.05)
            except (OSError, ValueError):
                continue
            for fd in ready:
                if not fds[fd].drain():
                    self.remove(fds[fd])


def sane(b):
    s = struct.unpack("bbbbbb", b[10:16])
    row, col, lives, points, minutes, seconds = s
    on = 0 <= row <= 24 and 2 <= col <= 77 and (col - 2) % 3 == 0
    return (row == -1 or on) and -1 <= lives <= 9 and 0 <= points <= 100 and 0 <= minutes <= 60 and 0 <= seconds <= 59


def blocks(path):
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + 16] for i in range(0, len(data) - 15, 16)]


def name_of(b):
    return b[1:9].rstrip(b"\0").decode(errors="replace")


def finish(c, timeout=5.0):
    end = time.time() + timeout
    while c.proc.poll() is None and time.time() < end:
        time.sleep(0.02)
    if c.proc.poll() is None:
        c.proc.kill()
        c.proc.wait()
    return c.proc.returncode


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 25
    per_round = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    build = sys.argv[3] if len(sys.argv) > 3 else "build"
    binary = os.path.abspath(os.path.join(build, "mirlanto"))
    rng = random.Random(int(os.environ.get("SEED", "1")))
    work = tempfile.mkdtemp(prefix="crash-mirlanto-")
    path = os.path.join(work, "mirlanto.dat")
    slots = per_round + 4
    drainer = Drainer()
    drainer.start()

    failures = []
    killed_before_claim = killed_after_claim = survivors = 0
    t0 = time.time()
    # One file for all rounds, never cleared: the blocks that killed copies
    # leave marked in use must be claimed again by later copies, or the
    # file fills up and a start ends with "Too much players".
    with open(path, "wb") as f:
        f.write(bytes(16 * slots))
    for r in range(rounds):
        copies = [Copy(binary, work, f"r{r}c{i}", chr(ord("a") + i)) for i in range(per_round)]
        for c in copies:
            drainer.add(c)
        start = time.time()
        victims = {id(c): rng.uniform(0.0, 0.25) for c in copies if rng.random() < 0.5}
        for c in sorted(copies, key=lambda c: victims.get(id(c), 99)):
            if id(c) not in victims:
                continue
            delay = start + victims[id(c)] - time.time()
            if delay > 0:
                time.sleep(delay)
            c.proc.send_signal(signal.SIGKILL)
        # Let every survivor finish its claim and play a little.
        time.sleep(max(0.0, start + 1.5 - time.time()))

        bl = blocks(path)
        in_use = [b for b in bl if b[0] == 0x08]
        names = collections.Counter(name_of(b) for b in in_use)
        for b in in_use:
            if not sane(b):
                failures.append(f"round {r}: torn or insane block {b.hex()}")
        for n, k in names.items():
            if k > 1:
                failures.append(f"round {r}: {n} holds {k} blocks")
        for c in copies:
            c.proc.poll()
            if id(c) in victims:
                c.proc.wait()
                if names.get(c.name, 0):
                    killed_after_claim += 1
                else:
                    killed_before_claim += 1
                continue
            if c.proc.returncode is not None:
                failures.append(f"round {r}: {c.name} ended by itself with {c.proc.returncode}: "
                                f"{bytes(c.tail[-300:]).decode(errors='replace')}")
            elif names.get(c.name, 0) != 1:
                failures.append(f"round {r}: the running copy {c.name} holds {names.get(c.name, 0)} blocks")
        for c in copies:
            if c.proc.poll() is None:
                c.send(b"\x1b")
        for c in copies:
            if id(c) in victims:
                continue
            code = finish(c)
            survivors += 1
            if code != 1:
                failures.append(f"round {r}: {c.name} left with exit code {code}")
        released = {name_of(b) for b in blocks(path) if b[0] == 0x07}
        for c in copies:
            if id(c) not in victims and c.name not in released:
                failures.append(f"round {r}: {c.name} did not release its block")
        for c in copies:
            drainer.remove(c)
            c.close()
        if len(failures) > 20:
            break

    drainer.stop = True
    print(f"rounds {r + 1} of {per_round} copies in {time.time() - t0:.1f} s: killed before their claim "
          f"{killed_before_claim}, after it {killed_after_claim} (block left marked in use, claimed again later); "
          f"survivors {survivors}; failures {len(failures)}")
    for f in failures[:20]:
        print("  " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
