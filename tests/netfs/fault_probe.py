#!/usr/bin/env python3
"""What each network-drive fault of faults.sh does to a program that holds a
file open and locked, run inside with_gluster.sh:

  descriptors  a descriptor opened through mount A and one through mount B
               write and read a few bytes every 0.1 s through the fault; for
               each: the errors seen (errno, when, how many), the longest call
               (a hang) and when calls work again;
  locks        A holds an OFD write lock on bytes 0-99 and B one on bytes
               200-299; during the fault B asks F_OFD_GETLK about A's lock
               every 0.25 s; afterwards: does B still see A's lock, can B take
               it, can A still lock through its descriptor, and does A still
               see B's lock;
  reopening    afterwards a fresh descriptor through A: open, write, lock.

Faults (faults.sh names; SECONDS from --stop, --long-stop and --down):
  server-stop       the brick stopped --stop seconds, then going on
  server-stop-long  the same for --long-stop seconds (longer than a short
                    network.ping-timeout, to see it expire)
  server-restart    the brick killed, started again after --down seconds
  client-kill       mount A's client killed; A mounted again --down s later
  connection-reset  mount A's connection to the brick reset
  disk-full         the brick's file system full for --down seconds

Usage: fault_probe.py [--faults NAME,...] [--stop S] [--long-stop S]
                      [--down S] [--json FILE] [--check]
Needs NETFS_MOUNT_A, NETFS_MOUNT_B and NETFS_DIR (with_gluster.sh sets them).
Prints one block a fault and a table at the end. Reports only (exit 0)
unless the fixture cannot be brought back between faults, or with --check,
which also requires each fault to have visibly happened (calls on the mounts
it touches hang or fail as the fault implies, the other mount's do not, the
fixture comes back) and so tests faults.sh itself.
Volume options to compare are given to with_gluster.sh, e.g.
  NETFS_VOLUME_OPTIONS="client.strict-locks=on network.ping-timeout=5" \\
    tests/netfs/with_gluster.sh tests/netfs/fault_probe.py
"""

import argparse
import errno
import fcntl
import json
import os
import struct
import subprocess
import sys
import threading
import time

F_OFD_GETLK = getattr(fcntl, "F_OFD_GETLK", 36)
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)
FLOCK = "hhqqi4x"  # struct flock on Linux x86-64; OFD locks need l_pid == 0
A_LOCK = (0, 100)  # A's locked bytes
B_LOCK = (200, 100)  # B's locked bytes
FILE_SIZE = 4096
OP_GAP = 0.1  # seconds between one descriptor's write+read rounds
WATCH_GAP = 0.25  # seconds between B's F_OFD_GETLK calls
RECOVER_LIMIT = 30.0  # seconds to wait for both descriptors' calls to return
HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = os.path.join(HERE, "faults.sh")


def ename(code):
    return errno.errorcode.get(code, str(code))


def setlk(fd, kind, region):
    """F_OFD_SETLK; returns 'granted' or the errno's name."""
    try:
        fcntl.fcntl(fd, F_OFD_SETLK, struct.pack(FLOCK, kind, os.SEEK_SET, region[0], region[1], 0))
        return "granted"
    except OSError as e:
        return ename(e.errno)


def getlk(fd, region):
    """F_OFD_GETLK for a write lock; returns 'held', 'free' or the errno's name."""
    try:
        out = fcntl.fcntl(fd, F_OFD_GETLK, struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, region[0], region[1], 0))
    except OSError as e:
        return ename(e.errno)
    return "free" if struct.unpack(FLOCK, out)[0] == fcntl.F_UNLCK else "held"


def attempt(fn):
    try:
        fn()
        return "ok"
    except OSError as e:
        return ename(e.errno)


LABELS = {"write": "writes of 10 bytes in place", "read": "reads",
          "append": "writes of 4 KiB past the end", "getlk": "F_OFD_GETLK on A's lock"}
GOOD = ("ok", "held", "free")


