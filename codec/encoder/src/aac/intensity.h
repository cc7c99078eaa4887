// Intensity stereo of a common-window channel pair: in the bands where the two
// channels are nearly the same signal at two levels, the first channel carries
// their sum, scaled to keep the pair's energy, and the second channel only a
// position per band (its level against the first's). The second channel's
// bits go to the rest of the element, and each band keeps its left/right
// level ratio where a starved side signal would otherwise be dropped.
#pragma once

#include <cstdint>

#include "aac_writer.h"
#include "psy.h"

// The intensity bands of one element, in the writer's form of the second
// channel: a book (0 for none) and a position per group and band.
struct IntensityBands {
  int32_t count;
  uint8_t book[kAacMaxGroups][kAacMaxBands];
  int32_t position[kAacMaxGroups][kAacMaxBands];
};

struct IntensityConfig {
  float minCorrelation;  // normalised correlation of the two channels in a band (16 lines or more)
};

// What one pair carries from frame to frame: per long-window band, the part
// of the level ratio (in position steps) that the positions sent so far
// left out.
struct IntensityState {
  float carry[kAacMaxBands];
};

// The configuration for a core at sampleRate Hz and bitRate bit/s per
// channel; false where the pair codes no intensity bands.
bool intensityConfigure(int32_t sampleRate, int32_t bitRatePerChannel, IntensityConfig* config);

// Chooses the intensity bands of the pair (psy output after the mid/side
// decision) and rewrites both channels for them: the first channel's lines,
// energy and thresholds become the scaled sum's, the second channel's band
// is emptied, and the band leaves mid/side. Fills `bands`. A position step
// is 1.5 dB; in long windows the rounding is carried to the band's next
// position, so that over time each band keeps its level ratio closely.
void intensityApplyElement(const IntensityConfig& config, IntensityState* state, PsyOutChannel* left,
                           PsyOutChannel* right, PsyOutElement* element, IntensityBands* bands);
