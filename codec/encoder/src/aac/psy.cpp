// Psychoacoustic model: configurations, long and short analysis, regrouping
// of short windows and the mid/side decision of a channel pair.
#include "psy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aactables.h"
#include "audiospecificconfig.h"
#include "cfftn.h"

namespace {

const float kHugeThreshold = 3.4028233e36f;  // history that sets no limit
const float kLargestFloat = 3.4028235e38f;

// Absolute threshold of hearing in dB SPL (f in Hz).
double athDb(double f) {
  const double k = std::max(f, 20.0) / 1000.0;
  return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
}

double bark(double f) { return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0)); }

// Threshold in quiet: the input is in the scale of 16-bit sample values, and
// a full-scale sine (amplitude 32768) is taken as 92 dB SPL. Such a sine puts
// 2^50 of energy into a long spectrum (the transform's gain is N/2 per line
// pair, doubled by the caller), and a 64th of that into one short window. The
// threshold is applied a few dB under the curve, which is the threshold of
// young ears and so errs on the side of coding, and the curve's steep rise above
// 15 kHz is capped: the low-pass sets the coded bandwidth, not the ear model.
// The threshold counts per line (a band of noise at the curve's level per line
// is as loud as a tone at it). Higher bitrates lower it further (see psyInit).
const double kFullScaleSineEnergy = 1125899906842624.0;  // 2^50
const double kFullScaleSpl = 92.0;
const double kQuietMarginDb = 6.0;
const double kQuietCapDb = 45.0;

// The top of the coded bandwidth: where the low-pass lies at 15 kHz or
// above, in its last 3 kHz the threshold in quiet is held 2 dB under the
// band's energy, so quiet highs (music's upper harmonics, cymbals) are coded
// coarsely instead of left out and the decoded bandwidth reaches the
// low-pass. The curve there lies above such highs (its rise past 15 kHz is
// only capped), which at 128 kbit/s left real music 14.5 kHz wide. Bands more
// than 20 dB under the curve stay uncoded: they add nothing to what is heard
// and would cost every frame its bits (a quiet piano at 96 kbit/s keeps its
// highs to the low-pass at this depth, not at 12 dB). Lower low-passes are
// those of short bits, which the top's bands would only take from louder ones.
const double kTopBandHz = 3000.0;
const double kTopBandLowpassHz = 15000.0;
const float kTopBandFloor = 0.01f;  // 20 dB

// Tonality (psyChaosTonality) and its use: a band whose lines follow on from
// the two blocks before it in magnitude and phase (a steady partial) masks
// noise far less than a noise-like band of the same energy, so a tonal band's
// threshold lies deeper under its energy. The measure's unpredictability u (0
// for a steady line, up to 1) maps to a tonality t = -0.299 - 0.43 ln(u)
// within [0, 1].
//
// The deeper threshold is given where a steady tone dominates the block:
// bands within kTonalReach of a band that holds, with its two neighbours,
// kTonalShare of the block's power, within kTonalSteady of the block before,
// lie kPsyTonalSnrDb * t deeper. A loud tone over light noise then keeps
// 44/37/38/36 dB of SNR in its band at presets 5-8 instead of 29/32/30/30,
// and NMR-lite of the LC benchmark's sources is unchanged at every preset.
// Wider use cost NMR-lite margin against ffmpeg, because NMR-lite already
// counts the noise under a loud partial as masked and the bits move from
// bands it counts: every band by its own tonality cost 0.14/0.11/0.00/0.10 dB
// of mean margin at presets 5-8 with 6 dB, 0.28/0.30/0.06/0.28 with 12 dB
// (mostly steady tones under clicks), still 0.17-0.25 with 12 dB taken
// relative to the block's mean tonality; a dominant share of 0.5-0.97 cost
// 0.01-0.09 dB (a steady bass under drums, three tones in mono).
const double kTonalShare = 0.999;
const int32_t kTonalReach = 2;
const double kTonalSteady = 1.2589254;  // 1 dB
const double kTonalMayShare = 0.9;

void spread(float* values, const float* low, const float* high, int32_t bands) {
  for (int32_t b = 1; b < bands; ++b) values[b] = std::max(values[b], values[b - 1] * high[b]);
  for (int32_t b = bands - 2; b >= 0; --b) values[b] = std::max(values[b], values[b + 1] * low[b]);
}

void bandEnergies(const float* spectrum, const PsyConfiguration* c, float* energy, float* formFactor) {
  for (int32_t b = 0; b < c->numBands; ++b) {
    float e = 0.0f, ff = 0.0f;
    if (b < c->activeBands) {
      for (int32_t i = c->bandOffsets[b]; i < c->bandOffsets[b + 1]; ++i) {
        e += spectrum[i] * spectrum[i];
        ff += std::sqrt(std::fabs(spectrum[i]));
      }
    }
    energy[b] = e;
    formFactor[b] = ff;
  }
}