class Grow:
    """Writes 4 KiB past the end of the file (what needs new blocks)."""

    def __init__(self, fd, at):
        self.fd, self.at = fd, at

    def step(self):
        result = attempt(lambda: os.pwrite(self.fd, b"g" * 4096, self.at))
        if result == "ok":
            self.at += 4096
        return result


class Calls(threading.Thread):
    """Calls FN every GAP seconds, recording (start, end, result) relative to
    T0; a call that does not return shows as one long call, or as pending."""

    def __init__(self, t0, gap, fn):
        super().__init__(daemon=True)
        self.t0, self.gap, self.fn = t0, gap, fn
        self.log = []
        self.current = None
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            start = time.monotonic()
            self.current = start
            result = self.fn()
            self.current = None
            self.log.append((start - self.t0, time.monotonic() - self.t0, result))
            self.stopping.wait(self.gap)

    def ok_since(self, t):
        return any(s > t and r in GOOD for s, _, r in self.log)

    def segments(self):
        """Runs of equal results: [[result, first start, last end, calls]]."""
        out = []
        for s, e, r in self.log:
            if out and out[-1][0] == r:
                out[-1][2], out[-1][3] = e, out[-1][3] + 1
            else:
                out.append([r, s, e, 1])
        return out

    def longest(self):
        """(seconds, start) of the longest call, a pending one included."""
        calls = [(e - s, s) for s, e, _ in self.log]
        if self.current is not None:
            calls.append((time.monotonic() - self.current, self.current - self.t0))
        return max(calls, default=(0.0, 0.0))


def describe(t):
    text = ", ".join(f"{r} +{s:.1f}..{e:.1f}s" + (f" x{n}" if n > 1 else "")
                     for r, s, e, n in t.segments())
    if t.current is not None:
        text += ", one call still pending"
    seconds, start = t.longest()
    return f"{text}; longest call {seconds:.1f}s at +{start:.1f}s"


def summary(t):
    """Short form for the table, e.g. "EBADFD 6.0s, then ok" or "ok (hang 12s)"."""
    segs = t.segments()
    parts = []
    for i, (r, s, _, _) in enumerate(segs):
        if r in GOOD:
            parts.append(r)
        elif i == len(segs) - 1:
            parts.append(f"{r} (stays)")
        else:
            parts.append(f"{r} {segs[i + 1][1] - s:.1f}s")
    if t.current is not None:
        parts.append("hangs")
    # "ok, EBADFD 6.0s, ok" reads better as "EBADFD 6.0s, then ok".
    if len(parts) > 2 and parts[0] == parts[-1] and parts[0] in GOOD:
        parts = parts[1:-1] + ["then " + parts[-1]]
    seconds, _ = t.longest()
    return ", ".join(parts) + (f" (hang {seconds:.0f}s)" if seconds >= 1 else "")


class Fault:
    def __init__(self, name, script, about):
        self.name, self.script, self.about = name, script, about


def fault_table(args):
    f = FAULTS
    return {
        "server-stop": Fault("server-stop", f"{f} server-stop {args.stop}",
                             f"brick stopped {args.stop}s"),
        "server-stop-long": Fault("server-stop-long", f"{f} server-stop {args.long_stop}",
                                  f"brick stopped {args.long_stop}s"),
        "server-restart": Fault("server-restart", f"{f} server-restart {args.down}",
                                f"brick killed, started {args.down}s later"),
        "client-kill": Fault("client-kill", f"{f} client-kill A && sleep {args.down} && {f} client-remount A",
                             f"A's client killed, A remounted {args.down}s later"),
        "connection-reset": Fault("connection-reset", f"{f} connection-reset A",
                                  "A's connection to the brick reset"),
        "disk-full": Fault("disk-full", f"{f} disk-full {args.down}",
                           f"brick's disk full {args.down}s"),
        "chunk-stop": Fault("chunk-stop", f"{f} chunk-stop {args.stop}",
                            f"chunk server stopped {args.stop}s"),
    }


