#!/usr/bin/env python3
# Clicks the left button at X Y of mutter's screen as a real pointer would, through mutter's
# own remote-desktop interface: the compositor picks the surface under the pointer. The
# pointer is first pushed into the top left corner, then moved by X, Y.
import sys
import time

from gi.repository import Gio, GLib

BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)
NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = NAME + ".Session"


def call(path, interface, method, args=None, reply=None):
    return BUS.call_sync(NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


x, y = float(sys.argv[1]), float(sys.argv[2])
session = call("/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession", None, "(o)").unpack()[0]
call(session, SESSION, "Start")
call(session, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (-10000.0, -10000.0)))
time.sleep(0.05)
call(session, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (x, y)))
time.sleep(0.1)
call(session, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (272, True)))
time.sleep(0.05)
call(session, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (272, False)))
time.sleep(0.05)
call(session, SESSION, "Stop")
