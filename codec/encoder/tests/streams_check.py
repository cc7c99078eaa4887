"""Judges the streams of codec_encoder_end_to_end_tests.

For every case listed in enc_cases.txt: the access units go into an MP4 file
(asc_mp4.write_mp4); ffmpeg must decode it with -err_detect explode -xerror and
an empty error output; our decoder's PCM must equal ffmpeg's; the decoded
signal, moved back by the reported delay, is measured against the input:
SNR below 5 kHz, largest 1/3-octave level deviation from 200 Hz to
min(12.5 kHz, the coded bandwidth), mean bitrate, largest unit. ffmpeg's own
AAC encoder codes the same input at the same bitrate as the bar (aligned by
cross-correlation). The table goes to stdout and to enc_report.txt. The
ffmpeg runs go through three ffmpeg processes (ffbatch), not three per case:
one decodes our streams, one encodes every reference, one decodes those.

Hard limits: decodable, ours == ffmpeg, bitrate within 5 %, units within
6144 bits per channel, 1/3-octave deviation within 1.5 dB, SNR below 5 kHz no
more than 4 dB under ffmpeg's encoder. The goals (3 dB, 1 dB) are reported per row.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from asc_mp4 import write_mp4  # noqa: E402
from ffbatch import decode_many  # noqa: E402

folder = sys.argv[1]
SNR_MARGIN_HARD = 4.0
SNR_MARGIN_GOAL = 3.0


def read_units(path):
    data = open(path, "rb").read()
    units, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        units.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return units


def ffmpeg_references(cases, tmp):
    """ffmpeg's own encodes of each case's input at its bitrate, decoded: one ffmpeg encodes them all."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    for i, (signal, rate, channels, _) in enumerate(cases):
        raw = os.path.join(tmp, "in_%d.f32" % i)
        signal.astype(np.float32).tofile(raw)
        cmd += ["-f", "f32le", "-ar", str(rate), "-ac", str(channels), "-i", raw]
    outputs = [os.path.join(tmp, "ref_%d.m4a" % i) for i in range(len(cases))]
    for i, (out, (_, _, _, bitrate)) in enumerate(zip(outputs, cases)):
        cmd += ["-map", "%d:a" % i, "-c:a", "aac", "-b:a", str(bitrate), out]
    subprocess.run(cmd, check=True)
    refs = []
    for dec in decode_many([(out, ["-err_detect", "explode"]) for out in outputs], tmp, ["-xerror"]):
        assert dec.code == 0 and not dec.err, dec.err
        refs.append(dec.pcm)
    return refs


def align(reference, decoded):
    """Lag of decoded behind reference by cross-correlation of the first channel."""
    n = min(len(reference), len(decoded), 1 << 18)
    a = reference[:n, 0]
    b = decoded[:n + 8192, 0] if len(decoded) >= n + 8192 else decoded[:, 0]
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    c = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    lag = int(np.argmax(c[:8192]))
    return lag


def lowpass(x, rate, cutoff):
    spec = np.fft.rfft(x, axis=0)
    f = np.fft.rfftfreq(len(x), 1 / rate)
    spec[f > cutoff] = 0
    return np.fft.irfft(spec, len(x), axis=0)


def snr_db(ref, test):
    noise = np.sum((ref - test) ** 2)
    return 10 * np.log10(np.sum(ref ** 2) / max(noise, 1e-30))


def third_octave_dev(ref, test, rate, top):
    spec_r = np.sum(np.abs(np.fft.rfft(ref, axis=0)) ** 2, axis=1)
    spec_t = np.sum(np.abs(np.fft.rfft(test, axis=0)) ** 2, axis=1)
    f = np.fft.rfftfreq(len(ref), 1 / rate)
    worst = 0.0
    centre = 200.0
    while centre <= top:
        lo, hi = centre / 2 ** (1 / 6), centre * 2 ** (1 / 6)
        sel = (f >= lo) & (f < hi)
        er, et = spec_r[sel].sum(), spec_t[sel].sum()
        # Bands far below the signal's loudest band say nothing about level.
        if er > 1e-6 * spec_r.max() * sel.sum():
            worst = max(worst, abs(10 * np.log10(max(et, 1e-30) / er)))
        centre *= 2 ** (1 / 3)
    return worst


