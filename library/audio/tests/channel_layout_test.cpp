// Channel placement between layouts and the header copies, as tables of
// cases: every sample of the source carries its own frame and channel in its
// bytes, so a sample that lands in the wrong frame or channel, a byte order
// change or a write outside the destination's channels shows up. The expected
// blocks are built here from the layout alone (frame i, channel c at byte
// (i * channels + c) * size), not from the library's code. Exact-size heap
// blocks let the sanitizer see reads past the source.
#include <gtest/gtest.h>

#include <memory>

#include "audio_test_util.h"
#include "kvguids.h"

using namespace kvtest;

namespace {

// The bytes of the sample at (frame, channel) of a "tagged" source.
uint8_t TagByte(size_t frame, size_t channel, size_t k) {
  return static_cast<uint8_t>(1 + frame * 7 + channel * 41 + k * 3);
}

struct Block {
  size_t channels, size, frames;
  std::unique_ptr<uint8_t[]> bytes;
  Block(size_t ch, size_t sz, size_t fr, uint8_t fill) : channels(ch), size(sz), frames(fr), bytes(new uint8_t[ch * sz * fr]) {
    std::memset(bytes.get(), fill, ch * sz * fr);
  }
  uint8_t* At(size_t frame, size_t channel) { return bytes.get() + (frame * channels + channel) * size; }
  size_t Bytes() const { return channels * size * frames; }
};

Block Tagged(size_t ch, size_t sz, size_t fr) {
  Block b(ch, sz, fr, 0);
  for (size_t i = 0; i < fr; ++i)
    for (size_t c = 0; c < ch; ++c)
      for (size_t k = 0; k < sz; ++k) b.At(i, c)[k] = TagByte(i, c, k);
  return b;
}

// Expected: sample (frame, channel) of the destination is the source's
// (frame, from(channel)), or the fill byte where from() gives -1.
template <class F>
::testing::AssertionResult Lands(Block& got, uint8_t fill, F from) {
  for (size_t i = 0; i < got.frames; ++i)
    for (size_t c = 0; c < got.channels; ++c) {
      const long s = from(c);
      for (size_t k = 0; k < got.size; ++k) {
        const uint8_t want = s < 0 ? fill : TagByte(i, static_cast<size_t>(s), k);
        if (got.At(i, c)[k] != want)
          return ::testing::AssertionFailure() << "frame " << i << " channel " << c << " byte " << k << ": "
                                               << int(got.At(i, c)[k]) << " instead of " << int(want);
      }
    }
  return ::testing::AssertionSuccess();
}

const KVSAMPLETYPE kBasic[] = {KVST_U8, KVST_S16, KVST_S24, KVST_S32, KVST_FLOAT, KVST_DOUBLE};
const size_t kFrames = 37;

}  // namespace

// A mono block placed into one channel of an interleaved block: only that
// channel changes, in every frame.
TEST(ChannelLayout, InsertChannel) {
  struct Case {
    size_t channels, channel;
  } cases[] = {{1, 0}, {2, 0}, {2, 1}, {3, 1}, {6, 0}, {6, 5}, {8, 7}};
  for (KVSAMPLETYPE t : {KVST_U8, KVST_S16, KVST_S24, KVST_S32, KVST_FLOAT, KVST_DOUBLE, KVST_S24IN32, KVST_S16BE}) {
    const size_t sz = static_cast<size_t>(Info(t).bytes);
    for (const Case& c : cases) {
      Block mono = Tagged(1, sz, kFrames), dst(c.channels, sz, kFrames, 0x5A);
      ASSERT_EQ(KvAudio_InsertChannel(dst.bytes.get(), t, static_cast<int32_t>(c.channels),
                                      static_cast<int32_t>(c.channel), mono.bytes.get(), kFrames),
                S_OK);
      EXPECT_TRUE(Lands(dst, 0x5A, [&](size_t ch) { return ch == c.channel ? 0L : -1L; }))
          << "type " << t << " channels " << c.channels << " channel " << c.channel;
    }
  }
  // A channel outside the layout is refused and nothing is written.
  Block mono = Tagged(1, 2, kFrames), dst(2, 2, kFrames, 0x5A);
  for (int32_t bad : {2, -1}) {
    EXPECT_EQ(KvAudio_InsertChannel(dst.bytes.get(), KVST_S16, 2, bad, mono.bytes.get(), kFrames), E_INVALIDARG);
    EXPECT_TRUE(Lands(dst, 0x5A, [](size_t) { return -1L; }));
  }
  EXPECT_EQ(KvAudio_InsertChannel(dst.bytes.get(), KVST_NONE, 2, 0, mono.bytes.get(), kFrames), E_FAIL);
}

