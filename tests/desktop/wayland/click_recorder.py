#!/usr/bin/env python3
# A maximised GTK window that records where it is pressed: one line "press X Y" (window
# coordinates) per button press, flushed at once, after "ready" once it is on screen.
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

window = Gtk.Window(title="below")
window.set_default_size(1280, 800)
window.maximize()
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)


def pressed(_widget, event):
    if event.type == Gdk.EventType.BUTTON_PRESS:
        print("press %d %d" % (event.x, event.y), flush=True)
    return False


def mapped(_widget, _event):
    print("ready", flush=True)
    return False


window.connect("button-press-event", pressed)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