def measure(signal, decoded, lag, rate):
    n = len(signal)
    d = decoded[lag:lag + n]
    s = signal[:len(d)]
    return s, d


def main():
    cases = [line.split() for line in open(os.path.join(folder, "enc_cases.txt")) if line.strip()]
    failures = []
    rows = ["case                   ours<5k  ffmpeg<5k  diff  1/3oct  ffm1/3  kbit/s  max-unit  lag"]
    with tempfile.TemporaryDirectory() as tmp:
        inputs = []
        for name, signal_name, rate, channels, bitrate, delay in cases:
            rate, channels, bitrate = int(rate), int(channels), int(bitrate)
            units = read_units(os.path.join(folder, f"enc_{name}.units"))
            asc = open(os.path.join(folder, f"enc_{name}.asc"), "rb").read()
            signal = np.fromfile(os.path.join(folder, f"sig_{signal_name}_{rate}_{channels}.f32"),
                                 np.float32).reshape(-1, channels).astype(np.float64)
            path = os.path.join(tmp, name + ".m4a")
            write_mp4(path, asc, units, channels, rate, rate)
            inputs.append((units, signal, path))
        decodes = decode_many([(path, ["-err_detect", "explode"]) for _, _, path in inputs], tmp, ["-xerror"])
        refs = ffmpeg_references([(signal, int(c[2]), int(c[3]), int(c[4]))
                                  for (_, signal, _), c in zip(inputs, cases)], tmp)
        for (name, signal_name, rate, channels, bitrate, delay), (units, signal, path), dec, ref in zip(
                cases, inputs, decodes, refs):
            rate, channels, bitrate, delay = int(rate), int(channels), int(bitrate), int(delay)
            code, err = dec.code, dec.err
            if code != 0 or err.strip():
                failures.append(f"{name}: ffmpeg failed ({code}): {err.strip()[:200]}")
                continue
            pcm = dec.pcm.reshape(-1, channels)
            ours = np.fromfile(os.path.join(folder, f"enc_{name}.ours.f32"), np.float32).reshape(-1, channels)
            m = min(len(ours), len(pcm))
            agree = snr_db(pcm[:m].astype(np.float64), ours[:m].astype(np.float64))
            if agree < 70:
                failures.append(f"{name}: our decoder differs from ffmpeg ({agree:.1f} dB)")
            s, d = measure(signal, pcm.astype(np.float64), delay, rate)
            lag = align(signal, pcm.astype(np.float64))
            ours_snr = snr_db(lowpass(s, rate, 5000), lowpass(d, rate, 5000))
            top = min(12500, rate / 2)
            dev = third_octave_dev(s, d, rate, top)
            seconds = len(units) * 1024 / rate
            kbps = sum(len(u) for u in units) * 8 / seconds / 1000
            biggest = max(len(u) for u in units) * 8
            rlag = align(signal, ref)
            rs, rd = measure(signal, ref.astype(np.float64), rlag, rate)
            ref_snr = snr_db(lowpass(rs, rate, 5000), lowpass(rd, rate, 5000))
            ref_dev = third_octave_dev(rs, rd, rate, top)
            diff = ours_snr - ref_snr
            rows.append(f"{name:22s} {ours_snr:7.1f} {ref_snr:9.1f} {diff:6.1f} {dev:6.2f} {ref_dev:7.2f} "
                        f"{kbps:7.1f} {biggest:8d} {lag:5d}" + ("" if diff >= -SNR_MARGIN_GOAL and dev <= 1.0 else "  (goal missed)"))
            if lag != delay:
                failures.append(f"{name}: decoded lag {lag}, reported delay {delay}")
            if abs(kbps * 1000 - bitrate) > 0.05 * bitrate:
                failures.append(f"{name}: bitrate {kbps:.1f} kbit/s")
            if biggest > 6144 * channels:
                failures.append(f"{name}: unit of {biggest} bits")
            if dev > 1.5:
                failures.append(f"{name}: 1/3-octave deviation {dev:.2f} dB")
            if diff < -SNR_MARGIN_HARD:
                failures.append(f"{name}: SNR below 5 kHz {ours_snr:.1f} dB against ffmpeg's {ref_snr:.1f} dB")
    report = "\n".join(rows)
    print(report)
    open(os.path.join(folder, "enc_report.txt"), "w").write(report + "\n")
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


main()
