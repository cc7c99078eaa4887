"""The speakers of the WAVs aacdec and the host's read write, for
wav_mask_test.sh: each case a source WAV of one tone a channel (its mask
naming its speakers), coded by aacenc or ffmpeg, or the units of such a file
under a program config element of other lists, then decoded.

    wav_mask.py make DIR      writes the sources DIR/<case>.wav and the plan
                              DIR/plan.tsv: case, coder (aacenc, ffmpeg, or
                              pce:BASE for BASE's units under the case's
                              element), whether ffmpeg's decode is judged
                              (1) or not (0), the coder's options
    wav_mask.py relabel DIR   writes DIR/<case>.m4a of the pce cases from
                              DIR/<base>.m4a
    wav_mask.py judge DIR ROAD...
                              reads DIR/<case>.<road>.wav of each road
                              (aacdec, host) and, where the plan asks, ffmpeg's
                              decode DIR/<case>.ffmpeg.wav; prints one line a
                              fault: a header other than the one the case
                              gives (extensible with the case's mask past two
                              channels, plain for one and two), a channel
                              layout ffprobe reads otherwise, a channel that
                              does not hold the tone of the speaker the case
                              puts there, ffmpeg's decode naming other
                              speakers or holding other tones in them, the
                              host more than 1 LSB from aacdec
"""
import os
import struct
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common", "tests"))
import crafted_fields  # noqa: E402

RATE = 48000
SECONDS = 0.6
# Speaker bits of a WAV's mask.
FL, FR, FC, LFE, BL, BR, FLC, FRC, BC, SL, SR = (1 << b for b in range(11))


def tone(k, speaker):
    """The tone of a source's channel k: 60 Hz for the LFE (which the coder
    cuts above 120 Hz or so), else 300 Hz and 200 Hz more a channel."""
    return 60.0 if speaker == LFE else 300.0 + 200.0 * k


def bits_of(mask):
    return [1 << b for b in range(32) if mask >> b & 1]


# case: (source mask (0: a count without one), its channels, coder, the
# coder's options, the mask the decoded WAV names (of one or two channels:
# the speakers its plain header stands for), ffprobe's layout of it (None: a
# plain header, to which ffprobe 5.1 gives none, not even of its own
# 16-bit stereo WAV), the source channel in each WAV channel (None: the
# source's own order), whether ffmpeg's decode is to name the same speakers
# with the same tones).
CASES = {
    # aacenc's configurations 1-7 (the WAV's speakers coded each to its own,
    # as wav-input.md gives them): the decoded WAV names them again.
    "lc_mono": (FC, 1, "aacenc", "", FC, None, None, True),
    "lc_stereo": (FL | FR, 2, "aacenc", "", FL | FR, None, None, True),
    "lc_30": (FL | FR | FC, 3, "aacenc", "", FL | FR | FC, "3.0", None, True),
    "lc_40": (FL | FR | FC | BC, 4, "aacenc", "", FL | FR | FC | BC, "4.0", None, True),
    "lc_50": (FL | FR | FC | BL | BR, 5, "aacenc", "", FL | FR | FC | BL | BR, "5.0", None, True),
    "lc_51": (0x3F, 6, "aacenc", "", 0x3F, "5.1", None, True),
    "lc_71": (0x63F, 8, "aacenc", "", 0x63F, "7.1", None, True),
    "he_51": (0x3F, 6, "aacenc", "--preset 9", 0x3F, "5.1", None, True),
    "he_71": (0x63F, 8, "aacenc", "--preset 9", 0x63F, "7.1", None, True),
    # aacenc's program-configuration modes take the WAV's channels in order:
    # mode 21 a front and a side pair, mode 18 single channels, two in
    # front, two at the side, two at the back.
    "mode21": (FL | FR | SL | SR, 4, "aacenc", "--mode 21", FL | FR | SL | SR, "quad(side)", None, True),
    "mode18": (0, 6, "aacenc", "--mode 18", FL | FR | BL | BR | SL | SR, "6 channels (FL+FR+BL+BR+SL+SR)",
               [0, 1, 4, 5, 2, 3], True),
    # Mode 19: four single channels in front (FLC FRC, then FL FR), two at
    # the side, two at the back.
    "mode19": (0, 8, "aacenc", "--mode 19", FL | FR | BL | BR | FLC | FRC | SL | SR,
               "8 channels (FL+FR+BL+BR+FLC+FRC+SL+SR)", [2, 3, 6, 7, 0, 1, 4, 5], True),
    # ffmpeg's encoder: 5.1 and 7.1 under configurations 6 and 7, quad under
    # a program config element.
    "ff_51": (0x3F, 6, "ffmpeg", "", 0x3F, "5.1", None, True),
    "ff_71": (0x63F, 8, "ffmpeg", "", 0x63F, "7.1", None, True),
    "ff_quad": (FL | FR | BL | BR, 4, "ffmpeg", "", FL | FR | BL | BR, "quad", None, True),
    # aacenc's 4.0, 5.1 and 7.1 units under a program config element: a
    # single channel last at the back is BC; a surround pair listed at the
    # side is SL SR; 7.1's lists as aacenc's
    # configuration 7 has them; three pairs in front name no speakers (the
    # channels in the units' order: C, the pairs, the LFE).
    "pce_40": (None, 4, "pce:lc_40", "front=s0,c0 back=s1", FL | FR | FC | BC, "4.0", None, False),
    "pce_51side": (None, 6, "pce:lc_51", "front=s0,c0 side=c1 lfe=0", FL | FR | FC | LFE | SL | SR, "5.1(side)",
                   None, False),
    "pce_71": (None, 8, "pce:lc_71", "front=s0,c0 side=c1 back=c2 lfe=0", 0x63F, "7.1", None, False),
    "pce_3pairs": (None, 8, "pce:lc_71", "front=s0,c0,c1,c2 lfe=0", 0, "unknown", [2, 0, 1, 6, 7, 4, 5, 3], False),
}


