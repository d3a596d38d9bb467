#!/usr/bin/env python3
"""Load run of the mirlanto computer player: N copies of mirlanto-bot on one
player file, measured from outside over a window of several seconds:

  * ticks per second of each copy. A copy reads the player file every tick
    and makes no other read system call, so its read calls per second
    (/proc/<pid>/io) divided by the reads of one tick give its ticks. The
    reads of one tick are measured first with one copy alone at the game's
    rate (9.10 ticks a second);
  * CPU per copy (user + system time from /proc/<pid>/stat).

Every run is bounded: start-up (20 ms a copy), a second to settle, the
window, and at most 10 s to stop the copies (SIGTERM, then SIGKILL). The
copies must have released their blocks afterwards.

Usage: arena_bots.py [--bot build/mirlanto-bot] [--seconds 10] [--check] [1 16 64]
With --check the exit code is 1 when a run's median is below 9 ticks a second."""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICKS_PER_SECOND = 1193182 / 65536 / 2  # two timer counts a tick: 9.10
TARGET = 9.0


def proc_io(pid, field):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(exe, n, seconds):
    """Per-copy read calls and CPU seconds per second, and whether every
    block was released at the end."""
    work = tempfile.mkdtemp(prefix="mirlanto-bots-")
    path = os.path.join(work, "mirlanto.dat")
    with open(path, "wb") as f:
        f.write(bytes(16 * n))
    procs = []
    try:
        for i in range(n):
            procs.append(subprocess.Popen([exe, f"b{i:03d}", chr(ord("A") + i % 26)], cwd=work,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, start_new_session=True))
            time.sleep(0.02)
        time.sleep(1.0)
        if any(p.poll() is not None for p in procs):
            raise SystemExit(f"arena_bots: a copy ended early (exit codes {[p.returncode for p in procs]})")
        start = time.monotonic()
        reads0 = [proc_io(p.pid, "syscr") for p in procs]
        cpu0 = [cpu_seconds(p.pid) for p in procs]
        time.sleep(seconds)
        took = time.monotonic() - start
        reads = [(proc_io(p.pid, "syscr") - r) / took for p, r in zip(procs, reads0)]
        cpu = [(cpu_seconds(p.pid) - c) / took for p, c in zip(procs, cpu0)]
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        give_up = time.monotonic() + 10
        for p in procs:
            try:
                p.wait(timeout=max(0.1, give_up - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    with open(path, "rb") as f:
        data = f.read()
    released = all(data[i] != 8 for i in range(0, len(data), 16))
    os.remove(path)
    os.rmdir(work)
    return reads, cpu, released


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bot", default="build/mirlanto-bot")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("counts", nargs="*", type=int, default=[1, 16, 64])
    args = ap.parse_args()
    one, _, _ = run(args.bot, 1, args.seconds)
    reads_per_tick = one[0] / TICKS_PER_SECOND
    print(f"reads per tick (one copy alone): {reads_per_tick:.2f}")
    missed = False
    for n in args.counts:
        reads, cpu, released = run(args.bot, n, args.seconds)
        ticks = [r / reads_per_tick for r in reads]
        median = statistics.median(ticks)
        print(f"{n:4d} copies: ticks per second median {median:.2f}, lowest {min(ticks):.2f}; "
              f"CPU per copy {100 * statistics.mean(cpu):.2f} % of one core; "
              f"blocks released: {'yes' if released else 'NO'}")
        missed = missed or median < TARGET or not released
    if args.check and missed:
        sys.exit(1)


if __name__ == "__main__":
    main()
