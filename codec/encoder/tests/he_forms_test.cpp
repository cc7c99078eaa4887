// HE-AAC through the encoder interface: the three ways of signalling SBR in
// the AudioSpecificConfig (implicit, backward-compatible explicit,
// hierarchical explicit), type 132 (no temporal noise shaping in the core),
// and the caller's channel order. The configurations are compared with bits
// packed here from the syntax; our decoder plays each stream with SBR at the
// doubled rate and, for the backward-compatible form, its core alone at the
// core rate with SBR switched off. The streams go to the fixture folder
// (enc_he_*.asc/.units, listed in enc_he_cases.txt) for the shell step, where
// ffmpeg and faad decode them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "aacdecoder.h"
#include "encoder_test_util.h"
#include "mp4AudioDecIfc.h"
#include "mp4enc.h"

namespace {

const double kPi = 3.14159265358979323846;

struct Stream {
  std::vector<uint8_t> asc;
  int32_t ascBits = 0;
  std::vector<std::vector<uint8_t>> units;
  mp4EncInfo info;
};

// Encodes interleaved input (full scale +-1.0) and flushes; order, when
// given, is handed to mp4EncSetChannelOrder before the encoder is set up.
Stream encode(const mp4EncConfig& cfg, const std::vector<float>& pcm, const std::vector<int32_t>& order = {}) {
  Stream s;
  mp4EncHandle h = nullptr;
  EXPECT_EQ(mp4EncOpen(&h, &cfg), 0);
  if (!order.empty()) {
    EXPECT_EQ(mp4EncSetChannelOrder(h, static_cast<int32_t>(order.size()), order.data()), 0);
  }
  int32_t frame = 0;
  EXPECT_EQ(mp4EncInit(&h, &frame), 0);
  if (!h) return s;
  EXPECT_EQ(mp4EncGetInfo(h, &s.info), 0);
  s.ascBits = s.info.asc->bits;
  s.asc.assign(s.info.asc->data, s.info.asc->data + (s.ascBits + 7) / 8);
  std::vector<uint8_t> buffer(30 * 6144);
  auto take = [&](const mp4EncUnits* units) {
    int32_t pos = 0;
    for (int32_t u = 0; u < units->count; ++u) {
      s.units.emplace_back(buffer.begin() + pos, buffer.begin() + pos + units->sizes[u]);
      pos += units->sizes[u];
    }
  };
  size_t pos = 0;
  while (pos < pcm.size()) {
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* units = nullptr;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(pcm.size() - pos, 5000));
    EXPECT_EQ(mp4EncEncode(h, pcm.data() + pos, n, &consumed, &next, buffer.data(),
                           static_cast<int32_t>(buffer.size()), &bytes, &units), 0);
    if (consumed <= 0) break;
    take(units);
    pos += consumed;
  }
  for (int guard = 0; guard < 20; ++guard) {
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* units = nullptr;
    EXPECT_EQ(mp4EncEncode(h, nullptr, 0, &consumed, &next, buffer.data(), static_cast<int32_t>(buffer.size()),
                           &bytes, &units), 0);
    if (units->count == 0) break;
    take(units);
  }
  mp4EncClose(&h);
  return s;
}

// Tones over the channels: channel k holds a tone at 400 + 300 k Hz, and, when
// high is set, one at 11 kHz (above any crossover) as well.
std::vector<float> tones(int32_t channels, int32_t rate, double seconds, bool high) {
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<float> x(n * channels);
  for (size_t i = 0; i < n; ++i)
    for (int32_t k = 0; k < channels; ++k) {
      double v = 0.1 * std::sin(2 * kPi * (400.0 + 300.0 * k) * i / rate);
      if (high) v += 0.25 * std::sin(2 * kPi * 11000.0 * i / rate);
      x[i * channels + k] = static_cast<float>(v);
    }
  return x;
}

// A click every 0.2 s over a quiet tone, the same in every channel: the
// core codes temporal noise shaping on such frames unless its type forbids it.
std::vector<float> clicks(int32_t channels, int32_t rate, double seconds) {
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<float> x(n * channels);
  uint32_t seed = 7;
  for (size_t i = 0; i < n; ++i) {
    double v = 0.01 * std::sin(2 * kPi * 440.0 * i / rate);
    const size_t phase = i % static_cast<size_t>(0.2 * rate);
    if (phase < 200) {
      seed = seed * 1664525u + 1013904223u;
      v += 0.8 * std::exp(-phase / 30.0) * ((seed >> 8) / 8388608.0 - 1.0);
    }
    for (int32_t k = 0; k < channels; ++k) x[i * channels + k] = static_cast<float>(v);
  }
  return x;
}

