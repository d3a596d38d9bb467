#!/usr/bin/env python3
"""Crash safety of the korvalux game file (run by hand).

Two korvalux players (tests/hardening/korvalux_bot: the real start-up and
turn loop, random acceptable moves) play through one game file. At random
moments one of them is killed with SIGKILL; the other is stopped at once.
After each kill the game file must be a whole, valid record holding exactly
one of the last two records written (the position before or after the move
in flight), never a mixture. Then the other player goes on and the killed
one starts again under its name, with its "Y" still in the file: it must be
let in at once, since its presence lock died with it.

  bench/crash_korvalux.py [kills] [build dir]      (default 200, build)
"""
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time

RECORD = 199
ENTRY = 4 + RECORD


def valid(rec):
    return (len(rec) == RECORD and rec[0:12] == b"KORVALUXini\0" and rec[187:199] == b"KORVALUXend\0"
            and rec[12] in (0, 1))


def main():
    kills = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    build = sys.argv[2] if len(sys.argv) > 2 else "build"
    bot = os.path.join(build, "korvalux_bot")
    if not os.access(bot, os.X_OK):
        sys.exit(f"{bot} is missing: cmake --build {build} --target korvalux_bot")
    rng = random.Random(int(os.environ.get("SEED", "1")))
    work = tempfile.mkdtemp(prefix="crash-korvalux-")
    game, journal = os.path.join(work, "game.kvx"), os.path.join(work, "journal.bin")
    seeds = iter(range(1, 1_000_000))

    def start(name, colour):
        return subprocess.Popen([bot, game, name, colour, str(next(seeds)), journal], stderr=subprocess.PIPE)

    players = {"W": start("Alice", "W"), "B": None}
    deadline = time.time() + 10
    while (not os.path.exists(game) or os.path.getsize(game) < RECORD) and time.time() < deadline:
        time.sleep(0.01)
    players["B"] = start("Bob", "B")

    failures, before, after = [], 0, 0
    t0 = time.time()
    for i in range(kills):
        time.sleep(rng.uniform(0.0, 0.04))
        victim = rng.choice("WB")
        other = "B" if victim == "W" else "W"
        vp, op = players[victim], players[other]
        if vp.poll() is not None or op.poll() is not None:
            for c, p in players.items():
                if p.poll() is not None:
                    failures.append(f"kill {i}: {c} had ended by itself ({p.returncode}): "
                                    f"{p.stderr.read().decode(errors='replace')[-300:]}")
            break
        vp.send_signal(signal.SIGKILL)
        op.send_signal(signal.SIGSTOP)
        vp.wait()
        os.waitpid(op.pid, os.WUNTRACED)

        with open(game, "rb") as f:
            rec = f.read()
        with open(journal, "rb") as f:
            j = f.read()
        entries = [j[k + 4:k + ENTRY] for k in range(0, len(j) - len(j) % ENTRY, ENTRY)]
        if len(j) % ENTRY:
            failures.append(f"kill {i}: the journal has a torn entry")
        if not valid(rec):
            failures.append(f"kill {i}: the game file is not a valid record ({len(rec)} bytes)")
        elif entries and rec == entries[-1]:
            after += 1
        elif len(entries) >= 2 and rec == entries[-2]:
            before += 1
        else:
            failures.append(f"kill {i}: the game file holds neither of the last two records written")

        op.send_signal(signal.SIGCONT)
        # Nobody clears the killed copy's "Y": its presence lock went with the
        # process, so the same name is let in again at once. A refusal shows
        # as a copy that ended by itself at the next kill.
        players[victim] = start("Alice" if victim == "W" else "Bob", victim)
        if len(failures) > 10:
            break

    for p in players.values():
        if p and p.poll() is None:
            p.send_signal(signal.SIGKILL)
            p.wait()
    with open(journal, "rb") as f:
        writes = len(f.read()) // ENTRY
    print(f"kills {i + 1}, records written {writes} in {time.time() - t0:.1f} s; after each kill the file held "
          f"the record after the move {after} times, the one before {before} times; "
          f"failures {len(failures)}")
    for f in failures[:10]:
        print("  " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
