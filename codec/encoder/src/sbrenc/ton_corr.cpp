// Tonality correlation and patching of the SBR encoder.
#include "ton_corr.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "utillib.h"

namespace {

// The estimator table installed for every instance; while it is null, the noise bands come from
// fallbackNoiseBands and no noise-floor or missing-harmonics object is made, reset, run or
// deleted. Delete consults the same pointer, so the table in place at create time must still be
// installed when the handle is deleted.
const TonCorrEstimators* gEstimators = nullptr;

const char kCreateAllocMessage[] = "Memory allocation in function CreateTonCorrParamExtr() failed";
const char kArrayAllocMessage[] = "Memory allocation in function createTonCorrParamExtr() failed";

// Added to e0 in the quota's denominator when the caller passes scaleFlag 0; otherwise 1.0 is
// added.
constexpr double kNormScale = 9.313225746154785e-10;  // 2^-30
// Sizes the fallback border array (count plus one entry), so fallbackNoiseBands must never return
// more than this.
constexpr int32_t kMaxNoiseBands = 5;

// Noise bands from the low-resolution table when no noise-floor estimator is
// installed: about two bands per octave of the SBR range, at most five, with
// borders taken from the low-resolution table.
int32_t fallbackNoiseBands(const int32_t* lowRes, int32_t nLow, int32_t* borders) {
  int32_t kx = lowRes[0];
  int32_t k2 = lowRes[nLow];
  int32_t nq = 1;
  // The band count rounds twice the octave span. For example, kx 16 and k2 64 give 2 * log2(4) +
  // 0.5 = 4.5, which floors to 4.
  if (kx > 0 && k2 > kx) nq = static_cast<int32_t>(std::floor(2.0 * std::log2(static_cast<double>(k2) / kx) + 0.5));
  if (nq < 1) nq = 1;
  if (nq > kMaxNoiseBands) nq = kMaxNoiseBands;
  // Each noise band needs at least one low-resolution entry, so the count cannot exceed nLow.
  if (nq > nLow) nq = nLow;
  int32_t idx = 0;
  borders[0] = lowRes[0];
  for (int32_t k = 1; k <= nq; ++k) {
    // Spreads the remaining entries evenly, and the last step always lands on nLow. For nLow 10
    // and nq 4, idx goes 2, 4, 7, 10, so the borders are lowRes[0,2,4,7,10].
    idx += (nLow - idx) / (nq + 1 - k);
    borders[k] = lowRes[idx];
  }
  return nq;
}

CodecError* makeInvfDetector(HANDLE_TON_CORR h, const int32_t* lowRes, int32_t nLow, int32_t tuning,
                             int32_t codecType, bool reset) {
  // The fallback borders live on this stack frame; an installed estimator instead redirects
  // borders to its own array.
  int32_t own[kMaxNoiseBands + 1];
  const int32_t* borders = own;
  int32_t count = 0;
  if (gEstimators != nullptr && h->nfEstimator != nullptr && gEstimators->nfBands != nullptr) {
    gEstimators->nfBands(h->nfEstimator, &borders, &count);
  } else {
    count = fallbackNoiseBands(lowRes, nLow, own);
  }
  // The reset path keeps the existing detector and ignores tuning and codecType.
  if (reset) return invfReset(h->invfDetector, borders, count, 0);
  return createInvFiltDetector(&h->invfDetector, codecType, borders, count, tuning);
}

// Every table holds count + 1 borders. The master table must rise strictly within [0, nChannels].
// The two band tables are only range-checked, because their last entries index rows nChannels
// wide.
bool validTables(const int32_t* masterTable, int32_t nMaster, const int32_t* const bandTables[2],
                 const int32_t bandCounts[2], int32_t nChannels) {
  if (masterTable == nullptr || nMaster < 1 || nChannels < 1 || nChannels > kTonCorrMaxChannels) return false;
  for (int32_t i = 0; i <= nMaster; ++i) {
    if (masterTable[i] < 0 || masterTable[i] > nChannels) return false;
    if (i > 0 && masterTable[i] <= masterTable[i - 1]) return false;
  }
  for (int32_t t = 0; t < 2; ++t) {
    if (bandTables[t] == nullptr || bandCounts[t] < 1) return false;
    for (int32_t i = 0; i <= bandCounts[t]; ++i)
      if (bandTables[t][i] < 0 || bandTables[t][i] > nChannels) return false;
  }
  return true;
}

}  // namespace

