#!/usr/bin/env python3
"""korvalux inside a terminal: the bytes each copy writes to its terminal,
measured on real processes on pseudo-terminals (no window system) that this
script answers as a kitty graphics terminal or as a sixel terminal of
80x30 cells of 8x16 pixels (the picture at scale 2):

  * idle: Black waits for White's move and White waits for its own input;
    bytes per second each, over --seconds;
  * one move (e2-e4 clicked as SGR mouse reports): the bytes White's copy
    writes from its first click until its picture settles, and the bytes
    Black's copy writes to show the move;
  * the first whole picture, for scale;
  * the system calls per second of the idle waiting player (strace).

With --window, the same for the window beside them: two copies in a private
Xvfb (1280x800, the window at 960x600), the bytes each writes to the X
server's socket counted with strace, moves clicked with xdotool; once with
the MIT-SHM extension (a local display: the pixels go through shared
memory) and once without it (as over a forwarded X connection, where every
picture travels through the socket).

Usage: bench/korvalux_terminal_bytes.py [--seconds 30] [--window] BINARY

Every wait is bounded; every copy started here is ended (Esc, then SIGKILL
if it stays) and its folder removed.
"""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import fcntl
import termios

from korvalux_x import BOARD_LEFT, BOARD_TOP, SQUARE_H, SQUARE_W, Session

COLUMNS, ROWS, CELL_W, CELL_H = 80, 30, 8, 16
PICTURE_W, PICTURE_H = 320, 200
WAIT_LIMIT_S = 15.0
QUIET_S = 1.0  # a picture has settled after this long without output


class Copy:
    """One korvalux on its own pseudo-terminal, answered as `protocol`."""

    def __init__(self, binary, folder, args, protocol):
        self.protocol = protocol
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env["TERM"] = "xterm-256color"
        self.proc = subprocess.Popen([binary] + args, stdin=slave, stdout=slave, stderr=slave, cwd=folder, env=env,
                                     start_new_session=True)
        os.close(slave)
        self.lock = threading.Lock()
        self.total = 0
        self.last_output = time.monotonic()
        self.pending = b""
        self.stop = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _answer(self, data):
        """Answers the queries in `data` (the tail of a split sequence is kept)."""
        self.pending += data
        out = b""
        for m in re.finditer(rb"\x1b_G([^\x1b]*)\x1b\\|\x1b\[(\?[0-9]+\$p|[0-9]*t|c)", self.pending):
            if m.group(1) is not None:
                keys = dict(kv.split(b"=", 1) for kv in m.group(1).split(b";")[0].split(b",") if b"=" in kv)
                if keys.get(b"a") == b"q" and self.protocol == "kitty":
                    out += b"\x1b_Gi=" + keys.get(b"i", b"0") + b";OK\x1b\\"
            else:
                q = m.group(2)
                if q == b"c":
                    out += b"\x1b[?62;4;22c" if self.protocol == "sixel" else b"\x1b[?62;22c"
                elif q == b"16t":
                    out += b"\x1b[6;%d;%dt" % (CELL_H, CELL_W)
                elif q == b"14t":
                    out += b"\x1b[4;%d;%dt" % (ROWS * CELL_H, COLUMNS * CELL_W)
                elif q.endswith(b"$p"):
                    mode = q[1:-2]
                    known = mode == b"1016" and self.protocol == "kitty"
                    out += b"\x1b[?" + mode + (b";2$y" if known else b";0$y")
        self.pending = self.pending[-64:]
        if out:
            os.write(self.master, out)

    def _read(self):
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.total += len(data)
                self.last_output = time.monotonic()
            self._answer(data)

    def written(self):
        with self.lock:
            return self.total

    def wait_quiet(self):
        """Waits (bounded) until the copy wrote nothing for QUIET_S."""
        end = time.monotonic() + WAIT_LIMIT_S
        while time.monotonic() < end:
            with self.lock:
                quiet = time.monotonic() - self.last_output
            if quiet >= QUIET_S:
                return True
            time.sleep(0.05)
        return False

    def click(self, px, py):
        """A left click on picture pixel (px, py), in cells or pixels as the copy asked."""
        # The largest whole scale that fits above the last row, centred.
        scale = min(COLUMNS * CELL_W // PICTURE_W, (ROWS - 1) * CELL_H // PICTURE_H)
        left = (COLUMNS * CELL_W - PICTURE_W * scale) // 2 // CELL_W
        top = ((ROWS - 1) * CELL_H - PICTURE_H * scale) // 2 // CELL_H
        x = left * CELL_W + px * scale + 1
        y = top * CELL_H + py * scale + 1
        if self.protocol != "kitty":  # no pixel reports: cells, 1-based
            x, y = x // CELL_W + 1, y // CELL_H + 1
        os.write(self.master, b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))

    def end(self):
        try:
            os.write(self.master, b"\x1b[27u")
            self.proc.wait(timeout=WAIT_LIMIT_S)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.stop = True
        self.reader.join(timeout=2)
        os.close(self.master)


