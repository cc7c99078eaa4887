// The payloads of the metadata chunks, kind by kind. Each writer reads the
// whole of its kind from the reader's stream, checking sizes as it goes,
// and only then appends the chunk, so a malformed stream leaves the file as
// it was. Raw chunks are copied piece by piece as they are read.
#include "kvmetachunks.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kvbyteorder.h"
#include "kvdisplist.h"
#include "kvguid.h"
#include "kviff.h"
#include "kvnanotime.h"
#include "kvresult.h"
#include "kvriff.h"
#include "kvriff_io.h"
#include "kvsummary.h"
#include "kvwavfile.h"
#include "kvwidetext.h"

namespace {

// Builds the FourCC from a four-letter literal; the array size of 5 counts the terminator, so only
// literals of exactly four letters compile.
constexpr DWORD Four(const char (&s)[5]) { return KVRIFF_FOURCC(s[0], s[1], s[2], s[3]); }

// RIFF chunks are named by their FourCC; the GUID is for 64-bit RIFF only.
const GUID kNoGuid = {};
// Size of the buffer RawChunks copies a raw chunk's data through.
const DWORD kPiece = 16384;
const DWORD kKv04Parts = 4096;
// The most bytes, terminator included, of one text in the 64-bit summary chunk, so at most 1023
// units; one longer text refuses the whole summary with KV_E_READ.
const DWORD kSummaryText64 = 2048;

typedef std::vector<BYTE> Bytes;
// Texts as the files hold them: 16-bit units.
typedef std::basic_string<WCHAR> Text;

// A payload being built, little-endian.
struct Out {
  // The payload so far; the PutU32 calls below patch counts into it after the items are known.
  Bytes b;
  void U8(BYTE v) { b.push_back(v); }
  // Low byte first: 0x1234 gives 34 12.
  void U16(WORD v) {
    U8(static_cast<BYTE>(v));
    U8(static_cast<BYTE>(v >> 8));
  }
  // 0x11223344 gives 44 33 22 11.
  void U32(DWORD v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<BYTE>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    U32(static_cast<DWORD>(v));
    U32(static_cast<DWORD>(v >> 32));
  }
  void Raw(const void* p, size_t n) {
    const BYTE* s = static_cast<const BYTE*>(p);
    b.insert(b.end(), s, s + n);
  }
  void Zeros(size_t n) { b.insert(b.end(), n, 0); }
  // Overwrites four bytes already appended at offset at, so at + 4 must not pass the size; used to
  // put in a count once the items are written.
  void PutU32(size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
  }
};

// Big-endian for the AIFF chunks.
struct OutBE : Out {
  // Hides Out's version, so calls made through an OutBE write the high byte first: 0x1234 gives 12
  // 34.
  void U16(WORD v) {
    U8(static_cast<BYTE>(v >> 8));
    U8(static_cast<BYTE>(v));
  }
  void U32(DWORD v) {
    for (int i = 3; i >= 0; --i) U8(static_cast<BYTE>(v >> (8 * i)));
  }
};

// Little-endian read at offset at; callers check beforehand that at + 4 (at + 8 for GetU64) lies
// within the buffer.
DWORD GetU32(const Bytes& b, size_t at) { return GetLE32(&b[at]); }
uint64_t GetU64(const Bytes& b, size_t at) { return GetLE64(&b[at]); }

bool Fits32(uint64_t v) { return v <= 0xFFFFFFFFull; }

// Clamps instead of overflowing: INT64_MAX - 1 plus 5 gives INT64_MAX.
int64_t SaturatedAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// Clamps the same way: INT64_MIN + 1 minus 5 gives INT64_MIN.
int64_t SaturatedSub(int64_t a, int64_t b) {
  if (b < 0 && a > INT64_MAX + b) return INT64_MAX;
  if (b > 0 && a < INT64_MIN + b) return INT64_MIN;
  return a - b;
}

// A negative position fails here instead of turning into a huge unsigned offset.
bool Seek(HANDLE file, int64_t pos) { return pos >= 0 && kvriffio::SetPos(file, static_cast<uint64_t>(pos)); }

// Exactly n bytes of the stream, read in pieces (a size from the stream
// never allocates more than the stream really gives).
HRESULT ReadBytes(IStream* stream, DWORD n, Bytes* out) {
  // Each step grows the buffer by at most 64 KiB and fills it before growing again, so a size of
  // 100000 reads 65536 then 34464 bytes, and a failed read ends with out holding the partial data.
  try {
    out->clear();
    while (out->size() < n) {
      DWORD piece = n - static_cast<DWORD>(out->size());
      if (piece > 65536) piece = 65536;
      size_t at = out->size();
      out->resize(at + piece);
      HRESULT hr = KvMetaChunks_Read(stream, out->data() + at, piece);
      if (FAILED(hr)) return hr;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The next item's payload.
HRESULT ReadItem(IStream* stream, Bytes* payload) {
  // An entry header gives the payload size, and exactly that many bytes follow it.
  DWORD size = 0;
  HRESULT hr = KvMetaChunks_ReadEntryHeader(stream, &size);
  return SUCCEEDED(hr) ? ReadBytes(stream, size, payload) : hr;
}

// A wide text of n bytes up to its first zero.
Text TextOf(const BYTE* p, DWORD bytes) {
  // Takes bytes in little-endian pairs and drops an odd last byte: 41 00 42 00 00 00 gives "AB".
  Text t;
  for (DWORD i = 0; i + 1 < bytes; i += 2) {
    WCHAR c = static_cast<WCHAR>(p[i] | (p[i + 1] << 8));
    if (!c) break;
    t += c;
  }
  return t;
}

// The end of the RIFF content, where chunks are appended.
HRESULT RiffEnd(HANDLE file, int64_t* end) {
  // Reads the RIFF header from offset 0; the end is the content size plus 12, so content 1000
  // gives 1012, and an end beyond the file's length is refused.
  DWORD content = 0, form = 0;
  if (!Seek(file, 0)) return KV_E_READ;
  HRESULT hr = riff_ReadFileID(file, &content, &form);
  if (FAILED(hr)) return hr;
  uint64_t e = static_cast<uint64_t>(content) + 12;
  if (e > kvriffio::FileLength(file)) return KV_E_BADLENGTH;
  *end = static_cast<int64_t>(e);
  return S_OK;
}

HRESULT Riff64End(HANDLE file, int64_t* end) {
  // The 16-byte id and the 64-bit size are read as they lie in the file; the size is taken as the
  // offset of the end, and a size below 40 or past the file's length is refused.
  GUID riff;
  uint64_t size = 0;
  if (!Seek(file, 0) || !kvriffio::ReadAll(file, &riff, 16) || !kvriffio::ReadAll(file, &size, 8)) return KV_E_READ;
  if (!KvGuidEquals(riff, KVRIFF64_RIFF)) return KV_E_NORIFF;
  if (size < 40 || size > kvriffio::FileLength(file)) return KV_E_BADLENGTH;
  *end = static_cast<int64_t>(size);
  return S_OK;
}

// Removes what a failed append left past the old end of the file.
void CutBack(HANDLE file, int64_t start, uint64_t oldLength) {
  // Truncates only when the failed chunk began at or after the old end, so bytes that were in the
  // file before the append are never cut away.
  if (static_cast<uint64_t>(start) >= oldLength && Seek(file, start)) kvfile::SetEnd(file);
}

// One whole chunk appended through the frame: a FourCC id in RIFF files, the
// kind GUID in 64-bit RIFF files.
HRESULT AppendChunk(HANDLE file, BOOL riff64, DWORD id, const GUID& guid, const Bytes& payload) {
  // BeginChunk writes the chunk head and returns where its size field lies; EndChunk fills that
  // field once the payload is written. On a failure the cut starts at the head: 16 bytes of GUID
  // before the size field in 64-bit files, 4 bytes of FourCC in RIFF files.
  const uint64_t oldLength = kvriffio::FileLength(file);
  int64_t sizePos = 0;
  HRESULT hr;
  if (riff64) {
    hr = KvFMMeta64_BeginChunk(file, guid, &sizePos);
    if (FAILED(hr)) return hr;
    hr = kvriffio::WriteAll(file, payload.data(), static_cast<DWORD>(payload.size())) ? S_OK : KV_E_WRITE;
    if (SUCCEEDED(hr)) hr = KvFMMeta64_EndChunk(file, sizePos, payload.size());
    if (FAILED(hr)) CutBack(file, sizePos - 16, oldLength);
  } else {
    // Refused before anything is written, so the file is left as it was.
    if (payload.size() > 0xFFFFFFF0u) return KV_E_TOOBIG;
    hr = KvFMMeta_BeginChunk(file, id, &sizePos);
    if (FAILED(hr)) return hr;
    hr = kvriffio::WriteAll(file, payload.data(), static_cast<DWORD>(payload.size())) ? S_OK : KV_E_WRITE;
    if (SUCCEEDED(hr)) hr = KvFMMeta_EndChunk(file, sizePos, static_cast<DWORD>(payload.size()));
    if (FAILED(hr)) CutBack(file, sizePos - 4, oldLength);
  }
  return hr;
}

// ---- fixed records ----

// u32 count, then each item's payload of exactly size bytes.
HRESULT ListOf(IStream* stream, DWORD count, DWORD size, Out* out) {
  // The count comes first, then each item unchanged: three "tlst" items of 24 bytes give 4 + 72 =
  // 76 bytes.
  out->U32(count);
  Bytes item;
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(stream, &item);
    if (FAILED(hr)) return hr;
    if (item.size() != size) return KV_E_READ;
    out->Raw(item.data(), size);
  }
  return S_OK;
}

// The first item's payload: exactly size bytes (longer ones cut) or, with
// atMost, up to size bytes.
HRESULT RecordOf(IStream* stream, DWORD size, bool atMost, Out* out) {
  // With the exact rule, a "scot" item of 500 bytes keeps 424 and one of 400 fails; with atMost, a
  // "str2" item of 12 bytes keeps all 12.
  Bytes item;
  HRESULT hr = ReadItem(stream, &item);
  if (FAILED(hr)) return hr;
  if (!atMost && item.size() < size) return KV_E_READ;
  out->Raw(item.data(), item.size() < size ? item.size() : size);
  return S_OK;
}

// The first two u32 values of an item add up to its whole length, and only that many bytes are
// kept: 8 and 40 in a 60-byte item keep 48. The sum is taken in 64 bits so two large values cannot
// wrap.
HRESULT Kv03Of(IStream* stream, DWORD count, Out* out) {
  out->U32(count);
  Bytes item;
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(stream, &item);
    if (FAILED(hr)) return hr;
    if (item.size() < 8) return KV_E_READ;
    uint64_t whole = static_cast<uint64_t>(GetU32(item, 0)) + GetU32(item, 4);
    if (whole < 8 || whole > item.size()) return KV_E_READ;
    out->Raw(item.data(), static_cast<size_t>(whole));
  }
  return S_OK;
}

// Each item's 62-byte head is turned into a 64-byte head: the u32 at 4, a zero, the four u32 at 8
// to 20, the flags at 24 cut to their low three bits, the 24 bytes at 28, a zero and the two part
// sizes. Bytes 0 to 3 and 52 to 53 of the item are not copied.
HRESULT Kv04Of(IStream* stream, DWORD count, Out* out) {
  out->U32(count);
  Bytes item;
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(stream, &item);
    if (FAILED(hr)) return hr;
    if (item.size() < 62) return KV_E_READ;
    uint64_t first = GetU32(item, 54), second = GetU32(item, 58);
    // The two parts together hold at most 4096 bytes; a larger entry is refused.
    if (first + second > kKv04Parts || 62 + first + second > item.size()) return KV_E_READ;
    out->U32(GetU32(item, 4));
    out->U32(0);
    for (int v = 0; v < 4; ++v) out->U32(GetU32(item, 8 + 4 * v));
    out->U32(GetU32(item, 24) & 7);
    out->Raw(item.data() + 28, 24);
    out->U32(0);
    out->U32(static_cast<DWORD>(first));
    out->U32(static_cast<DWORD>(second));
    // The parts follow each other whole, as the sizes in the head say.
    out->Raw(item.data() + 62, static_cast<size_t>(first + second));
  }
  return S_OK;
}

// ---- play lists ----

HRESULT PlayList(HANDLE file, IStream* stream, DWORD count, BOOL riff64) {
  // all keeps each 24-byte item as it stands; plst keeps 12 bytes (the u32 at 0, the length, the
  // u32 at 16) only for items whose length fits 32 bits. Three items, one of length 5000000000,
  // give plst a count of 2 and 28 bytes, plus a "kv02" chunk of 76 bytes.
  Out all, plst;
  all.U32(count);
  // A placeholder count, patched below once the written segments are known.
  plst.U32(0);
  DWORD segments = 0;
  bool long64 = false;
  Bytes item;
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(stream, &item);
    if (FAILED(hr)) return hr;
    if (item.size() != 24) return KV_E_READ;
    all.Raw(item.data(), 24);
    uint64_t length = GetU64(item, 8);
    if (!Fits32(length)) {
      long64 = true;
      continue;
    }
    plst.U32(GetU32(item, 0));
    plst.U32(static_cast<DWORD>(length));
    plst.U32(GetU32(item, 16));
    ++segments;
  }
  // 64-bit RIFF: one chunk of every item as it stands.
  if (riff64) return AppendChunk(file, TRUE, 0, KVFIO_METAGUID_PLAYLIST, all.b);
  // The count is that of the segments written.
  plst.PutU32(0, segments);
  HRESULT hr = AppendChunk(file, FALSE, Four("plst"), kNoGuid, plst.b);
  if (SUCCEEDED(hr) && long64) hr = AppendChunk(file, FALSE, Four("kv02"), kNoGuid, all.b);
  return hr;
}