// Stores the pointer, not a copy. Later creates, resets, frames and deletes on every handle
// dereference it.
void tonCorrInstallEstimators(const TonCorrEstimators* estimators) { gEstimators = estimators; }

// Reads rows start - 2 through start + len - 1 of one band, so start must be at least 2. Each c
// term sums the conjugate of the older sample times the newer one: c01 pairs lag 1 with lag 0, c02
// pairs lag 2 with lag 0, and c12 pairs lag 2 with lag 1.
void tonCorrAutoCorr(AutoCorrCoeffs* ac, float** re, float** im, int32_t band, int32_t start, int32_t len) {
  double e0 = 0, e1 = 0, e2 = 0, c01re = 0, c01im = 0, c02re = 0, c02im = 0, c12re = 0, c12im = 0;
  for (int32_t t = start; t < start + len; ++t) {
    const double x0r = re[t][band], x0i = im[t][band];
    const double x1r = re[t - 1][band], x1i = im[t - 1][band];
    const double x2r = re[t - 2][band], x2i = im[t - 2][band];
    e0 += x0r * x0r + x0i * x0i;
    e1 += x1r * x1r + x1i * x1i;
    e2 += x2r * x2r + x2i * x2i;
    c01re += x1r * x0r + x1i * x0i;
    c01im += x1r * x0i - x1i * x0r;
    c02re += x2r * x0r + x2i * x0i;
    c02im += x2r * x0i - x2i * x0r;
    c12re += x2r * x1r + x2i * x1i;
    c12im += x2r * x1i - x2i * x1r;
  }
  ac->e0 = e0;
  ac->e1 = e1;
  ac->e2 = e2;
  ac->c01re = c01re;
  ac->c01im = c01im;
  ac->c02re = c02re;
  ac->c02im = c02im;
  ac->c12re = c12re;
  ac->c12im = c12im;
  // The c12 and energy sums run over the same samples, so the squared cross term is at most e1 *
  // e2. Scaling it by a factor just under one keeps det non-negative, and det is exactly zero only
  // when e1 or e2 is.
  ac->det = e1 * e2 - (c12re * c12re + c12im * c12im) * 0.9999990000010025;
}