def write_wav(path, mask, channels):
    """A 32-bit float WAV of one tone a channel (extensible, naming `mask`
    where it is given)."""
    speakers = bits_of(mask) if mask else [0] * channels
    t = np.arange(int(RATE * SECONDS)) / RATE
    x = np.stack([0.2 * np.sin(2 * np.pi * tone(k, s) * t) for k, s in enumerate(speakers)], 1).astype("<f4")
    guid = struct.pack("<H", 3) + bytes.fromhex("000000001000800000aa00389b71")
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, RATE, RATE * channels * 4, channels * 4, 32, 22, 32, mask) + guid
    data = x.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def make(folder):
    with open(os.path.join(folder, "plan.tsv"), "w") as plan:
        for name, (mask, channels, coder, options, *_rest, with_ffmpeg) in CASES.items():
            if not coder.startswith("pce:"):
                write_wav(os.path.join(folder, name + ".wav"), mask, channels)
            plan.write("%s\t%s\t%d\t%s\n" % (name, coder, with_ffmpeg, options))


def pce_asc(rate, lists):
    """An AAC-LC configuration under channel configuration 0 whose program
    config element has `lists` ({"front": [(is a pair, tag)...], "side",
    "back", "lfe": [tag...]})."""
    f = [(2, 5), (rate, 4), (0, 4), (0, 3)]
    front, side, back, lfe = (lists.get(k, []) for k in ("front", "side", "back", "lfe"))
    f += [(0, 4), (1, 2), (rate, 4), (len(front), 4), (len(side), 4), (len(back), 4), (len(lfe), 2), (0, 3),
          (0, 4), (0, 3)]
    for elements in (front, side, back):
        f += [(x, w) for pair, tag in elements for x, w in ((pair, 1), (tag, 4))]
    f += [(tag, 4) for tag in lfe]
    f += [(0, -sum(w for _, w in f) % 8), (0, 8)]
    return crafted_fields.bits(f)


def relabel(folder):
    for name, (_, _, coder, options, *_rest) in CASES.items():
        if not coder.startswith("pce:"):
            continue
        d = bytearray(open(os.path.join(folder, coder[4:] + ".m4a"), "rb").read())
        at, _ = crafted_fields.asc_at(d)
        rate = (d[at] & 7) << 1 | d[at + 1] >> 7
        lists = {}
        for part in options.split():
            key, value = part.split("=")
            items = value.split(",")
            lists[key] = [int(v) for v in items] if key == "lfe" else [(v[0] == "c", int(v[1:])) for v in items]
        crafted_fields.set_asc(d, pce_asc(rate, lists))
        open(os.path.join(folder, name + ".m4a"), "wb").write(bytes(d))


