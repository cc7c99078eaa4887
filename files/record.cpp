// The records of a write: their names, their layout (encoded and decoded),
// the hashes of a file's blocks, and the reading and removing of a record.
#include "record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "widetext.h"

namespace fileutil {

namespace {

// The longest name a folder entry takes, in bytes of its UTF-8 form: 255 on
// the volumes of both systems (Windows counts 255 UTF-16 units, never fewer
// than the UTF-8 bytes; Wine's names are the Unix volume's UTF-8 ones).
const size_t kNameLimit = 255;
// The longest record ending.
const size_t kLongestEnding = 12;  // ".vog-partial"

// The name of the record `ending` beside `path`: "<path><ending>" where that
// fits the volume's name limit, else the start of the file's name, a '~' and
// the hash of the whole name in 16 hex digits, then the ending: the same name
// for every writer and reader of that file, and one a name that fits never
// takes (it is at least as long as the limit less the longest ending). The
// record itself proves the file it serves (its identity and content).
std::wstring RecordName(const std::wstring& path, const wchar_t* ending) {
  const size_t slash = path.find_last_of(L"/\\");
  const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const std::wstring name = path.substr(start);
  std::string utf8;
  WideToUtf8(name, utf8);
  if (utf8.size() + kLongestEnding <= kNameLimit) return path + ending;
  const uint64_t hash = records::HashOf(utf8.data(), utf8.size());
  wchar_t digits[16];
  for (int i = 0; i < 16; ++i) digits[i] = L"0123456789abcdef"[(hash >> (60 - 4 * i)) & 15];
  // The start of the name, whole characters only, as long as it fits.
  const size_t room = kNameLimit - kLongestEnding - 17;
  std::wstring head;
  size_t bytes = 0;
  for (size_t i = 0; i < name.size();) {
    const bool pair = name[i] >= 0xD800 && name[i] < 0xDC00 && i + 1 < name.size();
    const size_t units = pair ? 2 : 1, cost = pair ? 4 : name[i] < 0x80 ? 1 : name[i] < 0x800 ? 2 : 3;
    if (bytes + cost > room) break;
    head.append(name, i, units);
    bytes += cost;
    i += units;
  }
  std::wstring shortName = path.substr(0, start);
  shortName += head;
  shortName += L'~';
  shortName.append(digits, 16);
  shortName += ending;
  return shortName;
}

}  // namespace

std::wstring PartialRecordPath(const std::wstring& path) { return RecordName(path, L".vog-partial"); }
std::wstring BackupPath(const std::wstring& path) { return RecordName(path, L".vog-backup"); }
std::wstring CheckRecordPath(const std::wstring& path) { return RecordName(path, L".vog-check"); }
std::wstring UndoRecordPath(const std::wstring& path) { return RecordName(path, L".vog-undo"); }
std::wstring RecordBase(const wchar_t* path) { return FollowLinks(path); }

HRESULT WriteFailure(bool diskFull) { return diskFull ? KV_E_DISKFULL : E_FAIL; }

namespace records {

namespace {

void Put(std::string& out, uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = char(v >> (8 * i));
  out.append(bytes, 8);
}

bool EndsWith(const std::wstring& text, const wchar_t* end) {
  const size_t n = std::wcslen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

bool WriteAll(FileHandle file, const void* bytes, uint32_t count) {
  uint32_t written = 0;
  return FileWrite(file, bytes, count, written) && written == count;
}

bool ReadAll(FileHandle file, void* bytes, uint32_t count) {
  uint32_t got = 0;
  return FileRead(file, bytes, count, got) && got == count;
}

HRESULT LastFailure() { return WriteFailure(LastWriteFoundDiskFull()); }

uint64_t HashOf(const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

Ranges Ordered(Ranges ranges, uint64_t clamp) {
  Ranges out;
  for (auto& range : ranges) range.second = std::min(std::max(range.first, range.second), clamp);
  std::sort(ranges.begin(), ranges.end());
  for (const auto& range : ranges) {
    if (range.second <= range.first) continue;
    if (!out.empty() && range.first < out.back().second)
      out.back().second = std::max(out.back().second, range.second);
    else
      out.push_back(range);
  }
  return out;
}

std::string Encode(const Record& r) {
  // Its whole length first: the bytes of the ranges are a few megabytes
  // when a large table lies in one, not to be moved at every doubling.
  size_t length = 8 + 7 * 8 + 3 * 8;
  for (size_t i = 0; i < r.ranges.size(); ++i) length += 4 * 8 + r.olds[i].size() + r.news[i].size();
  length += 8 * (r.oldHashes.size() + r.newHashes.size());
  std::string out(kTag, 8);
  out.reserve(length);
  for (uint64_t v : {r.kind, r.identity.runtime, r.identity.index, r.oldSize, r.newSize, r.blockSize,
                     uint64_t(r.ranges.size())})
    Put(out, v);
  for (size_t i = 0; i < r.ranges.size(); ++i) {
    Put(out, r.ranges[i].first);
    Put(out, r.ranges[i].second);
    for (const std::string* bytes : {&r.olds[i], &r.news[i]}) {
      Put(out, bytes->size());
      out += *bytes;
    }
  }
  for (const std::vector<uint64_t>* list : {&r.oldHashes, &r.newHashes}) {
    Put(out, list->size());
    for (uint64_t h : *list) Put(out, h);
  }
  Put(out, HashOf(out.data(), out.size()));
  return out;
}

std::vector<uint64_t> BlockEnds(const Record& r) {
  std::vector<uint64_t> ends;
  const uint64_t span = r.Span();
  if (span == 0) return ends;
  // The cuts inside the span, in order, joined to the multiples of the block
  // size as they come (a gigabyte has a quarter of a million blocks).
  uint64_t cuts[2] = {r.oldSize, r.Planned() ? r.newSize : r.oldSize};
  if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
  ends.reserve(size_t(span / r.blockSize) + 3);
  size_t c = 0;
  for (uint64_t at = r.blockSize;; at += r.blockSize) {
    const uint64_t end = std::min(at, span);
    for (; c < 2 && cuts[c] <= end; ++c)
      if (cuts[c] > 0 && cuts[c] < end && (ends.empty() || cuts[c] > ends.back())) ends.push_back(cuts[c]);
    ends.push_back(end);
    if (end == span) break;
  }
  return ends;
}

size_t NewBlocks(const Record& r) {
  size_t n = 0;
  if (r.Planned())
    for (uint64_t end : BlockEnds(r))
      if (end <= r.newSize) ++n;
  return n;
}

bool OlderLayout(const std::string& bytes) {
  for (const char* tag : kOlderTags)
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), tag, 8) == 0) return true;
  return false;
}

bool Decode(const std::string& bytes, Record& r) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), kTag, 8) != 0) return false;
  Reader in{bytes, 8};
  uint64_t sum = 0;
  for (int i = 7; i >= 0; --i) sum = (sum << 8) | uint8_t(bytes[bytes.size() - 8 + size_t(i)]);
  if (HashOf(bytes.data(), bytes.size() - 8) != sum) return false;
  uint64_t n = 0;
  if (!in.Get(r.kind) || !in.Get(r.identity.runtime) || !in.Get(r.identity.index) || !in.Get(r.oldSize) ||
      !in.Get(r.newSize) || !in.Get(r.blockSize) || !in.Count(n, 32))
    return false;
  if ((r.kind != kUndoKind && r.kind != kCheckKind) || r.blockSize != kBlock) return false;
  // A check record has no ranges: its backup holds the old bytes.
  if (r.kind == kCheckKind && n != 0) return false;
  r.ranges.resize(size_t(n));
  r.olds.resize(size_t(n));
  r.news.resize(size_t(n));
  uint64_t last = 0;
  for (size_t i = 0; i < r.ranges.size(); ++i) {
    auto& range = r.ranges[i];
    if (!in.Get(range.first) || !in.Get(range.second) || range.second <= range.first || range.first < last)
      return false;
    last = range.second;
    if (!in.Bytes(r.OldLength(range), r.olds[i]) || !in.Bytes(r.NewLength(range), r.news[i])) return false;
  }
  // A hash for each block: no more blocks than the record has room for.
  if (r.kind == kCheckKind && r.Span() / kBlock > bytes.size() / 8) return false;
  for (std::vector<uint64_t>* list : {&r.oldHashes, &r.newHashes}) {
    if (!in.Count(n, 8)) return false;
    list->resize(size_t(n));
    for (uint64_t& h : *list) in.Get(h);
  }
  if (in.at != bytes.size() - 8) return false;
  // An undo record holds no hashes; a check record's cover the blocks its
  // lengths give.
  if (r.kind == kUndoKind) return r.oldHashes.empty() && r.newHashes.empty();
  return r.oldHashes.size() == BlockEnds(r).size() && r.newHashes.size() == NewBlocks(r);
}