struct Decoded {
  std::vector<float> pcm;  // interleaved, full scale +-1.0
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t frameLength = 0;
};

// Our decoder's output; sbr 0 switches the SBR stage off (the core alone).
Decoded decode(const Stream& s, int sbr) {
  Decoded d;
  AudioSpecificConfig config;
  std::memset(&config, 0, sizeof(config));
  EXPECT_EQ(mp4AudioDecParseAsc(s.asc.data(), static_cast<int32_t>(s.asc.size()), &config), 0);
  Mp4AudioDec* dec = mp4AudioDecOpenStream(&config);
  EXPECT_NE(dec, nullptr);
  if (!dec) return d;
  if (!sbr) {
    EXPECT_EQ(mp4AudioDecSetParameter(dec, MP4AUDEC_PARAM_SBR_ACTIVE, 0.0f), 0);
  }
  AuBuffer* au = auBufferCreate(nullptr, 0);
  CuBuffer* cu = cuBufferCreate(16, 4096, 48000, 4096);
  AuBuffer* aus[1] = {au};
  for (size_t f = 0; f < s.units.size(); ++f) {
    auBufferReset(au);
    int32_t status = auBufferFeed(au, s.units[f].data(), static_cast<int32_t>(s.units[f].size()));
    cuBufferReset(cu);
    if (!status) status = mp4AudioDecDecodeAu(dec, aus, cu);
    EXPECT_EQ(status, 0) << "unit " << f;
    if (status) break;
    int32_t n = 0;
    float* samples = nullptr;
    cuBufferGetChannels(cu, &d.channels);
    cuBufferGetSamplesPerChannel(cu, &n);
    cuBufferGetSampleRate(cu, &d.rate);
    cuBufferGetSamples(cu, &samples);
    d.frameLength = n;
    for (int32_t i = 0; i < n * d.channels; ++i) d.pcm.push_back(samples[i] / 32768.0f);
  }
  cuBufferDestroy(&cu);
  auBufferDestroy(&au);
  mp4AudioDecClose(&dec);
  return d;
}

// Level (dB) of a frequency in one channel, over half a second from 1.5 s on.
double level(const Decoded& d, int32_t channel, double hz) {
  const size_t frames = d.pcm.size() / d.channels;
  const size_t first = std::min(frames, static_cast<size_t>(1.5 * d.rate));
  const size_t last = std::min(frames, first + d.rate / 2);
  double re = 0.0, im = 0.0;
  size_t count = 0;
  for (size_t i = first; i < last; ++i, ++count) {
    const double w = 2 * kPi * hz * i / d.rate;
    re += d.pcm[i * d.channels + channel] * std::cos(w);
    im += d.pcm[i * d.channels + channel] * std::sin(w);
  }
  return 10 * std::log10((re * re + im * im) / (count * count + 1) + 1e-30);
}

// The strongest line between lo and hi (1 Hz steps): SBR rebuilds a tone in
// the middle of its band, not at its own frequency.
double peakLevel(const Decoded& d, int32_t channel, double lo, double hi) {
  double best = -300.0;
  for (double f = lo; f <= hi; f += 1.0) best = std::max(best, level(d, channel, f));
  return best;
}

// Bits of a configuration, most significant first.
struct Bits {
  std::vector<uint8_t> bytes;
  int32_t count = 0;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (count % 8));
      ++count;
    }
  }
};

std::string g_cases;

void keep(const std::string& name, const Stream& s, int32_t channels, int32_t coreRate, int32_t rate) {
  std::vector<uint8_t> units;
  for (const auto& u : s.units) {
    const uint32_t size = static_cast<uint32_t>(u.size());
    for (int i = 0; i < 4; ++i) units.push_back(static_cast<uint8_t>(size >> (8 * i)));
    units.insert(units.end(), u.begin(), u.end());
  }
  EXPECT_TRUE(writeFile(fixturePath("enc_he_" + name + ".asc"), s.asc.data(), s.asc.size()));
  EXPECT_TRUE(writeFile(fixturePath("enc_he_" + name + ".units"), units.data(), units.size()));
  g_cases += name + " " + std::to_string(channels) + " " + std::to_string(coreRate) + " " + std::to_string(rate) + "\n";
  EXPECT_TRUE(writeFile(fixturePath("enc_he_cases.txt"), g_cases.data(), g_cases.size()));
}

