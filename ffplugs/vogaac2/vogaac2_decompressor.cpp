// The AAC decompressor adapter.
#include "vogaac2_decompressor.h"

#include <cmath>
#include <cstring>
#include <new>

#include "mp4AudioDecIfc.h"
#include "trackreader.h"

namespace {
const DWORD kNoUnit = 0xFFFFFFFFu;
const WORD kTagAac = 0xAAC0;
const WORD kTagSbr = 0xAAC1;
const WORD kTagPs = 0xAAC2;
// Random access in a stream with SBR: the units before the one asked for are
// decoded from cleared state until the values coded as differences over time
// are restored (by a unit that codes each without reference to earlier ones:
// our encoder's units with an SBR header, about two a second) and the filter
// histories have settled after that. The decoder goes back this many units
// first and twice as many each time that does not suffice, up to the most.
const DWORD kSbrReachFirst = 16;
const DWORD kSbrReachMost = 256;
// Units decoded after the one that restored the last value, before the unit
// asked for: the core's overlap, the QMF analysis history and the
// transposer's overlap slots take one unit each, the gain smoothing, the
// synthesis history and the stereo decoder's delays and mixing one more.
const DWORD kSbrSettleUnits = 3;
}  // namespace

VogAacAudioDecompressor::VogAacAudioDecompressor()
    : format_(),
      decoder_(nullptr),
      auBuffer_(nullptr),
      cuBuffer_(nullptr),
      asc_(nullptr),
      lastUnit_(kNoUnit),
      isOpen_(0),
      formatConfirmed_(false),
      decoderUsed_(false),
      bandExtended_(false) {}

VogAacAudioDecompressor::~VogAacAudioDecompressor() { Close(); }

short VogAacAudioDecompressor::ConvertSample(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 32767.0f) return 32767;
  if (value <= -32768.0f) return -32768;
  return static_cast<short>(value);  // truncation toward zero
}

HRESULT VogAacAudioDecompressor::Close() {
  isOpen_ = 0;
  if (cuBuffer_) cuBufferDestroy(&cuBuffer_);
  if (auBuffer_) auBufferDestroy(&auBuffer_);
  if (decoder_) mp4AudioDecClose(&decoder_);
  cuBuffer_ = nullptr;
  auBuffer_ = nullptr;
  decoder_ = nullptr;
  delete asc_;
  asc_ = nullptr;
  return S_OK;
}

HRESULT VogAacAudioDecompressor::Open(const std::vector<BYTE>* config, WAVEFORMATEX* format) {
  if (isOpen_ || asc_) Close();
  lastUnit_ = kNoUnit;
  formatConfirmed_ = false;
  decoderUsed_ = false;
  bandExtended_ = false;
  if (!format) return E_INVALIDARG;
  if (config)
    config_ = *config;
  else
    config_.clear();

  HRESULT hr = E_FAIL;
  asc_ = new (std::nothrow) AudioSpecificConfig;
  if (asc_) std::memset(asc_, 0, sizeof *asc_);
  if (asc_ && !config_.empty() &&
      mp4AudioDecParseAsc(config_.data(), static_cast<int32_t>(config_.size()), asc_) == 0) {
    decoder_ = mp4AudioDecOpenStream(asc_);
    bandExtended_ = asc_->sbrPresent == 1 || asc_->psPresent == 1;
    if (decoder_) auBuffer_ = auBufferCreate(nullptr, 0);
    if (decoder_ && auBuffer_) {
      int32_t rate = asc_->sbrPresent == 1 ? asc_->extensionSamplingFrequency : asc_->samplingFrequency;
      // A configuration whose program config element names no channel (none,
      // or only a coupling channel) opens as the decoder opens it, which
      // decodes the stream's own elements: the first unit tells the channels,
      // as it does for every stream; two until then, as aacdec assumes.
      const int32_t named = asc_->psPresent == 1 ? 2 : asc_->channelCount;
      const int32_t channels = named > 0 ? named : 2;
      cuBuffer_ = cuBufferCreate(2 * (asc_->channelCount > 0 ? asc_->channelCount : 1), 2 * asc_->frameLength, rate,
                                 2048);
      // The decoder opens only configurations whose rates it decodes
      // (7,350 to 96,000 Hz), so the rate is one the renderer converts.
      if (cuBuffer_) {
        format->nChannels = static_cast<WORD>(channels);
        format->nBlockAlign = static_cast<WORD>(format->wBitsPerSample * channels / 8);
        format->nSamplesPerSec = static_cast<DWORD>(rate);
        format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
        isOpen_ = 1;
        hr = S_OK;
      }
    }
  }
  if (FAILED(hr)) Close();
  std::memcpy(&format_, format, sizeof format_);
  return hr;
}

HRESULT VogAacAudioDecompressor::GetFormatTag(WORD* tag) {
  if (!tag) return E_INVALIDARG;
  if (!asc_)
    *tag = kTagAac;
  else if (asc_->psPresent == 1)
    *tag = kTagPs;
  else if (asc_->sbrPresent == 1)
    *tag = kTagSbr;
  else
    *tag = kTagAac;
  return S_OK;
}

