// The MP4 audio file writer.
#include "ffbase_mpeg4audioencoder.h"

#include "ffbase_renderfile.h"

#include <cstring>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include "audiofilewriter.h"
#include "boxreader.h"
#include "boxwriter.h"
#include "descriptors.h"
#include "filestream.h"
#include "kvaudio.h"
#include "kverror.h"
#include "metadataset.h"
#include "metaitunes.h"
#include "metaplaces.h"
#include "preparewrite.h"
#include "rewrite.h"
#include "trackreader.h"

namespace ffbase {

namespace {

const uint32_t kOutputBufferSize = 65536;

// Counts the source frames the compressor pulls: the length the file presents.
class CountingReader : public IAudioSampleReader {
 public:
  explicit CountingReader(IAudioSampleReader& inner) : inner_(inner) {}
  HRESULT GetLength(LONGLONG* frames) override { return inner_.GetLength(frames); }
  HRESULT Read(void* buffer, DWORD frames, DWORD* framesRead) override {
    HRESULT hr = inner_.Read(buffer, frames, framesRead);
    if (SUCCEEDED(hr) && framesRead) count += *framesRead;
    return hr;
  }
  HRESULT SetOutputFormat(const WAVEFORMATEX* target) override { return inner_.SetOutputFormat(target); }
  uint64_t GetPresentedFrames() override { return inner_.GetPresentedFrames(); }
  uint64_t count = 0;

 private:
  IAudioSampleReader& inner_;
};

// The compressor seen by the file writer: its descriptors, its access units
// pulled from the sample reader, and the part of them a player presents.
class CompressorTrack : public fileutil::IAudioTrackDescription, public fileutil::IAccessUnitSource {
 public:
  CompressorTrack(IAudioCompressor* compressor, CountingReader* reader)
      : compressor_(compressor), reader_(reader) {}
  HRESULT SetProfileLevels(fileutil::ISetInitialObjectDescriptor* iod) override {
    return compressor_ ? compressor_->SetProfileLevels(iod) : S_OK;
  }
  HRESULT FillDecoderConfig(fileutil::ISetElementaryStreamInfo* es) override {
    return compressor_ ? compressor_->FillDecoderConfig(es) : S_OK;
  }
  HRESULT NextAccessUnit(std::vector<uint8_t>* unit, uint32_t* duration) override {
    DWORD d = 0;
    const HRESULT hr = compressor_->Encode(unit, reader_, &d);
    *duration = d;
    return hr;
  }
  // Players start after the encoder's delay and stop at the source's end:
  // the source's length at the output rate, where a rate converter handed
  // out a few frames fewer.
  bool GetPresentation(uint64_t* priming, uint64_t* length) override {
    if (!compressor_ || !reader_) return false;
    *priming = compressor_->GetPrimingFrames();
    const uint64_t presented = reader_->GetPresentedFrames();
    *length = presented > reader_->count ? presented : reader_->count;
    return *priming > 0;
  }
  uint32_t GetMediaTimeUnit() override { return compressor_ ? compressor_->GetMediaTimeUnit() : 1; }

