// The compressed-track source behind an audio read stream: opens an MP4 file
// by path, finds its audio track, describes the compressed and decoded
// formats, and serves sample-frame reads at any position through a
// decompressor, one access unit at a time with a one-unit cache.
//
// Positions and lengths are in output sample frames. Unit n starts at frame
// (n - 1) times the frames the first unit decodes to, and the track lasts
// what fileutil::TimeTrack says (the one rule of the reader and the tools:
// the time table cuts only the last unit, where it times every other).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boxes.h"
#include "ffbase_interfaces.h"
#include "filestream.h"
#include "trackreader.h"
#include "tracktiming.h"

namespace ffbase {

class Mpeg4AudioDecoder : public IAudioDecoder {
 public:
  // Takes ownership of the decompressor.
  explicit Mpeg4AudioDecoder(IAudioDecompressor* decompressor);
  ~Mpeg4AudioDecoder() override;
  Mpeg4AudioDecoder(const Mpeg4AudioDecoder&) = delete;
  Mpeg4AudioDecoder& operator=(const Mpeg4AudioDecoder&) = delete;

  HRESULT Reserved0() override { return E_NOTIMPL; }
  WORD GetBlockAlign() override { return pcmFormat_.nBlockAlign; }
  bool IsOpen() override;
  HRESULT GetOutputFormat(WAVEFORMATEX** format) override;
  HRESULT GetSourceFormat(WAVEFORMATEX** format) override;
  HRESULT GetSampleCount(LONGLONG* frames) override;
  HRESULT GetByteRate(LONGLONG* bytesPerSecond) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT SetPath(const wchar_t* path) override;
  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT Read(LONGLONG first, void* dest, DWORD count, DWORD* done) override;

 private:
  // Decodes the track's current unit into the cache; a failure empties it.
  HRESULT DecodeCurrent(uint64_t unitStart);
  void InvalidateCache();

  std::wstring path_;
  IAudioDecompressor* decompressor_;
  fileutil::ifstream file_;
  fileutil::BoxList* boxes_;
  fileutil::TrackReader* track_;
  WAVEFORMATEX sourceFormat_;
  WAVEFORMATEX pcmFormat_;
  std::vector<BYTE> pcm_;
  uint64_t blockStart_;   // output frame of the first frame in pcm_; UINT64_MAX when empty
  fileutil::TrackTiming timing_;  // the track's length and where each unit starts, in output frames
  DWORD blockFrames_;     // frames in pcm_
};

}  // namespace ffbase
