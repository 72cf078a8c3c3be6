#!/usr/bin/env python3
"""A small GTK window the desktop tests operate: an entry, buttons and a label.

It reports what it received into files of the folder given as the first argument:
entry.txt holds the entry's text, clicked.txt the number of clicks on "Press me",
sent.txt the clicks on "Send once" (which greys itself out after the first), synced.txt the
clicks on "Sync" (which shows nothing and takes no focus), ready.txt appears once the window
has the focus."""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

out = sys.argv[1]


def write(name, text):
    tmp = os.path.join(out, name + ".tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, os.path.join(out, name))


clicks = 0


def on_click(_button):
    global clicks
    clicks += 1
    write("clicked.txt", str(clicks))


win = Gtk.Window(title="Peer Form")
win.set_default_size(420, 220)
win.move(50, 60)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
entry = Gtk.Entry()
entry.connect("changed", lambda e: write("entry.txt", e.get_text()))
press = Gtk.Button(label="Press me")
press.connect("clicked", on_click)
disabled = Gtk.Button(label="Not now")
disabled.set_sensitive(False)
counts = {}


def count(name):
    counts[name] = counts.get(name, 0) + 1
    write(name + ".txt", str(counts[name]))


once = Gtk.Button(label="Send once")


def on_send(button):
    count("sent")
    button.set_sensitive(False)


once.connect("clicked", on_send)
sync = Gtk.Button(label="Sync")
sync.set_can_focus(False)
sync.set_focus_on_click(False)
sync.connect("clicked", lambda _b: count("synced"))
label = Gtk.Label(label="Ready")
for w in (entry, press, disabled, once, sync, label):
    box.pack_start(w, False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()


def focus():
    # No window manager on the test display: present() sets the input focus itself.
    win.present()
    if win.is_active():
        write("ready.txt", "1")
        return False
    return True


GLib.timeout_add(100, focus)
Gtk.main()
