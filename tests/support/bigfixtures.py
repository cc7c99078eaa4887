#!/usr/bin/python3
"""Large test files made in seconds, their big parts left as holes in sparse
files (the writer seeks past them and sets the file's length), so that a
file of a gigabyte costs no disk. Used by the tests that check that memory
stays flat in a size, and by the memory benchmark (tools/bench/memory_peaks.py).

Every .m4a made here is one AAC-LC track, 44.1 kHz stereo, laid out as
'ftyp', 'moov' (with 'udta' / 'meta' / 'ilst' holding a title and an artist),
'mdat' (or 'mdat' before 'moov' where asked), without an edit list, its
headers of 32 bits (so at most 4,194,303 units: about 27 hours). Its AAC
units come from ffmpeg (an ADTS stream on a pipe, no file): a few seconds of
a tone, or one unit of silence repeated. Each maker returns the number of AAC
units in the file (the frames of a WAV).

make_box(path, where, kind='free', size=64 << 20)
    3 seconds of a tone with a room box ('free' or 'skip', kind) of size
    bytes, its header included, as a hole. where (one of WHERES):
      'after'   after a last 'moov' ('ftyp', 'mdat', 'moov', box);
      'between' between a first 'moov' and 'mdat';
      'moov'    inside 'moov', last;
      'udta'    inside 'udta', after its 'meta';
      'ilst'    inside the item list, between the title and the artist.
    Sizes are right in every parent and the chunk offsets point at the units
    wherever 'mdat' stands (a 'co64' where they pass 32 bits; a box past
    4 GiB at the top level takes a 64-bit size).
make_cover(path, size, fmt='jpeg')
    A 'covr' item of size bytes: an 8x8 JPEG picture, then zeros (a hole)
    after its end; or with fmt 'png' a PNG whose zeros fill a chunk that
    decoders skip.
make_text(path, size, key='\\xa9cmt')
    One text item (a comment, which the plug-in reads, by default) of size
    bytes of UTF-8 text: 'x' repeated, written (text of zeros reads as
    empty), so that it costs its size on disk.
make_items(path, count)
    count freeform items ('----', com.apple.iTunes, names VOG000000...) in the
    item list besides the title and artist, about 80 bytes each.
make_length(path, seconds)
    An .m4a of at least seconds of silence: one silent unit repeated, about
    one second a chunk.
make_samples(path, count, samples_per_chunk=1)
    An .m4a of count silent units, each in a chunk of its own by default, so
    that its 'moov' grows by 8 bytes a unit (sizes and chunk offsets).
make_wav(path, seconds, rate=44100, channels=2, noise=False)
    A 16-bit PCM WAV of seconds of silence: its header, then a hole. With
    noise, a second of noise repeated instead, written (it costs its size on
    disk): an encoder codes silence in a few bytes a unit, so what it keeps
    of its output shows only on sound.

Pieces for other files: Hole(n); box(kind, *parts) and full_box(kind,
version, flags, *parts), whose parts are bytes, holes or boxes; room_box(kind,
size); text_item(key, value); freeform_item(name, value); tone_units() and
silent_unit() (raw AAC units); small_picture(fmt).

The same from a shell:
    bigfixtures.py box PATH SIZE WHERE [free|skip]
    bigfixtures.py cover|text|items|length|samples|wav|noisewav PATH N
"""
import os
import random
import struct
import subprocess
import sys
import zlib

WHERES = ('after', 'between', 'moov', 'udta', 'ilst')
RATE = 44100
UNIT_FRAMES = 1024


class Hole:
    """n bytes of zeros, left as a hole in the file."""

    def __init__(self, n):
        if n < 0:
            raise ValueError("a hole of %d bytes" % n)
        self.n = n


def _size(parts):
    if isinstance(parts, (bytes, bytearray)):
        return len(parts)
    if isinstance(parts, Hole):
        return parts.n
    return sum(_size(p) for p in parts)


def _write_parts(f, parts):
    if isinstance(parts, (bytes, bytearray)):
        f.write(parts)
    elif isinstance(parts, Hole):
        f.seek(parts.n, os.SEEK_CUR)
    else:
        for p in parts:
            _write_parts(f, p)


def _write_file(path, parts):
    with open(path, 'wb') as f:
        _write_parts(f, parts)
        # A hole at the end is made by the length alone.
        f.truncate(f.tell())


