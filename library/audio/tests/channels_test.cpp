// Channel operations and the mono mix against numpy: random blocks of every
// sample type with ties and clipping edges, expected results computed by
// numpy at test time; plus the rules' own small cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "audio_test_util.h"
#include "vog_tools.h"

using namespace kvtest;

TEST(Channels, AgainstNumpy) {
  std::ifstream man(FixturePath("audio/channels/manifest.txt"));
  if (!man) VOG_TOOL_MISSING("numpy") << "fixture missing";
  std::string line;
  int cases = 0;
  while (std::getline(man, line)) {
    if (line.empty()) continue;
    std::istringstream is(line);
    std::string op, in, ex;
    unsigned t, sch, dch, channel, frames;
    is >> op >> t >> sch >> dch >> channel >> frames >> in >> ex;
    std::vector<uint8_t> src, want;
    ASSERT_TRUE(ReadFile(FixturePath("audio/channels/" + in), src));
    ASSERT_TRUE(ReadFile(FixturePath("audio/channels/" + ex), want));
    const KVSAMPLETYPE type = static_cast<KVSAMPLETYPE>(t);
    WAVEFORMATEX f = Fmt(type, static_cast<WORD>(sch));
    std::vector<uint8_t> buf(std::max(src.size(), want.size()) + 16, 0xEE);
    std::memcpy(buf.data(), src.data(), src.size());
    HRESULT hr = E_UNEXPECTED;
    // Every operation runs in place where the rules allow it.
    if (op == "avg")
      hr = KvAudio_ChannelChangeAvg(buf.data(), 1, buf.data(), &f, static_cast<int32_t>(frames));
    else if (op == "sum")
      hr = KvAudio_ChannelChange(buf.data(), 1, buf.data(), &f, static_cast<int32_t>(frames));
    else if (op == "spread")
      hr = KvAudio_ChannelChange(buf.data(), dch, buf.data(), &f, static_cast<int32_t>(frames));
    else if (op == "monomix")
      hr = KvAudio_MonoChannel(buf.data(), buf.data(), &f, static_cast<int32_t>(frames));
    else if (op == "extract")
      hr = KvAudio_ExtractChannel(buf.data(), static_cast<int32_t>(channel), src.data(), &f,
                                  static_cast<int32_t>(frames));
    else if (op == "swap")
      hr = KvAudio_SwapStereoChannels(buf.data(), &f, static_cast<int32_t>(frames));
    else if (op == "copych")
      hr = KvAudio_CopyChannelToChannel(buf.data(), &f, 0, sch - 1, static_cast<int32_t>(frames));
    // Swap and channel copy handle only the basic types; the others are refused.
    bool basic = t == 16 || t == 17 || t == 18 || t == 19 || t == 32 || t == 33;
    if ((op == "swap" || op == "copych") && !basic) {
      EXPECT_EQ(hr, E_FAIL) << line;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << line;
    ++cases;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(buf[i], want[i]) << line << " byte " << i;
    EXPECT_EQ(buf[want.size()], src.size() > want.size() ? src[want.size()] : 0xEE) << line;
  }
  EXPECT_GT(cases, 100);
}

TEST(Channels, NamedCases) {
  // (20000, 20000) summed clips; averaged stays; ties go to even.
  WAVEFORMATEX s16 = Fmt(KVST_S16, 2);
  int16_t in[2] = {20000, 20000}, out[2] = {0, 0};
  EXPECT_EQ(KvAudio_ChannelChange(out, 1, in, &s16, 1), S_OK);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(KvAudio_ChannelChangeAvg(out, 1, in, &s16, 1), S_OK);
  EXPECT_EQ(out[0], 20000);
  int16_t t1[2] = {1, 2}, t2[2] = {1, 4};
  KvAudio_ChannelChangeAvg(out, 1, t1, &s16, 1);
  EXPECT_EQ(out[0], 2);
  KvAudio_ChannelChangeAvg(out, 1, t2, &s16, 1);
  EXPECT_EQ(out[0], 2);
  WAVEFORMATEX u8 = Fmt(KVST_U8, 2);
  uint8_t b[2] = {0x80, 0xFF}, bo = 0;
  KvAudio_ChannelChangeAvg(&bo, 1, b, &u8, 1);
  EXPECT_EQ(bo, 0xC0);
  int16_t m[2] = {-3, 0};
  KvAudio_MonoChannel(m, m, &s16, 1);
  EXPECT_EQ(m[0], -1);
  EXPECT_EQ(m[1], -1);
  // Refusals leave the destination untouched.
  WAVEFORMATEX six = Fmt(KVST_S16, 6);
  int16_t blk[12] = {}, dst[4] = {7, 7, 7, 7};
  EXPECT_EQ(KvAudio_ChannelChange(dst, 2, blk, &six, 2), E_FAIL);
  EXPECT_EQ(dst[0], 7);
  WAVEFORMATEX w48 = Fmt(KVST_S24IN32, 2);
  EXPECT_EQ(KvAudio_ChannelChangeAvg(dst, 1, blk, &w48, 1), E_FAIL);

  // Silence.
  uint8_t sil[20];
  std::memset(sil, 1, sizeof sil);
  EXPECT_EQ(KvAudio_FillSilence(&u8, sil, 10), S_OK);
  for (uint8_t x : sil) EXPECT_EQ(x, 0x80);
  WAVEFORMATEX s8 = u8;
  s8.wFormatTag = 0xFE01;
  EXPECT_EQ(KvAudio_FillSilence(&s8, sil, 10), S_OK);
  for (uint8_t x : sil) EXPECT_EQ(x, 0);
  EXPECT_EQ(KvAudio_FillSilenceChannel(&s16, sil, 2, 1), E_FAIL);
  WAVEFORMATEX mono = Fmt(KVST_S16, 1);
  EXPECT_EQ(KvAudio_FillSilenceChannel(&mono, sil, 1, 1), E_FAIL);
  EXPECT_EQ(KvAudio_MuteChannel(sil, KVST_FE03_16, 2, 0, 1), E_FAIL);
  EXPECT_EQ(KvAudio_DeInterleaveStereo(sil, sil, sil, KVST_S24, 1), E_NOTIMPL);

  // Fill with one frame.
  WAVEFORMATEX fl = Fmt(KVST_FLOAT, 2);
  float pair[2] = {0.5f, -0.5f};
  int16_t fill[6];
  EXPECT_EQ(KvAudio_FillWithSample(&s16, fill, &fl, pair, 3), S_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fill[2 * i], 16384);
    EXPECT_EQ(fill[2 * i + 1], -16384);
  }
  float ff[6];
  EXPECT_EQ(KvAudio_FillWithSample(&fl, ff, &fl, pair, 3), S_OK);
  EXPECT_EQ(ff[4], 0.5f);
  std::memset(fill, 0x55, sizeof fill);
  EXPECT_EQ(KvAudio_FillWithSample(&s16, fill, &u8, b, 3), S_OK);
  EXPECT_EQ(fill[5], 0);
}