// Thresholds of one block (long frame or one short window) from its
// spectrum: low-pass, energies, thresholds, spreading, threshold in quiet,
// pre-echo control and spread energies on arrays of numBands entries.
// Temporal noise shaping, where allowTns lets it: the spectrum and its
// energies become the filtered ones the quantiser codes. A long window's
// thresholds are lowered by the filter's noise gain per band before the
// spreading and the pre-echo control (its bands are then plain bands to the
// rest of the coder: with the short windows' handling below, the HE-AAC
// preset 14 tone render's last frames took 809 bytes instead of 271 and the
// render 5.4% over its bitrate). A short window's filter comes last: its
// thresholds stay the signal's, and noiseGain and signalEnergy receive the
// filter's noise gain per band and the band energies before the filter.
void analyseBlock(float* spectrum, const PsyConfiguration* c, int32_t reduced, int32_t sequence, float* prevThr,
                  float* thr, float* energy, float* formFactor, float* ratio, float* spreadEnergy, bool allowTns,
                  TnsWindow* tns, const TnsWindow* partnerTns, float* noiseGain, float* signalEnergy, float* quiet,
                  const float* tonality = nullptr, const float* const* tonePower = nullptr) {
  const int32_t lines = c->bandOffsets[c->numBands];
  const int32_t lowpass = reduced ? c->altLowpassLine : c->lowpassLine;
  for (int32_t i = std::max(0, lowpass); i < lines; ++i) spectrum[i] = 0.0f;
  bandEnergies(spectrum, c, energy, formFactor);
  const int32_t active = reduced ? c->altActiveBands : c->activeBands;
  for (int32_t b = 0; b < active; ++b) thr[b] = std::min(energy[b] * c->ratio, c->clipEnergy);
  if (tonality && !reduced) {
    // The measure's band powers of this block and the block before (free of
    // the transform's dependence on a partial's phase).
    const float* now = tonePower[0];
    const float* before = tonePower[1];
    double total = 0.0;
    for (int32_t b = 0; b < active; ++b) total += now[b];
    bool dominated[kAacMaxBands] = {false};
    const auto window = [&](const float* v, int32_t b) {
      return double(v[b]) + (b > 0 ? v[b - 1] : 0.0f) + (b + 1 < active ? v[b + 1] : 0.0f);
    };
    for (int32_t b = 0; b < active && total > 0.0; ++b) {
      const double e = window(now, b), e1 = window(before, b);
      if (e < kTonalShare * total || !(e < e1 * kTonalSteady && e * kTonalSteady > e1)) continue;
      for (int32_t k = std::max(0, b - kTonalReach); k <= std::min(active - 1, b + kTonalReach); ++k) dominated[k] = true;
    }
    for (int32_t b = 0; b < active; ++b)
      if (dominated[b]) thr[b] *= static_cast<float>(std::pow(10.0, -kPsyTonalSnrDb * tonality[b] / 10.0));
  }
  std::memset(tns, 0, sizeof(*tns));
  std::memcpy(signalEnergy, energy, sizeof(float) * c->numBands);
  for (int32_t b = 0; b < c->numBands; ++b) noiseGain[b] = 1.0f;
  const bool isShort = sequence == kEightShortSequence;
  if (!isShort && !reduced && allowTns && tnsDetect(&c->tns, spectrum, c->thrQuiet, tns, nullptr)) {
    if (partnerTns) tnsSync(tns, partnerTns);
    tnsFilter(&c->tns, spectrum, tns);
    bandEnergies(spectrum, c, energy, formFactor);
    tnsBandNoiseGains(&c->tns, tns, noiseGain);
    for (int32_t b = 0; b < active; ++b) thr[b] /= noiseGain[b];
    for (int32_t b = 0; b < c->numBands; ++b) noiseGain[b] = 1.0f;
    std::memcpy(signalEnergy, energy, sizeof(float) * c->numBands);
  }
  if (c->summedMask) {
    float masked[kAacMaxBands];
    for (int32_t b = 0; b < active; ++b) {
      float sum = 0.0f;
      for (int32_t j = 0; j < active; ++j) sum += thr[j] * c->maskWeight[b][j];
      masked[b] = sum;
    }
    std::memcpy(thr, masked, sizeof(float) * active);
  } else {
    spread(thr, c->spreadLowThr, c->spreadHighThr, active);
  }
  for (int32_t b = 0; b < active; ++b) {
    float q = c->thrQuiet[b];
    if (b >= c->topBand && energy[b] * kPsyTopBandSnr > q * kTopBandFloor) q = std::min(q, energy[b] * kPsyTopBandSnr);
    quiet[b] = q;
    thr[b] = std::max(thr[b], q);
  }
  for (int32_t b = active; b < c->numBands; ++b) quiet[b] = c->thrQuiet[b];
  if (!reduced) {
    if (sequence == kLongStopSequence) {
      for (int32_t b = 0; b < active; ++b) prevThr[b] = kHugeThreshold;
    }
    for (int32_t b = 0; b < active; ++b) {
      const float t = thr[b];
      float v = std::min(t, prevThr[b] * c->maxAllowedIncrease);
      v = std::max(v, t * c->minRemaining);
      thr[b] = v;
      prevThr[b] = t;
      ratio[b] = std::max(0.01f, v / (t + 1.1754944e-38f));
    }
    if (sequence == kLongStartSequence) {
      for (int32_t b = 0; b < active; ++b) prevThr[b] = kHugeThreshold;
    }
  }
  if (isShort && !reduced && allowTns && tnsDetect(&c->tns, spectrum, c->thrQuiet, tns, nullptr)) {
    if (partnerTns) tnsSync(tns, partnerTns);
    tnsFilter(&c->tns, spectrum, tns);
    bandEnergies(spectrum, c, energy, formFactor);
    tnsBandNoiseGains(&c->tns, tns, noiseGain);
    for (int32_t b = active; b < c->numBands; ++b) noiseGain[b] = 1.0f;
  }
  for (int32_t b = active; b < c->numBands; ++b) thr[b] = kLargestFloat;
  for (int32_t b = 0; b < c->numBands; ++b) ratio[b] = 1.0f;
  std::memcpy(spreadEnergy, energy, sizeof(float) * c->numBands);
  spread(spreadEnergy, c->spreadLowEn, c->spreadHighEn, active);
}

