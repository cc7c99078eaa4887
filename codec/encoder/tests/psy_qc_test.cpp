// The psychoacoustic model, threshold adjustment and quantiser on their own:
// the model's edge cases (silence, pre-echo history of start and stop
// frames, bands above the low-pass), the threshold in quiet lowered from a
// frequency up (the cores of SBR streams), the closed forms of the reservoir factor
// and the PE bounds, the form and bounds of the adjusted thresholds (a
// dominant band's least SNR in plain streams at low rates among them), the
// quantiser against its formula in double precision at both of its rounding
// offsets, and the intensity bands chosen for a pair by how its channels relate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "adj_thr.h"
#include "intensity.h"
#include "psy.h"
#include "qc.h"

namespace {

struct Psy {
  PsyState* s = nullptr;
  explicit Psy(int32_t channels, int32_t rate = 44100, int32_t bandwidth = 15000) {
    EXPECT_EQ(psyInit(&s, 64000 * channels, rate, bandwidth, channels), 0);
  }
  ~Psy() { psyDelete(&s); }
};

// Runs frames of a signal through one channel and returns the last output.
void runFrames(PsyState* s, const std::vector<float>& signal, PsyOutChannel* out, PsyOutElement* el) {
  PsyData* d = s->channels[0];
  for (size_t pos = 0; pos + 1024 <= signal.size(); pos += 1024) {
    psyInput(d, signal.data() + pos, 1, 1.0f);
    PsyOutChannel* outs[1] = {out};
    psyMain(s, 1, &d, outs, el);
  }
}

TEST(PsychoacousticModel, SilenceGivesNoBandsAndTheThresholdInQuiet) {
  Psy p(1);
  static PsyOutChannel out;
  PsyOutElement el;
  runFrames(p.s, std::vector<float>(4096, 0.0f), &out, &el);
  EXPECT_EQ(out.maxSfb, 0);
  EXPECT_EQ(out.windowSequence, kOnlyLongSequence);
  const PsyConfiguration& c = p.s->longConfig;
  for (int32_t b = 0; b < c.activeBands; ++b) EXPECT_FLOAT_EQ(out.threshold[b], c.thrQuiet[b]) << b;
  // Bands above the low-pass are never coded.
  ASSERT_LT(c.activeBands, c.numBands);
  for (int32_t b = c.activeBands; b < c.numBands; ++b) EXPECT_EQ(out.threshold[b], 3.4028235e38f);
}

TEST(PsychoacousticModel, QuietThresholdLowersInTheBandsThatReachAboveAFrequency) {
  Psy p(1, 22050, 7000);
  PsyConfiguration before[2] = {p.s->longConfig, p.s->shortConfig};
  psyLowerQuietThresholdAbove(p.s, 2800.0, 12.0);
  const PsyConfiguration* after[2] = {&p.s->longConfig, &p.s->shortConfig};
  for (int k = 0; k < 2; ++k) {
    const double lineHz = 22050 * 0.5 / (k ? 128 : 1024);
    int lowered = 0;
    for (int32_t b = 0; b < before[k].numBands; ++b) {
      const bool above = before[k].bandOffsets[b + 1] * lineHz > 2800.0;
      const double ratio = after[k]->thrQuiet[b] / before[k].thrQuiet[b];
      EXPECT_NEAR(ratio, above ? std::pow(10.0, -1.2) : 1.0, 1e-6) << (k ? "short " : "long ") << b;
      lowered += above ? 1 : 0;
    }
    EXPECT_GT(lowered, 0);
    EXPECT_LT(lowered, before[k].numBands);
  }
}

TEST(PsychoacousticModel, ToneAboveTheLowPassIsRemovedAndThresholdsFollowTheEnergy) {
  Psy p(1, 44100, 8000);
  psySetTonalThresholds(p.s);
  static PsyOutChannel out;
  PsyOutElement el;
  std::vector<float> x(8192);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(8000.0 * std::sin(2 * 3.14159265358979 * 1000.0 * i / 44100) + 8000.0 * std::sin(2 * 3.14159265358979 * 12000.0 * i / 44100));
  runFrames(p.s, x, &out, &el);
  const PsyConfiguration& c = p.s->longConfig;
  // The 12 kHz tone lies above the 8 kHz low-pass: the highest coded band is
  // the one under the low-pass line at most.
  EXPECT_LE(out.maxSfb, c.activeBands);
  EXPECT_GT(out.maxSfb, 0);
  for (int i = c.lowpassLine; i < 1024; ++i) ASSERT_EQ(out.spectrum[i], 0.0f);
  // The band of the 1 kHz tone: threshold about 29 dB below its energy, and
  // as the steady tone dominates the block, deeper by its tonality.
  const int line = static_cast<int>(1000.0 / (22050.0 / 1024));
  int32_t band = 0;
  while (c.bandOffsets[band + 1] <= line) ++band;
  const PsyData* d = p.s->channels[0];
  ASSERT_TRUE(d->tonalityValid);
  EXPECT_GT(d->tonality[band], 0.9f);
  EXPECT_NEAR(10 * std::log10(out.energy[band] / out.threshold[band]), 29.0 + kPsyTonalSnrDb * d->tonality[band], 1.0);
}

// Tonality from how each line follows on from the two frames before it: a
// steady sine's band is tonal, a sine whose phase jumps at random every frame
// and white noise are not; no measure before two frames have been seen.
TEST(PsychoacousticModel, ChaosMeasureTellsSteadyTonesFromNoise) {
  struct Case {
    const char* name;
    int kind;  // 0 steady sine, 1 sine with a random phase each frame, 2 white noise
    float least, most;  // bounds of the tonality of the 1 kHz band
  };
  const Case cases[] = {{"steady sine", 0, 0.9f, 1.0f}, {"phase jumps", 1, 0.0f, 0.5f}, {"white noise", 2, 0.0f, 0.3f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Psy p(1, 44100, 15000);
    PsyData* d = p.s->channels[0];
    const PsyConfiguration& c = p.s->longConfig;
    const int line = static_cast<int>(1000.0 / (22050.0 / 1024));
    int32_t band = 0;
    while (c.bandOffsets[band + 1] <= line) ++band;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    double meanNoiseTonality = 0.0;
    for (int frame = 0; frame < 8; ++frame) {
      std::vector<float> x(1024);
      const double phase = k.kind == 1 ? 3.14159265358979 * uniform(rng) : 0.0;
      for (int i = 0; i < 1024; ++i) {
        const int n = frame * 1024 + i;
        x[i] = k.kind == 2 ? 8000.0f * uniform(rng)
                           : static_cast<float>(8000.0 * std::sin(2 * 3.14159265358979 * 1000.0 * n / 44100 + phase));
      }
      psyInput(d, x.data(), 1, 1.0f);
      psyChaosTonality(p.s, d);
      // The measured block reaches back two frames before the newest.
      if (frame < 4) continue;
      ASSERT_TRUE(d->tonalityValid);
      EXPECT_GE(d->tonality[band], k.least) << "frame " << frame;
      EXPECT_LE(d->tonality[band], k.most) << "frame " << frame;
      if (k.kind == 2)
        for (int32_t b = 0; b < c.activeBands; ++b) meanNoiseTonality += d->tonality[b] / (4.0 * c.activeBands);
    }
    EXPECT_LT(meanNoiseTonality, 0.1);
  }
  // No measure before the two frames before have been seen.
  Psy p(1);
  PsyData* d = p.s->channels[0];
  std::vector<float> x(1024, 100.0f);
  for (int frame = 0; frame < 3; ++frame) {
    psyInput(d, x.data(), 1, 1.0f);
    psyChaosTonality(p.s, d);
    EXPECT_EQ(d->tonalityValid != 0, frame >= 2) << "frame " << frame;
  }
}

// Tonal thresholds: only a steady tone that dominates the block has its band
// held deeper than 29 dB under its energy; a tone whose level falls 3 dB a
// frame, two tones of equal level (neither dominates) and a model without
// tonal thresholds keep the usual 29 dB.
TEST(PsychoacousticModel, TonalThresholdsOnlyWhereASteadyToneDominates) {
  struct Case {
    const char* name;
    bool tonal;      // psySetTonalThresholds called
    double decayDb;  // level change per frame
    bool second;     // a second tone (3 kHz) at the same level
    bool deeper;     // the 1 kHz band's threshold lies deeper than 29 dB
  };
  const Case cases[] = {{"steady dominant tone", true, 0.0, false, true},
                        {"falling tone", true, -3.0, false, false},
                        {"two tones", true, 0.0, true, false},
                        {"without tonal thresholds", false, 0.0, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Psy p(1, 44100, 15000);
    if (k.tonal) psySetTonalThresholds(p.s);
    static PsyOutChannel out;
    PsyOutElement el;
    std::vector<float> x(1024 * 8);
    for (size_t i = 0; i < x.size(); ++i) {
      const double level = 8000.0 * std::pow(10.0, k.decayDb * (i / 1024.0) / 20.0);
      x[i] = static_cast<float>(level * (std::sin(2 * 3.14159265358979 * 1000.0 * i / 44100) +
                                         (k.second ? std::sin(2 * 3.14159265358979 * 3000.0 * i / 44100) : 0.0)));
    }
    runFrames(p.s, x, &out, &el);
    const PsyConfiguration& c = p.s->longConfig;
    const int line = static_cast<int>(1000.0 / (22050.0 / 1024));
    int32_t band = 0;
    while (c.bandOffsets[band + 1] <= line) ++band;
    const double snr = 10 * std::log10(out.energy[band] / out.threshold[band]);
    if (k.deeper)
      EXPECT_GT(snr, 29.0 + 0.8 * kPsyTonalSnrDb);
    else
      EXPECT_NEAR(snr, 29.0, 1.0);
  }
}

TEST(PsychoacousticModel, PreEchoHistoryOfStartAndStopFrames) {
  // A click after silence turns the frames short through a start frame and
  // back through a stop frame; the stop frame starts its pre-echo control
  // from an unlimited history, the start frame leaves one behind.
  Psy p(1);
  static PsyOutChannel out;
  PsyOutElement el;
  std::vector<float> x(1024 * 12, 0.0f);
  std::mt19937 rng(3);
  for (int i = 0; i < 1024; ++i) x[5 * 1024 + i] = static_cast<float>(static_cast<int>(rng() % 20001) - 10000);
  for (size_t i = 0; i < x.size(); ++i) x[i] += static_cast<float>(30.0 * std::sin(0.05 * i));
  PsyData* d = p.s->channels[0];
  std::vector<int32_t> sequences;
  for (size_t pos = 0; pos + 1024 <= x.size(); pos += 1024) {
    psyInput(d, x.data() + pos, 1, 1.0f);
    PsyOutChannel* outs[1] = {&out};
    psyMain(p.s, 1, &d, outs, &el);
    sequences.push_back(out.windowSequence);
    if (out.windowSequence == kLongStartSequence) {
      for (int32_t b = 0; b < p.s->longConfig.activeBands; ++b) ASSERT_EQ(d->prevThr[b], 3.4028233e36f);
    }
  }
  std::vector<int32_t> expected = {1, 2, 3};
  EXPECT_NE(std::search(sequences.begin(), sequences.end(), expected.begin(), expected.end()), sequences.end());
}

TEST(ThresholdAdjustment, ReservoirFactorAndPeBoundsFollowTheirFormulas) {
  AdjThrState* s = nullptr;
  ASSERT_EQ(adjThrNew(&s, 1), nullptr);
  const int32_t rates[1] = {64000};
  adjThrInit(s, 1000.0f, rates, 1);
  AdjThrElementState* el = s->element[0];
  EXPECT_FLOAT_EQ(el->peMin, 800.0f);
  EXPECT_FLOAT_EQ(el->peMax, 1200.0f);
  EXPECT_EQ(el->ahEnabled, 1);
  EXPECT_NEAR(el->redRatioFac, -0.0375f, 1e-6);
  EXPECT_NEAR(el->redOffs, 1.375f, 1e-6);
  // Half-full reservoir, long block, PE in the middle of the bounds.
  const double fill = 0.5;
  const double save = 0.3 - (fill - 0.2) * ((0.3 + 0.05) / (0.95 - 0.2));
  const double spend = -0.1 + (fill - 0.1) * ((0.5 + 0.1) / (0.95 - 0.1));
  const double expected = (spend + save) / 400.0 * (1000.0 - 800.0) + (1.0 - save);
  EXPECT_NEAR(bitresCalcBitFac(s, el, 5000, 10000, 1000.0f, 0, 3000, 10.0f), expected, 1e-5);
  EXPECT_FLOAT_EQ(bitresCalcBitFac(s, el, 5000, 10000, 1000.0f, 0, 3000, 0.9f), 0.9f);     // the maximum handed in
  EXPECT_NEAR(bitresCalcBitFac(s, el, 0, 10000, 5000.0f, 0, 3000, 10.0f), 0.7f, 1e-6);    // empty reservoir
  // PE bounds: above, below, between, and the narrowing with its 0/0 guard.
  float lo = 800, hi = 1200;
  adjustPeMinMax(1300, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 830);
  EXPECT_FLOAT_EQ(hi, 1300);
  lo = 800, hi = 1200;
  adjustPeMinMax(700, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 786);
  EXPECT_FLOAT_EQ(hi, 1193);
  lo = 1000, hi = 1000;
  adjustPeMinMax(1000, &lo, &hi);
  EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi));
  EXPECT_LE(lo, 1000);
  EXPECT_GE(hi, 1000);
  adjThrDelete(s);
}

// Bits short: every coded band's threshold rises by one common x times its
// lines per Bark, not over 1 dB of SNR where hole avoidance keeps the band,
// not under the threshold in quiet; at the top of the bandwidth a band holding
// more than its threshold in quiet keeps 2 dB of SNR.
// White noise at 64 kbit/s with low-passes of 15 kHz (the top from 12 kHz)
// and of 11 kHz (no top); three reservoir fills each.
TEST(ThresholdAdjustment, AdjustedThresholdsRiseByOneParameterAndMeetTheGoal) {
  for (int32_t bandwidth : {15000, 11000}) {
    Psy p(1, 44100, bandwidth);
    static PsyOutChannel out;
    PsyOutElement el;
    std::vector<float> x(1024 * 6);
    std::mt19937 rng(11);
    std::normal_distribution<float> n(0.0f, 3000.0f);
    for (auto& v : x) v = n(rng);
    runFrames(p.s, x, &out, &el);
    const PsyConfiguration& c = p.s->longConfig;
    ASSERT_EQ(out.topBand, bandwidth >= 15000 ? c.topBand : c.numBands) << bandwidth;
    if (bandwidth >= 15000) {
      ASSERT_LT(c.topBand, out.maxSfb) << bandwidth;
    }
    AdjThrState* s = nullptr;
    ASSERT_EQ(adjThrNew(&s, 1), nullptr);
    const int32_t rates[1] = {64000};
    const int32_t avgBits = 64000 * 1024 / 44100;
    adjThrInit(s, bitsToPe(avgBits), rates, 1);
    for (int32_t reservoir : {0, 3000, 6000}) {
      static PsyOutChannel work;
      work = out;
      PsyOutChannel* chans[1] = {&work};
      AdjThrBands r;
      adjustThresholds(s, 0, chans, 1, &el, avgBits, reservoir, 6000, 4.0f, &r);
      EXPECT_GT(r.peBefore, r.desiredPe);
      EXPECT_LE(r.pe, 1.15f * r.desiredPe + 1.0f) << reservoir;
      double common = -1.0;  // x of the first band that shows it
      for (int32_t b = 0; b < work.maxSfb; ++b) {
        const float e = work.energy[b], t = work.threshold[b], t0 = out.threshold[b], q = work.quietThreshold[b];
        if (e <= t0) continue;  // a hole already
        EXPECT_GE(t, q * 0.999f) << bandwidth << " " << b;  // never finer than the threshold in quiet
        if (b >= work.topBand) {
          if (e > q) {
            EXPECT_LE(t, e * kPsyTopBandSnr * 1.001f) << bandwidth << " " << b;
          }
          continue;
        }
        if (r.ahFlag[0][b] == 1) {
          EXPECT_LE(t, std::max(e * kAdjThrHoleSnr, q) * 1.001f) << bandwidth << " " << b;
        }
        if (t <= q * 1.001f || t >= e * kAdjThrHoleSnr * 0.999f) continue;  // at a bound, or left out
        const double xb = (t / t0 - 1.0) / c.lineDensity[b];
        if (common < 0.0) common = xb;
        EXPECT_NEAR(xb, common, 1e-3 * common) << bandwidth << " " << b << " reservoir " << reservoir;
      }
      EXPECT_GT(common, 0.0) << bandwidth << " " << reservoir;
    }
    adjThrDelete(s);
  }
}

// A loud tone in light noise at 32 kHz, mono, at the rate's frame and at two
// starved budgets (where the last resort gives up SNR and opens holes): in a
// plain stream at 32 kbit/s per channel the tone's band keeps its least SNR
// and its neighbours their bound under its energy, while every other band's
// threshold may rise as far as the budget asks; the cores of SBR streams
// (no guard) let the tone's band go coarser than that.
TEST(ThresholdAdjustment, DominantBandKeepsItsSnrInPlainLowRateStreams) {
  PsyState* ps = nullptr;
  ASSERT_EQ(psyInit(&ps, 32000, 32000, 9500, 1), 0);
  psySetSummedMasking(ps);
  static PsyOutChannel out;
  PsyOutElement el;
  std::vector<float> x(1024 * 6);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-328.0f, 328.0f);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 16384.0f * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 32000.0) + u(rng);
  runFrames(ps, x, &out, &el);
  float total = 0.0f;
  int32_t dominant = -1;
  for (int32_t b = 0; b < out.bandsPerGroup; ++b) total += out.energy[b];
  for (int32_t b = 0; b < out.bandsPerGroup; ++b)
    if (out.energy[b] >= kAdjThrDominantShare * total) dominant = b;
  ASSERT_GE(dominant, 0);
  const float ed = out.energy[dominant];
  for (const int32_t avgBits : {1024, 300, 120}) {
    for (bool plain : {true, false}) {
      SCOPED_TRACE(avgBits);
      AdjThrState* s = nullptr;
      ASSERT_EQ(adjThrNew(&s, 1), nullptr);
      adjThrSetPlainStream(s, plain);
      const int32_t rates[1] = {32000};
      adjThrInit(s, bitsToPe(avgBits), rates, 1);
      static PsyOutChannel work;
      work = out;
      PsyOutChannel* chans[1] = {&work};
      AdjThrBands r;
      adjustThresholds(s, 0, chans, 1, &el, avgBits, 0, 6000, 4.0f, &r);
      const float q = work.quietThreshold[dominant];
      if (plain) {
        EXPECT_LE(work.threshold[dominant], std::max(ed * kAdjThrDominantSnr, q) * 1.001f);
        for (int32_t b = std::max(0, dominant - kAdjThrDominantNeighbours);
             b <= std::min(out.maxSfb - 1, dominant + kAdjThrDominantNeighbours); ++b) {
          if (b == dominant) continue;
          const float noise = std::min(work.threshold[b], work.energy[b]);
          EXPECT_LE(noise, std::max(ed * kAdjThrDominantNeighbourSnr, work.quietThreshold[b]) * 1.001f) << b;
        }
      } else {
        EXPECT_GT(work.threshold[dominant], ed * kAdjThrDominantSnr * 2.0f);
      }
      adjThrDelete(s);
    }
  }
  psyDelete(&ps);
}

