#!/usr/bin/python3
"""The oracles' checks of a whole table of HE-AAC and HE-AAC v2 renders, in
one process.

he_table.py TABLE WORKDIR

TABLE has a line a render, its fields apart by blanks:
  NAME PROFILE KIND IMAGE SOURCE RENDER DELAY XOVER STOP BITRATE OURS PRE_ECHO
PROFILE is the profile ffmpeg must see (HE-AAC or HE-AACv2); KIND the
he_checks.py kind; IMAGE a ps_checks.py kind, or "-"; DELAY, XOVER, STOP and
BITRATE what aacenc reported; OURS our decoder's WAV of the render, or "-";
PRE_ECHO the bound of one click's pre-echo (dB).

Each render: ffmpeg decodes it without one message (-err_detect explode
-xerror; one ffmpeg run decodes every render, see oracles.py); ffmpeg sees
aac, PROFILE, 44100 Hz, 2 channels (what ffprobe shows: one more ffmpeg run
reads every render's stream and packets); mediainfo reports SBR (and PS for
HE-AACv2); faad decodes it (to 2 channels for HE-AACv2); he_checks.py's
check holds ffmpeg's decode against the source (and ours against ffmpeg's),
and ps_checks.py's the stereo image where IMAGE names one. Prints every
render's measures after its name, and "FAIL: NAME: ..." for each check that
fails; the exit status is 1 when one did.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import he_checks  # noqa: E402
import oracles  # noqa: E402
import ps_checks  # noqa: E402


def main():
    table, work = sys.argv[1], sys.argv[2]
    rows = []
    for line in open(table):
        f = line.split()
        if f:
            rows.append(dict(zip(("name", "profile", "kind", "image", "src", "m4a", "delay", "xover", "stop",
                                  "bitrate", "ours", "pre_echo"), f)))
    failed = []

    def fail(row, what):
        failed.append(row["name"])
        print("FAIL: %s: %s" % (row["name"], what))

    decoded = {r["name"]: os.path.join(work, r["name"] + ".ff.f32") for r in rows}
    said = oracles.ffmpeg_many([(r["m4a"], decoded[r["name"]], ["-f", "f32le", "-ac", "2"], True) for r in rows])
    streams = oracles.ffmpeg_streams([r["m4a"] for r in rows])
    reports = oracles.mediainfo_text([r["m4a"] for r in rows])
    for r, (rc, msg) in zip(rows, said):
        name, m4a = r["name"], r["m4a"]
        if rc or msg:
            fail(r, "ffmpeg: %s" % (msg[:300] or "exit %d" % rc))
            # The checks below read the decode as far as it goes without
            # -err_detect explode.
            oracles.ffmpeg_many([(m4a, decoded[name], ["-f", "f32le", "-ac", "2"], False)])
        stream = streams.get(m4a, {})
        probe = "/".join(str(stream.get(k, "")) for k in ("codec_name", "profile", "sample_rate", "channels"))
        if probe != "aac/%s/44100/2" % r["profile"]:
            fail(r, "ffmpeg sees %s (%s)" % (probe, stream.get("layout")))
        report = reports.get(m4a, "")
        if "SBR" not in report:
            fail(r, "mediainfo reports no SBR")
        v2 = r["profile"] == "HE-AACv2"
        if v2 and "PS" not in report:
            fail(r, "mediainfo reports no PS")
        faad_wav = os.path.join(work, "faad.wav")
        rc, log = oracles.faad(m4a, faad_wav, quiet=True)
        if rc != 0:
            fail(r, "faad: " + log[:300])
        elif v2:
            ch = (oracles.wav_info(faad_wav) or (0,))[0]
            if ch != 2:
                fail(r, "faad decodes %s channels" % ch)
        lines = []

        def say(*words):
            lines.append(" ".join(str(w) for w in words))

        try:
            dec = np.fromfile(decoded[name], "<f4").reshape(-1, 2).astype(float)
        except (OSError, ValueError) as e:
            fail(r, "no decode by ffmpeg: %s" % e)
            continue
        bad = []
        if r["image"] != "-":
            bad += ps_checks.check(r["image"], r["src"], dec, say)
        sizes = stream.get("sizes", [])
        bad += he_checks.check(r["kind"], r["src"], m4a, dec, sizes, int(r["delay"]), float(r["xover"]),
                               float(r["stop"]), float(r["bitrate"]), None if r["ours"] == "-" else r["ours"],
                               float(r["pre_echo"]), say)
        for line in lines:
            print("%s: %s" % (name, line))
        for b in bad:
            fail(r, b)
        sys.stdout.flush()
    print("%d renders, %d with a failed check" % (len(rows), len(set(failed))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
