// A small command-line front end of the AAC-LC encoder for the quality and
// speed comparisons with other encoders: reads a WAV file (16-bit PCM or
// 32-bit float), encodes it through the encoder interface at a bitrate and
// writes the access units as an ADTS stream, which any decoder reads without
// a container. Prints the encoder's delay, bandwidth and the unit count.
//
// Usage: lc_encode_tool IN.wav OUT.aac BITRATE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mp4enc.h"
#include "tool_wav.h"

namespace {

// Returns the position of the rate in the ADTS sampling-frequency table, e.g. 44100 gives 4 and
// 22050 gives 7; any rate outside the twelve gives -1, which main refuses before encoding.
int32_t rateIndex(int32_t rate) {
  static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int32_t i = 0; i < 12; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// Prefixes one access unit with a 7-byte ADTS header that has no CRC; the 13-bit frame length
// counts the header, so a 100-byte unit gives 107, written as 0, 13 and 3 across the fourth to
// sixth bytes.
void writeAdts(FILE* f, const uint8_t* unit, int32_t bytes, int32_t index, int32_t channels) {
  const int32_t length = bytes + 7;
  // Profile field 1 (AAC-LC, object type minus one), then the rate index and the channel count's
  // top bit. The last two bytes set buffer fullness to all ones and one raw data block per frame.
  const uint8_t h[7] = {0xff, 0xf1, static_cast<uint8_t>((1 << 6) | (index << 2) | (channels >> 2)),
                        static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                        static_cast<uint8_t>((length >> 3) & 0xff), static_cast<uint8_t>(((length & 7) << 5) | 0x1f),
                        0xfc};
  std::fwrite(h, 1, 7, f);
  std::fwrite(unit, 1, static_cast<size_t>(bytes), f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.wav OUT.aac BITRATE\n", argv[0]);
    return 2;
  }
  Wav wav;
  if (!readWav(argv[1], &wav) || (wav.channels != 1 && wav.channels != 2) || rateIndex(wav.rate) < 0) {
    std::fprintf(stderr, "cannot read %s (16-bit or float WAV, mono or stereo, a standard rate)\n", argv[1]);
    return 1;
  }
  mp4EncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.objectType = 2;
  cfg.bitRate = std::atoi(argv[3]);
  cfg.channelMode = wav.channels;
  cfg.sampleRate = wav.rate;
  mp4EncHandle h = nullptr;
  int32_t frameSamples = 0;
  if (mp4EncOpen(&h, &cfg) || mp4EncInit(&h, &frameSamples)) {
    std::fprintf(stderr, "the encoder refuses %d bit/s at %d Hz, %d channels\n", cfg.bitRate, wav.rate, wav.channels);
    mp4EncClose(&h);
    return 1;
  }
  mp4EncInfo info;
  mp4EncGetInfo(h, &info);
  // The ADTS header carries the encoder's rate, so a rate change would be written into every
  // header; the tool stops instead.
  if (info.sampleRate != wav.rate) {
    std::fprintf(stderr, "the encoder would convert %d Hz to %d Hz\n", wav.rate, info.sampleRate);
    mp4EncClose(&h);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  const int32_t index = rateIndex(info.sampleRate);
  // Room for kMp4EncMaxUnits units of at most 6144 bits per channel each, in bytes.
  std::vector<uint8_t> buffer(static_cast<size_t>(kMp4EncMaxUnits) * 6144 / 8 * wav.channels);
  int64_t units = 0, total = 0;
  // The units of one call lie back to back in buffer, so each one starts where the previous size
  // ended.
  auto take = [&](int32_t bytes, const mp4EncUnits* u) {
    int32_t pos = 0;
    for (int32_t k = 0; k < u->count; ++k) {
      writeAdts(out, buffer.data() + pos, u->sizes[k], index, wav.channels);
      pos += u->sizes[k];
      ++units;
    }
    total += bytes;
  };
  size_t pos = 0;
  int status = 0;
  while (pos < wav.samples.size() && !status) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(wav.samples.size() - pos, 64 * 1024));
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* u = nullptr;
    status = mp4EncEncode(h, wav.samples.data() + pos, n, &consumed, &next, buffer.data(),
                          static_cast<int32_t>(buffer.size()), &bytes, &u);
    if (!status) take(bytes, u);
    pos += static_cast<size_t>(consumed);
    // A call that takes no input and reports no error would repeat forever.
    if (consumed == 0 && !status) break;
  }
  // Null input flushes the encoder's delayed frames until a call returns no units; the guard caps
  // this at 100 calls.
  for (int guard = 0; guard < 100 && !status; ++guard) {
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* u = nullptr;
    status = mp4EncEncode(h, nullptr, 0, &consumed, &next, buffer.data(), static_cast<int32_t>(buffer.size()), &bytes,
                          &u);
    if (status || u->count == 0) break;
    take(bytes, u);
  }
  mp4EncClose(&h);
  std::fclose(out);
  if (status) {
    std::fprintf(stderr, "encoding failed (%d)\n", status);
    return 1;
  }
  std::printf("delay %d bandwidth %.0f units %lld bytes %lld\n", info.totalDelay, info.bandwidth,
              static_cast<long long>(units), static_cast<long long>(total));
  return 0;
}