def read_wav(path):
    """(format chunk fields, samples as floats of full scale 1) of a WAV."""
    d = open(path, "rb").read()
    if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
        raise ValueError("no RIFF WAVE header")
    pos, fmt = 12, None
    while pos + 8 <= len(d):
        kind, size = d[pos:pos + 4], struct.unpack("<I", d[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            fmt = d[pos + 8:pos + 8 + size]
        elif kind == b"data":
            break
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    info = {"size": len(fmt), "tag": tag, "channels": channels, "bits": bits}
    if tag == 0xFFFE:
        info["valid"], info["mask"], info["sub"] = struct.unpack("<HIH", fmt[18:26])
        info["guid"] = fmt[26:40].hex()
    body = d[pos + 8:]
    body = body[:len(body) // align * align]
    x = np.frombuffer(body, "<f4" if bits == 32 else "<i2").reshape(-1, channels).astype(np.float64)
    return info, x if bits == 32 else x / 32768.0


def ffprobe_layout(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout.strip()
    return out


def tones_of(x):
    """The frequency of each channel's tone, with the share of the channel's
    power it holds (the middle of the decode, past the coder's delay)."""
    mid = x[len(x) // 3:len(x) * 5 // 6]
    t = np.arange(len(mid)) / RATE
    candidates = [60.0] + [300.0 + 200.0 * k for k in range(12)]
    found = []
    for c in range(mid.shape[1]):
        v = mid[:, c]
        total = max(float(np.dot(v, v)), 1e-30)
        shares = []
        for f in candidates:
            s, co = np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)
            a, b = np.dot(v, s) / np.dot(s, s), np.dot(v, co) / np.dot(co, co)
            shares.append(float(np.dot(a * s + b * co, a * s + b * co)) / total)
        best = int(np.argmax(shares))
        found.append((candidates[best], shares[best]))
    return found


def judge(folder, roads):
    faults = []
    for name, (mask, channels, coder, _, want_mask, layout, order, with_ffmpeg) in CASES.items():
        if mask is None:
            # The units of BASE: its source's tones.
            mask = CASES[coder[4:]][0]
        speakers = bits_of(mask) if mask else [0] * channels
        if order is None:
            order = list(range(channels))
        want_tones = [tone(k, speakers[k]) for k in order]
        decoded = {}
        for road in roads + (["ffmpeg"] if with_ffmpeg else []):
            path = os.path.join(folder, "%s.%s.wav" % (name, road))
            try:
                info, x = read_wav(path)
            except (OSError, ValueError, TypeError, struct.error) as e:
                faults.append("%s, %s: no WAV to read (%s)" % (name, road, e))
                continue
            decoded[road] = x
            said = "%s, %s: " % (name, road)
            if info["channels"] != channels:
                faults.append(said + "%d channels, the source %d" % (info["channels"], channels))
                continue
            if road == "ffmpeg":
                # ffmpeg names the speakers as we do, and its decode holds
                # the same tones in them.
                if info.get("mask", 0) != want_mask:
                    faults.append(said + "ffmpeg's decode names mask 0x%X, ours 0x%X" % (info.get("mask", 0), want_mask))
            else:
                sample = (3, 32) if road == "aacdec" else (1, 16)
                if channels <= 2:
                    plain = (18 if road == "aacdec" else 16, sample[0], sample[1])
                    if (info["size"], info["tag"], info["bits"]) != plain:
                        faults.append(said + "a format chunk of %d bytes, tag %d, %d bits; a plain one of %d, %d, %d "
                                      "was written before" % ((info["size"], info["tag"], info["bits"]) + plain))
                else:
                    got = (info["size"], info["tag"], info.get("valid"), info.get("mask"), info.get("sub"),
                           info["bits"], info.get("guid"))
                    want = (40, 0xFFFE, sample[1], want_mask, sample[0], sample[1], "000000001000800000aa00389b71")
                    if got != want:
                        faults.append(said + "format %r, not the extensible %r" % (got, want))
                seen = ffprobe_layout(path) if layout else None
                if seen != layout:
                    faults.append(said + "ffprobe reads the layout as '%s', not '%s'" % (seen, layout))
            for c, ((freq, share), want) in enumerate(zip(tones_of(x), want_tones)):
                if freq != want or share < 0.9:
                    faults.append(said + "channel %d holds %g Hz (%.0f%% of it), not the %g Hz of its speaker"
                                  % (c + 1, freq, 100 * share, want))
        if "host" in decoded and "aacdec" in decoded:
            host, ours = decoded["host"], decoded["aacdec"]
            want = np.trunc(np.clip(ours * 32768.0, -32768.0, 32767.0))[:len(host)]
            lsb = int(np.abs(host * 32768.0 - want).max()) if len(host) else 0
            if len(host) == 0 or len(host) > len(ours) or lsb > 1:
                faults.append("%s: the host's read (%d frames) is %d LSB from aacdec's (%d frames)"
                              % (name, len(host), lsb, len(ours)))
    for f in faults:
        print(f)


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "relabel":
        relabel(sys.argv[2])
    elif sys.argv[1] == "judge":
        judge(sys.argv[2], sys.argv[3:])
    else:
        raise SystemExit("usage: wav_mask.py make|relabel|judge DIR [ROAD...]")


if __name__ == "__main__":
    main()
