// The core encoder alone from the command line, for the checks of long-term
// prediction with outside decoders: reads a WAV file (16-bit PCM or 32-bit
// float, mono or stereo), codes it at its own rate with the core of one object
// type and writes
// - the access units: an ADTS stream for AAC-LC (2) and AAC-LTP (4); for the
//   error-resilient types (17, 19), which have no transport header, each raw
//   unit after its length in two bytes, most significant first;
// - the decoder's output as the encoder's own copy of the decoder rebuilds it
//   from those units (a float WAV, one 1024-sample frame per unit, at full
//   scale +-1.0).
// Prints the unit count, how many channel streams carry prediction data and
// the encoder's delay (samples of the decoder's output ahead of the input).
//
// Usage: core_encode_tool IN.wav OUT BITRATE TYPE DECODED.wav
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aacenc.h"
#include "tool_wav.h"

namespace {

bool writeFloatWav(const char* path, const std::vector<float>& x, int32_t rate, int32_t channels) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const uint32_t data = static_cast<uint32_t>(x.size() * 4);
  auto put32 = [&](uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto put16 = [&](uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("RIFF", 1, 4, f);
  put32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(16);
  put16(3);
  put16(static_cast<uint32_t>(channels));
  put32(static_cast<uint32_t>(rate));
  put32(static_cast<uint32_t>(rate * 4 * channels));
  put16(static_cast<uint32_t>(4 * channels));
  put16(32);
  std::fwrite("data", 1, 4, f);
  put32(data);
  const bool ok = std::fwrite(x.data(), 4, x.size(), f) == x.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s IN.wav OUT BITRATE TYPE DECODED.wav\n", argv[0]);
    return 2;
  }
  Wav wav;
  if (!readWav(argv[1], &wav) || (wav.channels != 1 && wav.channels != 2)) {
    std::fprintf(stderr, "cannot read %s (16-bit or float WAV, mono or stereo)\n", argv[1]);
    return 1;
  }
  const int32_t type = std::atoi(argv[4]);
  if (type != 2 && type != 4 && type != 17 && type != 19) {
    std::fprintf(stderr, "type %d: 2, 4, 17 or 19\n", type);
    return 2;
  }
  const bool er = type >= 17;
  AacCoreConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.sampleRate = wav.rate;
  cfg.bitRate = std::atoi(argv[3]);
  cfg.nChannels = wav.channels;
  cfg.qualityMode = 1;
  cfg.toolOption = 1;
  cfg.ltpFlag = type == 4 || type == 19;
  cfg.erFlag = er ? 1 : 0;
  cfg.transportType = er ? 0 : 2;
  AacCore* core = nullptr;
  if (AacCoreOpen(&core, &cfg) != kAacCoreOk || AacCoreKeepOutput(core) != kAacCoreOk) {
    std::fprintf(stderr, "the core refuses %d bit/s at %d Hz, %d channels, type %d\n", cfg.bitRate, wav.rate,
                 wav.channels, type);
    AacCoreClose(core);
    return 1;
  }
  AacCoreInfo info;
  AacCoreGetInfo(core, &info);
  const int32_t delay = info.delay;
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    AacCoreClose(core);
    return 1;
  }
  const int32_t ch = wav.channels;
  const size_t frames = wav.samples.size() / static_cast<size_t>(ch);
  std::vector<float> frame(static_cast<size_t>(1024 * ch));
  std::vector<uint8_t> unit(static_cast<size_t>(6144 / 8 * ch + 64));
  std::vector<float> decoded, channel(1024);
  int64_t units = 0, predicted = 0;
  int status = kAacCoreOk;
  // The core works one frame ahead: the input is followed by a frame of
  // silence and a frame more, so that the last input frame is coded.
  for (size_t start = 0; start < frames + 2 * 1024 && status == kAacCoreOk; start += 1024) {
    for (size_t i = 0; i < 1024; ++i)
      for (int32_t c = 0; c < ch; ++c) {
        const size_t at = start + i;
        frame[i * ch + c] = at < frames ? wav.samples[at * ch + c] * 32768.0f : 0.0f;
      }
    int32_t bytes = 0;
    status = AacCoreEncodeFrame(core, frame.data(), 1024 * ch, unit.data(), static_cast<int32_t>(unit.size()), &bytes);
    if (status != kAacCoreOk) break;
    if (er) {
      const uint8_t length[2] = {static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)};
      std::fwrite(length, 1, 2, out);
    }
    std::fwrite(unit.data(), 1, static_cast<size_t>(bytes), out);
    predicted += AacCoreLastPredicted(core);
    ++units;
    const size_t at = decoded.size();
    decoded.resize(at + 1024 * ch);
    for (int32_t c = 0; c < ch; ++c) {
      AacCoreGetOutput(core, c, channel.data());
      for (size_t i = 0; i < 1024; ++i) decoded[at + i * ch + c] = channel[i] / 32768.0f;
    }
  }
  AacCoreClose(core);
  const bool closed = std::fclose(out) == 0;
  if (status != kAacCoreOk || !closed || !writeFloatWav(argv[5], decoded, wav.rate, ch)) {
    std::fprintf(stderr, "encoding failed (%d)\n", status);
    return 1;
  }
  std::printf("units %lld predicted %lld delay %d\n", static_cast<long long>(units), static_cast<long long>(predicted),
              delay);
  return 0;
}