// The signalling word 0, 1, 2 writes implicit, backward-compatible explicit
// and hierarchical explicit signalling; stereo at 44.1 kHz over a 22.05 kHz
// core (indices 4 and 7), and parametric stereo over a mono core.
TEST(HeForms, SignallingWordPicksTheConfigurationForm) {
  const std::vector<float> stereo = tones(2, 44100, 3.0, true);
  const char* names[3] = {"implicit", "backward", "hierarchical"};
  for (int32_t word = 0; word < 3; ++word) {
    for (int32_t ps = 0; ps < 2; ++ps) {
      SCOPED_TRACE(std::string(names[word]) + (ps ? " with parametric stereo" : ""));
      const mp4EncConfig cfg = {ps ? 29 : 5, ps ? 32000 : 48000, 1, ps ? 64 : 2, 44100, 0, word};
      const Stream s = encode(cfg, stereo);
      ASSERT_FALSE(s.units.empty());
      const int32_t coreChannels = ps ? 1 : 2;
      Bits b;
      if (word == 2) {
        b.put(ps ? 29 : 5, 5);  // the extension type first
        b.put(7, 4);
        b.put(coreChannels, 4);
        b.put(4, 4);  // the output rate
        b.put(2, 5);  // the core's type
      } else {
        b.put(2, 5);
        b.put(7, 4);
        b.put(coreChannels, 4);
      }
      b.put(0, 3);  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
      if (word == 1) {
        b.put(0x2b7, 11);
        b.put(5, 5);
        b.put(1, 1);
        b.put(4, 4);
        if (ps) {
          b.put(0x548, 11);
          b.put(1, 1);
        }
      }
      EXPECT_EQ(s.ascBits, b.count);
      EXPECT_EQ(s.asc, b.bytes);
      // Explicit forms report the HE profiles; implicit ones the core's.
      EXPECT_EQ(s.info.profileLevel, word == 2 ? (ps ? 48 : 44) : 40);
      const Decoded d = decode(s, 1);
      EXPECT_EQ(d.rate, 44100);
      EXPECT_EQ(d.channels, 2);
      EXPECT_EQ(d.frameLength, 2048);
      // SBR rebuilds the 11 kHz tone, which the core does not carry.
      EXPECT_GT(peakLevel(d, 0, 10500.0, 11500.0), level(d, 0, 400.0) - 6.0);
      if (word == 1 && !ps) {
        // The core alone, as a reader that stops before the extension plays it.
        const Decoded core = decode(s, 0);
        EXPECT_EQ(core.rate, 22050);
        EXPECT_EQ(core.frameLength, 1024);
        EXPECT_NEAR(level(core, 0, 400.0), level(d, 0, 400.0), 1.5);
        EXPECT_NEAR(level(core, 1, 700.0), level(d, 1, 700.0), 1.5);
      }
      keep(std::string(names[word]) + (ps ? "_ps" : ""), s, 2, 22050, 44100);
    }
  }
}

// Temporal noise shaping flags of every channel stream of the core's raw data
// blocks, read by our decoder's core parser: the count of channel frames that
// carry TNS data.
int32_t tnsFrames(const Stream& s) {
  AudioSpecificConfig config;
  std::memset(&config, 0, sizeof(config));
  EXPECT_EQ(mp4AudioDecParseAsc(s.asc.data(), static_cast<int32_t>(s.asc.size()), &config), 0);
  Mp4AudioDec* dec = mp4AudioDecOpenStream(&config);
  EXPECT_NE(dec, nullptr);
  if (!dec) return -1;
  Mp4AudioDecLayer layer = *mp4AudioDecGetLayer(dec, 0);
  mp4AudioDecClose(&dec);
  AacDecoderCore* core = nullptr;
  EXPECT_EQ(aacDecoderCreate(&core, &layer), 0);
  if (!core) return -1;
  AuBuffer* au = auBufferCreate(nullptr, 0);
  CuBuffer* cu = cuBufferCreate(16, 4096, 48000, 4096);
  int32_t count = 0;
  for (size_t f = 0; f < s.units.size(); ++f) {
    auBufferReset(au);
    auBufferFeed(au, s.units[f].data(), static_cast<int32_t>(s.units[f].size()));
    cuBufferReset(cu);
    EXPECT_EQ(aacDecodeRawDataBlock(core, au, cu, &layer), 0) << "unit " << f;
    for (int32_t t = 0; t < AAC_MAX_TAGS; ++t) {
      for (AacElement* e : {core->sce[t], core->cpe[t]}) {
        if (!e) continue;
        for (int32_t k = 0; k < e->channels; ++k) count += e->ch[k] && e->ch[k]->tns.present ? 1 : 0;
      }
    }
  }
  cuBufferDestroy(&cu);
  auBufferDestroy(&au);
  aacDecoderDestroy(&core);
  return count;
}