// Whether three neighbouring bands under the low-pass hold kTonalMayShare of
// a long block's energy.
bool mayDominate(const float* spectrum, const PsyConfiguration* c) {
  float e[kAacMaxBands];
  double total = 0.0;
  for (int32_t b = 0; b < c->activeBands; ++b) {
    float v = 0.0f;
    for (int32_t i = c->bandOffsets[b]; i < std::min<int32_t>(c->bandOffsets[b + 1], c->lowpassLine); ++i)
      v += spectrum[i] * spectrum[i];
    e[b] = v;
    total += v;
  }
  for (int32_t b = 0; b < c->activeBands && total > 0.0; ++b) {
    const double w = double(e[b]) + (b > 0 ? e[b - 1] : 0.0f) + (b + 1 < c->activeBands ? e[b + 1] : 0.0f);
    if (w >= kTonalMayShare * total) return true;
  }
  return false;
}

int32_t highestCodedBand(const float* spectrum, const PsyConfiguration* c) {
  for (int32_t b = c->activeBands - 1; b >= 0; --b) {
    for (int32_t i = c->bandOffsets[b + 1] - 1; i >= c->bandOffsets[b]; --i) {
      if (spectrum[i] != 0.0f) return b + 1;
    }
  }
  return 0;
}

// Energy of a short window's spectrum over the TNS range.
double tnsRangeEnergy(const PsyConfiguration* c, const float* x) {
  double e = 0.0;
  for (int32_t i = c->bandOffsets[c->tns.startBand]; i < c->bandOffsets[c->tns.stopBand]; ++i) e += double(x[i]) * x[i];
  return e;
}

// partner: the first channel of the pair when d is the second.
void analyse(PsyState* s, PsyData* d, const PsyData* partner) {
  const float* block = d->history;
  d->tns.present = 0;
  if (d->windowSequence != kEightShortSequence) {
    d->tns.numWindows = 1;
    const PsyConfiguration* c = &s->longConfig;
    Transform(s->transform, block, d->spectrum, d->windowSequence, d->windowShape, d->previousWindowShape);
    for (int i = 0; i < 1024; ++i) d->spectrum[i] *= 2.0f;
    // The tonality is measured where the thresholds use it, in the frames
    // about short ones (a steady tone that follows an onset is measured from
    // its first long frame on) and in long frames where a tone may dominate
    // (the transform's bands, with a looser share than the threshold's own
    // test): the measure keeps its cost off other frames. Elsewhere its
    // history starts again.
    if (s->tonalThresholds && !d->reducedAnalysis &&
        (d->windowSequence != kOnlyLongSequence || mayDominate(d->spectrum, c)))
      psyChaosTonality(s, d);
    else
      d->chaosFrames = d->tonalityValid = 0;
    // A stop frame follows the short windows of an attack: its filter would
    // shape the noise of the decay, not that ahead of an attack.
    const bool allow = d->windowSequence != kLongStopSequence;
    const float* tonePower[2] = {d->tonePower[0], d->tonePower[1]};
    analyseBlock(d->spectrum, c, d->reducedAnalysis, d->windowSequence, d->prevThr, d->thr, d->energy, d->energy2,
                 d->preEchoRatio, d->spreadEnergy, allow, &d->tns.window[0],
                 partner ? &partner->tns.window[0] : nullptr, d->tnsNoise, d->tnsSignal, d->quiet,
                 s->tonalThresholds && d->tonalityValid ? d->tonality : nullptr, tonePower);
    d->tns.present = d->tns.window[0].numFilters;
    d->maxBand = highestCodedBand(d->spectrum, c);
  } else {
    const PsyConfiguration* c = &s->shortConfig;
    const int32_t n = c->numBands;
    d->maxBand = 0;
    if (s->tonalThresholds) psyChaosTonality(s, d);
    d->tns.numWindows = 8;
    // Filters go to the windows that carry an onset: those whose energy in
    // the TNS range rises well above the window before (the pre-echo ahead
    // of an attack comes from them; in the windows of the decay a filter
    // would cost its bits for nothing). The window before the first is
    // transformed for that (its energy scaled as the windows' are).
    float before[128];
    Transform(s->transform, block + 448 - 128, before, kEightShortSequence, d->previousWindowShape,
              d->previousWindowShape);
    double rangeEnergy[9];
    rangeEnergy[0] = 4.0 * tnsRangeEnergy(c, before);
    double loudest = 0.0;
    for (int32_t w = 0; w < 8; ++w) {
      float* x = d->spectrum + w * 128;
      Transform(s->transform, block + 448 + 128 * w, x, kEightShortSequence, d->windowShape,
                w == 0 ? d->previousWindowShape : d->windowShape);
      for (int i = 0; i < 128; ++i) x[i] *= 2.0f;
      rangeEnergy[w + 1] = tnsRangeEnergy(c, x);
      loudest = std::max(loudest, rangeEnergy[w + 1]);
    }
    for (int32_t w = 0; w < 8; ++w) {
      float* x = d->spectrum + w * 128;
      const bool onset =
          rangeEnergy[w + 1] > kTnsOnsetRise * rangeEnergy[w] && rangeEnergy[w + 1] >= c->tns.onsetShare * loudest;
      analyseBlock(x, c, 0, kEightShortSequence, d->prevThr, d->thr + w * n, d->energy + w * n, d->energy2 + w * n,
                   d->preEchoRatio + w * n, d->spreadEnergy + w * n, onset, &d->tns.window[w],
                   partner ? &partner->tns.window[w] : nullptr, d->tnsNoise + w * n, d->tnsSignal + w * n,
                   d->quiet + w * n);
      if (d->tns.window[w].numFilters) d->tns.present = 1;
      d->maxBand = std::max(d->maxBand, highestCodedBand(x, c));
    }
  }
}

