// The encoder end to end through its interface: the test signals of the
// fixture folder are encoded at several bitrates, rates and channel counts;
// the access units, the AudioSpecificConfig and the reported delay go to the
// fixture folder, where a shell step wraps them in MP4 files, decodes them
// with ffmpeg and measures them against the input and against ffmpeg's own
// encoder. Here every unit is also decoded by our decoder, and the interface's
// tables, refusals and flush are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "aacenc.h"
#include "encoder_test_util.h"
#include "mp4AudioDecIfc.h"
#include "mp4enc.h"

namespace {

struct Case {
  const char* signal;
  int32_t rate;
  int32_t channels;
  int32_t bitRate;
  int32_t channelMode = 0;  // 0: the channel count (1 mono, 2 one pair)
};

const Case kCases[] = {
    {"sweep", 44100, 2, 64000},  {"sweep", 44100, 2, 96000},  {"sweep", 44100, 2, 128000},
    {"pink", 44100, 2, 64000},   {"pink", 44100, 2, 96000},   {"pink", 44100, 2, 128000},
    {"music", 44100, 2, 64000},  {"music", 44100, 2, 96000},  {"music", 44100, 2, 128000},
    {"clicks", 44100, 2, 64000}, {"clicks", 44100, 2, 96000}, {"clicks", 44100, 2, 128000},
    {"music", 44100, 1, 64000},  {"pink", 44100, 1, 56000},   {"music", 48000, 2, 128000},
    {"clicks", 48000, 1, 64000},
    {"music", 44100, 2, 112000, 16},  // two single-channel elements and a PCE
};

std::string caseName(const Case& c) {
  return std::string(c.signal) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" +
         std::to_string(c.bitRate / 1000) + (c.channelMode ? "_m" + std::to_string(c.channelMode) : "");
}

std::vector<float> readF32(const std::string& path) {
  std::vector<float> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  v.resize(static_cast<size_t>(n) / sizeof(float));
  if (std::fread(v.data(), sizeof(float), v.size(), f) != v.size()) v.clear();
  std::fclose(f);
  return v;
}

struct Encoded {
  std::vector<uint8_t> asc;
  std::vector<std::vector<uint8_t>> units;
  mp4EncInfo info;
};

// Feeds the input in uneven pieces, then flushes until no unit comes;
// codedRate, when not 0, is the rate asked of the encoder.
void encode(const mp4EncConfig& cfg, const std::vector<float>& pcm, Encoded* out, int32_t codedRate = 0) {
  mp4EncHandle h = nullptr;
  ASSERT_EQ(mp4EncOpen(&h, &cfg), 0);
  if (codedRate) {
    ASSERT_EQ(mp4EncSetEncoderRate(h, codedRate), 0);
  }
  int32_t frameSamples = 0;
  ASSERT_EQ(mp4EncInit(&h, &frameSamples), 0);
  // A converter in front of the core takes what its next run needs.
  if (!codedRate || codedRate == cfg.sampleRate) {
    ASSERT_EQ(frameSamples, 1024 * mp4EncChannelCount(cfg.channelMode));
  }
  ASSERT_EQ(mp4EncGetInfo(h, &out->info), 0);
  out->asc.assign(out->info.asc->data, out->info.asc->data + (out->info.asc->bits + 7) / 8);
  std::vector<uint8_t> buffer(8000 * 4);
  auto take = [&](int32_t bytes, const mp4EncUnits* units) {
    ASSERT_LE(units->count, kMp4EncMaxUnits);
    int32_t pos = 0;
    for (int32_t u = 0; u < units->count; ++u) {
      out->units.emplace_back(buffer.begin() + pos, buffer.begin() + pos + units->sizes[u]);
      pos += units->sizes[u];
    }
    ASSERT_EQ(pos, bytes);
  };
  const size_t pieces[] = {3000, 1, 4096, 777, 2048};
  size_t pos = 0, k = 0;
  while (pos < pcm.size()) {
    const int32_t n = static_cast<int32_t>(std::min(pcm.size() - pos, pieces[k++ % 5]));
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* units = nullptr;
    ASSERT_EQ(mp4EncEncode(h, pcm.data() + pos, n, &consumed, &next, buffer.data(),
                           static_cast<int32_t>(buffer.size()), &bytes, &units), 0);
    ASSERT_EQ(consumed, n);
    take(bytes, units);
    pos += consumed;
  }
  for (int guard = 0; guard < 100; ++guard) {
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* units = nullptr;
    ASSERT_EQ(mp4EncEncode(h, nullptr, 0, &consumed, &next, buffer.data(), static_cast<int32_t>(buffer.size()),
                           &bytes, &units), 0);
    ASSERT_LE(units->count, 1);
    if (units->count == 0) break;
    take(bytes, units);
  }
  EXPECT_EQ(mp4EncClose(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(mp4EncClose(&h), 0);  // a cleared handle is accepted
}

// The core encoder alone, for a rate the interface would convert (stereo at
// 32000 bit/s per channel runs at 32 kHz there, and no rate converter is
// built): the same framing, scale and flush as the interface.
void encodeWithCore(const mp4EncConfig& cfg, const std::vector<float>& pcm, Encoded* out) {
  const int32_t channels = mp4EncChannelCount(cfg.channelMode);
  AacCoreConfig core;
  std::memset(&core, 0, sizeof(core));
  core.sampleRate = cfg.sampleRate;
  core.bitRate = cfg.bitRate;
  core.nChannels = channels;
  AacCore* c = nullptr;
  ASSERT_EQ(AacCoreOpen(&c, &core), 0);
  std::memset(&out->info, 0, sizeof(out->info));
  out->info.totalDelay = 2624;
  out->info.sampleRate = cfg.sampleRate;
  // LC, 44.1 kHz, the channel configuration.
  const int32_t index = cfg.sampleRate == 48000 ? 3 : 4;
  out->asc = {static_cast<uint8_t>(0x10 | (index >> 1)), static_cast<uint8_t>(((index & 1) << 7) | (channels << 3))};
  const size_t frame = 1024 * channels;
  std::vector<float> padded(pcm);
  padded.resize(((pcm.size() + 2624 * channels + frame - 1) / frame) * frame, 0.0f);
  std::vector<float> scaled(frame);
  std::vector<uint8_t> unit(6144 * channels / 8);
  for (size_t pos = 0; pos < padded.size(); pos += frame) {
    for (size_t i = 0; i < frame; ++i) scaled[i] = padded[pos + i] * 32768.0f;
    int32_t bytes = 0;
    ASSERT_EQ(AacCoreEncodeFrame(c, scaled.data(), static_cast<int32_t>(frame), unit.data(),
                                 static_cast<int32_t>(unit.size()), &bytes), 0);
    out->units.emplace_back(unit.begin(), unit.begin() + bytes);
  }
  AacCoreClose(c);
}

// Our decoder's PCM (full scale +-1.0) of the units.
std::vector<float> decodeOurs(const Encoded& e, int32_t channels, int32_t rate) {
  std::vector<float> pcm;
  AudioSpecificConfig config;
  std::memset(&config, 0, sizeof(config));
  EXPECT_EQ(mp4AudioDecParseAsc(e.asc.data(), static_cast<int32_t>(e.asc.size()), &config), 0);
  AudioSpecificConfig* records[1] = {&config};
  Mp4AudioDec* dec = mp4AudioDecOpen(records, 1);
  EXPECT_NE(dec, nullptr);
  if (!dec) return pcm;
  AuBuffer* au = auBufferCreate(nullptr, 0);
  CuBuffer* cu = cuBufferCreate(2 * channels, 2048, rate, 2048);
  AuBuffer* aus[1] = {au};
  for (size_t f = 0; f < e.units.size(); ++f) {
    auBufferReset(au);
    int32_t status = auBufferFeed(au, e.units[f].data(), static_cast<int32_t>(e.units[f].size()));
    cuBufferReset(cu);
    if (!status) status = mp4AudioDecDecodeAu(dec, aus, cu);
    EXPECT_EQ(status, 0) << "unit " << f;
    if (status) break;
    int32_t ch = 0, n = 0;
    float* samples = nullptr;
    cuBufferGetChannels(cu, &ch);
    cuBufferGetSamplesPerChannel(cu, &n);
    cuBufferGetSamples(cu, &samples);
    EXPECT_EQ(ch, channels);
    for (int i = 0; i < n * ch; ++i) pcm.push_back(samples[i] / 32768.0f);
  }
  cuBufferDestroy(&cu);
  auBufferDestroy(&au);
  mp4AudioDecClose(&dec);
  return pcm;
}

TEST(EncoderEndToEnd, SignalsEncodeWithinTheUnitLimitAndDecode) {
  std::string list;
  for (const Case& c : kCases) {
    const std::string name = caseName(c);
    SCOPED_TRACE(name);
    const std::vector<float> pcm =
        readF32(fixturePath("sig_" + std::string(c.signal) + "_" + std::to_string(c.rate) + "_" +
                            std::to_string(c.channels) + ".f32"));
    ASSERT_EQ(pcm.size(), static_cast<size_t>(c.rate) * 10 * c.channels);
    const int32_t mode = c.channelMode ? c.channelMode : c.channels;
    const mp4EncConfig cfg = {2, c.bitRate, 1, mode, c.rate, 0, 1};
    Encoded e;
    int32_t lo = 0, def = 0, hi = 0;
    ASSERT_EQ(mp4EncGetRateRange(c.bitRate, mode, 2, 1, &lo, &hi, &def), 0);
    if (c.rate >= lo && c.rate <= hi) encode(cfg, pcm, &e);
    else encodeWithCore(cfg, pcm, &e);
    if (HasFatalFailure()) return;
    EXPECT_EQ(e.info.totalDelay, 2624);
    EXPECT_EQ(e.info.sampleRate, c.rate);
    // Every unit fits 6144 bits per channel; the stream covers input and delay.
    const size_t frames = (pcm.size() / c.channels + 2624 + 1023) / 1024;
    EXPECT_EQ(e.units.size(), frames);
    size_t total = 0;
    for (const auto& u : e.units) {
      EXPECT_LE(u.size() * 8, static_cast<size_t>(6144 * c.channels));
      total += u.size();
    }
    const double rate = total * 8.0 / (e.units.size() * 1024.0 / c.rate);
    EXPECT_NEAR(rate, c.bitRate, 0.05 * c.bitRate);
    const std::vector<float> ours = decodeOurs(e, c.channels, c.rate);
    EXPECT_EQ(ours.size(), e.units.size() * 1024 * c.channels);
    // Files for the ffmpeg step.
    std::vector<uint8_t> units;
    for (const auto& u : e.units) {
      const uint32_t size = static_cast<uint32_t>(u.size());
      for (int i = 0; i < 4; ++i) units.push_back(static_cast<uint8_t>(size >> (8 * i)));
      units.insert(units.end(), u.begin(), u.end());
    }
    EXPECT_TRUE(writeFile(fixturePath("enc_" + name + ".asc"), e.asc.data(), e.asc.size()));
    EXPECT_TRUE(writeFile(fixturePath("enc_" + name + ".units"), units.data(), units.size()));
    EXPECT_TRUE(writeFile(fixturePath("enc_" + name + ".ours.f32"), ours.data(), ours.size() * sizeof(float)));
    list += name + " " + c.signal + " " + std::to_string(c.rate) + " " + std::to_string(c.channels) + " " +
            std::to_string(c.bitRate) + " " + std::to_string(e.info.totalDelay) + "\n";
  }
  EXPECT_TRUE(writeFile(fixturePath("enc_cases.txt"), list.data(), list.size()));
}

TEST(EncoderInterface, TablesAndRefusals) {
  int32_t lo = 0, def = 0, hi = 0;
  // Bitrate 0 with quality mode 0 on mono: 32000 bit/s and its row.
  ASSERT_EQ(mp4EncGetRateRange(0, 1, 2, 0, &lo, &hi, &def), 0);
  EXPECT_EQ(lo, 32000);
  EXPECT_EQ(def, 32000);
  EXPECT_EQ(hi, 32000);
  EXPECT_EQ(mp4EncGetRateRange(128000, 2, 2, 1, nullptr, nullptr, nullptr), 0);
  struct {
    int32_t requested, lo, def, hi, quality, expected;
  } const rates[] = {
      {44100, 32000, 32000, 32000, 1, 32000}, {22050, 32000, 44100, 48000, 1, 44100},
      {48000, 32000, 44100, 48000, 1, 48000}, {96000, 32000, 44100, 48000, 1, 48000},
      {11025, 32000, 44100, 48000, 1, 44100}, {48000, 32000, 44100, 48000, 3, 44100},
      // Within the row but not standard: the nearest standard rate.
      {44101, 32000, 44100, 48000, 1, 44100}, {36000, 32000, 44100, 48000, 1, 32000},
      {40000, 32000, 44100, 48000, 1, 44100}, {47999, 32000, 44100, 48000, 1, 48000},
  };
  for (const auto& r : rates) {
    EXPECT_EQ(mp4EncSelectRate(r.requested, r.lo, r.def, r.hi, r.quality), r.expected) << r.requested;
  }
  struct {
    mp4EncConfig cfg;
    int open, init;
  } const configs[] = {
      {{2, 32000, 1, 2, 22050, 0, 1}, 0, 0},    // 16000 per channel: on the lower bound
      {{2, 31999, 1, 2, 22050, 0, 1}, 4, -1},   // below it
      {{2, 320000, 1, 2, 48000, 0, 1}, 0, 0},   // upper bound
      {{2, 320001, 1, 2, 48000, 0, 1}, 4, -1},
      {{2, 64000, 1, 64, 44100, 0, 1}, 2, -1},  // parametric stereo needs an SBR type
      {{29, 64000, 1, 2, 44100, 0, 1}, 4, -1},  // range 0-0
      {{2, 64000, 1, 9, 44100, 0, 1}, 4, -1},   // unknown mode
      {{2, 64000, 1, 65, 44100, 0, 1}, 2, -1},
      {{2, 64000, 4, 2, 44100, 0, 1}, 2, -1},   // quality mode
      {{5, 48000, 1, 2, 44100, 0, 1}, 0, 0},    // HE-AAC of one channel pair
      {{5, 24000, 1, 1, 44100, 0, 1}, 0, 0},    // HE-AAC of one single channel
      {{5, 96000, 1, 2, 44100, 0, 1}, 0, 0},    // HE-AAC at the top of the pair's range: still 44.1 kHz
      {{5, 48000, 1, 2, 22050, 0, 1}, 0, 0},    // HE-AAC wants 44.1 kHz here: up through the converter
      {{5, 160000, 1, 5, 44100, 0, 1}, 0, 0},   // SBR over several elements: one encoder per element
      {{5, 120000, 1, 6, 48000, 0, 1}, 0, 0},   // 5.1: none for the low-frequency element
      {{132, 96000, 1, 22, 48000, 0, 1}, 0, 0}, // type 132 over three pairs
      {{29, 48000, 1, 1, 44100, 0, 1}, 0, 4},   // parametric stereo needs mode 64
      {{5, 32000, 1, 64, 44100, 0, 1}, 0, 4},   // and mode 64 type 29
      {{5, 48000, 1, 2, 44100, 0, 3}, 0, 4},    // no signalling word 3
      {{2, 128000, 1, 2, 22050, 0, 1}, 0, 0},   // up to the row's 44.1 kHz through the converter
      {{0, 0, 0, 1, 32000, 0, 1}, 0, 0},        // defaults: 32000 bit/s, LC
      {{2, 112000, 1, 16, 44100, 0, 1}, 0, 0},  // two single-channel elements with a PCE
      {{2, 64000, 1, 2, 44100, 0, 1}, 0, 0},    // the rate row is 32000 Hz: down through the converter
      {{2, 320000, 1, 6, 48000, 0, 1}, 0, 0},   // 5.1: five coded channels and the low-frequency one
      {{2, 448000, 1, 7, 48000, 0, 1}, 0, 0},   // 7.1
  };
  for (const auto& c : configs) {
    mp4EncHandle h = nullptr;
    EXPECT_EQ(mp4EncOpen(&h, &c.cfg), c.open) << c.cfg.channelMode << " " << c.cfg.bitRate;
    if (c.open == 0) {
      int32_t n = -1;
      EXPECT_EQ(mp4EncInit(&h, &n), c.init) << c.cfg.channelMode << " " << c.cfg.bitRate;
      if (c.init != 0) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(n, 0);
      }
    }
    EXPECT_EQ(mp4EncClose(&h), 0);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(mp4EncOpen(nullptr, nullptr), 2);
  EXPECT_EQ(mp4EncClose(nullptr), 0);
  EXPECT_STREQ(mp4EncGetErrorText(0), "Success");
  EXPECT_STREQ(mp4EncGetErrorText(4), "Initialization error");
  EXPECT_STREQ(mp4EncGetErrorText(6), "Illegal error text");
  EXPECT_STREQ(mp4EncGetErrorText(-1), "Unknown error");
}

// Twelve frames of full-scale noise through an encoder opened at codedRate
// (0: the encoder's choice) with the transport (2: ADTS with its CRC): every
// unit within the largest frame of the mode's channels (six channels' worth
// from seven on), and the stream at codedRate when one is asked.
void encodeNoiseWithinFrame(const mp4EncConfig& cfg, int32_t codedRate, int transport, const std::string& what) {
  const int32_t channels = mp4EncChannelCount(cfg.channelMode);
  mp4EncHandle h = nullptr;
  int32_t frame = 0;
  ASSERT_EQ(mp4EncOpenAtRate(&h, &cfg, codedRate), kMp4EncOk) << what << ": " << mp4EncGetRefusal(h);
  ASSERT_EQ(mp4EncSetTransport(h, transport, transport == 2), kMp4EncOk) << what;
  ASSERT_EQ(mp4EncInit(&h, &frame), kMp4EncOk) << what;
  mp4EncInfo info;
  ASSERT_EQ(mp4EncGetInfo(h, &info), kMp4EncOk) << what;
  if (codedRate) {
    EXPECT_EQ(info.sampleRate, codedRate) << what;
  }
  std::vector<float> noise(static_cast<size_t>(frame));
  uint32_t seed = 12345;
  std::vector<uint8_t> buffer(30 * 8192);
  int32_t units = 0;
  for (int f = 0; f < 12; ++f) {
    for (float& x : noise) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    int32_t consumed = 0, next = 0, bytes = 0;
    mp4EncUnits* u = nullptr;
    ASSERT_EQ(mp4EncEncode(h, noise.data(), frame, &consumed, &next, buffer.data(),
                           static_cast<int32_t>(buffer.size()), &bytes, &u),
              kMp4EncOk)
        << what << ", frame " << f << ", transport " << transport;
    for (int32_t k = 0; k < u->count; ++k, ++units) EXPECT_LE(u->sizes[k] * 8, AacCoreMaxFrameBits(channels)) << what;
  }
  EXPECT_GT(units, 0) << what;
  mp4EncClose(&h);
}

// The most a source takes, for every channel mode and object type at the
// common rates: the bit rate mp4EncHighestBitrateFor names encodes full-scale
// noise, every unit within the largest frame (six channels' worth), as an
// MP4 stream and as ADTS with its CRC (header and program configuration in
// the frame); one bit per second more is refused at open, naming it, as a
// rate the range allows but the frame does not (twelve channels at the top
// of their range) is. A rate asked at open is the one judged: the most at
// that rate, not the input's, is taken and one more refused, naming it.
TEST(EncoderInterface, TheHighestBitRateOfEveryModeEncodes) {
  const int32_t modes[] = {1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 24, 64};
  const int32_t types[] = {2, 5, 29};
  int checked = 0;
  for (int32_t mode : modes) {
    for (int32_t type : types) {
      int32_t lo = 0, hi = 0;
      if (mp4EncBitrateRange(mode, type, &lo, &hi) != kMp4EncOk || hi <= 0) continue;
      for (int32_t rate : {32000, 44100, 48000}) {
        const int32_t highest = mp4EncHighestBitrateFor(mode, type, 1, rate, 0, hi);
        const std::string what = "mode " + std::to_string(mode) + " type " + std::to_string(type) + " at " +
                                 std::to_string(rate) + " Hz, " + std::to_string(highest) + " bit/s";
        // Combinations the encoder codes at no bit rate (type 29 wants mode
        // 64) are left out: the range's bottom opens and starts.
        mp4EncConfig cfg = {type, lo, 1, mode, rate, 0, 1};
        mp4EncHandle h = nullptr;
        int32_t frame = 0;
        const bool coded = mp4EncOpen(&h, &cfg) == kMp4EncOk && mp4EncInit(&h, &frame) == kMp4EncOk;
        mp4EncClose(&h);
        if (!coded) continue;
        cfg.bitRate = highest;
        for (int transport : {0, 2}) {
          if (transport == 2 && (type != 2 || mode == 64)) continue;
          encodeNoiseWithinFrame(cfg, 0, transport, what);
          if (HasFatalFailure()) return;
        }
        ++checked;
        // One more is refused before anything is coded, naming the highest.
        cfg.bitRate = highest + 1;
        EXPECT_EQ(mp4EncOpen(&h, &cfg), kMp4EncInit) << what;
        EXPECT_NE(std::string(mp4EncGetRefusal(h)).find("at most " + std::to_string(highest) + " bit/s"),
                  std::string::npos)
            << what << ": " << mp4EncGetRefusal(h);
        mp4EncClose(&h);
      }
    }
  }
  EXPECT_GT(checked, 80);
  // Twelve channels: the range's top (160000 bit/s a channel) is more than
  // the frame carries; the refusal names the rate. With a coded rate asked
  // (codedRate), the rate coded at, whatever the input's: at open
  // (mp4EncOpenAtRate), and alike when an open at the input's rate took the
  // bit rate and the rate comes after (mp4EncSetEncoderRate).
  const struct {
    int32_t mode, type, rate, codedRate, bitRate;
    const char* refusal;
  } ceilings[] = {
      {20, 2, 48000, 0, 1920000, "12 channels take at most 1728000 bit/s at 48000 Hz; asked 1920000"},
      {24, 2, 44100, 0, 1950000, "12 channels take at most 1587600 bit/s at 44100 Hz; asked 1950000"},
      {20, 2, 32000, 0, 1536000, "12 channels take at most 1152000 bit/s at 32000 Hz; asked 1536000"},
      {19, 2, 32000, 0, 1280000, "8 channels take at most 1152000 bit/s at 32000 Hz; asked 1280000"},
      {20, 5, 32000, 0, 672000, "12 channels take at most 576000 bit/s at 32000 Hz; asked 672000"},
      {7, 2, 32000, 0, 1200000, "8 channels take at most 1120000 bit/s; asked 1200000"},  // the range binds
      {20, 2, 32000, 48000, 1728001, "12 channels take at most 1728000 bit/s at 48000 Hz; asked 1728001"},
      {20, 2, 48000, 32000, 1728000, "12 channels take at most 1152000 bit/s at 32000 Hz; asked 1728000"},
      {24, 2, 32000, 44100, 1950000, "12 channels take at most 1587600 bit/s at 44100 Hz; asked 1950000"},
      {19, 2, 48000, 32000, 1280000, "8 channels take at most 1152000 bit/s at 32000 Hz; asked 1280000"},
  };
  for (const auto& c : ceilings) {
    const mp4EncConfig cfg = {c.type, c.bitRate, 1, c.mode, c.rate, 0, 1};
    mp4EncHandle h = nullptr;
    EXPECT_EQ(mp4EncOpenAtRate(&h, &cfg, c.codedRate), kMp4EncInit) << c.refusal;
    EXPECT_STREQ(mp4EncGetRefusal(h), c.refusal);
    mp4EncClose(&h);
    if (c.codedRate == 0 || mp4EncOpen(&h, &cfg) != kMp4EncOk) {
      mp4EncClose(&h);
      continue;
    }
    EXPECT_EQ(mp4EncSetEncoderRate(h, c.codedRate), kMp4EncInit) << c.refusal;
    EXPECT_STREQ(mp4EncGetRefusal(h), c.refusal);
    mp4EncClose(&h);
  }
  // The most at a coded rate above the input's, past the most at the
  // input's own (an open at the input's rate refuses it): taken when the
  // rate is given at open, and coded within the largest frame there.
  const struct {
    int32_t mode, type, rate, codedRate, bitRate;
  } raised[] = {
      {20, 2, 32000, 48000, 1728000},
      {24, 2, 32000, 44100, 1587600},
      {19, 2, 32000, 48000, 1280000},
  };
  for (const auto& c : raised) {
    const std::string what = "mode " + std::to_string(c.mode) + " at " + std::to_string(c.bitRate) + " bit/s, " +
                             std::to_string(c.rate) + " Hz coded at " + std::to_string(c.codedRate);
    const mp4EncConfig cfg = {c.type, c.bitRate, 1, c.mode, c.rate, 0, 1};
    EXPECT_EQ(mp4EncHighestBitrateFor(c.mode, c.type, 1, c.rate, c.codedRate, c.bitRate + 1), c.bitRate) << what;
    mp4EncHandle h = nullptr;
    EXPECT_EQ(mp4EncOpen(&h, &cfg), kMp4EncInit) << what;
    mp4EncClose(&h);
    for (int transport : {0, 2}) {
      encodeNoiseWithinFrame(cfg, c.codedRate, transport, what);
      if (HasFatalFailure()) return;
    }
  }
  {
    // A rate the stream cannot name, at open as after it.
    const mp4EncConfig cfg = {2, 128000, 1, 2, 44100, 0, 1};
    mp4EncHandle h = nullptr;
    EXPECT_EQ(mp4EncOpenAtRate(&h, &cfg, 44000), kMp4EncBadParameter);
    EXPECT_STREQ(mp4EncGetRefusal(h), "44000 Hz is not a standard rate (the stream cannot name it)");
    mp4EncClose(&h);
    EXPECT_EQ(mp4EncOpenAtRate(&h, &cfg, -1), kMp4EncBadParameter);
    mp4EncClose(&h);
  }
  // The ceiling of a rate asked for: 48 kHz in, coded at 32 kHz.
  const mp4EncConfig cfg = {2, 1728000, 1, 20, 48000, 0, 1};
  mp4EncHandle h = nullptr;
  ASSERT_EQ(mp4EncOpen(&h, &cfg), kMp4EncOk);
  EXPECT_EQ(mp4EncSetEncoderRate(h, 32000), kMp4EncInit);
  EXPECT_STREQ(mp4EncGetRefusal(h), "12 channels take at most 1152000 bit/s at 32000 Hz; asked 1728000");
  mp4EncClose(&h);
  EXPECT_EQ(mp4EncHighestBitrateFor(20, 2, 1, 48000, 32000, 1920000), 1152000);
  EXPECT_EQ(mp4EncHighestBitrate(20, 2, 48000), 1728000);
  EXPECT_EQ(mp4EncHighestBitrate(2, 2, 48000), 320000);  // the range binds
  // The core refuses the same bit rates itself.
  AacCoreConfig core;
  std::memset(&core, 0, sizeof(core));
  core.sampleRate = 48000;
  core.nChannels = 12;
  core.channelVariant = 1;  // twelve single-channel elements
  core.bitRate = AacCoreHighestBitrate(12, 48000) + 1;
  AacCore* c = nullptr;
  EXPECT_EQ(AacCoreOpen(&c, &core), 1);
  core.bitRate -= 1;
  ASSERT_EQ(AacCoreOpen(&c, &core), 0);
  EXPECT_EQ(AacCoreSetBitrate(c, core.bitRate + 1), 1);
  AacCoreClose(c);
}

// One call never yields more than 30 units; the flush appends the delay's
// zeros and the partly filled last frame, one unit per call, then nothing.
TEST(EncoderInterface, ThirtyUnitsPerCallAndTheFlush) {
  const mp4EncConfig cfg = {2, 128000, 1, 2, 44100, 0, 1};
  mp4EncHandle h = nullptr;
  ASSERT_EQ(mp4EncOpen(&h, &cfg), 0);
  int32_t frame = 0;
  ASSERT_EQ(mp4EncInit(&h, &frame), 0);
  ASSERT_EQ(frame, 2048);
  const int32_t total = 40 * 2048 + 1000;  // 40 frames and a partial one
  std::vector<float> x(total);
  for (int32_t i = 0; i < total; ++i) x[i] = static_cast<float>(0.3 * std::sin(0.01 * i));
  std::vector<uint8_t> out(30 * 1536);
  int32_t consumed = 0, next = 0, bytes = 0;
  mp4EncUnits* units = nullptr;
  ASSERT_EQ(mp4EncEncode(h, x.data(), total, &consumed, &next, out.data(), static_cast<int32_t>(out.size()), &bytes,
                         &units), 0);
  EXPECT_EQ(units->count, 30);
  EXPECT_EQ(consumed, 30 * 2048);
  int32_t sum = 0;
  for (int32_t u = 0; u < units->count; ++u) sum += units->sizes[u];
  EXPECT_EQ(sum, bytes);
  int32_t rest = total - consumed;
  ASSERT_EQ(mp4EncEncode(h, x.data() + consumed, rest, &consumed, &next, out.data(),
                         static_cast<int32_t>(out.size()), &bytes, &units), 0);
  EXPECT_EQ(consumed, rest);
  EXPECT_EQ(units->count, 10);
  EXPECT_EQ(next, 2048 - 1000);
  // The flush: 1000 held + 2624 x 2 zeros make 3 more frames.
  int32_t flushed = 0;
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(mp4EncEncode(h, nullptr, 0, &consumed, &next, out.data(), static_cast<int32_t>(out.size()), &bytes,
                           &units), 0);
    if (units->count == 0) break;
    EXPECT_EQ(units->count, 1);
    ++flushed;
  }
  EXPECT_EQ(flushed, (1000 + 2624 * 2 + 2047) / 2048);
  // A unit that does not fit the caller's room is refused.
  mp4EncClose(&h);
  ASSERT_EQ(mp4EncOpen(&h, &cfg), 0);
  ASSERT_EQ(mp4EncInit(&h, &frame), 0);
  EXPECT_EQ(mp4EncEncode(h, x.data(), 2048, &consumed, &next, out.data(), 2, &bytes, &units), 5);
  EXPECT_NE(units, nullptr);
  mp4EncClose(&h);
}

TEST(EncoderInterface, CoreRefusalsAndSilence) {
  AacCoreConfig cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.sampleRate = 8000;
  cfg.bitRate = 43000;
  cfg.nChannels = 1;
  AacCore* core = nullptr;
  EXPECT_EQ(AacCoreOpen(&core, &cfg), 1);  // above 8000 x 5.2734375
  cfg.bitRate = 42000;
  EXPECT_EQ(AacCoreOpen(&core, &cfg), 0);
  AacCoreClose(core);
  cfg.sampleRate = 44100;
  for (int32_t rate : {7999, 160001}) {
    cfg.bitRate = rate;
    EXPECT_EQ(AacCoreOpen(&core, &cfg), 1) << rate;
  }
  cfg.sampleRate = 44000;
  cfg.bitRate = 64000;
  EXPECT_EQ(AacCoreOpen(&core, &cfg), 1);
  cfg.sampleRate = 44100;
  ASSERT_EQ(AacCoreOpen(&core, &cfg), 0);
  std::vector<float> zeros(1024, 0.0f);
  std::vector<uint8_t> out(768);
  int32_t bytes = -1;
  EXPECT_EQ(AacCoreEncodeFrame(core, zeros.data(), 1023, out.data(), 768, &bytes), 6);
  // Silence costs a few bytes, padded by fill elements to the mean rate
  // once the reservoir is full.
  for (int f = 0; f < 5; ++f) {
    ASSERT_EQ(AacCoreEncodeFrame(core, zeros.data(), 1024, out.data(), 768, &bytes), 0);
    EXPECT_NEAR(bytes * 8, 64000 * 1024 / 44100, 24);
  }
  EXPECT_EQ(AacCoreEncodeFrame(core, zeros.data(), 1024, out.data(), 3, &bytes), 7);
  AacCoreClose(core);
  AacCoreClose(nullptr);
  // A reserved rate (SBR side information) above the bitrate is refused; one
  // below it tunes the core for what is left, while the frames keep the
  // stream's whole mean: what the side information does not take is spent.
  cfg.reservedRate = 64001;
  EXPECT_EQ(AacCoreOpen(&core, &cfg), 1);
  cfg.reservedRate = 16000;
  ASSERT_EQ(AacCoreOpen(&core, &cfg), 0);
  for (int f = 0; f < 8; ++f) {
    ASSERT_EQ(AacCoreEncodeFrame(core, zeros.data(), 1024, out.data(), 768, &bytes), 0);
    if (f >= 3) {
      EXPECT_NEAR(bytes * 8, 64000 * 1024 / 44100, 24);
    }
  }
  // SBR payloads ride behind single-channel and pair elements only.
  const uint8_t payload[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(AacCoreSetElementSbrPayload(core, 0, payload, 32), 0);
  EXPECT_EQ(AacCoreSetElementSbrPayload(core, 1, payload, 32), 1);  // mono: one element
  AacCoreClose(core);
  cfg.reservedRate = 0;
  cfg.nChannels = 6;
  cfg.bitRate = 6 * 48000;
  ASSERT_EQ(AacCoreOpen(&core, &cfg), 0);
  EXPECT_EQ(AacCoreSetElementSbrPayload(core, 2, payload, 32), 0);  // the second pair
  EXPECT_EQ(AacCoreSetElementSbrPayload(core, 3, payload, 32), 1);  // the low-frequency element
  const int32_t order[6] = {5, 4, 3, 2, 1, 0};
  const int32_t notPermutation[6] = {0, 1, 2, 3, 4, 4};
  EXPECT_EQ(AacCoreSetChannelOrder(core, 6, order), 0);
  EXPECT_EQ(AacCoreSetChannelOrder(core, 5, order), 1);
  EXPECT_EQ(AacCoreSetChannelOrder(core, 6, notPermutation), 1);
  AacCoreClose(core);
  // A caller's channel mapping goes with quality mode 0 and the plain writer.
  cfg.channelMapping = 1;
  cfg.qualityMode = 1;
  EXPECT_EQ(AacCoreOpen(&core, &cfg), 1);
  cfg.qualityMode = 0;
  ASSERT_EQ(AacCoreOpen(&core, &cfg), 0);
  AacCoreClose(core);
}

// Every refusal of a bit rate names what the same settings take: for channel
// modes of 1 to 12 channels and each object type, at every coded rate (the
// encoder's choice for two input rates, and each standard rate, 8 to 96
// kHz), bit rates below,
// within and far above the mode's range are opened; a refusal naming the
// least or the most ("at least N bit/s", "at most N bit/s") or spans ("A to
// B bit/s") is followed by opens at each bit rate named, which the encoder
// takes and initialises; one saying that no bit rate codes the channels at
// that rate holds for every bit rate of the range, and the bit rates for
// the rate are none.
TEST(EncoderInterface, EveryBitRateARefusalNamesIsTaken) {
  const int32_t modes[] = {1, 2, 6, 7, 19, 20, 24, 64};
  const int32_t types[] = {2, 5, 29};
  const int32_t codedRates[] = {0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
  // The bit rates a refusal names, in its order.
  const auto named = [](const std::string& text) {
    std::vector<int32_t> rates;
    for (size_t at = text.find(" bit/s"); at != std::string::npos; at = text.find(" bit/s", at + 1)) {
      size_t begin = at;
      while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
      if (begin == at) continue;
      rates.push_back(static_cast<int32_t>(std::stol(text.substr(begin, at - begin))));
      // "A to B bit/s": A too.
      const size_t to = text.rfind(" to ", begin);
      if (to != std::string::npos && to + 4 == begin) {
        size_t from = to;
        while (from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9') --from;
        if (from < to) rates.push_back(static_cast<int32_t>(std::stol(text.substr(from, to - from))));
      }
    }
    return rates;
  };
  int followed = 0, none = 0;
  for (int32_t mode : modes) {
    for (int32_t type : types) {
      int32_t lo = 0, hi = 0;
      if (mp4EncBitrateRange(mode, type, &lo, &hi) != kMp4EncOk || hi <= 0) continue;
      {
        // Combinations coded at no bit rate (type 29 in a mode other than 64,
        // mode 64 of another type) are left out: the range's bottom opens and starts.
        mp4EncConfig cfg = {type, lo, 1, mode, 44100, 0, 1};
        mp4EncHandle h = nullptr;
        int32_t frame = 0;
        const bool coded = mp4EncOpen(&h, &cfg) == kMp4EncOk && mp4EncInit(&h, &frame) == kMp4EncOk;
        mp4EncClose(&h);
        if (!coded) continue;
      }
      for (int32_t input : {16000, 44100}) {
        for (int32_t coded : codedRates) {
          if (coded != 0 && input != 44100) continue;  // the input's rate counts for the encoder's choice
          std::vector<int32_t> taken;
          for (int32_t bitRate : {lo - 1, (lo + hi) / 2, hi + 1, 9000000}) {
            const std::string what = "mode " + std::to_string(mode) + " type " + std::to_string(type) + ", " +
                                     std::to_string(input) + " Hz coded at " + std::to_string(coded) + ", " +
                                     std::to_string(bitRate) + " bit/s";
            mp4EncConfig cfg = {type, bitRate, 1, mode, input, 0, 1};
            mp4EncHandle h = nullptr;
            const int r = mp4EncOpenAtRate(&h, &cfg, coded);
            const std::string refusal = mp4EncGetRefusal(h);
            mp4EncClose(&h);
            if (r == kMp4EncOk) continue;
            ASSERT_EQ(r, kMp4EncInit) << what << ": " << refusal;
            if (refusal.find("no bit rate codes") != std::string::npos) {
              ++none;
              EXPECT_EQ(mp4EncBitratesForRate(mode, type, coded, nullptr, nullptr, 0), 0) << what;
              for (int32_t b = lo; b <= hi; b += (hi - lo) / 16 + 1) {
                cfg.bitRate = b;
                EXPECT_NE(mp4EncOpenAtRate(&h, &cfg, coded), kMp4EncOk) << what << ": " << b << " bit/s";
                mp4EncClose(&h);
              }
              continue;
            }
            const std::vector<int32_t> bounds = named(refusal);
            EXPECT_FALSE(bounds.empty()) << what << ": " << refusal;
            for (int32_t b : bounds) {
              // Each bit rate named once for these settings.
              if (std::find(taken.begin(), taken.end(), b) != taken.end()) continue;
              taken.push_back(b);
              cfg.bitRate = b;
              int32_t frame = 0;
              EXPECT_EQ(mp4EncOpenAtRate(&h, &cfg, coded), kMp4EncOk)
                  << what << ": " << refusal << "; " << b << " bit/s: " << mp4EncGetRefusal(h);
              EXPECT_EQ(mp4EncInit(&h, &frame), kMp4EncOk) << what << ": " << b << " bit/s";
              mp4EncClose(&h);
              ++followed;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(followed, 150);
  EXPECT_GT(none, 50);
  // The tester's case: twelve channels of a 44.1 kHz source coded at 16 kHz
  // take 288000 to 383999 bit/s (the first rate row alone holds 16 kHz),
  // not the range's 1920000; at 8 and 96 kHz no bit rate codes them.
  const struct {
    int32_t coded, bitRate;
    const char* refusal;
  } rows[] = {
      {16000, 9000000, "12 channels take at most 383999 bit/s at 16000 Hz; asked 9000000"},
      {16000, 1920000, "12 channels take at most 383999 bit/s at 16000 Hz; asked 1920000"},
      {16000, 100000, "12 channels need at least 288000 bit/s; asked 100000"},
      {48000, 100000, "12 channels need at least 672000 bit/s at 48000 Hz; asked 100000"},
      {8000, 9000000, "no bit rate codes 12 channels of object type 2 at that rate (8000 Hz); asked 9000000"},
      {96000, 768000, "no bit rate codes 12 channels of object type 2 at that rate (96000 Hz); asked 768000"},
  };
  for (const auto& c : rows) {
    const mp4EncConfig cfg = {2, c.bitRate, 1, 20, 44100, 0, 1};
    mp4EncHandle h = nullptr;
    EXPECT_EQ(mp4EncOpenAtRate(&h, &cfg, c.coded), kMp4EncInit) << c.refusal;
    EXPECT_STREQ(mp4EncGetRefusal(h), c.refusal);
    mp4EncClose(&h);
  }
  EXPECT_EQ(mp4EncHighestBitrateFor(20, 2, 1, 44100, 16000, 9000000), 383999);
  EXPECT_EQ(mp4EncHighestBitrateFor(20, 2, 1, 44100, 48000, 600000), 0);  // 672000 is the least at 48 kHz
  EXPECT_EQ(mp4EncHighestBitrateFor(20, 2, 1, 44100, 96000, 9000000), 0);
}

// The bit rate nearest to another at which a mode codes a rate, and a rate
// the caller asks for: within the bit rate's rate row the input is converted
// to it (a tone keeps its pitch); outside the row, or neither the input's
// nor a standard rate, it is refused, as is a later bit rate whose row lacks
// it.
TEST(EncoderInterface, CodedRateAndTheBitRateForARate) {
  struct {
    int32_t mode, type, rate, bitRate, expected;
  } const nearest[] = {
      {1, 2, 44100, 256000, 160000},  // above one channel's range: its top
      {1, 2, 22050, 32000, 31999},    // 32000 bit/s codes one channel at 32 kHz only
      {1, 2, 32000, 64000, 64000},    // its own row holds the rate
      {1, 2, 24000, 100000, 31999},
      {1, 5, 44100, 96000, 56000},    // HE-AAC of one channel
      {1, 5, 44100, 10000, 18000},    // below the range; 14000-17999 codes 32 kHz only
      {2, 2, 22050, 64000, 39999},    // a pair: 16000-19999 per channel
      {1, 2, 8000, 64000, 0},         // no row has 8 kHz
      {2, 29, 44100, 48000, 0},       // type 29 codes no pair
  };
  for (const auto& n : nearest) {
    EXPECT_EQ(mp4EncNearestBitrateForRate(n.mode, n.type, n.rate, n.bitRate), n.expected)
        << "mode " << n.mode << " type " << n.type << " " << n.rate << " Hz near " << n.bitRate;
  }
  // The bit rates that code a rate: the rows holding it, next rows made one
  // span, within the mode's range.
  struct {
    int32_t mode, type, rate, count, from, to;
  } const spans[] = {
      {2, 2, 44100, 1, 80000, 320000},  // 40000 bit/s per channel and up; 48 kHz only above 160000
      {2, 2, 32000, 1, 40000, 320000},
      {2, 2, 22050, 1, 32000, 39999},   // the first row, from the range's 16000 per channel
      {1, 2, 48000, 1, 56000, 160000},
      {1, 2, 22050, 1, 24000, 31999},
      {1, 5, 32000, 1, 14000, 56000},
      {1, 2, 8000, 0, 0, 0},
      {2, 29, 44100, 0, 0, 0},
  };
  for (const auto& s : spans) {
    int32_t from[4] = {}, to[4] = {};
    EXPECT_EQ(mp4EncBitratesForRate(s.mode, s.type, s.rate, from, to, 4), s.count)
        << "mode " << s.mode << " type " << s.type << " " << s.rate << " Hz";
    if (s.count == 1) {
      EXPECT_EQ(from[0], s.from) << "mode " << s.mode << " type " << s.type << " " << s.rate << " Hz";
      EXPECT_EQ(to[0], s.to) << "mode " << s.mode << " type " << s.type << " " << s.rate << " Hz";
    }
  }
  EXPECT_EQ(mp4EncSetEncoderRate(nullptr, 32000), 2);
  const mp4EncConfig cfg = {2, 64000, 1, 1, 44100, 0, 1};  // one channel's row: 32-48 kHz
  mp4EncHandle h = nullptr;
  ASSERT_EQ(mp4EncOpen(&h, &cfg), 0);
  EXPECT_EQ(mp4EncSetEncoderRate(h, 22050), 4);
  EXPECT_STREQ(mp4EncGetRefusal(h), "64000 bit/s per channel codes at 32000 to 48000 Hz; asked 22050 Hz");
  EXPECT_EQ(mp4EncSetEncoderRate(h, 40000), 2);  // not a standard rate
  EXPECT_EQ(mp4EncSetEncoderRate(h, -1), 2);
  ASSERT_EQ(mp4EncSetEncoderRate(h, 32000), 0);
  // Configured anew before init: the rate stays, and a bit rate whose row
  // lacks it is refused.
  std::vector<int32_t> record(23, 0);
  record[0] = 2, record[1] = 44100, record[5] = 1, record[7] = 24000, record[8] = 1, record[10] = 1;
  EXPECT_EQ(mp4EncReconfigure(h, record.data()), 4);
  record[7] = 96000;
  EXPECT_EQ(mp4EncReconfigure(h, record.data()), 0);
  int32_t frameSamples = 0;
  ASSERT_EQ(mp4EncInit(&h, &frameSamples), 0);
  mp4EncInfo info;
  ASSERT_EQ(mp4EncGetInfo(h, &info), 0);
  EXPECT_EQ(info.sampleRate, 32000);
  EXPECT_EQ(info.bitRate, 96000);
  EXPECT_EQ(mp4EncSetEncoderRate(h, 44100), 4);  // running
  mp4EncClose(&h);
  // Nor after a configuration without a channel mode.
  ASSERT_EQ(mp4EncOpen(&h, &cfg), 0);
  record[5] = 9;
  EXPECT_EQ(mp4EncReconfigure(h, record.data()), 4);
  EXPECT_EQ(mp4EncSetEncoderRate(h, 32000), 4);
  mp4EncClose(&h);
  // HE-AAC: the SBR encoders are made for the rate asked.
  const mp4EncConfig he = {5, 48000, 1, 1, 44100, 0, 1};
  ASSERT_EQ(mp4EncOpen(&h, &he), 0);
  ASSERT_EQ(mp4EncSetEncoderRate(h, 32000), 0);
  ASSERT_EQ(mp4EncInit(&h, &frameSamples), 0);
  ASSERT_EQ(mp4EncGetInfo(h, &info), 0);
  EXPECT_EQ(info.sampleRate, 32000);
  mp4EncClose(&h);

  // A second of a 1 kHz tone at 44.1 kHz, coded at 32 kHz: about 32000
  // samples and the delay in units, and the tone at 1 kHz of 32 kHz (725 Hz
  // had the input not been converted).
  const double pi = 3.14159265358979323846;
  std::vector<float> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.3 * std::sin(2 * pi * 1000.0 * i / 44100));
  Encoded e;
  encode(cfg, tone, &e, 32000);
  if (HasFatalFailure()) return;
  EXPECT_EQ(e.info.sampleRate, 32000);
  const size_t units = (32000 + static_cast<size_t>(e.info.totalDelay) * 32000 / 44100 + 1023) / 1024;
  EXPECT_NEAR(static_cast<double>(e.units.size()), static_cast<double>(units), 1.0);
  const std::vector<float> y = decodeOurs(e, 1, 32000);
  ASSERT_GE(y.size(), 24000u);
  const auto level = [&](double f) {
    double re = 0, im = 0;
    for (size_t i = 8000; i < 24000; ++i) {
      re += y[i] * std::cos(2 * pi * f * i / 32000);
      im += y[i] * std::sin(2 * pi * f * i / 32000);
    }
    return std::sqrt(re * re + im * im) / 16000;
  };
  EXPECT_NEAR(level(1000.0), 0.15, 0.02);  // half the amplitude: a sine's correlation
  EXPECT_LT(level(1000.0 * 32000 / 44100), 0.01);
}

}  // namespace
