// The MP4 audio decoder.
#include "ffbase_mpeg4audiodecoder.h"

#include <cstring>
#include <new>

#include "boxreader.h"
#include "trackreader.h"
#include "kverror.h"

namespace ffbase {

namespace {
const uint64_t kNoBlock = UINT64_MAX;
const uint32_t kFileBufferSize = 4096;

// A file that ends before its data does: the code says the read came up
// short, and the details a host shows under it name the file and where and
// how its data ends.
HRESULT RefuseCutFile(const std::wstring& path, const std::wstring& why) {
  KvErrorHandler_DetailsInit();
  KvErrorHandler_DetailsAddString(KV_E_READ, L"\"%s\": %s.", path.c_str(), why.c_str());
  return KV_E_READ;
}

// A file the track judge refuses (fileutil::JudgeTrackFile, the one answer
// of the reader, the tag write and the tools): its code, and the details name
// the file and the cause.
HRESULT RefuseFile(const std::wstring& path, const fileutil::TrackVerdict& verdict) {
  KvErrorHandler_DetailsInit();
  KvErrorHandler_DetailsAddString(verdict.code, L"\"%s\": %s.", path.c_str(), verdict.why.c_str());
  return verdict.code;
}

}  // namespace

Mpeg4AudioDecoder::Mpeg4AudioDecoder(IAudioDecompressor* decompressor)
    : decompressor_(decompressor),
      boxes_(nullptr),
      track_(nullptr),
      sourceFormat_(),
      pcmFormat_(),
      blockStart_(kNoBlock),
      timing_(),
      blockFrames_(0) {}

Mpeg4AudioDecoder::~Mpeg4AudioDecoder() {
  delete decompressor_;
  decompressor_ = nullptr;
  Close();
  file_.close();
}

bool Mpeg4AudioDecoder::IsOpen() { return file_.is_open() && boxes_ != nullptr; }

HRESULT Mpeg4AudioDecoder::GetOutputFormat(WAVEFORMATEX** format) {
  if (!format) return E_INVALIDARG;
  *format = &pcmFormat_;
  return S_OK;
}

HRESULT Mpeg4AudioDecoder::GetSourceFormat(WAVEFORMATEX** format) {
  if (!format) return E_INVALIDARG;
  *format = &sourceFormat_;
  return S_OK;
}

HRESULT Mpeg4AudioDecoder::GetSampleCount(LONGLONG* frames) {
  if (!frames) return E_INVALIDARG;
  *frames = static_cast<LONGLONG>(timing_.frames);
  return S_OK;
}

HRESULT Mpeg4AudioDecoder::GetByteRate(LONGLONG* bytesPerSecond) {
  if (!bytesPerSecond) return E_INVALIDARG;
  *bytesPerSecond = track_ ? static_cast<LONGLONG>(track_->GetAverageBitrate() / 8) : 0;
  return S_OK;
}

HRESULT Mpeg4AudioDecoder::GetDuration(LONGLONG* duration) {
  LONGLONG frames = 0;
  GetSampleCount(&frames);
  if (!duration) return E_INVALIDARG;
  if (pcmFormat_.nSamplesPerSec == 0) return E_FAIL;
  *duration = static_cast<LONGLONG>(static_cast<uint64_t>(frames) * 10000000ull / pcmFormat_.nSamplesPerSec);
  return S_OK;
}

HRESULT Mpeg4AudioDecoder::SetPath(const wchar_t* path) {
  if (!path) return E_INVALIDARG;
  path_ = path;
  return S_OK;
}

void Mpeg4AudioDecoder::InvalidateCache() {
  blockStart_ = kNoBlock;
  blockFrames_ = 0;
}

HRESULT Mpeg4AudioDecoder::DecodeCurrent(uint64_t unitStart) {
  DWORD frames = 0;
  HRESULT hr = decompressor_->Decode(&pcm_, track_, &frames);
  if (FAILED(hr)) {
    InvalidateCache();
    return hr;
  }
  // The cache never claims more frames than the bytes it holds.
  const DWORD align = pcmFormat_.nBlockAlign;
  if (align == 0 || static_cast<uint64_t>(frames) * align > pcm_.size()) {
    InvalidateCache();
    return E_FAIL;
  }
  // A unit delivers the frames the timing gives it, not more: the last one
  // those its time table gives it (a short last entry cuts the encoder's
  // padding), where the table times the track.
  const uint32_t lasts = timing_.FramesOfUnit(track_->GetCurrentSample(), track_->GetListedSampleCount());
  if (lasts < frames) frames = lasts;
  blockStart_ = unitStart;
  blockFrames_ = frames;
  return hr;
}

HRESULT Mpeg4AudioDecoder::Open() {
  // A reopening starts from a clean state: the previous tree and track go.
  Close();
  InvalidateCache();
  timing_ = fileutil::TrackTiming();
  if (!decompressor_) return E_UNEXPECTED;

  // The host holds its source open as long as it reads it: no writer (a
  // render into that same file among them) may change it meanwhile. A file
  // another program already has open for writing is read as it stands, as
  // every other reader reads it.
  file_.clear();
  file_.open(path_.c_str(), kFileBufferSize, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
             FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!file_.is_open()) {
    file_.clear();
    file_.open(path_.c_str(), kFileBufferSize, GENERIC_READ, fileutil::kReadSharing, nullptr, OPEN_EXISTING,
               FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (!file_.is_open()) return E_FAIL;

  fileutil::BoxFault endFault;
  std::vector<fileutil::BoxFault> faults;
  {
    fileutil::BoxReader reader(file_);
    boxes_ = reader.ReadTrackBoxes();
    endFault = reader.EndFault();
    faults = reader.Faults();
  }
  if (!boxes_) {
    // No whole box: a file cut in its first box, one that is no MP4 file
    // (empty, text, another format), or one whose first box is damaged.
    file_.close();
    return RefuseFile(path_, fileutil::JudgeTrackFile(nullptr, nullptr, false, faults, endFault));
  }
  track_ = new (std::nothrow) fileutil::TrackReader(*boxes_, file_);
  if (!track_) {
    fileutil::DeleteBoxList(boxes_);
    boxes_ = nullptr;
    file_.close();
    return E_OUTOFMEMORY;
  }
  // The one answer every road gives the file: a damaged box inside 'moov', a
  // fragmented file, one cut before its track, no 'moov', no AAC track, a
  // time table that cannot time the track, a damaged decoder configuration.
  const bool trackRead = track_->Init();
  const fileutil::TrackVerdict verdict = fileutil::JudgeTrackFile(boxes_, track_, trackRead, faults, endFault);
  if (!verdict.Taken()) return RefuseFile(path_, verdict);

  WORD tag = 0;
  decompressor_->GetFormatTag(&tag);
  std::memset(&sourceFormat_, 0, sizeof sourceFormat_);
  sourceFormat_.wFormatTag = tag;
  sourceFormat_.nChannels = track_->GetChannelCount();
  sourceFormat_.nSamplesPerSec = track_->GetSampleRate();
  sourceFormat_.wBitsPerSample = track_->GetSampleSize();
  sourceFormat_.nAvgBytesPerSec = static_cast<DWORD>(track_->GetAverageBitrate() / 8);
  sourceFormat_.nBlockAlign = static_cast<WORD>(sourceFormat_.nChannels * sourceFormat_.wBitsPerSample / 8);

  // The decoded samples are 16-bit whatever the sample entry's size field says.
  std::memset(&pcmFormat_, 0, sizeof pcmFormat_);
  pcmFormat_.wFormatTag = WAVE_FORMAT_PCM;
  pcmFormat_.nChannels = sourceFormat_.nChannels;
  pcmFormat_.nSamplesPerSec = sourceFormat_.nSamplesPerSec;
  pcmFormat_.wBitsPerSample = 16;
  pcmFormat_.nBlockAlign = static_cast<WORD>(pcmFormat_.nChannels * 2);
  pcmFormat_.nAvgBytesPerSec = pcmFormat_.nBlockAlign * pcmFormat_.nSamplesPerSec;

  HRESULT hr = decompressor_->Open(&track_->GetDecoderSpecificInfo(), &pcmFormat_);
  if (FAILED(hr)) {
    // Sound fields (the judge read them) of an object type the decoder does
    // not take: named, with the code of a medium not taken.
    if (hr == E_FAIL) {
      fileutil::TrackVerdict untaken;
      untaken.code = KV_E_UNSUPPORTEDMEDIA;
      untaken.why = fileutil::DescribeUntakenConfig(track_->GetDecoderSpecificInfo());
      return RefuseFile(path_, untaken);
    }
    return hr;
  }
  // The source tag reflects the configuration just opened.
  if (SUCCEEDED(decompressor_->GetFormatTag(&tag))) sourceFormat_.wFormatTag = tag;

  // The first unit tells what the decoder really delivers: its channel count,
  // its rate and the frames every unit decodes to.
  DWORD unitFrames = 0;
  if (track_->SeekSample(1)) {
    DWORD frames = 0;
    if (SUCCEEDED(decompressor_->Decode(&pcm_, track_, &frames)) && frames > 0 && pcm_.size() % (frames * 2ull) == 0) {
      WORD channels = static_cast<WORD>(pcm_.size() / (frames * 2ull));
      if (channels > 0) {
        pcmFormat_.nChannels = channels;
        pcmFormat_.nBlockAlign = static_cast<WORD>(channels * 2);
        // The rate is the one the audio is coded at, as the decoder delivers
        // it: the media's time scale only times the track (a damaged one,
        // 48000 become 134,265,728, would otherwise give the PCM that rate).
        if (const DWORD decoded = decompressor_->GetDecodedRate()) pcmFormat_.nSamplesPerSec = decoded;
        pcmFormat_.nAvgBytesPerSec = pcmFormat_.nBlockAlign * pcmFormat_.nSamplesPerSec;
        unitFrames = frames;
        blockStart_ = 0;
        blockFrames_ = frames;
      }
    }
  }
  // The track's length and each unit's place, by the rule every road shares
  // (the time scale and rates guarded there: a time scale of 0 with an entry
  // rate of 0 reads at the decoded rate). A first unit that does not decode
  // leaves the time table's length at the rate; the read fails at it.
  timing_ = fileutil::TimeTrack(*track_, unitFrames, pcmFormat_.nSamplesPerSec);
  if (unitFrames) {
    const uint32_t first = timing_.FramesOfUnit(1, track_->GetListedSampleCount());
    if (first < blockFrames_) blockFrames_ = first;
  }
  // The source format reports the rate and channel count the decoder
  // delivers (its configuration, confirmed by the first unit), not the
  // sample entry's fields: the entry's 16.16 rate cannot hold 88,200 Hz, and
  // some writers put 2 channels in the entry of a mono stream.
  sourceFormat_.nChannels = pcmFormat_.nChannels;
  sourceFormat_.nSamplesPerSec = pcmFormat_.nSamplesPerSec;
  sourceFormat_.nBlockAlign = static_cast<WORD>(sourceFormat_.nChannels * sourceFormat_.wBitsPerSample / 8);
  return hr;
}

HRESULT Mpeg4AudioDecoder::Close() {
  delete track_;
  track_ = nullptr;
  if (boxes_) fileutil::DeleteBoxList(boxes_);
  boxes_ = nullptr;
  return S_OK;
}

HRESULT Mpeg4AudioDecoder::Read(LONGLONG first, void* dest, DWORD count, DWORD* done) {
  if (!done) return E_INVALIDARG;
  if (first < 0) return E_INVALIDARG;
  if (static_cast<uint64_t>(first) >= timing_.frames) {
    *done = 0;
    return S_FALSE;
  }
  if (!IsOpen()) {
    HRESULT hr = Open();
    if (FAILED(hr)) return hr;
    if (static_cast<uint64_t>(first) >= timing_.frames) {
      *done = 0;
      return S_FALSE;
    }
  }
  if (!track_ || !dest) return E_INVALIDARG;
  const uint64_t position = static_cast<uint64_t>(first);
  const DWORD align = pcmFormat_.nBlockAlign;
  // Never beyond the track's length (the last unit may decode more frames than it lasts).
  uint64_t left = timing_.frames - position;
  if (count > left) count = static_cast<DWORD>(left);
  // A read that reaches the first sample the file does not hold (a file cut
  // short) fails there.
  if (position >= timing_.heldFrames) {
    InvalidateCache();
    return RefuseCutFile(path_, track_->DescribeCut());
  }
  const uint32_t unitFrames = timing_.unitFrames;
  if (unitFrames == 0) {
    // The first unit did not decode: the read fails at it, with its cause.
    InvalidateCache();
    if (!track_->SeekSample(1)) return E_FAIL;
    const HRESULT hr = DecodeCurrent(0);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The unit holding `position`, decoded unless it is the cached one; the
  // next after the cached one is reached without a seek.
  const uint64_t unit = position / unitFrames + 1;
  const uint64_t unitStart = (unit - 1) * unitFrames;
  if (unit > track_->GetListedSampleCount()) {
    // A time table longer than its units: they end here.
    InvalidateCache();
    *done = 0;
    return S_FALSE;
  }
  HRESULT hr = S_OK;
  if (unitStart != blockStart_) {
    const bool next = blockStart_ != kNoBlock && track_->GetCurrentSample() + 1 == unit;
    if (!(next ? track_->NextSample() : track_->SeekSample(static_cast<uint32_t>(unit)))) {
      InvalidateCache();
      *done = 0;
      return S_FALSE;
    }
    hr = DecodeCurrent(unitStart);
    if (FAILED(hr)) return hr;
  }
  const uint64_t skip = position - unitStart;
  if (skip >= blockFrames_) return E_FAIL;
  const uint64_t offset = skip * align;
  if (offset >= pcm_.size()) return E_FAIL;
  DWORD n = count < blockFrames_ - skip ? count : static_cast<DWORD>(blockFrames_ - skip);
  if (static_cast<uint64_t>(n) * align > pcm_.size() - offset) return E_FAIL;
  std::memcpy(dest, pcm_.data() + offset, static_cast<size_t>(n) * align);
  *done = n;
  return S_OK;
}

}  // namespace ffbase
