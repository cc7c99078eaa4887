#!/usr/bin/python3
"""Long-term prediction judged by outside decoders (core_encode_tool, faad, ffmpeg).

Usage: ltp_check.py CORE_ENCODE_TOOL NMR_LITE WORKDIR

A steady harmonic source (mono, 32 kHz, 220 Hz with twelve partials) is coded
by the core at 32 kbit/s as AAC-LTP (4), ER AAC-LC (17) and ER AAC-LTP (19).
The tool also writes the decoder's output as the encoder's own copy of the
decoder rebuilds it (the history the prediction reads). Checks:
- types 4 and 19 send prediction data in most units (type 19: read from the
  units' bits);
- faad's decode of the type 4 stream equals that copy (60 dB or better), and
  so does ffmpeg's decode of the type 17 stream: the copy is a decoder's
  output, with and without prediction, in the error-resilient syntax too;
- a hand-built type 19 stream of silent units whose ics_info sets the
  predictor flag with no prediction data in it (which decodes to the same
  silence as the flag cleared): faad 2.10 stops at the first such unit while
  it plays the flag in a type 4 stream and the cleared flag in type 19. Where
  faad stops there, it cannot judge type 19's prediction and the encoder's
  copy stands for the decoder; where it plays it, its decode of the type 19
  stream must equal the copy as well;
- at the same bitrate, NMR-lite of type 19's decode is below type 17's.
"""
import os
import struct
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from asc_mp4 import Bits, write_mp4  # noqa: E402
from vogtools import check, failures  # noqa: E402

RATE = 32000
BITRATE = 32000


def make_source(path):
    t = np.arange(4 * RATE) / RATE
    x = sum(np.sin(2 * np.pi * 220.0 * k * t + k) * 0.8 ** k for k in range(1, 13))
    pcm = (0.4 * x / np.max(np.abs(x)) * 32767).astype("<i2")
    w = wave.open(path, "wb")
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(pcm.tobytes())
    w.close()


def asc(object_type):
    """AudioSpecificConfig: mono at 32 kHz; the error-resilient types with their GA extension and epConfig 0."""
    b = Bits()
    b.put(object_type, 5)
    b.put(5, 4)  # 32000 Hz
    b.put(1, 4)  # one channel
    b.put(0, 1)  # 1024 lines
    b.put(0, 1)  # no core coder
    er = object_type >= 17
    b.put(1 if er else 0, 1)
    if er:
        b.put(0, 3)  # no section, scalefactor or spectral resilience
        b.put(0, 1)
        b.put(0, 2)  # epConfig
    return b.data()


def read_units(path):
    data = open(path, "rb").read()
    units, pos = [], 0
    while pos + 2 <= len(data):
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        units.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    return units


def bit(unit, i):
    return (unit[i >> 3] >> (7 - (i & 7))) & 1


def er_predicted(unit):
    """Prediction data in an error-resilient single channel element: element
    tag (4), global gain (8), reserved bit, window sequence (2), shape, max_sfb
    (6), then the predictor flag and the prediction's own flag."""
    sequence = bit(unit, 13) * 2 + bit(unit, 14)
    return sequence != 2 and bit(unit, 22) == 1 and bit(unit, 23) == 1


def decode(cmd, path):
    """Samples of the first channel of a decode (float WAV through ffmpeg)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-"], capture_output=True,
                         check=True).stdout
    ch = int(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channels", "-of", "csv=p=0", path],
                            capture_output=True, text=True, check=True).stdout.strip())
    return np.frombuffer(raw, "<f4").reshape(-1, ch)[:, 0].astype(np.float64)


def faad(path, out):
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["faad", "-b", "4", "-o", out, path], capture_output=True)
    return decode(None, out) if os.path.exists(out) and os.path.getsize(out) > 44 else np.zeros(0)


def match_db(reference, other):
    """SNR of other against reference (our copy of the decoder), other starting
    0 to 3 units later (decoders drop the first units they output); the best
    of those and the length compared."""
    best, length = -999.0, 0
    for skip in range(4):
        x = reference[1024 * skip:]
        n = min(len(x), len(other))
        if n < 4096:
            continue
        x, y = x[:n], other[:n]
        err = np.sum((x - y) ** 2)
        db = 10 * np.log10(np.sum(x * x) / err) if err > 0 else 200.0
        if db > best:
            best, length = db, n
    return best, length


def encode(tool, src, work, object_type):
    out = os.path.join(work, "t%d.bin" % object_type)
    dec = os.path.join(work, "t%d.copy.wav" % object_type)
    r = subprocess.run([tool, src, out, str(BITRATE), str(object_type), dec], capture_output=True, text=True)
    if r.returncode != 0:
        check(False, "type %d: core_encode_tool failed: %s" % (object_type, r.stderr.strip()))
        return None
    f = r.stdout.split()
    return out, dec, int(f[1]), int(f[3]), int(f[5])


def silent_unit(er, predictor_flag):
    """A single channel element of one long window with no band coded; with
    predictor_flag its ics_info sets the predictor flag and clears the
    prediction's own flag (no prediction data follow)."""
    b = Bits()
    if not er:
        b.put(0, 3)  # single channel element
    b.put(0, 4)
    b.put(100, 8)
    b.put(0, 1)
    b.put(0, 2)
    b.put(0, 1)
    b.put(0, 6)
    b.put(1 if predictor_flag else 0, 1)
    if predictor_flag:
        b.put(0, 1)
    b.put(0, 3)  # pulse, TNS, gain control
    if not er:
        b.put(7, 3)  # END
    return b.data()


