#!/usr/bin/env python3
"""The judgements of reading_oracles.sh over its whole table of files, in one
Python process (a start per file and check cost more than the checks).

usage: reading_check.py TABLE   (lines "strict rc dump media", tab-separated: strict yes or
no, mp4dump's exit status, its --samples dump, the file)
Prints a line per finding and ends with status = the failures (at most 100).

Each file: mp4dump's status is 0, 2 (no track whose samples can be read) or 3
(a sample not read: a cut file); its box tree equals the independent walk
(boxtree_compare.py) and, strict, AtomicParsley's (else AtomicParsley's
differences are reported only); a fragmented file's track is refused (status
2, no sample); the samples and the configuration of any other equal ffprobe's
(samples_compare.py).
"""
import contextlib
import io
import os
import sys

import boxtree_compare
import samples_compare


def main():
    failures = 0
    for line in open(sys.argv[1], encoding='utf-8'):
        strict, rc, dump, media = line.rstrip("\n").split("\t")
        rc, name = int(rc), os.path.basename(media)
        if rc not in (0, 2, 3):
            print('FAIL: mp4dump exit %d on %s' % (rc, media))
            failures += 1
            continue
        if strict == 'yes':
            if boxtree_compare.main([dump, media, '--atomicparsley']) != 0:
                failures += 1
        else:
            if boxtree_compare.main([dump, media]) != 0:
                failures += 1
            said = io.StringIO()
            with contextlib.redirect_stdout(said):
                ap = boxtree_compare.main([dump, media, '--atomicparsley'])
            if ap == 0:
                print('%s: tree equals the independent walk and AtomicParsley' % name)
            else:
                print('%s: tree equals the independent walk; AtomicParsley differs: %s'
                      % (name, (said.getvalue().splitlines() or [''])[0]))
        if name.startswith('frag_'):
            # Fragmented files keep their samples in 'moof' boxes, which the
            # track reader does not read: their tables are empty and the track
            # is refused.
            if rc != 2 or 'samples none' not in open(dump, encoding='utf-8').read().splitlines():
                print('FAIL: fragmented file not refused (exit %d)' % rc)
                failures += 1
            else:
                print('%s: fragmented, refused' % name)
        elif samples_compare.main([dump, media]) != 0:
            failures += 1
        sys.stdout.flush()
    return min(failures, 100)


if __name__ == '__main__':
    sys.exit(main())