def expectations(args):
    """What each fault must visibly do (--check), beyond what every fault must:
    faults.sh succeeds, no call is left hanging, and a descriptor opened
    through A afterwards reads and writes."""
    def stalled(side, seconds):
        return lambda r: r[f"{side} longest call"] >= 0.8 * seconds or bool(r[f"{side} errors"])

    return {
        "server-stop": [("A's calls hang or fail", stalled("A", args.stop)),
                        ("B's calls hang or fail", stalled("B", args.stop)),
                        ("A's calls work afterwards", lambda r: r["A calls good at the end"])],
        "server-stop-long": [("A's calls hang or fail", stalled("A", args.long_stop)),
                             ("B's calls hang or fail", stalled("B", args.long_stop))],
        "server-restart": [("A's calls fail", lambda r: bool(r["A errors"])),
                           ("B's calls fail", lambda r: bool(r["B errors"]))],
        "client-kill": [("A's calls fail with ENOTCONN", lambda r: "ENOTCONN" in r["A errors"]),
                        ("B's calls do not notice", lambda r: not r["B errors"] and r["B longest call"] < 1)],
        "connection-reset": [("A's lock or calls are disturbed",
                              lambda r: bool(r["A errors"]) or r["after: B sees A's lock"] == "free"),
                             ("B's calls do not notice", lambda r: not r["B errors"] and r["B longest call"] < 1)],
        "disk-full": [("A's writes past the end fail with ENOSPC", lambda r: "ENOSPC" in r["A append errors"]),
                      ("A's calls work afterwards", lambda r: r["A calls good at the end"])],
        "chunk-stop": [("A's calls work afterwards", lambda r: r["A calls good at the end"])],
    } | ({
        # MooseFS: the master keeps sessions and locks over a restart, so
        # calls hang rather than fail; a full chunk server holds up writes
        # in the client's retries rather than refusing them.
        "server-restart": [("A's calls hang or fail", stalled("A", args.down)),
                           ("B's calls hang or fail", stalled("B", args.down))],
        "disk-full": [],
    } if os.environ.get("NETFS_FS") == "moosefs" else {})


def check(res, musts):
    """Returns the failed expectations of one fault's findings."""
    failed = []
    common = [("faults.sh succeeds", lambda r: r["faults.sh"]["rc"] == 0),
              ("no call left hanging", lambda r: "stuck" not in r),
              ("A reopens and writes afterwards (once its old descriptor is closed)",
               lambda r: r.get("after: A's fresh descriptor writes") == "ok")]
    for what, ok in common + musts:
        try:
            good = ok(res)
        except KeyError:
            good = False
        print(f"  {'ok  ' if good else 'FAIL'} {what}")
        if not good:
            failed.append(f"{res['fault']}: {what}")
    return failed


