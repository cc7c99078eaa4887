// The WAV reader of the encoder's command-line test tools: 16-bit PCM or
// 32-bit float, samples interleaved at full scale +-1.0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Wav {
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<float> samples;  // interleaved, full scale +-1.0
};

// The top byte is widened to uint32_t before the shift by 24, so bytes of 0x80 and up don't reach
// an int's sign bit.
inline uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Loads the whole file, then walks the chunks after the 12-byte header; a fmt chunk must precede
// data, or format is still 0 and the read fails.
inline bool readWav(const char* path, Wav* w) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> d;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  std::fclose(f);
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) return false;
  int32_t format = 0, bits = 0;
  size_t pos = 12;
  while (pos + 8 <= d.size()) {
    const uint32_t size = le32(&d[pos + 4]);
    const size_t body = pos + 8;
    // Clamped to the bytes present, so a truncated data chunk yields just the samples it holds.
    const size_t avail = std::min<size_t>(size, d.size() - body);
    if (!std::memcmp(&d[pos], "fmt ", 4) && avail >= 16) {
      format = le16(&d[body]);
      w->channels = le16(&d[body + 2]);
      w->rate = static_cast<int32_t>(le32(&d[body + 4]));
      bits = le16(&d[body + 14]);
      // For the extensible format, the real format code is the sub-format's first two bytes.
      if (format == 0xfffe && avail >= 26) format = le16(&d[body + 24]);
    } else if (!std::memcmp(&d[pos], "data", 4)) {
      if (format == 1 && bits == 16) {
        w->samples.resize(avail / 2);
        for (size_t i = 0; i < w->samples.size(); ++i)
          w->samples[i] = static_cast<int16_t>(le16(&d[body + 2 * i])) / 32768.0f;
      } else if (format == 3 && bits == 32) {
        w->samples.resize(avail / 4);
        std::memcpy(w->samples.data(), &d[body], w->samples.size() * 4);
      } else {
        return false;
      }
      return w->channels > 0;
    }
    // Bodies are padded to even size: a 5-byte body puts the next chunk at body + 6.
    pos = body + size + (size & 1);
  }
  return false;
}

}  // namespace
