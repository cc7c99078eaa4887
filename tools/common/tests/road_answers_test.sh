#!/usr/bin/env bash
# One file, one answer on every road, where the roads used to split: each file
# of road_answers.py goes through the host's read, tags and tag, aacdec,
# mp4dump's listing, --rewrite and --remux, and each road ends with the
# status docs/statuses.md gives it and names the cause:
# - a decoder configuration giving its rate explicitly (LC at its own rate
#   and at 44,000 Hz, HE in both of its layouts) is read by every road, and
#   one whose rate the decoder does not decode (LC at 200,000 Hz, HE doubling
#   a core of 50,000 Hz) refused by every road alike (2), the rate named;
# - a damaged box inside 'moov' the track does not need ('sbgp' of size 7,
#   'sgpd' 1 byte past its 'stbl', 'udta' past a 'moov' 8 bytes short) is
#   read by the readers (the host's read and tags, aacdec, the listing, the
#   remux) and refused, named, by the writers that would copy it (the host's
#   tag, --rewrite); one the track needs ('stbl', 'trak' 1 byte past their
#   parents) is refused by every road (3);
# - a file cut in its media (the last unit's size at 0xFFFFFFFF) is refused
#   by every road but the host's tags (0), which read only the tag boxes;
#   one cut before its first unit (the only chunk's offset at 0xFFFFFFFF) by
#   every road;
# - the listing gives 0 for a file the readers refuse as not taken (2): it
#   lists any MP4 file's boxes;
# - a program config element naming no channel (listing nothing, or only a
#   coupling channel) is read by every road, as the decoder decodes it;
# - a sizes table giving one size while listing others, a second 'stsc', a
#   second 'stco', 'stsd' or 'esds' that differs from the first: every road
#   refuses them as damaged (3), named;
# - what other readers read whole is read by every road: an 'mvex' in a file
#   that holds no fragment, a table given twice with the same bytes (a 'co64'
#   of the 'stco''s offsets), zeros after one size for every unit, a
#   sample-to-chunk entry past the last chunk, a unit that runs over the units
#   after it inside the file (no cut: each unit is read at its own offset);
# - a gapless comment whose 'data' runs past its '----' is read by the
#   readers, refused, named, by the writers and by the remux, which copies it;
# - a unit the decoder refuses is found by the roads that decode (the read,
#   aacdec, the remux: 3, its time named), not by the listing, the tags and
#   the writers, which read the tables alone (0).
# A refusal leaves the file as it was. Where a road reads, its samples are
# judged against ffmpeg's decode of the file the case was made from (ffmpeg
# takes no explicit rate; the units are the same): the same channels, the
# rate the configuration gives, and within 50 dB (aacdec's floats, the host's
# 16 bits) once aligned. The host's commands run in one Wine start, each
# other road's in one list.
set -uo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
tools=$build_tools

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a aac lc.m4a -ac 2 -c:a pcm_s16le \
  in.wav || fail "ffmpeg sources"
run_tool aacenc in.wav he.m4a --aot 5 --bitrate 48000 >/dev/null 2>&1 || fail "aacenc's HE source"
table=$(/usr/bin/python3 "$VOG_SOURCE_DIR/tools/common/tests/road_answers.py" lc.m4a he.m4a) ||
  { fail "the files"; exit 1; }

hosted=0
[[ " $tools " == *" host "* ]] && hosted=1
dirs=(aacdec list rewrite remux)
[ $hosted = 1 ] && dirs+=(read tags tag)
mkdir "${dirs[@]/#/road_}" || fail "the roads' folders"
names=() files=()
while IFS='|' read -r name _; do
  [ -n "$name" ] && names+=("$name") files+=("$name.m4a")
done <<<"$table"
for d in "${dirs[@]}"; do cp -- "${files[@]}" "road_$d/" || fail "the copies of road $d"; done
declare -A at
if [ $hosted = 1 ]; then
  for name in "${names[@]}"; do
    host_q read "$work/road_read/$name.m4a" "$work/road_read/$name.wav"
    at[$name.read]=$host_n
    host_q tags "$work/road_tags/$name.m4a"
    at[$name.tags]=$host_n
    host_q tag "$work/road_tag/$name.m4a" --tag title=x
    at[$name.tag]=$host_n
  done
  host_run "$work/commands.txt"
fi

# The other tools' roads: each road's rows in one list (testlib's rows_q,
# rows_run), run in the road's folder as each ran there alone.
declare -A road_said road_rc
for dir in aacdec list rewrite remux; do
  mkdir "lists_$dir"
  cd "road_$dir" || exit 1
  while IFS='|' read -r name _; do
    [ -n "$name" ] || continue
    f=$name.m4a
    case $dir in
      aacdec) rows_q "$name.$dir" aacdec "$f" "$name.wav" ;;
      list) rows_q "$name.$dir" mp4dump "$f" ;;
      rewrite) rows_q "$name.$dir" mp4dump --rewrite "$f" ;;
      remux) rows_q "$name.$dir" mp4dump --remux "$f" "$name.remux.m4a" ;;
    esac
  done <<<"$table"
  rows_run "$work/lists_$dir"
  for k in "${!row_rc[@]}"; do road_said[$k]=${row_said[$k]} road_rc[$k]=${row_rc[$k]}; done
  cd "$work" || exit 1
