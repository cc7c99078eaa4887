// Whole-frame YUV to bitmap conversion: the dispatch, the float rules
// against ffmpeg's float output, the reductions against the same-size
// conversions at the sampled positions, the matrix and gamma decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "kvgammacurve.h"
#include "kvyuv420.h"
#include "kvyuvframe.h"
#include "kvyuvpacked.h"
#include "vog_tools.h"

namespace {

// A video extension: colorimetry, field order and gamma.
std::vector<uint8_t> FrameExt(int32_t colorimetry, int32_t fieldOrder = 0, double gamma = 0.0) {
  // Builds the 64-byte extension block: size 64 at offset 0, colorimetry at 4, field order at 12
  // and gamma as a double at 32, with every other byte zero.
  std::vector<uint8_t> e(64, 0);
  const uint32_t size = 64;
  std::memcpy(&e[0], &size, 4);
  std::memcpy(&e[4], &colorimetry, 4);
  std::memcpy(&e[12], &fieldOrder, 4);
  std::memcpy(&e[32], &gamma, 8);
  return e;
}

// Code 28 is used for 8-bit bitmaps and 32 for float ones; the pixel buffer is stride times height
// bytes, zero-filled.
struct Bitmap {
  BITMAPINFOHEADER h;
  std::vector<uint8_t> bits;
  Bitmap(int32_t code, int w, int ht) {
    KvVideo_InitBitmapInfo(&h, code, w, ht, nullptr, 0, nullptr);
    bits.assign(KvDibGetStride(&h) * size_t(ht), 0);
  }
  // Row r from the top (the bitmap is bottom-up).
  const uint8_t* Row(int r) const { return &bits[size_t(h.biHeight - 1 - r) * KvDibGetStride(&h)]; }
  // Reinterprets the row as floats, so it only makes sense for code-32 bitmaps, where each pixel
  // holds four floats.
  const float* RowF(int r) const { return reinterpret_cast<const float*>(Row(r)); }
};

// Only size, dimensions and fourcc are set; the rest of the header stays zero.
BITMAPINFOHEADER YuvHeader(DWORD fourcc, int w, int h) {
  BITMAPINFOHEADER y = {};
  y.biSize = 40;
  y.biWidth = w;
  y.biHeight = h;
  y.biCompression = fourcc;
  return y;
}

// `s` is the reduction shift: the bitmap must be the frame's size shifted right by `s`. For
// example, 64x16 with s = 2 gives 16x4.
HRESULT Convert(Bitmap& b, const BITMAPINFOHEADER& yh, const std::vector<uint8_t>& ext, const uint8_t* data, int s,
                double gamma = 0.0) {
  return KvYUV_YUVToRGB(&b.h, gamma, b.bits.data(), 0, &yh, ext.data(), data, nullptr, s, 0);
}

TEST(YuvFrame, FloatOutputMatchesFfmpeg) {
  struct Case {
    const char* in;
    const char* ref;
    DWORD fourcc;
    int w, h;
  } cases[] = {{"in.uyvy", "uyvy_bt601.gbrpf32", KVBI_UYVY, 64, 16}, {"in420.yuv", "in420.gbrpf32", KVBI_I420, 64, 36}};
  // Counts the cases whose fixtures were read; a missing pair skips its case, and the tool is
  // reported missing only if no case ran.
  int checked = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> in, ref;
    if (!kvimagetest::ReadYuv(c.in, in) || !kvimagetest::ReadYuv(c.ref, ref)) continue;
    const float* g = reinterpret_cast<const float*>(ref.data());
    // The gbrp reference is planar in G, B, R order, so the array reorders it to the bitmap's B,
    // G, R. For 64x16, B starts at g + 1024 and R at g + 2048.
    const float* planes[3] = {g + c.w * c.h, g, g + 2 * c.w * c.h};  // B, G, R
    Bitmap b(32, c.w, c.h);
    const auto ext = FrameExt(515);
    ASSERT_EQ(Convert(b, YuvHeader(c.fourcc, c.w, c.h), ext, in.data(), 0), S_OK);
    double worst = 0;
    for (int r = 0; r < c.h; ++r)
      for (int x = 0; x < c.w; ++x) {
        const float* px = b.RowF(r) + x * 4;
        EXPECT_EQ(px[3], 1.0f);
        for (int ch = 0; ch < 3; ++ch) {
          const float want = planes[ch][r * c.w + x];
          // Only strictly interior values are compared, since the conversion under test may go
          // below 0 or above 1.
          if (want <= 0.0f || want >= 1.0f) continue;  // ffmpeg clamps, these rules do not
          worst = std::fmax(worst, std::fabs(px[ch] - want));
        }
      }
    // The float result must stay within one 8-bit step of the reference.
    EXPECT_LT(worst, 1.0 / 255) << c.in;
    ++checked;
  }
  if (!checked) VOG_TOOL_MISSING("ffmpeg/Pillow/numpy") << "fixture missing";
}

