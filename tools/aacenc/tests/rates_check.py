#!/usr/bin/python3
"""WAV rates through aacenc: rates no stream names, and the converter's start.

rates_check.py make DIR S RATE...   writes DIR/rRATE.wav: S s of 16-bit stereo,
                                    a cosine of 500 Hz left and 700 Hz right,
                                    each starting at its peak at sample 0
rates_check.py frames WAV...        prints the whole sample frames of each WAV
                                    (16-bit or float, the data chunk's size),
                                    one a line; "none: WHY" for a WAV it
                                    cannot read (missing, no format), so that
                                    the lines stay those of their WAVs
rates_check.py judge PCM RATE       PCM is ffmpeg's f32le stereo decode at
                                    RATE (its edit list applied): prints how
                                    late each tone starts, in samples of RATE,
                                    from the tones' phase over the middle half;
                                    fails past 0.5 samples, when a
                                    tone has moved to the other channel or
                                    off its pitch
rates_check.py judge_many DIR NAME RATE...
                                    ffmpeg's decodes of DIR/NAME.m4a (one
                                    ffmpeg for them all: ffbatch), each judged
                                    as "judge" would its own decode at RATE:
                                    the words into DIR/NAME.late and the status
                                    into DIR/NAME.judged (2: ffmpeg failed)
"""
import struct
import sys

TONES = (500.0, 700.0)


def cosines(rate, n):
    import numpy as np
    t = np.arange(n) / rate
    return np.stack([0.3 * np.cos(2 * np.pi * f * t) for f in TONES], 1)


def write_wav(path, x, rate):
    import numpy as np
    data = np.round(np.clip(x, -1, 1) * 32767).astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def wav_frames(path):
    with open(path, "rb") as f:
        b = f.read()
    pos, block = 12, 0
    while pos + 8 <= len(b):
        name, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if name == b"fmt ":
            block = struct.unpack("<H", b[pos + 20:pos + 22])[0]
        if name == b"data":
            return min(size, len(b) - pos - 8) // block
        pos += 8 + size + (size & 1)
    return 0


if sys.argv[1] == "make":
    seconds = float(sys.argv[3])
    for rate in map(int, sys.argv[4:]):
        write_wav("%s/r%d.wav" % (sys.argv[2], rate), cosines(rate, int(seconds * rate)), rate)
    sys.exit(0)
if sys.argv[1] == "frames":
    for path in sys.argv[2:]:
        try:
            print(wav_frames(path))
        except OSError as e:
            print("none: %s" % e.strerror)
        except (struct.error, ZeroDivisionError):
            print("none: no format chunk read before its data")
    sys.exit(0)

# numpy only here and in "make".
import numpy as np  # noqa: E402


def judge(y, rate):
    """The words and the verdict (True: good) of a stereo decode at rate."""
    words = []
    first, n = len(y) // 4, len(y) // 2
    seg = y[first:first + n]
    t = (first + np.arange(n)) / rate
    w = np.hanning(n)
    bad = []
    for c, f in enumerate(TONES):
        e = np.exp(-2j * np.pi * f * t)
        own = np.sum(seg[:, c] * w * e)
        other = abs(np.sum(seg[:, 1 - c] * w * e))
        # A cosine late by d samples has the phase -2 pi f d / rate.
        late = -np.angle(own) / (2 * np.pi * f) * rate
        db = 20 * np.log10(abs(own) / (np.sum(w) * 0.15) + 1e-12)
        words.append("%.0f Hz: %.2f samples late, %.1f dB, %.1f dB above the other channel"
                     % (f, late, db, 20 * np.log10(abs(own) / (other + 1e-12))))
        if abs(late) > 0.5:
            bad.append("%.0f Hz starts %.2f samples late" % (f, late))
        if db < -1 or abs(own) < 30 * other:
            bad.append("%.0f Hz at %.1f dB" % (f, db))
    words += ["FAIL: " + b for b in bad]
    return words, not bad


if sys.argv[1] == "judge_many":
    import ffbatch
    out, pairs = sys.argv[2], list(zip(sys.argv[3::2], sys.argv[4::2]))
    for (name, rate), d in zip(pairs, ffbatch.decode_many(["%s/%s.m4a" % (out, n) for n, _ in pairs], out)):
        if d.code != 0:
            words, code = ["ffmpeg: status %d: %s" % (d.code, d.err[:300])], 2
        elif d.channels != 2:
            words, code = ["ffmpeg: %d channels, not 2" % d.channels], 1
        else:
            words, ok = judge(d.pcm.astype(float), int(rate))
            code = 0 if ok else 1
        open("%s/%s.late" % (out, name), "w").write("\n".join(words) + "\n")
        open("%s/%s.judged" % (out, name), "w").write("%d\n" % code)
    sys.exit(0)

rate = int(sys.argv[3])
words, ok = judge(np.fromfile(sys.argv[2], "<f4").reshape(-1, 2).astype(float), rate)
print("\n".join(words))
sys.exit(0 if ok else 1)