// The four-at-a-time quantiser gives the generic routine's values exactly,
// also for lines whose value plus rounding falls a hair either side of an
// integer, at the clamp to 8191, and for counts that leave a tail, at both
// of the encoder's rounding offsets.
TEST(Quantiser, FastRoutineGivesTheGenericValues) {
  for (const float rounding : {kQcRounding, kQcLevelRounding}) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Magnitudes (before the gain of scalefactor 100) around the boundaries of
    // q = 1, 2, 7, 100, 8191 and 8192, a few float steps either side.
    std::vector<float> edges;
    for (double q : {1.0, 2.0, 7.0, 100.0, 8191.0, 8192.0}) {
      const float centre = static_cast<float>(std::pow(q - static_cast<double>(rounding), 4.0 / 3.0));
      float below = centre, above = centre;
      for (int32_t step = 0; step < 40; ++step) {
        edges.push_back(below);
        edges.push_back(above);
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 1e30f);
      }
    }
    const struct {
      const char* name;
      int32_t scalefactor;
      int32_t n;
    } cases[] = {{"unit gain", 100, 1024}, {"quiet", 0, 96}, {"loud", 255, 64}, {"odd count", 137, 13},
                 {"three lines", 60, 3},  {"edges", 100, 0}, {"edges, odd count", 100, -1}};
    for (const auto& c : cases) {
      std::vector<float> x;
      if (c.n > 0) {
        const double gain = std::pow(2.0, 0.25 * (c.scalefactor - 100));
        for (int32_t i = 0; i < c.n; ++i) {
          // Levels from far below one step to past the clamp, either sign.
          const double level = std::pow(10.0, 6.0 * unit(rng) - 1.0) * gain;
          x.push_back(static_cast<float>((rng() & 1 ? -1.0 : 1.0) * level));
        }
        x[0] = -0.0f;
        x[c.n - 1] = 0.0f;
      } else {
        x = edges;
        for (size_t i = 0; i < x.size(); i += 3) x[i] = -x[i];
        if (c.n < 0) x.pop_back();
      }
      const int32_t n = static_cast<int32_t>(x.size());
      std::vector<int16_t> fast(n, 0x5555), generic(n, 0x2222);
      const int32_t fastPeak = qcQuantiseLinesSse2(x.data(), fast.data(), n, c.scalefactor, rounding);
      const int32_t genericPeak = qcQuantiseLinesGeneric(x.data(), generic.data(), n, c.scalefactor, rounding);
      EXPECT_EQ(fastPeak, genericPeak) << c.name << " rounding " << rounding;
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(fast[i], generic[i]) << c.name << " rounding " << rounding << " line " << i << " x " << x[i];
    }
  }
}

