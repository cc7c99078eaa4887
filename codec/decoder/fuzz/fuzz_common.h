// What the decoder's fuzz targets share: the input's leading configuration
// (one byte n, then n bytes of an AudioSpecificConfig), the output buffer a
// configuration needs, and the check of a decoded unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mp4AudioDecIfc.h"

// Parses the configuration at the start of the input into *asc; *next is the
// first byte after it. False when the input holds no configuration the
// decoder takes.
inline bool ParseFuzzConfig(const uint8_t* data, size_t size, AudioSpecificConfig* asc, size_t* next) {
  if (size < 1) return false;
  const size_t ascLen = data[0];
  if (size < 1 + ascLen) return false;
  std::memset(asc, 0, sizeof(*asc));
  if (mp4AudioDecParseAsc(data + 1, static_cast<int32_t>(ascLen), asc) != 0) return false;
  *next = 1 + ascLen;
  return true;
}

// An output buffer for units of the configuration (null when it cannot be
// made).
inline CuBuffer* CreateFuzzOutput(const AudioSpecificConfig& asc) {
  const int32_t channels = asc.channelCount > 0 ? asc.channelCount : 1;
  return cuBufferCreate(channels * 2 > 100 ? 100 : channels * 2, 2 * asc.frameLength, asc.samplingFrequency, 2048);
}

// Each sample of a decoded unit must be a finite number (touching them also
// lets the sanitizers see every one).
inline void TrapUnlessSamplesFinite(CuBuffer* cu) {
  float* s = nullptr;
  int32_t ch = 0, spc = 0;
  cuBufferGetSamples(cu, &s);
  cuBufferGetChannels(cu, &ch);
  cuBufferGetSamplesPerChannel(cu, &spc);
  for (int32_t i = 0; i < ch * spc; ++i)
    if (!(s[i] == s[i]) || s[i] > 3.0e38f || s[i] < -3.0e38f) __builtin_trap();
}