// Two adjacent channels taken out of a wider frame as a stereo block.
TEST(ChannelLayout, ExtractChannelPair) {
  struct Case {
    size_t channels, first;
  } cases[] = {{2, 0}, {3, 0}, {3, 1}, {4, 2}, {6, 0}, {6, 2}, {6, 4}, {8, 6}};
  for (KVSAMPLETYPE t : kBasic) {
    const size_t sz = static_cast<size_t>(Info(t).bytes);
    for (const Case& c : cases) {
      Block src = Tagged(c.channels, sz, kFrames), dst(2, sz, kFrames, 0x5A);
      WAVEFORMATEX w = Fmt(t, c.channels);
      ASSERT_EQ(KvAudio_ExtractChannelPair(dst.bytes.get(), static_cast<DWORD>(c.first), src.bytes.get(), &w,
                                           static_cast<int32_t>(kFrames)),
                S_OK);
      EXPECT_TRUE(Lands(dst, 0x5A, [&](size_t ch) { return static_cast<long>(c.first + ch); }))
          << "type " << t << " channels " << c.channels << " first " << c.first;
    }
  }
  // A pair that does not lie inside the frame (the last channel, a mono
  // frame, a stereo frame from channel 1) is refused: it would read the next
  // frame's samples and, on the last frame, past the block.
  struct Bad {
    size_t channels, first;
  } bad[] = {{6, 5}, {6, 6}, {1, 0}, {2, 1}};
  for (const Bad& b : bad) {
    Block src = Tagged(b.channels, 2, kFrames), dst(2, 2, kFrames, 0x5A);
    WAVEFORMATEX w = Fmt(KVST_S16, b.channels);
    EXPECT_EQ(KvAudio_ExtractChannelPair(dst.bytes.get(), static_cast<DWORD>(b.first), src.bytes.get(), &w,
                                         static_cast<int32_t>(kFrames)),
              E_INVALIDARG)
        << b.channels << " " << b.first;
    EXPECT_TRUE(Lands(dst, 0x5A, [](size_t) { return -1L; }));
  }
}

// Swapping copy: channels 0 and 1 of each frame change places in the
// destination; the other channels of the destination are not written.
TEST(ChannelLayout, CopySwapStereoChannels) {
  for (KVSAMPLETYPE t : kBasic) {
    const size_t sz = static_cast<size_t>(Info(t).bytes);
    for (size_t ch : {size_t(2), size_t(4)}) {
      Block src = Tagged(ch, sz, kFrames), dst(ch, sz, kFrames, 0x5A);
      WAVEFORMATEX w = Fmt(t, ch);
      ASSERT_EQ(KvAudio_CopySwapStereoChannels(dst.bytes.get(), src.bytes.get(), &w, static_cast<int32_t>(kFrames)),
                S_OK);
      EXPECT_TRUE(Lands(dst, 0x5A, [](size_t c) { return c == 0 ? 1L : c == 1 ? 0L : -1L; }))
          << "type " << t << " channels " << ch;
      // In place as well.
      ASSERT_EQ(KvAudio_CopySwapStereoChannels(src.bytes.get(), src.bytes.get(), &w, static_cast<int32_t>(kFrames)),
                S_OK);
      EXPECT_TRUE(Lands(src, 0, [](size_t c) { return c == 0 ? 1L : c == 1 ? 0L : static_cast<long>(c); }));
    }
  }
  // Mono is left alone; the big-endian types are refused.
  Block mono = Tagged(1, 2, kFrames), dst(1, 2, kFrames, 0x5A);
  WAVEFORMATEX w = Fmt(KVST_S16, 1);
  EXPECT_EQ(KvAudio_CopySwapStereoChannels(dst.bytes.get(), mono.bytes.get(), &w, static_cast<int32_t>(kFrames)), S_OK);
  EXPECT_TRUE(Lands(dst, 0x5A, [](size_t) { return -1L; }));
  Block be = Tagged(2, 2, kFrames), bed(2, 2, kFrames, 0x5A);
  w = Fmt(KVST_S16BE, 2);
  EXPECT_EQ(KvAudio_CopySwapStereoChannels(bed.bytes.get(), be.bytes.get(), &w, static_cast<int32_t>(kFrames)), E_FAIL);
}