// ---- sampler ----

struct Loop {
  // Loops as the sampler item holds them: start and length are 64-bit, unlike in the chunks
  // written from them.
  DWORD cueId, type;
  uint64_t start, length;
  DWORD fraction, playCount;
};

// The sampler item: its 36-byte header, loops and sampler-specific data.
HRESULT ReadSampler(IStream* stream, Bytes* item, std::vector<Loop>* loops, size_t* dataAt, DWORD* dataSize) {
  // A 36-byte header with the loop count at 28 and the data size at 32, then 32 bytes per loop,
  // then the data. Two loops and 10 data bytes need at least 110 bytes; bytes past that are
  // ignored. The bound is summed in 64 bits so a large count cannot wrap.
  HRESULT hr = ReadItem(stream, item);
  if (FAILED(hr)) return hr;
  if (item->size() < 36) return KV_E_READ;
  uint64_t n = GetU32(*item, 28);
  *dataSize = GetU32(*item, 32);
  if (36 + n * 32 + *dataSize > item->size()) return KV_E_READ;
  for (uint64_t i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(36 + i * 32);
    loops->push_back({GetU32(*item, at), GetU32(*item, at + 4), GetU64(*item, at + 8), GetU64(*item, at + 16),
                      GetU32(*item, at + 24), GetU32(*item, at + 28)});
  }
  *dataAt = static_cast<size_t>(36 + n * 32);
  return S_OK;
}

