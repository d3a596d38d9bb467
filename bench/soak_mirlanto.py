#!/usr/bin/env python3
"""Soak run of mirlanto (run by hand).

16 copies of the real mirlanto play on one player file, each under its own
pseudo-terminal of 80x25, pressing arrow keys (and now and then SPACE) at
random. The file is watched all along: every in-use block must be whole and
sane, no name may hold two blocks, and every running copy must hold exactly
one. A copy may end only by the rules (out of lives: exit 3, victory: 0,
hour limit: 2); it is then replaced by a new copy. At the end, once every
running copy holds its block (no claim in flight that could take a block
released a moment before), every copy leaves with ESC (exit 1, block
released).

  bench/soak_mirlanto.py [seconds] [copies] [build dir]   (default 600, 16, build)
"""
import collections
import os
import random
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_mirlanto import Copy, Drainer, blocks, finish, name_of, sane  # noqa: E402

KEYS = [b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"]
RULE_ENDS = {3: "out of lives", 0: "victory", 2: "hour limit"}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 600
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    build = sys.argv[3] if len(sys.argv) > 3 else "build"
    binary = os.path.abspath(os.path.join(build, "mirlanto"))
    rng = random.Random(int(os.environ.get("SEED", "1")))
    work = tempfile.mkdtemp(prefix="soak-mirlanto-")
    path = os.path.join(work, "mirlanto.dat")
    with open(path, "wb") as f:
        f.write(bytes(16 * (count + 8)))
    drainer = Drainer()
    drainer.start()
    serial = 0

    def new_copy():
        nonlocal serial
        serial += 1
        c = Copy(binary, work, f"s{serial}", chr(ord("A") + serial % 26))
        c.started = time.time()
        c.next_key = c.started + rng.uniform(0.5, 1.0)
        drainer.add(c)
        return c

    copies = [new_copy() for _ in range(count)]
    failures, ends, checks, torn = [], collections.Counter(), 0, 0
    t0 = time.time()
    while time.time() - t0 < seconds and len(failures) < 20:
        now = time.time()
        for i, c in enumerate(copies):
            code = c.proc.poll()
            if code is not None:
                if code in RULE_ENDS:
                    ends[RULE_ENDS[code]] += 1
                else:
                    failures.append(f"{c.name} ended with exit code {code}: "
                                    f"{bytes(c.tail[-300:]).decode(errors='replace')}")
                drainer.remove(c)
                c.close()
                copies[i] = new_copy()
                continue
            if now >= c.next_key:
                c.send((b" " if rng.random() < 0.1 else b"") + rng.choice(KEYS))
                c.next_key = now + rng.uniform(0.05, 0.4)
        bl = blocks(path)
        checks += 1
        in_use = [b for b in bl if b[0] == 0x08]
        for b in in_use:
            if not sane(b):
                torn += 1
                failures.append(f"torn or insane block {b.hex()}")
        names = collections.Counter(name_of(b) for b in in_use)
        for n, k in names.items():
            if k > 1:
                failures.append(f"{n} holds {k} blocks")
        for c in copies:
            if c.proc.poll() is None and now - c.started > 3 and names.get(c.name, 0) != 1:
                failures.append(f"the running copy {c.name} holds {names.get(c.name, 0)} blocks")
        time.sleep(0.1)

    # A copy started in the last rounds may still be in its claim. Were it
    # to claim while the others leave, it would take the first released
    # block and overwrite the name of the copy that released it. So every
    # running copy must hold its block before anyone leaves (bounded wait).
    settle = time.time() + 30
    while time.time() < settle:
        names = collections.Counter(name_of(b) for b in blocks(path) if b[0] == 0x08)
        if all(c.proc.poll() is not None or names.get(c.name, 0) == 1 for c in copies):
            break
        time.sleep(0.1)
    else:
        failures.append("copies still without a block 30 s after the last start")
    for c in copies:
        if c.proc.poll() is None:
            c.send(b"\x1b")
    left = 0
    for c in copies:
        code = finish(c)
        if code == 1:
            left += 1
        elif code in RULE_ENDS:
            ends[RULE_ENDS[code]] += 1
        else:
            failures.append(f"{c.name} left with exit code {code}")
    released = {name_of(b) for b in blocks(path) if b[0] == 0x07}
    # What the meetings did, from the released blocks of the last copies.
    points = lives_lost = 0
    for b in blocks(path):
        if b[0] == 0x07 and name_of(b) in {c.name for c in copies}:
            lives, pts = struct.unpack("bb", b[12:14])
            points += pts
            lives_lost += 9 - lives
    for c in copies:
        if c.proc.returncode == 1 and c.name not in released:
            failures.append(f"{c.name} did not release its block")
    drainer.stop = True
    print(f"{time.time() - t0:.0f} s, {count} copies at a time, {serial} copies in all; ends by the rules: "
          f"{dict(ends) or 'none'}; left with ESC at the end: {left} (their points {points}, lives down {lives_lost}); file checks {checks}, torn blocks {torn}; "
          f"failures {len(failures)}")
    for f in failures[:20]:
        print("  " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