namespace {

// The autocorrelation of two neighbouring bands at once, one band per lane
// of SSE2 doubles. Each lane does the operations of tonCorrAutoCorr in the
// same order, so the results are the same to the bit. The terms of e1 and e2
// at slot t are e0's terms at t - 1 and t - 2, and c12's are c01's at t - 1
// (the same products of the same values): each is worked out once and
// carried to the slots that add it again.
void autoCorrPair(AutoCorrCoeffs ac[2], float** re, float** im, int32_t band, int32_t start, int32_t len) {
  __m128d e0 = _mm_setzero_pd(), e1 = _mm_setzero_pd(), e2 = _mm_setzero_pd();
  __m128d c01re = _mm_setzero_pd(), c01im = _mm_setzero_pd();
  __m128d c02re = _mm_setzero_pd(), c02im = _mm_setzero_pd();
  __m128d c12re = _mm_setzero_pd(), c12im = _mm_setzero_pd();
  // One 64-bit load takes row[band] and row[band + 1] into the low and high lanes. The caller must
  // make sure band + 1 is still inside the row.
  auto load = [band](const float* row) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + band))));
  };
  auto energy = [](__m128d r, __m128d i) { return _mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(i, i)); };
  __m128d x1r = load(re[start - 1]), x1i = load(im[start - 1]);
  __m128d x2r = load(re[start - 2]), x2i = load(im[start - 2]);
  // The terms of slots start - 1 and start - 2.
  __m128d p1 = energy(x1r, x1i), p2 = energy(x2r, x2i);
  // The c12 term of slot start, the conjugate of x2 times x1, is the c01 term of slot start - 1;
  // the loop then carries q0 into q1.
  __m128d q1re = _mm_add_pd(_mm_mul_pd(x2r, x1r), _mm_mul_pd(x2i, x1i));
  __m128d q1im = _mm_sub_pd(_mm_mul_pd(x2r, x1i), _mm_mul_pd(x2i, x1r));
  for (int32_t t = start; t < start + len; ++t) {
    const __m128d x0r = load(re[t]), x0i = load(im[t]);
    const __m128d p0 = energy(x0r, x0i);
    const __m128d q0re = _mm_add_pd(_mm_mul_pd(x1r, x0r), _mm_mul_pd(x1i, x0i));
    const __m128d q0im = _mm_sub_pd(_mm_mul_pd(x1r, x0i), _mm_mul_pd(x1i, x0r));
    e0 = _mm_add_pd(e0, p0);
    e1 = _mm_add_pd(e1, p1);
    e2 = _mm_add_pd(e2, p2);
    c01re = _mm_add_pd(c01re, q0re);
    c01im = _mm_add_pd(c01im, q0im);
    c02re = _mm_add_pd(c02re, _mm_add_pd(_mm_mul_pd(x2r, x0r), _mm_mul_pd(x2i, x0i)));
    c02im = _mm_add_pd(c02im, _mm_sub_pd(_mm_mul_pd(x2r, x0i), _mm_mul_pd(x2i, x0r)));
    c12re = _mm_add_pd(c12re, q1re);
    c12im = _mm_add_pd(c12im, q1im);
    x2r = x1r;
    x2i = x1i;
    x1r = x0r;
    x1i = x0i;
    p2 = p1;
    p1 = p0;
    q1re = q0re;
    q1im = q0im;
  }
  // The accumulators are spilled to memory so each lane can be copied into its own AutoCorrCoeffs.
  double v[9][2];
  _mm_storeu_pd(v[0], e0);
  _mm_storeu_pd(v[1], e1);
  _mm_storeu_pd(v[2], e2);
  _mm_storeu_pd(v[3], c01re);
  _mm_storeu_pd(v[4], c01im);
  _mm_storeu_pd(v[5], c02re);
  _mm_storeu_pd(v[6], c02im);
  _mm_storeu_pd(v[7], c12re);
  _mm_storeu_pd(v[8], c12im);
  for (int32_t k = 0; k < 2; ++k) {
    AutoCorrCoeffs& a = ac[k];
    a.e0 = v[0][k];
    a.e1 = v[1][k];
    a.e2 = v[2][k];
    a.c01re = v[3][k];
    a.c01im = v[4][k];
    a.c02re = v[5][k];
    a.c02im = v[6][k];
    a.c12re = v[7][k];
    a.c12im = v[8][k];
    a.det = a.e1 * a.e2 - (a.c12re * a.c12re + a.c12im * a.c12im) * 0.9999990000010025;
  }
}

}  // namespace

// Solves the two-tap complex prediction by Cramer's rule. a1 must come first because a0 is built
// from it. A zero det or zero e1 gives zero coefficients instead of a division by zero.
void tonCorrPredictionCoeffs(const AutoCorrCoeffs* ac, double a1[2], double a0[2]) {
  if (ac->det == 0.0) {
    a1[0] = a1[1] = 0.0;
  } else {
    a1[0] = (ac->c01re * ac->c12re - ac->c01im * ac->c12im - ac->c02re * ac->e1) / ac->det;
    a1[1] = (ac->c01im * ac->c12re + ac->c01re * ac->c12im - ac->c02im * ac->e1) / ac->det;
  }
  if (ac->e1 == 0.0) {
    a0[0] = a0[1] = 0.0;
  } else {
    a0[0] = -(ac->c01re + a1[0] * ac->c12re + a1[1] * ac->c12im) / ac->e1;
    a0[1] = -(ac->c01im + a1[1] * ac->c12re - a1[0] * ac->c12im) / ac->e1;
  }
}

