#include "toolwav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvbyteorder.h"
#include "kvnonfinite.h"

namespace toolwav {

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// A 32-bit size that stands for the ds64 chunk's 64-bit one in an RF64 file.
const uint32_t kSizeInDs64 = 0xFFFFFFFFu;

// Data sizes that writers put where the length is not known when they write
// the header and they cannot go back to fill it in (their output a pipe): the
// largest 32-bit size, and the one sox writes.
bool IsUnknownDataSize(uint32_t size) { return size == 0xFFFFFFFFu || size == 0x7FFFF000u; }

// Whether the bytes from `start` to the end of the file (`size`; of a
// stream, kStreamSize: its end found by reading) are whole chunks (four
// printable characters and a size each, an odd one's pad byte after it or
// not) ending at the end of the file: what follows a data chunk that is
// empty, where samples would not be. The last byte of each chunk is read with
// the header after it, so that a file ending where the chunk does is told
// from one ending inside it with a stream's reads alone. A stream whose chunks
// would run past kStreamLookAhead is taken as samples (its reader keeps no
// more).
bool WholeChunksToEnd(uint64_t start, uint64_t size, const ReadAt& read) {
  const bool stream = size == kStreamSize;
  uint64_t end = start;  // where the chunks read so far end, before a pad byte
  size_t pad = 0;
  for (;;) {
    if (end > size || (stream && end - start + pad + 8 > kStreamLookAhead)) return false;
    const size_t back = end > start ? 1 : 0;
    const size_t want = back + pad + 8;
    uint8_t c[10];
    const size_t got = read(end - back, c, want);
    if (got < want) return got == back || got == back + pad;
    const uint8_t* h = c + back + pad;
    for (int i = 0; i < 4; ++i)
      if (h[i] < 0x20 || h[i] > 0x7E) return false;
    const uint32_t chunk = Le32(h + 4);
    end += pad + 8 + uint64_t(chunk);
    pad = chunk & 1;
  }
}

}  // namespace