// One source channel spread over every channel of the destination layout,
// through both entries; the multi-mono entry also in place where the
// destination frame is wider than the source frame.
TEST(ChannelLayout, CopyChannelToAllAndMultiMono) {
  struct Case {
    size_t srcCh, dstCh, channel;
  } cases[] = {{1, 2, 0}, {2, 1, 1}, {2, 2, 1}, {3, 4, 2}, {6, 2, 3}, {6, 6, 0}, {2, 8, 1}};
  for (KVSAMPLETYPE t : {KVST_U8, KVST_S16, KVST_S24, KVST_FLOAT, KVST_DOUBLE, KVST_S24BE}) {
    const size_t sz = static_cast<size_t>(Info(t).bytes);
    for (const Case& c : cases) {
      WAVEFORMATEX sw = Fmt(t, c.srcCh), dw = Fmt(t, c.dstCh);
      const long from = static_cast<long>(c.channel);
      Block src = Tagged(c.srcCh, sz, kFrames);
      Block all(c.dstCh, sz, kFrames, 0x5A), mm(c.dstCh, sz, kFrames, 0x5A);
      ASSERT_EQ(KvAudio_CopyChannelToAll(all.bytes.get(), src.bytes.get(), &sw, &dw, static_cast<DWORD>(c.channel),
                                         static_cast<int32_t>(kFrames)),
                S_OK);
      EXPECT_TRUE(Lands(all, 0x5A, [&](size_t) { return from; }))
          << "to all: type " << t << " " << c.srcCh << "->" << c.dstCh << " channel " << c.channel;
      ASSERT_EQ(KvAudio_CopyChannelToMultiMono(mm.bytes.get(), &dw, src.bytes.get(), &sw,
                                               static_cast<DWORD>(c.channel), static_cast<int32_t>(kFrames)),
                S_OK);
      EXPECT_TRUE(Lands(mm, 0x5A, [&](size_t) { return from; }))
          << "multi-mono: type " << t << " " << c.srcCh << "->" << c.dstCh << " channel " << c.channel;
      // In place: one buffer large enough for the wider of the two layouts.
      Block inplace(std::max(c.srcCh, c.dstCh), sz, kFrames, 0);
      std::memcpy(inplace.bytes.get(), src.bytes.get(), src.Bytes());
      ASSERT_EQ(KvAudio_CopyChannelToMultiMono(inplace.bytes.get(), &dw, inplace.bytes.get(), &sw,
                                               static_cast<DWORD>(c.channel), static_cast<int32_t>(kFrames)),
                S_OK);
      Block view(c.dstCh, sz, kFrames, 0);
      std::memcpy(view.bytes.get(), inplace.bytes.get(), view.Bytes());
      EXPECT_TRUE(Lands(view, 0, [&](size_t) { return from; }))
          << "in place: type " << t << " " << c.srcCh << "->" << c.dstCh << " channel " << c.channel;
    }
  }
  // Mixed types and channels outside the source frame are refused, and
  // nothing is written.
  WAVEFORMATEX s16 = Fmt(KVST_S16, 2), f32 = Fmt(KVST_FLOAT, 2);
  Block src = Tagged(2, 4, kFrames), dst(2, 4, kFrames, 0x5A);
  EXPECT_EQ(KvAudio_CopyChannelToAll(dst.bytes.get(), src.bytes.get(), &s16, &f32, 0, kFrames), E_NOTIMPL);
  EXPECT_EQ(KvAudio_CopyChannelToMultiMono(dst.bytes.get(), &f32, src.bytes.get(), &s16, 0, kFrames), E_INVALIDARG);
  EXPECT_EQ(KvAudio_CopyChannelToAll(dst.bytes.get(), src.bytes.get(), &f32, &f32, 2, kFrames), E_INVALIDARG);
  EXPECT_EQ(KvAudio_CopyChannelToMultiMono(dst.bytes.get(), &f32, src.bytes.get(), &f32, 2, kFrames), E_INVALIDARG);
  EXPECT_TRUE(Lands(dst, 0x5A, [](size_t) { return -1L; }));
}