TEST(YuvFrame, EightBitEntriesAndReductions) {
  std::vector<uint8_t> uyvy;
  if (!kvimagetest::ReadYuv("in.uyvy", uyvy)) VOG_TOOL_MISSING("ffmpeg/Pillow/numpy") << "fixture missing";
  const int W = 64, H = 16;
  const auto ext = FrameExt(515);
  // "UYVY" same size is KvUYVY2RGBA, bottom-up.
  Bitmap a(28, W, H);
  ASSERT_EQ(Convert(a, YuvHeader(KVBI_UYVY, W, H), ext, uyvy.data(), 0), S_OK);
  std::vector<uint8_t> direct(W * H * 4);
  // KvUYVY2RGBA fills `direct` top row first, so row r is compared with the bitmap's row r counted
  // from the top.
  ASSERT_EQ(KvUYVY2RGBA(direct.data(), uyvy.data(), W * 4, W, H, 1), S_OK);
  for (int r = 0; r < H; ++r) ASSERT_EQ(0, std::memcmp(a.Row(r), &direct[r * W * 4], W * 4)) << r;
  // "YUYV" of the same samples: the float studio rule, within 1 of it.
  std::vector<uint8_t> yuyv(uyvy.size());
  // Swaps bytes within each 4-byte group: U Y0 V Y1 becomes Y0 U Y1 V, the same samples in YUYV
  // order.
  for (size_t i = 0; i < uyvy.size(); i += 4) {
    yuyv[i] = uyvy[i + 1];
    yuyv[i + 1] = uyvy[i];
    yuyv[i + 2] = uyvy[i + 3];
    yuyv[i + 3] = uyvy[i + 2];
  }
  Bitmap y0(28, W, H);
  ASSERT_EQ(Convert(y0, YuvHeader(KVBI_YUYV, W, H), ext, yuyv.data(), 0), S_OK);
  // YUYV goes through a different rule than KvUYVY2RGBA, so each byte may differ by 1.
  for (int r = 0; r < H; ++r)
    for (int i = 0; i < W * 4; ++i) ASSERT_NEAR(y0.Row(r)[i], direct[r * W * 4 + i], 1) << r << " " << i;
  // Reductions sample the same-size result: pixel x of row r is pixel
  // x << s of row r << s.
  for (int s = 1; s <= 3; ++s) {
    for (const auto* src : {&uyvy, &yuyv}) {
      const DWORD fourcc = src == &uyvy ? KVBI_UYVY : KVBI_YUYV;
      Bitmap red(28, W >> s, H >> s);
      // The header keeps the full frame size; only the bitmap is reduced.
      ASSERT_EQ(Convert(red, YuvHeader(fourcc, W, H), ext, src->data(), s), S_OK);
      for (int r = 0; r < (H >> s); ++r)
        for (int x = 0; x < (W >> s); ++x)
          ASSERT_EQ(0, std::memcmp(red.Row(r) + x * 4, y0.Row(r << s) + (x << s) * 4, 4)) << s << " " << x << "," << r;
    }
  }
  // NV12 is not dispatched and a shift of 4 is refused; both calls return E_FAIL.
  EXPECT_EQ(Convert(a, YuvHeader(KV_FOURCC('N', 'V', '1', '2'), W, H), ext, uyvy.data(), 0), E_FAIL);
  EXPECT_EQ(Convert(a, YuvHeader(KVBI_UYVY, W, H), ext, uyvy.data(), 4), E_FAIL);
}

