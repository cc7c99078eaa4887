// The decoder road of the tools that decode a track's units: aacdec, which
// writes what they decode, and mp4dump's remux, which copies only units the
// decoder takes. Both open the project's decoder on the track's configuration
// here, hand it every unit in order, take the format the first unit decodes
// to (band extension doubles the rate, parametric stereo makes two channels
// of one, a program config element may announce more channels than the
// units hold) and name a unit the decoder refuses in the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4AudioDecIfc.h"

namespace tooldecode {

// A track's audio as the decoder delivers it.
struct Format {
  int channels = 0;
  int rate = 0;
  uint32_t unitFrames = 0;  // the frames one unit decodes to
};

class UnitDecoder {
 public:
  UnitDecoder() = default;
  UnitDecoder(const UnitDecoder&) = delete;
  UnitDecoder& operator=(const UnitDecoder&) = delete;
  ~UnitDecoder();

  // Reads the decoder configuration; false when it cannot be parsed.
  bool Parse(const std::vector<uint8_t>& config);
  enum class Opened { kOpen, kNotTaken, kOutOfMemory };
  // Opens the decoder on the configuration Parse read, with room for what it
  // can deliver (twice the frame length under band extension, two channels
  // of a mono stream under parametric stereo).
  Opened Open();

  // What the configuration announces before a unit is decoded: its rate
  // (band extension's output rate where it signals it), its channels (two
  // under parametric stereo), twice its frame length under band extension.
  // Empty (zeros) when Parse failed.
  Format Announced() const;

  // Decodes the track's next unit (empty: one whose bytes could not be
  // read). True when it decodes to frames in the channels of the first unit
  // that decoded, which sets the format (Decoded); else Fault says why.
  bool Decode(const std::vector<uint8_t>& unit);
  bool HasDecoded() const { return decoded_.unitFrames != 0; }
  // The format the first unit decoded to; Announced until one has.
  Format Decoded() const { return HasDecoded() ? decoded_ : Announced(); }
  // The last unit's samples, interleaved, on the decoder's 16-bit scale
  // (full scale 32768), and their frames.
  const float* Samples() const { return samples_; }
  uint32_t Frames() const { return frames_; }
  // Why the last unit failed, in words without a final full stop ("the data
  // is damaged: the decoder refuses it (error -85)").
  const std::string& Fault() const { return fault_; }

 private:
  AudioSpecificConfig asc_ = {};
  bool parsed_ = false;
  Mp4AudioDec* dec_ = nullptr;
  AuBuffer* au_ = nullptr;
  CuBuffer* cu_ = nullptr;
  Format decoded_;
  const float* samples_ = nullptr;
  uint32_t frames_ = 0;
  std::string fault_;
};

// Where decoding stopped and why, in the words of every tool that decodes:
// "unit 12, at 0.255 s of the track: the data is damaged: the decoder
// refuses it (error -85)".
std::string DescribeUnitFault(uint64_t unit, double seconds, const std::string& fault);

// A time table longer than the units it lists (units lasting longer than
// they decode to, timed by no one ratio of frames to ticks), in the same
// words: "the time table gives the track 2646000 frames at 44100 Hz, its
// 14 units decode to 28672".
std::string DescribeUnfilledTrack(uint64_t tableFrames, int rate, uint64_t units, uint64_t unitsFrames);

}  // namespace tooldecode