def count_lines(path):
    """Lines in a file (None when it is not there)."""
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except OSError:
        return None


def square_centre(name):
    col, rank = ord(name[0]) - ord("a"), int(name[1]) - 1
    return BOARD_LEFT + SQUARE_W * col + SQUARE_W // 2, BOARD_TOP + SQUARE_H * (7 - rank) + SQUARE_H // 2


def measure(binary, protocol, seconds):
    folder = tempfile.mkdtemp(prefix="korvalux-terminal-bench-")
    game = os.path.join(folder, "game")
    copies = []
    try:
        # Black runs under strace, which logs every system call it makes.
        calls = os.path.join(folder, "black.calls")
        if shutil.which("strace"):
            black = Copy("strace", folder, ["-f", "-qq", "-o", calls, binary, "game", "Bob", "B"], protocol)
        else:
            black = Copy(binary, folder, ["game", "Bob", "B"], protocol)
        copies.append(black)
        if not black.wait_quiet():
            raise RuntimeError("Black's picture never settled")
        white = Copy(binary, folder, ["game", "Anna", "W"], protocol)
        copies.append(white)
        for c in copies:
            if not c.wait_quiet():
                raise RuntimeError("a picture never settled")
        first_picture = white.written()
        time.sleep(2.0)  # Black's next look at the file shows White
        black.wait_quiet()

        b0, w0, c0 = black.written(), white.written(), count_lines(calls)
        time.sleep(seconds)
        idle_black = (black.written() - b0) / seconds
        idle_white = (white.written() - w0) / seconds
        idle_calls = (count_lines(calls) - c0) / seconds if c0 is not None else None

        b0, w0 = black.written(), white.written()
        white.click(*square_centre("e2"))
        time.sleep(0.5)
        white.click(*square_centre("e4"))
        end = time.monotonic() + WAIT_LIMIT_S
        while time.monotonic() < end:
            with open(game, "rb") as f:
                record = f.read(13)
            if len(record) == 13 and record[12] == 1:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the move never reached the file")
        white.wait_quiet()
        black.wait_quiet()
        return {
            "first picture": first_picture,
            "idle waiting player (B/s)": idle_black,
            "idle player on turn (B/s)": idle_white,
            "idle waiting player: system calls per second": idle_calls,
            "one move, the mover's screen (B)": white.written() - w0,
            "one move, the other player's screen (B)": black.written() - b0,
        }
    finally:
        for c in copies:
            c.end()
        shutil.rmtree(folder, ignore_errors=True)


def window_copy(binary, folder, env, name, colour):
    log = os.path.join(folder, name + ".strace")
    proc = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=write,writev,sendmsg,sendto", "-e", "signal=none",
                             "-o", log, binary, "game", name, colour],
                            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, log


