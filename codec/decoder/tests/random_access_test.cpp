// Random access of the decoder. A unit decodes to the same samples whichever
// unit decoding started from, in files whose encoder (ffmpeg's) substituted
// noise for noise-like bands, at three bit rates and under an HE
// configuration; the substituted noise of a unit and channel is noise of its
// own (uniform, unlike its neighbours' and the other channel's); a jump to a
// unit the decoder cannot hold is refused and changes nothing; a unit without
// bytes fails without moving the units after it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aacdecoder.h"
#include "bitwriter.h"
#include "channel_parts.h"
#include "mp4AudioDecIfc.h"
#include "testsupport.h"
#include "trackinput.h"

namespace {

typedef std::vector<float> Pcm;

// The units and configuration of a fixture's track.
struct Track {
  std::vector<uint8_t> asc;
  std::vector<std::vector<uint8_t>> units;
};

Track readTrack(const std::string& name) {
  Track t;
  TrackInput in;
  std::string err;
  if (!in.open(fixturePath(name + ".m4a"), &err)) {
    ADD_FAILURE() << name << ": " << err;
    return t;
  }
  t.asc = in.asc();
  std::vector<uint8_t> unit;
  while (in.next(&unit)) t.units.push_back(unit);
  return t;
}

// The same core stream announced as HE-AAC (explicit SBR at twice the core
// rate): the decoder runs the SBR step on a core that substitutes noise.
std::vector<uint8_t> heConfiguration(int coreRateIndex, int channels) {
  BitWriter w;
  w.put(5, 5);
  w.put(static_cast<uint32_t>(coreRateIndex), 4);
  w.put(static_cast<uint32_t>(channels), 4);
  w.put(static_cast<uint32_t>(coreRateIndex - 3), 4);
  w.put(2, 5);
  w.put(0, 3);
  return w.bytes();
}

class Stream {
 public:
  explicit Stream(const std::vector<uint8_t>& ascBytes) {
    std::memset(&asc_, 0, sizeof(asc_));
    if (mp4AudioDecParseAsc(ascBytes.data(), static_cast<int32_t>(ascBytes.size()), &asc_) == 0)
      dec_ = mp4AudioDecOpenStream(&asc_);
    au_ = auBufferCreate(nullptr, 0);
    cu_ = cuBufferCreate(4, 4 * 1024, 96000, 2048);
  }
  ~Stream() {
    mp4AudioDecClose(&dec_);
    auBufferDestroy(&au_);
    cuBufferDestroy(&cu_);
  }
  Mp4AudioDec* dec() { return dec_; }
  // The unit's interleaved samples; empty when it does not decode.
  Pcm decode(const std::vector<uint8_t>& unit) {
    if (mp4AudioDecDecodeUnit(dec_, au_, unit.data(), static_cast<int32_t>(unit.size()), cu_) != 0) return Pcm();
    float* s = nullptr;
    int32_t ch = 0, n = 0;
    cuBufferGetSamples(cu_, &s);
    cuBufferGetChannels(cu_, &ch);
    cuBufferGetSamplesPerChannel(cu_, &n);
    return Pcm(s, s + ch * n);
  }