// Writes the 36-byte header, 24 bytes per loop whose values fit 32 bits, then the sampler data.
// The loop end here is inclusive: start 100 and length 50 give end 149.
HRESULT Sampler(HANDLE file, IStream* stream, BOOL riff64) {
  Bytes item;
  std::vector<Loop> loops;
  size_t dataAt = 0;
  DWORD dataSize = 0;
  HRESULT hr;
  try {
    hr = ReadSampler(stream, &item, &loops, &dataAt, &dataSize);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  Out out;
  // The header is copied unchanged; only its loop count at 28 is patched below.
  out.Raw(item.data(), 36);
  DWORD written = 0;
  for (const Loop& l : loops) {
    // A loop of length 0 ends where it starts.
    uint64_t end = l.length ? l.start + l.length - 1 : l.start;
    if (!Fits32(l.start) || !Fits32(l.length) || !Fits32(end)) continue;
    out.U32(l.cueId);
    out.U32(l.type);
    out.U32(static_cast<DWORD>(l.start));
    out.U32(static_cast<DWORD>(end));
    out.U32(l.fraction);
    out.U32(l.playCount);
    ++written;
  }
  // The header's loop count is that of the loops written.
  out.PutU32(28, written);
  out.Raw(item.data() + dataAt, dataSize);
  return AppendChunk(file, riff64, Four("smpl"), KVFIO_METAGUID_SAMPLER, out.b);
}

// The AIFF instrument ("INST") and its loop markers ("MARK").
HRESULT AiffInstrument(HANDLE file, IStream* stream) {
  DWORD formSize = 0;
  // Files that are not AIFF return S_OK without reading the stream.
  if (!iff_IsAIFFFile(file, &formSize)) return S_OK;
  Bytes item;
  std::vector<Loop> loops;
  size_t dataAt = 0;
  DWORD dataSize = 0;
  HRESULT hr;
  try {
    hr = ReadSampler(stream, &item, &loops, &dataAt, &dataSize);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  // At most two loops, sustain then release; the first that needs more than
  // 32 bits ends the use of loops.
  std::vector<Loop> used;
  for (size_t i = 0; i < loops.size() && i < 2; ++i) {
    const Loop& l = loops[i];
    if (!Fits32(l.start) || !Fits32(l.length) || !Fits32(l.start + l.length)) break;
    used.push_back(l);
  }
  OutBE inst;
  inst.U8(item[12]);  // base note: the MIDI unity note
  inst.U8(0);         // detune
  inst.U8(0);         // low note
  inst.U8(127);       // high note
  inst.U8(0);         // low velocity
  inst.U8(127);       // high velocity
  inst.U16(0);        // gain
  // Marker ids are positive, as AIFF requires: 1 and 2 for the first loop.
  for (size_t i = 0; i < 2; ++i) {
    if (i < used.size()) {
      // The play mode is the loop type plus one, so type 0 becomes 1; the marker ids are 1 and 2
      // for the first loop, 3 and 4 for the second; a slot without a loop is all zeros.
      inst.U16(static_cast<WORD>(used[i].type + 1));
      inst.U16(static_cast<WORD>(2 * i + 1));
      inst.U16(static_cast<WORD>(2 * i + 2));
    } else {
      inst.U16(0);
      inst.U16(0);
      inst.U16(0);
    }
  }
  OutBE mark;
  // Two markers per loop of 16 bytes each: id, position, a length byte of 8, the eight letters and
  // a pad byte. The end marker lies at start + length, so start 100 and length 50 give markers at
  // 100 and 150.
  mark.U16(static_cast<WORD>(2 * used.size()));
  for (size_t i = 0; i < used.size(); ++i) {
    const char* names[2] = {"beg loop", "end loop"};
    DWORD positions[2] = {static_cast<DWORD>(used[i].start), static_cast<DWORD>(used[i].start + used[i].length)};
    for (int m = 0; m < 2; ++m) {
      mark.U16(static_cast<WORD>(2 * i + 1 + m));
      mark.U32(positions[m]);
      mark.U8(8);
      mark.Raw(names[m], 8);
      mark.U8(0);
    }
  }
  // Both chunks go at the end of the FORM content, which grows by them.
  const uint64_t end = static_cast<uint64_t>(formSize) + 8;
  const uint64_t oldLength = kvriffio::FileLength(file);
  if (end > oldLength) return KV_E_BADLENGTH;
  // Two 8-byte chunk heads plus both bodies; with one loop, "INST" is 20 bytes and "MARK" 34, so
  // added is 70.
  DWORD added = 8 + static_cast<DWORD>(inst.b.size()) + 8 + static_cast<DWORD>(mark.b.size());
  // Keeps the new FORM size plus its 8-byte head within 32 bits.
  if (static_cast<uint64_t>(formSize) + added > 0xFFFFFFF7ull) return KV_E_TOOBIG;
  DWORD instHead[2] = {KVIFF_INST, static_cast<DWORD>(inst.b.size())};
  DWORD markHead[2] = {KVIFF_MARK, static_cast<DWORD>(mark.b.size())};
  hr = Seek(file, static_cast<int64_t>(end)) ? S_OK : KV_E_WRITE;
  if (SUCCEEDED(hr)) hr = iff_WriteChunk(file, instHead);
  if (SUCCEEDED(hr) && !kvriffio::WriteAll(file, inst.b.data(), static_cast<DWORD>(inst.b.size()))) hr = KV_E_WRITE;
  if (SUCCEEDED(hr)) hr = iff_WriteChunk(file, markHead);
  if (SUCCEEDED(hr) && !kvriffio::WriteAll(file, mark.b.data(), static_cast<DWORD>(mark.b.size()))) hr = KV_E_WRITE;
  if (SUCCEEDED(hr)) {
    DWORD size = formSize + added;
    // The AIFF size is big-endian, so it is swapped before it is written over the old one at
    // offset 4.
    iff_ByteSwap32(&size, 1);
    if (!Seek(file, 4) || !kvriffio::WriteAll(file, &size, 4)) hr = KV_E_WRITE;
  }
  // The FORM size is written last, so after any failure the old size still holds and cutting at
  // the old end restores the file.
  if (FAILED(hr)) CutBack(file, static_cast<int64_t>(end), oldLength);
  return hr;
}

// ---- display lists ----

HRESULT DisplayList(HANDLE file, IStream* stream, BOOL riff64) {
  DWORD size = 0;
  // Only the entry header is read here; the list then reads its own payload from the stream.
  HRESULT hr = KvMetaChunks_ReadEntryHeader(stream, &size);
  if (FAILED(hr)) return hr;
  displist* list = displist_Create();
  if (!list) return E_OUTOFMEMORY;
  hr = displist_LoadFromStream(list, stream);
  int64_t end = 0;
  if (SUCCEEDED(hr)) hr = riff64 ? Riff64End(file, &end) : RiffEnd(file, &end);
  if (SUCCEEDED(hr)) {
    const uint64_t oldLength = kvriffio::FileLength(file);
    hr = Seek(file, end) ? S_OK : KV_E_WRITE;
    if (riff64) {
      uint64_t written = 0;
      if (SUCCEEDED(hr)) hr = displist64_Save(file, list, &written);
      // The RIFF size grows by exactly what the list wrote, so later appends find the new end.
      if (SUCCEEDED(hr)) hr = riff64_UpdateRIFFSize(file, static_cast<int64_t>(written));
    } else {
      DWORD written = 0;
      if (SUCCEEDED(hr)) hr = displist_Save(file, list, &written);
      if (SUCCEEDED(hr)) hr = riff_UpdateRIFFSize(file, written);
    }
    if (FAILED(hr)) CutBack(file, end, oldLength);
  }
  // Reached on every path once the list exists, failures included.
  displist_Destroy(list);
  return hr;
}

// ---- summary ----

struct SummaryText {
  DWORD id;
  Text text;
};

// A summary item {u32, FourCC id, u32 text bytes} and its text, from a buffer.
HRESULT SummaryItemOf(const Bytes& item, std::vector<SummaryText>* out) {
  // The first u32 of the item is not used; the id is at 4 and the text's byte count at 8. In a
  // 40-byte item a count of 28 passes and 30 is refused.
  if (item.size() < 12) return KV_E_READ;
  DWORD bytes = GetU32(item, 8);
  if (bytes > item.size() - 12) return KV_E_READ;
  out->push_back({GetU32(item, 4), TextOf(item.data() + 12, bytes)});
  return S_OK;
}

HRESULT WriteSummary(HANDLE file, const std::vector<SummaryText>& texts, BOOL riff64) {
  // Each 64-bit entry is the id, the byte count with terminator and the text: "Hi" takes 6 bytes
  // of text. Ids and empty texts are all kept here, unlike in the RIFF path.
  if (riff64) {
    Out out;
    out.U32(0);
    DWORD count = 0;
    for (const SummaryText& t : texts) {
      DWORD bytes = static_cast<DWORD>((t.text.size() + 1) * 2);
      if (bytes > kSummaryText64) return KV_E_READ;
      out.U32(t.id);
      out.U32(bytes);
      out.Raw(t.text.c_str(), bytes);
      ++count;
    }
    out.PutU32(0, count);
    return AppendChunk(file, TRUE, 0, KVFIO_METAGUID_SUMMARY, out.b);
  }
  // Ids of zero and empty texts are skipped; when nothing is collected, nothing is written and the
  // result is S_OK.
  KvSummary s = {0, nullptr};
  HRESULT hr = S_OK;
  for (const SummaryText& t : texts) {
    // The first text of an id stays.
    if (!t.id || t.text.empty() || SUCCEEDED(KvSummary_GetItemIndex(&s, t.id))) continue;
    hr = KvSummary_SetItem(&s, t.id, t.text.c_str());
    if (FAILED(hr)) break;
  }
  int64_t end = 0;
  if (SUCCEEDED(hr) && s.count) hr = RiffEnd(file, &end);
  if (SUCCEEDED(hr) && s.count) {
    const uint64_t oldLength = kvriffio::FileLength(file);
    DWORD written = 0;
    hr = Seek(file, end) ? S_OK : KV_E_WRITE;
    if (SUCCEEDED(hr)) hr = KvSummary_Save(file, &s, &written);
    if (SUCCEEDED(hr)) hr = riff_UpdateRIFFSize(file, written);
    if (FAILED(hr)) CutBack(file, end, oldLength);
  }
  // Frees the collected items on every path.
  KvSummary_Free(&s);
  return hr;
}

// ---- markers and regions ----

struct Marker {
  DWORD cueId;
  int64_t position, length;  // in samples
  bool region;
  Text text;
  // A marker fits only when both values are non-negative and within 32 bits; only these go into
  // "cue " and "adtl".
  bool Fits() const {
    return position >= 0 && length >= 0 && Fits32(static_cast<uint64_t>(position)) &&
           Fits32(static_cast<uint64_t>(length));
  }
};

// "labl" and "ltxt" keep their unpadded sizes; the pad byte follows them.
void SubChunk(Out* out, DWORD id, const Bytes& data) {
  // Five data bytes give a head with size 5, the five bytes and one pad byte, 14 bytes in all.
  out->U32(id);
  out->U32(static_cast<DWORD>(data.size()));
  out->Raw(data.data(), data.size());
  if (data.size() & 1) out->U8(0);
}

HRESULT WriteMarkers(HANDLE file, const std::vector<Marker>& markers, bool allowKv01, BOOL riff64) {
  // The 32-byte entry heads and texts of "kv01", also the 64-bit marker chunk.
  Out kv01;
  kv01.U32(static_cast<DWORD>(markers.size()));
  for (const Marker& m : markers) {
    // The byte count includes the terminator, which c_str supplies, so Raw stays within the text.
    DWORD bytes = static_cast<DWORD>((m.text.size() + 1) * 2);
    kv01.U32(m.cueId);
    kv01.U32(0);
    kv01.U64(static_cast<uint64_t>(m.position));
    kv01.U64(static_cast<uint64_t>(m.length));
    kv01.U32(bytes);
    kv01.U32(0);
    kv01.Raw(m.text.c_str(), bytes);
  }
  if (riff64) return AppendChunk(file, TRUE, 0, KVFIO_METAGUID_MARKERS, kv01.b);

  // Each cue point is 24 bytes: id, position, the "data" chunk id, two zero offsets and the
  // position again as the sample offset.
  Out cue, adtl;
  cue.U32(0);
  DWORD points = 0;
  bool needKv01 = false, needAdtl = false;
  for (const Marker& m : markers) {
    if (!m.Fits()) {
      needKv01 = true;
      continue;
    }
    cue.U32(m.cueId);
    cue.U32(static_cast<DWORD>(m.position));
    cue.U32(Four("data"));
    cue.U32(0);
    cue.U32(0);
    cue.U32(static_cast<DWORD>(m.position));
    ++points;
    if (m.region || !m.text.empty()) needAdtl = true;
  }
  // The count is that of the cue points written.
  cue.PutU32(0, points);
  // The "cue " chunk is appended even when no marker fits, then with a count of 0.
  HRESULT hr = AppendChunk(file, FALSE, Four("cue "), kNoGuid, cue.b);
  // LegacyMarkers passes false, so its markers that do not fit 32 bits are dropped rather than
  // kept in "kv01".
  if (SUCCEEDED(hr) && needKv01 && allowKv01) hr = AppendChunk(file, FALSE, Four("kv01"), kNoGuid, kv01.b);
  if (FAILED(hr) || !needAdtl) return hr;
  // The list type comes first, then every region's "ltxt", then every text's "labl".
  adtl.U32(Four("adtl"));
  for (const Marker& m : markers) {
    if (!m.Fits() || !m.region) continue;
    Out ltxt;
    // Cue id, length in samples, purpose "rgn ", and zero for the four 16-bit country, language,
    // dialect and code-page fields.
    ltxt.U32(m.cueId);
    ltxt.U32(static_cast<DWORD>(m.length));
    ltxt.U32(Four("rgn "));
    ltxt.Zeros(8);
    SubChunk(&adtl, Four("ltxt"), ltxt.b);
  }
  for (const Marker& m : markers) {
    if (!m.Fits() || m.text.empty()) continue;
    Out labl;
    labl.U32(m.cueId);
    // The label in the ANSI code page, with its terminator.
    std::vector<char> ansi(m.text.size() * 4 + 2);
    int n = kvwide::ToAnsi(m.text.c_str(), ansi.data(), static_cast<int>(ansi.size()));
    // When the conversion gives nothing, the label is a single zero byte.
    if (n <= 0) {
      labl.U8(0);
    } else {
      labl.Raw(ansi.data(), static_cast<size_t>(n));
    }
    SubChunk(&adtl, Four("labl"), labl.b);
  }
  return AppendChunk(file, FALSE, Four("LIST"), kNoGuid, adtl.b);
}

// Item layout: an unused u32, the cue id at 4, the 64-bit position at 8 and length at 16, the
// text's byte count at 24 and the text from 28. A marker is a region when its length is not zero.
HRESULT GenericMarkers(HANDLE file, IStream* stream, DWORD count, BOOL riff64) {
  std::vector<Marker> markers;
  Bytes item;
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(stream, &item);
    if (FAILED(hr)) return hr;
    if (item.size() < 28) return KV_E_READ;
    DWORD bytes = GetU32(item, 24);
    if (bytes > item.size() - 28) return KV_E_READ;
    Marker m;
    m.cueId = GetU32(item, 4);
    m.position = static_cast<int64_t>(GetU64(item, 8));
    m.length = static_cast<int64_t>(GetU64(item, 16));
    // Values above 63 bits are out of every range here.
    if (m.position < 0) m.position = INT64_MAX;
    if (m.length < 0) m.length = INT64_MAX;
    m.region = m.length != 0;
    m.text = TextOf(item.data() + 28, bytes);
    markers.push_back(m);
  }
  return WriteMarkers(file, markers, true, riff64);
}

}  // namespace