TEST(Quantiser, LinesFollowTheFormulaAndScalefactorsMeetTheirThreshold) {
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int32_t sf : {0, 60, 100, 140, 200, 255}) {
    std::vector<float> x(64);
    for (auto& v : x) v = static_cast<float>(n(rng) * std::pow(2.0, 0.25 * (sf - 100)) * 30.0);
    std::vector<int16_t> q(64);
    qcQuantiseLines(x.data(), q.data(), 64, sf, kQcRounding);
    for (int i = 0; i < 64; ++i) {
      const double a = std::pow(std::fabs(x[i]) * std::pow(2.0, -0.25 * (sf - 100)), 0.75) + kQcRounding;
      const int expect = std::min(8191, static_cast<int>(std::floor(a)));
      EXPECT_LE(std::abs(std::abs(q[i]) - expect), 1) << sf;  // single-precision rounding at the edge
      if (q[i]) {
        EXPECT_EQ(q[i] < 0, x[i] < 0);
      }
    }
  }
  // The largest magnitude never exceeds the escape range at its minimum
  // scalefactor, and one step finer would at a rounding of one half.
  for (float m : {1.0f, 1e4f, 3.3e7f, 1e9f}) {
    const int32_t sf = qcMinScalefactor(m);
    int16_t q = 0;
    EXPECT_LE(qcQuantiseLines(&m, &q, 1, sf, kQcRounding), 8191);
    if (sf > 0) {
      EXPECT_GE(std::pow(m * std::pow(2.0, -0.25 * (sf - 1 - 100)), 0.75) + 0.5, 8191.0);
    }
  }
  // Noise of a band quantised at the estimated scalefactor lies near the
  // threshold (noise-like lines, well above one step).
  std::vector<float> x(128);
  for (auto& v : x) v = static_cast<float>(n(rng) * 1e5);
  double energy = 0, ff = 0;
  for (float v : x) energy += double(v) * v, ff += std::sqrt(std::fabs(v));
  for (double snrDb : {10.0, 20.0, 30.0}) {
    const float thr = static_cast<float>(energy * std::pow(10.0, -snrDb / 10));
    const int32_t sf = qcEstimateScalefactor(thr, static_cast<float>(ff));
    std::vector<int16_t> q(128);
    qcQuantiseLines(x.data(), q.data(), 128, sf, kQcRounding);
    double noise = 0;
    for (int i = 0; i < 128; ++i) {
      const double r = (q[i] < 0 ? -1 : 1) * std::pow(std::abs(q[i]), 4.0 / 3.0) * std::pow(2.0, 0.25 * (sf - 100));
      noise += (r - x[i]) * (r - x[i]);
    }
    EXPECT_NEAR(10 * std::log10(noise / thr), 0.0, 3.0) << snrDb;
  }
}

