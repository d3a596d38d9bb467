#!/usr/bin/env python3
"""korvalux as players meet it, measured on real processes in a private X
server (Xvfb) on one machine:

  * move-to-screen latency: a move clicked in one player's window (pointer
    and button sent through XTest), until the destination square of the
    other player's window shows the piece; median and worst over 20 moves;
  * an idle waiting player and a watcher over 60 s: wake-ups and system
    calls per second (strace -c), CPU (share of one core) and peak resident
    memory (VmHWM);
  * the window titles, read back with xdotool getwindowname.

Usage: bench/korvalux_players.py [--label NAME] [--seconds 60] [--moves 20]
                                 [--mounts DIR_A DIR_B] [--check]
                                 BINARY [BINARY ...]
Each BINARY is measured in turn (e.g. the program before and after a
change). Every wait is bounded; the X server and every copy started here
are stopped at the end. Prints one block of figures per binary, each with
the machine load (/proc/loadavg) under which it was taken, and a Markdown
table of them all. With --check the last binary must meet the targets
(median latency under 100 ms, idle CPU under 1 % of a core, at most a few
wake-ups a second, under 30 MB resident), else the exit code is 1.

With --mounts the game is shared over a network drive mounted twice, as
two machines would: White opens it through DIR_A, Black and the watcher
through DIR_B. A move counts as shown when every screen on the other mount
shows it (White's moves: Black's and the watcher's; Black's: White's), and
the idle copies' file system calls (those that reach the game file: reads,
writes, locks, stats, opens) are counted besides all their calls. The
targets of --check are then those of a network drive: median under 300 ms,
worst under 600 ms, idle copies at most 10 file system calls a second and
at most 0.1 % of a core.
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from korvalux_x import (LONG_WALK, WAIT_LIMIT_S, X, Session, centre, place, square_box, wait_for, window_name,
                        window_of)
from proc_figures import cpu_seconds, load

SLEEPING_CALLS = {"poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait", "nanosleep",
                  "clock_nanosleep", "futex"}
# The calls through which a copy reaches its game file.
FILE_CALLS = {"pread64", "pwrite64", "fcntl", "fstat", "newfstatat", "openat", "statfs", "fstatfs", "fadvise64",
              "ftruncate", "unlink", "lseek", "close"}


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def strace_counts(pid, seconds):
    """System calls of a running process over `seconds`: (calls, sleeping calls, file calls)."""
    out = tempfile.NamedTemporaryFile(prefix="strace", suffix=".txt", delete=False)
    out.close()
    p = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", out.name, "-p", str(pid)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    calls, sleeping, files = 0, 0, 0
    with open(out.name) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m and m.group(2) != "total":
                calls += int(m.group(1))
                if m.group(2) in SLEEPING_CALLS:
                    sleeping += int(m.group(1))
                if m.group(2) in FILE_CALLS:
                    files += int(m.group(1))
    os.unlink(out.name)
    return calls, sleeping, files


def measure(binary, seconds, moves, mounts=None):
    s = Session()
    work = tempfile.mkdtemp(prefix="kvxbench", dir=mounts[0] if mounts else None)
    game = os.path.join(work, "g.kvx")
    # The game as the copies on the second mount name it (the same file).
    game_b = os.path.join(mounts[1], os.path.relpath(game, mounts[0])) if mounts else game
    figures = {"binary": binary}
    loads = {}  # figure -> the load when it was taken
    try:
        s.start_x()
        white = s.spawn([binary, game, "Anna", "W"])
        wait_for("the game file", lambda: os.path.exists(game) and os.path.getsize(game) >= 199, pause=0.05)
        black = s.spawn([binary, game_b, "Boris", "B"])
        windows = {0: window_of(s.display, white.pid), 1: window_of(s.display, black.pid)}
        watcher = s.spawn([binary, game_b])
        watch_window = window_of(s.display, watcher.pid)
        for slot, w in enumerate((windows[0], windows[1], watch_window)):
            place(s.display, w, slot)
        x = X(s.display)
        time.sleep(2.5)  # every copy has drawn and polled once

        # --- latency
        delays = []
        # Across mounts a waiting copy polls on its own clock: a move made a
        # fixed time after the last one would always meet the poll in the
        # same phase. A pause drawn at random (the same draws for every
        # binary) spreads the moves over the whole poll period.
        pauses = random.Random(23)
        for i in range(moves):
            if mounts:
                time.sleep(pauses.uniform(0.0, 1.7))
            mover = i % 2
            frm, to = LONG_WALK[i % len(LONG_WALK)]
            other = 1 - mover
            # The screens that must show the move: the other player's, and
            # across two mounts the watcher's too when it sits on the other
            # mount (White's moves). Each with the view it is drawn in.
            screens = [(windows[other], other)]
            if mounts and mover == 0:
                screens.append((watch_window, 0))
            boxes = [(w, square_box(view, to)) for w, view in screens]
            before = [x.grab(w, *box) for w, box in boxes]
            x.click(windows[mover], *centre(square_box(mover, frm)))
            time.sleep(0.15)  # the piece is chosen
            x.click(windows[mover], *centre(square_box(mover, to)))
            t0 = time.monotonic()
            waiting = list(range(len(boxes)))
            end = t0 + WAIT_LIMIT_S
            while waiting:
                if time.monotonic() > end:
                    raise RuntimeError("timed out waiting for move %d on the other screens" % (i + 1))
                for j in list(waiting):
                    w, box = boxes[j]
                    if x.grab(w, *box) != before[j]:
                        delays.append(time.monotonic() - t0)
                        waiting.remove(j)
                time.sleep(0.001)
            time.sleep(0.3)  # every copy settles before the next move
        figures["latency_median_ms"] = statistics.median(delays) * 1000
        figures["latency_worst_ms"] = max(delays) * 1000
        loads["latency_median_ms"] = loads["latency_worst_ms"] = load()
        x.close()

        # --- titles, while White is on turn
        time.sleep(2.0)
        figures["titles"] = [window_name(s.display, w) for w in (windows[0], windows[1], watch_window)]

        # --- idle: Black waits for White, the watcher watches
        idle = {"waiting player": black.pid, "watcher": watcher.pid}
        t_start = {k: cpu_seconds(p) for k, p in idle.items()}
        time.sleep(seconds)
        for k, p in idle.items():
            figures[k + " cpu_pct"] = (cpu_seconds(p) - t_start[k]) * 100.0 / seconds
            loads[k + " cpu_pct"] = load()
        # strace slows what it watches: its own window, after the CPU one.
        import threading
        counts = {}
        threads = [threading.Thread(target=lambda k=k, p=p: counts.__setitem__(k, strace_counts(p, seconds)))
                   for k, p in idle.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k, p in idle.items():
            calls, sleeping, files = counts[k]
            figures[k + " syscalls_per_s"] = calls / seconds
            figures[k + " wakeups_per_s"] = sleeping / seconds
            figures[k + " file_calls_per_s"] = files / seconds
            figures[k + " peak_rss_mb"] = peak_rss_kb(p) / 1024.0
            for f in ("syscalls_per_s", "wakeups_per_s", "file_calls_per_s", "peak_rss_mb"):
                loads[k + " " + f] = load()
        figures["player peak_rss_mb (White)"] = peak_rss_kb(white.pid) / 1024.0
    finally:
        s.stop()
        shutil.rmtree(work, ignore_errors=True)
    return figures, loads


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--label", action="append", default=[])
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--moves", type=int, default=20)
    ap.add_argument("--mounts", nargs=2, metavar=("DIR_A", "DIR_B"),
                    help="two mounts of one network drive: White on the first, Black and the watcher on the second")
    ap.add_argument("--check", action="store_true", help="the last binary must meet the targets")
    a = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "strace"):
        if not shutil.which(tool):
            print("korvalux_players: %s is missing (tools/install-deps.sh installs it)" % tool, file=sys.stderr)
            return 2
    labels = a.label + [os.path.basename(os.path.dirname(os.path.abspath(b))) for b in a.binaries[len(a.label):]]
    results = []
    for label, binary in zip(labels, a.binaries):
        print("== %s (%s)%s" % (label, binary, " over %s and %s" % tuple(a.mounts) if a.mounts else ""), flush=True)
        f, loads = measure(binary, a.seconds, a.moves, a.mounts)
        for k, v in f.items():
            shown = "%.2f" % v if isinstance(v, float) else str(v)
            print("  %-40s %-10s %s" % (k, shown, "load " + loads[k] if k in loads else ""), flush=True)
        results.append((label, f, loads))
    keys = ["latency_median_ms", "latency_worst_ms", "waiting player wakeups_per_s", "waiting player syscalls_per_s",
            "waiting player cpu_pct", "waiting player peak_rss_mb", "watcher wakeups_per_s", "watcher syscalls_per_s",
            "watcher cpu_pct", "watcher peak_rss_mb"]
    if a.mounts:
        keys[4:4] = ["waiting player file_calls_per_s"]
        keys += ["watcher file_calls_per_s"]
    print("\n| figure | " + " | ".join(l for l, _, _ in results) + " |")
    print("|---|" + "---|" * len(results))
    for k in keys:
        print("| %s | %s |" % (k, " | ".join("%.2f (load %s)" % (f[k], ld[k]) for _, f, ld in results)))
    if a.check:
        last = results[-1][1]
        # (figure, bound, whether the bound itself is allowed)
        if a.mounts:
            targets = [("latency_median_ms", 300.0, False), ("latency_worst_ms", 600.0, False)]
            for who in ("waiting player", "watcher"):
                targets += [(who + " cpu_pct", 0.1, True), (who + " file_calls_per_s", 10.0, True)]
        else:
            targets = [("latency_median_ms", 100.0, False)]
            for who in ("waiting player", "watcher"):
                targets += [(who + " cpu_pct", 1.0, False), (who + " wakeups_per_s", 5.0, False),
                            (who + " peak_rss_mb", 30.0, False)]
        missed = ["%s %.2f (target %s %g)" % (k, last[k], "at most" if upto else "under", bound)
                  for k, bound, upto in targets if (last[k] > bound if upto else last[k] >= bound)]
        for m in missed:
            print("MISSED: " + m)
        if missed:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
