#!/usr/bin/env python3
"""Checks what two mounts of one network file system give two programs that
share a file under byte-range locks, the way the games do:

  locks      an open-file-description (OFD) lock taken through mount A
             conflicts with one through mount B, and a blocked waiter on B
             gets the lock once A lets go;
  coherence  a write through one mount under a write lock is seen by a read
             through the other mount under a read lock, with the reading
             descriptor opened before the write; for plain reads, reads after
             posix_fadvise(POSIX_FADV_DONTNEED), O_DIRECT reads of odd sizes
             and alignments, and reads through a fresh descriptor;
  staleness  how long a reader keeps seeing old bytes after one write;
  statfs     the f_type the mount reports;
  timing     median time of one lock + read + write + unlock exchange on the
             mount and on a local directory.

Usage: lock_probe.py [--a DIR] [--b DIR] [--set coherent|stock] [--local DIR]
Mount directories default to NETFS_MOUNT_A / NETFS_MOUNT_B, the set to
NETFS_SET (see with_gluster.sh). Lock conflicts must hold in every set; in the
"coherent" set every read must also be fresh, in any other set staleness is
reported only. Exits non-zero when a required check fails.
"""

import argparse
import ctypes
import errno
import fcntl
import mmap
import os
import statistics
import struct
import sys
import tempfile
import threading
import time

F_OFD_GETLK = getattr(fcntl, "F_OFD_GETLK", 36)
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)
F_OFD_SETLKW = getattr(fcntl, "F_OFD_SETLKW", 38)
FUSE_SUPER_MAGIC = 0x65735546
RECORD = 199  # size of the shared game file
ROUNDS = 20
TIMED_EXCHANGES = 200
WAIT_LIMIT = 10.0  # seconds a blocked lock may take to be granted

# struct flock on Linux x86-64: short l_type, short l_whence, off_t l_start,
# off_t l_len, pid_t l_pid, padded to 32 bytes. OFD locks need l_pid == 0.
FLOCK = "hhqqi4x"


def flock(kind, start=0, length=RECORD):
    return struct.pack(FLOCK, kind, os.SEEK_SET, start, length, 0)


def ofd(fd, kind, start=0, length=RECORD, wait=False):
    """Takes (or with F_UNLCK releases) an OFD lock; returns errno or 0."""
    try:
        fcntl.fcntl(fd, F_OFD_SETLKW if wait else F_OFD_SETLK, flock(kind, start, length))
        return 0
    except OSError as e:
        return e.errno


def ofd_getlk(fd, kind, start=0, length=RECORD):
    out = fcntl.fcntl(fd, F_OFD_GETLK, flock(kind, start, length))
    l_type, _, l_start, l_len, l_pid = struct.unpack(FLOCK, out)
    return l_type, l_start, l_len, l_pid


def statfs_type(path):
    libc = ctypes.CDLL(None, use_errno=True)
    buf = ctypes.create_string_buffer(256)  # struct statfs is 120 bytes
    if libc.statfs(os.fsencode(path), buf) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), path)
    return struct.unpack_from("l", buf.raw, 0)[0] & 0xFFFFFFFF


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print(f"  {'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}")


def err(code):
    return "granted" if code == 0 else errno.errorcode.get(code, str(code))


# --- locks ------------------------------------------------------------------

