"""Gives a small MP4 file (its 'moov' the last box, as ffmpeg writes one
without +faststart) an item list of one large item or of many small ones, for
the memory tests; written independently of our MP4 library.

    big_items.py IN OUT cover BYTES   a cover ('covr', JPEG data type 13) of BYTES
    big_items.py IN OUT text BYTES    a comment ('\\xa9cmt', UTF-8) of BYTES letters
    big_items.py IN OUT items COUNT   COUNT freeform items ('----', of the iTunes
                                      namespace), each with its own name and value

A cover's bytes are a JPEG start, a hole (zeros that the file holds as a hole
of a sparse file, costing no disk) and a last block of distinct bytes, so that
a copy that loses or moves any byte is seen. The item list replaces the user
data box the file had. Prints the picture's or the text's SHA-256, or the
count of items.
"""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4walk  # noqa: E402


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def data_box(kind, value):
    return box(b'data', struct.pack('>II', kind, 0) + value)


COVER_HEAD = b'\xff\xd8\xff\xe0\x00\x10JFIF\x00'
COVER_TAIL = bytes(range(256)) * 16  # the picture's last 4 KiB


def main(argv):
    src, out, what, n = argv[1], argv[2], argv[3], int(argv[4])
    with open(src, 'rb') as f:
        data = f.read()
    tops = list(mp4walk.boxes(data, 0, len(data)))
    if not tops or tops[-1][0] != b'moov':
        sys.exit('big_items.py: %s: its last box is not moov' % src)
    kind, body, stop = tops[-1]
    start = body - 8
    children = [(k, data[b - 8:s]) for k, b, s in mp4walk.boxes(data, body, stop) if k != b'udta']
    moov_rest = b''.join(raw for _, raw in children)
    hdlr = box(b'hdlr', b'\0' * 8 + b'mdirappl' + b'\0' * 9)
    tail = b''  # bytes written after the hole
    hole = 0
    if what == 'cover':
        hole = n - len(COVER_HEAD) - len(COVER_TAIL)
        if hole < 0:
            sys.exit('big_items.py: a cover of at least %d bytes' % (len(COVER_HEAD) + len(COVER_TAIL)))
        digest = hashlib.sha256()
        digest.update(COVER_HEAD)
        zeros = b'\0' * (1 << 20)
        left = hole
        while left:
            step = min(left, len(zeros))
            digest.update(zeros[:step])
            left -= step
        digest.update(COVER_TAIL)
        report = digest.hexdigest()
        value_len = n
        items_head = struct.pack('>I4s', 8 + 16 + value_len, b'covr') + \
            struct.pack('>I4sII', 16 + value_len, b'data', 13, 0) + COVER_HEAD
        tail = COVER_TAIL
        items_len = len(items_head) + hole + len(tail)
    elif what == 'text':
        value = b'x' * n
        items_head = box(b'\xa9cmt', data_box(1, value))
        report = hashlib.sha256(value).hexdigest()
        items_len = len(items_head)
    elif what == 'items':
        mean = box(b'mean', b'\0' * 4 + b'com.apple.iTunes')
        items_head = b''.join(
            box(b'----', mean + box(b'name', b'\0' * 4 + b'K%06d' % i) + data_box(1, b'v%06d' % i))
            for i in range(n))
        report = str(n)
        items_len = len(items_head)
    else:
        sys.exit('big_items.py: cover, text or items')
    ilst_len = 8 + items_len
    meta_len = 12 + len(hdlr) + ilst_len
    udta_len = 8 + meta_len
    moov_len = 8 + len(moov_rest) + udta_len
    if moov_len > 0xFFFFFFFF:
        sys.exit('big_items.py: too large for a 32-bit moov')
    with open(out, 'wb') as f:
        f.write(data[:start])
        f.write(struct.pack('>I4s', moov_len, b'moov') + moov_rest)
        f.write(struct.pack('>I4s', udta_len, b'udta') + struct.pack('>I4sI', meta_len, b'meta', 0) + hdlr)
        f.write(struct.pack('>I4s', ilst_len, b'ilst') + items_head)
        if hole:
            f.seek(hole, os.SEEK_CUR)
        f.write(tail)
    print(report)


if __name__ == '__main__':
    main(sys.argv)