const char* ReadLayout(uint64_t size, const ReadAt& read, Layout* layout, const KeepFrom& keepFrom) {
  Layout l;
  uint8_t h[12];
  if (size < 12 || read(0, h, 12) != 12 || std::memcmp(h + 8, "WAVE", 4)) return "not a WAV file";
  l.rf64 = !std::memcmp(h, "RF64", 4) || !std::memcmp(h, "BW64", 4);
  if (std::memcmp(h, "RIFF", 4) && !l.rf64) return "not a WAV file";
  const bool stream = size == kStreamSize;
  uint64_t riffSize = Le32(h + 4);
  uint64_t ds64Data = 0;  // the data chunk's size the ds64 chunk gives
  bool ds64 = false;
  uint64_t pos = 12;
  while (pos + 8 <= size) {
    uint8_t c[8];
    if (read(pos, c, 8) != 8) break;
    const uint32_t chunk = Le32(c + 4);
    const uint64_t body = pos + 8;
    const uint64_t avail = size - body;
    if (l.rf64 && !ds64 && !std::memcmp(c, "ds64", 4)) {
      uint8_t d[16];
      if (chunk < 16 || avail < 16 || read(body, d, 16) != 16) return "an RF64 file with a short ds64 chunk";
      ds64 = true;
      if (uint32_t(riffSize) == kSizeInDs64) riffSize = Le64(d);
      ds64Data = Le64(d + 8);
    } else if (!std::memcmp(c, "fmt ", 4) && l.channels == 0) {
      uint8_t f[40] = {};
      const size_t want = size_t(std::min<uint64_t>(std::min<uint64_t>(chunk, 40), avail));
      if (chunk < 16 || want < 16 || read(body, f, want) != want) return "short format chunk";
      l.formatTag = int(Le16(f));
      l.channels = int(Le16(f + 2));
      l.rate = int(Le32(f + 4));
      l.bits = int(Le16(f + 14));
      if (l.formatTag == 0xFFFE && want >= 24) l.channelMask = Le32(f + 20);
      if (l.formatTag == 0xFFFE && want >= 40) {
        l.formatTag = int(Le16(f + 24));
      } else if (l.formatTag == 0xFFFE) {
        // The extensible form without the part that names the sample format:
        // 16-bit samples are PCM (there are no 16-bit float ones); wider ones
        // could be either.
        if (l.bits != 16) return "an extensible format chunk too short to name its sample format (under 40 bytes)";
        l.formatTag = 1;
      }
      if (l.channels < 1 || l.rate <= 0) return "no usable format chunk before the data";
    } else if (!std::memcmp(c, "data", 4)) {
      if (l.rf64 && !ds64) return "an RF64 file without its ds64 chunk";
      if (l.channels < 1) return "no usable format chunk before the data";
      if (!((l.formatTag == 1 && l.bits == 16) || (l.formatTag == 3 && l.bits == 32)))
        return "only 16-bit PCM and 32-bit float WAV are read";
      uint64_t bytes = l.rf64 && chunk == kSizeInDs64 ? ds64Data : chunk;
      l.riffSize = riffSize;
      l.dataSize = bytes;
      // A stream's reader keeps what it reads from here on when the chunks
      // after an empty data chunk are looked for: they may be its samples.
      if (stream && bytes == 0 && keepFrom) keepFrom(body);
      if ((!l.rf64 && IsUnknownDataSize(chunk)) || (bytes == 0 && avail > 0 && !WholeChunksToEnd(body, size, read))) {
        // No length: the samples are what the file holds.
        bytes = avail;
        l.toEnd = true;
      }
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

std::string ToEndText(const Layout& layout, double seconds) {
  char said[120];
  if (layout.dataSize == 0 && layout.riffSize == 0)
    std::snprintf(said, sizeof said, "RIFF and data sizes say 0 (a writer that did not fill them in)");
  else if (layout.dataSize == 0)
    std::snprintf(said, sizeof said, "data size says 0 though samples follow it");
  else
    std::snprintf(said, sizeof said,
                  "data size says 0x%08llX, a length not known when it was written (a writer that streamed it)",
                  static_cast<unsigned long long>(layout.dataSize));
  char text[240];
  std::snprintf(text, sizeof text, "the WAV's %s: its samples are read to the end of the file (%.3f s)", said,
                seconds);
  return text;
}

std::string NonFiniteText(uint64_t count, double firstSeconds, int firstChannel) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%llu sample%s of the WAV %s (NaN or infinite; the first at %.3f s, channel %d): taken as silence",
                static_cast<unsigned long long>(count), count == 1 ? "" : "s",
                count == 1 ? "is not a number" : "are not numbers",
                firstSeconds, firstChannel);
  return text;
}

uint32_t SpeakerMask(const Layout& layout) {
  if (layout.channelMask != 0) return layout.channelMask;
  switch (layout.channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x107;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
  }
}

std::string SpeakerNames(uint32_t mask) {
  static const char* const kNames[] = {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                       "SL",  "SR",  "TC",  "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
  std::string names;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (!names.empty()) names += ' ';
    names += bit < int(sizeof kNames / sizeof kNames[0]) ? kNames[bit] : "bit " + std::to_string(bit);
  }
  return names;
}

namespace {

// Appends a little-endian value.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.resize(v.size() + 2);
  PutLE16(&v[v.size() - 2], uint16_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  v.resize(v.size() + 4);
  PutLE32(&v[v.size() - 4], x);
}

uint32_t FormatChunkBytes(const OutFormat& f) { return f.channels > 2 ? 40 : f.isFloat ? 18 : 16; }

// RIFF size, 'WAVE', the format chunk and the data chunk's header.
uint64_t HeaderBytesAfterRiffSize(const OutFormat& f) { return 4 + 8 + uint64_t(FormatChunkBytes(f)) + 8; }

}  // namespace

std::vector<uint8_t> OutHeader(const OutFormat& f, uint64_t dataBytes) {
  std::vector<uint8_t> h;
  const bool extensible = f.channels > 2;
  const uint32_t tag = f.isFloat ? 3 : 1, bits = uint32_t(f.SampleBytes()) * 8;
  const uint64_t riff = HeaderBytesAfterRiffSize(f) + dataBytes;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  Put32(h, riff > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(riff));
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(h, FormatChunkBytes(f));
  Put16(h, extensible ? 0xFFFE : tag);
  Put16(h, uint32_t(f.channels));
  Put32(h, uint32_t(f.rate));
  Put32(h, uint32_t(f.rate) * uint32_t(f.FrameBytes()));
  Put16(h, uint32_t(f.FrameBytes()));
  Put16(h, bits);
  if (extensible) {
    Put16(h, 22);
    Put16(h, bits);  // every bit of each sample holds audio
    Put32(h, f.mask);
    // The sample format: the plain tag in the base GUID's first field.
    static const uint8_t kBase[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    Put16(h, tag);
    h.insert(h.end(), kBase, kBase + 14);
  } else if (f.isFloat) {
    Put16(h, 0);
  }
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  Put32(h, dataBytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(dataBytes));
  return h;
}

uint64_t MaxOutDataBytes(const OutFormat& f) { return 0xFFFFFFFFull - HeaderBytesAfterRiffSize(f); }

void ToWavOrder(void* samples, size_t frames, const OutFormat& f, const std::vector<int>& from) {
  // An order comes with a mask, which names at most 32 speakers.
  if (from.empty() || int(from.size()) != f.channels || f.channels > 32) return;
  const size_t bytes = size_t(f.SampleBytes()), frameBytes = f.FrameBytes();
  uint8_t* p = static_cast<uint8_t*>(samples);
  uint8_t frame[32 * 4];
  for (size_t i = 0; i < frames; ++i, p += frameBytes) {
    std::memcpy(frame, p, frameBytes);
    for (size_t k = 0; k < from.size(); ++k) std::memcpy(p + k * bytes, frame + size_t(from[k]) * bytes, bytes);
  }
}

size_t SilenceNonFinite(float* samples, size_t count, size_t* first) {
  return KvAudio_SilenceNonFinite(samples, count, first);
}

}  // namespace toolwav
