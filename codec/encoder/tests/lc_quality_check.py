#!/usr/bin/python3
"""Our AAC-LC encoder (lc_encode_tool, ADTS out) against ffmpeg's AAC encoder.

Usage: lc_quality_check.py ENCODER NMR_LITE LC_SOURCES AACENC

Two sources (dense music, pink noise; 6 s, made by lc_sources.py) at four
presets (44.1 kHz stereo 256k, 128k and 96k, 32 kHz mono 32k), both encoders'
streams decoded by ffmpeg. Checks per case:
- NMR-lite of ours at or below ffmpeg's at the same rate, rate and channels;
- the reported bandwidth follows the bitrate rule, and on pink noise (content
  everywhere) the decoded bandwidth reaches it;
- the bandwidth floor of the rate: dense music decodes at least that wide
  (16 kHz at 96k, 17 kHz at 128k, 19 kHz from 192k; none asked of the mono
  32k case, where bits are short), and so do tones at -20 dBFS up to the
  floor (each within 3 dB of its input level);
- the real bitrate (payload over the duration) within 3% of the preset's;
- the stream decodes under `ffmpeg -err_detect explode`;
- the decoded stream lags the input by the reported delay (ADTS carries no
  edit list);
- every access unit within 6144 bits per channel.

Through aacenc, a source whose two channels are identical (each source's mono
mix) at preset 4 (stereo 128k) scores within 1 dB of NMR-lite of the mono mix
coded alone at 128k: the empty side leaves its bits to the mid channel.

And the plug-in's render check, through aacenc at the render presets 5-8: a
440 Hz tone at half scale in uniform noise at 1/100 (each channel its own
noise) keeps a waveform SNR of at least 34, 31, 31 and 29 dB at presets 5, 6,
7 and 8, and the tone stands at least 38, 34, 35 and 32 dB over the error
within 300-600 Hz (the psychoacoustic model holds a dominant steady tone's
band deeper under its energy than a noise-like band's: before it did, 29.1,
31.7, 30.3 and 29.8 dB). NMR-lite counts noise under a loud tone as masked;
the render check does not, so thresholds that rise freely in loud bands fail
here first.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from vogtools import check, failures

CASES = [  # (preset name, rate, channels, bit/s, bandwidth of the rule, decoded bandwidth floor or 0)
    ("p1_256k", 44100, 2, 256000, 20000, 19000),
    ("p4_128k", 44100, 2, 128000, 17500, 17000),
    ("p5_96k", 44100, 2, 96000, 16500, 16000),
    ("p8_mono32k", 32000, 1, 32000, 9500, 0),
]
TONES_HZ = [1000, 5000, 10000, 14000, 15000, 16000, 17000, 18000, 19000]
SOURCES = ["music", "pink"]
TONE_CASES = [  # (render preset, rate, channels, least waveform SNR in dB, least tone over its band's error in dB)
    (5, 44100, 2, 34.0, 38.0),
    (6, 32000, 2, 31.0, 34.0),
    (7, 22050, 2, 31.0, 35.0),
    (8, 32000, 1, 29.0, 32.0),
]
SECONDS = 6
IDENTICAL_MARGIN_DB = 1.0


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def nmr(tool, ref, test):
    out = run([sys.executable, tool, ref, test], check=True).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out) - 1, 2)}


def adts_units(path):
    data = open(path, "rb").read()
    pos, sizes = 0, []
    while pos + 7 <= len(data):
        if data[pos] != 0xFF or (data[pos + 1] & 0xF6) != 0xF0:
            return None
        length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        sizes.append(length - 7)
        pos += length
    return sizes if pos == len(data) else None


def write_tones(path, rate):
    """Stereo sum of TONES_HZ sines, each at -20 dBFS, for SECONDS."""
    import numpy as np
    import wave
    t = np.arange(SECONDS * rate) / rate
    x = sum(0.1 * np.sin(2 * np.pi * f * t) for f in TONES_HZ)
    pcm = np.round(np.stack([x, x], 1) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def tone_levels(path, rate):
    """Level (dB) of each of TONES_HZ in the mono mix of path, over seconds 1 to SECONDS - 1."""
    import numpy as np
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-ac", "1", "-f", "f32le", "-"],
                         capture_output=True, check=True).stdout
    x = np.frombuffer(raw, "<f4")[rate:(SECONDS - 1) * rate]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    levels = []
    for f in TONES_HZ:
        k = int(round(f * len(x) / rate))
        levels.append(20 * np.log10(spectrum[k - 3:k + 4].max() + 1e-12))
    return levels


def check_tones(encoder, tones, work, name, bitrate, floor):
    ours = os.path.join(work, "tones_%s.aac" % name)
    r = run([encoder, tones, ours, str(bitrate)])
    if r.returncode != 0:
        check(False, "tones %s: our encoder failed: %s" % (name, r.stderr.strip()))
        return
    got, want = tone_levels(ours, 44100), tone_levels(tones, 44100)
    for f, g, w in zip(TONES_HZ, got, want):
        if f <= floor:
            check(g - w >= -3.0, "tones %s: %d Hz at -20 dBFS decodes %+.1f dB from its input" % (name, f, g - w))


def write_tone_in_noise(path, rate, channels):
    """1.5 s of a 440 Hz sine at 0.5 plus uniform noise in +-0.01 (a 32-bit LCG per sample and channel), float WAV."""
    import numpy as np
    import struct
    frames = int(1.5 * rate)
    x = np.zeros((frames, channels), np.float32)
    tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(frames) / rate)
    seed = 12345
    for i in range(frames):
        for c in range(channels):
            seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
            x[i, c] = tone[i] + (((seed >> 8) & 0xFFFF) / 32768.0 - 1.0) * 0.01
    data = x.astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
                b"data" + struct.pack("<I", len(data)) + data)
    return x.astype(np.float64)


def check_tone_in_noise(aacenc, work):
    """Waveform SNR of the render check's tone in noise at presets 5-8 (MP4 out: ffmpeg removes the delay)."""
    import numpy as np
    for preset, rate, channels, floor, band_floor in TONE_CASES:
        tag = "tone in noise, preset %d (%d Hz, %d ch)" % (preset, rate, channels)
        wav = os.path.join(work, "tone_noise_p%d.wav" % preset)
        src = write_tone_in_noise(wav, rate, channels)
        out = wav[:-4] + ".m4a"
        r = run([aacenc, wav, out, "--preset", str(preset)])
        if r.returncode != 0:
            check(False, "%s: aacenc failed: %s" % (tag, r.stderr.strip()))
            continue
        raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", out, "-f", "f32le", "-"],
                             capture_output=True, check=True).stdout
        dec = np.frombuffer(raw, "<f4").reshape(-1, channels).astype(np.float64)
        if len(dec) < len(src):
            check(False, "%s: decodes %d frames of %d" % (tag, len(dec), len(src)))
            continue
        err = dec[:len(src)] - src
        snr = 10 * np.log10(np.sum(src ** 2) / np.sum(err ** 2))
        # The error within 300-600 Hz (the tone's neighbourhood) against the tone, first channel.
        e, t = np.abs(np.fft.rfft(err[:, 0])) ** 2, np.abs(np.fft.rfft(src[:, 0])) ** 2
        f = np.fft.rfftfreq(len(src), 1 / rate)
        band = (f >= 300) & (f < 600)
        under = 10 * np.log10(t[band].sum() / (e[band].sum() + 1e-20))
        check(snr >= floor and under >= band_floor,
              "%s: waveform SNR %.1f dB (least %.0f), tone %.1f dB over its band's error (least %.0f)" %
              (tag, snr, floor, under, band_floor))


