#!/usr/bin/env python3
"""Reads and closes the top-level windows of one process on the X display.

    x11.py info PID    one JSON line per window: id, title, width, height, min_width, min_height
    x11.py close PID   sends WM_DELETE_WINDOW to each of them, as a window manager's close button does
    x11.py close PID TITLE   the same, to the windows of that title only (a dialog)
    x11.py unfocus     gives the keyboard focus to no window, as switching to another program does
    x11.py type TITLE MS KEY...   focuses the viewable window titled TITLE and types the keys through
                       XTest, MS milliseconds apart (0: all at once); a key is a keysym name, with
                       optional modifiers before it: ctrl+k, shift+at, Return
    x11.py click TITLE X Y        a real left click at X, Y inside that window
    x11.py wheel TITLE X Y N      N real wheel clicks with the pointer at X, Y inside that window:
                       down for N > 0, up for N < 0

The end-to-end tests need both without a window manager (Xvfb), where
WebDriver cannot close the window in a way that lets the process exit on its
own. Uses libX11 through ctypes, so it needs nothing beyond the X client
library GTK already depends on.
"""
import ctypes
import ctypes.util
import json
import sys
import time

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XSizeHints(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_long),
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
        ("max_width", ctypes.c_int), ("max_height", ctypes.c_int),
        ("width_inc", ctypes.c_int), ("height_inc", ctypes.c_int),
        ("min_aspect", ctypes.c_int * 2), ("max_aspect", ctypes.c_int * 2),
        ("base_width", ctypes.c_int), ("base_height", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", Window),
        ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xlib.XStringToKeysym.restype = ctypes.c_ulong
xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XkbKeycodeToKeysym.restype = ctypes.c_ulong
xlib.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XGetWMNormalHints.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XSizeHints), ctypes.POINTER(ctypes.c_long)]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


def prop(display, window, name, kind, fmt_bytes):
    atom = xlib.XInternAtom(display, name, 0)
    actual, fmt, count, after, data = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if xlib.XGetWindowProperty(display, window, atom, 0, 1024, 0, kind, ctypes.byref(actual), ctypes.byref(fmt),
                               ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return None
    try:
        if fmt_bytes == 0:
            return ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        return [ctypes.cast(data.value, ctypes.POINTER(ctypes.c_ulong))[i] for i in range(count.value)]
    finally:
        xlib.XFree(data)


def windows_of(display, pid):
    root = xlib.XDefaultRootWindow(display)
    root_return, parent, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    if not xlib.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return []
    found = []
    cardinal = xlib.XInternAtom(display, b"CARDINAL", 0)
    utf8 = xlib.XInternAtom(display, b"UTF8_STRING", 0)
    for i in range(count.value):
        window = children[i]
        owner = prop(display, window, b"_NET_WM_PID", cardinal, 32)
        title = prop(display, window, b"_NET_WM_NAME", utf8, 0)
        if owner and owner[0] == pid and title:
            found.append((window, title))
    if children:
        xlib.XFree(children)
    return found


MODIFIERS = {"ctrl": b"Control_L", "shift": b"Shift_L", "alt": b"Alt_L"}


def keycode(display, name):
    code = xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(name.encode()))
    if code == 0:
        raise SystemExit(f"no key for {name}")
    return code


def press_key(display, spec):
    *modifiers, name = spec.split("+")
    held = [keycode(display, MODIFIERS[m].decode()) for m in modifiers]
    code = keycode(display, name)
    # A keysym on the shifted level of its key (at, numbersign) needs Shift held.
    sym = xlib.XStringToKeysym(name.encode())
    if xlib.XkbKeycodeToKeysym(display, code, 0, 0) != sym and xlib.XkbKeycodeToKeysym(display, code, 0, 1) == sym:
        held.append(keycode(display, "Shift_L"))
    for modifier in held:
        xtst.XTestFakeKeyEvent(display, modifier, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    for modifier in reversed(held):
        xtst.XTestFakeKeyEvent(display, modifier, 0, 0)


def window_titled(display, title):
    root = xlib.XDefaultRootWindow(display)
    root_return, parent, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    xlib.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                    ctypes.byref(count))
    utf8 = xlib.XInternAtom(display, b"UTF8_STRING", 0)
    try:
        for i in range(count.value):
            attributes = XWindowAttributes()
            xlib.XGetWindowAttributes(display, children[i], ctypes.byref(attributes))
            if attributes.map_state == 2 and prop(display, children[i], b"_NET_WM_NAME", utf8, 0) == title:
                return children[i]
    finally:
        if children:
            xlib.XFree(children)
    raise SystemExit(f"no window titled {title}")


def real_input(display, command, args):
    window = window_titled(display, args[0])
    xlib.XSetInputFocus(display, window, 1, 0)  # RevertToPointerRoot, CurrentTime
    xlib.XSync(display, 0)
    if command in ("click", "wheel"):
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        root = xlib.XDefaultRootWindow(display)
        xlib.XTranslateCoordinates(display, window, root, int(args[1]), int(args[2]), ctypes.byref(x),
                                   ctypes.byref(y), ctypes.byref(child))
        xtst.XTestFakeMotionEvent(display, -1, x.value, y.value, 0)
        if command == "click":
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        else:
            clicks = int(args[3])
            button = 5 if clicks > 0 else 4  # X11's wheel down and up
            for _ in range(abs(clicks)):
                xtst.XTestFakeButtonEvent(display, button, 1, 0)
                xtst.XTestFakeButtonEvent(display, button, 0, 0)
                xlib.XFlush(display)
                time.sleep(0.01)
        xlib.XSync(display, 0)
        return
    spacing = float(args[1]) / 1000
    for spec in args[2:]:
        press_key(display, spec)
        xlib.XFlush(display)
        if spacing > 0:
            time.sleep(spacing)
    xlib.XSync(display, 0)


def main():
    command = sys.argv[1]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open display", file=sys.stderr)
        return 2
    if command == "unfocus":
        xlib.XSetInputFocus(display, 0, 0, 0)  # None, RevertToNone, CurrentTime
        xlib.XFlush(display)
        xlib.XCloseDisplay(display)
        return 0
    if command in ("type", "click", "wheel"):
        real_input(display, command, sys.argv[2:])
        xlib.XCloseDisplay(display)
        return 0
    pid = int(sys.argv[2])
    for window, title in windows_of(display, pid):
        if command == "info":
            attributes = XWindowAttributes()
            xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes))
            if attributes.map_state != 2:  # IsViewable: skip GTK's hidden leader window
                continue
            hints, supplied = XSizeHints(), ctypes.c_long()
            xlib.XGetWMNormalHints(display, window, ctypes.byref(hints), ctypes.byref(supplied))
            has_min = bool(hints.flags & (1 << 4))  # PMinSize
            print(json.dumps({"id": window, "title": title, "width": attributes.width, "height": attributes.height,
                              "min_width": hints.min_width if has_min else None,
                              "min_height": hints.min_height if has_min else None}))
        elif command == "close" and (len(sys.argv) < 4 or title == sys.argv[3]):
            event = XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
