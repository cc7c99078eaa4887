// The generic audio read stream.
#include "ffbase_readaudiostream.h"

#include <cstring>

#include "ffbase_plugintext.h"
#include "ffbase_streamformat.h"
#include "kvcomobject.h"
#include "kvformatnames.h"
#include "kvmemorytoken.h"
#include "kvprintf.h"
#include "kvstr.h"

namespace ffbase {

// The count starts at zero, so the object lives only from a caller's first AddRef. The decoder is
// made later, by the first call that loads the format.
BaseReadAudioStream::BaseReadAudioStream(IKvReadFile* owner)
    : refCount_(0),
      owner_(owner),
      userValue_(0),
      formatLoaded_(false),
      sourceFormat_(),
      pcmFormat_(),
      sampleCount_(0),
      duration_(0),
      decoder_(nullptr) {}

// The stream owns the decoder and deletes it with itself.
BaseReadAudioStream::~BaseReadAudioStream() {
  delete decoder_;
  decoder_ = nullptr;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::QueryInterface(REFIID riid, void** ppv) {
  IKvReadAudioStream* primary = this;
  // The three stream ids and IUnknown all return the same IKvReadAudioStream pointer. The object
  // id returns the class itself, for callers that need the concrete stream.
  const std::initializer_list<kvcom::Face> faces = {{IID_IKvReadAudioStream, primary},
                                                    {IID_IKvReadStream, primary},
                                                    {IID_IUnknown, primary},
                                                    {IID_IStreamInfo, static_cast<IStreamInfo*>(this)},
                                                    {IID_BaseReadAudioStreamObject, this}};
  // A null ppv asks whether the stream answers an id: S_OK for its own ids,
  // and no reference is added.
  if (!ppv) return kvcom::FindFace(riid, faces) ? S_OK : E_NOINTERFACE;
  return kvcom::QueryFaces(this, riid, ppv, faces);
}

ULONG STDMETHODCALLTYPE BaseReadAudioStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

// The object deletes itself when the count falls to zero, and the return value is the count after
// the decrement.
ULONG STDMETHODCALLTYPE BaseReadAudioStream::Release() {
  LONG count = InterlockedDecrement(&refCount_);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetReadFileClass(IKvReadFileClass** owner) {
  // The lock keeps DetachOwner from clearing owner_ between the check and the call.
  fileutil::MutexLock lock(mutex_);
  if (!owner_) return E_UNEXPECTED;
  return owner_->GetReadFileClass(owner);
}

void BaseReadAudioStream::DetachOwner() {
  fileutil::MutexLock lock(mutex_);
  // After this, GetReadFileClass returns E_UNEXPECTED, and so does a first format load that still
  // has to fetch the path.
  owner_ = nullptr;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetStreamFlags(DWORD* flags) {
  if (!flags) return E_INVALIDARG;
  *flags = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetStreamType(DWORD* type, DWORD* subIndex, DWORD* reserved) {
  if (type) *type = 1;
  if (subIndex) *subIndex = 0;
  if (reserved) *reserved = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetDuration(LONGLONG* duration) {
  // The format is loaded before the pointer is checked, so a failed load is reported even when
  // duration is null.
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  if (!duration) return E_INVALIDARG;
  *duration = duration_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetStartTime(LONGLONG* start) {
  if (!start) return E_INVALIDARG;
  *start = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::SetUserValue(DWORD value) {
  userValue_ = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::Close() {
  fileutil::MutexLock lock(mutex_);
  return decoder_ ? decoder_->Close() : S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetSampleCount(LONGLONG* frames) {
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  if (!frames) return E_INVALIDARG;
  *frames = sampleCount_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetBlockAlign(DWORD* blockAlign) {
  if (!blockAlign) return E_INVALIDARG;
  // The decoder exists only once the format is loaded.
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  *blockAlign = pcmFormat_.nBlockAlign;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetStreamFormatInfo(_KVFILESTREAMFORMATINFOv2* info) {
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  return SetAudioStreamFormatInfo(info, &pcmFormat_, sampleCount_);
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetSourceFormatInfo(_KVFILESTREAMFORMATINFOv2* info) {
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  return SetAudioStreamFormatInfo(info, &sourceFormat_, sampleCount_);
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::IsFormatSupported(const _KVFILESTREAMFORMATINFOv2* info) {
  // A failed load is ignored. The comparison then runs against pcmFormat_ as it stands, which is
  // all zeros before any successful load. An empty request is always accepted.
  LoadFormat();
  if (!info) return E_INVALIDARG;
  if (IsEmptyStreamFormat(info)) return S_OK;
  return StreamFormatEquals(info, &pcmFormat_) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::ReadSamples(LONGLONG firstSample, _kvmemorytoken buffer, LONG count,
                                                           LONG* done) {
  if (!done) return E_POINTER;
  *done = 0;
  if (count < 0 || firstSample < 0) return E_INVALIDARG;
  if (count == 0) return S_OK;
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  const DWORD blockAlign = pcmFormat_.nBlockAlign;
  if (blockAlign == 0) return E_FAIL;

  CMappingOfKvMemoryToken mapping(buffer, 0);
  BYTE* destination = static_cast<BYTE*>(mapping.Pointer());
  if (!destination) return E_FAIL;  // the host's buffer cannot be reached: nothing is decoded
  // Never more frames than the host's buffer holds.
  LONG room = mapping.DataSize() / static_cast<LONG>(blockAlign);
  LONG remaining = count < room ? count : room;

  LONG total = 0;
  HRESULT result = S_OK;
  {
    // Each pass asks the decoder for what is still missing at the next position, because one Read
    // may return fewer frames than asked. The lock is held for the whole loop, so Close cannot run
    // in the middle of it.
    fileutil::MutexLock lock(mutex_);
    LONGLONG position = firstSample;
    while (remaining > 0) {
      DWORD got = 0;
      // decoder_ exists here because a successful LoadFormat has already created it.
      result = decoder_->Read(position, destination, static_cast<DWORD>(remaining), &got);
      if (FAILED(result)) break;
      // A decoder that reports more frames than asked is capped, so remaining never goes negative
      // and destination never passes the frames the buffer holds.
      if (got > static_cast<DWORD>(remaining)) got = static_cast<DWORD>(remaining);
      total += static_cast<LONG>(got);
      position += got;
      remaining -= static_cast<LONG>(got);
      destination += static_cast<size_t>(got) * blockAlign;
      if (result != S_OK) break;  // S_FALSE: the end of the track
      if (got == 0) {             // nothing more can be had
        result = S_FALSE;
        break;
      }
    }
  }
  // A private copy goes back to the owner process here; if it cannot, the
  // host got nothing.
  HRESULT disposed = mapping.Dispose();
  // A read failure takes precedence over a failed dispose. In either case *done stays 0, even for
  // frames that were already decoded.
  if (FAILED(result)) return result;
  if (FAILED(disposed)) return disposed;
  *done = total;
  return result;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetInfoText(wchar_t* buf, int cch, UINT id) {
  LoadFormat();
  if (!buf || cch < 1) return E_INVALIDARG;
  buf[0] = 0;
  // The bit rate is in kilobits: 16000 bytes per second gives 16000 × 8 / 1000 = 128.
  int kbps = static_cast<int>(static_cast<ULONGLONG>(sourceFormat_.nAvgBytesPerSec) * 8 / 1000);
  wchar_t text[512];
  text[0] = 0;
  if (id == 2) {
    // The channels the reader delivers: the plug-in's own "Mono" and
    // "Stereo", the library's names for more ("5.1", "7.1", "3 Channel"...).
    wchar_t named[64];
    const WORD count = sourceFormat_.nChannels;
    // Above two channels, the mask sets one bit per channel (6 channels give 0x3F). From 32
    // channels on, the mask is 0, since the shift would overflow.
    const wchar_t* channels =
        count <= 2 ? GetPluginText(count == 1 ? 3 : 4)
                   : KvAudio_GetChannelsText(count, count < 32 ? (DWORD(1) << count) - 1 : 0, named, 64);
    KvPrintFN(text, 512, GetPluginText(2), kbps, static_cast<long>(sourceFormat_.nSamplesPerSec), channels);
  } else if (id == 1) {
    // A zero bit rate takes a text that carries no number.
    if (sourceFormat_.nAvgBytesPerSec != 0)
      KvPrintFN(text, 512, GetPluginText(7), kbps);
    else
      KvStrCpyNLen(text, GetPluginText(6), 512);
  } else {
    // Other ids leave buf as an empty string.
    return S_FALSE;
  }
  // The text is cut to fit cch characters.
  KvStrCpyNLen(buf, text, cch);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseReadAudioStream::GetInfoValue(void* buf, DWORD cb, UINT id) {
  HRESULT hr = LoadFormat();
  if (FAILED(hr)) return hr;
  if (id != 2) return S_FALSE;
  // The value is written only into a buffer of exactly eight bytes. Any other size still returns
  // S_OK, with nothing written.
  if (buf && cb == 8) {
    LONGLONG kbps = static_cast<LONGLONG>(static_cast<ULONGLONG>(sourceFormat_.nAvgBytesPerSec) * 8 / 1000);
    std::memcpy(buf, &kbps, sizeof kbps);
  }
  return hr;
}

HRESULT BaseReadAudioStream::OpenDecoder() {
  // A decoder is created only once. A creation call that succeeds yet returns null is treated as
  // out of memory.
  if (!decoder_) {
    IAudioDecoder* created = nullptr;
    HRESULT hr = CreateDecoder(&created);
    if (FAILED(hr)) return hr;
    if (!created) return E_OUTOFMEMORY;
    decoder_ = created;
  }
  if (!owner_) return E_UNEXPECTED;
  // The path is fetched from the owner on every call, and it must fit in MAX_PATH characters.
  wchar_t path[MAX_PATH];
  path[0] = 0;
  HRESULT hr = owner_->GetPath(path, MAX_PATH);
  if (FAILED(hr)) return hr;
  hr = decoder_->SetPath(path);
  if (FAILED(hr)) return hr;
  return decoder_->Open();
}

HRESULT BaseReadAudioStream::LoadFormat() {
  // Under the stream's lock, so that concurrent first queries load once.
  fileutil::MutexLock lock(mutex_);
  // A failed load leaves formatLoaded_ false, so the next query tries again from the start.
  if (formatLoaded_) return S_OK;
  HRESULT hr = OpenDecoder();
  if (FAILED(hr)) return hr;
  bool wasOpen = decoder_->IsOpen();
  // OpenDecoder has already opened the decoder. This second Open, and the Close at the end, run
  // only when the decoder still reports itself closed.
  if (!wasOpen) {
    hr = decoder_->Open();
    if (FAILED(hr)) return hr;
  }
  WAVEFORMATEX* p = nullptr;
  hr = decoder_->GetSourceFormat(&p);
  if (FAILED(hr)) return hr;
  // The formats are copied into the stream, so they outlast the decoder's Close. A null format
  // leaves the field as it was.
  if (p) std::memcpy(&sourceFormat_, p, sizeof sourceFormat_);
  p = nullptr;
  hr = decoder_->GetOutputFormat(&p);
  if (FAILED(hr)) return hr;
  if (p) std::memcpy(&pcmFormat_, p, sizeof pcmFormat_);
  hr = decoder_->GetSampleCount(&sampleCount_);
  if (FAILED(hr)) return hr;
  hr = decoder_->GetDuration(&duration_);
  if (FAILED(hr)) return hr;
  formatLoaded_ = true;
  // Only a decoder that this call opened is closed again. The fields above stay loaded.
  if (!wasOpen) decoder_->Close();
  return S_OK;
}

}  // namespace ffbase