def check_locks(a, b, res):
    print("locks (OFD, mount A against mount B):")
    path_a, path_b = os.path.join(a, "locks.dat"), os.path.join(b, "locks.dat")
    with open(path_a, "wb") as f:
        f.write(bytes(RECORD))
    fa = os.open(path_a, os.O_RDWR)
    fb = os.open(path_b, os.O_RDWR)
    try:
        res.check(ofd(fa, fcntl.F_WRLCK) == 0, "A takes a write lock on the record")
        got = ofd(fb, fcntl.F_WRLCK)
        res.check(got in (errno.EAGAIN, errno.EACCES), "B's write lock on the same bytes is refused", err(got))
        got = ofd(fb, fcntl.F_RDLCK, 100, 1)
        res.check(got in (errno.EAGAIN, errno.EACCES), "B's read lock on one byte inside it is refused", err(got))
        l_type, l_start, l_len, l_pid = ofd_getlk(fb, fcntl.F_WRLCK)
        res.check(l_type == fcntl.F_WRLCK, "B's F_OFD_GETLK reports A's write lock",
                  f"type={l_type} start={l_start} len={l_len} pid={l_pid}")
        got = ofd(fb, fcntl.F_WRLCK, RECORD, 1)
        res.check(got == 0, "B's write lock on the byte after the record is granted", err(got))
        ofd(fb, fcntl.F_UNLCK, RECORD, 1)

        # A waiter on B blocks until A unlocks, then gets the lock.
        outcome = {}

        def waiter():
            outcome["code"] = ofd(fb, fcntl.F_WRLCK, wait=True)
            outcome["at"] = time.monotonic()

        thread = threading.Thread(target=waiter, daemon=True)
        thread.start()
        thread.join(0.3)
        res.check(thread.is_alive(), "B's F_OFD_SETLKW waits while A holds the lock")
        unlocked_at = time.monotonic()
        ofd(fa, fcntl.F_UNLCK)
        thread.join(WAIT_LIMIT)
        res.check(not thread.is_alive() and outcome.get("code") == 0,
                  "B's waiting lock is granted once A unlocks",
                  f"{err(outcome['code'])} {(outcome['at'] - unlocked_at) * 1000:.1f} ms after A's unlock began"
                  if "code" in outcome else f"still waiting after {WAIT_LIMIT:.0f} s")
        if thread.is_alive():
            return  # the waiter holds fb; leave it rather than hang

        got = ofd(fa, fcntl.F_RDLCK)
        res.check(got in (errno.EAGAIN, errno.EACCES), "and then A's read lock is refused", err(got))
        ofd(fb, fcntl.F_UNLCK)
        got_a, got_b = ofd(fa, fcntl.F_RDLCK), ofd(fb, fcntl.F_RDLCK)
        res.check(got_a == 0 and got_b == 0, "read locks through both mounts are shared",
                  f"A {err(got_a)}, B {err(got_b)}")
        ofd(fa, fcntl.F_UNLCK)
        ofd(fb, fcntl.F_UNLCK)
    finally:
        os.close(fa)
        os.close(fb)


# --- coherence ----------------------------------------------------------------

def pattern(seed):
    return bytes((seed * 31 + i * 7) & 0xFF for i in range(RECORD))


class Reader:
    """One way of reading the record through the reading mount."""

    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.fd = None
        self.expect_len = RECORD

    def open(self):
        self.fd = os.open(self.path, os.O_RDWR)

    def read(self):  # returns (offset, bytes)
        return 0, os.pread(self.fd, RECORD, 0)

    def lock_fd(self):
        return self.fd

    def close(self):
        if self.fd is not None:
            os.close(self.fd)


class FadviseReader(Reader):
    def read(self):
        os.posix_fadvise(self.fd, 0, 0, os.POSIX_FADV_DONTNEED)
        return super().read()


class FstatReader(Reader):
    """fstat first: FUSE drops cached pages when it sees a new mtime."""

    def read(self):
        os.fstat(self.fd)
        return super().read()


class DirectReader(Reader):
    """O_DIRECT descriptor; reads SIZE bytes at OFFSET into a buffer that
    starts SHIFT bytes past a page boundary."""

    def __init__(self, name, path, offset, size, shift):
        super().__init__(name, path)
        self.offset, self.size, self.shift = offset, size, shift
        self.expect_len = min(size, RECORD - offset)
        self.page = mmap.mmap(-1, 2 * mmap.PAGESIZE)

    def open(self):
        self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECT)

    def read(self):
        view = memoryview(self.page)[self.shift:self.shift + self.size]
        n = os.preadv(self.fd, [view], self.offset)
        data = bytes(view[:n])
        view.release()
        return self.offset, data

    def close(self):
        super().close()
        self.page.close()


