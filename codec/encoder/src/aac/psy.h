// Psychoacoustic model of the AAC-LC core: per frame and channel the window
// sequence (through block switching), the MDCT spectrum, band energies,
// masking thresholds with spreading, threshold in quiet and pre-echo control,
// spread energies, the short windows regrouped by their window groups, and
// for a channel pair the per-band mid/side decision.
//
// Input samples are in the scale of 16-bit sample values.
#pragma once

#include <cstdint>

#include "aac_writer.h"
#include "block_switch.h"
#include "transform.h"
#include "tns.h"

enum {
  kPsyBands = 120,      // one long frame's bands or eight short windows' bands
  kPsyFrame = 1024,
  kPsyHistory = 2624,   // samples per channel; the newest 1024 at [1600, 2624)
  kPsyNewest = 1600,
};

// Least SNR of a band at the top of the coded bandwidth (the last 3 kHz under
// the low-pass, from a low-pass of 15 kHz up) that holds more than its
// threshold in quiet: 2 dB.
const float kPsyTopBandSnr = 0.63095734f;

// How much deeper under its energy (dB) a fully tonal band's threshold lies
// where a steady tone dominates a long block (see psy.cpp).
const double kPsyTonalSnrDb = 24.0;

// One configuration for long blocks and one for short blocks.
struct PsyConfiguration {
  int32_t sampleRate;
  int32_t numBands;
  int32_t activeBands;     // bands up to the low-pass line
  int32_t altActiveBands;  // for the reduced analysis
  int32_t topBand;         // first band of the bandwidth's top (see kPsyTopBandSnr); numBands: none
  const uint16_t* bandOffsets;  // numBands + 1 borders
  float thrQuiet[kAacMaxBands];
  float lineDensity[kAacMaxBands];  // lines per Bark of each band (one window)
  float spreadLowThr[kAacMaxBands], spreadHighThr[kAacMaxBands];
  float spreadLowEn[kAacMaxBands], spreadHighEn[kAacMaxBands];
  float maxAllowedIncrease;
  float minRemaining;
  int32_t lowpassLine;
  int32_t altLowpassLine;
  float clipEnergy;
  float ratio;
  // Summed masking (psySetSummedMasking): every band's threshold is the sum
  // of all bands' thresholds weighted by maskWeight[band][masker]; off
  // (maskWeight unused) when false.
  bool summedMask;
  float maskWeight[kAacMaxBands][kAacMaxBands];
  TnsConfig tns;
};

struct PsyData {
  float history[kPsyHistory];
  BlockSwitchingControl blockSwitching;
  int32_t windowSequence;
  int32_t windowShape;
  int32_t previousWindowShape;
  float prevThr[kPsyBands];
  float thr[kPsyBands];
  float energy[kPsyBands];
  float energy2[kPsyBands];  // energies of the spectrum before the low-pass
  float preEchoRatio[kPsyBands];
  float spreadEnergy[kPsyBands];
  float quiet[kPsyBands];  // the threshold in quiet each band was given
  float spectrum[1024];
  int32_t reducedAnalysis;
  int32_t maxBand;
  TnsInfo tns;  // the filters of the frame analysed last
  float tnsNoise[kPsyBands];   // noise gain of each window's bands (1 without a filter)
  float tnsSignal[kPsyBands];  // each window's band energies before the filter
  // Tonality of the long analysis: the spectra (magnitudes, then the real
  // and imaginary parts of the unit phasors, up to the low-pass line) of the
  // newest measured block and the block before (chaosSpectrum[0], [1]; the
  // one before that while a measure runs), how many blocks were seen (0-2),
  // and each long band's tonality (0 noise-like .. 1 tonal) of the newest.
  float chaosSpectrum[2][3 * kPsyFrame];
  float chaosOlder[3 * kPsyFrame];
  int32_t chaosFrames;
  int32_t tonalityValid;  // tonality holds a measure (two frames before seen)
  float tonality[kPsyBands];
  float tonePower[2][kPsyBands];  // the measure's long band powers of the newest block and the one before
};

// What the quantiser needs of one channel; bands are laid out group after
// group (bandsPerGroup entries each), lines in window order.
struct PsyOutChannel {
  int32_t windowSequence;
  int32_t windowShape;
  int32_t numGroups;
  int32_t groupLen[kAacMaxGroups];
  int32_t bandsPerGroup;  // bands of the layout (long or short)
  int32_t maxSfb;
  const uint16_t* bandOffsets;
  const float* lineDensity;  // lines per Bark of each band of one window
  int32_t topBand;           // first band of the bandwidth's top, coded where it holds signal
  float energy[kPsyBands];
  float threshold[kPsyBands];
  float spreadEnergy[kPsyBands];
  float quietThreshold[kPsyBands];  // the threshold in quiet: no band is coded finer
  float spectrum[1024];  // filtered where tns has a filter
  TnsInfo tns;
  // Per band of each group, how much the decoder's TNS filters raise the
  // quantisation noise there (1 in bands without a filter).
  float tnsGain[kPsyBands];
  // Per band of each group, the signal's energy over the filtered one.
  float tnsSignalRatio[kPsyBands];
  // Per group: 1 where it holds a window of an attack that temporal noise
  // shaping filters (see kTnsAttackThreshold), 0 elsewhere.
  uint8_t tnsAttack[kAacMaxGroups];
};

