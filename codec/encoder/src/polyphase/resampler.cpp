// Sample-rate converter front layer: kind selection, block bookkeeping and
// the pass-through kind; the polyphase kinds run in polyphase.cpp.
#include "resampler.h"

#include <cmath>
#include <cstring>
#include <new>

#include "halfband.h"
#include "polyphase.h"
#include "utillib.h"

// One record per handle. inCount is what the next run must supply, outCount the output block, and
// nominalIn the rate-scaled input block capped at inLimit.
struct Resampler {
  uint32_t inRate = 0;
  uint32_t outRate = 0;
  int32_t channels = 0;
  int32_t inBufferSize = 0;  // nominal input block plus one frame
  int32_t outBlock = 0;
  int32_t frameUnit = 0;
  int32_t inCount = 0;
  int32_t outCount = 0;
  int32_t nominalIn = 0;
  int32_t nominalInCopy = 0;
  // Stays 0 until the first successful run; AlignResamplerDelay is refused once it is 1.
  int32_t runState = 0;
  int32_t kind = 0;
  int32_t quality = 0;
  // Allocated only for the pass-through kind. outBuffer then aliases it; for converter kinds
  // outBuffer is set to the converter's own buffer after each run.
  float* inBuffer = nullptr;
  float* outBuffer = nullptr;
  PolyphaseConverter* poly = nullptr;
  HalfBandDecimator* half = nullptr;
  ResamplerTuning tuning{};
  int32_t* paramBlock = nullptr;  // kinds 3 and 4
};