TEST(Channels, StereoSplitJoinAndSpread) {
  std::vector<float> st(64), l(32), r(32), back(64);
  for (int i = 0; i < 64; ++i) st[i] = static_cast<float>(i);
  EXPECT_EQ(KvAudio_DeInterleaveStereo(l.data(), r.data(), st.data(), KVST_FLOAT, 32), S_OK);
  EXPECT_EQ(l[5], 10.0f);
  EXPECT_EQ(r[5], 11.0f);
  EXPECT_EQ(KvAudio_InterleaveStereo(back.data(), l.data(), r.data(), KVST_FLOAT, 32), S_OK);
  EXPECT_EQ(back, st);
  // Aligned (vector path) and unaligned buffers give the same frames, for
  // every count around the eight-frame step.
  alignas(16) float in[2 * 40 + 4], la[44], ra[44], lu[45], ru[45], j1[2 * 40 + 4], j2[2 * 40 + 5];
  for (int i = 0; i < 84; ++i) in[i] = static_cast<float>(i) * 0.5f - 7.0f;
  for (int n = 0; n <= 40; ++n) {
    ASSERT_EQ(KvAudio_DeInterleaveStereo(la, ra, in, KVST_FLOAT, n), S_OK);
    ASSERT_EQ(KvAudio_DeInterleaveStereo(lu + 1, ru + 1, in, KVST_FLOAT, n), S_OK);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(la[i], in[2 * i]);
      ASSERT_EQ(ra[i], in[2 * i + 1]);
      ASSERT_EQ(lu[i + 1], la[i]);
      ASSERT_EQ(ru[i + 1], ra[i]);
    }
    ASSERT_EQ(KvAudio_InterleaveStereo(j1, la, ra, KVST_FLOAT, n), S_OK);
    ASSERT_EQ(KvAudio_InterleaveStereo(j2 + 1, lu + 1, ru + 1, KVST_FLOAT, n), S_OK);
    for (int i = 0; i < 2 * n; ++i) {
      ASSERT_EQ(j1[i], in[i]);
      ASSERT_EQ(j2[i + 1], in[i]);
    }
  }
  // Mono 24-bit to six channels in one buffer.
  uint8_t buf[4 * 6 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(KvAudio_CopyChannelToMultiMono2(buf, 6, buf, 1, 0, 4, KVST_S24), S_OK);
  for (int f = 0; f < 4; ++f)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(buf[(f * 6 + c) * 3], 1 + 3 * f);
}