def socket_bytes(log, since_line=0):
    """Bytes written to descriptors above 2 (the X connection; the game file is written with pwrite)."""
    with open(log) as f:
        lines = f.read().splitlines()
    total = 0
    for line in lines[since_line:]:
        m = re.match(r"(?:\d+ +)?(?:write|writev|sendmsg|sendto)\((\d+),.*\) += (\d+)", line)
        if m and int(m.group(1)) > 2:
            total += int(m.group(2))
    return total, len(lines)


def wait_window(env, name):
    """Waits (bounded) for the window whose title holds `name`; its id."""
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--name", name], env=env, capture_output=True,
                               text=True, timeout=WAIT_LIMIT_S).stdout.split()
    except subprocess.TimeoutExpired:
        found = []
    if not found:
        raise RuntimeError("the window of %s was not found" % name)
    return found[0]


def wait_logs_quiet(logs):
    """Waits (bounded) until no log counts more socket bytes for QUIET_S."""
    end = time.monotonic() + WAIT_LIMIT_S
    last = [socket_bytes(log)[0] for log in logs]
    since = time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.1)
        now = [socket_bytes(log)[0] for log in logs]
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= QUIET_S:
            return True
    return False


def measure_window(binary, shm, seconds):
    session = Session()
    session.start_x("1280x800x24", [] if shm else ["-extension", "MIT-SHM"])
    folder = tempfile.mkdtemp(prefix="korvalux-window-bench-")
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KORVALUX_SCREEN")}
    env["DISPLAY"] = session.display
    copies = []
    try:
        copies.append(window_copy(binary, folder, env, "Bob", "B"))
        wait_window(env, "Bob")
        copies.append(window_copy(binary, folder, env, "Anna", "W"))
        window = wait_window(env, "Anna")
        (_, black_log), (_, white_log) = copies
        # Both first pictures are drawn before the idle traffic is counted.
        if not wait_logs_quiet([black_log, white_log]):
            raise RuntimeError("the windows' first pictures never settled")
        _, nb = socket_bytes(black_log)
        _, nw = socket_bytes(white_log)
        time.sleep(seconds)
        idle_black, nb = socket_bytes(black_log, nb)
        idle_white, nw = socket_bytes(white_log, nw)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], env=env, capture_output=True, text=True,
                                  timeout=WAIT_LIMIT_S).stdout
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).group(1, 2))
        scale = min(w // 320, h // 200)
        for square in ("e2", "e4"):
            px, py = square_centre(square)
            subprocess.run(["xdotool", "mousemove", "--window", window, str((w - 320 * scale) // 2 + px * scale + 1),
                            str((h - 200 * scale) // 2 + py * scale + 1), "click", "1"], env=env, timeout=WAIT_LIMIT_S)
            time.sleep(0.5)
        time.sleep(3.0)
        move_black, _ = socket_bytes(black_log, nb)
        move_white, _ = socket_bytes(white_log, nw)
        return {
            "idle waiting player (B/s)": idle_black / seconds,
            "idle player on turn (B/s)": idle_white / seconds,
            "one move, the mover's screen (B)": move_white,
            "one move, the other player's screen (B)": move_black,
        }
    finally:
        for proc, _ in copies:
            proc.send_signal(signal.SIGTERM)
        for proc, _ in copies:
            try:
                proc.wait(timeout=WAIT_LIMIT_S)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        session.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--window", action="store_true")
    parser.add_argument("binary")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    columns = {p: measure(binary, p, args.seconds) for p in ("kitty", "sixel")}
    if args.window:
        for tool in ("Xvfb", "xdotool", "strace"):
            if shutil.which(tool) is None:
                sys.exit("--window needs %s" % tool)
        columns["window, shared memory"] = measure_window(binary, True, args.seconds)
        columns["window, no shared memory"] = measure_window(binary, False, args.seconds)
    names = list(columns)
    print("| What | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for key in columns["kitty"]:
        cells = []
        for name in names:
            v = columns[name].get(key)
            cells.append("-" if v is None else ("%.1f" % v if isinstance(v, float) else "%d" % v))
        print("| %s | %s |" % (key, " | ".join(cells)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