// Plain header comparison: rate, channels, tag and bits decide; the derived
// fields do not.
TEST(WaveFormatCopies, IsEqualFormat) {
  WAVEFORMATEX base = Fmt(KVST_S16, 2);
  struct Case {
    const char* what;
    void (*change)(WAVEFORMATEX&);
    int equal;
  } cases[] = {
      {"same", [](WAVEFORMATEX&) {}, 1},
      {"rate", [](WAVEFORMATEX& w) { w.nSamplesPerSec = 44100; }, 0},
      {"channels", [](WAVEFORMATEX& w) { w.nChannels = 1; }, 0},
      {"tag", [](WAVEFORMATEX& w) { w.wFormatTag = 3; }, 0},
      {"bits", [](WAVEFORMATEX& w) { w.wBitsPerSample = 24; }, 0},
      {"block align", [](WAVEFORMATEX& w) { w.nBlockAlign = 8; }, 1},
      {"byte rate", [](WAVEFORMATEX& w) { w.nAvgBytesPerSec = 1; }, 1},
      {"extra size", [](WAVEFORMATEX& w) { w.cbSize = 22; }, 1},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX other = base;
    c.change(other);
    EXPECT_EQ(KvAudio_IsEqualFormat(&base, &other), c.equal) << c.what;
    EXPECT_EQ(KvAudio_IsEqualFormat(&other, &base), c.equal) << c.what;
  }
}

