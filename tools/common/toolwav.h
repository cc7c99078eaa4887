// The one reading of a WAV file's chunks that aacenc and the stand-in host's
// render share: where its samples are, in what format, and whether the file
// holds all of them ("is this WAV whole").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace toolwav {

// A WAV file's format and samples, from its chunks: the first format chunk
// (plain or extensible, whose subformat GUID begins with the plain format
// tag) and the first data chunk after it.
struct Layout {
  int formatTag = 0;  // 1: 16-bit PCM, 3: 32-bit float
  int channels = 0;
  int rate = 0;
  int bits = 0;
  uint64_t dataAt = 0;     // the data chunk's first sample byte
  uint64_t frames = 0;     // the whole sample frames of the data chunk the file holds
  bool endsEarly = false;  // the data chunk claims more bytes than the file holds

  size_t FrameBytes() const { return size_t(bits / 8) * size_t(channels); }
};

// Reads up to `count` bytes at `pos` into `to`; returns the bytes read (fewer
// where the file ends).
using ReadAt = std::function<size_t(uint64_t pos, void* to, size_t count)>;

// Reads the chunks of a file of `size` bytes: null when it is a WAV of 16-bit
// PCM or 32-bit float samples (*layout set), else why not: "not a WAV file",
// "short format chunk", "no usable format chunk before the data", "only
// 16-bit PCM and 32-bit float WAV are read", "no data chunk". A data chunk
// that claims more than the file holds "ends early": its samples are those
// the file holds. A data size of 0xFFFFFFFF (a writer that could not go back
// to fill it in, e.g. one writing to a pipe) reads to the end of the file.
const char* ReadLayout(uint64_t size, const ReadAt& read, Layout* layout);

// The words for a WAV that ends early, with the seconds it held:
// "the WAV ends early: its data chunk runs past the end of the file (1.000 s
// read)".
std::string EndsEarlyText(double seconds);

}  // namespace toolwav
