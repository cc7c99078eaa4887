#!/usr/bin/python3
"""ffmpeg's decodes of many files, two ffmpeg processes at most (ffbatch).

decode_each.py DIR MODE:NAME:FILE...

Each FILE is decoded as "ffmpeg -nostdin -v error [OPTIONS] -i FILE -f f32le
DIR/NAME.f32" alone would decode it, into DIR/NAME.f32 (interleaved 32-bit
float), with ffmpeg's status in DIR/NAME.ffcode, its words in DIR/NAME.fferr
and the decode's rate in DIR/NAME.ffrate. MODE "strict": -err_detect explode -xerror; "plain": no
options; "stereo": no options, and a decode of other than 2 channels is an
error (what -ac 2 would make of a stereo file: the file itself).
"""
import sys

import ffbatch


def main():
    out = sys.argv[1]
    groups = {}
    for item in sys.argv[2:]:
        mode, name, path = item.split(":", 2)
        groups.setdefault(mode, []).append((name, path))
    for mode, items in groups.items():
        strict = mode == "strict"
        inputs = [(path, ["-err_detect", "explode"] if strict else []) for _, path in items]
        for (name, _), d in zip(items, ffbatch.decode_many(inputs, out, ["-xerror"] if strict else [])):
            code, err = d.code, d.err
            if code == 0 and mode == "stereo" and d.channels != 2:
                code, err = 1, "%d channels, not 2\n" % d.channels
            d.pcm.tofile("%s/%s.f32" % (out, name))
            open("%s/%s.ffcode" % (out, name), "w").write("%d\n" % code)
            open("%s/%s.fferr" % (out, name), "w").write(err)
            open("%s/%s.ffrate" % (out, name), "w").write("%d\n" % d.rate)


if __name__ == "__main__":
    main()