HRESULT VogAacAudioDecompressor::Decode(std::vector<BYTE>* pcm, fileutil::ITrackReader* source, DWORD* frames) {
  if (!pcm || !source || !frames) return E_INVALIDARG;
  if (!isOpen_) return E_FAIL;
  DWORD current = source->GetCurrentSample();
  HRESULT hr;
  // The track's first unit has no predecessor: it is decoded from a fresh
  // decoder, as when the track is played from its start, not over the state
  // another unit left behind.
  if (current == 1 && decoderUsed_ && FAILED(hr = RestartDecoder())) return hr;
  if (current > 1 && lastUnit_ != current - 1 && bandExtended_) {
    lastUnit_ = kNoUnit;
    if (FAILED(hr = PrimeBandExtension(pcm, source, current))) return hr;
    hr = DecodeAccessUnit(pcm, source, frames);
  } else if (current > 1 && lastUnit_ != current - 1) {
    // Random access: the preceding unit primes the decoder's overlap state.
    // The decoder learns where it is in the track (a unit's substituted noise
    // depends on its index).
    lastUnit_ = kNoUnit;
    if (mp4AudioDecRandomAccess(decoder_, current - 2) != 0) return E_FAIL;
    source->SeekSample(current - 1);
    hr = DecodeAccessUnit(pcm, source, frames);
    source->SeekSample(current);
    if (FAILED(hr)) return hr;
    hr = DecodeAccessUnit(pcm, source, frames);
  } else {
    hr = DecodeAccessUnit(pcm, source, frames);
  }
  lastUnit_ = SUCCEEDED(hr) ? current : kNoUnit;
  return hr;
}

HRESULT VogAacAudioDecompressor::RestartDecoder() {
  mp4AudioDecClose(&decoder_);
  decoder_ = mp4AudioDecOpenStream(asc_);
  decoderUsed_ = false;
  lastUnit_ = kNoUnit;
  if (decoder_) return S_OK;
  Close();
  return E_FAIL;
}

HRESULT VogAacAudioDecompressor::PrimeBandExtension(std::vector<BYTE>* pcm, fileutil::ITrackReader* source,
                                                    DWORD current) {
  for (DWORD reach = kSbrReachFirst;; reach *= 2) {
    // From the track's first unit the decode is the sequential one.
    const DWORD start = current > reach + 1 ? current - reach : 1;
    HRESULT hr = start == 1 ? RestartDecoder() : (mp4AudioDecRandomAccess(decoder_, start - 1) == 0 ? S_OK : E_FAIL);
    if (FAILED(hr)) return hr;
    DWORD inStepAt = 0;
    for (DWORD unit = start; unit < current; ++unit) {
      if (!source->SeekSample(unit)) return E_FAIL;
      // A unit that does not decode primes as it does in a sequential read:
      // the units after it restore what it leaves out.
      DWORD frames = 0;
      DecodeAccessUnit(pcm, source, &frames);
      // (A stereo block that refers to an earlier one puts the decoder out of step again.)
      if (!mp4AudioDecInStep(decoder_))
        inStepAt = 0;
      else if (!inStepAt)
        inStepAt = unit;
    }
    if (start == 1 || (inStepAt && current - 1 - inStepAt >= kSbrSettleUnits) || reach >= kSbrReachMost) break;
  }
  return source->SeekSample(current) ? S_OK : E_FAIL;
}

HRESULT VogAacAudioDecompressor::DecodeAccessUnit(std::vector<BYTE>* pcm, fileutil::ITrackReader* source,
                                                  DWORD* frames) {
  *frames = 0;
  // A unit without bytes (empty, or unreadable) fails, but is still handed to
  // the decoder, which counts it.
  if (!source->ReadSample(unit_)) unit_.clear();
  decoderUsed_ = true;
  if (mp4AudioDecDecodeUnit(decoder_, auBuffer_, unit_.data(), static_cast<int32_t>(unit_.size()), cuBuffer_) != 0)
    return E_FAIL;

  float* samples = nullptr;
  int32_t n = 0, channels = 0, rate = 0;
  if (cuBufferGetSamples(cuBuffer_, &samples) != 0 || !samples) return E_FAIL;
  if (cuBufferGetSamplesPerChannel(cuBuffer_, &n) != 0 || n <= 0) return E_FAIL;
  if (cuBufferGetChannels(cuBuffer_, &channels) != 0 || channels <= 0) return E_FAIL;
  cuBufferGetSampleRate(cuBuffer_, &rate);
  int32_t sbrApplied = 0;
  if (cuBufferGetProperty(cuBuffer_, CU_PROP_SBR_APPLIED, &sbrApplied) == 0 && sbrApplied == 1) bandExtended_ = true;

  // The first unit shows what the decoder really delivers (implicitly
  // signalled SBR or PS changes the rate and channel count); later units must
  // keep that channel count.
  if (format_.wFormatTag != WAVE_FORMAT_PCM || format_.wBitsPerSample != 16) return E_FAIL;
  if (!formatConfirmed_) {
    format_.nChannels = static_cast<WORD>(channels);
    format_.nBlockAlign = static_cast<WORD>(channels * 2);
    if (rate > 0) format_.nSamplesPerSec = static_cast<DWORD>(rate);
    format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
    formatConfirmed_ = true;
  } else if (format_.nChannels != channels) {
    return E_FAIL;
  }

  size_t count = static_cast<size_t>(channels) * static_cast<size_t>(n);
  size_t bytes = static_cast<size_t>(format_.nBlockAlign) * static_cast<size_t>(n);
  if (pcm->size() != bytes) pcm->resize(bytes);
  short* out = reinterpret_cast<short*>(pcm->data());
  for (size_t i = 0; i < count; ++i) out[i] = ConvertSample(samples[i]);
  *frames = static_cast<DWORD>(n);
  return S_OK;
}

bool VogAacTakesDecoderConfig(const std::vector<uint8_t>& config) {
  return mp4AudioDecOpensConfig(config.data(), static_cast<int32_t>(config.size())) != 0;
}
