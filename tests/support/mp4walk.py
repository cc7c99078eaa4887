"""Walks the boxes of an MP4 file for the test scripts, independently of our
MP4 library.

boxes(data, start, end) yields (kind, body, stop) for each box between start
and end: its four-character type as bytes, where its payload starts (after a
32- or 64-bit size header) and where the box ends. A size of 0 runs to end; a
size smaller than its header, or one that runs past end, stops the walk.

find(data, start, end, path) returns (body, stop) of the first box reached by
the list of types path (e.g. [b'moov', b'trak'], or the same as strings),
depth first, or None.

time_fields(data) returns (offset, size) of the creation and modification
times of every 'mvhd', 'tkhd' and 'mdhd' in 'moov' (4 bytes each in a box of
version 0, 8 in version 1): what two writes of the same content may differ in.

tree(data, start, end, containers) reads the boxes between start and end as
[kind, body] lists, the body of a box whose type is in containers a list of
its own boxes, of any other its payload bytes; write(boxes) gives such a list
back as bytes (every size written anew, in 32 bits), so that a box can be
replaced and the file written again.
"""
import struct


def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            return
        yield kind, pos + header, pos + size
        pos += size


def find(data, start, end, path):
    want = path[0].encode('latin-1') if isinstance(path[0], str) else path[0]
    for kind, body, stop in boxes(data, start, end):
        if kind == want:
            if len(path) == 1:
                return body, stop
            found = find(data, body, stop, path[1:])
            if found:
                return found
    return None


def time_fields(data, start=0, end=None):
    end = len(data) if end is None else end
    out = []
    for kind, body, stop in boxes(data, start, end):
        if kind in (b'moov', b'trak', b'mdia'):
            out += time_fields(data, body, stop)
        elif kind in (b'mvhd', b'tkhd', b'mdhd') and body < stop:
            size = 8 if data[body] == 1 else 4
            out += [(body + 4, size), (body + 4 + size, size)]
    return out


def tree(data, start, end, containers):
    return [[kind, tree(data, body, stop, containers) if kind in containers else data[body:stop]]
            for kind, body, stop in boxes(data, start, end)]


def write(tree_):
    out = b""
    for kind, body in tree_:
        payload = write(body) if isinstance(body, list) else body
        out += struct.pack('>I4s', 8 + len(payload), kind) + payload
    return out
