#!/usr/bin/env python3
"""An independent writer and reader of the song database files, built from
the record layout alone with Python's struct module (no program code).

  songdb.py write-v2 OUT SPEC.json   records in order, see below
  songdb.py read-v2 FILE             prints the records as JSON
  songdb.py write-old OUT SPEC.json  the older "database" layout

SPEC for write-v2: {"version": "2.0/...", "records": [REC, ...]} where REC
is ["otrk", {TAG: VALUE, ...}] (sub-records in the dict's order, VALUE by
the tag's first letter: t/p text, u/s number, b bool), ["ortk", PATH],
["odir", PATH, CRATE or ""], ["ordr", PATH], ["raw", TAG, HEXBYTES],
["zeros", N] or ["bytes", HEXBYTES] (bytes as they are, no record header).

SPEC for write-old: {"records": [["track", FLAG, KIND, [path, title, artist,
album, genre, length, size, bitrate, samplerate, bpm, comment, tracknumber],
tagsread, missing, colour, played, loop], ["folder", FLAG, PATH, CRATE],
["kind", FLAG, KIND]]}.
"""
import json
import struct
import sys


def record(tag, payload):
    assert len(tag) == 4
    return tag.encode("ascii") + struct.pack(">I", len(payload)) + payload


def text(value):
    return value.encode("utf-16-be")


def sub_record(tag, value):
    letter = tag[0]
    if letter in "tp":
        if value == "":
            return b""  # never written for an empty text
        if letter == "p":
            value = value.replace("\\", "/")
        return record(tag, text(value))
    if letter == "u":
        return record(tag, struct.pack(">I", value))
    if letter == "s":
        return record(tag, struct.pack(">H", value))
    if letter == "b":
        return record(tag, struct.pack(">B", 1 if value else 0))
    raise ValueError(tag)


def write_v2(out, spec):
    data = record("vrsn", text(spec.get("version", "2.0/Tarvex Spinorastix Database")))
    for rec in spec["records"]:
        kind = rec[0]
        if kind == "otrk":
            body = b"".join(sub_record(tag, value) for tag, value in rec[1].items())
            data += record("otrk", body)
        elif kind == "ortk":
            data += record("ortk", sub_record("pfil", rec[1]))
        elif kind == "odir":
            data += record("odir", sub_record("pdir", rec[1]) + sub_record("tcrt", rec[2]))
        elif kind == "ordr":
            data += record("ordr", sub_record("pdir", rec[1]))
        elif kind == "raw":
            data += record(rec[1], bytes.fromhex(rec[2]))
        elif kind == "zeros":
            data += b"\0" * rec[1]
        elif kind == "bytes":
            data += bytes.fromhex(rec[1])
        else:
            raise ValueError(kind)
    with open(out, "wb") as f:
        f.write(data)


def parse_records(data):
    at = 0
    out = []
    while at + 8 <= len(data):
        tag = data[at:at + 4].decode("latin-1")
        (length,) = struct.unpack(">I", data[at + 4:at + 8])
        payload = data[at + 8:at + 8 + length]
        if len(payload) != length:
            out.append([tag, None])  # cut short
            break
        out.append([tag, payload])
        at += 8 + length
    return out


def value_of(tag, payload):
    letter = "t" if tag == "vrsn" else tag[0]
    if letter in "tp":
        return payload.decode("utf-16-be")
    if letter == "u":
        return struct.unpack(">I", payload)[0]
    if letter == "s":
        return struct.unpack(">H", payload)[0]
    if letter == "b":
        return payload[0] != 0
    return payload.hex()


def read_v2(path):
    with open(path, "rb") as f:
        data = f.read()
    result = []
    for tag, payload in parse_records(data):
        if payload is None:
            result.append([tag, "cut short"])
        elif tag[0] == "o":
            subs = [[t, value_of(t, p) if p is not None else None] for t, p in parse_records(payload)]
            result.append([tag, subs])
        else:
            result.append([tag, value_of(tag, payload)])
    print(json.dumps(result, ensure_ascii=False))


def counted(value):
    if value is None:
        return struct.pack(">I", 0)
    units = value.encode("utf-16-be")
    return struct.pack(">I", len(units) // 2) + units


def write_old(out, spec):
    data = struct.pack(">II", 1, 17)
    for rec in spec["records"]:
        if rec[0] == "track":
            _, flag, kind, texts, tags_read, missing, colour, played, loop = rec
            data += struct.pack(">II", flag, kind)
            data += b"".join(counted(t) for t in texts)
            data += struct.pack(">BBIBB", tags_read, missing, colour, played, loop)
        elif rec[0] == "folder":
            _, flag, path, crate = rec
            data += struct.pack(">II", flag, 0x00646972) + counted(path) + counted(crate)
        elif rec[0] == "kind":
            data += struct.pack(">II", rec[1], rec[2])
        elif rec[0] == "bytes":
            data += bytes.fromhex(rec[1])
        else:
            raise ValueError(rec[0])
    with open(out, "wb") as f:
        f.write(data)


def main():
    command = sys.argv[1]
    if command == "write-v2":
        with open(sys.argv[3]) as f:
            write_v2(sys.argv[2], json.load(f))
    elif command == "read-v2":
        read_v2(sys.argv[2])
    elif command == "write-old":
        with open(sys.argv[3]) as f:
            write_old(sys.argv[2], json.load(f))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