def _joined(parts):
    """parts as one bytes object where they hold no hole, else as a list."""
    flat = []

    def add(p):
        if isinstance(p, (list, tuple)):
            for q in p:
                add(q)
        else:
            flat.append(p)
    add(parts)
    if any(isinstance(p, Hole) for p in flat):
        return flat
    return b''.join(flat)


def box(kind, *parts):
    """A box of kind (a str or bytes of 4 characters) holding parts (bytes,
    Hole or lists of them), with a 64-bit size when it passes 32 bits: its
    bytes, or a list of bytes and holes where it holds one."""
    kind = kind.encode('latin-1') if isinstance(kind, str) else kind
    body = _joined(parts)
    size = _size(body)
    if size + 8 <= 0xFFFFFFFF:
        header = struct.pack('>I4s', size + 8, kind)
    else:
        header = struct.pack('>I4sQ', 1, kind, size + 16)
    return header + body if isinstance(body, bytes) else [header] + body


def full_box(kind, version, flags, *parts):
    return box(kind, struct.pack('>I', (version << 24) | flags), *parts)


def room_box(kind, size):
    """A 'free' or 'skip' box of size bytes in all, its content a hole."""
    header = 8 if size <= 0xFFFFFFFF else 16
    if size < header:
        raise ValueError("a %s box of %d bytes" % (kind, size))
    out = box(kind, Hole(size - header))
    assert _size(out) == size
    return out


# ---- AAC units from ffmpeg -------------------------------------------------

_units = {}


def _adts_units(source):
    """The raw AAC units of an ffmpeg ADTS stream of the lavfi source."""
    if source not in _units:
        data = subprocess.run(
            ['ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', source, '-ac', '2', '-c:a', 'aac',
             '-b:a', '128k', '-f', 'adts', '-'], check=True, stdout=subprocess.PIPE).stdout
        units, pos = [], 0
        while pos + 7 <= len(data):
            if data[pos] != 0xFF or (data[pos + 1] & 0xF6) != 0xF0:
                raise ValueError("ffmpeg's ADTS stream lost its sync at byte %d" % pos)
            header = 7 if data[pos + 1] & 1 else 9
            length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
            units.append(data[pos + header:pos + length])
            pos += length
        _units[source] = units
    return _units[source]


def tone_units():
    """3 seconds of a 440 Hz tone."""
    return _adts_units('sine=frequency=440:sample_rate=%d:duration=3' % RATE)


def silent_unit():
    """One unit of silence (the third: the first carry ffmpeg's name)."""
    return _adts_units('anullsrc=r=%d:cl=stereo:d=1' % RATE)[2]


# ---- the boxes of a file -----------------------------------------------------

_MATRIX = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def _sample_entry():
    config = bytes([0x12, 0x10])  # AAC-LC, 44.1 kHz, two channels
    decoder_specific = bytes([5, len(config)]) + config
    decoder_config = bytes([4, 13 + len(decoder_specific), 0x40, 0x15, 0, 0, 0]) + \
        struct.pack('>II', 128000, 128000) + decoder_specific
    sl_config = bytes([6, 1, 2])
    es = bytes([3, 3 + len(decoder_config) + len(sl_config), 0, 0, 0]) + decoder_config + sl_config
    mp4a = box('mp4a', bytes(6), struct.pack('>H', 1), bytes(8), struct.pack('>HHHHI', 2, 16, 0, 0, RATE << 16),
               full_box('esds', 0, 0, es))
    return full_box('stsd', 0, 0, struct.pack('>I', 1), mp4a)


def _check_32(value, what):
    if value > 0xFFFFFFFF:
        raise ValueError("%s %d does not fit the 32-bit headers written here" % (what, value))
    return value


