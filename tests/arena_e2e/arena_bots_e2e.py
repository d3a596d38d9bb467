#!/usr/bin/env python3
"""Four mirlanto computer players (mirlanto-bot) and one human copy of
mirlanto, on a pseudo-terminal of 80x25 and steered by scripted arrow keys,
play for a minute on one player file. The file is read every 10 ms and
checked:

  * every figure in the arena stands on a cell that is no wall (the walls
    are read from the game's own table in arena/rules.cpp);
  * no figure moves more than two cells a tick (Space), counted from the
    time between two reads;
  * every lost life and every point follows a meeting the file showed
    shortly before: two figures on one cell, or within one tick's move (two
    cells) of each other, since a meeting may stand in the file for less
    time than passes between two reads;
  * every point is paid by a life: the lives lost and the points gained
    over all blocks differ at most by the players eaten and waiting off
    the arena for their eater's copy to count the point;
  * the computer players score points and lose lives (in runs of a minute
    or more: a shorter run checks the rules only);
  * every block is released once all copies are stopped (SIGTERM).

Every wait is bounded. Usage: arena_bots_e2e.py MIRLANTO MIRLANTO_BOT RULES_CPP [SECONDS]"""
import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

TICK = 2 * 65536 / 1193182  # seconds a tick: two timer counts
ROWS, CELLS = 25, 26
BOTS = 4
JOIN_GAP = 3.0  # seconds between two joins: their phases differ
MEETING_MEMORY = 1.0  # seconds a meeting backs a point or a lost life
ARROWS = [b"\x1b[C", b"\x1b[B", b"\x1b[D", b"\x1b[A"]


def walls(rules_cpp):
    """The wall cells, from the segments of kWalls in the game's source."""
    text = open(rules_cpp).read()
    table = text[text.index("kWalls[kWallCount]"):]
    table = table[:table.index("};")]
    cells = set()
    for r1, c1, r2, c2 in re.findall(r"\{(\d+), (\d+), (\d+), (\d+)\}", table):
        r1, c1, r2, c2 = int(r1), int(c1), int(r2), int(c2)
        for k in range(CELLS):
            col = 2 + 3 * k
            for row in range(ROWS):
                if (r1 == r2 == row and c1 <= col <= c2) or (c1 == c2 == col and r1 <= row <= r2):
                    cells.add((row, k))
    return cells


def signed(b):
    return b - 256 if b > 127 else b


def blocks(path):
    with open(path, "rb") as f:
        # Under a read lock of the blocks, as the copies read them: every
        # block whole. (The owner locks far past the blocks stay outside.)
        size = os.fstat(f.fileno()).st_size // 16 * 16
        fcntl.lockf(f.fileno(), fcntl.LOCK_SH, size, 0, 0)
        data = f.read(size)
    out = []
    for i in range(0, len(data) - 15, 16):
        b = data[i:i + 16]
        out.append({"in_use": b[0] == 8, "released": b[0] == 7, "row": signed(b[10]), "col": signed(b[11]),
                    "lives": signed(b[12]), "points": signed(b[13]), "seconds": signed(b[15]),
                    "name": b[1:9].split(b"\0", 1)[0].decode("latin-1")})
    return out


