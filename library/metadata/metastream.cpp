// The metadata COM streams, and the metadata set's loaders over COM streams.
#include "metastream.h"

#include <cstring>
#include <new>

#include "kvcomobject.h"
#include "metablocks.h"

namespace fileutil {

// The status of a read at or past the end of the data.

void* AllocLockedGlobal(SIZE_T size) {
  // A request of zero bytes still asks for one byte, so an empty stream gets a real block that the
  // lock below can return; GMEM_ZEROINIT leaves every byte zero until it is written.
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
  if (!handle) return nullptr;
  void* block = GlobalLock(handle);
  // When the lock fails, the handle is freed at once, so a null return never leaves an allocation
  // behind.
  if (!block) GlobalFree(handle);
  return block;
}

void FreeLockedGlobal(void* block) {
  if (!block) return;
  // Callers keep only the locked pointer, so the handle is found again from it here before the
  // block is unlocked and freed.
  HGLOBAL handle = GlobalHandle(block);
  if (!handle) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// A new stream holds one reference for its creator and no data; a null buffer_ with ownsBuffer_
// TRUE is harmless because FreeLockedGlobal ignores null.
MetaStream::MetaStream() : refCount_(1), buffer_(nullptr), size_(0), position_(0), ownsBuffer_(TRUE) {}

MetaStream::~MetaStream() {
  // A buffer attached with ownsBuffer false belongs to its giver and is left alone here.
  if (ownsBuffer_) FreeLockedGlobal(buffer_);
}

HRESULT STDMETHODCALLTYPE MetaStream::QueryInterface(REFIID riid, void** object) {
  IStream* self = this;
  // IStream and IUnknown both resolve to the same IStream pointer of this object.
  return kvcom::QueryFaces(this, riid, object, {{IID_IStream, self}, {IID_IUnknown, self}});
}

ULONG STDMETHODCALLTYPE MetaStream::AddRef() { return kvcom::AddRefCount(refCount_); }

ULONG STDMETHODCALLTYPE MetaStream::Release() { return kvcom::ReleaseRef(this, refCount_); }

// Copies at most the bytes left after position_ and advances by that count; for example, size_ 10,
// position_ 7 and requested 5 give 3 bytes and position_ 10, and the next call returns
// KV_S_READATEND.
HRESULT STDMETHODCALLTYPE MetaStream::Read(void* buffer, ULONG requested, ULONG* read) {
  if (!buffer || !read) return E_FAIL;
  if (position_ >= size_) return KV_S_READATEND;
  DWORD n = size_ - position_;
  if (requested < n) n = requested;
  std::memcpy(buffer, buffer_ + position_, n);
  position_ += n;
  *read = n;
  return S_OK;
}

// Only the low 32 bits of the move are used; SET and CUR add them unsigned, and END reads them as
// a signed LONG.
HRESULT STDMETHODCALLTYPE MetaStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  DWORD low = DWORD(move.LowPart);
  DWORD target;
  switch (origin) {
    case STREAM_SEEK_SET: target = low; break;
    case STREAM_SEEK_CUR: target = position_ + low; break;
    // Example: a move of -4 from the end of a 10-byte stream is 10 + (-4) = 6.
    case STREAM_SEEK_END: target = DWORD(LONGLONG(size_) + LONG(low)); break;
    default: return E_FAIL;
  }
  position_ = target;
  if (position_ > size_) return E_FAIL;
  // The caller may pass null when it does not want the new position back.
  if (position) position->QuadPart = position_;
  return S_OK;
}

void MetaStream::Attach(void* buffer, DWORD size, bool ownsBuffer) {
  // The held block is freed only when owned and only when a different block arrives; freeing the
  // block being attached again would leave buffer_ pointing at freed memory.
  if (ownsBuffer_ && buffer_ != buffer) FreeLockedGlobal(buffer_);
  buffer_ = static_cast<BYTE*>(buffer);
  size_ = size;
  ownsBuffer_ = ownsBuffer ? TRUE : FALSE;
  // Each attached buffer is read from its start.
  position_ = 0;
}

HRESULT MetaStream::FillFromBytes(const ByteVector& bytes) {
  // An empty vector still gets a one-byte block, attached with size 0.
  void* block = AllocLockedGlobal(bytes.size());
  if (!block) return E_OUTOFMEMORY;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  Attach(block, DWORD(bytes.size()), true);
  return S_OK;
}

// Built in the stream's own block: a long text is not held once more.
HRESULT MetaSummaryStream::FillFromSummary(const MetaDataSet& set) {
  const uint64_t total = SummaryStreamSize(set);
  // size_ is a DWORD, so a summary above 0xFFFFFFFF bytes is refused rather than cut.
  if (total > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  void* block = AllocLockedGlobal(size_t(total));
  if (!block) return E_OUTOFMEMORY;
  // The summary is written straight into the stream's block; the block was sized by
  // SummaryStreamSize for the same set.
  WriteSummaryStream(set, static_cast<uint8_t*>(block));
  Attach(block, DWORD(total), true);
  return S_OK;
}

HRESULT MetaGenericStream::FillFromEntries(const MetaDataSet& set, const GUID& guid) {
  // Building the bytes can throw std::bad_alloc; callers get HRESULTs only, so it becomes
  // E_OUTOFMEMORY.
  try {
    ByteVector bytes;
    HRESULT hr = BuildGenericStream(set, guid, bytes);
    // A failed build returns its own HRESULT; otherwise the bytes are copied into a block that the
    // stream owns.
    return FAILED(hr) ? hr : FillFromBytes(bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT MetaEntryStream::FillFromEntry(const MetaDataSet* set, const GUID& guid) {
  // A null set is refused before anything is allocated.
  if (!set) return E_INVALIDARG;
  try {
    ByteVector bytes;
    HRESULT hr = BuildEntryStream(*set, guid, bytes);
    return FAILED(hr) ? hr : FillFromBytes(bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ---------------------------------------------------------------------------
// The metadata set's loaders over a COM stream.

namespace {

// Adapts an IStream to the set's byte-source interface; it takes no reference of its own, so each
// one lives only for the loader call that made it.
class ComStreamSource : public IMetaByteSource {
 public:
  explicit ComStreamSource(IStream* stream) : stream_(stream) {}
  HRESULT Rewind() override {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Rewinding is a seek to offset 0 from the start, without asking for the new position.
    return stream_->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
  HRESULT Read(void* buffer, uint32_t requested, uint32_t* delivered) override {
    ULONG got = 0;
    HRESULT hr = stream_->Read(buffer, requested, &got);
    *delivered = got > requested ? requested : uint32_t(got);
    return hr;
  }

 private:
  IStream* stream_;
};

}  // namespace

// A null stream loads nothing; the source lives only for this call.
void MetaDataSet::AddEntryFromStream(const GUID& guid, IStream* stream) {
  if (!stream) return;
  ComStreamSource source(stream);
  AddEntryFromSource(guid, source);
}

void MetaDataSet::LoadSummaryStream(IStream* stream) {
  if (!stream) return;
  ComStreamSource source(stream);
  LoadSummarySource(source);
}

void MetaDataSet::LoadGenericStream(IStream* stream) {
  if (!stream) return;
  ComStreamSource source(stream);
  LoadGenericSource(source);
}

}  // namespace fileutil