def _trak(sizes, chunk_units, offsets, wide):
    n = len(sizes)
    duration = _check_32(n * UNIT_FRAMES, 'a track of frames')
    movie_duration = duration * 1000 // RATE
    tkhd = full_box('tkhd', 0, 3, struct.pack('>IIIII', 0, 0, 1, 0, movie_duration), bytes(8),
                    struct.pack('>hhhH', 0, 0, 0x100, 0), _MATRIX, struct.pack('>II', 0, 0))
    mdhd = full_box('mdhd', 0, 0, struct.pack('>IIIIHH', 0, 0, RATE, duration, 0x55C4, 0))
    hdlr = full_box('hdlr', 0, 0, struct.pack('>I4s', 0, b'soun'), bytes(12), b'SoundHandler\0')
    smhd = full_box('smhd', 0, 0, struct.pack('>hH', 0, 0))
    dinf = box('dinf', full_box('dref', 0, 0, struct.pack('>I', 1), full_box('url ', 0, 1)))
    stts = full_box('stts', 0, 0, struct.pack('>III', 1, n, UNIT_FRAMES))
    # One run of equal chunks, and a last shorter one where it remains.
    full, rest = divmod(n, chunk_units)
    runs = [(1, chunk_units)] if full else []
    if rest:
        runs.append((full + 1, rest))
    stsc = full_box('stsc', 0, 0, struct.pack('>I', len(runs)),
                    b''.join(struct.pack('>III', first, count, 1) for first, count in runs))
    if len(set(sizes)) == 1:
        stsz = full_box('stsz', 0, 0, struct.pack('>II', 0, n), struct.pack('>I', sizes[0]) * n)
    else:
        stsz = full_box('stsz', 0, 0, struct.pack('>II', 0, n), struct.pack('>%dI' % n, *sizes))
    if wide:
        stco = full_box('co64', 0, 0, struct.pack('>I', len(offsets)), struct.pack('>%dQ' % len(offsets), *offsets))
    else:
        stco = full_box('stco', 0, 0, struct.pack('>I', len(offsets)), struct.pack('>%dI' % len(offsets), *offsets))
    stbl = box('stbl', _sample_entry(), stts, stsc, stsz, stco)
    return box('trak', tkhd, box('mdia', mdhd, hdlr, box('minf', smhd, dinf, stbl))), movie_duration


def text_item(key, value):
    """An iTunes item of UTF-8 text (key a str such as '\\xa9nam')."""
    value = value.encode('utf-8') if isinstance(value, str) else value
    return box(key.encode('latin-1'), box('data', struct.pack('>II', 1, 0), value))


def freeform_item(name, value):
    return box('----', full_box('mean', 0, 0, b'com.apple.iTunes'), full_box('name', 0, 0, name.encode('utf-8')),
               box('data', struct.pack('>II', 1, 0), value.encode('utf-8')))


def _build(path, units, chunk_units, items=(), room=None, moov_last=False):
    """Writes the file: units (a list of bytes objects, or a pair (unit,
    count) for one unit repeated), chunks of chunk_units units, the given
    extra items after the title (before the artist), and room a pair (where,
    box) or None."""
    if isinstance(units, tuple):
        unit, count = units
        sizes = [len(unit)] * count
        payload = unit * count
    else:
        sizes = [len(u) for u in units]
        payload = b''.join(units)
    where, room_parts = room if room else (None, None)
    title = text_item('\xa9nam', 'bigfixtures')
    artist = text_item('\xa9ART', 'VOG tests')
    ilst_parts = [title] + list(items) + ([room_parts] if where == 'ilst' else []) + [artist]
    ilst = box('ilst', *ilst_parts)
    meta = full_box('meta', 0, 0, full_box('hdlr', 0, 0, struct.pack('>I4s4s', 0, b'mdir', b'appl'), bytes(8), b'\0'),
                    ilst)
    udta = box('udta', meta, *([room_parts] if where == 'udta' else []))
    ftyp = box('ftyp', b'M4A ', struct.pack('>I', 0x200), b'M4A mp42isom')
    mdat = box('mdat', payload)
    mdat_header = _size(mdat) - len(payload)
    starts, pos = [], 0
    for k, s in enumerate(sizes):
        if k % chunk_units == 0:
            starts.append(pos)
        pos += s

    def moov_for(data_at, wide):
        trak, movie_duration = _trak(sizes, chunk_units, [data_at + s for s in starts], wide)
        mvhd = full_box('mvhd', 0, 0, struct.pack('>IIII', 0, 0, 1000, movie_duration),
                        struct.pack('>IH', 0x10000, 0x100), bytes(10), _MATRIX, bytes(24), struct.pack('>I', 2))
        return box('moov', mvhd, trak, udta, *([room_parts] if where == 'moov' else []))

    after = [room_parts] if where == 'after' else []
    between = [room_parts] if where == 'between' else []
    wide = False
    while True:
        if moov_last or where == 'after':
            data_at = _size(ftyp) + mdat_header
        else:
            data_at = _size(ftyp) + _size(moov_for(0, wide)) + _size(between) + mdat_header
        if wide or data_at + len(payload) <= 0xFFFFFFFF:
            break
        wide = True
    moov = moov_for(data_at, wide)
    if moov_last or where == 'after':
        parts = [ftyp, mdat, moov] + after
    else:
        parts = [ftyp, moov] + between + [mdat]
    _write_file(path, parts)
    return len(sizes)


# ---- the makers --------------------------------------------------------------