// Header copies into an extensible record: what each destination mode makes
// of a plain header, and that nothing past the 40 bytes is written.
TEST(WaveFormatCopies, CopyWfExtAndCopyWfxToWfExt) {
  struct Case {
    KVSAMPLETYPE type;
    WORD channels;
    KVWAVEFORMAT_COPY_DEST mode;
    WORD tag;      // tag of the copy
    DWORD mask;    // its mask when extensible
    const GUID* sub;
  } cases[] = {
      {KVST_S16, 2, KVWFX_COPY_AUTO, 1, 0, nullptr},
      {KVST_S16, 2, KVWFX_COPY_PLAIN, 1, 0, nullptr},
      {KVST_S16, 2, KVWFX_COPY_EXTENSIBLE, 0xFFFE, 3, &kKvSubtypePcm},
      {KVST_FLOAT, 1, KVWFX_COPY_EXTENSIBLE, 0xFFFE, 1, &kKvSubtypeFloat},  // the default mask of one channel
      {KVST_S24, 6, KVWFX_COPY_MULTICHANNEL, 0xFFFE, 0x3F, &kKvSubtypePcm},
      {KVST_S24, 2, KVWFX_COPY_MULTICHANNEL, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX src = Fmt(c.type, c.channels);
    uint8_t buf[48];
    std::memset(buf, 0xAB, sizeof buf);
    auto* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(buf);
    KvAudio_CopyWfExt(x, &src, c.mode);
    EXPECT_EQ(x->Format.wFormatTag, c.tag) << c.type << " mode " << c.mode;
    EXPECT_EQ(x->Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(x->Format.nChannels, c.channels);
    EXPECT_EQ(x->Format.nBlockAlign, src.nBlockAlign);
    EXPECT_EQ(KvAudio_GetSampleType(&x->Format), c.type);
    if (c.sub) {
      EXPECT_EQ(x->Format.cbSize, 22);
      EXPECT_EQ(x->dwChannelMask, c.mask);
      GUID sub;
      std::memcpy(&sub, &x->SubFormat, sizeof sub);
      EXPECT_TRUE(KvGuidEquals(sub, *c.sub));
    } else {
      EXPECT_EQ(x->Format.cbSize, 0);
    }
    for (size_t i = 40; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xAB) << i;
  }

  // Raw copy: 18 bytes plus the extra bytes the header announces, at most 40.
  struct Raw {
    WORD cbSize;
    size_t copied;
  } raws[] = {{0, 18}, {2, 20}, {22, 40}, {30, 40}};
  for (const Raw& r : raws) {
    std::unique_ptr<uint8_t[]> src(new uint8_t[18 + r.cbSize]);
    for (size_t i = 0; i < 18u + r.cbSize; ++i) src[i] = static_cast<uint8_t>(i + 1);
    reinterpret_cast<WAVEFORMATEX*>(src.get())->cbSize = r.cbSize;
    uint8_t dst[48];
    std::memset(dst, 0xAB, sizeof dst);
    EXPECT_EQ(KvAudio_CopyWfxToWfExt(reinterpret_cast<WAVEFORMATEX*>(src.get()),
                                     reinterpret_cast<WAVEFORMATEXTENSIBLE*>(dst)),
              reinterpret_cast<WAVEFORMATEXTENSIBLE*>(dst));
    EXPECT_EQ(std::memcmp(dst, src.get(), r.copied), 0) << r.cbSize;
    for (size_t i = r.copied; i < sizeof dst; ++i) EXPECT_EQ(dst[i], 0xAB) << r.cbSize << " byte " << i;
  }
}

// The record's bytes per sample, and the two header holders made from a
// record: the plain holder never carries a mask, the extensible one does
// when the layout needs it; compressed records keep their own tag and rate.
TEST(WaveFormatCopies, RecordHelpers) {
  struct Case {
    KVSAMPLETYPE type;
    DWORD channels, mask;
    WORD bytes, plainTag, extTag;
  } cases[] = {
      {KVST_U8, 1, 0, 1, 1, 1},          {KVST_S16, 2, 0, 2, 1, 1},     {KVST_S24, 6, 0x3F, 3, 1, 1},
      {KVST_S24, 6, 0x60F, 3, 1, 0xFFFE}, {KVST_S32, 2, 0, 4, 1, 1},     {KVST_FLOAT, 2, 0, 4, 3, 3},
      {KVST_DOUBLE, 1, 0, 8, 3, 3},      {KVST_S24IN32, 2, 0, 4, 0xFE00, 0xFE00},
  };
  for (const Case& c : cases) {
    _kvwaveformat r;
    r.Init(44100, c.type, c.channels, c.mask, 40);
    EXPECT_EQ(r.BytesPerSample(), c.bytes) << c.type;
    EXPECT_EQ(r.BytesPerSample(), Info(c.type).bytes) << c.type;
    _kvwaveformat_wfxcopyhelper plain(r);
    const WAVEFORMATEX* p = plain;
    EXPECT_EQ(p->nSamplesPerSec, 44100u);
    EXPECT_EQ(p->nChannels, c.channels);
    EXPECT_EQ(p->nBlockAlign, c.bytes * c.channels) << c.type;
    EXPECT_EQ(p->nAvgBytesPerSec, 44100u * c.bytes * c.channels);
    _kvwaveformat_wfxecopyhelper ext(r);
    const WAVEFORMATEX* e = ext;
    EXPECT_EQ(e->wFormatTag, c.extTag) << c.type << " mask " << c.mask;
    EXPECT_EQ(KvAudio_GetSampleType(e), c.type);
    if (c.extTag == 0xFFFE) {
      EXPECT_EQ(e->cbSize, 22);
      if (c.mask) {
        EXPECT_EQ(ext.wfx.dwChannelMask, c.mask);
      }
    }
    {
      EXPECT_EQ(p->wFormatTag, c.plainTag) << c.type;
      EXPECT_EQ(p->cbSize, 0);
      EXPECT_EQ(KvAudio_GetSampleType(p), c.type);
    }
  }
  // A compressed record: its own tag, bits, block and byte rate.
  _kvwaveformat r;
  r.InitAsWfx(0x55, 44100, 0, 2, 0, 40);
  r.nBlockAlign = 1;
  r.nAvgBytesPerSec = 16000;
  ASSERT_TRUE(r.IsCompressed());
  EXPECT_EQ(r.BytesPerSample(), 0);
  _kvwaveformat_wfxcopyhelper plain(r);
  EXPECT_EQ(plain.wfx.wFormatTag, 0x55);
  EXPECT_EQ(plain.wfx.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(plain.wfx.nBlockAlign, 1);
  EXPECT_EQ(plain.wfx.nChannels, 2);
}