 private:
  IAudioCompressor* compressor_;
  CountingReader* reader_;
};

}  // namespace

namespace {

// A refused file: the details a host shows under the code name the file and
// what is wrong with it (the box and its fault).
HRESULT RefuseTagWrite(const wchar_t* path, HRESULT hr, const std::wstring& why) {
  KvErrorHandler_DetailsInit();
  KvErrorHandler_DetailsAddString(hr, L"Tags are not written into \"%s\": %s.", path, why.c_str());
  return hr;
}

}  // namespace

HRESULT RewriteFile(const wchar_t* path, fileutil::BoxList& boxes, const fileutil::WriteLock& lock) {
  fileutil::RewriteResult result;
  const HRESULT hr = fileutil::RewriteBoxFile(path, boxes, false, &result, &lock);
  if (SUCCEEDED(hr)) return hr;
  if (!result.refusal.empty()) return RefuseTagWrite(path, hr, result.refusal);
  // A write that failed: why, and where the file's own bytes are when they
  // could not be put back into it.
  std::wstring why = DescribeFileFailure(hr);
  why += result.backupPath.empty() ? L"; the file is as it was"
                                   : L"; its original bytes are kept in \"" + result.backupPath + L"\"";
  return RefuseTagWrite(path, hr, why);
}

Mpeg4AudioEncoder::Mpeg4AudioEncoder(IAudioCompressor* compressor) : compressor_(compressor) {
  std::memset(&outputFormat_, 0, sizeof outputFormat_);
}

Mpeg4AudioEncoder::~Mpeg4AudioEncoder() {
  delete compressor_;
  fileutil::DeleteBoxes(boxes_);
}

HRESULT Mpeg4AudioEncoder::Init(const _kvwaveformat* source, WAVEFORMATEX* output, DWORD, const void*) {
  if (!source || !output) return E_INVALIDARG;
  if (!compressor_) return E_FAIL;
  _kvwaveformat_wfxcopyhelper wfx(*source);
  HRESULT hr = compressor_->Open(&decoderInfo_, &wfx.wfx, output);
  std::memcpy(&outputFormat_, output, sizeof outputFormat_);
  return hr;
}

HRESULT Mpeg4AudioEncoder::Open(const wchar_t* path) {
  if (!path) return E_INVALIDARG;
  path_ = path;
  fileutil::DeleteBoxes(boxes_);
  HRESULT hr = BuildTree();
  if (FAILED(hr)) fileutil::DeleteBoxes(boxes_);
  return hr;
}

HRESULT Mpeg4AudioEncoder::BuildTree() {
  CompressorTrack track(compressor_, nullptr);
  return fileutil::BuildAudioFileTree(boxes_, outputFormat_.nChannels, outputFormat_.nSamplesPerSec, &track);
}

HRESULT Mpeg4AudioEncoder::Encode(IAudioSampleReader* reader) {
  if (!reader || !compressor_) return E_INVALIDARG;
  LONGLONG frames = 0;
  HRESULT hr = reader->GetLength(&frames);
  if (FAILED(hr)) return hr;
  // Any success of the length query goes on: the length itself is not needed.
  CountingReader counted(*reader);
  CompressorTrack track(compressor_, &counted);
  // Files of the iTunes family also carry the presentation as the comment
  // those players read.
  const fileutil::GaplessComment comment =
      fileutil::UsesITunesTags(path_) ? fileutil::GaplessComment::kWrite : fileutil::GaplessComment::kNone;
  return fileutil::WriteAudioFile(path_.c_str(), boxes_, track, comment);
}

HRESULT Mpeg4AudioEncoder::Close() { return compressor_ ? compressor_->Close() : S_OK; }

HRESULT Mpeg4AudioEncoder::WriteMetadata(fileutil::MetaDataSet& collection, const wchar_t* path) {
  if (!path) return E_INVALIDARG;
  collection.ImportPictures();
  if (collection.IsEmpty()) return S_OK;
  // One writer at a time, from the read of the file to the end of its
  // write: while another program writes it, this one is refused before it
  // reads a byte.
  const fileutil::WriteLock lock(path);
  if (!lock.Held()) return RefuseTagWrite(path, lock.Refusal(), lock.Why());
  // Tags go only into a file the reader takes: the one judge of the reader
  // and the tools (an ALAC, video-only or fragmented file, or a damaged one,
  // is refused with the reader's code and words). A cut file is refused
  // below by the rewrite with the same code and in the readers' words.
  const fileutil::TrackVerdict verdict = fileutil::JudgeTrackFile(path);
  if (!verdict.Taken() && verdict.code != E_FAIL && verdict.code != KV_E_READ)
    return RefuseTagWrite(path, verdict.code, verdict.why);
  if (!fileutil::FileExists(path)) return E_FAIL;
  fileutil::BoxList* tree = nullptr;
  fileutil::BoxFault endFault;
  {
    fileutil::ifstream in;
    in.open(path, kOutputBufferSize, fileutil::kGenericRead, fileutil::kFileShareRead, nullptr,
            fileutil::kOpenExisting, fileutil::kFlagsSequentialScan, nullptr);
    if (!in.is_open()) return E_FAIL;
    fileutil::BoxReader reader(in);
    tree = reader.ReadBoxesForMetaWrite();
    endFault = reader.EndFault();
  }
  if (!tree) {
    // No whole box: a file cut in its first box, one that is no MP4 file (the
    // code the reader refuses it with), or one whose first box is damaged.
    if (fileutil::IsCutFileFault(endFault))
      return RefuseTagWrite(path, KV_E_READ, fileutil::DescribeBoxFault(endFault));
    if (fileutil::IsNotMp4FileFault(endFault))
      return RefuseTagWrite(path, KV_E_UNSUPPORTEDFILE,
                            endFault.kind == fileutil::BoxFault::Kind::kNone
                                ? std::wstring(L"an empty file, not an MP4 file")
                                : L"not an MP4 file: " + fileutil::DescribeBoxFault(endFault));
    return RefuseTagWrite(path, KV_E_CORRUPT, fileutil::DescribeBoxFault(endFault));
  }
  // Each field where the file holds it, else in the movie's item list (the
  // one answer of fileutil::PlaceMetaData); a field the file holds where it
  // cannot take the value asked, or that its XMP packet holds too, is
  // refused with the file as it was.
  std::wstring refused;
  bool applied = false, changed = false;
  {
    fileutil::ifstream in;
    in.open(path, kOutputBufferSize, fileutil::kGenericRead, fileutil::kFileShareRead, nullptr,
            fileutil::kOpenExisting, fileutil::kFlagsRandomAccess, nullptr);
    fileutil::PlaceMetaData place(collection, *tree, fileutil::NewTagPlacesFor(path, freshRender_),
                                  in.is_open() ? &in : nullptr);
    applied = place.Apply();
    changed = place.Changed();
    refused = place.Why();
  }
  if (!refused.empty()) {
    fileutil::DeleteBoxList(tree);
    return RefuseTagWrite(path, KV_E_UNSUPPORTEDMEDIA, refused);
  }
  // Items that find no place in a file cut short: its 'moov' runs past the
  // end of the file, so the tree holds none. The file is refused as cut, as
  // the rewrite refuses one cut in a later box.
  // A tree without a 'moov' has no place for them either: the file is
  // refused as damaged, its boxes named.
  const std::wstring missing = applied ? std::wstring() : fileutil::DescribeMissingMovie(*tree, endFault);
  // A write that changes nothing (fields with no place in the file's tags,
  // such as a summary id no item stands for, or that every place holds
  // already in the form every reader reads) leaves the file as it is, byte
  // for byte: PlaceMetaData's one answer, which the host also asks before it
  // writes.
  if (applied && !changed) {
    fileutil::DeleteBoxList(tree);
    return S_OK;
  }
  HRESULT hr = applied                               ? RewriteFile(path, *tree, lock)
               : fileutil::IsCutFileFault(endFault) ? RefuseTagWrite(path, KV_E_READ, fileutil::DescribeBoxFault(endFault))
               : !missing.empty()                   ? RefuseTagWrite(path, KV_E_CORRUPT, missing)
                                                    : E_FAIL;
  fileutil::DeleteBoxList(tree);
  return hr;
}

}  // namespace ffbase
