// The metadata set: its maps, the first-value-stays rules, the loaders of the
// host streams and the conversions between pictures, SMFMF data, opaque host
// records and entries.
#include "metadataset.h"

#include <cstring>
#include <sstream>

#include "filestream.h"
#include "metablocks.h"
#include "textencoding.h"

namespace fileutil {

// Entries under this GUID hold picture blocks: ImportPictures parses them, and ExportPictures and
// TakePicturesAsEntries add them.
const GUID kPictureEntryGuid = {0x20636970, 0xACF2, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
const GUID kSmfmfEntryGuid = {0x6D666D73, 0xACF2, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};

// SMFMF items are stored in the generic-item multimap under this exact MIME type, and ExportSmfmf
// finds them by an exact, case-sensitive key match.
const wchar_t kSmfmfMimeType[] = L"Application/SMFMF";
const wchar_t kSmfmfDescription[] = L"USR_SMFMF";
// GenericItemToEntry accepts an item only when its MIME type equals this text exactly.
const wchar_t kBinaryEntryMimeType[] = L"application/binary";
const wchar_t kBinaryEntryPrefix[] = L"ORVANE_";
const wchar_t kNoDescriptionName[] = L"NO_DESCRIPTION";

// Data read from files and streams grows by at most this much at a time, so
// that a size claimed by the source never allocates more than really arrives.
static const uint32_t kReadBlock = 65536;

// memcmp compares the GUID's bytes as they lie in memory, so multi-byte fields compare by their
// stored bytes, not their numeric value; the map only needs this order to be consistent.
bool GuidByteLess::operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// Only a null buffer or a null count pointer fails; past the end the call answers S_OK with 0
// bytes, which ReadExact treats as running dry.
HRESULT MemoryByteSource::Read(void* buffer, uint32_t requested, uint32_t* delivered) {
  if (!buffer || !delivered) return E_FAIL;
  // position_ only ever advances by n, which is at most what is left, so it never passes size_.
  // Example: size 10, position 8, request 5 gives n = 2, and the next read delivers 0.
  size_t left = position_ < size_ ? size_ - position_ : 0;
  size_t n = requested < left ? requested : left;
  if (n) std::memcpy(buffer, bytes_ + position_, n);
  position_ += n;
  *delivered = uint32_t(n);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Reading helpers

// Reads exactly `count` bytes (several reads when the source hands out less
// at a time); false when the source fails or runs dry first.
static bool ReadExact(IMetaByteSource& source, void* buffer, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count) {
    uint32_t got = 0;
    HRESULT hr = source.Read(p, count, &got);
    // A zero count would loop forever on a source that keeps answering S_OK, and a count above the
    // request would push p past the buffer, so both end the read as a failure.
    if (FAILED(hr) || got == 0 || got > count) return false;
    p += got;
    count -= got;
  }
  return true;
}

// Reads `count` bytes into `out`, growing it only as bytes arrive.
static bool ReadBytes(IMetaByteSource& source, uint64_t count, ByteVector& out) {
  out.clear();
  while (count) {
    // Example: count 150000 is read as 65536, 65536, then 18928, and the vector grows only after
    // each step arrives whole.
    uint32_t step = count < kReadBlock ? uint32_t(count) : kReadBlock;
    size_t at = out.size();
    out.resize(at + step);
    if (!ReadExact(source, out.data() + at, step)) {
      // On failure the caller gets an empty vector, never part of the bytes.
      out.clear();
      return false;
    }
    count -= step;
  }
  return true;
}

// The whole file; false when it cannot be opened or read.
static bool ReadWholeFile(const wchar_t* path, ByteVector& out) {
  out.clear();
  if (!path) return false;
  ifstream in(path, 1024, kGenericRead, kReadSharing, nullptr, kOpenExisting, kFlagsRandomAccess, nullptr);
  if (!in.is_open()) return false;
  char block[4096];
  for (;;) {
    in.read(block, sizeof(block));
    std::streamsize got = in.gcount();
    if (got > 0) out.insert(out.end(), block, block + got);
    // A short last read sets the stream's state, but its bytes are appended before the loop ends.
    if (!in) break;
  }
  // The file counts as read only when the loop stopped at end of file and the buffer saw no error;
  // on false, `out` may still hold the bytes read before the failure.
  return in.eof() && !in.GetBuffer()->HadError();
}

// ---------------------------------------------------------------------------
// The maps

void MetaDataSet::Clear() {
  pictures_.clear();
  texts_.clear();
  genericItems_.clear();
  entries_.clear();
}

bool MetaDataSet::IsEmpty() const {
  return pictures_.empty() && texts_.empty() && genericItems_.empty() && entries_.empty();
}

// Generic items and entries are kept.
void MetaDataSet::ClearTextsAndPictures() {
  texts_.clear();
  pictures_.clear();
}

std::wstring MetaDataSet::GetSummaryText(uint32_t id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::wstring() : it->second;
}

bool MetaDataSet::HasSummaryText(uint32_t id) const { return texts_.count(id) != 0; }

void MetaDataSet::SetSummaryText(uint32_t id, const std::wstring& text) {
  // Id 0 is never stored, and emplace leaves an existing text unchanged.
  if (id == 0) return;
  texts_.emplace(id, text);  // an id already present keeps its text
}

void MetaDataSet::SetSummaryText(uint32_t id, std::wstring&& text) {
  // The id is checked before emplace so that a rejected text is never moved from and the caller's
  // string stays whole.
  if (id == 0 || texts_.count(id)) return;
  texts_.emplace(id, std::move(text));
}

uint32_t MetaDataSet::TextsByteSize() const {
  uint64_t total = 0;
  // Example: texts "ab" and "" give (2+1)×2 + (0+1)×2 = 8; a sum past 32 bits is clamped to
  // 0xFFFFFFFF.
  for (const auto& t : texts_) total += (uint64_t(t.second.size()) + 1) * 2;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
}

bool MetaDataSet::MergeTexts(const MetaDataSet& other) {
  bool differ = false;
  // The first pass marks a difference when a text of this set is missing from `other` or differs
  // from its text there.
  for (const auto& t : texts_) {
    auto it = other.texts_.find(t.first);
    if (it == other.texts_.end() || it->second != t.second) differ = true;
  }
  for (const auto& t : other.texts_) {
    // The second pass adds the ids this set lacks, and an added id also counts as a difference.
    // Example: {1:"a"} merged with {1:"b", 2:"c"} becomes {1:"a", 2:"c"} and answers true.
    if (texts_.emplace(t.first, t.second).second) differ = true;
  }
  return differ || !pictures_.empty() || !genericItems_.empty() || !entries_.empty();
}

void MetaDataSet::DumpTexts(std::wostream& out) const {
  for (const auto& t : texts_) {
    // The id's bytes are written from lowest to highest, so id 0x41424344 is written as "DCBA".
    for (int i = 0; i < 4; ++i) out.put(wchar_t(uint8_t(t.first >> (8 * i))));
    out << L" = \"" << t.second << L'"' << L'\n';
  }
}

// ---------------------------------------------------------------------------
// Pictures

void MetaDataSet::AddPicture(const PictureRecord& record) { pictures_.emplace(record.type, record); }

// The count check keeps a rejected record from being moved from.
void MetaDataSet::AddPicture(PictureRecord&& record) {
  if (pictures_.count(record.type)) return;
  // The key is copied out before the record is moved into the map.
  const uint32_t type = record.type;
  pictures_.emplace(type, std::move(record));
}

void MetaDataSet::AddPicture(const std::wstring& mimeType, const uint8_t* data, size_t size, uint32_t type) {
  // A taken type returns before the data is copied.
  if (pictures_.count(type)) return;
  PictureRecord record;
  record.type = type;
  record.mimeType = mimeType;
  if (data && size) record.data.assign(data, data + size);
  AddPicture(record);
}

void MetaDataSet::AddPicture(const std::wstring& mimeType, const std::wstring& description, std::istream& in,
                             uint32_t count, uint32_t type) {
  // A taken type returns before reading, so the stream is not consumed.
  if (pictures_.count(type)) return;
  PictureRecord record;
  record.type = type;
  record.mimeType = mimeType;
  record.description = description;
  // A picture cut short by the stream would be a damaged image: it is not kept.
  while (record.data.size() < count) {
    // Example: count 100000 over a stream of 70000 bytes reads 65536, then asks for 34464, gets
    // 4464 and returns with nothing added; the stream stays advanced by the bytes it delivered.
    size_t step = count - record.data.size();
    if (step > kReadBlock) step = kReadBlock;
    size_t at = record.data.size();
    record.data.resize(at + step);
    in.read(reinterpret_cast<char*>(record.data.data() + at), std::streamsize(step));
    if (size_t(in.gcount()) != step) return;
  }
  AddPicture(record);
}

bool MetaDataSet::AddPictureFromFile(const wchar_t* path) {
  if (!path) return false;
  std::wstring p(path);
  // A path holding any backslash is cut at its last backslash; the forward slash is searched only
  // when there is none.
  size_t cut = p.find_last_of(L'\\');
  if (cut == std::wstring::npos) cut = p.find_last_of(L'/');
  size_t nameStart = cut == std::wstring::npos ? 0 : cut + 1;
  // The number that starts the file name is the picture type.
  uint64_t type = 0;
  // Example: "12cover.jpg" gives type 12 and "cover.jpg" gives 0; an overlong number is held at
  // 0xFFFFFFFF, so the 64-bit value cannot overflow.
  for (size_t i = nameStart; i < p.size() && p[i] >= L'0' && p[i] <= L'9'; ++i) {
    type = type * 10 + uint32_t(p[i] - L'0');
    if (type > 0xFFFFFFFFu) type = 0xFFFFFFFFu;
  }
  size_t dot = p.find_last_of(L'.');
  // Example: "a.b.png" gives "image/png"; a path with no dot gives "image/".
  std::wstring mime = L"image/" + (dot == std::wstring::npos ? std::wstring() : p.substr(dot + 1));
  PictureRecord record;
  record.type = uint32_t(type);
  record.mimeType = mime;
  // A file that cannot be read adds no (empty) picture that would block a real one.
  if (!ReadWholeFile(path, record.data)) return false;
  AddPicture(record);
  return true;
}

bool MetaDataSet::SavePictures(const std::wstring& folder, const std::wstring& baseName) const {
#ifdef _WIN32
  const wchar_t separator = L'\\';
#else
  const wchar_t separator = L'/';
#endif
  bool ok = true;
  for (const auto& entry : pictures_) {
    const PictureRecord& pic = entry.second;
    size_t slash = pic.mimeType.find(L'/');
    // The file name needs the subtype after the slash.
    if (slash == std::wstring::npos) continue;
    // Example: folder "out", base "song", empty description, type 3 and "image/jpeg" give
    // "out\song.NO_DESCRIPTION.3.jpeg" on Windows.
    std::wstring name = folder + separator + baseName + L'.' +
                        (pic.description.empty() ? std::wstring(kNoDescriptionName) : pic.description) + L'.' +
                        std::to_wstring(pic.type) + L'.' + pic.mimeType.substr(slash + 1);
    // The create mode used here replaces an existing file of that name.
    ofstream out(name.c_str(), 65536, kGenericWrite, 0, nullptr, kCreateAlways, kFlagsNormal, nullptr);
    if (!out.is_open()) {
      ok = false;
      continue;
    }
    if (!pic.data.empty()) out.write(reinterpret_cast<const char*>(pic.data.data()), std::streamsize(pic.data.size()));
    bool written = bool(out);
    // Both the write state and the close result count, and a failed picture does not stop the loop
    // from writing the rest.
    if (!out.close() || !written) ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Generic items

void MetaDataSet::AddGenericItem(const GenericItem& item) { genericItems_.emplace(item.mimeType, item); }

// One terminated string of a GEOB body starting at `at`; false without a terminator.
static bool TakeEncodedString(const ByteVector& body, size_t& at, uint8_t encoding, std::wstring& out) {
  // Encodings 1 and 2 use two-byte units and end with a zero pair found at an even offset from
  // `at`; the other encodings end at a single zero byte.
  bool wide = encoding == 1 || encoding == 2;
  size_t end = at;
  if (wide) {
    while (end + 1 < body.size() && !(body[end] == 0 && body[end + 1] == 0)) end += 2;
    if (end + 1 >= body.size()) return false;
  } else {
    while (end < body.size() && body[end] != 0) ++end;
    if (end >= body.size()) return false;
  }
  ByteVector bytes(body.begin() + ptrdiff_t(at), body.begin() + ptrdiff_t(end));
  // Encoding 2 is decoded as UTF-16BE, and encoding 3 with the UTF-8 code page.
  if (encoding == 2)
    Utf16BEBytesToString(out, bytes);
  else
    BytesToString(out, bytes, encoding == 3 ? kCodePageUtf8 : kCodePageLatin1);
  // `at` moves past the terminator, to where the next field starts.
  at = end + (wide ? 2 : 1);
  return true;
}

bool MetaDataSet::AddGenericItemFromFile(const wchar_t* path) {
  ByteVector body;
  // An empty file is refused, because byte 0 must be the encoding.
  if (!ReadWholeFile(path, body) || body.empty()) return false;
  uint8_t encoding = body[0];
  size_t at = 1;
  GenericItem item;
  // The MIME type is always read as single-byte text, whatever the encoding byte says.
  if (!TakeEncodedString(body, at, 0, item.mimeType)) return false;
  if (!TakeEncodedString(body, at, encoding, item.fileName)) return false;
  if (!TakeEncodedString(body, at, encoding, item.description)) return false;
  // Whatever follows the three strings is the data, which may be empty.
  item.data.assign(body.begin() + ptrdiff_t(at), body.end());
  // The generic-item map is a multimap, so unlike pictures and texts, items with the same MIME
  // type are all kept.
  AddGenericItem(item);
  return true;
}

bool MetaDataSet::AddSmfmfFile(const wchar_t* path) {
  ByteVector bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  // An empty file still adds an SMFMF item with no data.
  AddSmfmf(bytes);
  return true;
}

void MetaDataSet::AddSmfmf(const ByteVector& bytes) {
  GenericItem item;
  item.mimeType = kSmfmfMimeType;
  item.description = kSmfmfDescription;
  item.data = bytes;
  AddGenericItem(item);
}

// ---------------------------------------------------------------------------
// Entries

void MetaDataSet::AddEntry(const GUID& guid, const ByteVector& bytes) { entries_.emplace(guid, bytes); }

void MetaDataSet::AddEntryFromSource(const GUID& guid, IMetaByteSource& source) {
  source.Rewind();
  ByteVector bytes;
  uint8_t block[4096];
  // A host stream may answer S_OK with nothing at its end: a read that
  // delivers nothing ends the loop as well.
  for (;;) {
    uint32_t got = 0;
    HRESULT hr = source.Read(block, sizeof(block), &got);
    if (FAILED(hr)) break;
    // A source that reports more bytes than were asked for is held to the buffer size.
    if (got > sizeof(block)) got = sizeof(block);
    bytes.insert(bytes.end(), block, block + got);
    // A status such as S_FALSE ends the loop only after its bytes have been kept.
    if (hr != S_OK || got == 0) break;
  }
  // A source that delivered nothing still adds an empty entry.
  AddEntry(guid, bytes);
}

uint32_t MetaDataSet::CountEntries(const GUID& guid) const { return uint32_t(entries_.count(guid)); }

uint64_t MetaDataSet::EntriesByteSize(const GUID& guid) const {
  uint64_t total = 0;
  auto range = entries_.equal_range(guid);
  for (auto it = range.first; it != range.second; ++it) total += it->second.size();
  return total;
}

void MetaDataSet::CopyEntries(EntryMap& destination) const {
  // Entries already in the destination stay, and equal GUIDs are added beside them.
  for (const auto& e : entries_) destination.emplace(e.first, e.second);
}

void MetaDataSet::TakeEntries(MetaDataSet& other, const GUID& guid) {
  // The old entries under `guid` go first, so only those of `other` remain.
  entries_.erase(guid);
  auto range = other.entries_.equal_range(guid);
  // A multimap inserts each equal key at the end of its range, so the taken entries keep `other`'s
  // order.
  for (auto it = range.first; it != range.second; ++it) entries_.emplace(guid, std::move(it->second));
  // The moved-from vectors left in `other` are removed here.
  other.entries_.erase(guid);
}

void MetaDataSet::LoadSummarySource(IMetaByteSource& source) {
  source.Rewind();
  uint8_t header[kSummaryHeaderSize];
  if (!ReadExact(source, header, sizeof(header))) return;
  // Only the item count at offset 8 is used; the header's size and version words are not checked.
  uint32_t count = GetLE32(header + 8);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t item[kSummaryItemSize];
    if (!ReadExact(source, item, sizeof(item))) return;
    uint32_t id = GetLE32(item + 4);
    uint32_t bytes = GetLE32(item + 8);
    ByteVector text;
    // A one-byte text is read and dropped so that the next item is found.
    if (!ReadBytes(source, bytes, text)) return;
    // Texts of 0 or 1 bytes have been read, keeping the stream aligned on the next item, but are
    // not stored.
    if (bytes <= 1) continue;
    std::wstring value;
    // Bytes are paired little-endian, and an odd last byte is dropped. Example: 'H',0,'i',0,0,0
    // gives "Hi" plus a NUL, and the single trailing NUL is removed below.
    for (size_t k = 0; k + 1 < text.size(); k += 2) value.push_back(wchar_t(text[k] | (text[k + 1] << 8)));
    if (!value.empty() && value.back() == 0) value.pop_back();
    // This goes through SetSummaryText, so id 0 is dropped and an id already present keeps its
    // text.
    SetSummaryText(id, value);
  }
}

void MetaDataSet::LoadGenericSource(IMetaByteSource& source) {
  source.Rewind();
  uint8_t header[kGenericHeaderSize];
  if (!ReadExact(source, header, sizeof(header))) return;
  // The count is read as signed, so a count with its top bit set is negative and no record is
  // read.
  int32_t count = int32_t(GetLE32(header + 8));
  for (int32_t i = 0; i < count; ++i) {
    uint8_t record[kGenericEntrySize];
    if (!ReadExact(source, record, sizeof(record))) return;
    GUID guid;
    // The GUID's 16 bytes at offset 8 are copied exactly as the stream holds them; the data size
    // follows at offset 24.
    std::memcpy(&guid, record + 8, sizeof(GUID));
    ByteVector data;
    if (!ReadBytes(source, GetLE32(record + 24), data)) return;
    AddEntry(guid, data);
  }
}

// ---------------------------------------------------------------------------
// Conversions

void MetaDataSet::ImportPictures() {
  auto range = entries_.equal_range(kPictureEntryGuid);
  for (auto it = range.first; it != range.second; ++it) {
    PictureRecord record;
    // A block that does not parse is skipped, and a picture type already present keeps its
    // picture.
    if (ReadPictureBlock(it->second.data(), it->second.size(), record)) AddPicture(record);
  }
}

void MetaDataSet::ExportPictures() {
  for (const auto& p : pictures_) {
    ByteVector block;
    // The pictures stay in the set, and a picture whose block would pass 4 GB adds no entry.
    if (MakePictureBlock(p.second, block)) AddEntry(kPictureEntryGuid, block);
  }
}

void MetaDataSet::TakePicturesAsEntries() {
  while (!pictures_.empty()) {
    ByteVector block;
    if (MakePictureBlock(std::move(pictures_.begin()->second), block))
      entries_.emplace(kPictureEntryGuid, std::move(block));
    // The picture is erased even when its block could not be made, so the loop always ends and
    // such a picture is dropped.
    pictures_.erase(pictures_.begin());
  }
}

void MetaDataSet::ImportSmfmf() {
  auto range = entries_.equal_range(kSmfmfEntryGuid);
  for (auto it = range.first; it != range.second; ++it) {
    ByteVector data;
    if (ReadSmfmfBlock(it->second.data(), it->second.size(), data)) AddSmfmf(data);
  }
}

void MetaDataSet::ExportSmfmf() {
  auto range = genericItems_.equal_range(kSmfmfMimeType);
  for (auto it = range.first; it != range.second; ++it) {
    ByteVector block;
    if (MakeSmfmfBlock(it->second.data, block)) AddEntry(kSmfmfEntryGuid, block);
  }
}

void MetaDataSet::ExportGenericEntries() {
  std::vector<std::pair<GUID, ByteVector>> found;
  for (const auto& g : genericItems_) {
    GUID guid;
    ByteVector bytes;
    // Items that are not opaque host records are skipped, and all items stay in the set.
    if (GenericItemToEntry(g.second, guid, bytes)) found.emplace_back(guid, bytes);
  }
  for (const auto& f : found) AddEntry(f.first, f.second);
}

GenericItem EntryToGenericItem(const GUID& guid, const ByteVector& bytes) {
  GenericItem item;
  std::wstring text = GuidToString(guid);
  item.mimeType = kBinaryEntryMimeType;
  item.description = kBinaryEntryPrefix + text;
  item.fileName = text + L".bin";
  item.data = bytes;
  return item;
}

bool GenericItemToEntry(const GenericItem& item, GUID& guid, ByteVector& bytes) {
  // A refused item leaves `guid` as GUID_NULL.
  guid = GUID();
  if (item.mimeType != kBinaryEntryMimeType) return false;
  const std::wstring prefix(kBinaryEntryPrefix);
  // A description shorter than the prefix compares unequal, so it is refused.
  if (item.description.compare(0, prefix.size(), prefix) != 0) return false;
  if (!StringToGuid(item.description.substr(prefix.size()), guid)) return false;
  // GUID_NULL is refused as a record key.
  if (KvGuidEquals(guid, GUID())) return false;
  bytes = item.data;
  return true;
}

std::wstring GuidToString(const GUID& guid) {
  std::wostringstream out;
  WriteGuid(out, guid);
  return out.str();
}

bool StringToGuid(const std::wstring& text, GUID& guid) {
  guid = GUID();
  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": anything else is refused.
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    wchar_t c = text[i];
    // Dashes must stand at 9, 14, 19 and 24, as in "{01234567-89ab-cdef-0123-456789abcdef}"; hex
    // digits of either case are accepted.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (dash ? c != L'-' : !hex) return false;
  }
  std::wistringstream in(text);
  // The shape is checked above, before ReadGuid parses the text.
  ReadGuid(in, guid);
  return true;
}

}  // namespace fileutil