void fillOutput(PsyState* s, PsyData* d, PsyOutChannel* o) {
  o->windowSequence = d->windowSequence;
  o->windowShape = d->windowShape;
  o->maxSfb = d->maxBand;
  std::memcpy(o->spectrum, d->spectrum, sizeof(o->spectrum));
  o->tns = d->tns;
  if (d->windowSequence != kEightShortSequence) {
    const PsyConfiguration* c = &s->longConfig;
    o->numGroups = 1;
    o->groupLen[0] = 1;
    o->tnsAttack[0] = 0;
    o->bandsPerGroup = c->numBands;
    o->bandOffsets = c->bandOffsets;
    o->lineDensity = c->lineDensity;
    o->topBand = c->topBand;
    for (int32_t b = 0; b < c->numBands; ++b) {
      o->energy[b] = d->energy[b];
      o->threshold[b] = d->thr[b] / d->tnsNoise[b];
      o->spreadEnergy[b] = d->spreadEnergy[b];
      o->quietThreshold[b] = d->quiet[b];
      o->tnsGain[b] = d->tnsNoise[b];
      o->tnsSignalRatio[b] = d->energy[b] > 0.0f && d->tnsSignal[b] > 0.0f ? d->tnsSignal[b] / d->energy[b] : 1.0f;
    }
    return;
  }
  const PsyConfiguration* c = &s->shortConfig;
  const BlockSwitchingControl* bs = &d->blockSwitching;
  const int32_t n = c->numBands;
  o->numGroups = bs->noOfGroups;
  o->bandsPerGroup = n;
  o->bandOffsets = c->bandOffsets;
  o->lineDensity = c->lineDensity;
  o->topBand = c->topBand;
  // The windows of an attack: those with a filter and the window before each.
  bool attack[8] = {false};
  for (int32_t k = 0; k < 8; ++k)
    if (d->tns.window[k].numFilters) attack[k] = attack[std::max(0, k - 1)] = true;
  int32_t w = 0;
  for (int32_t g = 0; g < bs->noOfGroups; ++g) {
    o->groupLen[g] = bs->groupLen[g];
    o->tnsAttack[g] = 0;
    for (int32_t k = w; k < w + bs->groupLen[g]; ++k) o->tnsAttack[g] |= attack[k] ? 1 : 0;
    const float attackFactor = o->tnsAttack[g] ? kTnsAttackThreshold : 1.0f;
    for (int32_t b = 0; b < n; ++b) {
      // The windows of a group share a quantiser step, so each leaves about
      // the same noise in its filtered spectrum: the group's threshold is
      // lowered by the largest noise gain among them, and no window's noise
      // comes out above what it would be without the filters. It is lowered
      // by that gain once more, so the signal's threshold of a filtered
      // group falls by the gain too: the filter gathers the window's noise
      // at the attack and at its aliasing image in the window's other
      // quarter, ahead of the attack, so the noise there must be lower than
      // a spread noise could be (with the gain taken once, castanet
      // pre-echo fell by 4.9 dB at 128 kbit/s; taken twice, by 9.5 dB).
      float e = 0.0f, t = 0.0f, se = 0.0f, q = 0.0f, gain = 1.0f, signalE = 0.0f;
      for (int32_t k = w; k < w + bs->groupLen[g]; ++k) {
        q += d->quiet[k * n + b];
        e += d->energy[k * n + b];
        t += d->thr[k * n + b];
        se += d->spreadEnergy[k * n + b];
        gain = std::max(gain, d->tnsNoise[k * n + b]);
        signalE += d->tnsSignal[k * n + b];
      }
      o->energy[g * n + b] = e;
      o->threshold[g * n + b] = t / (gain * gain) * attackFactor;
      o->spreadEnergy[g * n + b] = se;
      o->quietThreshold[g * n + b] = q;
      o->tnsGain[g * n + b] = gain;
      o->tnsSignalRatio[g * n + b] = e > 0.0f && signalE > 0.0f ? signalE / e : 1.0f;
    }
    w += bs->groupLen[g];
  }
}