// Call once per frame, after the QMF rows for this frame are filled. The first startIndexMatrix
// rows of each matrix are history, and the last estimatesPerFrame rows are this frame's estimates.
void tonCorrCalcQuotas(HANDLE_TON_CORR h, float** re, float** im, int32_t scaleFlag) {
  const int32_t epf = h->estimatesPerFrame;
  const int32_t keep = h->startIndexMatrix;
  // Rotate the row pointers: rows epf.. move to 0.., and the oldest frame's
  // rows become the current frame's rows at the end.
  float* oldQuota[kTonCorrMaxChannels];
  int32_t* oldSign[kTonCorrMaxChannels];
  // Only row pointers move, no samples. With bufferLength 6 and epf 2, old rows 0 and 1 are saved,
  // rows 2 to 5 become 0 to 3, and the saved rows become 4 and 5. The stack copies hold up to
  // kTonCorrMaxChannels pointers, which is why create bounds qmfSlots / 16.
  std::memcpy(oldQuota, h->quotaMatrix, sizeof(float*) * static_cast<size_t>(epf));
  std::memcpy(oldSign, h->signMatrix, sizeof(int32_t*) * static_cast<size_t>(epf));
  // memmove because the source and destination ranges overlap.
  std::memmove(h->quotaMatrix, h->quotaMatrix + epf, sizeof(float*) * static_cast<size_t>(keep));
  std::memmove(h->signMatrix, h->signMatrix + epf, sizeof(int32_t*) * static_cast<size_t>(keep));
  std::memcpy(h->quotaMatrix + keep, oldQuota, sizeof(float*) * static_cast<size_t>(epf));
  std::memcpy(h->signMatrix + keep, oldSign, sizeof(int32_t*) * static_cast<size_t>(epf));
  // Bands from stopBand up are never estimated, so they keep quota 0 and sign 1.
  for (int32_t r = keep; r < h->bufferLength; ++r) {
    std::memset(h->quotaMatrix[r], 0, sizeof(float) * static_cast<size_t>(h->nChannels));
    for (int32_t b = 0; b < h->nChannels; ++b) h->signMatrix[r][b] = 1;
  }
  // Per-row energies shift by value, with the same split into history and current rows.
  std::memmove(h->nrgVector, h->nrgVector + epf, sizeof(float) * static_cast<size_t>(keep));
  std::memset(h->nrgVector + keep, 0, sizeof(float) * static_cast<size_t>(epf));
  std::memset(h->nrgVectorFreq, 0, sizeof(float) * static_cast<size_t>(h->nChannels));

  const double s = scaleFlag ? 1.0 : kNormScale;
  for (int32_t e = 0; e < epf; ++e) {
    // With offset 2, step 16 and length 14, estimate e sums slots 16e + 2 to 16e + 15. It also
    // reads back to slot 16e, so it covers exactly one 16-slot block.
    const int32_t start = h->estimateOffset + e * h->estimateStep;
    const int32_t r = keep + e;
    AutoCorrCoeffs pair[2];
    for (int32_t b = 0; b < h->stopBand; ++b) {
      // Bands are taken two at a time; the second of a pair is already done.
      if ((b & 1) == 0) {
        // With an odd stopBand, the top band has no neighbour for the pair load. For stopBand 5,
        // bands (0,1) and (2,3) are paired and band 4 goes alone.
        if (b + 1 < h->stopBand) {
          autoCorrPair(pair, re, im, b, start, h->estimateLength);
        } else {
          tonCorrAutoCorr(&pair[0], re, im, b, start, h->estimateLength);
        }
      }
      // pair holds the lanes from the even band just above; b & 1 picks this band's lane.
      const AutoCorrCoeffs& ac = pair[b & 1];
      double a1[2], a0[2];
      tonCorrPredictionCoeffs(&ac, a1, a0);
      float quota = 0.0f;
      int32_t sign = 1;
      if (ac.e0 != 0.0) {
        // f is the share of e0 the two-tap prediction explains.
        double f = -(a0[0] * ac.c01re + a0[1] * ac.c01im + a1[0] * ac.c02re + a1[1] * ac.c02im) / (ac.e0 + s);
        // Rounding can carry the predicted share past 1 (or below 0); the
        // quota is a non-negative tonality measure either way.
        if (f > 1.0) f = 1.0;
        // The quota compares predicted to residual energy. For example, f 0.5 gives about 1, f 0.9
        // about 9, and the clamped f 1 about 1e6.
        double q = f / (1.0 - f + static_cast<double>(1e-6f));
        // After the clamp the denominator is positive, so q is negative only when f is; that case
        // is stored as 0.
        quota = q > 0.0 ? static_cast<float>(q) : 0.0f;
        // A sign from the parity of b - 1 or b, chosen by the sign of the real lag-1 correlation.
        // For b 4, c01re >= 0 gives k 3 and sign -1. For b 0 with c01re >= 0, k is -1, and -1 % 2
        // is -1 in C++, so the sign is -1.
        int32_t k = (ac.e1 == 0.0 || ac.c01re / ac.e1 >= 0.0) ? b - 1 : b;
        sign = (k % 2 == 0) ? 1 : -1;
      }
      h->quotaMatrix[r][b] = quota;
      h->signMatrix[r][b] = sign;
      // nrgVector sums band energies for each estimate row. nrgVectorFreq sums them across this
      // frame's estimates and is averaged below.
      h->nrgVector[r] += static_cast<float>(ac.e0);
      h->nrgVectorFreq[b] += static_cast<float>(ac.e0);
    }
  }
  if (epf > 0)
    for (int32_t b = 0; b < h->nChannels; ++b) h->nrgVectorFreq[b] /= static_cast<float>(epf);
}