done

# Each row through every road: the status, the cause in every refusal, a
# refused file as it was. What the judge reads after: same|WHAT|FILE|LEFT
# (the file left as it was) and pcm|WHAT|READ WAV|SOURCE|RATE.
judge=()
while IFS='|' read -r name read list remux write tags cause source rate; do
  [ -n "$name" ] || continue
  f=$name.m4a
  roads=("aacdec $f $name.wav|aacdec|$read" "mp4dump $f|list|$list" "mp4dump --rewrite $f|rewrite|$write"
    "mp4dump --remux $f $name.remux.m4a|remux|$remux")
  [ $hosted = 1 ] && roads+=("host read|read|$read" "host tags|tags|$tags" "host tag|tag|$write")
  said=""
  for road in "${roads[@]}"; do
    IFS='|' read -r line dir want <<<"$road"
    read -ra args <<<"$line"
    if [ "${args[0]}" = host ]; then
      msg=${host_said[at[$name.$dir]]} rc=${host_rc[at[$name.$dir]]}
      line="host $dir $f"
    else
      msg=${road_said[$name.$dir]} rc=${road_rc[$name.$dir]}
    fi
    said="$said $dir=$rc"
    [ "$rc" = "$want" ] || fail "$line: status $rc, docs/statuses.md gives $want: ${msg:0:400}"
    if [ "$want" != 0 ]; then
      [[ "$msg" == *"$cause"* ]] || fail "$line: the cause '$cause' is not named: ${msg:0:400}"
      judge+=("same|$line: the refused file changed|$f|road_$dir/$f")
    fi
    # The samples of the roads that read the file.
    if [ "$want" = 0 ] && [ -n "$source" ]; then
      case $dir in
        aacdec | read) judge+=("pcm|$line|road_$dir/$name.wav|$source|$rate") ;;
      esac
    fi
  done
  echo "$name:$said${cause:+ naming \"$cause\"}"
done <<<"$table"

# One python, one ffmpeg for every source; a judge that fails fails the test.
/usr/bin/python3 - "${judge[@]}" >judged.txt 2>&1 <<'PY' || fail "the judge failed: $(tail -n 3 judged.txt)"

import sys, tempfile
import ffbatch
import numpy as np


def aligned_snr(ours, ref):
    """The SNR of ours against ref (first channel's lag, by correlation)."""
    x, y = ours[:, 0].astype(np.float64), ref[:, 0].astype(np.float64)
    n = len(x) + len(y)
    c = np.fft.irfft(np.fft.rfft(x, 2 * n) * np.conj(np.fft.rfft(y, 2 * n)))
    lag = int(np.argmax(c))
    if lag > n:
        lag -= 2 * n
    a, b = (ours[lag:], ref) if lag >= 0 else (ours, ref[-lag:])
    m = min(len(a), len(b))
    a, b = a[:m].astype(np.float64), b[:m].astype(np.float64)
    return m, 10 * np.log10((b ** 2).sum() / max(((a - b) ** 2).sum(), 1e-30))


rows = [line.split("|") for line in sys.argv[1:]]
sources = sorted({r[3] for r in rows if r[0] == "pcm"})
with tempfile.TemporaryDirectory(dir=".") as tmp:
    decoded = ffbatch.decode_many([(s, ["-ignore_editlist", "1"]) for s in sources], tmp)
ref = {}
for d in decoded:
    if d.code != 0 or not d.pcm.size:
        print("ffmpeg does not decode %s: %s" % (d.path, d.err.strip()[:300]))
    ref[d.path] = d
for row in rows:
    if row[0] == "same":
        _, what, before, after = row
        if open(before, "rb").read() != open(after, "rb").read():
            print(what)
        continue
    _, what, wav, source, rate = row
    judge = ref[source]
    if not judge.pcm.size:
        continue
    try:
        got_rate, channels, pcm = ffbatch.read_wav(wav)
    except Exception as e:
        print("%s: no WAV read (%s)" % (what, e))
        continue
    if got_rate != int(rate) or channels != judge.channels:
        print("%s: %d Hz, %d channels; the configuration gives %s Hz, ffmpeg %d channels" %
              (what, got_rate, channels, rate, judge.channels))
        continue
    m, snr = aligned_snr(pcm, judge.pcm)
    if m < 0.9 * len(judge.pcm) or snr < 50:
        print("%s: %d frames, %.1f dB against ffmpeg's decode of %s (%d frames)" %
              (what, len(pcm), snr, source, len(judge.pcm)))
PY
while IFS= read -r line; do [[ "$line" == "Traceback"* ]] || fail "$line"; done <judged.txt
exit $status