// Per band of a common-window pair: mid/side when the sum of the two
// channels' bits (line count times log2 of energy over threshold) is lower
// for M = (L + R) / 2 and S = (L - R) / 2, whose threshold is half the
// smaller of the two, so the noise of L = M + S and R = M - S stays below
// both thresholds.
void msDecision(PsyOutChannel* l, PsyOutChannel* r, PsyOutElement* el) {
  const int32_t n = l->bandsPerGroup;
  const int32_t maxSfb = std::max(l->maxSfb, r->maxSfb);
  l->maxSfb = r->maxSfb = maxSfb;
  int32_t used = 0, coded = 0;
  int32_t w = 0;
  for (int32_t g = 0; g < l->numGroups; ++g) {
    for (int32_t b = 0; b < maxSfb; ++b) {
      const int32_t idx = g * n + b;
      double eM = 0.0, eS = 0.0;
      psyBandMidSideEnergy(l, r, g, w, b, &eM, &eS);
      const double tL = l->threshold[idx], tR = r->threshold[idx];
      const double tMs = 0.5 * std::min(tL, tR);
      const double costLr = psyPositiveLog2(l->energy[idx], tL) + psyPositiveLog2(r->energy[idx], tR);
      const double costMs = psyPositiveLog2(eM, tMs) + psyPositiveLog2(eS, tMs);
      ++coded;
      if (costMs < costLr) {
        el->msUsed[g][b] = 1;
        ++used;
        psyBandToMidSide(l, r, g, w, b, eM, eS, tMs);
      } else {
        el->msUsed[g][b] = 0;
      }
    }
    w += l->groupLen[g];
  }
  el->msMaskPresent = used == 0 ? 0 : (used == coded ? 2 : 1);
}

}  // namespace

int psyInitConfiguration(PsyConfiguration* c, int32_t sampleRate, int32_t bandwidth, int32_t isShort) {
  std::memset(c, 0, sizeof(*c));
  const int32_t index = findSamplingRateIndex(sampleRate);
  if (index < 0 || index > 11) return 1;
  const AacRateTables& t = kAacRateTables[index];
  const int32_t lines = isShort ? 128 : 1024;
  c->sampleRate = sampleRate;
  c->numBands = isShort ? t.numShort128 : t.numLong1024;
  c->bandOffsets = isShort ? t.short128 : t.long1024;
  const double lineHz = sampleRate * 0.5 / lines;
  c->lowpassLine = std::min(lines, static_cast<int32_t>(bandwidth / lineHz + 0.5));
  c->altLowpassLine = c->lowpassLine;
  c->activeBands = c->numBands;
  for (int32_t b = 0; b < c->numBands; ++b) {
    if (c->bandOffsets[b] >= c->lowpassLine) {
      c->activeBands = b;
      break;
    }
  }
  c->altActiveBands = c->activeBands;
  const int32_t topLine = static_cast<int32_t>((bandwidth - kTopBandHz) / lineHz);
  c->topBand = c->numBands;
  for (int32_t b = 0; b < c->numBands && bandwidth >= kTopBandLowpassHz; ++b) {
    if (c->bandOffsets[b] >= topLine) {
      c->topBand = b;
      break;
    }
  }
  // Short windows carry an eighth of the lines: amplitudes are an eighth,
  // energies a 64th of a long frame's.
  const double scale = isShort ? 1.0 / 64.0 : 1.0;
  double previousBark = 0.0;
  for (int32_t b = 0; b < c->numBands; ++b) {
    const int32_t lo = c->bandOffsets[b], hi = c->bandOffsets[b + 1];
    double quiet = 1e30;
    for (int32_t i = lo; i < hi; ++i) quiet = std::min(quiet, athDb((i + 0.5) * lineHz));
    quiet = std::min(quiet, kQuietCapDb) - kQuietMarginDb;
    c->thrQuiet[b] = static_cast<float>(kFullScaleSineEnergy * scale * (hi - lo) * std::pow(10.0, (quiet - kFullScaleSpl) / 10.0));
    c->lineDensity[b] = static_cast<float>((hi - lo) / std::max(1e-3, bark(hi * lineHz) - bark(lo * lineHz)));
    const double centre = bark(0.5 * (lo + hi) * lineHz);
    const double distance = b == 0 ? 0.0 : centre - previousBark;
    previousBark = centre;
    // Masking reaches 15 dB per Bark toward higher bands and 30 dB per Bark
    // toward lower bands; energies spread 20 and 30 dB per Bark.
    c->spreadHighThr[b] = static_cast<float>(std::pow(10.0, -1.5 * distance));
    c->spreadHighEn[b] = static_cast<float>(std::pow(10.0, -2.0 * distance));
  }
  for (int32_t b = 0; b < c->numBands; ++b) {
    const int32_t lo = c->bandOffsets[b], hi = c->bandOffsets[b + 1];
    double distance = 0.0;
    if (b + 1 < c->numBands) {
      const int32_t hi2 = c->bandOffsets[b + 2];
      distance = bark(0.5 * (hi + hi2) * lineHz) - bark(0.5 * (lo + hi) * lineHz);
    }
    c->spreadLowThr[b] = static_cast<float>(std::pow(10.0, -3.0 * distance));
    c->spreadLowEn[b] = static_cast<float>(std::pow(10.0, -3.0 * distance));
  }
  c->maxAllowedIncrease = 2.0f;
  c->minRemaining = 0.01f;
  c->clipEnergy = static_cast<float>(1.0e15 * scale);
  c->ratio = 0.0012589f;  // 29 dB below the band's energy
  return 0;
}