// Pairs made of one noise (R a scaled or inverted copy of L, or a noise of
// its own), through the psychoacoustic model of a 22.05 kHz core. Each band
// made an intensity band must give back both channels' energies (the
// decoder's second channel is the first scaled by 2^(-position / 4)) within
// the 0.75 dB of a position step, their sum exactly, and the band must leave
// mid/side; a pair of unrelated noises gets no intensity bands.
TEST(IntensityStereo, BandsFollowHowTheChannelsRelate) {
  struct Case {
    const char* name;
    double scale;    // R = scale L; 0: R is a noise of its own
    int32_t book;    // expected book of the intensity bands (0: none)
    int32_t position;
  };
  const Case cases[] = {
      {"half", 0.5, kAacIntensityInPhase, 4},          // 2 log2(1 / 0.25)
      {"inverted", -1.0, kAacIntensityOutOfPhase, 0},
      {"0.8 (mid/side in the model)", 0.8, kAacIntensityInPhase, 1},  // 2 log2(1 / 0.64) = 1.29
      {"quarter, louder right", 4.0, kAacIntensityInPhase, -8},
      {"unrelated", 0.0, 0, 0},
  };
  IntensityConfig config;
  ASSERT_TRUE(intensityConfigure(22050, 16000, &config));
  EXPECT_FALSE(intensityConfigure(44100, 16000, &config));
  EXPECT_FALSE(intensityConfigure(22050, 24000, &config));
  ASSERT_TRUE(intensityConfigure(22050, 16000, &config));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Psy p(2, 22050, 8000);
    PsyState* s = p.s;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    std::vector<float> pcm(2 * 1024);
    static PsyOutChannel l, r;
    PsyOutElement el;
    PsyOutChannel* outs[2] = {&l, &r};
    PsyData* data[2] = {s->channels[0], s->channels[1]};
    // The noise's onset after silence takes short windows; the sixth frame is long again.
    for (int frame = 0; frame < 6; ++frame) {
      for (size_t i = 0; i < 1024; ++i) {
        pcm[2 * i] = noise(rng);
        pcm[2 * i + 1] = c.scale != 0.0 ? static_cast<float>(c.scale * pcm[2 * i]) : noise(rng);
      }
      psyInput(data[0], pcm.data(), 2, 1.0f);
      psyInput(data[1], pcm.data() + 1, 2, 1.0f);
      psyMain(s, 2, data, outs, &el);
    }
    ASSERT_EQ(l.windowSequence, kOnlyLongSequence);
    // The source's band energies, from the model's lines (L = M + S, R = M - S in mid/side bands).
    std::vector<double> eL(l.maxSfb), eR(l.maxSfb);
    bool anyMs = false;
    for (int32_t b = 0; b < l.maxSfb; ++b) {
      const bool ms = el.msMaskPresent == 2 || (el.msMaskPresent == 1 && el.msUsed[0][b]);
      anyMs |= ms;
      for (int32_t i = l.bandOffsets[b]; i < l.bandOffsets[b + 1]; ++i) {
        const double x = ms ? l.spectrum[i] + r.spectrum[i] : l.spectrum[i];
        const double y = ms ? l.spectrum[i] - r.spectrum[i] : r.spectrum[i];
        eL[b] += x * x;
        eR[b] += y * y;
      }
    }
    if (c.scale == 0.8) {
      EXPECT_TRUE(anyMs);
    }
    IntensityState state;
    std::memset(&state, 0, sizeof(state));
    IntensityBands bands;
    intensityApplyElement(config, &state, &l, &r, &el, &bands);
    int32_t count = 0;
    for (int32_t b = 0; b < l.maxSfb; ++b) {
      if (!bands.book[0][b]) continue;
      ++count;
      EXPECT_EQ(bands.book[0][b], c.book) << b;
      EXPECT_EQ(bands.position[0][b], c.position) << b;
      EXPECT_FALSE(el.msMaskPresent == 2 || (el.msMaskPresent == 1 && el.msUsed[0][b])) << b;
      double first = 0.0, second = 0.0;
      for (int32_t i = l.bandOffsets[b]; i < l.bandOffsets[b + 1]; ++i) {
        first += double(l.spectrum[i]) * l.spectrum[i];
        second += double(r.spectrum[i]) * r.spectrum[i];
      }
      EXPECT_EQ(second, 0.0) << b;
      const double decodedR = first * std::pow(2.0, -0.5 * bands.position[0][b]);
      EXPECT_NEAR(10 * std::log10((first + decodedR) / (eL[b] + eR[b])), 0.0, 0.01) << b;
      EXPECT_NEAR(10 * std::log10(first / eL[b]), 0.0, 0.76) << b;
      EXPECT_NEAR(10 * std::log10(decodedR / eR[b]), 0.0, 0.76) << b;
    }
    EXPECT_EQ(count, bands.count);
    if (c.book)
      EXPECT_EQ(count, l.maxSfb);  // one noise in both channels: every band
    else
      EXPECT_EQ(count, 0);
  }
}

}  // namespace

