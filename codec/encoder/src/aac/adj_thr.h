// Threshold adjustment: raises (or lowers) the psychoacoustic thresholds of
// one element so that its perceptual entropy meets the bits granted for the
// frame, with the bit-reservoir factor, running PE bounds, minimum-SNR
// adaptation and hole avoidance.
#pragma once

#include <cstdint>

#include "errorhnd.h"
#include "psy.h"

enum { kAdjThrMaxElements = 15 };

// Largest noise-to-energy ratio of a band that hole avoidance keeps while
// bits are short: 1 dB of SNR.
const float kAdjThrHoleSnr = 0.79432823f;

// Plain streams at 32 kbit/s per channel and under keep a dominant band
// (one holding kAdjThrDominantShare of its channel's energy or more) at
// kAdjThrDominantSnr of SNR at least, and the two bands on each side of it
// at noise kAdjThrDominantNeighbourSnr under its energy at most.
const float kAdjThrDominantShare = 0.3f;
const float kAdjThrDominantSnr = 0.0015848932f;          // 28 dB
const float kAdjThrDominantNeighbourSnr = 0.001f;        // 30 dB
const int32_t kAdjThrDominantNeighbours = 2;

// Pairs of plain streams above this bitrate per channel give the mid what
// an empty side does not need (adjThrMidSideForEmptySides and the noise
// shares of adjustThresholds). At it and under, where bits are short, the
// mid's finer step held the attacks that temporal noise shaping filters (the
// castanet trains' pre-echo at 64 kbit/s in stereo rose 5 dB with it).
const int32_t kAdjThrShareSidesAbove = 32000;

// Plain streams at 20 kbit/s per channel and under (no hole avoidance
// there): a band whose raised threshold passes kAdjThrLeastSnr of its
// energy (5 dB of SNR) is left out. Coded under it, a band removes little of
// its noise for its bits, which buy more in the bands below.
const float kAdjThrLeastSnr = 0.31622777f;

struct AdjThrElementState {
  float peMin;
  float peMax;
  float peOffset;
  uint8_t ahEnabled;
  int32_t startSfbLong;
  int32_t startSfbShort;
  float minSnr;  // hole avoidance: largest noise-to-energy ratio of a coded band
  uint8_t densityRise;  // thresholds rise by lines per Bark (else through fourth roots)
  uint8_t guardDominant;  // dominant bands and their neighbours keep a least SNR (see above)
  float leastSnr;  // kAdjThrLeastSnr where bands under it are left out, else 0
  float maxRed;
  float startRatio;
  float maxRatio;
  float redRatioFac;
  float redOffs;
  float meanPe;  // running mean of the element's PE, for the reservoir's spending
  bool shareSides;  // a pair's empty side leaves its bits to the mid (see adjThrSharesSides)
};

struct AdjThrState {
  float bitresParams[16];  // long group then short group of eight
  AdjThrElementState* element[kAdjThrMaxElements];
  float lastResortTarget;
  bool plainStream;  // no SBR over the core: low rates rise by lines per Bark too
  // The stream's bitrate per channel, and how much lower (dB) than its
  // channels' bits set it the psychoacoustic model holds its threshold in
  // quiet (see adjThrSetQuietLowering).
  float quietBitsPerChannel;
  float quietLoweredDb;
};

// Per band of each channel of the element, after adjustThresholds.
struct AdjThrBands {
  float minSnr[2][kPsyBands];
  uint8_t ahFlag[2][kPsyBands];
  float peBefore;     // element PE of the psychoacoustic thresholds
  float pe;           // element PE after the adjustment
  float desiredPe;
  int32_t desiredBits;
};

CodecError* adjThrNew(AdjThrState** out, int32_t elements);
void adjThrDelete(AdjThrState* state);
void adjThrInit(AdjThrState* state, float meanPe, const int32_t* elementBitratesPerChannel, int32_t elementCount);
void adjThrSetLastResortTarget(AdjThrState* state, float value);
// Marks the stream as plain (no SBR): set before adjThrInit.
void adjThrSetPlainStream(AdjThrState* state, bool plain);
// The psychoacoustic model's threshold in quiet lies loweredDb under where
// a bitrate of bitsPerChannel puts it (psyLowerQuietThreshold): room for a
// pair whose bits one channel takes. Each element's frame raises it back to
// where the bits of the channels that need them put it.
void adjThrSetQuietLowering(AdjThrState* state, float bitsPerChannel, float loweredDb);

inline float bitsToPe(float bits) { return bits * 1.18f; }
inline float peToBits(float pe) { return pe / 1.18f; }

// The bit-reservoir factor of a frame.
float bitresCalcBitFac(const AdjThrState* state, const AdjThrElementState* element, int32_t bitresBits,
                       int32_t maxBitresBits, float pe, int32_t windowSequence, int32_t avgBits, float maxBitFac);
// Moves the running PE bounds toward the frame's PE.
void adjustPeMinMax(float pe, float* peMin, float* peMax);

// Bits for one element's frame: the threshold adjustment's desired bits,
// raised for a frame much harder than the running mean by part of the
// reservoir. When the next frame (already analysed) is hard too, the two
// share what the reservoir holds, so the frame after a transient is not left
// with the mean share alone. Updates the running mean PE.
int32_t bitresFrameBits(AdjThrState* state, int32_t elementIndex, float pe, float nextPe, const AdjThrBands& bands,
                        int32_t bitresBits, int32_t maxBitresBits);

// Band PE sums of one channel; the active lines per band come from the
// spectrum's form factor. Returns the channel's PE.
float calcChannelPe(const PsyOutChannel* ch, const float* thresholds, float* bandPe, float* bandLines,
                    float* constPart);

// A common-window pair's bands that the psychoacoustic model left in
// left/right although their side lies under its threshold: priced with the
// side uncoded and its share of the noise given to the mid (as
// adjustThresholds does), mid/side costs less wherever the channels are
// (nearly) alike, and such bands are turned to mid/side in place (spectra,
// energies, thresholds and the element's mask).
void adjThrMidSideForEmptySides(PsyOutChannel* left, PsyOutChannel* right, PsyOutElement* element);
// Whether the element's pair gives the mid what an empty side does not need.
bool adjThrSharesSides(const AdjThrState* state, int32_t elementIndex);
// Adjusts the thresholds of the element's channels in place.
void adjustThresholds(AdjThrState* state, int32_t elementIndex, PsyOutChannel* const* channels, int32_t numChannels,
                      const PsyOutElement* element, int32_t avgBits, int32_t bitresBits, int32_t maxBitresBits,
                      float maxBitFac, AdjThrBands* result);