def hand_built(work):
    """Units faad plays of three hand-built streams of 40 silent units, the
    predictor flag set from unit 10 on (type 4 and 19) or never (type 19).
    Returns {name: units played}."""
    played = {}
    for name, object_type, flag in (("lc19", 19, False), ("flag19", 19, True), ("flag4", 4, True)):
        units = [silent_unit(object_type >= 17, flag and i >= 10) for i in range(40)]
        path = os.path.join(work, "hand_%s.m4a" % name)
        write_mp4(path, asc(object_type), units, 1, RATE, RATE)
        played[name] = len(faad(path, os.path.join(work, "hand_%s.wav" % name))) // 1024
    return played


def nmr(tool, ref, test, delay, work):
    """NMR-lite of a decode whose first `delay` samples precede the source (a
    periodic source would let the scorer's own alignment slip by periods)."""
    x = decode(None, test)[delay:]
    trimmed = os.path.join(work, "trimmed.wav")
    w = wave.open(trimmed, "wb")
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes((np.clip(x, -1, 1 - 1 / 32768) * 32768).astype("<i2").tobytes())
    w.close()
    out = subprocess.run([sys.executable, tool, ref, trimmed, "--maxlag", "0"], capture_output=True, text=True,
                         check=True).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out) - 1, 2)}


def main():
    tool, nmr_tool, work = sys.argv[1:4]
    src = os.path.join(work, "harmonic.wav")
    make_source(src)
    coded = {t: encode(tool, src, work, t) for t in (4, 17, 19)}
    if any(v is None for v in coded.values()):
        return 1
    for t in (4, 19):
        units, predicted = coded[t][2], coded[t][3]
        check(predicted >= 0.8 * units, "type %d: %d of %d units carry prediction (tool's count)" % (t, predicted, units))
    er_units = read_units(coded[19][0])
    seen = sum(1 for u in er_units if len(u) > 3 and er_predicted(u))
    check(seen >= 0.8 * len(er_units), "type 19: %d of %d units carry prediction data (read from the units)" %
          (seen, len(er_units)))
    check(all(len(u) > 3 and not er_predicted(u) for u in read_units(coded[17][0])), "type 17: no unit predicted")
    copy = {t: decode(None, coded[t][1]) for t in coded}

    # faad on type 4 (ADTS), ffmpeg on type 17 (MP4): each equals our copy.
    adts = coded[4][0][:-4] + ".aac"
    os.replace(coded[4][0], adts)
    db, n = match_db(copy[4], faad(adts, os.path.join(work, "t4.faad.wav")))
    check(db >= 60.0 and n >= 0.9 * len(copy[4]), "type 4: faad's decode against our copy: %.1f dB over %d samples" %
          (db, n))
    m17 = os.path.join(work, "t17.m4a")
    write_mp4(m17, asc(17), read_units(coded[17][0]), 1, RATE, RATE)
    db, n = match_db(copy[17], decode(None, m17))
    check(db >= 60.0 and n >= 0.9 * len(copy[17]), "type 17: ffmpeg's decode against our copy: %.1f dB over %d samples"
          % (db, n))

    # faad and the predictor flag of type 19.
    played = hand_built(work)
    check(played["lc19"] >= 38 and played["flag4"] >= 38,
          "hand-built: faad plays %d of 40 units of type 19 without the flag, %d of type 4 with it" %
          (played["lc19"], played["flag4"]))
    m19 = os.path.join(work, "t19.m4a")
    write_mp4(m19, asc(19), er_units, 1, RATE, RATE)
    if played["flag19"] >= 38:
        db, n = match_db(copy[19], faad(m19, os.path.join(work, "t19.faad.wav")))
        check(db >= 60.0 and n >= 0.9 * len(copy[19]),
              "type 19: faad's decode against our copy: %.1f dB over %d samples" % (db, n))
    else:
        check(played["flag19"] <= 12, "hand-built: faad stops at unit %d of the type 19 stream whose predictor flag "
              "is set from unit 10 on with no prediction data (a faad fault: the flag alone changes nothing)" %
              played["flag19"])

    # NMR-lite at the same bitrate: type 19 below type 17.
    n17 = nmr(nmr_tool, src, coded[17][1], coded[17][4], work)["nmr_db"]
    n19 = nmr(nmr_tool, src, coded[19][1], coded[19][4], work)["nmr_db"]
    check(n19 < n17, "NMR-lite at %d bit/s: type 19 %.2f dB, type 17 %.2f dB" % (BITRATE, n19, n17))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
