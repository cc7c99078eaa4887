// The decoder road of the tools that decode a track's units.
#include "tooldecode.h"

#include <cstdio>

namespace tooldecode {

// Frees the output buffer, the unit buffer and then the decoder, each only if Open made it.
UnitDecoder::~UnitDecoder() {
  if (cu_) cuBufferDestroy(&cu_);
  if (au_) auBufferDestroy(&au_);
  if (dec_) mp4AudioDecClose(&dec_);
}

bool UnitDecoder::Parse(const std::vector<uint8_t>& config) {
  asc_ = AudioSpecificConfig();
  // asc_ is reset first, so a failed parse keeps no fields from an earlier configuration; only a
  // zero result counts as parsed.
  parsed_ = mp4AudioDecParseAsc(config.data(), static_cast<int32_t>(config.size()), &asc_) == 0;
  return parsed_;
}

UnitDecoder::Opened UnitDecoder::Open() {
  // A second call on an open decoder returns kOpen without opening it again.
  if (!parsed_ || dec_) return dec_ ? Opened::kOpen : Opened::kNotTaken;
  dec_ = mp4AudioDecOpenStream(&asc_);
  if (!dec_) return Opened::kNotTaken;
  au_ = auBufferCreate(nullptr, 0);
  // The output buffer holds at least two channels, so a mono stream under parametric stereo fits,
  // and twice the frame length: for a mono config with 1024 frames, that is 2 channels by 2048
  // frames.
  cu_ = cuBufferCreate(asc_.channelCount < 2 ? 2 : asc_.channelCount, 2 * asc_.frameLength,
                       asc_.sbrPresent == 1 ? asc_.extensionSamplingFrequency : asc_.samplingFrequency, 2048);
  return au_ && cu_ ? Opened::kOpen : Opened::kOutOfMemory;
}

Format UnitDecoder::Announced() const {
  Format f;
  if (!parsed_) return f;
  const bool extended = asc_.sbrPresent == 1 && asc_.extensionSamplingFrequency > 0;
  f.rate = extended ? asc_.extensionSamplingFrequency : asc_.samplingFrequency;
  f.channels = asc_.psPresent == 1 ? 2 : asc_.channelCount;
  // A frameLength of 0 falls back to 1024, and band extension doubles it, giving 2048.
  f.unitFrames = uint32_t(asc_.frameLength > 0 ? asc_.frameLength : 1024) * (extended ? 2 : 1);
  return f;
}

bool UnitDecoder::Decode(const std::vector<uint8_t>& unit) {
  // The last result is cleared first, so a failed call leaves Samples null and Frames zero.
  samples_ = nullptr;
  frames_ = 0;
  fault_.clear();
  if (!dec_) {
    fault_ = "the decoder is not open";
    return false;
  }
  const int32_t r = mp4AudioDecDecodeUnit(dec_, au_, unit.data(), static_cast<int32_t>(unit.size()), cu_);
  int32_t channels = 0, n = 0;
  cuBufferGetChannels(cu_, &channels);
  cuBufferGetSamplesPerChannel(cu_, &n);
  // The format is recorded once, from the first unit that decodes to frames, since HasDecoded
  // turns true when unitFrames is nonzero.
  if (r == 0 && n > 0 && !HasDecoded()) {
    // The first unit that decodes shows what the decoder delivers.
    int32_t rate = 0;
    cuBufferGetSampleRate(cu_, &rate);
    decoded_.channels = channels;
    decoded_.rate = rate > 0 ? rate : Announced().rate;
    decoded_.unitFrames = uint32_t(n);
  }
  // Until a unit has decoded, the expected channel count comes from Announced.
  const int expected = Decoded().channels;
  // An unreadable unit is named before the decoder's error code, and that code before any channel
  // or frame mismatch.
  if (unit.empty())
    fault_ = "its bytes cannot be read";
  else if (r != 0)
    fault_ = "the data is damaged: the decoder refuses it (error " + std::to_string(r) + ")";
  else if (channels != expected)
    fault_ = "the data is damaged: it decodes to " + std::to_string(channels) + " channels where the stream has " +
             std::to_string(expected);
  else if (n <= 0)
    fault_ = "the data is damaged: it decodes to no frames";
  if (!fault_.empty()) return false;
  float* s = nullptr;
  // The samples point into cu_, which the next Decode decodes into again.
  cuBufferGetSamples(cu_, &s);
  samples_ = s;
  frames_ = uint32_t(n);
  return true;
}

std::string DescribeUnitFault(uint64_t unit, double seconds, const std::string& fault) {
  char at[64];
  std::snprintf(at, sizeof at, ", at %.3f s of the track: ", seconds);
  return "unit " + std::to_string(unit) + at + fault;
}

std::string DescribeUnfilledTrack(uint64_t tableFrames, int rate, uint64_t units, uint64_t unitsFrames) {
  char text[160];
  // Each count is cast to unsigned long long to match %llu; snprintf cuts a text longer than the
  // buffer.
  std::snprintf(text, sizeof text, "the time table gives the track %llu frames at %d Hz, its %llu units decode to %llu",
                static_cast<unsigned long long>(tableFrames), rate, static_cast<unsigned long long>(units),
                static_cast<unsigned long long>(unitsFrames));
  return text;
}

}  // namespace tooldecode
