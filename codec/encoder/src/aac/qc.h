// Quantisation and coding of one element: scalefactors from the adjusted
// thresholds, the x^(3/4) quantiser with its rounding offset, and the rate
// loop that moves all scalefactors by one offset until the element's bits
// fit the budget.
#pragma once

#include <cstdint>

#include "aac_writer.h"
#include "intensity.h"
#include "psy.h"

// The quantiser's rounding offsets: kQcRounding (0.35) for plain streams
// above 32 kbit/s per channel, kQcLevelRounding (0.4054) for the cores of SBR
// streams and for 32 kbit/s per channel and under.
extern const float kQcRounding;
extern const float kQcLevelRounding;
// Plain streams at 32 kbit/s per channel and under round between zero and
// one at this offset (QcTuning::oneRounding).
extern const float kQcLowRateOneRounding;

// Scalefactor (100 = unit gain) whose quantisation noise in a band with the
// form factor sum(sqrt|x|) equals the threshold.
int32_t qcEstimateScalefactor(float threshold, float formFactor);
// Smallest scalefactor that keeps |q| of the largest magnitude within 8191
// at any rounding under one half.
int32_t qcMinScalefactor(float maxMagnitude);
// Quantises n lines with one scalefactor and rounding offset; returns the largest |q|. Reached
// through a replaceable pointer (the default routine is the SSE2 one, which
// gives the generic routine's values).
typedef int32_t (*QcQuantiseLinesFn)(const float* x, int16_t* q, int32_t n, int32_t scalefactor, float rounding);
extern QcQuantiseLinesFn qcQuantiseLines;
int32_t qcQuantiseLinesGeneric(const float* x, int16_t* q, int32_t n, int32_t scalefactor, float rounding);
int32_t qcQuantiseLinesSse2(const float* x, int16_t* q, int32_t n, int32_t scalefactor, float rounding);

// One element's quantised channels and M/S mask, written by the element
// writers.
struct QcElement {
  int32_t numChannels;
  AacIcs ics[2];
  int32_t commonWindow;
  int32_t msMaskPresent;
  uint8_t msUsed[kAacMaxGroups][kAacMaxBands];
  int32_t bits;  // of the written element
};

// How the quantiser works for a stream.
struct QcTuning {
  float rounding = kQcRounding;  // the rounding offset
  float oneRounding = 0.0f;      // the rounding between zero and one where below `rounding` (0: the same)
  // Scalefactors by the cheapest path between the bands' estimates and the
  // codes of their differences (see qc.cpp); false: the estimates as they are.
  bool scalefactorPath = false;
};

// Quantises the element (psy output with adjusted thresholds) so that it
// takes at most maxBits, aiming at targetBits; fails only on an invalid
// layout. `intensity` (a common-window pair only, or null) names the second
// channel's intensity bands.
CodecError* qcEncodeElement(const PsyOutChannel* const* channels, int32_t numChannels, const PsyOutElement* element,
                            int32_t samplingRateIndex, int32_t targetBits, int32_t maxBits, QcElement* out,
                            const IntensityBands* intensity = nullptr, const QcTuning& tuning = QcTuning());
// Writes the element (SCE or CPE by the channel count); returns its bits.
int32_t qcWriteElement(bit_buf* b, int32_t tag, const QcElement* element);
