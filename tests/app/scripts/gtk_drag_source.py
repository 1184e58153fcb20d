#!/usr/bin/env python3
"""Drags files from a GTK window onto a point of the screen, as a user drags
them out of a desktop program: a small GTK window at (SOURCE_X, SOURCE_Y)
offers the files as text/uri-list, and the pointer (xdotool) presses on it,
moves to (TARGET_X, TARGET_Y) and lets go. GTK runs the drag protocol.
Exits 0 when GTK handed the files over and ended the drag, 1 otherwise
(nothing asked for the files, or no end within 20 s).

usage: gtk_drag_source.py SOURCE_X SOURCE_Y TARGET_X TARGET_Y PATH...
"""
import os
import subprocess
import sys
import threading
import time
import urllib.parse

os.environ.setdefault('NO_AT_BRIDGE', '1')
import gi  # noqa: E402

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

source_x, source_y, target_x, target_y = (int(v) for v in sys.argv[1:5])
uris = ['file://' + urllib.parse.quote(os.fsencode(os.path.abspath(p))) for p in sys.argv[5:]]
state = {'asked': False, 'ended': False}

window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.move(source_x, source_y)
window.set_default_size(60, 40)
box = Gtk.EventBox()
box.add(Gtk.Label(label='files'))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_data_get(widget, context, selection, info, when):
    selection.set_uris(uris)
    state['asked'] = True


def on_end(widget, context):
    state['ended'] = True
    GLib.timeout_add(300, Gtk.main_quit)


box.connect('drag-data-get', on_data_get)
box.connect('drag-end', on_end)


def xdotool(*args):
    subprocess.run(['xdotool'] + [str(a) for a in args], check=False)


def drag():
    time.sleep(0.5)
    x, y = source_x + 30, source_y + 20
    xdotool('mousemove', x, y)
    time.sleep(0.2)
    xdotool('mousedown', 1)
    steps = 20
    for i in range(1, steps + 1):
        xdotool('mousemove', x + (target_x - x) * i // steps, y + (target_y - y) * i // steps)
        time.sleep(0.05)
    # The target learns the last position before the button goes up.
    for _ in range(3):
        xdotool('mousemove_relative', '--', 1, 0)
        time.sleep(0.1)
        xdotool('mousemove_relative', '--', -1, 0)
        time.sleep(0.1)
    xdotool('mouseup', 1)


window.connect('map-event', lambda *a: threading.Thread(target=drag, daemon=True).start())
GLib.timeout_add(20000, Gtk.main_quit)
window.show_all()
Gtk.main()
sys.exit(0 if state['asked'] and state['ended'] else 'the drag was not taken')
