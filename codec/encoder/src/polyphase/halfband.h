// 2:1 half-band decimator for a signal that is needed only up to a pass-band
// edge below the output's Nyquist frequency (the HE-AAC encoder's core,
// which codes nothing above the SBR crossover).
//
// The low-pass is a Kaiser-window half-band filter: its transition band lies
// symmetrically about the output's Nyquist frequency, from the pass edge P
// to inRate / 2 - P, so every second tap but the centre is zero, and the
// filter is symmetric. What aliases through the transition band lands above
// P. The converter evaluates only the outputs it keeps (every second input
// position), with each symmetric pair of inputs added before it is weighted:
// about a quarter of the multiplies of a plain filter of the same length.
//
// Block structure: fixed output (as the polyphase kinds' structure 2): every
// run yields exactly the output block; the converter says how many input
// frames the next run needs (2B - 1 on the first run, 2B after). Output n
// takes input frames up to 2n, with silence in front of the first sample;
// its delay is (length - 1) / 4 output samples, a whole number of input
// samples ((length - 1) / 2, odd).
#pragma once

#include <cstdint>

#include "errorhnd.h"

struct HalfBandDecimator;

struct HalfBandDesign {
  int32_t length;     // taps of the full filter, 4 * halfTaps - 1
  int32_t halfTaps;   // non-zero taps on each side of the centre
  double passEdge;    // Hz
  double stopEdge;    // Hz (inRate / 2 - passEdge)
  double beta;        // Kaiser window parameter
};

// Creates a decimator from inRate to inRate / 2 (inRate even) of channels
// interleaved channels, for fixed output blocks of outBlockSamples samples
// (all channels). passEdge (Hz) not above zero means 0.45 of the output rate;
// it must lie below a quarter of inRate. attenuation (dB) not above zero
// means 90. The pass band has the gain given. Returns null or an error chain.
CodecError* halfBandCreate(HalfBandDecimator** out, uint32_t inRate, int32_t channels,
                           int32_t outBlockSamples, double passEdge, double attenuation, float gain);

void halfBandDelete(HalfBandDecimator* h);

// Runs one block of inSamples interleaved samples (null input is silence);
// the count must be the one the decimator asked for. On success *out points
// at the decimator's output buffer with *outSamples samples, and
// *nextInSamples is what the next run must supply.
CodecError* halfBandRun(HalfBandDecimator* h, const float* in, int32_t inSamples, float** out,
                        int32_t* outSamples, int32_t* nextInSamples);

// Input samples (all channels) the next run must supply.
int32_t halfBandNextInput(const HalfBandDecimator* h);

// Delay in output sample periods: (length - 1) / 4.
double halfBandDelay(const HalfBandDecimator* h);

void halfBandGetDesign(const HalfBandDecimator* h, HalfBandDesign* design);

// The filter's taps for tests: *centre gets the centre tap and side[k - 1]
// (k = 1 .. halfTaps) the tap k * 2 - 1 places either side of it.
void halfBandGetTaps(const HalfBandDecimator* h, float* centre, float* side);