// ---- stream reading ----

HRESULT KvMetaChunks_Read(IStream* stream, void* buffer, ULONG n) {
  // A zero-byte read leaves the stream alone; a short read fails, so the end of the stream counts
  // as an error.
  if (n == 0) return S_OK;
  ULONG got = 0;
  HRESULT hr = stream->Read(buffer, n, &got);
  return FAILED(hr) || got != n ? KV_E_READ : S_OK;
}

HRESULT KvMetaChunks_ReadEntryHeader(IStream* stream, DWORD* payloadSize) {
  // A 28-byte head in the host's layout: its own size, which must be 28, a version that must be
  // 100, a 16-byte key that is not checked, and the payload size.
  struct {
    DWORD size, version;
    GUID key;
    DWORD dataSize;
  } head;
  HRESULT hr = KvMetaChunks_Read(stream, &head, sizeof(head));
  if (FAILED(hr)) return hr;
  if (head.size != 28 || head.version != 100) return KV_E_READ;
  *payloadSize = head.dataSize;
  return S_OK;
}

HRESULT KvMetaChunks_Skip(IStream* stream, DWORD n) {
  // Reads and drops in pieces of up to 4096 bytes: 10000 bytes go as 4096, 4096 and 1808.
  BYTE buffer[4096];
  while (n) {
    DWORD piece = n < sizeof(buffer) ? n : sizeof(buffer);
    HRESULT hr = KvMetaChunks_Read(stream, buffer, piece);
    if (FAILED(hr)) return hr;
    n -= piece;
  }
  return S_OK;
}

