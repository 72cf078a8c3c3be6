#!/usr/bin/env python3
# Prints a binary PPM of the X screen on DISPLAY: for weston nested in an X server, the
# picture of its output as its user sees it.
import os
import sys

import gi

os.environ["GDK_BACKEND"] = "x11"

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

Gtk.init(sys.argv)
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
if pixbuf is None:
    sys.exit("no picture of the screen")
data = pixbuf.get_pixels()
stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
out = bytearray(b"P6\n%d %d\n255\n" % (width, height))
for y in range(height):
    row = data[y * stride:y * stride + width * channels]
    if channels == 3:
        out += row
    else:
        for x in range(width):
            out += row[x * channels:x * channels + 3]
sys.stdout.buffer.write(bytes(out))
