// Intensity stereo decision and the rewriting of the pair's bands.
#include "intensity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Positions are kept within +-30 (a level ratio of 45 dB), so that the step
// between any two intensity bands stays within the scalefactor book.
const int32_t kMaxPosition = 30;

}  // namespace

bool intensityConfigure(int32_t sampleRate, int32_t bitRatePerChannel, IntensityConfig* config) {
  std::memset(config, 0, sizeof(*config));
  // Only the cores of HE-AAC at 16 kbit/s per channel and under: there the
  // side signal of a pair is mostly dropped for want of bits, and each
  // channel's level moves by up to 1.5 dB with it. Above, the pair keeps its
  // side well enough.
  if (sampleRate > 24000 || bitRatePerChannel > 16000) return false;
  // Any band may be an intensity band, down to the lowest: a band whose two
  // channels correlate at 0.97 or more loses at most 6% of its energy to
  // the difference the decoder cannot rebuild, which at these rates is
  // under the band's noise.
  config->minCorrelation = 0.97f;
  return true;
}

void intensityApplyElement(const IntensityConfig& config, IntensityState* state, PsyOutChannel* l,
                           PsyOutChannel* r, PsyOutElement* el, IntensityBands* out) {
  std::memset(out, 0, sizeof(*out));
  const int32_t n = l->bandsPerGroup;
  const bool isShort = l->windowSequence == kEightShortSequence;
  const int32_t maxSfb = std::min(l->maxSfb, r->maxSfb);
  // Every band mid/side: the mask is sent per band, so that intensity bands
  // can leave it (a marked intensity band would flip its sign).
  if (el->msMaskPresent == 2) {
    el->msMaskPresent = 1;
    for (int32_t g = 0; g < l->numGroups; ++g)
      for (int32_t b = 0; b < maxSfb; ++b) el->msUsed[g][b] = 1;
  }
  int32_t w = 0;
  for (int32_t g = 0; g < l->numGroups; ++g) {
    for (int32_t b = 0; b < maxSfb; ++b) {
      const int32_t lo = l->bandOffsets[b], hi = l->bandOffsets[b + 1];
      const int32_t idx = g * n + b;
      const bool ms = el->msMaskPresent == 1 && el->msUsed[g][b];
      // The band's left and right lines (mid/side bands hold M and S: L = M + S, R = M - S).
      double eL = 0.0, eR = 0.0, cross = 0.0;
      for (int32_t k = w; k < w + l->groupLen[g]; ++k) {
        for (int32_t i = lo; i < hi; ++i) {
          const int32_t line = (isShort ? k * 128 : 0) + i;
          const double a = l->spectrum[line], c = r->spectrum[line];
          const double x = ms ? a + c : a, y = ms ? a - c : c;
          eL += x * x;
          eR += y * y;
          cross += x * y;
        }
      }
      if (eL <= 0.0 || eR <= 0.0) continue;
      const double correlation = cross / std::sqrt(eL * eR);
      // Few lines agree by chance more often (the chance correlation of n
      // unrelated lines spreads as 1 / sqrt(n)): under 16 lines the band
      // must come closer to 1 by that measure.
      const int32_t lines = (hi - lo) * l->groupLen[g];
      const double needed = 1.0 - (1.0 - config.minCorrelation) * std::sqrt(std::min(1.0, lines / 16.0));
      if (std::fabs(correlation) < needed) continue;
      // The decoder's second channel is the first times 2^(-position / 4),
      // so position = 2 log2(eL / eR) gives the level ratio.
      const double exact = 2.0 * std::log2(eL / eR);
      if (std::fabs(exact) > kMaxPosition) continue;
      const double wanted = exact + (isShort ? 0.0 : state->carry[b]);
      const int32_t position =
          std::max(-kMaxPosition, std::min(kMaxPosition, static_cast<int32_t>(std::lround(wanted))));
      if (!isShort)
        state->carry[b] = static_cast<float>(std::max(-1.0, std::min(1.0, wanted - position)));
      const bool inPhase = cross >= 0.0;
      const double sign = inPhase ? 1.0 : -1.0;
      const double ratio = std::exp2(-0.5 * position);  // decoded energy of the second channel over the first's
      // The sum's energy, and the gain that gives the two decoded channels
      // the pair's energy together (the position's rounding is shared).
      double eSum = 0.0;
      for (int32_t k = w; k < w + l->groupLen[g]; ++k) {
        for (int32_t i = lo; i < hi; ++i) {
          const int32_t line = (isShort ? k * 128 : 0) + i;
          const double a = l->spectrum[line], c = r->spectrum[line];
          const double s = ms ? 2.0 * (sign > 0.0 ? a : c) : a + sign * c;  // L + R = 2M, L - R = 2S
          eSum += s * s;
        }
      }
      if (eSum <= 0.0) continue;
      const double target = (eL + eR) / (1.0 + ratio);
      const double gain = std::sqrt(target / eSum);
      for (int32_t k = w; k < w + l->groupLen[g]; ++k) {
        for (int32_t i = lo; i < hi; ++i) {
          const int32_t line = (isShort ? k * 128 : 0) + i;
          const double a = l->spectrum[line], c = r->spectrum[line];
          const double s = ms ? 2.0 * (sign > 0.0 ? a : c) : a + sign * c;  // L + R = 2M, L - R = 2S
          l->spectrum[line] = static_cast<float>(gain * s);
          r->spectrum[line] = 0.0f;
        }
      }
      // Thresholds of the two channels (a mid/side band holds half the
      // smaller of them); the first channel's noise reaches the second
      // scaled by the ratio, so it must stay under both.
      const double tL = ms ? 2.0 * l->threshold[idx] : l->threshold[idx];
      const double tR = ms ? 2.0 * r->threshold[idx] : r->threshold[idx];
      const double qL = ms ? 2.0 * l->quietThreshold[idx] : l->quietThreshold[idx];
      const double qR = ms ? 2.0 * r->quietThreshold[idx] : r->quietThreshold[idx];
      const float oldEnergy = l->energy[idx];
      l->energy[idx] = static_cast<float>(target);
      l->threshold[idx] = static_cast<float>(std::min(tL, tR / ratio));
      l->quietThreshold[idx] = static_cast<float>(std::min(qL, qR / ratio));
      l->spreadEnergy[idx] = oldEnergy > 0.0f ? static_cast<float>(l->spreadEnergy[idx] * (target / oldEnergy)) : 0.0f;
      r->energy[idx] = 0.0f;
      r->spreadEnergy[idx] = 0.0f;
      el->msUsed[g][b] = 0;
      out->book[g][b] = inPhase ? kAacIntensityInPhase : kAacIntensityOutOfPhase;
      out->position[g][b] = position;
      ++out->count;
    }
    w += l->groupLen[g];
  }
  // The mask as the psychoacoustic model would send it: none when no band
  // is left in mid/side, "all" when every band is.
  if (el->msMaskPresent == 1) {
    int32_t used = 0;
    for (int32_t g = 0; g < l->numGroups; ++g)
      for (int32_t b = 0; b < maxSfb; ++b) used += el->msUsed[g][b] != 0;
    el->msMaskPresent = used == 0 ? 0 : used == l->numGroups * maxSfb ? 2 : 1;
  }
}