// Silence, muting and channel extraction through each of their forms (header,
// record, sample type and count): the same block gives the same bytes, the
// silence of the type (0x80 for unsigned 8-bit, zero bytes otherwise) on the
// named channel only, and a channel outside the frame is refused without a
// byte written or read past the block.
TEST(Channels, FormsAgreeOnSilenceMuteAndExtract) {
  // Hand-worked: stereo 16-bit (1, 2), (3, 4) with channel 1 muted is
  // (1, 0), (3, 0); channel 0 extracted is (1, 3); unsigned 8-bit silence is 0x80.
  {
    WAVEFORMATEX s16 = Fmt(KVST_S16, 2);
    _kvwaveformat r16{};
    r16.Init(48000, KVST_S16, 2, 0, sizeof r16);
    for (int form = 0; form < 3; ++form) {
      int16_t b[5] = {1, 2, 3, 4, 77};
      HRESULT hr = form == 0   ? KvAudio_MuteChannel(b, &s16, 1, 2)
                   : form == 1 ? KvAudio_MuteChannel(b, &r16, 1, 2)
                               : KvAudio_MuteChannel(b, KVST_S16, 2, 1, 2);
      ASSERT_EQ(hr, S_OK) << form;
      EXPECT_EQ(b[0], 1);
      EXPECT_EQ(b[1], 0);
      EXPECT_EQ(b[2], 3);
      EXPECT_EQ(b[3], 0);
      EXPECT_EQ(b[4], 77);
    }
    const int16_t src[4] = {1, 2, 3, 4};
    for (int form = 0; form < 2; ++form) {
      int16_t d[3] = {9, 9, 9};
      ASSERT_EQ(form == 0 ? KvAudio_ExtractChannel(d, 0, src, &s16, 2) : KvAudio_ExtractChannel(d, 0, src, KVST_S16, 2, 2),
                S_OK);
      EXPECT_EQ(d[0], 1);
      EXPECT_EQ(d[1], 3);
      EXPECT_EQ(d[2], 9);
    }
    _kvwaveformat ru8{};
    ru8.Init(48000, KVST_U8, 2, 0, sizeof ru8);
    uint8_t sil[7] = {1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(KvAudio_FillSilence(&ru8, sil, 3), S_OK);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sil[i], 0x80) << i;
    EXPECT_EQ(sil[6], 1);
  }

  // Every sized type, three channels, five frames.
  const int ch = 3, frames = 5;
  int checked = 0;
  for (const TypeInfo& t : AllTypes()) {
    const WAVEFORMATEX w = Fmt(t.type, ch);
    const bool headerNamesIt = KvAudio_GetSampleType(&w) == t.type;
    _kvwaveformat r{};
    r.Init(48000, t.type, ch, 0, sizeof r);
    const size_t sb = static_cast<size_t>(t.bytes), block = sb * ch * frames;
    std::vector<uint8_t> src(block);
    for (size_t i = 0; i < block; ++i) src[i] = static_cast<uint8_t>(0x11 + i);
    const uint8_t silence = t.type == KVST_U8 ? 0x80 : 0x00;

    // Silence of the whole block: the record form, and the header form where
    // a header names the type.
    for (int form = 0; form < (headerNamesIt ? 2 : 1); ++form) {
      std::vector<uint8_t> b(block + 4, 0x5A);
      ASSERT_EQ(form == 0 ? KvAudio_FillSilence(&r, b.data(), frames) : KvAudio_FillSilence(&w, b.data(), frames), S_OK)
          << t.type << " form " << form;
      for (size_t i = 0; i < block; ++i) ASSERT_EQ(b[i], silence) << t.type << " form " << form << " byte " << i;
      EXPECT_EQ(b[block], 0x5A) << t.type << " form " << form;
    }

    // Muting channel c: that channel's samples become silence, the rest stay.
    for (int c = 0; c < ch; ++c) {
      for (int form = 0; form < 3; ++form) {
        if (form == 0 && !headerNamesIt) continue;
        std::vector<uint8_t> b(src);
        b.resize(block + 4, 0x5A);
        HRESULT hr = form == 0   ? KvAudio_MuteChannel(b.data(), &w, c, frames)
                     : form == 1 ? KvAudio_MuteChannel(b.data(), &r, c, frames)
                                 : KvAudio_MuteChannel(b.data(), t.type, ch, c, frames);
        ASSERT_EQ(hr, S_OK) << t.type << " form " << form;
        for (size_t i = 0; i < block; ++i) {
          const bool muted = (i / sb) % ch == static_cast<size_t>(c);
          ASSERT_EQ(b[i], muted ? silence : src[i]) << t.type << " form " << form << " channel " << c << " byte " << i;
        }
        EXPECT_EQ(b[block], 0x5A) << t.type << " form " << form;
      }
      // Extracting channel c: the frames' samples of that channel, in order.
      for (int form = 0; form < (headerNamesIt ? 2 : 1); ++form) {
        std::vector<uint8_t> d(sb * frames + 4, 0xA5);
        HRESULT hr = form == 0 ? KvAudio_ExtractChannel(d.data(), c, src.data(), t.type, ch, frames)
                               : KvAudio_ExtractChannel(d.data(), c, src.data(), &w, frames);
        ASSERT_EQ(hr, S_OK) << t.type << " form " << form;
        for (int f = 0; f < frames; ++f)
          for (size_t k = 0; k < sb; ++k)
            ASSERT_EQ(d[f * sb + k], src[(f * ch + c) * sb + k]) << t.type << " form " << form << " frame " << f;
        EXPECT_EQ(d[sb * frames], 0xA5) << t.type << " form " << form;
      }
    }
    // One channel: extraction is a copy of the block, whatever channel is
    // asked for.
    for (int c : {0, 1}) {
      std::vector<uint8_t> mono(sb * frames + 4, 0xA5);
      ASSERT_EQ(KvAudio_ExtractChannel(mono.data(), c, src.data(), t.type, 1, frames), S_OK) << t.type;
      EXPECT_TRUE(std::equal(mono.begin(), mono.begin() + sb * frames, src.begin())) << t.type;
      EXPECT_EQ(mono[sb * frames], 0xA5) << t.type;
    }

    // A channel outside the frame is refused; the block stays as it was
    // (and the reads stay inside the source, which the sanitizers watch).
    for (int bad : {ch, ch + 5, -1}) {
      std::vector<uint8_t> b(src);
      b.resize(block + 4, 0x5A);
      const std::vector<uint8_t> before = b;
      EXPECT_EQ(KvAudio_MuteChannel(b.data(), &r, bad, frames), E_INVALIDARG) << t.type << " channel " << bad;
      EXPECT_EQ(KvAudio_MuteChannel(b.data(), t.type, ch, bad, frames), E_INVALIDARG) << t.type << " channel " << bad;
      if (headerNamesIt) {
        EXPECT_EQ(KvAudio_MuteChannel(b.data(), &w, bad, frames), E_INVALIDARG) << t.type << " channel " << bad;
      }
      EXPECT_EQ(b, before) << t.type << " channel " << bad;
      std::vector<uint8_t> d(sb * frames + 4, 0xA5);
      EXPECT_EQ(KvAudio_ExtractChannel(d.data(), bad, src.data(), t.type, ch, frames), E_INVALIDARG)
          << t.type << " channel " << bad;
      EXPECT_EQ(d, std::vector<uint8_t>(sb * frames + 4, 0xA5)) << t.type << " channel " << bad;
    }
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(AllTypes().size()));

  // Types without a silence or a size are refused by the record form too.
  _kvwaveformat fe{}, none{};
  fe.Init(48000, KVST_FE03_16, 2, 0, sizeof fe);
  fe.nBlockAlign = 4;  // the tag's 16 bits in two channels
  none.InitAsWfx(0x55, 48000, 0, 2, 0, sizeof none);
  none.nBlockAlign = 4;
  uint8_t b[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  EXPECT_EQ(KvAudio_FillSilence(&fe, b, 2), E_FAIL);
  EXPECT_EQ(KvAudio_FillSilence(&none, b, 2), E_FAIL);
  EXPECT_EQ(KvAudio_MuteChannel(b, &fe, 0, 2), E_FAIL);
  for (uint8_t x : b) EXPECT_EQ(x, 3);
}