// Summed masking: a band's threshold is the sum of what every band masks in
// it, each masker's energy falling 12 dB per Bark toward higher bands and 27
// dB per Bark toward lower ones, lowered by 3 dB up to 12 Bark and by a
// quarter of a dB per Bark above, then by kSummedMaskDb. The usual model
// takes only the strongest masker and holds every band 29 dB under its
// energy, where loud neighbours leave far more noise unheard. At 32 kbit/s
// per channel and under, where every band's noise rises by its lines per
// Bark, the summed thresholds lead the rate to code less noise over the mask
// (NMR-lite over seven sources: 0.95 dB less at 32 kHz stereo 64k, 0.65 at
// mono 32k, 0.19 at 22.05 kHz stereo 32k); from 128 kbit/s in stereo the
// usual model does better (the summed one lost 0.5-0.9 dB there).
const double kSummedMaskDb = 10.0;

double psyPositiveLog2(double e, double t) { return e > t && t > 0.0 ? std::log2(e / t) : 0.0; }

void psyBandMidSideEnergy(const PsyOutChannel* l, const PsyOutChannel* r, int32_t g, int32_t w, int32_t b, double* eM,
                          double* eS) {
  const bool isShort = l->windowSequence == kEightShortSequence;
  for (int32_t k = w; k < w + l->groupLen[g]; ++k) {
    for (int32_t i = l->bandOffsets[b]; i < l->bandOffsets[b + 1]; ++i) {
      const int32_t line = (isShort ? k * 128 : 0) + i;
      const double m = 0.5 * (l->spectrum[line] + r->spectrum[line]);
      const double s = 0.5 * (l->spectrum[line] - r->spectrum[line]);
      *eM += m * m;
      *eS += s * s;
    }
  }
}

void psyBandToMidSide(PsyOutChannel* l, PsyOutChannel* r, int32_t g, int32_t w, int32_t b, double eM, double eS,
                      double tMs) {
  const bool isShort = l->windowSequence == kEightShortSequence;
  for (int32_t k = w; k < w + l->groupLen[g]; ++k) {
    for (int32_t i = l->bandOffsets[b]; i < l->bandOffsets[b + 1]; ++i) {
      const int32_t line = (isShort ? k * 128 : 0) + i;
      const float m = 0.5f * (l->spectrum[line] + r->spectrum[line]);
      const float s = 0.5f * (l->spectrum[line] - r->spectrum[line]);
      l->spectrum[line] = m;
      r->spectrum[line] = s;
    }
  }
  // Temporal noise shaping: the noise of mid and side passes through both
  // channels' filters, so the band takes the larger noise gain; the signal's
  // energy over the filtered one is that of both channels.
  const int32_t idx = g * l->bandsPerGroup + b;
  const double signalE = double(l->energy[idx]) * l->tnsSignalRatio[idx] + double(r->energy[idx]) * r->tnsSignalRatio[idx];
  const double filteredE = double(l->energy[idx]) + r->energy[idx];
  l->tnsSignalRatio[idx] = r->tnsSignalRatio[idx] =
      filteredE > 0.0 && signalE > 0.0 ? static_cast<float>(signalE / filteredE) : 1.0f;
  l->tnsGain[idx] = r->tnsGain[idx] = std::max(l->tnsGain[idx], r->tnsGain[idx]);
  l->energy[idx] = static_cast<float>(eM);
  r->energy[idx] = static_cast<float>(eS);
  l->threshold[idx] = r->threshold[idx] = static_cast<float>(tMs);
  l->quietThreshold[idx] = r->quietThreshold[idx] = 0.5f * std::min(l->quietThreshold[idx], r->quietThreshold[idx]);
  l->spreadEnergy[idx] = r->spreadEnergy[idx] = std::min(l->spreadEnergy[idx], r->spreadEnergy[idx]);
}

void psySetSummedMasking(PsyState* s) {
  for (PsyConfiguration* c : {&s->longConfig, &s->shortConfig}) {
    const double lineHz = 0.5 * c->sampleRate / c->bandOffsets[c->numBands];
    double centre[kAacMaxBands];
    for (int32_t b = 0; b < c->numBands; ++b) centre[b] = bark(0.5 * (c->bandOffsets[b] + c->bandOffsets[b + 1]) * lineHz);
    for (int32_t b = 0; b < c->numBands; ++b) {
      const double offsetDb = (centre[b] <= 12.0 ? 3.0 : 0.25 * centre[b]) + kSummedMaskDb;
      for (int32_t j = 0; j < c->numBands; ++j) {
        const double dz = centre[b] - centre[j];
        const double db = (dz >= 0.0 ? -12.0 * dz : 27.0 * dz) - offsetDb;
        // The maskers' thresholds stand for their energies times the ratio.
        c->maskWeight[b][j] = static_cast<float>(std::pow(10.0, db / 10.0) / c->ratio);
      }
    }
    c->summedMask = true;
  }
}

void psySetTonalThresholds(PsyState* s) { s->tonalThresholds = 1; }

// Up to 12 dB lower from 48 to 96 kbit/s per channel.
double psyQuietLoweringDb(double bitsPerChannel) {
  return std::min(12.0, std::max(0.0, (bitsPerChannel - 48000.0) / 4000.0));
}

void psyLowerQuietThreshold(PsyState* s, double db) {
  const float scale = static_cast<float>(std::pow(10.0, -db / 10.0));
  for (int32_t b = 0; b < kAacMaxBands; ++b) {
    s->longConfig.thrQuiet[b] *= scale;
    s->shortConfig.thrQuiet[b] *= scale;
  }
}