 private:
  AudioSpecificConfig asc_;
  Mp4AudioDec* dec_ = nullptr;
  AuBuffer* au_ = nullptr;
  CuBuffer* cu_ = nullptr;
};

double largestDifference(const Pcm& a, const Pcm& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::fmax(m, std::fabs(static_cast<double>(a[i]) - b[i]));
  return m;
}

// Noise bands the core decodes in the track's units (its own count, so that
// a fixture that stopped substituting noise is noticed).
long noiseBands(const Track& t) {
  Stream s(t.asc);
  if (!s.dec()) return -1;
  Mp4AudioDecLayer layer = *mp4AudioDecGetLayer(s.dec(), 0);
  AacDecoderCore* core = nullptr;
  if (aacDecoderCreate(&core, &layer) != 0) return -1;
  AuBuffer* au = auBufferCreate(nullptr, 0);
  CuBuffer* cu = cuBufferCreate(4, 2048, 48000, 2048);
  long count = 0;
  for (size_t u = 0; u < t.units.size(); ++u) {
    auBufferReset(au);
    auBufferFeed(au, t.units[u].data(), static_cast<int32_t>(t.units[u].size()));
    cuBufferReset(cu);
    if (aacDecodeRawDataBlock(core, au, cu, &layer, static_cast<int64_t>(u)) != 0) continue;
    for (AacElement** slots : {core->sce, core->cpe})
      for (int tag = 0; tag < AAC_MAX_TAGS; ++tag)
        for (int c = 0; slots[tag] && c < slots[tag]->channels; ++c) {
          const AacChannel* ch = slots[tag]->ch[c];
          for (int g = 0; g < ch->ics.numWindowGroups; ++g)
            for (int b = 0; b < ch->ics.maxSfb; ++b) count += ch->sfbCb[g][b] == AAC_NOISE_HCB;
        }
  }
  cuBufferDestroy(&cu);
  auBufferDestroy(&au);
  aacDecoderDestroy(&core);
  return count;
}

struct SeekCase {
  const char* name;
  bool he;      // announced as HE-AAC
  int prime;    // units decoded before the compared one after a jump
  double lsb;   // largest difference allowed (16-bit scale)
};

class RandomAccessNoise : public ::testing::TestWithParam<SeekCase> {};

// Each position is reached by a jump from wherever the last one left off
// (forwards and backwards), primed as a reader primes, and its unit and the
// two after it are compared with one decode of the whole track.
TEST_P(RandomAccessNoise, UnitsDecodeAlikeWhereverDecodingStarts) {
  const SeekCase& c = GetParam();
  Track t = readTrack(c.name);
  ASSERT_GT(t.units.size(), 100u);
  const long bands = noiseBands(t);
  std::printf("%s: %ld noise bands in %zu units\n", c.name, bands, t.units.size());
  EXPECT_GT(bands, static_cast<long>(t.units.size())) << "the fixture hardly substitutes noise";
  std::vector<uint8_t> asc = t.asc;
  if (c.he) {
    AudioSpecificConfig lc;
    std::memset(&lc, 0, sizeof(lc));
    ASSERT_EQ(mp4AudioDecParseAsc(asc.data(), static_cast<int32_t>(asc.size()), &lc), 0);
    asc = heConfiguration(mp4AudioDecSamplingFrequencyIndex(lc.samplingFrequency, 0), lc.channelConfiguration);
  }
  std::vector<Pcm> whole;
  {
    Stream s(asc);
    ASSERT_TRUE(s.dec());
    for (const auto& u : t.units) whole.push_back(s.decode(u));
  }
  Stream s(asc);
  ASSERT_TRUE(s.dec());
  const int n = static_cast<int>(t.units.size());
  double worst = 0;
  for (int at : {n / 2, n / 10, 2 * n / 3, c.prime, n / 4, n / 4 - 1, 3 * n / 8, n - 3, c.prime + 1, 6 * n / 7,
                 n / 5, 4 * n / 7}) {
    ASSERT_EQ(mp4AudioDecRandomAccess(s.dec(), at - c.prime), 0);
    for (int u = at - c.prime; u < at; ++u) s.decode(t.units[static_cast<size_t>(u)]);
    for (int u = at; u < at + 3 && u < n; ++u) {
      const double d = largestDifference(s.decode(t.units[static_cast<size_t>(u)]), whole[static_cast<size_t>(u)]);
      EXPECT_LE(d, c.lsb) << c.name << ": unit " << u << " after a jump to " << at - c.prime;
      worst = std::fmax(worst, d);
    }
  }
  std::printf("%s: largest difference after a jump %.3g\n", c.name, worst);
}

INSTANTIATE_TEST_SUITE_P(FfmpegPns, RandomAccessNoise,
                         ::testing::Values(SeekCase{"pns", false, 1, 0.0}, SeekCase{"pns128", false, 1, 0.0},
                                           SeekCase{"pns256", false, 1, 0.0}, SeekCase{"pnsmono", false, 1, 0.0},
                                           SeekCase{"pns", true, 8, 1.0}),
                         [](const ::testing::TestParamInfo<SeekCase>& i) {
                           return std::string(i.param.name) + (i.param.he ? "_he" : "");
                         });

// A unit the decoder is handed without bytes (empty in the file, or
// unreadable), or with more than its buffer holds, fails but is counted: the
// units after the next one (which overlaps the failed one) decode exactly as
// in the whole track, their substituted noise that of their own index.
TEST(UnitWithoutData, FailsAndKeepsTheIndexOfTheUnitsAfterIt) {
  Track t = readTrack("pns");
  ASSERT_GT(t.units.size(), 40u);
  std::vector<Pcm> whole;
  {
    Stream s(t.asc);
    ASSERT_TRUE(s.dec());
    for (const auto& u : t.units) whole.push_back(s.decode(u));
  }
  const size_t k = 20;
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>(), std::vector<uint8_t>(kAuBufferMaxSize + 1, 0x55)}) {
    Stream s(t.asc);
    ASSERT_TRUE(s.dec());
    for (size_t u = 0; u < t.units.size(); ++u) {
      const Pcm got = s.decode(u == k ? bad : t.units[u]);
      if (u == k) {
        EXPECT_TRUE(got.empty()) << bad.size() << " bytes decoded";
      } else if (u != k + 1) {
        EXPECT_EQ(largestDifference(got, whole[u]), 0.0) << "unit " << u << " after one of " << bad.size() << " bytes";
      }
    }
  }
}

