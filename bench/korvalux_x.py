"""Driving real korvalux copies in a private X server (Xvfb): the X server
and the copies started in it, Xlib and XTest through ctypes (pixels of a
window, clicks, keys, window titles), where the squares are on the screen.
Shared by bench/korvalux_players.py and tests/netfs/korvalux_faults.py.
"""
import ctypes
import os
import select
import subprocess
import time

SCALE = 3  # the window opens at 960x600: the picture three times
SQUARE_W, SQUARE_H, BOARD_LEFT, BOARD_TOP = 30, 22, 10, 14
SLOT_W = 980  # windows side by side, this far apart
# Knights out and back: every four moves leave the position as it began.
KNIGHT_DANCE = [("g1", "f3"), ("g8", "f6"), ("f3", "g1"), ("f6", "g8")]
# A longer game for counting many moves: the knight dance between pawn
# steps, so that no position comes back a third time (a draw by the rules)
# and no fifty moves pass without a pawn move. 54 plies.
PAWN_STEPS = [("a2", "a3", "a7", "a6"), ("h2", "h3", "h7", "h6"), ("b2", "b3", "b7", "b6"),
              ("g2", "g3", "g7", "g6"), ("a3", "a4", "a6", "a5"), ("h3", "h4", "h6", "h5"),
              ("c2", "c3", "c7", "c6"), ("d2", "d3", "d7", "d6"), ("e2", "e3", "e7", "e6")]
LONG_WALK = [m for w1, w2, b1, b2 in PAWN_STEPS for m in [(w1, w2), (b1, b2)] + KNIGHT_DANCE]
WAIT_LIMIT_S = 10.0  # no single step waits longer
X_START_LIMIT_S = 30.0  # an X server starting on a busy machine
XK_ESCAPE = 0xFF1B


# An X error (a window that has just gone) must not end the caller, as
# Xlib's default handler does: it is ignored, and the call that caused it
# returns nothing.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda dpy, ev: 0)


class X:
    """The few Xlib and XTest calls the drivers need, through ctypes."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    class XTextProperty(ctypes.Structure):
        _fields_ = [("value", ctypes.c_void_p), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("nitems", ctypes.c_ulong)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.x11.XSetErrorHandler.restype = ctypes.c_void_p
        self.x11.XGetImage.restype = ctypes.POINTER(X.XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(X.XImage)]
        self.x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(X.XTextProperty)]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XSetErrorHandler(ctypes.cast(_X_ERROR_HANDLER, ctypes.c_void_p))
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open X display " + display)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def grab(self, window, x, y, w, h):
        """The bytes of a window region, or None when it cannot be read."""
        img = self.x11.XGetImage(self.dpy, window, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        data = ctypes.string_at(img.contents.data, img.contents.bytes_per_line * img.contents.height)
        self.x11.XDestroyImage(img)
        return data

    def click(self, window, x, y):
        self.x11.XWarpPointer(self.dpy, 0, window, 0, 0, 0, 0, x, y)
        self.x11.XSync(self.dpy, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x11.XSync(self.dpy, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def key(self, window, keysym):
        """Presses and releases a key in a window: the pointer goes over it
        and it gets the focus first (there is no window manager)."""
        self.x11.XWarpPointer(self.dpy, 0, window, 0, 0, 0, 0, 20, 20)
        self.x11.XSetInputFocus(self.dpy, window, 2, 0)  # RevertToParent, CurrentTime
        self.x11.XSync(self.dpy, 0)
        code = self.x11.XKeysymToKeycode(self.dpy, keysym)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.x11.XSync(self.dpy, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def title(self, window):
        """The window's WM_NAME, or None when the window is gone or has none."""
        prop = X.XTextProperty()
        if not self.x11.XGetWMName(self.dpy, window, ctypes.byref(prop)) or not prop.value:
            return None
        text = ctypes.string_at(prop.value, prop.nitems).decode("utf-8", "replace")
        self.x11.XFree(prop.value)
        return text


def square_box(view, name):
    """Window pixel box (x, y, w, h) of a square in a player's view."""
    col, row = ord(name[0]) - ord("a"), int(name[1]) - 1
    sc, sr = (col, 7 - row) if view == 0 else (7 - col, row)
    return ((BOARD_LEFT + sc * SQUARE_W) * SCALE, (BOARD_TOP + sr * SQUARE_H) * SCALE, SQUARE_W * SCALE,
            SQUARE_H * SCALE)


def centre(box):
    return box[0] + box[2] // 2, box[1] + box[3] // 2


def wait_for(what, test, limit=WAIT_LIMIT_S, pause=0.002):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = test()
        if got:
            return got
        time.sleep(pause)
    raise RuntimeError("timed out waiting for " + what)


def windows_of(display, pid):
    """The visible windows of a process (none when it has no window)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True,
                       env=dict(os.environ, DISPLAY=display), timeout=10)
    return [int(w) for w in r.stdout.split()]


def window_of(display, pid, limit=WAIT_LIMIT_S):
    def find():
        ids = windows_of(display, pid)
        return ids[0] if ids else None
    return wait_for("the window of %d" % pid, find, limit=limit, pause=0.1)


def place(display, window, slot):
    """Moves a window to its own place, side by side with the others: with
    no window manager, windows opened at the same spot cover each other."""
    subprocess.run(["xdotool", "windowmove", str(window), str(slot * SLOT_W), "0"],
                   env=dict(os.environ, DISPLAY=display), timeout=10, check=False)


def window_name(display, window):
    r = subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True, text=True,
                       env=dict(os.environ, DISPLAY=display), timeout=10)
    return r.stdout.strip()


class Session:
    """A private X server and the copies started in it."""

    def __init__(self):
        self.display = None
        self.procs = []
        self.xvfb = None

    def start_x(self, screen="2920x700x24", extra_args=()):
        """Starts Xvfb with `screen` (WxHxDepth) and `extra_args` on a display
        number it picks itself (-displayfd: a number another server holds,
        or takes at the same moment, is never used), and waits (bounded) until
        it says it is ready."""
        ready, told = os.pipe()
        try:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", screen, "-nolisten", "tcp",
                                          *extra_args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         pass_fds=(told,))
            os.close(told)
            told = -1
            said = b""
            end = time.monotonic() + X_START_LIMIT_S
            while not said.endswith(b"\n") and time.monotonic() < end:
                if not select.select([ready], [], [], max(0.0, end - time.monotonic()))[0]:
                    continue
                chunk = os.read(ready, 16)
                if not chunk:
                    break  # the server ended without a display
                said += chunk
            if not said.strip().isdigit():
                raise RuntimeError("the X server did not start")
            self.display = ":" + said.strip().decode()
        finally:
            os.close(ready)
            if told >= 0:
                os.close(told)

    def spawn(self, argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=None):
        env = dict(os.environ, DISPLAY=self.display, SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, cwd=cwd)
        self.procs.append(p)
        return p

    def stop_copies(self):
        """Ends every copy still running: TERM (korvalux leaves as on Esc),
        then KILL after 5 s."""
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    pass  # waits in the kernel for the drive; its KILL is in
        self.procs = []

    def stop(self):
        self.stop_copies()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