void psyLowerQuietThresholdAbove(PsyState* s, double hz, double db) {
  const float scale = static_cast<float>(std::pow(10.0, -db / 10.0));
  for (PsyConfiguration* c : {&s->longConfig, &s->shortConfig}) {
    const double lineHz = s->sampleRate * 0.5 / (c == &s->longConfig ? 1024.0 : 128.0);
    for (int32_t b = 0; b < c->numBands; ++b)
      if (c->bandOffsets[b + 1] * lineHz > hz) c->thrQuiet[b] *= scale;
  }
}

int psyInit(PsyState** out, int32_t bitRate, int32_t sampleRate, int32_t bandwidth, int32_t numChannels,
            int32_t tnsMask) {
  *out = nullptr;
  if (numChannels < 1 || numChannels > 12) return 1;
  PsyState* s = static_cast<PsyState*>(std::calloc(1, sizeof(PsyState)));
  if (!s) return 3;
  s->numChannels = numChannels;
  s->sampleRate = sampleRate;
  s->bandwidth = bandwidth;
  if (psyInitConfiguration(&s->longConfig, sampleRate, bandwidth, 0) ||
      psyInitConfiguration(&s->shortConfig, sampleRate, bandwidth, 1)) {
    std::free(s);
    return 1;
  }
  if (tnsInitConfig(&s->longConfig.tns, sampleRate, s->longConfig.activeBands, 0, (tnsMask & (2 | 8)) != 0) ||
      tnsInitConfig(&s->shortConfig.tns, sampleRate, s->shortConfig.activeBands, 1, (tnsMask & (1 | 4)) != 0)) {
    std::free(s);
    return 1;
  }
  if (bitRate / numChannels >= kTnsRichBitsPerChannel) s->shortConfig.tns.onsetShare = static_cast<float>(kTnsOnsetShareRich);
  psyLowerQuietThreshold(s, psyQuietLoweringDb(static_cast<double>(bitRate) / numChannels));
  if (transformCreate(&s->transform)) {
    std::free(s);
    return 3;
  }
  s->chaosFftTable = rfftnCreateTable(2 * kPsyFrame);
  if (!s->chaosFftTable) {
    psyDelete(&s);
    return 3;
  }
  // A Hann window: low side lobes keep a loud partial out of its neighbours'
  // lines.
  for (int32_t i = 0; i < 2 * kPsyFrame; ++i)
    s->chaosWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * (i + 0.5) / (2 * kPsyFrame)));
  for (int32_t c = 0; c < numChannels; ++c) {
    PsyData* d = static_cast<PsyData*>(std::calloc(1, sizeof(PsyData)));
    if (!d) {
      psyDelete(&s);
      return 3;
    }
    s->channels[c] = d;
    InitBlockSwitching(&d->blockSwitching, bitRate / numChannels, 1);
    d->windowShape = d->previousWindowShape = d->blockSwitching.windowShape;
    for (int32_t b = 0; b < kPsyBands; ++b) d->prevThr[b] = kHugeThreshold;
  }
  *out = s;
  return 0;
}

void psyDelete(PsyState** state) {
  if (!state || !*state) return;
  PsyState* s = *state;
  for (int32_t c = 0; c < 12; ++c) std::free(s->channels[c]);
  if (s->transform) transformDelete(&s->transform);
  if (s->chaosFftTable) rfftnDeleteTable(s->chaosFftTable);
  std::free(s);
  *state = nullptr;
}

void psyInput(PsyData* d, const float* input, int32_t stride, float gain) {
  std::memmove(d->history, d->history + kPsyFrame, sizeof(float) * kPsyNewest);
  float* dst = d->history + kPsyNewest;
  for (int32_t i = 0; i < kPsyFrame; ++i) dst[i] = input ? input[i * stride] * gain : 0.0f;
}

int psyMain(PsyState* s, int32_t numChannels, PsyData* const* data, PsyOutChannel* const* out, PsyOutElement* el) {
  for (int32_t c = 0; c < numChannels; ++c) {
    PsyData* d = data[c];
    d->blockSwitching.timeSignal = d->history + kPsyNewest;
    BlockSwitching(&d->blockSwitching, d->reducedAnalysis);
  }
  if (numChannels == 2) {
    SyncBlockSwitching(&data[0]->blockSwitching, &data[1]->blockSwitching, 2, 1, data[0]->reducedAnalysis);
  }
  for (int32_t c = 0; c < numChannels; ++c) {
    PsyData* d = data[c];
    const BlockSwitchingControl* bs = &data[numChannels == 2 ? 0 : c]->blockSwitching;
    d->previousWindowShape = d->windowShape;
    d->windowSequence = bs->windowSequence;
    d->windowShape = bs->windowShape ? kKbdWindow : kSineWindow;
    if (numChannels == 2 && c == 1) {
      // The pair shares window sequence, shape and grouping.
      d->blockSwitching.noOfGroups = bs->noOfGroups;
      std::memcpy(d->blockSwitching.groupLen, bs->groupLen, sizeof(bs->groupLen));
    }
    analyse(s, d, numChannels == 2 && c == 1 ? data[0] : nullptr);
    fillOutput(s, d, out[c]);
  }
  std::memset(el, 0, sizeof(*el));
  if (numChannels == 2) {
    el->commonWindow = 1;
    msDecision(out[0], out[1], el);
  }
  return 0;
}