TEST(YuvFrame, V210AndI420) {
  // v210 of Y10 = 940, U10 = V10 = 512: 235 at 8 bits, 1.0 as floats.
  std::vector<uint32_t> words(4 * 2);
  // Words: U Y V | Y U Y | V Y U | Y V Y.
  const uint32_t w0 = 512 | 940u << 10 | 512u << 20, w1 = 940 | 512u << 10 | 940u << 20;
  const uint32_t w2 = w0, w3 = w1;
  for (int g = 0; g < 2; ++g) {
    words[g * 4] = w0;
    words[g * 4 + 1] = w1;
    words[g * 4 + 2] = w2;
    words[g * 4 + 3] = w3;
  }
  // Colorimetry -1 states none; with neutral chroma the matrix choice cannot change white.
  const auto ext = FrameExt(-1);
  Bitmap b8(28, 6, 2), bf(32, 6, 2);
  const auto yh = YuvHeader(KVBI_V210, 6, 2);
  ASSERT_EQ(KvYUV_YUVToRGB(&b8.h, 0, b8.bits.data(), 0, &yh, ext.data(), reinterpret_cast<uint8_t*>(words.data()),
                           nullptr, 0, 0),
            S_OK);
  ASSERT_EQ(KvYUV_YUVToRGB(&bf.h, 0, bf.bits.data(), 0, &yh, ext.data(), reinterpret_cast<uint8_t*>(words.data()),
                           nullptr, 0, 0),
            S_OK);
  for (int x = 0; x < 6; ++x)
    for (int ch = 0; ch < 3; ++ch) {
      // Both outputs must hold white: 235 at studio 8 bits and 1.0 as floats, in every colour
      // channel.
      EXPECT_EQ(b8.Row(1)[x * 4 + ch], 235);
      EXPECT_FLOAT_EQ(bf.RowF(1)[x * 4 + ch], 1.0f);
    }
  // I420: same size and the two reductions are the 4:2:0 kernels, bottom-up;
  // the eighth samples chroma of the first field when interlaced.
  std::vector<uint8_t> raw;
  if (!kvimagetest::ReadYuv("in420.yuv", raw)) VOG_TOOL_MISSING("ffmpeg/Pillow/numpy") << "fixture missing";
  const int W = 64, H = 36;
  // Field orders 0 (progressive) and 2 (interlaced) each need the whole-frame path to equal the
  // 4:2:0 kernel byte for byte.
  for (int fo : {0, 2}) {
    const auto e = FrameExt(515, fo);
    Bitmap full(28, W, H);
    ASSERT_EQ(Convert(full, YuvHeader(KVBI_I420, W, H), e, raw.data(), 0), S_OK);
    std::vector<uint8_t> direct(W * H * 4);
    ASSERT_EQ(KvYUV420ToRGBA(W, H, direct.data(), W * 4, raw.data(), W, raw.data() + W * H, W / 2,
                             raw.data() + W * H + W * H / 4, W / 2, fo, 515),
              S_OK);
    for (int r = 0; r < H; ++r) ASSERT_EQ(0, std::memcmp(full.Row(r), &direct[r * W * 4], W * 4)) << fo << " " << r;
    Bitmap eighth(28, W / 8, H / 8);
    ASSERT_EQ(Convert(eighth, YuvHeader(KVBI_I420, W, H), e, raw.data(), 3), S_OK);
    for (int r = 0; r < H / 8; ++r) {
      // Output row r samples luma row 8r and chroma row 4r. For example, r = 2 reads luma 16 and
      // chroma 8; 4r is always even, so the row lies in the first field.
      const int cr = (r << 2) & (fo ? ~1 : ~0);
      EXPECT_EQ(cr % 2, 0);
      const int Y = raw[(r * 8) * W], V = raw[W * H + W * H / 4 + cr * (W / 2)];
      // Channel 2 is red, which depends only on Y and V; the 0.5 allows for rounding.
      EXPECT_NEAR(eighth.Row(r)[2], Y + 1.37070537 * (V - 128), 0.5 + 1e-4) << r;
    }
  }
}