// table holds n + 1 ascending entries, and goal is clamped to its ends. With up set, the result is
// the first entry at or above goal; otherwise it is the last entry at or below it. For {10, 14,
// 20, 30} and goal 17, up gives 20 and down gives 14.
int32_t tonCorrFindClosestEntry(int32_t goal, const int32_t* table, int32_t n, int32_t up) {
  if (table[0] >= goal) return table[0];
  if (goal >= table[n]) return table[n];
  if (up) {
    for (int32_t i = 0; i <= n; ++i)
      if (table[i] >= goal) return table[i];
    return table[n];
  }
  for (int32_t i = n; i >= 0; --i)
    if (table[i] <= goal) return table[i];
  return table[0];
}

// v is the master table from lsb = v[0] to usb = v[n]. Each patch copies bands below lsb up into
// [lsb, usb). indexVector then maps every target band to its source band, or to -1.
CodecError* tonCorrResetPatch(HANDLE_TON_CORR h, int32_t xoverFlag, int32_t highStartBand,
                              const int32_t* v, int32_t n, int32_t sampleRate, int32_t nChannels) {
  if (sampleRate <= 0) return createError(__FILE__, __LINE__, __func__, "invalid sample rate");
  int32_t lsb = v[0];
  const int32_t usb = v[n];
  int32_t offset = highStartBand - lsb;
  // With xoverFlag 1, the patched region starts at highStartBand and no offset shifts source or
  // target.
  if (xoverFlag == 1) {
    lsb += offset;
    offset = 0;
  }
  // For example, 64 channels at 44100 Hz give 2 * 64 * 16000 / 44100 + 0.5 = 46.9, so goal is 46
  // before it is raised to a master entry.
  int32_t goal = static_cast<int32_t>(2.0 * nChannels * 16000.0 / sampleRate + 0.5);
  goal = tonCorrFindClosestEntry(goal, v, n, 1);
  if (std::abs(goal - usb) < 4) goal = usb;

  int32_t source = h->shiftStartBand + offset;
  int32_t target = lsb + offset;
  int32_t p = 0;
  // A pass that adds no patch moves the goal to the top, so a few passes
  // suffice; the bound only stops a malformed table from looping.
  for (int32_t pass = 0; target < usb; ++pass) {
    if (p > kTonCorrMaxPatches - 1 || pass > 4 * kTonCorrMaxPatches)
      return createError(__FILE__, __LINE__, __func__, "Number of patches to high");
    SbrPatch& patch = h->patches[p];
    patch.guardStart = target;
    target += h->guardBands;
    patch.targetStart = target;
    int32_t count = goal - target;
    // The patch would need more bands than lie between source and lsb. It is cut to an even span
    // plus lsb, lowered to a master border.
    if (count >= lsb - source) {
      int32_t want = ((target - source) & ~1) + lsb;
      count = tonCorrFindClosestEntry(want, v, n, 0) - target;
    }
    // Shifts by an even distance so the source ends at lsb or at lsb - 1. With lsb 20, target 20,
    // count 18 and source 1, the distance is 18, and bands 2 to 19 go to 20 to 37.
    int32_t distance = (count + target - lsb + 1) & ~1;
    if (count > 0) {
      patch.sourceStart = target - distance;
      patch.bandOffset = distance;
      patch.bandCount = count;
      patch.sourceStop = patch.sourceStart + count;
      // Keeps sourceStart and every target index inside indexVector, which has kTonCorrMaxChannels
      // entries.
      if (patch.sourceStart < 0 || patch.targetStart + count > kTonCorrMaxChannels)
        return createError(__FILE__, __LINE__, __func__, "invalid master band table");
      target += count;
      ++p;
    }
    // Only the first patch is shifted by offset; later patches start from shiftStartBand.
    source = h->shiftStartBand;
    if (std::abs(target - goal) < 3) goal = usb;
  }
  // A last patch narrower than three bands is dropped when earlier ones exist, and its target
  // bands stay -1 in indexVector.
  if (p > 1 && h->patches[p - 1].bandCount < 3) --p;
  if (p > kTonCorrMaxPatches) return createError(__FILE__, __LINE__, __func__, "Number of patches too high");
  h->numPatches = p;

  // Bands below the first patch map to themselves. With no patch at all, every band below usb maps
  // to itself.
  const int32_t first = p > 0 ? h->patches[0].guardStart : usb;
  for (int32_t i = 0; i < kTonCorrMaxChannels; ++i) h->indexVector[i] = i < first ? i : -1;
  for (int32_t j = 0; j < p; ++j) {
    const SbrPatch& patch = h->patches[j];
    for (int32_t i = patch.guardStart; i < patch.targetStart; ++i) h->indexVector[i] = -1;
    for (int32_t k = 0; k < patch.bandCount; ++k) h->indexVector[patch.targetStart + k] = patch.sourceStart + k;
  }
  return nullptr;
}

