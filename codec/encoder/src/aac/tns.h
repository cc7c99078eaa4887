// Temporal noise shaping of the encoder: per window, a linear predictor over
// frequency (the spectrum's autocorrelation over the TNS range, Levinson-
// Durbin up to order 12 for long windows and 7 for short ones) is switched on
// when its prediction gain is high enough, i.e. when the signal's temporal
// envelope within the window is far from flat (an attack, a click). The
// reflection coefficients are quantised with the arcsine mapping the decoder
// inverts, and the spectrum is filtered with the quantised predictor's
// error filter, so the decoder's all-pole filter shapes the quantisation
// noise in time like the signal.
#pragma once

#include <cstdint>

// A short window gets a filter only when its energy over the TNS range is
// more than this many times the window's before it (an onset).
const double kTnsOnsetRise = 2.0;
// ... and its energy there is at least this share of the frame's loudest
// window: quiet windows ahead of the attack, whose energy rises by chance,
// get none (their filters shaped tone noise and cost the frame bits; at
// 64 kbit/s they raised the pre-echo by 2 dB).
const double kTnsOnsetShare = 0.1;
// With this many bits a second per channel or more the share is lowered to
// kTnsOnsetShareRich, so the window that holds only the first samples of
// an attack in its last quarter (a few percent of the attack window's
// energy, all of its noise ahead of the attack) is filtered too: castanet
// pre-echo at 128 kbit/s stereo went from 5.7 to 6.9 dB below the unfiltered
// coding. Below that rate it stays: at 64 kbit/s the same windows' filters,
// with noise gains of 16 to 23, left their noise at the aliasing image
// ahead of the click, and the pre-echo gain fell from 9.4 to 1.6 dB.
const double kTnsOnsetShareRich = 0.01;
const int32_t kTnsRichBitsPerChannel = 48000;
// The windows of an attack in a short frame: each window with a filter and
// the one before it, which holds the attack's first samples in its last
// quarter. Their noise reaches ahead of the attack: a filter gathers its
// window's noise at the attack and at the attack's aliasing image, partly or
// wholly ahead of it, and the window before spreads its noise over its whole
// length. Their groups' thresholds are lowered by kTnsAttackThreshold, and
// the rate control raises them by kTnsAttackRaiseShare of what it raises the
// other bands by: at 64 kbit/s stereo it raised an attack frame's thresholds
// far above the bands' own, which undid the filtered groups' lowering and
// left their noise at the images ahead of the clicks. Castanet pre-echo on
// the mean of four click trains: 5.6 to 7.5 dB below the unfiltered coding
// at 64 kbit/s, 5.3 to 12.6 dB at 128 kbit/s; factors of 0.2 to 0.4 and
// shares of 0.1 to 0.3 all gave 6.6 to 7.6 dB and 12 to 17 dB.
const float kTnsAttackThreshold = 0.35f;
const float kTnsAttackRaiseShare = 0.25f;

enum {
  kTnsMaxOrderLong = 12,
  kTnsMaxOrderShort = 7,
  kTnsMaxWindows = 8,
};

// The filter of one window (the encoder uses at most one filter a window).
struct TnsWindow {
  int32_t numFilters;    // 0 or 1
  int32_t coefRes;       // 1: 4-bit coefficients, 0: 3-bit
  int32_t length;        // bands covered, from the top of the window's band list down
  int32_t order;         // 1 to the configuration's maximum
  int32_t direction;     // 0: the filter runs upward in frequency
  int32_t coefCompress;  // 1: each coefficient is sent with one bit less
  int8_t coef[kTnsMaxOrderLong];  // quantised reflection coefficients
};

// The TNS data of one channel as the bitstream carries it.
struct TnsInfo {
  int32_t present;     // some window has a filter
  int32_t numWindows;  // 1 long window or 8 short ones
  TnsWindow window[kTnsMaxWindows];
};

// The TNS range and switch of one window length at one sampling rate.
struct TnsConfig {
  int32_t active;         // 0: TNS never switches on for this window length
  int32_t maxOrder;
  int32_t numBands;       // bands of the window (the top the filter length counts from)
  int32_t startBand;      // first band filtered
  int32_t stopBand;       // band after the last one filtered (TNS limit and bandwidth)
  const uint16_t* bandOffsets;
  float gainThreshold;    // prediction gain that switches the filter on
  float onsetShare;       // short windows: share of the loudest window an onset window needs
  float lagWindow[kTnsMaxOrderLong + 1];  // smoothing of the autocorrelation
};

// Fills the configuration for the sampling rate, the bands coded (activeBands)
// and the window length; active 0 leaves TNS off. 0, or 1 for an unknown rate.
int tnsInitConfig(TnsConfig* config, int32_t sampleRate, int32_t activeBands, int32_t isShort, int32_t active);

// Decides the filter of one window from its spectrum (128 or 1024 lines);
// returns 1 when the filter is switched on. Bands whose energy stays within
// quiet[band] (the threshold in quiet; null: none) take no part. Writes the
// prediction gain when gain is not null.
int tnsDetect(const TnsConfig* config, const float* spectrum, const float* quiet, TnsWindow* window, float* gain);

// The first band a window's filter covers (it reaches up to the top of the
// TNS range).
int32_t tnsFirstBand(const TnsConfig* config, const TnsWindow* window);

// How much the decoder's filter raises white quantisation noise in each
// band of the window (gains[b] for b < config->numBands; 1 outside the
// filtered range): a line's noise passes through as much of the all-pole
// filter's impulse response as fits between the bottom of the filtered range
// and the line, so the first lines of the range are raised less than the
// rest. The thresholds of the filtered bands are lowered by it, so the
// shaped noise keeps their level.
void tnsBandNoiseGains(const TnsConfig* config, const TnsWindow* window, float* gains);

// The second channel of a pair takes the first channel's filter when both
// filter a window and their quantised coefficients differ by at most one step
// each, so both channels' noise follows one temporal envelope.
void tnsSync(TnsWindow* second, const TnsWindow* first);

// Filters the window's spectrum in place with the filter's error filter over
// the lines the decoder's filter covers (none when the window has no filter).
void tnsFilter(const TnsConfig* config, float* spectrum, const TnsWindow* window);

// The filter over the lines the decoder's filter covers in a channel that
// codes maxSfb bands: the error filter (inverse false, what the encoder and
// the decoder's long-term prediction apply), or the decoder's all-pole
// synthesis filter that undoes it (inverse true).
void tnsFilterCoded(const TnsConfig* config, float* spectrum, const TnsWindow* window, int32_t maxSfb, bool inverse);

// The reflection coefficient of a quantised index at a coefficient
// resolution (3 or 4 bits): the mapping the decoder applies.
float tnsDequantise(int32_t index, int32_t resolutionBits);