def probe(fault, index, a, b):
    print(f"== {fault.name}: {fault.about}", flush=True)
    name = f"fault_{index}_{fault.name}.dat"
    with open(os.path.join(a, name), "wb") as f:
        f.write(bytes(FILE_SIZE))
    fa = os.open(os.path.join(a, name), os.O_RDWR)
    fb = os.open(os.path.join(b, name), os.O_RDWR)
    fw = os.open(os.path.join(b, name), os.O_RDWR)  # B's watcher of A's lock
    res = {"fault": fault.name, "about": fault.about}
    res["A lock before"] = setlk(fa, fcntl.F_WRLCK, A_LOCK)
    res["B lock before"] = setlk(fb, fcntl.F_WRLCK, B_LOCK)
    res["B sees A's lock before"] = getlk(fw, A_LOCK)

    t0 = time.monotonic()
    calls = {}
    for side, fd, at, end in (("A", fa, A_LOCK[0], FILE_SIZE), ("B", fb, B_LOCK[0], FILE_SIZE + (1 << 20))):
        calls[side, "write"] = Calls(t0, OP_GAP, lambda fd=fd, at=at: attempt(lambda: os.pwrite(fd, b"w" * 10, at)))
        calls[side, "append"] = Calls(t0, OP_GAP, Grow(fd, end).step)
        calls[side, "read"] = Calls(t0, OP_GAP, lambda fd=fd, at=at: attempt(lambda: os.pread(fd, 10, at)))
    calls["B", "getlk"] = Calls(t0, WATCH_GAP, lambda: getlk(fw, A_LOCK))
    for t in calls.values():
        t.start()
    time.sleep(0.3)

    fault_start = time.monotonic() - t0
    lines = []
    proc = subprocess.Popen(["bash", "-c", fault.script], stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        lines.append(f"+{time.monotonic() - t0:.1f}s {line.rstrip()}")
    rc = proc.wait()
    fault_end = time.monotonic() - t0
    res["faults.sh"] = {"rc": rc, "lines": lines, "start": fault_start, "end": fault_end}

    # Bounded wait for every descriptor's calls to work again (or at least to
    # return, for one that stays broken).
    deadline = time.monotonic() + RECOVER_LIMIT
    while time.monotonic() < deadline:
        if all(t.ok_since(fault_end) or (t.current is None and t.log and t.log[-1][0] > fault_end + 8)
               for t in calls.values()):
            break
        time.sleep(0.2)
    time.sleep(0.5)
    for t in calls.values():
        t.stopping.set()
    for t in calls.values():
        t.join(2)

    print(f"  fault from +{fault_start:.1f}s to +{fault_end:.1f}s (faults.sh exit {rc})")
    for line in lines:
        print(f"    {line}")
    for (side, kind), t in calls.items():
        print(f"  {side}: {LABELS[kind]}: {describe(t)}")
        res[f"{side} {kind}s"] = summary(t)

    for side in ("A", "B"):
        mine = [t for (sd, kind), t in calls.items() if sd == side and kind != "getlk"]
        res[f"{side} errors"] = sorted({r for t in mine for _, _, r in t.log if r not in GOOD})
        res[f"{side} longest call"] = round(max(t.longest()[0] for t in mine), 1)
        res[f"{side} calls good at the end"] = all(t.log and t.log[-1][2] in GOOD for t in mine)
    res["A append errors"] = sorted({r for _, _, r in calls["A", "append"].log if r not in GOOD})

    stuck = [f"{side} {kind}" for (side, kind), t in calls.items() if t.is_alive()]
    if stuck:
        print(f"  calls still pending: {', '.join(stuck)} (their descriptors are left open)")
        res["stuck"] = stuck
    else:
        # Afterwards, through fresh descriptors where it matters.
        fresh_b = os.open(os.path.join(b, name), os.O_RDWR)
        res["after: B sees A's lock"] = getlk(fresh_b, A_LOCK)
        res["after: B takes A's lock"] = setlk(fresh_b, fcntl.F_WRLCK, A_LOCK)
        # Unlocked explicitly: a FUSE close drops the lock only when the
        # client gets to the (asynchronous) release.
        setlk(fresh_b, fcntl.F_UNLCK, A_LOCK)
        os.close(fresh_b)
        res["after: A's descriptor writes"] = attempt(lambda: os.pwrite(fa, b"A" * 10, 0))
        res["after: A's descriptor locks again"] = setlk(fa, fcntl.F_WRLCK, A_LOCK)
        # A fresh descriptor through A while the old one is still open, and
        # (when that fails) once it is closed. close() reports a descriptor
        # the client gave up on; the descriptor is gone all the same.
        fresh_a = reopen(os.path.join(a, name), res, "after: A reopens")
        res["after: A's descriptor closes"] = attempt(lambda: os.close(fa))
        if fresh_a is None:
            fresh_a = reopen(os.path.join(a, name), res, "after: A reopens once the old one is closed")
        if fresh_a is not None:
            res["after: A's fresh descriptor writes"] = attempt(lambda: os.pwrite(fresh_a, b"a" * 10, 0))
            res["after: A sees B's lock"] = getlk(fresh_a, B_LOCK)
            res["after: A's fresh descriptor closes"] = attempt(lambda: os.close(fresh_a))
        res["after: B's descriptor locks again"] = setlk(fb, fcntl.F_WRLCK, B_LOCK)
        res["after: B's descriptor closes"] = attempt(lambda: os.close(fb))
        os.close(fw)
        for k, v in res.items():
            if k.startswith("after:"):
                print(f"  {k[7:]}: {v}")
    sys.stdout.flush()
    return res


def reopen(path, res, key):
    try:
        fd = os.open(path, os.O_RDWR)
        res[key] = "ok"
        return fd
    except OSError as e:
        res[key] = ename(e.errno)
        return None


def recover():
    """Puts the fixture back in order between faults."""
    proc = subprocess.run([FAULTS, "recover"], stderr=subprocess.PIPE, text=True, timeout=120)
    for line in proc.stderr.splitlines():
        print(f"  (recover) {line}")
    if proc.returncode != 0:
        print("fault_probe: the fixture could not be brought back; stopping")
        sys.exit(1)


def table(results):
    """One row a fault, in the README's markdown form."""
    def old_fd(r):
        return "/".join(r.get(f"after: A's descriptor {k}", "-") for k in ("writes", "locks again", "closes"))

    def reopen(r):
        first = r.get("after: A reopens", "-")
        then = r.get("after: A reopens once the old one is closed")
        return first if then is None else f"{first}; after close: {then}"

    cols = [("fault", lambda r: r["about"]),
            ("A writes in place", lambda r: r.get("A writes", "-")),
            ("A writes past the end", lambda r: r.get("A appends", "-")),
            ("A reads", lambda r: r.get("A reads", "-")),
            ("B writes in place", lambda r: r.get("B writes", "-")),
            ("B writes past the end", lambda r: r.get("B appends", "-")),
            ("B's GETLK on A's lock", lambda r: r.get("B getlks", "-")),
            ("after: B sees A's lock", lambda r: r.get("after: B sees A's lock", "-")),
            ("B takes it", lambda r: r.get("after: B takes A's lock", "-")),
            ("A's old fd: write/lock/close", old_fd),
            ("A opens again", reopen),
            ("A sees B's lock", lambda r: r.get("after: A sees B's lock", "-"))]
    print("\n| " + " | ".join(h for h, _ in cols) + " |")
    print("|" + "---|" * len(cols))
    for r in results:
        print("| " + " | ".join(str(f(r)) for _, f in cols) + " |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    default_faults = {
        "gluster": "server-stop,server-stop-long,server-restart,client-kill,connection-reset,disk-full",
        "moosefs": "server-stop,server-stop-long,server-restart,chunk-stop,client-kill,disk-full",
    }[os.environ.get("NETFS_FS", "gluster")]
    ap.add_argument("--faults", default=default_faults)
    ap.add_argument("--stop", type=float, default=3)
    ap.add_argument("--long-stop", type=float, default=12)
    ap.add_argument("--down", type=float, default=5)
    ap.add_argument("--json", help="also write the findings to this file")
    ap.add_argument("--check", action="store_true",
                    help="exit non-zero unless every fault visibly did what it should (a self-test of faults.sh)")
    args = ap.parse_args()
    a, b = os.environ.get("NETFS_MOUNT_A"), os.environ.get("NETFS_MOUNT_B")
    if not a or not b or not os.environ.get("NETFS_DIR"):
        ap.error("run inside with_gluster.sh (needs NETFS_MOUNT_A, NETFS_MOUNT_B, NETFS_DIR)")
    table_of = fault_table(args)
    wanted = args.faults.split(",")
    unknown = [w for w in wanted if w not in table_of]
    if unknown:
        ap.error(f"unknown fault(s): {', '.join(unknown)}; known: {', '.join(table_of)}")

    print(f"option set: {os.environ.get('NETFS_SET', '?')}; extra volume options: "
          f"{os.environ.get('NETFS_VOLUME_OPTIONS') or 'none'}")
    results, failed = [], []
    musts = expectations(args)
    for i, w in enumerate(wanted):
        results.append(probe(table_of[w], i, a, b))
        if args.check:
            failed += check(results[-1], musts[w])
        recover()
    table(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"set": os.environ.get("NETFS_SET"),
                       "volume_options": os.environ.get("NETFS_VOLUME_OPTIONS", ""),
                       "results": results}, f, indent=1)
    if args.check:
        print(f"fault checks: {'all held' if not failed else 'FAILED: ' + '; '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