// Rows are freed before the row arrays. The loops check the arrays for null, and a half-built
// handle from create has null pointers where allocation stopped, since the state and arrays are
// zero-allocated. keepDetector leaves the missing-harmonics detector undeleted.
void tonCorrDelete(HANDLE_TON_CORR h, int32_t keepDetector) {
  if (h == nullptr) return;
  if (h->quotaMatrix != nullptr)
    for (int32_t r = 0; r < h->bufferLength; ++r) utilFree(h->quotaMatrix[r], __FILE__, __LINE__);
  if (h->signMatrix != nullptr)
    for (int32_t r = 0; r < h->bufferLength; ++r) utilFree(h->signMatrix[r], __FILE__, __LINE__);
  utilFree(h->quotaMatrix, __FILE__, __LINE__);
  utilFree(h->signMatrix, __FILE__, __LINE__);
  utilFree(h->nrgVector, __FILE__, __LINE__);
  utilFree(h->nrgVectorFreq, __FILE__, __LINE__);
  if (gEstimators != nullptr) {
    if (h->nfEstimator != nullptr && gEstimators->nfDelete != nullptr) gEstimators->nfDelete(h->nfEstimator);
    if (!keepDetector && h->mhDetector != nullptr && gEstimators->mhDelete != nullptr)
      gEstimators->mhDelete(h->mhDetector);
  }
  invfDelete(h->invfDetector);
  utilFree(h, __FILE__, __LINE__);
}