// Chunks that describe the audio or the file itself; RawChunks skips them so that a copy never
// adds a second one to the file.
bool KvMetaChunks_IsAudioChunk(DWORD id) {
  return id == Four("fmt ") || id == Four("data") || id == Four("fact") || id == Four("ds64") ||
         id == Four("RIFF") || id == Four("RF64");
}

// ---- writers ----

namespace {

// Kinds not listed return S_OK without reading the stream. The GUID is looked up for every kind,
// but AppendChunk uses it only for 64-bit files.
HRESULT FixedKind(HANDLE file, IStream* stream, DWORD count, KVFIO_TYPESOFMETADATA kind, BOOL riff64) {
  Out out;
  HRESULT hr;
  DWORD id = 0;
  switch (kind) {
    case KVFIO_META_SCOT: id = Four("scot"); hr = RecordOf(stream, 424, false, &out); break;
    case KVFIO_META_TLST: id = Four("tlst"); hr = ListOf(stream, count, 24, &out); break;
    case KVFIO_META_STR2: id = Four("str2"); hr = RecordOf(stream, 20, true, &out); break;
    case KVFIO_META_BMRK: id = Four("bmrk"); hr = ListOf(stream, count, 52, &out); break;
    case KVFIO_META_DTBT: id = Four("dtbt"); hr = ListOf(stream, count, 12, &out); break;
    case KVFIO_META_KV03: id = Four("kv03"); hr = Kv03Of(stream, count, &out); break;
    case KVFIO_META_KV04: id = Four("kv04"); hr = Kv04Of(stream, count, &out); break;
    case KVFIO_META_BMPI: id = Four("bmpi"); hr = RecordOf(stream, 48, true, &out); break;
    case KVFIO_META_BMPM: id = Four("bmpm"); hr = ListOf(stream, count, 56, &out); break;
    default: return S_OK;
  }
  if (FAILED(hr)) return hr;
  return AppendChunk(file, riff64, id, *KvFMMeta_GuidFromKind(kind), out.b);
}

// Raw chunks: each item is a whole RIFF chunk, copied as it stands to the end
// of the RIFF content, with a pad byte after an odd size so that the chunks
// after it stay aligned.
HRESULT RawChunks(HANDLE file, IStream* stream, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    DWORD size = 0;
    HRESULT hr = KvMetaChunks_ReadEntryHeader(stream, &size);
    if (FAILED(hr)) return hr;
    // The entry must hold at least the chunk's 8-byte head, and the chunk's own size must fit in
    // the rest. An entry of 100 bytes with a chunk size of 81 has pad 1 and rest 11, and the file
    // grows by 90.
    if (size < 8) return KV_E_READ;
    DWORD head[2];
    hr = KvMetaChunks_Read(stream, head, 8);
    if (FAILED(hr)) return hr;
    if (head[1] > size - 8) return KV_E_READ;
    DWORD rest = size - 8 - head[1];
    // Audio chunks are skipped whole: the size - 8 bytes left after the head.
    if (KvMetaChunks_IsAudioChunk(head[0])) {
      hr = KvMetaChunks_Skip(stream, size - 8);
      if (FAILED(hr)) return hr;
      continue;
    }
    int64_t end = 0;
    // The end is looked up again for each chunk, since every append moves it.
    hr = RiffEnd(file, &end);
    if (FAILED(hr)) return hr;
    const uint64_t oldLength = kvriffio::FileLength(file);
    DWORD pad = head[1] & 1;
    if (static_cast<uint64_t>(head[1]) + pad + 8 > 0xFFFFFFF0ull) return KV_E_TOOBIG;
    hr = Seek(file, end) && kvriffio::WriteAll(file, head, 8) ? S_OK : KV_E_WRITE;
    BYTE* buffer = new (std::nothrow) BYTE[kPiece];
    if (!buffer) hr = E_OUTOFMEMORY;
    for (DWORD left = head[1]; SUCCEEDED(hr) && left;) {
      DWORD piece = left < kPiece ? left : kPiece;
      hr = KvMetaChunks_Read(stream, buffer, piece);
      if (SUCCEEDED(hr) && !kvriffio::WriteAll(file, buffer, piece)) hr = KV_E_WRITE;
      left -= piece;
    }
    delete[] buffer;
    if (SUCCEEDED(hr) && pad) {
      BYTE zero = 0;
      if (!kvriffio::WriteAll(file, &zero, 1)) hr = KV_E_WRITE;
    }
    // The RIFF size grows by the data, its pad and the 8-byte head.
    if (SUCCEEDED(hr)) hr = riff_UpdateRIFFSize(file, static_cast<int64_t>(head[1]) + pad + 8);
    // Skips the entry's bytes past the chunk so the next entry header is read where it starts.
    if (SUCCEEDED(hr)) hr = KvMetaChunks_Skip(stream, rest);
    if (FAILED(hr)) {
      // Only the chunk in progress is cut away; chunks appended before it stay.
      CutBack(file, end, oldLength);
      return hr;
    }
  }
  return S_OK;
}

