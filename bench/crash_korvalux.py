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

At the end the game history beside the game file (game.kvx.pgn) must be
taken by pgn-extract without a complaint, and its last game must replay to
the final record's position, or to the one before it when the last kill
came between the record's write and the history's.

  bench/crash_korvalux.py [kills] [build dir]      (default 200, build)
"""
import os
import random
import re
import shutil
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


PIECES = {ord("K"): "k", ord("Q"): "q", ord("T"): "r", ord("H"): "n", ord("B"): "b", ord("P"): "p"}
START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"


def position(rec):
    """The first four FEN fields of a record, as the program writes them."""
    board = lambda c, r, col: rec[33 + c * 64 + r * 8 + col]
    rows = []
    for r in range(7, -1, -1):
        row, empty = "", 0
        for col in range(8):
            w, b = board(0, r, col), board(1, r, col)
            if w == 32 and b == 32:
                empty += 1
                continue
            row += (str(empty) if empty else "") + (PIECES[w].upper() if w != 32 else PIECES[b])
            empty = 0
        rows.append(row + (str(empty) if empty else ""))
    turn = rec[12]
    rights = ""
    for side, (k, q) in enumerate((("K", "Q"), ("k", "q"))):
        h = 0 if side == 0 else 7
        if rec[181 + side] or board(side, h, 4) != ord("K"):
            continue
        if not rec[179 + side] and board(side, h, 7) == ord("T"):
            rights += k
        if not rec[177 + side] and board(side, h, 0) == ord("T"):
            rights += q
    moved = 1 - turn
    ep = "-"
    for col in range(8):
        pawn_row, passed = (3, 2) if moved == 0 else (4, 5)
        if (rec[161 + moved * 8 + col] == 1 and board(moved, pawn_row, col) == ord("P")
                and board(0, passed, col) == 32 and board(1, passed, col) == 32):
            ep = "abcdefgh"[col] + str(passed + 1)
            break
    return f"{'/'.join(rows)} {'wb'[turn]} {rights or '-'} {ep}"


def check_history(pgn, rec, entries):
    """pgn-extract's verdict on the history; an empty list when it is sound."""
    program = shutil.which("pgn-extract") or shutil.which("pgn-extract", path="/usr/games")
    if not program:
        return ["pgn-extract is not installed (tools/install-deps.sh installs it)"]
    if not os.path.exists(pgn):
        return [f"no history at {pgn}"]
    log = pgn + ".log"
    out = subprocess.run([program, "-s", "-F", "--nobadresults", "-l", log, pgn], capture_output=True,
                         text=True, timeout=120)
    with open(log) as f:
        diagnostics = f.read()
    if out.returncode != 0 or diagnostics:
        return [f"pgn-extract: {diagnostics[:300] or out.returncode}"]
    last = out.stdout[out.stdout.rfind("[Event "):]
    fens = re.findall(r'\{ "([^"]+)" \}', last)
    tag = re.search(r'\[FEN "([^"]+)"\]', last)
    final = " ".join((fens[-1] if fens else tag.group(1) if tag else START).split()[:4])
    allowed = [position(rec)] + [position(e) for e in reversed(entries) if position(e) != position(rec)][:1]
    if final not in allowed:
        return [f"the history ends at {final}, the record at {allowed[0]}"]
    print(f"history: {out.stdout.count('[Event ')} games taken by pgn-extract, the last one replays to the record")
    return []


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
            rec = f.read(RECORD)  # the ending block follows the record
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
    with open(game, "rb") as f:
        rec = f.read(RECORD)
    with open(journal, "rb") as f:
        j = f.read()
    failures += check_history(game + ".pgn", rec, [j[k + 4:k + ENTRY] for k in range(0, len(j) - len(j) % ENTRY, ENTRY)])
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
