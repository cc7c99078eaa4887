// The AAC decompressor adapter: one MP4 sample (an AAC access unit) in,
// interleaved 16-bit PCM out, through the codec's decoder interface. Random
// access primes the decoder with the preceding unit; in a stream with SBR
// (and parametric stereo), with as many preceding units as restore the
// decoder's state to that of a read from the start.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <vector>

#include "ffbase_interfaces.h"

struct AudioSpecificConfig;
struct Mp4AudioDec;
struct AuBuffer;
struct CuBuffer;

class VogAacAudioDecompressor : public ffbase::IAudioDecompressor {
 public:
  VogAacAudioDecompressor();
  ~VogAacAudioDecompressor() override;
  VogAacAudioDecompressor(const VogAacAudioDecompressor&) = delete;
  VogAacAudioDecompressor& operator=(const VogAacAudioDecompressor&) = delete;

  HRESULT Open(const std::vector<BYTE>* config, WAVEFORMATEX* format) override;
  HRESULT Decode(std::vector<BYTE>* pcm, fileutil::ITrackReader* source, DWORD* frames) override;
  HRESULT GetFormatTag(WORD* tag) override;
  HRESULT Close() override;
  DWORD GetDecodedRate() override { return formatConfirmed_ ? format_.nSamplesPerSec : 0; }

  virtual HRESULT DecodeAccessUnit(std::vector<BYTE>* pcm, fileutil::ITrackReader* source, DWORD* frames);

  // The decoder's float sample (16-bit scale) as a 16-bit sample: clipped,
  // then truncated toward zero; NaN gives 0.
  static short ConvertSample(float value);

 private:
  // A fresh decoder in place of the used one (E_FAIL, the adapter closed,
  // when none can be opened).
  HRESULT RestartDecoder();
  // Random access to unit `current` of a stream with SBR: decodes the units
  // before it (see kSbrReachFirst) and leaves the track at `current`.
  HRESULT PrimeBandExtension(std::vector<BYTE>* pcm, fileutil::ITrackReader* source, DWORD current);

  std::vector<BYTE> config_;
  std::vector<BYTE> unit_;
  WAVEFORMATEX format_;
  Mp4AudioDec* decoder_;
  AuBuffer* auBuffer_;
  CuBuffer* cuBuffer_;
  AudioSpecificConfig* asc_;
  DWORD lastUnit_;
  DWORD isOpen_;
  bool formatConfirmed_;  // the first decoded unit has set the channel count
  bool decoderUsed_;      // the decoder holds state of a decoded unit
  bool bandExtended_;     // the stream carries SBR (signalled, or found in a decoded unit)
};

// Whether the decoder opens a stream of this decoder configuration: the
// answer the plug-in registers for the track judge (fileutil::
// SetDecoderConfigCheck), so that its tag write takes the files its reader
// decodes.
bool VogAacTakesDecoderConfig(const std::vector<uint8_t>& config);