// All items are read and checked before anything is written, so a bad item leaves the file
// unchanged.
HRESULT GenericSummary(HANDLE file, IStream* stream, DWORD count, BOOL riff64) {
  std::vector<SummaryText> texts;
  Bytes item;
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(stream, &item);
    if (SUCCEEDED(hr)) hr = SummaryItemOf(item, &texts);
    if (FAILED(hr)) return hr;
  }
  return WriteSummary(file, texts, riff64);
}

// The stream is rewound to a 12-byte header with the count at index 2. Each record is 28 bytes,
// with the time in nanoseconds at 4, the span at 12, a region flag at 20 and the text's byte count
// at 24, and its text follows. Cue ids are numbered from 1.
HRESULT LegacyMarkers(HANDLE file, IStream* stream, unsigned long rate, BOOL riff64) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return KV_E_READ;
  DWORD header[3];
  HRESULT hr = KvMetaChunks_Read(stream, header, sizeof(header));
  if (FAILED(hr)) return hr;
  if (header[2] == 0) return S_OK;
  // Without a sample rate every marker would land on sample 0.
  if (rate == 0) return E_INVALIDARG;
  std::vector<Marker> markers;
  Bytes record, text;
  for (DWORD i = 0; i < header[2]; ++i) {
    hr = ReadBytes(stream, 28, &record);
    if (FAILED(hr)) return hr;
    DWORD bytes = GetU32(record, 24);
    hr = ReadBytes(stream, bytes, &text);
    if (FAILED(hr)) return hr;
    int64_t time = static_cast<int64_t>(GetU64(record, 4)), span = static_cast<int64_t>(GetU64(record, 12));
    Marker m;
    m.cueId = i + 1;
    // Sums past 64 bits saturate; such markers fit no chunk and are left out.
    m.position = KvNanoToSamples(time, rate);
    // Both ends are converted the same way and the length is their difference, so the region ends
    // on the sample its end time converts to.
    m.length = SaturatedSub(KvNanoToSamples(SaturatedAdd(time, span), rate), m.position);
    m.region = GetU32(record, 20) != 0;
    m.text = TextOf(text.data(), bytes);
    markers.push_back(m);
  }
  return WriteMarkers(file, markers, false, riff64);
}

