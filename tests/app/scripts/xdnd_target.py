#!/usr/bin/env python3
"""A drop target as another program has it (the XDND protocol, version 5):
a window that says it takes drops, accepts a drag offering text/uri-list,
and on the drop fetches the list and the other types offered, then says it
has finished.

usage: xdnd_target.py OUTPUT X Y WIDTH HEIGHT

The window is mapped on top at X, Y. Once it shows, OUTPUT.ready holds its
id. After a drop OUTPUT holds lines: "types" and the types the drag
offered; "positions" and how many positions it reported; "path" and a path
for each line of the dropped text/uri-list, as urllib.parse.unquote reads
the file:// URI; "uri" and each URI as it came; "data", the name and the
text of every other type offered. Fields are separated by tabs. Exits 0
after a drop, 1 when none comes within 60 s.
"""
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

output = sys.argv[1]
x, y, width, height = (int(value) for value in sys.argv[2:6])
d = display.Display()
atom = d.intern_atom
aware, enter, position, status, leave, drop, finished = (
    atom('Xdnd' + name) for name in ('Aware', 'Enter', 'Position', 'Status', 'Leave', 'Drop', 'Finished'))
selection, copy, type_list, uri_list = (atom('XdndSelection'), atom('XdndActionCopy'), atom('XdndTypeList'),
                                        atom('text/uri-list'))
fetched = atom('FETCHED')

root = d.screen().root
window = root.create_window(x, y, width, height, 0, X.CopyFromParent, background_pixel=d.screen().white_pixel,
                            override_redirect=True, event_mask=X.PropertyChangeMask)
window.change_property(aware, Xatom.ATOM, 32, [5])
window.map()
window.raise_window()
d.sync()
with open(output + '.ready', 'w') as ready:
    ready.write(str(window.id))

source = None
types = []
positions = 0
wanted = []        # types still to fetch after the drop
result = {}


def send(kind, data):
    event = protocol.event.ClientMessage(window=source, client_type=kind, data=(32, data))
    d.create_resource_object('window', source).send_event(event, event_mask=X.NoEventMask)
    d.flush()


def fetch_next():
    window.convert_selection(selection, wanted[0], fetched, X.CurrentTime)
    d.flush()


deadline = time.time() + 60
while time.time() < deadline:
    if not d.pending_events():
        time.sleep(0.01)
        continue
    event = d.next_event()
    if event.type == X.ClientMessage and event.client_type == enter:
        source = event.data[1][0]
        if event.data[1][1] & 1:
            listed = d.create_resource_object('window', source).get_full_property(type_list, Xatom.ATOM)
            types = list(listed.value) if listed else []
        else:
            types = [value for value in event.data[1][2:5] if value]
    elif event.type == X.ClientMessage and event.client_type == position and event.data[1][0] == source:
        positions += 1
        send(status, [window.id, 1 if uri_list in types else 0, 0, 0, copy])
    elif event.type == X.ClientMessage and event.client_type == leave:
        source = None
    elif event.type == X.ClientMessage and event.client_type == drop and event.data[1][0] == source:
        wanted = [uri_list] + [value for value in types if value != uri_list]
        fetch_next()
    elif event.type == X.SelectionNotify and wanted:
        name = d.get_atom_name(wanted.pop(0))
        text = None
        if event.property != X.NONE:
            data = window.get_full_property(fetched, X.AnyPropertyType, sizehint=1 << 20)
            if data:
                value = data.value
                text = value.decode('utf-8', 'replace') if isinstance(value, bytes) else str(value)
        if name == 'text/uri-list':
            result['uri-list'] = text
        else:
            result.setdefault('private', {})[name] = text
        if wanted:
            fetch_next()
            continue
        send(finished, [window.id, 1, copy, 0, 0])
        d.sync()
        lines = ['types\t' + '\t'.join(d.get_atom_name(value) for value in types), 'positions\t%d' % positions]
        for uri in (result.get('uri-list') or '').split('\r\n'):
            if uri:
                lines.append('uri\t' + uri)
                lines.append('path\t' + (urllib.parse.unquote(uri[len('file://'):]) if uri.startswith('file://')
                                         else '<not a file URI>'))
        for name, text in result.get('private', {}).items():
            lines.append('data\t%s\t%s' % (name, text))
        with open(output, 'w', encoding='utf-8') as out:
            out.write('\n'.join(lines) + '\n')
        sys.exit(0)
sys.exit('no drop within 60 s')