// Type 132 codes its core without temporal noise shaping: on clicks, where
// type 5 sends TNS data, no frame of it carries any; it plays as HE-AAC.
TEST(HeForms, Type132CodesNoTns) {
  for (int32_t mode : {2, 6}) {
    SCOPED_TRACE(mode);
    const int32_t channels = mp4EncChannelCount(mode);
    const std::vector<float> x = clicks(channels, 44100, 3.0);
    const int32_t bitRate = mode == 2 ? 48000 : 120000;
    const mp4EncConfig he = {5, bitRate, 1, mode, 44100, 0, 1};
    const mp4EncConfig plain = {132, bitRate, 1, mode, 44100, 0, 1};
    const Stream withTns = encode(he, x);
    const Stream without = encode(plain, x);
    ASSERT_FALSE(without.units.empty());
    EXPECT_GT(tnsFrames(withTns), 0);
    EXPECT_EQ(tnsFrames(without), 0);
    // The configuration says HE-AAC over AAC-LC, as for type 5.
    EXPECT_EQ(without.asc, withTns.asc);
    const Decoded d = decode(without, 1);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.frameLength, 2048);
    if (mode == 2) keep("type132", without, 2, 22050, 44100);
    if (mode == 6) keep("type132_51", without, 6, 22050, 44100);
  }
}

// The caller's order: stream channel i codes input channel order[i], through
// the SBR encoders and the core alike. The streams' channel j, decoded,
// carries input channel j with the identity order, and input order[j] with
// the caller's. A list of the wrong length or no permutation is refused.
TEST(HeForms, ChannelOrderPutsEachToneWhereTheListSays) {
  for (int32_t type : {5, 2}) {
    SCOPED_TRACE(type);
    const int32_t mode = 6, channels = 6;
    const std::vector<float> x = tones(channels, 48000, 2.0, false);
    const mp4EncConfig cfg = {type, type == 5 ? 120000 : 240000, 1, mode, 48000, 0, 1};
    const std::vector<int32_t> order = {4, 2, 0, 5, 1, 3};
    const Decoded plain = decode(encode(cfg, x), 1);
    const Decoded moved = decode(encode(cfg, x, order), 1);
    ASSERT_EQ(plain.channels, channels);
    ASSERT_EQ(moved.channels, channels);
    auto loudest = [&](const Decoded& d, int32_t j) {
      int32_t best = 0;
      for (int32_t k = 1; k < channels; ++k)
        if (level(d, j, 400.0 + 300.0 * k) > level(d, j, 400.0 + 300.0 * best)) best = k;
      return best;
    };
    for (int32_t j = 0; j < channels; ++j) {
      // The output channel j of the decoder holds stream channel s.
      const int32_t s = loudest(plain, j);
      // The low-frequency channel codes nothing above 240 Hz: its tone is
      // gone either way.
      if (level(plain, j, 400.0 + 300.0 * s) < -50.0) continue;
      EXPECT_EQ(loudest(moved, j), order[s]) << "output channel " << j;
    }
  }
  const mp4EncConfig cfg = {5, 120000, 1, 6, 48000, 0, 1};
  mp4EncHandle h = nullptr;
  ASSERT_EQ(mp4EncOpen(&h, &cfg), 0);
  const int32_t shortList[5] = {0, 1, 2, 3, 4};
  const int32_t twice[6] = {0, 1, 2, 3, 4, 4};
  const int32_t longList[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(mp4EncSetChannelOrder(h, 5, shortList), 2);
  EXPECT_EQ(mp4EncSetChannelOrder(h, 8, longList), 2);
  EXPECT_EQ(mp4EncSetChannelOrder(h, 6, twice), 2);
  mp4EncClose(&h);
}

}  // namespace
