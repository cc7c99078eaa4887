// What every decoder fuzz target asks of a decoded unit: each of its samples
// is a finite number (touching them also lets the sanitizers see every one).
#pragma once

#include <cstdint>

#include "mp4AudioDecIfc.h"

inline void TrapUnlessSamplesFinite(CuBuffer* cu) {
  float* s = nullptr;
  int32_t ch = 0, spc = 0;
  cuBufferGetSamples(cu, &s);
  cuBufferGetChannels(cu, &ch);
  cuBufferGetSamplesPerChannel(cu, &spc);
  for (int32_t i = 0; i < ch * spc; ++i)
    if (!(s[i] == s[i]) || s[i] > 3.0e38f || s[i] < -3.0e38f) __builtin_trap();
}
