#!/usr/bin/python3
"""Seeds for the decoder's libFuzzer targets from HE-AAC vectors, so that they
reach SBR and parametric stereo: one byte n, n configuration bytes, then
units as a 2-byte big-endian length and the unit bytes.

Usage: make_seeds.py [--random-access] OUT_DIR FILE.mp4 [FILE.mp4 ...]
Every file gives seeds of 8 consecutive units from its first 64; heaac.mp4
also gives its explicit AOT 29 (ed 8c 08 00) and implicit (15 88 00 00)
signalling variants.

With --random-access the seeds are those of the random-access target, whose
records carry a kind byte (0 before a unit's length, 1 or 3 before a jump's
8-byte unit index). Every file gives seeds of 12 units from its first 64 that
start with a jump to the first of them, and one seed that jumps back and
forth between them, near the last unit the decoder holds, past it and below
the first. The committed corpus-ra was made from HE-AAC v2 renders of
aacenc (presets 12 and 13, three seconds of tones in noise), an AAC-LC file
of ffmpeg's encoder that substitutes noise, and heaac.mp4.
"""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
extract = os.path.join(here, '..', 'tests', 'sbr', 'extract_au.py')
# extract_au.py walks the boxes with the tests' shared MP4 walker.
top = subprocess.run(['git', '-C', here, 'rev-parse', '--show-toplevel'], capture_output=True, text=True,
                     check=True).stdout.strip()
extract_env = dict(os.environ, PYTHONPATH=os.path.join(top, 'tests', 'support'))


def units_of(path, asc_hex=None):
    with tempfile.TemporaryDirectory() as tmp:
        args = ['/usr/bin/python3', extract, path, tmp + '/x'] + ([asc_hex] if asc_hex else [])
        subprocess.run(args, check=True, env=extract_env)
        asc = open(tmp + '/x.asc', 'rb').read()
        au = open(tmp + '/x.au', 'rb').read()
    units, p = [], 0
    while p + 4 <= len(au):
        n = struct.unpack('>I', au[p:p + 4])[0]
        units.append(au[p + 4:p + 4 + n])
        p += 4 + n
    return asc, units


LAST_UNIT = (1 << 57) - 1


def record(unit):
    return b'\0' + struct.pack('>H', len(unit)) + unit


def jump(index, as_is=False):
    return bytes([3 if as_is else 1]) + struct.pack('>q', index)


def random_access_seeds(units):
    """(name suffix, body) pairs of the random-access target."""
    units = [u for u in units[:64] if len(u) < 65536]
    seeds = []
    for k in range(0, max(len(units) - 12, 1), 12):
        seeds.append(('%02d' % k, jump(k) + b''.join(record(u) for u in units[k:k + 12])))
    if len(units) >= 24:
        # Forwards, backwards, onto the unit before, then far away.
        body = jump(20) + b''.join(record(u) for u in units[20:24])
        body += jump(4) + b''.join(record(u) for u in units[4:8])
        body += jump(7) + b''.join(record(u) for u in units[7:12])
        body += jump(LAST_UNIT - 2, True) + b''.join(record(u) for u in units[12:16])
        body += jump(LAST_UNIT + 1, True) + jump(-1, True) + record(units[16])
        seeds.append(('jumps', body))
    return seeds


def main():
    args = sys.argv[1:]
    random_access = args[:1] == ['--random-access']
    if random_access:
        args = args[1:]
    out = args[0]
    os.makedirs(out, exist_ok=True)
    for path in args[1:]:
        name = os.path.splitext(os.path.basename(path))[0]
        variants = [(name, None)]
        if name == 'heaac':
            variants += [('heaac_aot29', 'ed8c0800'), ('heaac_implicit', '15880000')]
        for vname, asc_hex in variants:
            asc, units = units_of(path, asc_hex)
            if random_access:
                for suffix, body in random_access_seeds(units):
                    with open(os.path.join(out, '%s_%s' % (vname, suffix)), 'wb') as f:
                        f.write(bytes([len(asc)]) + asc + body)
                continue
            for k in range(0, min(len(units), 64), 8):
                body = b''.join(struct.pack('>H', len(u)) + u for u in units[k:k + 8] if len(u) < 65536)
                with open(os.path.join(out, '%s_%02d' % (vname, k)), 'wb') as f:
                    f.write(bytes([len(asc)]) + asc + body)


main()