def check_identical_channels(aacenc, nmr_tool, work):
    """Identical channels at preset 4 against their mono mix at the same 128 kbit/s (IDENTICAL_MARGIN_DB)."""
    import numpy as np
    import wave
    for src in SOURCES:
        with wave.open(os.path.join(work, src + ".wav"), "rb") as w:
            rate, channels = w.getframerate(), w.getnchannels()
            x = np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, channels).astype(np.int32)
        mono = (x.sum(1) // channels).astype("<i2")
        paths = {}
        for name, pcm, n in (("mono", mono, 1), ("dual", np.stack([mono, mono], 1), 2)):
            paths[name] = os.path.join(work, "%s_%s.wav" % (src, name))
            with wave.open(paths[name], "wb") as w:
                w.setnchannels(n)
                w.setsampwidth(2)
                w.setframerate(rate)
                w.writeframes(pcm.tobytes())
        scores = {}
        for name, extra in (("mono", ["--channels", "1"]), ("dual", [])):
            out = paths[name][:-4] + ".m4a"
            r = run([aacenc, paths[name], out, "--preset", "4"] + extra)
            if r.returncode != 0:
                check(False, "identical channels, %s %s: aacenc failed: %s" % (src, name, r.stderr.strip()))
                break
            scores[name] = nmr(nmr_tool, paths[name], out)["nmr_db"]
        else:
            check(scores["dual"] <= scores["mono"] + IDENTICAL_MARGIN_DB,
                  "identical channels, %s: NMR-lite at stereo 128k %.2f dB, the mono mix at 128k %.2f dB "
                  "(at most %.1f dB worse)" % (src, scores["dual"], scores["mono"], IDENTICAL_MARGIN_DB))


def judge(work):
    encoder, nmr_tool, sources_tool, aacenc = sys.argv[1:5]
    subprocess.run([sys.executable, sources_tool, work, "--seconds", str(SECONDS), "--only", ",".join(SOURCES)],
                   check=True)
    check_tone_in_noise(aacenc, work)
    check_identical_channels(aacenc, nmr_tool, work)
    tones = os.path.join(work, "tones.wav")
    write_tones(tones, 44100)
    for name, rate, channels, bitrate, bandwidth, floor in CASES:
        if floor:
            check_tones(encoder, tones, work, name, bitrate, floor)
        for src in SOURCES:
            tag = "%s %s" % (src, name)
            wav = os.path.join(work, "%s_%s.wav" % (src, name))
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", os.path.join(work, src + ".wav"),
                            "-ar", str(rate), "-ac", str(channels), "-c:a", "pcm_s16le", wav], check=True)
            ours, theirs = wav[:-4] + ".aac", wav[:-4] + ".ffmpeg.m4a"
            r = run([encoder, wav, ours, str(bitrate)])
            if r.returncode != 0:
                check(False, "%s: our encoder failed: %s" % (tag, r.stderr.strip()))
                continue
            info = r.stdout.split()
            delay, reported = int(info[1]), float(info[3])
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "aac", "-b:a",
                            str(bitrate), theirs], check=True)
            a, b = nmr(nmr_tool, wav, ours), nmr(nmr_tool, wav, theirs)
            check(a["nmr_db"] <= b["nmr_db"], "%s: NMR-lite ours %.2f dB, ffmpeg %.2f dB" %
                  (tag, a["nmr_db"], b["nmr_db"]))
            check(reported == bandwidth, "%s: reported bandwidth %.0f Hz, rule %d Hz" % (tag, reported, bandwidth))
            if src == "music" and floor:
                check(a["bandwidth_hz"] >= floor, "%s: decoded bandwidth %.0f Hz, floor %d Hz" %
                      (tag, a["bandwidth_hz"], floor))
            if src == "pink":
                check(bandwidth - 500 <= a["bandwidth_hz"] <= bandwidth + 1000,
                      "%s: decoded bandwidth %.0f Hz for a rule of %d Hz" % (tag, a["bandwidth_hz"], bandwidth))
            check(a["lag"] == -delay, "%s: decoded lag %d, reported delay %d" % (tag, a["lag"], delay))
            sizes = adts_units(ours)
            check(sizes is not None, "%s: ADTS stream well formed" % tag)
            if sizes is None:
                continue
            check(max(sizes) * 8 <= 6144 * channels, "%s: largest unit %d bits, limit %d" %
                  (tag, max(sizes) * 8, 6144 * channels))
            # The units past the input's end carry the delay's flush: the
            # bitrate counts the units of the input's duration.
            frames = SECONDS * rate // 1024
            real = 8 * sum(sizes[:frames]) / (frames * 1024 / rate)
            check(abs(real / bitrate - 1) <= 0.03, "%s: real bitrate %.0f, preset %d" % (tag, real, bitrate))
            e = run(["ffmpeg", "-v", "error", "-nostdin", "-err_detect", "explode", "-i", ours, "-f", "null", "-"])
            check(e.returncode == 0 and not e.stderr.strip(), "%s: clean under -err_detect explode %s" %
                  (tag, e.stderr.strip()[:200]))
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


def main():
    # The sources and the encodes (some 18 MB) go with the judge, whatever it
    # found.
    work = tempfile.mkdtemp(prefix="lc_quality_")
    try:
        judge(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