void psyTnsSignalLevel(PsyOutChannel* o, bool up) {
  if (!o->tns.present) return;
  const bool isShort = o->windowSequence == kEightShortSequence;
  const int32_t n = o->bandsPerGroup;
  int32_t w = 0;
  for (int32_t g = 0; g < o->numGroups; ++g) {
    for (int32_t b = 0; b < n; ++b) {
      const int32_t i = g * n + b;
      const float gain = o->tnsGain[i], energyRatio = o->tnsSignalRatio[i];
      if (gain == 1.0f && energyRatio == 1.0f) continue;
      const float power = up ? energyRatio : 1.0f / energyRatio;
      const float amplitude = std::sqrt(power);
      o->energy[i] *= power;
      o->spreadEnergy[i] *= power;
      o->threshold[i] = up ? o->threshold[i] * gain : o->threshold[i] / gain;
      for (int32_t k = w; k < w + o->groupLen[g]; ++k)
        for (int32_t j = o->bandOffsets[b]; j < o->bandOffsets[b + 1]; ++j) o->spectrum[(isShort ? k * 128 : 0) + j] *= amplitude;
    }
    w += o->groupLen[g];
  }
}

void psyChaosTonality(PsyState* s, PsyData* d) {
  const PsyConfiguration* c = &s->longConfig;
  const int32_t n = 2 * kPsyFrame;
  const int32_t lines = std::max<int32_t>(1, std::min<int32_t>(kPsyFrame, c->lowpassLine));
  float x[2 * kPsyFrame];
  for (int32_t i = 0; i < n; ++i) x[i] = d->history[i] * s->chaosWindow[i];
  rfftn(x, s->chaosFftTable, n, -1);
  // The packed output: X[0], X[n/2], then X[k] as (re, im) from k = 1. The
  // blocks are held as magnitudes and unit phasors: the oldest slot takes the
  // block before last, the middle one the last block, the first this one.
  std::memcpy(d->chaosOlder, d->chaosSpectrum[1], sizeof(d->chaosOlder));
  std::memcpy(d->chaosSpectrum[1], d->chaosSpectrum[0], sizeof(d->chaosSpectrum[1]));
  float* mag = d->chaosSpectrum[0];
  float* ur = mag + kPsyFrame;
  float* ui = ur + kPsyFrame;
  const float* m1 = d->chaosSpectrum[1];
  const float* ur1 = m1 + kPsyFrame;
  const float* ui1 = ur1 + kPsyFrame;
  const float* m2 = d->chaosOlder;
  const float* ur2 = m2 + kPsyFrame;
  const float* ui2 = ur2 + kPsyFrame;
  x[1] = 0.0f;  // X[0] is real
  float power[kPsyFrame];
  float unpredictability[kPsyFrame];
  for (int32_t k = 0; k < lines; ++k) {
    const float re = x[2 * k], im = x[2 * k + 1];
    power[k] = re * re + im * im;
    const float m = std::sqrt(power[k]);
    const float inverse = m > 0.0f ? 1.0f / m : 0.0f;
    mag[k] = m;
    ur[k] = re * inverse;
    ui[k] = im * inverse;
    // Predicted magnitude 2 m1 - m2, predicted phase 2 p1 - p2: the phasor
    // u1^2 conj(u2) of the two frames' unit phasors (0 where one is silent).
    const float pm = 2.0f * m1[k] - m2[k];
    const float sr = ur1[k] * ur1[k] - ui1[k] * ui1[k], si = 2.0f * ur1[k] * ui1[k];
    const float dr = re - pm * (sr * ur2[k] + si * ui2[k]);
    const float di = im - pm * (si * ur2[k] - sr * ui2[k]);
    const float den = m + std::fabs(pm);
    unpredictability[k] = den > 0.0f ? std::sqrt(dr * dr + di * di) / den : 1.0f;
  }
  std::memcpy(d->tonePower[1], d->tonePower[0], sizeof(d->tonePower[1]));
  d->tonalityValid = d->chaosFrames >= 2 ? 1 : 0;
  for (int32_t b = 0; b < c->numBands; ++b) {
    double e = 0.0, eu = 0.0;
    const int32_t hi = std::min<int32_t>(c->bandOffsets[b + 1], lines);
    for (int32_t k = c->bandOffsets[b]; k < hi; ++k) {
      e += power[k];
      eu += double(power[k]) * unpredictability[k];
    }
    d->tonePower[0][b] = static_cast<float>(e);
    double t = 0.0;
    if (e > 0.0) t = -0.299 - 0.43 * std::log(std::max(eu / e, 1e-10));
    d->tonality[b] = d->tonalityValid ? static_cast<float>(std::min(1.0, std::max(0.0, t))) : 0.0f;
  }
  d->chaosFrames = std::min(2, d->chaosFrames + 1);
}

void psyBandPe(float energy, float threshold, float activeLines, float* pe, float* constPart) {
  // Bits of a band: n * log2(e / t) above 3 bits a line, below that the
  // linear tail n * (c2 + c3 * log2(e / t)).
  const float c1 = 3.0f, c2 = 1.3219281f, c3 = 1.0f - 1.3219281f / 3.0f;
  *pe = 0.0f;
  *constPart = 0.0f;
  if (energy <= threshold || threshold <= 0.0f || activeLines <= 0.0f) return;
  const float ld = std::log2(energy / threshold);
  const float ldE = std::log2(energy);
  if (ld >= c1) {
    *pe = activeLines * ld;
    *constPart = activeLines * ldE;
  } else {
    *pe = activeLines * (c2 + c3 * ld);
    *constPart = activeLines * (c2 + c3 * ldE);
  }
}