double correlation(const float* a, const float* b, int n) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// Every band of a long window of both channels of a pair substituted, in
// 600 units: a unit's noise is unlike the noise of the units around it
// (repeated or shifted noise would be heard as a tone) and unlike the other
// channel's, and each band's values are spread evenly over their range.
TEST(SubstitutedNoise, IsNoiseOfItsUnitAndChannel) {
  AacChannelContext ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.frameLength = 1024;
  ctx.samplingFrequencyIndex = 4;
  AacElement* e = nullptr;
  ASSERT_EQ(aacElementCreate(&e, AAC_ELEM_CPE, 0, &ctx), 0);
  for (AacChannel* ch : e->ch) {
    ch->ics.windowSequence = AAC_ONLY_LONG;
    aacchannel::setupIcs(&ch->ics, &ctx);
    ch->ics.maxSfb = ch->ics.numSwb;
    for (int b = 0; b < ch->ics.numSwb; ++b) {
      ch->sfbCb[0][b] = AAC_NOISE_HCB;
      ch->sf[0][b] = static_cast<int16_t>(b % 7);
    }
  }
  const int units = 600, lines = 1024;
  std::vector<float> spec[2];
  for (int64_t u = 0; u < units; ++u) {
    aacSeedNoise(e, u, 0);
    for (int c = 0; c < 2; ++c) {
      std::memset(e->ch[c]->spec, 0, sizeof(e->ch[c]->spec));
      aacchannel::noiseSubstitution(e->ch[c], nullptr, nullptr);
      spec[c].insert(spec[c].end(), e->ch[c]->spec, e->ch[c]->spec + lines);
    }
  }
  double worst = 0;
  for (int u = 0; u < units; ++u) {
    const float* a = &spec[0][static_cast<size_t>(u) * lines];
    worst = std::fmax(worst, std::fabs(correlation(a, &spec[1][static_cast<size_t>(u) * lines], lines)));
    for (int lag : {1, 2, 3, 8, 64})
      if (u + lag < units)
        for (int c = 0; c < 2; ++c)
          worst = std::fmax(worst, std::fabs(correlation(&spec[c][static_cast<size_t>(u) * lines],
                                                         &spec[c][static_cast<size_t>(u + lag) * lines], lines)));
  }
  EXPECT_LT(worst, 0.2) << "noise of neighbouring units or channels alike";
  // Values over each band's largest possible value (the band's energy over
  // the root of its line count, times the root of 3): eight bins of the range.
  const AacIcsInfo& ics = e->ch[0]->ics;
  long bins[8] = {};
  long total = 0;
  for (int c = 0; c < 2; ++c)
    for (int u = 0; u < units; ++u)
      for (int b = 0; b < ics.numSwb; ++b) {
        const int start = ics.swbOffset[b], end = ics.swbOffset[b + 1];
        if (end - start < 16) continue;
        const float* x = &spec[c][static_cast<size_t>(u) * lines];
        double energy = 0;
        for (int k = start; k < end; ++k) energy += static_cast<double>(x[k]) * x[k];
        const double top = std::sqrt(3.0 * energy / (end - start));
        for (int k = start; k < end; ++k) {
          const int bin = static_cast<int>(std::floor((x[k] / top + 1.0) * 4.0));
          ++bins[bin < 0 ? 0 : bin > 7 ? 7 : bin];
          ++total;
        }
      }
  for (int i = 1; i < 7; ++i) EXPECT_NEAR(bins[i] * 8.0 / total, 1.0, 0.05) << "bin " << i;
  aacElementDestroy(&e);
}

// Jumps below the first unit or past the last one the decoder holds are
// refused and leave decoding where it was; the last one it holds is taken,
// and an HE stream decodes on from there.
TEST(RandomAccessRange, RefusesUnitsItCannotHold) {
  Track t = readTrack("pns");
  ASSERT_GT(t.units.size(), 20u);
  const std::vector<uint8_t> he = heConfiguration(4, 2);
  std::vector<Pcm> whole;
  {
    Stream s(he);
    ASSERT_TRUE(s.dec());
    for (size_t u = 0; u < 20; ++u) whole.push_back(s.decode(t.units[u]));
  }
  struct Jump {
    int64_t unit;
    int32_t status;
  };
  const Jump refused[] = {{-1, MP4AUDEC_INVALID_ARGUMENT},
                          {INT64_MIN, MP4AUDEC_INVALID_ARGUMENT},
                          {MP4AUDEC_MAX_UNIT + 1, MP4AUDEC_INVALID_ARGUMENT},
                          {INT64_MAX, MP4AUDEC_INVALID_ARGUMENT}};
  Stream s(he);
  ASSERT_TRUE(s.dec());
  for (size_t u = 0; u < 20; ++u) {
    if (u >= 8 && u < 12) {
      const Jump& j = refused[u - 8];
      EXPECT_EQ(mp4AudioDecRandomAccess(s.dec(), j.unit), j.status) << j.unit;
    }
    EXPECT_EQ(largestDifference(s.decode(t.units[u]), whole[u]), 0.0) << "unit " << u;
  }
  for (int64_t last : {MP4AUDEC_MAX_UNIT, MP4AUDEC_MAX_UNIT - 1, int64_t{0}}) {
    ASSERT_EQ(mp4AudioDecRandomAccess(s.dec(), last), 0) << last;
    for (size_t u = 0; u < 12; ++u) {
      const Pcm p = s.decode(t.units[u]);
      ASSERT_EQ(p.size(), whole[u].size()) << "unit " << u << " after a jump to " << last;
      for (float v : p) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

}  // namespace