CodecError* CreateTonCorrParamExtr(HANDLE_TON_CORR* out, int32_t divisor, int32_t nfPassed1,
                                   int32_t qmfSlots, int32_t dividend, int32_t sampleRate,
                                   int32_t nChannels, int32_t xoverFlag, int32_t highStartBand,
                                   const int32_t* masterTable, int32_t nMaster, int32_t nfPassed2,
                                   const int32_t* const bandTables[2], const int32_t bandCounts[2],
                                   int32_t nfPassed3, int32_t nfPassed4, int32_t useMissingHarmonics,
                                   int32_t sharedPassed, int32_t codecType) {
  // *out is set only on full success.
  if (out == nullptr) return createError(__FILE__, __LINE__, __func__, kCreateAllocMessage);
  *out = nullptr;
  TonCorrState* h = static_cast<TonCorrState*>(utilCalloc(1, sizeof(TonCorrState), __FILE__, __LINE__));
  if (h == nullptr) return createError(__FILE__, __LINE__, __func__, kCreateAllocMessage);
  if (codecType != 0) {
    utilFree(h, __FILE__, __LINE__);
    return createError(__FILE__, __LINE__, __func__, "unknown codec type");
  }
  // qmfSlots / 16 is also capped because tonCorrCalcQuotas copies that many row pointers into
  // arrays of kTonCorrMaxChannels.
  if (divisor <= 0 || dividend < 0 || qmfSlots < 16 || qmfSlots / 16 > kTonCorrMaxChannels || !validTables(masterTable, nMaster, bandTables, bandCounts, nChannels)) {
    utilFree(h, __FILE__, __LINE__);
    return createError(__FILE__, __LINE__, __func__, "invalid parameters");
  }
  h->estimatesPerFrame = qmfSlots / 16;
  // History plus one frame, truncated. For example, dividend 1, divisor 2 and qmfSlots 32 give epf
  // 2 and (0.5 + 1) * 2 = 3 rows, with startIndexMatrix 1.
  h->bufferLength = static_cast<int32_t>((static_cast<float>(dividend) / static_cast<float>(divisor) + 1.0f) *
                                         static_cast<float>(h->estimatesPerFrame));
  if (h->bufferLength < h->estimatesPerFrame) h->bufferLength = h->estimatesPerFrame;
  h->startIndexMatrix = h->bufferLength - h->estimatesPerFrame;
  h->estimateStep = 16;
  h->estimateLength = 14;
  // Must stay at least 2, because each autocorrelation reads two slots before its start.
  h->estimateOffset = 2;
  h->transientLead = 4;
  h->nChannels = nChannels;
  h->stopBand = bandTables[1][bandCounts[1]];
  // Inverse filtering looks at the current frame's rows; left at 0 it would
  // never run, since nothing else in the encoder sets these.
  h->runEstimators = 1;
  // nfStartIndex is never set here, so it stays 0 from the zeroed allocation.
  h->invfStartIndex = h->startIndexMatrix;

  h->nrgVectorFreq = static_cast<float*>(utilCalloc(static_cast<uint32_t>(nChannels), sizeof(float), __FILE__, __LINE__));
  h->nrgVector = static_cast<float*>(utilCalloc(static_cast<uint32_t>(h->bufferLength), sizeof(float), __FILE__, __LINE__));
  h->quotaMatrix = static_cast<float**>(utilCalloc(static_cast<uint32_t>(h->bufferLength), sizeof(float*), __FILE__, __LINE__));
  h->signMatrix = static_cast<int32_t**>(utilCalloc(static_cast<uint32_t>(h->bufferLength), sizeof(int32_t*), __FILE__, __LINE__));
  bool ok = h->nrgVectorFreq && h->nrgVector && h->quotaMatrix && h->signMatrix;
  for (int32_t r = 0; ok && r < h->bufferLength; ++r) {
    h->quotaMatrix[r] = static_cast<float*>(utilCalloc(static_cast<uint32_t>(nChannels), sizeof(float), __FILE__, __LINE__));
    h->signMatrix[r] = static_cast<int32_t*>(utilCalloc(static_cast<uint32_t>(nChannels), sizeof(int32_t), __FILE__, __LINE__));
    ok = h->quotaMatrix[r] && h->signMatrix[r];
  }
  if (!ok) {
    tonCorrDelete(h, 0);
    return createError(__FILE__, __LINE__, __func__, kArrayAllocMessage);
  }
  // tonCorrResetPatch reads both of these, so they are set before it runs.
  h->guardBands = 0;
  h->shiftStartBand = 1;
  CodecError* err = tonCorrResetPatch(h, xoverFlag, highStartBand, masterTable, nMaster, sampleRate, nChannels);
  // The noise-floor estimator must exist before makeInvfDetector, which asks it for the noise
  // bands.
  if (err == nullptr && gEstimators != nullptr && gEstimators->nfCreate != nullptr)
    err = gEstimators->nfCreate(&h->nfEstimator, nfPassed1, nfPassed2, nfPassed3, nfPassed4, sharedPassed,
                                bandTables[0], bandCounts[0]);
  if (err == nullptr) err = makeInvfDetector(h, bandTables[0], bandCounts[0], sharedPassed, codecType, false);
  if (err == nullptr && useMissingHarmonics && gEstimators != nullptr && gEstimators->mhCreate != nullptr)
    err = gEstimators->mhCreate(&h->mhDetector, sampleRate, nChannels, qmfSlots, bandTables[1], bandCounts[1]);
  if (err != nullptr) {
    tonCorrDelete(h, 0);
    return appendErrorTrace(__FILE__, __LINE__, __func__, err);
  }
  *out = h;
  return nullptr;
}