namespace {

// True when the `n` bytes at `p` are all zeros.
bool AllZeros(const char* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

}  // namespace

bool HashBlocks(FileHandle file, uint64_t fileSize, const std::vector<uint64_t>& ends, uint64_t upTo,
                std::vector<uint64_t>& hashes) {
  FilePass pass(file, fileSize, ends, upTo);
  return pass.Finish(hashes);
}

namespace {

uint64_t LastEnd(const std::vector<uint64_t>& ends, uint64_t upTo) {
  uint64_t limit = 0;
  for (uint64_t end : ends)
    if (end <= upTo) limit = end;
  return limit;
}

}  // namespace

FilePass::FilePass(FileHandle file, uint64_t fileSize, std::vector<uint64_t> ends, uint64_t upTo, FileHandle copy)
    : file_(file),
      copy_(copy),
      fileSize_(fileSize),
      limit_(LastEnd(ends, upTo)),
      ends_(std::move(ends)),
      bytes_(size_t(std::min<uint64_t>(limit_, kReadStep))) {
  hashes_.reserve(ends_.size());
}

bool FilePass::Next() {
  if (failed_ || end_ >= limit_) return false;
  const uint64_t p = end_, stepEnd = std::min<uint64_t>(p + kReadStep, limit_);
  const size_t n = size_t(stepEnd - p);
  const size_t inFile = fileSize_ > p ? size_t(std::min(fileSize_, stepEnd) - p) : 0;
  char* const step = bytes_.data();
  uint64_t at = 0;
  // Read in long steps, hashed block by block.
  if (inFile && (!FileSeek(file_, int64_t(p), kSeekBegin, at) || !ReadAll(file_, step, uint32_t(inFile)))) {
    failed_ = true;
    return false;
  }
  if (inFile < n) std::memset(step + inFile, 0, n - inFile);
  if (copy_ != InvalidFileHandle() && inFile && !Copy(step, inFile)) {
    failed_ = true;
    return false;
  }
  for (uint64_t q = p; q < stepEnd;) {
    const uint64_t take = std::min(ends_[e_], stepEnd) - q;
    hash_.Add(step + (q - p), size_t(take));
    q += take;
    if (q == ends_[e_]) {
      hashes_.push_back(hash_.Value());
      hash_ = Hash();
      ++e_;
    }
  }
  // The disk writes the step while the next ones are read; the step copied
  // kDropLag bytes before leaves the cache once written (the wait keeps the
  // copy at the disk's pace, that far ahead at most).
  // The wait reports the copy's write-back error, and takes it: the copy's
  // later flush would not see it, so a copy the disk failed to take fails
  // here.
  if (copy_ != InvalidFileHandle()) {
    FileStartWriting(copy_, p, n);
    if (p >= kDropLag && !FileDropWritten(copy_, p - kDropLag, kReadStep)) {
      failed_ = true;
      return false;
    }
  }
  start_ = p;
  end_ = stepEnd;
  return true;
}

// The step's bytes (all in the file) to the copy, which stands where they go.
bool FilePass::Copy(const char* step, size_t inFile) {
  uint64_t position = 0;
  if (AllZeros(step, inFile)) return FileSeek(copy_, int64_t(inFile), kSeekCurrent, position);
  return WriteAll(copy_, step, uint32_t(inFile));
}

bool FilePass::Finish(std::vector<uint64_t>& hashes) {
  while (Next()) {
  }
  if (failed_) return false;
  hashes.swap(hashes_);
  return true;
}

FileHandle OpenForWriting(const wchar_t* path) {
  return FileOpen(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, kOpenExisting, kFlagsNormal);
}

FileHandle OpenForReading(const wchar_t* path) {
  return FileOpen(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting, kFlagsSequentialScan);
}

bool ReadRecord(const std::wstring& name, std::string& bytes) {
  if (!IsPlainFile(name.c_str())) return false;
  const FileHandle in = OpenForReading(name.c_str());
  if (in == InvalidFileHandle()) return false;
  uint64_t size = 0, at = 0;
  bool ok = FileSeek(in, 0, kSeekEnd, size) && size < (uint64_t(1) << 31) && FileSeek(in, 0, kSeekBegin, at);
  if (ok) {
    bytes.resize(size_t(size));
    ok = size == 0 || ReadAll(in, &bytes[0], uint32_t(size));
  }
  FileClose(in);
  return ok;
}

bool RemoveRecord(const std::wstring& record) {
  if (!FileDelete(record.c_str())) return false;
  // Gone once deleted: the flush only makes its removal survive a power cut,
  // and a record that comes back finds its file as the removal left it (old
  // or new), which the next opening sees and removes it for.
  FolderFlush(record.c_str());
  return true;
}

// The records that may lie beside a file.
std::vector<std::wstring> RecordsBeside(const std::wstring& base) {
  std::vector<std::wstring> found;
  for (const std::wstring& name : {PartialRecordPath(base), UndoRecordPath(base), CheckRecordPath(base),
                                   BackupPath(base)})
    if (FileExists(name.c_str())) found.push_back(name);
  return found;
}

bool IsRecordName(const std::wstring& path) {
  for (const wchar_t* end : {L".vog-partial", L".vog-backup", L".vog-check", L".vog-undo"})
    if (EndsWith(path, end)) return true;
  return false;
}

}  // namespace records
}  // namespace fileutil
