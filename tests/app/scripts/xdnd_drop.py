#!/usr/bin/env python3
"""Drops files on an X window as a file manager does (the XDND protocol,
version 5): enter with text/uri-list, a position inside the window, the drop,
then the selection handed over on request. Exits 0 when the target says the
drop is finished, 1 when it refuses or does not answer within 20 s.

usage: xdnd_drop.py WINDOW_ID PATH...
       xdnd_drop.py --hover MARKER WINDOW_ID PATH...

The position sent is the pointer's when it is over the window, else the
window's centre. Paths are sent byte for byte (names that are not UTF-8
included); an argument "uri:TEXT" is sent as the URI TEXT unchanged.

With --hover the drag only hovers: once the window answers the position, the
file MARKER.hover is made; when MARKER.go appears the drag leaves the window
(XdndLeave) and the script exits 0.
"""
import os
import sys
import time
import urllib.parse

from Xlib import X, display, protocol

args = sys.argv[1:]
marker = None
if args[:1] == ['--hover']:
    marker, args = args[1], args[2:]
d = display.Display()
target = d.create_resource_object('window', int(args[0], 0))
uris = ''.join((path[4:] if path.startswith('uri:') else 'file://' + urllib.parse.quote(os.fsencode(path))) + '\r\n'
               for path in args[1:]).encode()

atom = d.intern_atom
enter, position, status, drop, finished, leave = (atom('Xdnd' + name) for name in
                                                  ('Enter', 'Position', 'Status', 'Drop', 'Finished', 'Leave'))
selection, copy, uri_list = atom('XdndSelection'), atom('XdndActionCopy'), atom('text/uri-list')

root = d.screen().root
source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
source.set_selection_owner(selection, X.CurrentTime)


def send(kind, data):
    event = protocol.event.ClientMessage(window=target, client_type=kind, data=(32, data))
    target.send_event(event, event_mask=X.NoEventMask)
    d.flush()


geometry = target.get_geometry()
inside = root.translate_coords(target, geometry.width // 2, geometry.height // 2)
pointer = target.query_pointer()
if pointer.same_screen and 0 <= pointer.win_x < geometry.width and 0 <= pointer.win_y < geometry.height:
    inside = root.translate_coords(target, pointer.win_x, pointer.win_y)
send(enter, [source.id, 5 << 24, uri_list, 0, 0])
send(position, [source.id, 0, (inside.x << 16) | inside.y, X.CurrentTime, copy])

deadline = time.time() + 20
dropped = False
while time.time() < deadline:
    if not d.pending_events():
        time.sleep(0.01)
        continue
    event = d.next_event()
    if event.type == X.ClientMessage and event.client_type == status and not dropped:
        if not event.data[1][1] & 1:
            sys.exit('the window refused the drop')
        if marker:
            open(marker + '.hover', 'w').close()
            while not os.path.exists(marker + '.go') and time.time() < deadline:
                time.sleep(0.02)
            send(leave, [source.id, 0, 0, 0, 0])
            d.sync()
            sys.exit(0)
        send(drop, [source.id, 0, X.CurrentTime, 0, 0])
        dropped = True
    elif event.type == X.SelectionRequest and event.selection == selection:
        # A request carries at most 256 KiB: a long list is appended in parts.
        for start in range(0, max(len(uris), 1), 65536):
            event.requestor.change_property(event.property, uri_list, 8, uris[start:start + 65536],
                                            X.PropModeReplace if start == 0 else X.PropModeAppend)
        notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                selection=event.selection, target=event.target,
                                                property=event.property)
        event.requestor.send_event(notify)
        d.flush()
    elif event.type == X.ClientMessage and event.client_type == finished:
        sys.exit(0)
sys.exit('no answer from the window')
