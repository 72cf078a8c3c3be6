#!/usr/bin/env python3
# Sets headless mutter's virtual monitor to the scale nearest the one asked for among those
# mutter offers for its mode (mutter lays its monitors out in logical units once its
# "scale-monitor-framebuffer" feature is on, which fractional scales need). Prints the scale
# set.
import sys

from gi.repository import Gio, GLib

BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)
NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"


def call(method, args=None):
    return BUS.call_sync(NAME, PATH, NAME, method, args, None, Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()


wanted = float(sys.argv[1])
serial, monitors, _, _ = call("GetCurrentState")
(connector, _, _, _), modes, _ = monitors[0]
mode = next(m for m in modes if m[6].get("is-current"))
scale = min(mode[5], key=lambda s: abs(s - wanted))
if abs(scale - wanted) > 0.05:
    sys.exit("mutter offers no scale near %s for %s (only %s)" % (wanted, mode[0], mode[5]))
config = [(0, 0, scale, GLib.Variant("u", 0).unpack(), True, [(connector, mode[0], {})])]
BUS.call_sync(NAME, PATH, NAME, "ApplyMonitorsConfig",
              GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, config, {})), None,
              Gio.DBusCallFlags.NONE, 5000, None)
print(scale)