def make_box(path, where, kind='free', size=64 << 20):
    if where not in WHERES:
        raise ValueError("where is one of %s, not %r" % (', '.join(WHERES), where))
    if kind not in ('free', 'skip'):
        raise ValueError("kind is free or skip, not %r" % kind)
    units = tone_units()
    return _build(path, units, len(units), room=(where, room_box(kind, size)))


_pictures = {}


def small_picture(fmt='jpeg'):
    """An 8x8 picture made by ffmpeg, as a 'jpeg' or 'png' file's bytes."""
    if fmt not in _pictures:
        codec = {'jpeg': 'mjpeg', 'png': 'png'}[fmt]
        _pictures[fmt] = subprocess.run(
            ['ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=8x8', '-frames:v', '1',
             '-c:v', codec, '-f', 'image2pipe', '-'], check=True, stdout=subprocess.PIPE).stdout
    return _pictures[fmt]


def make_cover(path, size, fmt='jpeg'):
    picture = small_picture(fmt)
    if size < len(picture):
        raise ValueError("a cover of %d bytes is shorter than its %d-byte picture" % (size, len(picture)))
    if fmt == 'jpeg':
        # Readers stop at the picture's end marker; the zeros after it are
        # not read as picture data.
        parts = [picture, Hole(size - len(picture))]
    else:
        # A PNG is read chunk by chunk to its end chunk, so the zeros go in an
        # ancillary chunk of our own before it, which decoders skip.
        end = picture.rindex(b'IEND') - 4
        zeros = size - len(picture) - 12
        if zeros < 0:
            raise ValueError("a PNG cover of %d bytes is too short for its picture and a chunk" % size)
        crc = zlib.crc32(b'hoLe')
        block = bytes(1 << 20)
        for at in range(0, zeros, len(block)):
            crc = zlib.crc32(block[:min(len(block), zeros - at)], crc)
        parts = [picture[:end], struct.pack('>I4s', zeros, b'hoLe'), Hole(zeros), struct.pack('>I', crc),
                 picture[end:]]
    covr = box('covr', box('data', struct.pack('>II', 13 if fmt == 'jpeg' else 14, 0), *parts))
    units = tone_units()
    return _build(path, units, len(units), items=[covr])


def make_text(path, size, key='\xa9cmt'):
    units = tone_units()
    return _build(path, units, len(units), items=[text_item(key, b'x' * size)])


def make_items(path, count):
    items = [freeform_item('VOG%06d' % k, 'value %d' % k) for k in range(count)]
    units = tone_units()
    return _build(path, units, len(units), items=items)


def make_length(path, seconds):
    count = -(-int(seconds * RATE) // UNIT_FRAMES)
    return _build(path, (silent_unit(), count), RATE // UNIT_FRAMES + 1)


def make_samples(path, count, samples_per_chunk=1):
    return _build(path, (silent_unit(), count), samples_per_chunk)


def make_wav(path, seconds, rate=RATE, channels=2, noise=False):
    frames = int(seconds * rate)
    data = frames * channels * 2
    if data + 36 > 0xFFFFFFFF:
        raise ValueError("a WAV of %d bytes of samples passes 4 GiB" % data)
    header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + data, b'WAVE', b'fmt ', 16, 1, channels, rate,
                         rate * channels * 2, channels * 2, 16, b'data', data)
    if not noise:
        _write_file(path, [header, Hole(data)])
        return frames
    # A second of noise within a quarter of full scale (each high byte in
    # -32 to 31), again and again.
    block = bytes(((b & 0x3F) - 0x20) & 0xFF if k % 2 else b
                  for k, b in enumerate(random.Random(1).randbytes(rate * channels * 2)))
    with open(path, 'wb') as f:
        f.write(header)
        for at in range(0, data, len(block)):
            f.write(block[:min(len(block), data - at)])
    return frames


def main(argv):
    if len(argv) < 4 or argv[1] not in ('box', 'cover', 'text', 'items', 'length', 'samples', 'wav', 'noisewav'):
        sys.stderr.write(__doc__)
        return 1
    kind, path, n = argv[1], argv[2], int(argv[3])
    if kind == 'box':
        made = make_box(path, argv[4], argv[5] if len(argv) > 5 else 'free', n)
    else:
        made = {'cover': make_cover, 'text': make_text, 'items': make_items, 'length': make_length,
                'samples': make_samples, 'wav': make_wav,
                'noisewav': lambda p, n: make_wav(p, n, noise=True)}[kind](path, n)
    print(made)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
