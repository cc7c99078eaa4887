#include "toolwav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace toolwav {

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

}  // namespace

const char* ReadLayout(uint64_t size, const ReadAt& read, Layout* layout) {
  Layout l;
  uint8_t h[12];
  if (size < 12 || read(0, h, 12) != 12 || std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4))
    return "not a WAV file";
  uint64_t pos = 12;
  while (pos + 8 <= size) {
    uint8_t c[8];
    if (read(pos, c, 8) != 8) break;
    const uint32_t chunk = Le32(c + 4);
    const uint64_t body = pos + 8;
    const uint64_t avail = size - body;
    if (!std::memcmp(c, "fmt ", 4) && l.channels == 0) {
      uint8_t f[40] = {};
      const size_t want = size_t(std::min<uint64_t>(std::min<uint64_t>(chunk, 40), avail));
      if (chunk < 16 || want < 16 || read(body, f, want) != want) return "short format chunk";
      l.formatTag = int(Le16(f));
      l.channels = int(Le16(f + 2));
      l.rate = int(Le32(f + 4));
      l.bits = int(Le16(f + 14));
      if (l.formatTag == 0xFFFE && want >= 40) l.formatTag = int(Le16(f + 24));
      if (l.channels < 1 || l.rate <= 0) return "no usable format chunk before the data";
    } else if (!std::memcmp(c, "data", 4)) {
      if (l.channels < 1) return "no usable format chunk before the data";
      if (!((l.formatTag == 1 && l.bits == 16) || (l.formatTag == 3 && l.bits == 32)))
        return "only 16-bit PCM and 32-bit float WAV are read";
      uint64_t bytes = chunk;
      if (chunk == 0xFFFFFFFFu) bytes = avail;
      if (bytes > avail) {
        l.endsEarly = true;
        bytes = avail;
      }
      l.dataAt = body;
      l.frames = bytes / l.FrameBytes();
      *layout = l;
      return nullptr;
    }
    pos = body + chunk + (chunk & 1);
  }
  return "no data chunk";
}

std::string EndsEarlyText(double seconds) {
  char text[120];
  std::snprintf(text, sizeof text, "the WAV ends early: its data chunk runs past the end of the file (%.3f s read)",
                seconds);
  return text;
}

}  // namespace toolwav
