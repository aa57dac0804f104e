"""What the Python drivers that run the client on a virtual screen share:
CPU lists, keeping the measuring side off the client's CPUs in a session bus
of the run's own, and a window's pixels read through libX11."""
import ctypes
import os
import sys


def cpu_list(text):
    """The CPUs of a taskset list such as "0,1" or "4-7"."""
    cpus = set()
    for part in filter(None, (text or "").split(",")):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def keep_off_and_enter_session_bus(flag, *taken):
    """Keeps this process (and what it starts: the bus, the desktop) off the
    CPUs of the taskset lists `taken`, then runs the script again inside a
    session bus of its own (dbus-run-session), once: `flag` is the
    environment variable that says it already runs there. The accessibility
    bus lives on that session bus."""
    harness = set(os.sched_getaffinity(0))
    for cpus in taken:
        harness -= cpu_list(cpus)
    if any(taken) and harness:
        os.sched_setaffinity(0, harness)
    if not os.environ.get(flag):
        os.environ[flag] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(sys.argv[0]),
                                       *sys.argv[1:]])


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


_QUIET_X_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


class XPixels:
    """A connection to an X display that reads windows' pixels. With
    quiet_errors an X error (a window gone) reads as no pixels instead of
    ending the script, as Xlib's own handler would."""

    def __init__(self, display=None, quiet_errors=False):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        if quiet_errors:
            self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
            self.x11.XSetErrorHandler(ctypes.cast(_QUIET_X_ERRORS, ctypes.c_void_p))
        self.display = self.x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
        if not self.display:
            raise RuntimeError("cannot open the display")

    def size(self, window):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        self.x11.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                              ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        return w.value, h.value

    def pixels(self, window, x, y, w, h):
        """The rectangle's pixels as bytes (empty when they cannot be read)."""
        image = self.x11.XGetImage(self.display, window, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return b""
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
        image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        return data
