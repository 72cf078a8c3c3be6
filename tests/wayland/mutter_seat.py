#!/usr/bin/env python3
# Gives headless mutter's seat a keyboard and a pointer for as long as it runs: a session of
# mutter's own remote-desktop interface, whose virtual devices exist once first used. Without
# a keyboard no window gets the focus, and wl-copy finds no seat to copy through. Prints
# "ready" once the devices exist; ends when its standard input closes.
import sys

from gi.repository import Gio, GLib

BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)
NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = NAME + ".Session"


def call(path, interface, method, args=None, reply=None):
    return BUS.call_sync(NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


# mutter offers the interface shortly after its Wayland socket appears.
for attempt in range(100):
    try:
        session = call("/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession", None,
                       "(o)").unpack()[0]
        break
    except GLib.Error:
        if attempt == 99:
            raise
        GLib.usleep(100_000)
call(session, SESSION, "Start")
# Shift pressed and released: a key that changes nothing in any window.
call(session, SESSION, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (42, True)))
call(session, SESSION, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (42, False)))
call(session, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (0.0, 0.0)))
print("ready", flush=True)
sys.stdin.read()
try:
    call(session, SESSION, "Stop")
except GLib.Error:
    pass  # mutter ended first