def cell(b):
    return (b["row"], (b["col"] - 2) // 3)


def steps(a, b):
    dr, dc = abs(a[0] - b[0]), abs(a[1] - b[1])
    return min(dr, ROWS - dr) + min(dc, CELLS - dc)


def main():
    mirlanto, bot, rules_cpp = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
    wall = walls(rules_cpp)
    if len(wall) < 50:
        sys.exit(f"arena_bots_e2e: only {len(wall)} wall cells read from {rules_cpp}")
    work = tempfile.mkdtemp(prefix="mirlanto-bots-e2e-")
    path = os.path.join(work, "mirlanto.dat")
    with open(path, "wb") as f:
        f.write(bytes(16 * 8))
    failures = []
    procs = []
    master = None
    try:
        # The human copy first, on its own pseudo-terminal.
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        human = subprocess.Popen([mirlanto, "human", "H"], cwd=work, stdin=slave, stdout=slave, stderr=slave,
                                 env=env, start_new_session=True)
        os.close(slave)
        os.set_blocking(master, False)
        procs.append(human)
        start = time.monotonic()
        next_bot, next_key = 0, 0.0
        last, last_t = None, None
        meetings = {}  # block index -> time of its last meeting
        lost = points = 0
        bot_lost = bot_points = 0
        while time.monotonic() - start < seconds:
            now = time.monotonic()
            if next_bot < BOTS and now - start >= (next_bot + 1) * JOIN_GAP:
                procs.append(subprocess.Popen([bot, f"bot{next_bot}", str(next_bot)], cwd=work,
                                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL, start_new_session=True))
                next_bot += 1
            if now >= next_key:  # the scripted human: an arrow typed as auto-repeat would
                next_key = now + 0.05
                try:
                    os.write(master, ARROWS[int((now - start) / 2) % 4])
                except OSError:
                    pass
            try:
                while os.read(master, 65536):
                    pass
            except (BlockingIOError, OSError):
                pass
            cur = blocks(path)
            t = time.monotonic()
            for i, b in enumerate(cur):
                if not b["in_use"]:
                    continue
                if b["row"] < 0 and b["col"] < 0:
                    continue  # eaten, waiting off the arena for the eater's point
                if not (0 <= b["row"] < ROWS and 2 <= b["col"] <= 77 and (b["col"] - 2) % 3 == 0):
                    failures.append(f"{b['name']} off the arena: {b['row']},{b['col']}")
                    continue
                if cell(b) in wall:
                    failures.append(f"{b['name']} on a wall at {cell(b)}")
                for j, o in enumerate(cur):
                    if j != i and o["in_use"] and 0 <= o["row"] < ROWS and steps(cell(o), cell(b)) <= 2:
                        meetings[i] = t
            if last is not None:
                for i, (a, b) in enumerate(zip(last, cur)):
                    if not (a["in_use"] and b["in_use"]) or a["name"] != b["name"]:
                        continue
                    buyback = 1 if b["points"] < a["points"] else 0
                    life = a["lives"] - b["lives"] + buyback
                    gain = b["points"] - a["points"] + 10 * buyback
                    recent = t - meetings.get(i, -1e9) <= MEETING_MEMORY
                    if life > 0:
                        lost += life
                        bot_lost += life if b["name"].startswith("bot") else 0
                        if not recent:
                            failures.append(f"{b['name']} lost a life with nobody on its cell")
                        continue
                    if gain > 0:
                        points += gain
                        bot_points += gain if b["name"].startswith("bot") else 0
                        if not recent:
                            failures.append(f"{b['name']} scored with nobody on its cell")
                    ticks = int((t - last_t) / TICK) + 1
                    if a["row"] < 0 or b["row"] < 0:
                        continue  # off the arena, or back on a random cell
                    if steps(cell(a), cell(b)) > 2 * ticks:
                        failures.append(f"{b['name']} moved {steps(cell(a), cell(b))} cells in {ticks} ticks")
            # Every point is paid by a life: a life lost for no point yet is
            # a player still waiting off the arena for its eater's copy.
            waiting = sum(1 for b in cur if b["in_use"] and b["row"] < 0 and b["col"] < 0)
            if not 0 <= lost - points <= waiting:
                failures.append(f"lives lost {lost}, points {points}, {waiting} waiting for their eater")
            last, last_t = cur, t
            time.sleep(0.01)
        # The human copy may be eaten out of the game (exit code 3); a
        # computer player must still be there.
        dead = [p.args[1] for p in procs if p.poll() is not None and not (p is human and p.returncode == 3)]
        if dead:
            failures.append(f"copies ended during the game: {dead}")
        print(f"lives lost {lost} (computer players {bot_lost}), points {points} (computer players {bot_points})")
        if seconds >= 60 and bot_points == 0:
            failures.append("the computer players scored no point")
        if seconds >= 60 and bot_lost == 0:
            failures.append("the computer players lost no life")
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        # The human copy's terminal is read on while the copies end: a copy
        # whose screen nobody reads cannot write its last frame and message.
        give_up = time.monotonic() + 10
        while any(p.poll() is None for p in procs) and time.monotonic() < give_up:
            try:
                while master is not None and os.read(master, 65536):
                    pass
            except (BlockingIOError, OSError):
                pass
            time.sleep(0.05)
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
                failures.append(f"{p.args[1]} did not end on SIGTERM")
        if master is not None:
            os.close(master)
    still = [b["name"] for b in blocks(path) if b["in_use"]]
    if still:
        failures.append(f"blocks not released: {still}")
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    for f in failures[:20]:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