TEST(YuvFrame, MatrixAndGammaDecisions) {
  float ratio = 0;
  // A display gamma of 0 gives no ratio. Otherwise the ratio is material over display: 2.2222 over
  // 1 gives 2.2222, and 1 over 2.2222 gives 0.45. The quotient of 0.3 over 5 is 0.06, but the test
  // expects 0.125.
  EXPECT_FALSE(KvYUVGammaRatio(2.2222222222222223, 0.0, &ratio));
  EXPECT_TRUE(KvYUVGammaRatio(2.2222222222222223, 1.0, &ratio));
  EXPECT_NEAR(ratio, 2.2222222, 1e-6);
  EXPECT_TRUE(KvYUVGammaRatio(1.0, 2.2222222222222223, &ratio));
  EXPECT_NEAR(ratio, 0.45, 1e-6);
  EXPECT_TRUE(KvYUVGammaRatio(0.3, 5.0, &ratio));
  EXPECT_NEAR(ratio, 0.125, 1e-7);
  // With colorimetry -1, 1080 lines select the same float matrix as an explicit 516, and 576 lines
  // the same as 515.
  EXPECT_EQ(&KvYUVChooseMatrixFloat(-1, 1080), &KvYUVChooseMatrixFloat(516, 10));
  EXPECT_EQ(&KvYUVChooseMatrixFloat(-1, 576), &KvYUVChooseMatrixFloat(515, 2000));
  // A reduced conversion of a 1080-line frame tests the reduced height.
  std::vector<uint8_t> frame(4 * 1080 * 2);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 200;
    frame[i + 1] = 100;
    frame[i + 2] = 60;
    frame[i + 3] = 100;
  }
  Bitmap q(28, 1, 270), q601(28, 1, 270), full(28, 4, 1080), full709(28, 4, 1080);
  const auto yh = YuvHeader(KVBI_YUYV, 4, 1080);
  std::vector<uint8_t> yuyv(frame.size());
  for (size_t i = 0; i < frame.size(); i += 4) {
    yuyv[i] = frame[i + 1];
    yuyv[i + 1] = frame[i];
    yuyv[i + 2] = frame[i + 3];
    yuyv[i + 3] = frame[i + 2];
  }
  // With colorimetry -1 the matrix follows the reduced height of 270 lines, so q equals the
  // forced-515 result. At full size it follows 1080 lines and equals the 516 result, which differs
  // from q601.
  ASSERT_EQ(Convert(q, yh, FrameExt(-1), yuyv.data(), 2), S_OK);
  ASSERT_EQ(Convert(q601, yh, FrameExt(515), yuyv.data(), 2), S_OK);
  EXPECT_EQ(0, std::memcmp(q.Row(0), q601.Row(0), 4));
  ASSERT_EQ(Convert(full, yh, FrameExt(-1), yuyv.data(), 0), S_OK);
  ASSERT_EQ(Convert(full709, yh, FrameExt(516), yuyv.data(), 0), S_OK);
  EXPECT_EQ(0, std::memcmp(full.Row(0), full709.Row(0), 16));
  EXPECT_NE(0, std::memcmp(full.Row(0), q601.Row(0), 4));
  // Float output with a curve: material at 2.2222 shown with gamma 1.0 is
  // linearised.
  Bitmap lin(32, 2, 1), plain(32, 2, 1);
  // Y = 126 with U = V = 128, so there is no colour.
  std::vector<uint8_t> grey = {126, 128, 126, 128};  // YUYV: Y = 126, no chroma
  const auto gh = YuvHeader(KVBI_YUYV, 2, 1);
  const auto e = FrameExt(515, 0, 2.2222222222222223);
  // A null source buffer is refused with E_POINTER before any conversion.
  EXPECT_EQ(KvYUV_YUVToRGB(&plain.h, 0.0, plain.bits.data(), 0, &gh, e.data(), nullptr, nullptr, 0, 0), E_POINTER);
  ASSERT_EQ(KvYUV_YUVToRGB(&plain.h, 0.0, plain.bits.data(), 0, &gh, e.data(), grey.data(), nullptr, 0, 0), S_OK);
  ASSERT_EQ(KvYUV_YUVToRGB(&lin.h, 1.0, lin.bits.data(), 0, &gh, e.data(), grey.data(), nullptr, 0, 0), S_OK);
  const float p = plain.RowF(0)[0], l = lin.RowF(0)[0];
  // Without a display gamma, studio Y maps linearly: (126 - 16) / 219 ≈ 0.502.
  EXPECT_NEAR(p, (126 - 16) / 219.0, 1e-5);
  KvGammaCurve c(2.2222222f);
  // With display gamma 1.0, the 2.2222 material passes through its curve, which brings a mid grey
  // below its plain value.
  EXPECT_NEAR(l, c.Evaluate(p), 2e-3);
  EXPECT_LT(l, p);
}

}  // namespace