namespace {

void freeRecord(Resampler* r) {
  if (r == nullptr) return;
  // Only the pass-through kind owns inBuffer, so only that kind frees it here.
  if (r->kind == kResamplerPassThrough) utilFree(r->inBuffer, __FILE__, __LINE__);
  polyphaseDelete(r->poly);
  halfBandDelete(r->half);
  utilFree(r->paramBlock, __FILE__, __LINE__);
  delete r;
}

// Kinds 10 to 17 map to polyphase design variants 0 to 7 through kind - 10.
bool isPolyphase(int32_t kind) { return kind >= 10 && kind <= 17; }

// Round half up of a non-negative ratio product.
int64_t roundHalfUp(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

// Builds the record handed to the converter from the caller's three words.
ResamplerTuning fromCallerWords(const float* words) {
  // Reorders the caller's {pass edge, transition, attenuation} into the record with gain 1 and
  // threshold 0; ResamplerOpen later turns threshold 0 into 50000.
  return ResamplerTuning{words[2], words[0], words[1], 1.0f, 0};
}

}  // namespace

// Validates the shared parameters, works out the nominal input block and then builds the kind's
// converter. A kind with no branch below, such as kResamplerNone, still succeeds with no
// converter; RunResampler then refuses it. Each failure after allocation goes through freeRecord
// with the partly built record.
int32_t ResamplerOpen(HANDLE_RESAMPLER* handle, const ResamplerTuning* tuning, uint32_t inRate,
                      uint32_t outRate, int32_t channels, int32_t inLimit, int32_t outBlockSamples,
                      int32_t kind, int32_t quality) {
  if (handle == nullptr) return 2;
  *handle = nullptr;
  if (kind >= 1000 && kind <= 1013) return 1;
  if (channels <= 0 || inRate == 0 || outRate == 0) return 1;
  // Both block sizes must be whole frames across the interleaved channels.
  if (outBlockSamples < 0 || outBlockSamples % channels != 0 || inLimit < 0 || inLimit % channels != 0)
    return 1;
  Resampler* r = new (std::nothrow) Resampler();
  if (r == nullptr) return 2;
  r->inRate = inRate;
  r->outRate = outRate;
  r->channels = channels;
  r->frameUnit = channels;
  r->outBlock = outBlockSamples;
  r->kind = kind;
  r->quality = quality;
  // The frame count is taken with integer division before scaling. For example, 48000 to 24000 Hz,
  // stereo, with a 4096-sample block gives 2048 frames, trunc(2 * 2048) = 4096 frames, so 8192
  // samples.
  double nominal = std::trunc(static_cast<double>(inRate) / outRate * (outBlockSamples / channels)) * channels;
  // The upper limit keeps the int32 conversion, and the later addition of one frame, in range.
  if (nominal < 0.0 || nominal > 0x3FFFFFFF) {
    freeRecord(r);
    return 1;
  }
  r->nominalIn = static_cast<int32_t>(nominal);
  if (r->nominalIn > inLimit) r->nominalIn = inLimit;
  r->nominalInCopy = r->nominalIn;
  // One extra frame, because a fixed-output run may need one frame more than the nominal count.
  r->inBufferSize = r->nominalIn + channels;

  if (kind == kResamplerPassThrough) {
    // For equal rates with a 2048-sample mono block, nominalIn is 2048 and inBufferSize 2049, so
    // the buffer is 2048. Input and output counts both equal that size.
    int32_t size = outBlockSamples < r->inBufferSize ? outBlockSamples : r->inBufferSize;
    if (size <= 0) {
      freeRecord(r);
      return 1;
    }
    r->inBuffer = static_cast<float*>(utilCalloc(static_cast<uint32_t>(size), sizeof(float), __FILE__, __LINE__));
    if (r->inBuffer == nullptr) {
      freeRecord(r);
      return 1;
    }
    r->outBuffer = r->inBuffer;
    r->inCount = size;
    r->outCount = size;
  } else if (kind == kResamplerExternal) {
    // No external converter library in this system: it is never available.
    freeRecord(r);
    return 1;
  } else if (kind == 3 || kind == 4) {
    // Kinds 3 and 4 keep only a one-word parameter block and no converter. Quality 5 stores the
    // attenuation's float bits, quality 6 the integer 3, and any other quality fails.
    r->paramBlock = static_cast<int32_t*>(utilCalloc(1, sizeof(int32_t), __FILE__, __LINE__));
    if (r->paramBlock == nullptr) {
      freeRecord(r);
      return 3;
    }
    if (quality == 5) {
      float first = tuning != nullptr ? tuning->attenuation : 0.0f;
      std::memcpy(r->paramBlock, &first, sizeof first);
    } else if (quality == 6) {
      *r->paramBlock = 3;
    } else {
      freeRecord(r);
      return 1;
    }
  } else if (isPolyphase(kind)) {
    // Defaults: attenuation 90 dB when not positive, negative edges become 0, and threshold 0
    // becomes 50000; gain is passed on as given.
    r->tuning = tuning != nullptr ? *tuning : ResamplerTuning{0.0f, 0.0f, 0.0f, 1.0f, 0};
    if (!(r->tuning.attenuation > 0.0f)) r->tuning.attenuation = 90.0f;
    if (r->tuning.passEdge < 0.0f) r->tuning.passEdge = 0.0f;
    if (r->tuning.transition < 0.0f) r->tuning.transition = 0.0f;
    if (r->tuning.rateThreshold == 0) r->tuning.rateThreshold = 50000;
    PolyphaseTuning pt{r->tuning.attenuation, r->tuning.passEdge, r->tuning.transition, r->tuning.gain,
                       r->tuning.rateThreshold};
    polyphaseInitConvolve();
    // inLimit serves as the fixed input block of the fixed-input structures, while inBufferSize
    // bounds any single run.
    CodecError* err = polyphaseCreate(&r->poly, inRate, outRate, channels, r->inBufferSize,
                                      outBlockSamples, inLimit, kind - 10, quality, &pt);
    if (err != nullptr) {
      deleteError(err);
      freeRecord(r);
      return 1;
    }
    // The converter decides the first input count; the buffer bound grows if that count exceeds
    // nominal plus one frame.
    r->inCount = polyphaseNextInput(r->poly);
    r->outCount = outBlockSamples;
    if (r->inCount > r->inBufferSize) r->inBufferSize = r->inCount;
  } else if (kind == kResamplerHalfBand) {
    r->tuning = tuning != nullptr ? *tuning : ResamplerTuning{0.0f, 0.0f, 0.0f, 1.0f, 0};
    if (!(r->tuning.attenuation > 0.0f)) r->tuning.attenuation = 90.0f;
    if (r->tuning.passEdge < 0.0f) r->tuning.passEdge = 0.0f;
    // The half-band kind accepts only an exact 2:1 ratio and a positive output block.
    if (inRate != 2u * outRate || outBlockSamples <= 0) {
      freeRecord(r);
      return 1;
    }
    CodecError* err = halfBandCreate(&r->half, inRate, channels, outBlockSamples, r->tuning.passEdge,
                                     r->tuning.attenuation, r->tuning.gain);
    if (err != nullptr) {
      deleteError(err);
      freeRecord(r);
      return 1;
    }
    r->inCount = halfBandNextInput(r->half);
    r->outCount = outBlockSamples;
    if (r->inCount > r->inBufferSize) r->inBufferSize = r->inCount;
  }
  *handle = r;
  return 0;
}

int32_t CreateResampler(HANDLE_RESAMPLER* handle, const float* callerTuning, uint32_t inRate,
                        uint32_t outRate, int32_t channels, int32_t outBlockSamples,
                        int32_t* inputSamples, int32_t* outputSamples) {
  if (inputSamples != nullptr) *inputSamples = 0;
  if (outputSamples != nullptr) *outputSamples = 0;
  if (handle == nullptr) return 2;
  *handle = nullptr;
  if (channels <= 0 || outRate == 0) return 1;
  // Rounded half up. For example, 44100 to 32000 Hz, mono, with a 2048-sample block gives 2822.4,
  // so 2822. This becomes inLimit, which caps the truncated nominal block. A zero inRate passes
  // here but ResamplerOpen rejects it.
  int64_t inBlock = roundHalfUp(static_cast<double>(inRate) / outRate * (outBlockSamples / channels)) * channels;
  if (inBlock < 0 || inBlock > 0x3FFFFFFF) return 1;
  int32_t kind = inRate == 2u * outRate ? kResamplerPolyphaseHalf : kResamplerPolyphaseGeneral;
  // Without tuning and with equal rates the pass-through kind replaces either polyphase kind; with
  // tuning, equal rates still get kind 16.
  if (callerTuning == nullptr && inRate == outRate) kind = kResamplerPassThrough;
  ResamplerTuning t{};
  const ResamplerTuning* tp = nullptr;
  if (callerTuning != nullptr) {
    t = fromCallerWords(callerTuning);
    tp = &t;
  }
  int32_t rc = ResamplerOpen(handle, tp, inRate, outRate, channels, static_cast<int32_t>(inBlock),
                             outBlockSamples, kind, 9);
  if (rc != 0) return rc;
  if (inputSamples != nullptr) *inputSamples = (*handle)->inCount;
  if (outputSamples != nullptr) *outputSamples = (*handle)->outCount;
  return 0;
}

int32_t CreateResamplerFixedInput(HANDLE_RESAMPLER* handle, const float* callerTuning,
                                  uint32_t inRate, uint32_t outRate, int32_t channels,
                                  int32_t inBlockSamples, int32_t* inputSamples,
                                  int32_t* outputSamples) {
  if (inputSamples != nullptr) *inputSamples = 0;
  if (outputSamples != nullptr) *outputSamples = 0;
  if (handle == nullptr) return 2;
  *handle = nullptr;
  if (channels <= 0 || inRate == 0) return 1;
  // Estimates the output block from the fixed input block; inBlockSamples is passed as inLimit and
  // becomes the converter's fixed input block.
  int64_t outBlock = roundHalfUp(static_cast<double>(outRate) / inRate * (inBlockSamples / channels)) * channels;
  if (outBlock < 0 || outBlock > 0x3FFFFFFF) return 1;
  ResamplerTuning t{};
  const ResamplerTuning* tp = nullptr;
  if (callerTuning != nullptr) {
    t = fromCallerWords(callerTuning);
    tp = &t;
  }
  int32_t rc = ResamplerOpen(handle, tp, inRate, outRate, channels, inBlockSamples,
                             static_cast<int32_t>(outBlock), kResamplerPolyphaseFixedInput, 8);
  if (rc != 0) return rc;
  if (inputSamples != nullptr) *inputSamples = (*handle)->inCount;
  if (outputSamples != nullptr) *outputSamples = (*handle)->outCount;
  return 0;
}

int32_t CreateHalfBandResampler(HANDLE_RESAMPLER* handle, const float* callerTuning, uint32_t inRate,
                                int32_t channels, int32_t outBlockSamples, int32_t* inputSamples,
                                int32_t* outputSamples) {
  if (inputSamples != nullptr) *inputSamples = 0;
  if (outputSamples != nullptr) *outputSamples = 0;
  if (handle == nullptr) return 2;
  *handle = nullptr;
  if (channels <= 0 || inRate == 0 || inRate % 2 != 0) return 1;
  ResamplerTuning t{};
  const ResamplerTuning* tp = nullptr;
  if (callerTuning != nullptr) {
    t = fromCallerWords(callerTuning);
    tp = &t;
  }
  // The output rate is exactly half of an even inRate, so the 2:1 check in ResamplerOpen holds.
  // inLimit is twice the output block.
  int32_t rc = ResamplerOpen(handle, tp, inRate, inRate / 2, channels, outBlockSamples * 2, outBlockSamples,
                             kResamplerHalfBand, 9);
  if (rc != 0) return rc;
  if (inputSamples != nullptr) *inputSamples = (*handle)->inCount;
  if (outputSamples != nullptr) *outputSamples = (*handle)->outCount;
  return 0;
}

int32_t RunResampler(HANDLE_RESAMPLER r, int32_t inputCount, const float* input, float** output,
                     int32_t* outputCount, int32_t* nextInputCount) {
  // Outputs are cleared first so that every failure leaves them zero.
  if (output != nullptr) *output = nullptr;
  if (outputCount != nullptr) *outputCount = 0;
  if (nextInputCount != nullptr) *nextInputCount = 0;
  if (r == nullptr || output == nullptr || outputCount == nullptr || nextInputCount == nullptr) return 1;
  if (r->kind == kResamplerPassThrough) {
    // Pass-through accepts any whole-frame count up to its buffer size, not only the count it
    // reported.
    if (inputCount < 0 || inputCount > r->inCount || inputCount % r->channels != 0) return 1;
    if (input == nullptr) {
      std::memset(r->inBuffer, 0, sizeof(float) * inputCount);
    } else if (inputCount > 0) {
      // memmove allows the input to overlap the record's own buffer, which the previous run handed
      // out through *output.
      std::memmove(r->inBuffer, input, sizeof(float) * inputCount);
    }
    *output = r->outBuffer;
    *outputCount = inputCount;
    *nextInputCount = r->inCount;
    r->runState = 1;
    return 0;
  }
  // Kinds 3, 4, kResamplerNone and any other kind without a converter fail every run.
  if (r->poly == nullptr && r->half == nullptr) return 1;  // kinds that do no converter work
  float* out = nullptr;
  int32_t made = 0;
  int32_t next = 0;
  CodecError* err = r->half != nullptr ? halfBandRun(r->half, input, inputCount, &out, &made, &next)
                                       : polyphaseRun(r->poly, input, inputCount, &out, &made, &next);
  if (err != nullptr) {
    deleteError(err);
    return 1;
  }
  // The half-band converter takes precedence when both pointers could be set; outBuffer follows
  // whichever buffer that run returned.
  r->outBuffer = out;
  r->runState = 1;
  *output = out;
  *outputCount = made;
  *nextInputCount = next;
  return 0;
}

int32_t DeleteResampler(HANDLE_RESAMPLER* handle) {
  if (handle == nullptr) return 2;
  // freeRecord returns at once for a null record, so a cleared handle can be deleted again.
  freeRecord(*handle);
  *handle = nullptr;
  return 0;
}

double GetResamplerDelayExact(HANDLE_RESAMPLER r) {
  if (r == nullptr) return 0.0;
  if (r->half != nullptr) return halfBandDelay(r->half);
  return r->poly == nullptr ? 0.0 : polyphaseDelay(r->poly);
}

int32_t AlignResamplerDelay(HANDLE_RESAMPLER r, double rest, int32_t granule, int32_t* inputSamples) {
  // Only an unrun polyphase converter can be aligned; half-band records are refused.
  if (r == nullptr || r->poly == nullptr || r->runState != 0 || granule < 1 || inputSamples == nullptr) return 1;
  const double delay = polyphaseDelay(r->poly);
  // For example, delay 63.7, rest 0 and granule 2 give floor(31.85) * 2 = 62, an advance of 1.7.
  // With rest 1 the result is floor(32.35) * 2 - 1 = 63, an advance of 0.7. The 1e-9 keeps a delay
  // already on a multiple from losing a whole granule to rounding.
  const double aligned = std::floor((delay + rest) / granule + 1e-9) * granule - rest;
  // A negative target means the delay is shorter than rest, so no advance can reach it.
  if (aligned < 0.0) return 1;
  CodecError* err = polyphaseAdvance(r->poly, delay - aligned);
  if (err != nullptr) {
    deleteError(err);
    return 1;
  }
  // Advancing moves each output later in the input, which can change how much the first run needs.
  r->inCount = polyphaseNextInput(r->poly);
  if (r->inCount > r->inBufferSize) r->inBufferSize = r->inCount;
  *inputSamples = r->inCount;
  return 0;
}

int32_t GetResamplerDelay(HANDLE_RESAMPLER r) {
  if (r == nullptr || (r->poly == nullptr && r->half == nullptr)) return 0;
  // Rounds the exact delay half up, so 63.5 becomes 64.
  return static_cast<int32_t>(std::floor(GetResamplerDelayExact(r) + 0.5));
}

int32_t ResamplerKind(HANDLE_RESAMPLER r) { return r == nullptr ? -1 : r->kind; }

int32_t ResamplerBands(HANDLE_RESAMPLER r, double* passEdge, double* stopEdge) {
  if (r == nullptr || passEdge == nullptr || stopEdge == nullptr) return 1;
  if (r->half != nullptr) {
    HalfBandDesign h{};
    halfBandGetDesign(r->half, &h);
    *passEdge = h.passEdge;
    *stopEdge = h.stopEdge;
    return 0;
  }
  // Only the polyphase and half-band kinds hold a design to report; every other kind returns 1.
  if (r->poly == nullptr) return 1;
  PolyphaseDesign d{};
  polyphaseGetDesign(r->poly, &d);
  *passEdge = d.passEdge;
  *stopEdge = d.stopEdge;
  return 0;
}