class ReopenReader(Reader):
    """A fresh descriptor for every read (the lock is on a held one)."""

    def read(self):
        fd = os.open(self.path, os.O_RDONLY)
        try:
            return 0, os.pread(fd, RECORD, 0)
        finally:
            os.close(fd)


def readers(path):
    return [
        Reader("plain read, fd held open", path),
        FadviseReader("read after POSIX_FADV_DONTNEED", path),
        FstatReader("read after fstat", path),
        DirectReader("O_DIRECT 199 bytes at 0, unaligned buffer", path, 0, RECORD, 1),
        DirectReader("O_DIRECT 16 bytes at 5, unaligned buffer", path, 5, 16, 3),
        DirectReader("O_DIRECT page-aligned 4096-byte buffer", path, 0, mmap.PAGESIZE, 0),
        ReopenReader("read through a fresh descriptor", path),
    ]


def exchange_rounds(writer_fd, reader, fsync, seed0):
    """Returns how many rounds read something other than what was written."""
    stale = 0
    # Prime whatever the reading side caches.
    ofd(reader.lock_fd(), fcntl.F_RDLCK, wait=True)
    reader.read()
    ofd(reader.lock_fd(), fcntl.F_UNLCK)
    for r in range(ROUNDS):
        data = pattern(seed0 + r)
        ofd(writer_fd, fcntl.F_WRLCK, wait=True)
        os.pwrite(writer_fd, data, 0)
        if fsync:
            os.fsync(writer_fd)
        ofd(writer_fd, fcntl.F_UNLCK)

        ofd(reader.lock_fd(), fcntl.F_RDLCK, wait=True)
        offset, got = reader.read()
        ofd(reader.lock_fd(), fcntl.F_UNLCK)
        if got != data[offset:offset + reader.expect_len]:
            stale += 1
    return stale


def check_coherence(a, b, set_name, res):
    print(f"coherence ({ROUNDS} rounds each: write under a write lock, then read "
          "under a read lock through the other mount):")
    must_be_fresh = set_name == "coherent"
    seed = 1
    for direction, w_dir, r_dir in (("A->B", a, b), ("B->A", b, a)):
        for fsync in (False, True):
            name = f"coherence_{direction[0]}{'_sync' if fsync else ''}.dat"
            with open(os.path.join(w_dir, name), "wb") as f:
                f.write(pattern(0))
            wfd = os.open(os.path.join(w_dir, name), os.O_RDWR)
            try:
                for reader in readers(os.path.join(r_dir, name)):
                    what = f"{direction} {'write+fsync' if fsync else 'write'}, {reader.name}"
                    try:
                        reader.open()
                        stale = exchange_rounds(wfd, reader, fsync, seed)
                    except OSError as e:
                        print(f"  n/a  {what}: {errno.errorcode.get(e.errno, e.errno)} ({e.strerror})")
                        continue
                    finally:
                        reader.close()
                        seed += ROUNDS
                    detail = f"{stale}/{ROUNDS} stale"
                    if must_be_fresh:
                        res.check(stale == 0, what, detail)
                    else:
                        print(f"  info {what}: {detail}")
            finally:
                os.close(wfd)


def stale_time(writer_fd, reader, seed, limit=5.0):
    """After one write, re-reads under a read lock every 10 ms until the new
    bytes show; returns (seconds, reads) for that, or None past LIMIT."""
    ofd(reader.lock_fd(), fcntl.F_RDLCK, wait=True)
    reader.read()
    ofd(reader.lock_fd(), fcntl.F_UNLCK)
    data = pattern(seed)
    ofd(writer_fd, fcntl.F_WRLCK, wait=True)
    os.pwrite(writer_fd, data, 0)
    ofd(writer_fd, fcntl.F_UNLCK)
    t0 = time.monotonic()
    reads = 0
    while True:
        reads += 1
        ofd(reader.lock_fd(), fcntl.F_RDLCK, wait=True)
        _, got = reader.read()
        ofd(reader.lock_fd(), fcntl.F_UNLCK)
        elapsed = time.monotonic() - t0
        if got == data[:reader.expect_len]:
            return elapsed, reads
        if elapsed > limit:
            return None
        time.sleep(0.01)