// Each item has a 12-byte head with the id at 4 and the text's byte count at 8, and its text
// follows.
HRESULT LegacySummary(HANDLE file, IStream* stream, BOOL riff64) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return KV_E_READ;
  DWORD header[3];
  HRESULT hr = KvMetaChunks_Read(stream, header, sizeof(header));
  if (FAILED(hr)) return hr;
  if (header[2] == 0) return S_OK;
  std::vector<SummaryText> texts;
  Bytes head, text;
  for (DWORD i = 0; i < header[2]; ++i) {
    hr = ReadBytes(stream, 12, &head);
    if (SUCCEEDED(hr)) hr = ReadBytes(stream, GetU32(head, 8), &text);
    if (FAILED(hr)) return hr;
    texts.push_back({GetU32(head, 4), TextOf(text.data(), static_cast<DWORD>(text.size()))});
  }
  return WriteSummary(file, texts, riff64);
}

}  // namespace

HRESULT KvMetaChunks_WriteGeneric(HANDLE file, IStream* stream, DWORD count, KVFIO_TYPESOFMETADATA kind,
                                  BOOL riff64, BOOL asAiff) {
  // A missing stream or a zero count writes nothing and reads nothing.
  if (!stream || count == 0) return S_OK;
  try {
    switch (kind) {
      case KVFIO_META_SUMMARY: return GenericSummary(file, stream, count, riff64);
      case KVFIO_META_MARKERS: return GenericMarkers(file, stream, count, riff64);
      case KVFIO_META_PLAYLIST: return PlayList(file, stream, count, riff64);
      // The display list ignores count and reads one entry.
      case KVFIO_META_DISPLAY: return DisplayList(file, stream, riff64);
      case KVFIO_META_SAMPLER: return asAiff ? AiffInstrument(file, stream) : Sampler(file, stream, riff64);
      // Raw chunks are not written to 64-bit files, and their stream is not read.
      case KVFIO_META_RAW: return riff64 ? S_OK : RawChunks(file, stream, count);
      default: return FixedKind(file, stream, count, kind, riff64);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT KvMetaChunks_WriteLegacyMarkers(HANDLE file, IStream* stream, unsigned long rate, BOOL riff64) {
  // Without a stream nothing is written; a zero rate is refused only once the header lists
  // markers.
  if (!stream) return S_OK;
  try {
    return LegacyMarkers(file, stream, rate, riff64);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT KvMetaChunks_WriteLegacySummary(HANDLE file, IStream* stream, BOOL riff64) {
  // Without a stream nothing is written; a header count of zero also writes nothing.
  if (!stream) return S_OK;
  try {
    return LegacySummary(file, stream, riff64);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