struct PsyOutElement {
  int32_t commonWindow;
  int32_t msMaskPresent;  // 0 none, 1 per band, 2 all bands
  uint8_t msUsed[kAacMaxGroups][kAacMaxBands];
};

struct PsyState {
  int32_t numChannels;
  int32_t sampleRate;
  int32_t bandwidth;
  PsyConfiguration longConfig;
  PsyConfiguration shortConfig;
  PsyData* channels[12];
  TransformObject* transform;
  int32_t tonalThresholds;        // psySetTonalThresholds was called
  float* chaosFftTable;           // the real FFT's table of one long block
  float chaosWindow[2 * kPsyFrame];  // the analysis window of the tonality measure
};

// Builds the configurations for the bitrate per channel and the bandwidth,
// and the per-channel records; 0, or 1 for no channel or an unknown rate,
// 3 when memory runs out. tnsMask switches temporal noise shaping on: the
// values 2 and 8 for long windows, 1 and 4 for short ones.
int psyInit(PsyState** out, int32_t bitRate, int32_t sampleRate, int32_t bandwidth, int32_t numChannels,
            int32_t tnsMask = 0);
void psyDelete(PsyState** state);
// Thresholds from masking summed over all bands (see psy.cpp), for plain
// streams at low bitrates.
void psySetSummedMasking(PsyState* state);

// log2(e / t) where the energy e lies over the threshold t, else 0: a band's
// bits per line at that threshold.
double psyPositiveLog2(double e, double t);
// Adds the mid and side energies of band b of window group g (its first
// window w) of a common-window pair to *eM and *eS.
void psyBandMidSideEnergy(const PsyOutChannel* l, const PsyOutChannel* r, int32_t g, int32_t w, int32_t b, double* eM,
                          double* eS);
// Turns band b of window group g (its first window w) of a common-window pair
// into mid (L + R) / 2 in l and side (L - R) / 2 in r, with the band's records:
// energies eM and eS, the common threshold tMs, the larger TNS noise gain.
void psyBandToMidSide(PsyOutChannel* l, PsyOutChannel* r, int32_t g, int32_t w, int32_t b, double eM, double eS,
                      double tMs);

// Tonal thresholds (see psy.cpp), for plain streams: where a steady tone
// dominates a long block, the bands about it lie deeper under their energy by
// their tonality. Without the call the tonality is not measured.
void psySetTonalThresholds(PsyState* state);

// How far (dB) the threshold in quiet lies under its curve at a bitrate
// per channel: with more bits, quiet detail near it is affordable.
double psyQuietLoweringDb(double bitsPerChannel);
// Lowers the threshold in quiet of every band by db (psyInit lowers it by
// psyQuietLoweringDb of the rate per channel).
void psyLowerQuietThreshold(PsyState* state, double db);
// Lowers the threshold in quiet of the bands that reach above hz by db more.
void psyLowerQuietThresholdAbove(PsyState* state, double hz, double db);
// Fills one configuration (exposed for tests).
int psyInitConfiguration(PsyConfiguration* config, int32_t sampleRate, int32_t bandwidth, int32_t isShort);

// Takes one frame of interleaved input (stride = the channel count of the
// whole input) into a channel's history.
void psyInput(PsyData* data, const float* input, int32_t stride, float gain);

// Where temporal noise shaping filtered a short window's band, the quantiser
// codes the filtered spectrum and the decoder's filter raises the noise left
// there by the band's tnsGain, so the output thresholds are the signal's
// divided by the square of that gain (its noise gathers ahead of the attack
// too). Long windows' filtered bands are plain bands here (tnsGain 1): their
// thresholds were lowered by the gain in the analysis. The threshold
// adjustment and the bit reservoir see the bands as they would without the
// filter: psyTnsSignalLevel(ch, true) scales the filtered bands' spectrum
// and energies up to the signal's energies and their thresholds up to the
// signal's; psyTnsSignalLevel(ch, false) scales
// them back for the quantiser, thresholds included, so the noise an
// adjusted threshold allows is lowered by the filter's gain.
void psyTnsSignalLevel(PsyOutChannel* channel, bool up);

// One frame of one element (1 or 2 channels). Returns 0.
int psyMain(PsyState* state, int32_t numChannels, PsyData* const* data, PsyOutChannel* const* out,
            PsyOutElement* element);

// Tonality of each long band of a channel's block (the 2048 samples the long
// transform reads), into data->tonality, from how well each line's magnitude
// and phase follow on linearly from the two blocks before (exposed for
// tests).
void psyChaosTonality(PsyState* state, PsyData* data);

// Band perceptual entropy: PE, constant part and active lines of one band.
void psyBandPe(float energy, float threshold, float activeLines, float* pe, float* constPart);