// nChannels must match the creating call, because the matrices were allocated that wide. stopBand
// changes only once the patches are rebuilt without error.
CodecError* tonCorrReset(HANDLE_TON_CORR h, int32_t xoverFlag, int32_t highStartBand,
                         const int32_t* masterTable, int32_t nMaster, int32_t sampleRate,
                         const int32_t* const bandTables[2], const int32_t bandCounts[2],
                         int32_t nChannels, int32_t keepDetector) {
  if (h == nullptr || nChannels != h->nChannels || !validTables(masterTable, nMaster, bandTables, bandCounts, nChannels))
    return createError(__FILE__, __LINE__, __func__, "invalid parameters");
  h->guardBands = 0;
  h->shiftStartBand = 1;
  CodecError* err = tonCorrResetPatch(h, xoverFlag, highStartBand, masterTable, nMaster, sampleRate, nChannels);
  if (err == nullptr) h->stopBand = bandTables[1][bandCounts[1]];
  if (err == nullptr && gEstimators != nullptr && h->nfEstimator != nullptr && gEstimators->nfReset != nullptr)
    err = gEstimators->nfReset(h->nfEstimator, bandTables[0], bandCounts[0]);
  if (err == nullptr) err = makeInvfDetector(h, bandTables[0], bandCounts[0], 0, 0, true);
  if (err == nullptr && !keepDetector && h->mhDetector != nullptr && gEstimators != nullptr &&
      gEstimators->mhReset != nullptr)
    err = gEstimators->mhReset(h->mhDetector, bandTables[1], bandCounts[1]);
  return err == nullptr ? nullptr : appendErrorTrace(__FILE__, __LINE__, __func__, err);
}

int32_t tonCorrExtractFrame(HANDLE_TON_CORR h, int32_t* invfModes, float* noiseLevels,
                            int32_t* mhFrameFlag, int32_t* mhBandFlags, int32_t* mhFurther,
                            const SbrFrameInfo* frameInfo, const int32_t* transientResult,
                            int32_t mhPassed, int32_t nSbrBands, int32_t flag, int32_t mode) {
  const int32_t lastBorder = frameInfo->borders[frameInfo->nEnvelopes];
  const bool reported = transientResult[1] != 0;
  // A transient within transientLead slots of the frame's last border is deferred. With lastBorder
  // 16, position 13 gives 17 >= 16: this frame is not flagged, and transientCarry flags the next
  // one.
  const bool late = reported && transientResult[0] + h->transientLead >= lastBorder;
  int32_t transient = 0;
  if (h->transientCarry) {
    transient = 1;
    // A carried transient flags this frame. A new late report keeps the carry set, while a timely
    // one is absorbed by this flag.
    h->transientCarry = late ? 1 : 0;
  } else if (reported) {
    if (late) {
      h->transientCarry = 1;
    } else {
      transient = 1;
    }
  }
  if (h->runEstimators)
    invfEstimate(h->invfDetector, h->quotaMatrix, h->nrgVector, h->indexVector, h->invfStartIndex,
                 h->invfStartIndex + h->estimatesPerFrame, transient, invfModes, flag);
  // A nonzero flag leaves the missing-harmonics outputs as the caller passed them, and the
  // noise-floor call below then reads *mhFrameFlag unchanged.
  if (!flag) {
    if (mode == 2 && h->mhDetector != nullptr && gEstimators != nullptr && gEstimators->mhDetect != nullptr) {
      gEstimators->mhDetect(h->mhDetector, mhBandFlags, mhFrameFlag, mhFurther, h->quotaMatrix, h->signMatrix,
                            h->indexVector, frameInfo, transient, mhPassed, nSbrBands);
    } else {
      *mhFrameFlag = 0;
      for (int32_t i = 0; i < nSbrBands; ++i) mhBandFlags[i] = 0;
    }
  }
  if (h->nfEstimator != nullptr && gEstimators != nullptr && gEstimators->nfEstimate != nullptr)
    return gEstimators->nfEstimate(h->nfEstimator, h->nrgVector, noiseLevels, h->quotaMatrix, h->indexVector,
                                   *mhFrameFlag, h->nfStartIndex, h->estimatesPerFrame, h->bufferLength,
                                   transient, flag);
  // Without a noise-floor estimator, the levels are zero for each band of the inverse-filtering
  // detector.
  for (int32_t i = 0; i < h->invfDetector->numBands; ++i) noiseLevels[i] = 0.0f;
  return 0;
}
