// The MP4 audio file writer: builds the box tree of a one-track audio file,
// streams the access units of a compressor into its media data behind a
// reserved header space, completes the sample tables and rewrites the header
// boxes into that space. Without a compressor it adds metadata to a finished
// file.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <string>
#include <vector>

#include "audiofilewriter.h"
#include "boxes.h"
#include "ffbase_interfaces.h"
#include "fileio.h"

namespace ffbase {

// Bytes kept free in front of the media data for the header boxes.
const uint64_t kMpeg4ReservedHeaderSpace = fileutil::kAudioFileReservedHeaderSpace;

class Mpeg4AudioEncoder : public IAudioEncoder {
 public:
  // Takes over `compressor` (may be null: metadata only).
  explicit Mpeg4AudioEncoder(IAudioCompressor* compressor);
  ~Mpeg4AudioEncoder() override;
  Mpeg4AudioEncoder(const Mpeg4AudioEncoder&) = delete;
  Mpeg4AudioEncoder& operator=(const Mpeg4AudioEncoder&) = delete;

  HRESULT Init(const _kvwaveformat* source, WAVEFORMATEX* output, DWORD cbCodecData, const void* codecData) override;
  HRESULT Open(const wchar_t* path) override;
  HRESULT Encode(IAudioSampleReader* reader) override;
  HRESULT Close() override;
  HRESULT WriteMetadata(fileutil::MetaDataSet& collection, const wchar_t* path) override;

  // Whether WriteMetadata writes into the file a render has just written
  // (which holds no tags yet) rather than into an existing file: new fields
  // then go where a fresh render puts them (fileutil::NewTagPlacesFor).
  void SetFreshRender(bool fresh) { freshRender_ = fresh; }

  // The tree being written (for inspection).
  fileutil::BoxList& Boxes() { return boxes_; }

 private:
  HRESULT BuildTree();

  WAVEFORMATEX outputFormat_;
  IAudioCompressor* compressor_;
  std::vector<BYTE> decoderInfo_;
  fileutil::BoxList boxes_;
  std::wstring path_;
  bool freshRender_ = false;
};

// Rewrites the file at `path` from `boxes` (in place when the 'free' box before
// the media data absorbs the change, otherwise through a backup copy that is
// removed afterwards). S_OK, or a failure with the file as it was; a file
// refused before anything is written (read-only, damaged, cut, fragmented:
// see fileutil::RewriteBoxFile) leaves the reason, naming the box and its
// fault, in the error handler's details. `lock`: the caller's write lock of
// the file, held over its read of `boxes`.
HRESULT RewriteFile(const wchar_t* path, fileutil::BoxList& boxes, const fileutil::WriteLock& lock);

}  // namespace ffbase