// The per-band noise gains the thresholds of filtered bands are lowered by,
// against the decoder's own all-pole filter over white noise: for a short
// and a long window with a strongly resonant filter (a sharp attack), each
// band's mean output energy over many noise draws is within a few percent
// of the gain, the first band of the range (whose lines see only the start
// of the impulse response) is raised less than the top, and the bands below
// the range are untouched.
TEST(TemporalNoiseShaping, BandNoiseGainsMatchTheDecoderFilter) {
  struct Case {
    int32_t isShort;
    int8_t coef[7];
  };
  const Case cases[] = {{1, {-6, 4, -3, 1, 0, -1, 0}}, {0, {5, 4, 3, 2, 0, -1, -1}}};
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.isShort ? "short window" : "long window");
    TnsConfig config;
    ASSERT_EQ(tnsInitConfig(&config, 44100, k.isShort ? 14 : 49, k.isShort, 1), 0);
    ASSERT_TRUE(config.active);
    TnsWindow w;
    std::memset(&w, 0, sizeof(w));
    w.numFilters = 1;
    w.coefRes = 1;
    w.order = 7;
    w.length = config.numBands - config.startBand;
    std::memcpy(w.coef, k.coef, sizeof(k.coef));
    float gains[64];
    tnsBandNoiseGains(&config, &w, gains);
    const int32_t lines = k.isShort ? 128 : 1024;
    std::vector<double> out(static_cast<size_t>(config.numBands), 0.0);
    std::vector<float> x(static_cast<size_t>(lines));
    const int32_t draws = k.isShort ? 20000 : 3000;
    for (int32_t d = 0; d < draws; ++d) {
      for (float& v : x) v = normal(rng);
      tnsFilterCoded(&config, x.data(), &w, config.numBands, true);
      for (int32_t b = 0; b < config.numBands; ++b)
        for (int32_t i = config.bandOffsets[b]; i < config.bandOffsets[b + 1]; ++i) out[b] += double(x[i]) * x[i];
    }
    for (int32_t b = 0; b < config.numBands; ++b) {
      const double measured = out[b] / draws / (config.bandOffsets[b + 1] - config.bandOffsets[b]);
      if (b < config.startBand || b >= config.stopBand) {
        EXPECT_EQ(gains[b], 1.0f) << "band " << b;
        EXPECT_NEAR(measured, 1.0, 0.1) << "band " << b;
      } else {
        EXPECT_NEAR(measured / gains[b], 1.0, 0.06) << "band " << b << " gain " << gains[b];
      }
    }
    EXPECT_GT(gains[config.stopBand - 1], 1.2f * gains[config.startBand]);
  }
}
