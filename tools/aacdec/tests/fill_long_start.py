#!/usr/bin/python3
"""A hand-built three-unit AAC-LC stream (mono, 44.1 kHz) and its output worked
out from the decoding rules directly: inverse quantisation, the inverse MDCT
by its defining sum, the window sequence's window and the overlap-add.

    fill_long_start.py fill|sbr ADTS_OUT REFERENCE_F32_OUT

Unit 1 is a fill element followed by a single channel element in a LONG_START
window with the KBD window shape and a few lines of spectrum; the fill element
holds fill bytes ("fill") or SBR data ("sbr"), which extends the channel
element before it and, with none before it in the unit, extends nothing (the
stream's configuration names no SBR either): both decode to the same output;
unit 2 is an EIGHT_SHORT element and unit 3 a LONG_STOP element, both without
spectrum, so that their output is what unit 1 leaves to overlap. No earlier
unit exists: the rising half of unit 1's window is that of the sine shape (the
shape a decoder starts from, as no earlier window has a shape) over an
overlap of zeros.
The reference is written as float samples (full scale 1.0 = 32768).
"""
import json
import os
import struct
import sys

import numpy as np

TABLES = os.path.join(os.environ.get("VOG_SHARED_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "shared"), "aac-tables")
N = 2048
RATE_INDEX = 4  # 44100 Hz


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def bytes(self):
        self.align()
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def huffman():
    with open(os.path.join(TABLES, "aac_huffman.json")) as f:
        return json.load(f)


def put_sce(b, books, sequence, shape, lines):
    """A single channel element: global gain 100 + 20 (sf 120), the given
    window, and for a long window the lines of band 0..max_sfb-1 with
    codebook 11 (unsigned pairs, sign bits, escapes)."""
    b.put(0, 3)  # SCE
    b.put(0, 4)  # instance tag
    b.put(120, 8)  # global gain
    b.put(0, 1)  # ics_reserved_bit
    b.put(sequence, 2)
    b.put(shape, 1)
    if sequence == 2:  # EIGHT_SHORT: no band, one group
        b.put(0, 4)  # max_sfb
        b.put(0x7F, 7)  # scale_factor_grouping: all eight windows in one group
    else:
        max_sfb = 3 if lines is not None else 0
        b.put(max_sfb, 6)
        b.put(0, 1)  # predictor_data_present
        if max_sfb:
            b.put(11, 4)  # one section, codebook 11
            b.put(max_sfb, 5)
    if sequence != 2 and lines is not None:
        b.put(0, 1)  # scalefactor of band 0 = global gain: difference code "0"
        sf = books["scalefactor"]
        for _ in range(1, 3):  # bands 1, 2: difference 0
            b.put(sf["codes"][60], sf["lengths"][60])
    b.put(0, 1)  # pulse_data_present
    b.put(0, 1)  # tns_data_present
    b.put(0, 1)  # gain_control_data_present
    if sequence != 2 and lines is not None:
        book = books["spectral"][10]
        assert book["codebook"] == 11
        for k in range(0, 12, 2):  # bands 0-2 at 44.1 kHz: lines 0..11
            y, z = lines[k], lines[k + 1]
            idx = min(abs(y), 16) * 17 + min(abs(z), 16)
            b.put(book["codes"][idx], book["lengths"][idx])
            for v in (y, z):
                if v:
                    b.put(1 if v < 0 else 0, 1)
            for v in (y, z):
                if abs(v) >= 16:
                    n = abs(v).bit_length() - 5
                    b.put((1 << (n + 1)) - 2, n + 1)
                    b.put(abs(v) - (1 << (n + 4)), n + 4)


def unit(books, sequence, shape, lines, fill):
    b = Bits()
    if fill == "fill":
        b.put(6, 3)  # FIL
        b.put(4, 4)  # count: 4 bytes of extension payload
        b.put(0, 4)  # extension_type EXT_FILL
        b.put(0, 4)  # fill_nibble
        for _ in range(3):
            b.put(0xA5, 8)  # fill_byte
    elif fill == "sbr":
        b.put(6, 3)  # FIL
        b.put(8, 4)  # count: 8 bytes of extension payload
        b.put(13, 4)  # extension_type EXT_SBR_DATA
        b.put(0xA, 4)
        for _ in range(7):
            b.put(0x5A, 8)
    put_sce(b, books, sequence, shape, lines)
    b.put(7, 3)  # END
    return b.bytes()


def adts(payload):
    n = len(payload) + 7
    h = Bits()
    h.put(0xFFF, 12)
    h.put(0, 1)  # MPEG-4
    h.put(0, 2)
    h.put(1, 1)  # no CRC
    h.put(1, 2)  # profile LC (object type - 1)
    h.put(RATE_INDEX, 4)
    h.put(0, 1)
    h.put(1, 3)  # channel configuration 1
    h.put(0, 4)
    h.put(n, 13)
    h.put(0x7FF, 11)
    h.put(0, 2)
    return h.bytes() + payload


def kbd(n, alpha):
    # The Kaiser-Bessel-derived window's rising half of length n/2.
    from numpy import i0
    half = n // 2
    k = np.arange(half + 1)
    w = i0(np.pi * alpha * np.sqrt(1.0 - (2.0 * k / half - 1.0) ** 2))
    c = np.cumsum(w)
    return np.sqrt(c[:half] / c[half])


def sine(n):
    return np.sin(np.pi / n * (np.arange(n // 2) + 0.5))


def imdct(spec):
    n = np.arange(N)
    k = np.arange(N // 2)
    n0 = (N / 2 + 1) / 2
    return 2.0 / N * np.cos(2 * np.pi / N * np.outer(n + n0, k + 0.5)) @ spec


def main():
    books = huffman()
    lines = [0, 0, 30, 0, -12, 5, 0, 0, 3, 0, 0, 1]
    units = [unit(books, 1, 1, lines, sys.argv[1]), unit(books, 2, 1, None, None), unit(books, 3, 1, None, None)]
    with open(sys.argv[2], "wb") as f:
        for u in units:
            f.write(adts(u))

    spec = np.zeros(N // 2)
    gain = 2.0 ** (0.25 * (120 - 100))
    for k, q in enumerate(lines):
        spec[k] = np.sign(q) * abs(q) ** (4.0 / 3.0) * gain
    x = imdct(spec)
    # LONG_START, current shape KBD; the rising half takes the previous
    # block's shape, and before the first block that is the sine shape.
    w = np.zeros(N)
    w[:N // 2] = sine(N)
    w[N // 2:N // 2 + 448] = 1.0
    w[N // 2 + 448:N // 2 + 576] = kbd(256, 6)[::-1]
    y = x * w
    out = np.concatenate([y[:N // 2], y[N // 2:], np.zeros(N // 2)]) / 32768.0
    out.astype("<f4").tofile(sys.argv[3])


if __name__ == "__main__":
    main()