def check_stale_time(a, b):
    print("how long a reader through B keeps seeing the old bytes after a write through A:")
    name = "stale_time.dat"
    with open(os.path.join(a, name), "wb") as f:
        f.write(pattern(0))
    wfd = os.open(os.path.join(a, name), os.O_RDWR)
    try:
        for seed, reader in enumerate(readers(os.path.join(b, name)), start=1000):
            if isinstance(reader, DirectReader) and reader.shift:
                reader.close()
                continue
            try:
                reader.open()
                took = stale_time(wfd, reader, seed)
            except OSError as e:
                print(f"  n/a  {reader.name}: {errno.errorcode.get(e.errno, e.errno)}")
                continue
            finally:
                reader.close()
            if took is None:
                print(f"  info {reader.name}: still stale after 5 s")
            elif took[1] == 1:
                print(f"  info {reader.name}: fresh on the first read")
            else:
                print(f"  info {reader.name}: fresh on read {took[1]}, {took[0] * 1000:.0f} ms after the write")
    finally:
        os.close(wfd)


# --- timing -------------------------------------------------------------------

def time_exchanges(directory):
    path = os.path.join(directory, "timing.dat")
    with open(path, "wb") as f:
        f.write(pattern(0))
    fd = os.open(path, os.O_RDWR)
    samples = []
    try:
        for i in range(TIMED_EXCHANGES):
            t0 = time.perf_counter_ns()
            ofd(fd, fcntl.F_WRLCK, wait=True)
            os.pread(fd, RECORD, 0)
            os.pwrite(fd, pattern(i), 0)
            ofd(fd, fcntl.F_UNLCK)
            samples.append(time.perf_counter_ns() - t0)
    finally:
        os.close(fd)
        os.unlink(path)
    samples.sort()
    return statistics.median(samples) / 1000, samples[int(len(samples) * 0.9)] / 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--a", default=os.environ.get("NETFS_MOUNT_A"))
    ap.add_argument("--b", default=os.environ.get("NETFS_MOUNT_B"))
    ap.add_argument("--set", default=os.environ.get("NETFS_SET", "coherent"))
    ap.add_argument("--local", help="local directory for the timing comparison "
                    "(default: a temporary one under TMPDIR)")
    args = ap.parse_args()
    if not args.a or not args.b:
        ap.error("need --a and --b, or NETFS_MOUNT_A and NETFS_MOUNT_B")

    res = Results()
    print(f"option set: {args.set}")
    for label, d in (("A", args.a), ("B", args.b)):
        ftype = statfs_type(d)
        print(f"statfs f_type of mount {label}: {ftype:#x}"
              f"{' (FUSE_SUPER_MAGIC)' if ftype == FUSE_SUPER_MAGIC else ''}")
    check_locks(args.a, args.b, res)
    check_coherence(args.a, args.b, args.set, res)
    check_stale_time(args.a, args.b)

    print(f"timing: lock + read + write + unlock of {RECORD} bytes, {TIMED_EXCHANGES} exchanges")
    with tempfile.TemporaryDirectory(dir=args.local) as local:
        for label, d in (("mount A", args.a), (f"local ({local})", local)):
            median, p90 = time_exchanges(d)
            print(f"  {label}: median {median:.1f} us, 90th percentile {p90:.1f} us")

    print(f"{res.passed} passed, {res.failed} failed")
    return 1 if res.failed else 0


if __name__ == "__main__":
    sys.exit(main())
