#!/usr/bin/env bash
# Test inputs of the wave-file functions, made at test time: WAVE, Wave64
# and AIFF files written by sox, ffmpeg and Python, with what ffprobe (rate,
# channels, bits, frames) and an independent chunk walker (the sample data's
# offset) report of them.
set -euo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe sox
out="$1/wavfile"
rm -rf "$out"
mkdir -p "$out/out"
py=/usr/bin/python3
ff() { ffmpeg -nostdin -v error -y "$@"; }
sine="sine=f=440:r=44100:d=2"
n=4410
# name: accepted by the format probe (1) or refused (0)
sox -q -r 44100 -c 2 -n -b 16 "$out/sox_s16.wav" synth "${n}s" sine 440 vol 0.5
sox -q -r 96000 -c 2 -n -b 24 "$out/sox_s24.wav" synth 9601s sine 440 vol 0.5
sox -q -r 48000 -c 6 -n -b 16 "$out/sox_6ch.wav" synth 4801s sine 440 vol 0.5
sox -q -r 48000 -c 1 -n -e floating-point -b 32 "$out/sox_f32.wav" synth 4803s sine 440 vol 0.5
sox -q -r 22050 -c 1 -n -b 8 "$out/sox_u8.wav" synth 2205s sine 440 vol 0.5
sox -q -r 44100 -c 2 -n -b 16 "$out/sox_s16.w64" synth "${n}s" sine 440 vol 0.5
sox -q -r 192000 -c 1 -n -b 24 "$out/sox_s24.w64" synth 19201s sine 440 vol 0.5
sox -q -r 44100 -c 2 -n -b 16 "$out/sox_s16.aiff" synth "${n}s" sine 440 vol 0.5
# One ffmpeg process writes all of its files, compressed ones too (those are
# identified as WAVE only when compressed ones are allowed).
trim=(-af "atrim=end_sample=$n")
ff -f lavfi -i "$sine" \
  "${trim[@]}" -ac 2 -c:a pcm_s16le "$out/ff_s16.wav" \
  "${trim[@]}" -c:a pcm_f32le "$out/ff_f32.wav" \
  -af "atrim=end_sample=$n,pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a pcm_s24le "$out/ff_51side.wav" \
  "${trim[@]}" -ac 2 -c:a pcm_s16le "$out/ff_s16.w64" \
  "${trim[@]}" -ac 2 -c:a pcm_s16be "$out/ff_s16be.aiff" \
  "${trim[@]}" -ac 2 -c:a pcm_s16le -f aiff "$out/ff_sowt.aiff" \
  "${trim[@]}" -ac 2 -c:a adpcm_ima_wav "$out/ff_ima.wav" \
  "${trim[@]}" -c:a pcm_alaw "$out/ff_alaw.wav" \
  "${trim[@]}" -c:a libmp3lame -b:a 64k "$out/ff_mp3.wav" \
  "${trim[@]}" -c:a pcm_f32be "$out/ff_fl32.aiff"
$py - "$out/py_s16.wav" <<'PY'
import wave, sys, math, struct
w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b''.join(struct.pack('<h', int(8000 * math.sin(i / 7))) for i in range(2205)))
w.close()
PY
# name kind tag channels rate bits frames dataOffset (kind: wav, w64, aiff; tag
# as the probe reports it, "-" when the probe refuses the file).
: > "$out/cases.txt"
# ffprobe reads each file (it takes one a process); one Python process walks
# the chunks of them all to the sample data.
files=("$out"/*.wav "$out"/*.w64 "$out"/*.aiff)
kinds=()
for f in "${files[@]}"; do
  case "$f" in *.aiff) kinds+=(aiff) ;; *.w64) kinds+=(w64) ;; *) kinds+=(wav) ;; esac
done
mapfile -t walked < <($py - "${files[@]}" <<'PY'
import struct, sys
for name in sys.argv[1:]:
    d = open(name, 'rb').read()
    kind = 'aiff' if name.endswith('.aiff') else 'w64' if name.endswith('.w64') else 'wav'
    ext, found = 0, ''
    if kind == 'wav':
        pos = 12
        while pos + 8 <= len(d):
            cid, n = struct.unpack('<4sI', d[pos:pos + 8])
            if cid == b'fmt ' and struct.unpack('<H', d[pos + 8:pos + 10])[0] == 0xFFFE: ext = 1
            if cid == b'data': found = '%d %d' % (pos + 8, ext); break
            pos += 8 + n + (n & 1)
    elif kind == 'w64':
        pos = 40
        while pos + 24 <= len(d):
            gid = d[pos:pos + 16]; n = struct.unpack('<Q', d[pos + 16:pos + 24])[0]
            if gid[:4] == b'fmt ' and struct.unpack('<H', d[pos + 24:pos + 26])[0] == 0xFFFE: ext = 1
            if gid[:4] == b'data': found = '%d %d' % (pos + 24, ext); break
            pos += (n + 7) & ~7
    else:
        pos = 12
        while pos + 8 <= len(d):
            cid, n = struct.unpack('>4sI', d[pos:pos + 8])
            if cid == b'SSND': found = '%d 0' % (pos + 16 + struct.unpack('>I', d[pos + 8:pos + 12])[0]); break
            pos += 8 + n + (n & 1)
    print(found)
PY
)
[ ${#walked[@]} -eq ${#files[@]} ] || { echo "FAIL: the chunk walker answered ${#walked[@]} files of ${#files[@]}"; exit 1; }
lines=()
for i in "${!files[@]}"; do
  f=${files[$i]} kind=${kinds[$i]}
  name=${f##*/}
  declare -A p=()
  while IFS='=' read -r k v; do p[$k]=$v; done < <(ffprobe -v error -select_streams a:0 \
    -show_entries stream=codec_name,channels,sample_rate,bits_per_sample,duration_ts -of default=nw=1 "$f")
  codec=${p[codec_name]:-}
  case "$codec" in
    pcm_s16le|pcm_s24le|pcm_u8) tag=1 ;;
    pcm_f32le) tag=3 ;;
    pcm_s16be) tag=0xFE02 ;;
    *) tag=- ;;
  esac
  [ "$kind" = aiff ] && [ "$codec" = pcm_s16le ] && tag=1
  # Extensible headers keep their tag 0xFFFE.
  read -r off ext <<<"${walked[$i]}"
  [ "$ext" = 1 ] && [ "$tag" != - ] && tag=0xFFFE
  lines+=("$name $kind $tag ${p[channels]:-} ${p[sample_rate]:-} ${p[bits_per_sample]:-} ${p[duration_ts]:-} $off")
  unset p
done
printf '%s\n' "${lines[@]}" > "$out/cases.txt"
echo "fixtures in $out: ${#lines[@]} cases"
