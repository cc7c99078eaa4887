// 2:1 half-band decimator: Kaiser-window design and block processing.
//
// Each channel's input is split as it arrives into its even frames e[m] =
// x[2m] and its odd frames o[m] = x[2m + 1]. With D = 2J - 1 the delay in
// input frames (J non-zero taps each side), output n is
//   y[n] = c0 * x[2n - D] + sum_k h_k * (x[2n - D - (2k - 1)] + x[2n - D + 2k - 1])
//        = c0 * o[n - J] + sum_k h_k * (e[n - J + k] + e[n - J - k + 1]),  k = 1 .. J,
// so the outputs come four at a time from unit-stride loads of e and o. Every
// output is summed in the same order whatever its place in a block, so block
// sizes do not change the stream.
#include "halfband.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "polyphase.h"
#include "utillib.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest number of non-zero taps on one side.
constexpr int32_t kMaxHalfTaps = 4096;
// Outputs the inner loop makes at a time, and so the values every work and
// scratch buffer holds past what a run fills.
constexpr int32_t kGroup = 8;

int32_t roundUp(int32_t n, int32_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct HalfBandDecimator {
  uint32_t inRate = 0;
  int32_t channels = 0;
  int32_t outBlockFrames = 0;
  int32_t halfTaps = 0;      // J
  int32_t length = 0;        // 4J - 1
  double passEdge = 0.0;
  double stopEdge = 0.0;
  double beta = 0.0;
  float centre = 0.0f;       // c0
  float* side = nullptr;     // h_1 .. h_J
  float* sideWide = nullptr; // each of h_1 .. h_J four times (one SSE load each)
  float* even = nullptr;     // per channel: e[produced - (2J - 1)] on, evenStride values
  float* odd = nullptr;      // per channel: o[produced - J] on, oddStride values
  float* scratch = nullptr;  // per channel: one block of outputs, scratchStride values
  float* output = nullptr;   // interleaved output block
  int32_t evenStride = 0;
  int32_t oddStride = 0;
  int32_t scratchStride = 0;
  int32_t evenCount = 0;     // values each channel's even row holds
  int32_t oddCount = 0;
  uint64_t consumed = 0;     // input frames taken so far
  uint64_t produced = 0;     // output frames made so far
};

namespace {

CodecError* design(HalfBandDecimator* h, double passEdge, double attenuation, float gain) {
  const double outNyquist = 0.25 * static_cast<double>(h->inRate);
  if (!(passEdge > 0.0)) passEdge = 0.9 * outNyquist;
  if (!(passEdge < outNyquist))
    return createError(__FILE__, __LINE__, __func__, "pass band edge at or above the output Nyquist frequency");
  if (!(attenuation > 0.0)) attenuation = 90.0;
  h->passEdge = passEdge;
  h->stopEdge = 2.0 * outNyquist - passEdge;
  // Kaiser's estimate of the length for the transition band (edge to edge,
  // normalised to the input rate): (A - 7.95) / (2.285 * 2 pi * width) + 1.
  const double width = (h->stopEdge - passEdge) / h->inRate;
  const double n = (attenuation - 7.95) / (2.285 * 2.0 * kPi * width) + 1.0;
  // The shortest half-band length 4J - 1 at or above the estimate.
  const double j = std::ceil((n + 1.0) / 4.0);
  if (!(j <= kMaxHalfTaps)) return createError(__FILE__, __LINE__, __func__, "Filter length too large !");
  h->halfTaps = j < 1.0 ? 1 : static_cast<int32_t>(j);
  h->length = 4 * h->halfTaps - 1;
  h->beta = polyphaseKaiserBeta(attenuation);
  double* w = static_cast<double*>(utilMalloc(static_cast<uint32_t>(h->length) * sizeof(double), __FILE__, __LINE__));
  h->side = static_cast<float*>(utilCalloc(static_cast<uint32_t>(h->halfTaps), sizeof(float), __FILE__, __LINE__));
  h->sideWide = static_cast<float*>(utilCalloc(4u * static_cast<uint32_t>(h->halfTaps), sizeof(float), __FILE__, __LINE__));
  if (w == nullptr || h->side == nullptr || h->sideWide == nullptr) {
    utilFree(w, __FILE__, __LINE__);
    return createError(__FILE__, __LINE__, __func__, "out of memory !");
  }
  polyphaseKaiserWindow(h->beta, h->length, w);
  // The ideal half-band low-pass sin(pi m / 2) / (pi m), cut-off a quarter
  // of the input rate, under the window: 1/2 at the centre, zero at the
  // other even places.
  const int32_t mid = (h->length - 1) / 2;
  h->centre = static_cast<float>(0.5 * gain);
  for (int32_t k = 1; k <= h->halfTaps; ++k) {
    const int32_t m = 2 * k - 1;
    const double s = ((k & 1) ? 1.0 : -1.0) / (kPi * m);
    h->side[k - 1] = static_cast<float>(s * w[mid + m] * gain);
    for (int32_t lane = 0; lane < 4; ++lane) h->sideWide[4 * (k - 1) + lane] = h->side[k - 1];
  }
  utilFree(w, __FILE__, __LINE__);
  return nullptr;
}

// Appends frames interleaved frames, the first of them frame `first`, to
// each channel's even and odd rows.
void split(HalfBandDecimator* h, const float* in, int32_t frames, uint64_t first) {
  const int32_t ch = h->channels;
  float* const ev = h->even;
  float* const od = h->odd;
  if (in == nullptr) {
    // Odd frame numbers below x: x / 2.
    const int32_t odds = static_cast<int32_t>((first + frames) / 2 - first / 2);
    const int32_t evens = frames - odds;
    for (int32_t c = 0; c < ch; ++c) {
      std::memset(ev + static_cast<size_t>(c) * h->evenStride + h->evenCount, 0, sizeof(float) * evens);
      std::memset(od + static_cast<size_t>(c) * h->oddStride + h->oddCount, 0, sizeof(float) * odds);
    }
    h->evenCount += evens;
    h->oddCount += odds;
    return;
  }
  int32_t i = 0;
  int32_t ne = h->evenCount;
  int32_t no = h->oddCount;
  if (ch == 2) {
    float* const el = ev;
    float* const er = ev + h->evenStride;
    float* const ol = od;
    float* const orr = od + h->oddStride;
    if ((first & 1) != 0 && frames > 0) {
      ol[no] = in[0];
      orr[no] = in[1];
      ++no;
      i = 1;
    }
    // Eight frames (four even, four odd) at a time.
    for (; i + 8 <= frames; i += 8) {
      const float* p = in + static_cast<size_t>(i) * 2;
      const __m128 a = _mm_loadu_ps(p);       // L0 R0 L1 R1
      const __m128 b = _mm_loadu_ps(p + 4);   // L2 R2 L3 R3
      const __m128 c = _mm_loadu_ps(p + 8);   // L4 R4 L5 R5
      const __m128 d = _mm_loadu_ps(p + 12);  // L6 R6 L7 R7
      const __m128 evenAB = _mm_movelh_ps(a, b);  // L0 R0 L2 R2
      const __m128 evenCD = _mm_movelh_ps(c, d);  // L4 R4 L6 R6
      const __m128 oddAB = _mm_movehl_ps(b, a);   // L1 R1 L3 R3
      const __m128 oddCD = _mm_movehl_ps(d, c);   // L5 R5 L7 R7
      _mm_storeu_ps(el + ne, _mm_shuffle_ps(evenAB, evenCD, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(er + ne, _mm_shuffle_ps(evenAB, evenCD, _MM_SHUFFLE(3, 1, 3, 1)));
      _mm_storeu_ps(ol + no, _mm_shuffle_ps(oddAB, oddCD, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(orr + no, _mm_shuffle_ps(oddAB, oddCD, _MM_SHUFFLE(3, 1, 3, 1)));
      ne += 4;
      no += 4;
    }
    for (; i < frames; ++i) {
      const float* p = in + static_cast<size_t>(i) * 2;
      if (((first + i) & 1) == 0) {
        el[ne] = p[0];
        er[ne] = p[1];
        ++ne;
      } else {
        ol[no] = p[0];
        orr[no] = p[1];
        ++no;
      }
    }
  } else {
    int32_t e0 = ne, o0 = no;
    for (int32_t c = 0; c < ch; ++c) {
      float* const er = ev + static_cast<size_t>(c) * h->evenStride;
      float* const orow = od + static_cast<size_t>(c) * h->oddStride;
      ne = e0;
      no = o0;
      for (i = 0; i < frames; ++i) {
        const float v = in[static_cast<size_t>(i) * ch + c];
        if (((first + i) & 1) == 0) {
          er[ne++] = v;
        } else {
          orow[no++] = v;
        }
      }
    }
  }
  h->evenCount = ne;
  h->oddCount = no;
}

// Outputs 0 .. made - 1 of this run for one channel into y, kGroup at a time
// (the last group's extra values are never read).
void filterRow(const HalfBandDecimator* h, const float* e, const float* o, float* y, int32_t made) {
  const int32_t J = h->halfTaps;
  const __m128 c0 = _mm_set1_ps(h->centre);
  const float* const side = h->sideWide;
  for (int32_t j = 0; j < made; j += kGroup) {
    __m128 a0 = _mm_mul_ps(c0, _mm_loadu_ps(o + j));
    __m128 a1 = _mm_mul_ps(c0, _mm_loadu_ps(o + j + 4));
    // Pair k: e[j + J - 1 + k] and e[j + J - k].
    const float* up = e + j + J;
    const float* down = e + j + J - 1;
    for (int32_t k = 0; k < J; ++k) {
      const __m128 hk = _mm_loadu_ps(side + 4 * k);
      a0 = _mm_add_ps(a0, _mm_mul_ps(hk, _mm_add_ps(_mm_loadu_ps(up + k), _mm_loadu_ps(down - k))));
      a1 = _mm_add_ps(a1, _mm_mul_ps(hk, _mm_add_ps(_mm_loadu_ps(up + k + 4), _mm_loadu_ps(down - k + 4))));
    }
    _mm_storeu_ps(y + j, a0);
    _mm_storeu_ps(y + j + 4, a1);
  }
}

}  // namespace

CodecError* halfBandCreate(HalfBandDecimator** out, uint32_t inRate, int32_t channels,
                           int32_t outBlockSamples, double passEdge, double attenuation, float gain) {
  if (out == nullptr) return createError(__FILE__, __LINE__, __func__, "Unknown mode !");
  *out = nullptr;
  if (inRate == 0 || inRate % 2 != 0 || channels <= 0)
    return createError(__FILE__, __LINE__, __func__, "Invalid input frequencies !");
  if (outBlockSamples <= 0 || outBlockSamples % channels != 0 || outBlockSamples / channels > 0x1000000)
    return createError(__FILE__, __LINE__, __func__, "output block size inconsistent");
  HalfBandDecimator* h = new (std::nothrow) HalfBandDecimator();
  if (h == nullptr) return createError(__FILE__, __LINE__, __func__, "Out of memory !");
  h->inRate = inRate;
  h->channels = channels;
  h->outBlockFrames = outBlockSamples / channels;
  CodecError* err = design(h, passEdge, attenuation, gain);
  if (err == nullptr) {
    const int32_t block = roundUp(h->outBlockFrames, kGroup);
    // A run adds at most B even and B odd frames to what it keeps.
    h->evenStride = 2 * h->halfTaps - 1 + block + kGroup;
    h->oddStride = h->halfTaps + block + kGroup;
    h->scratchStride = block;
    const int64_t total = (static_cast<int64_t>(h->evenStride) + h->oddStride + h->scratchStride) * channels;
    if (total > 0x3FFFFFFF) {
      err = createError(__FILE__, __LINE__, __func__, "Filter length exceeds transformation size !");
    } else {
      h->even = static_cast<float*>(utilCalloc(static_cast<uint32_t>(h->evenStride) * channels, sizeof(float), __FILE__, __LINE__));
      h->odd = static_cast<float*>(utilCalloc(static_cast<uint32_t>(h->oddStride) * channels, sizeof(float), __FILE__, __LINE__));
      h->scratch = static_cast<float*>(utilCalloc(static_cast<uint32_t>(h->scratchStride) * channels, sizeof(float), __FILE__, __LINE__));
      h->output = static_cast<float*>(utilCalloc(static_cast<uint32_t>(outBlockSamples), sizeof(float), __FILE__, __LINE__));
      if (h->even == nullptr || h->odd == nullptr || h->scratch == nullptr || h->output == nullptr)
        err = createError(__FILE__, __LINE__, __func__, "out of memory !");
    }
  }
  if (err != nullptr) {
    halfBandDelete(h);
    return err;
  }
  // Silence in front of the first frame: e[-(2J - 1)] .. e[-1], o[-J] .. o[-1].
  h->evenCount = 2 * h->halfTaps - 1;
  h->oddCount = h->halfTaps;
  *out = h;
  return nullptr;
}

void halfBandDelete(HalfBandDecimator* h) {
  if (h == nullptr) return;
  utilFree(h->side, __FILE__, __LINE__);
  utilFree(h->sideWide, __FILE__, __LINE__);
  utilFree(h->even, __FILE__, __LINE__);
  utilFree(h->odd, __FILE__, __LINE__);
  utilFree(h->scratch, __FILE__, __LINE__);
  utilFree(h->output, __FILE__, __LINE__);
  delete h;
}

int32_t halfBandNextInput(const HalfBandDecimator* h) {
  if (h == nullptr) return 0;
  // The block's last output 2 (produced + B - 1) is the newest frame it needs.
  const uint64_t last = 2 * (h->produced + h->outBlockFrames - 1);
  return static_cast<int32_t>(last + 1 - h->consumed) * h->channels;
}

CodecError* halfBandRun(HalfBandDecimator* h, const float* in, int32_t inSamples, float** out,
                        int32_t* outSamples, int32_t* nextInSamples) {
  if (h == nullptr) return createError(__FILE__, __LINE__, __func__, "Unknown mode !");
  if (inSamples != halfBandNextInput(h))
    return createError(__FILE__, __LINE__, __func__, "input block size inconsistent");
  const int32_t ch = h->channels;
  const int32_t frames = inSamples / ch;
  split(h, in, frames, h->consumed);
  h->consumed += frames;
  // Output n is complete once frame 2n is in.
  const int32_t made = static_cast<int32_t>((h->consumed + 1) / 2 - h->produced);
  for (int32_t c = 0; c < ch; ++c)
    filterRow(h, h->even + static_cast<size_t>(c) * h->evenStride, h->odd + static_cast<size_t>(c) * h->oddStride,
              h->scratch + static_cast<size_t>(c) * h->scratchStride, made);
  float* const o = h->output;
  if (ch == 2) {
    const float* l = h->scratch;
    const float* r = h->scratch + h->scratchStride;
    int32_t j = 0;
    for (; j + 4 <= made; j += 4) {
      const __m128 a = _mm_loadu_ps(l + j);
      const __m128 b = _mm_loadu_ps(r + j);
      _mm_storeu_ps(o + 2 * j, _mm_unpacklo_ps(a, b));
      _mm_storeu_ps(o + 2 * j + 4, _mm_unpackhi_ps(a, b));
    }
    for (; j < made; ++j) {
      o[2 * j] = l[j];
      o[2 * j + 1] = r[j];
    }
  } else if (ch == 1) {
    std::memcpy(o, h->scratch, sizeof(float) * made);
  } else {
    for (int32_t c = 0; c < ch; ++c) {
      const float* y = h->scratch + static_cast<size_t>(c) * h->scratchStride;
      for (int32_t j = 0; j < made; ++j) o[static_cast<size_t>(j) * ch + c] = y[j];
    }
  }
  // Keep what the next block needs: e from produced - (2J - 1), o from produced - J.
  h->produced += made;
  for (int32_t c = 0; c < ch; ++c) {
    float* ev = h->even + static_cast<size_t>(c) * h->evenStride;
    float* od = h->odd + static_cast<size_t>(c) * h->oddStride;
    std::memmove(ev, ev + made, sizeof(float) * (h->evenCount - made));
    std::memmove(od, od + made, sizeof(float) * (h->oddCount - made));
  }
  h->evenCount -= made;
  h->oddCount -= made;
  *out = o;
  *outSamples = made * ch;
  *nextInSamples = halfBandNextInput(h);
  return nullptr;
}

double halfBandDelay(const HalfBandDecimator* h) { return h == nullptr ? 0.0 : 0.25 * (h->length - 1); }

void halfBandGetDesign(const HalfBandDecimator* h, HalfBandDesign* d) {
  d->length = h->length;
  d->halfTaps = h->halfTaps;
  d->passEdge = h->passEdge;
  d->stopEdge = h->stopEdge;
  d->beta = h->beta;
}

void halfBandGetTaps(const HalfBandDecimator* h, float* centre, float* side) {
  *centre = h->centre;
  std::memcpy(side, h->side, sizeof(float) * h->halfTaps);
}
