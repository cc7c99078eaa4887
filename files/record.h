// The records of a write into a user's file (see safewrite.h): their names
// beside the file, their layout, encoded and decoded, the hashes by block
// they hold, and the file operations that read, write and remove them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "kvportable.h"
#include "kvresult.h"

namespace fileutil {

// The names beside `path` (after its symbolic links are followed, see
// RecordBase) of an unfinished record, of a backup copy, of a backup's check
// record and of an undo record: "<path>.vog-partial", "<path>.vog-backup",
// "<path>.vog-check", "<path>.vog-undo". A file name too long for those to fit
// the volume's 255-byte limit has them under a short name of its own beside
// it: the start of its name, '~' and a hash of the whole name, then the
// ending.
std::wstring PartialRecordPath(const std::wstring& path);
std::wstring BackupPath(const std::wstring& path);
std::wstring CheckRecordPath(const std::wstring& path);
std::wstring UndoRecordPath(const std::wstring& path);
// The name the records of a write into `path` are kept beside: the file a
// chain of symbolic links leads to (a record describes the file, not the name
// used), else `path` itself.
std::wstring RecordBase(const wchar_t* path);

// A failed write's result: KV_E_DISKFULL when the volume was full, E_FAIL
// otherwise.
HRESULT WriteFailure(bool diskFull);

// The file layer's own: the record codec and what mending and the write share.
namespace records {

// A record: this tag, then numbers as 8 little-endian bytes: its kind, the
// identity of its file (runtime and index: the inode natively, the file index
// on Windows; not the volume, whose number changes when a disk is attached
// again), the file's old length and its new one (kUnknown without a plan),
// the block size, the ranges the write may change (count, then for each in
// order: from and to, the length and the bytes of its old content, the length
// and the bytes of its planned new content), the hashes by block of the old
// content (count, then each) and of the new (count, then each), and last a
// hash of every byte before it. A range holds the old bytes from its start to
// its end or the old length, and, with a plan, the new bytes to its end or the
// new length. An undo record (in place) has no hashes: its ranges' bytes are
// all its check needs. A check record (through a copy) has no ranges, and its
// blocks end at every multiple of the block size, the page (4 KiB: the grain a
// kill or a power cut leaves of the writes, which are aligned to it), and at
// the old and the new length. The old content counts as zeros past its end (a
// file that grows is given its new length first), the new content as the old
// past its own end (a file that shrinks is cut last). A block's hash is
// Hash's; the record's checksum is FNV-1a's (HashOf). The tag names the
// layout: a record of an earlier one (kOlderTags: 1 and 2 held the volume in
// the identity, 3 hashed its blocks with FNV-1a) is named and left.
const char kTag[8] = {'V', 'O', 'G', 'R', 'E', 'C', 'D', '4'};
const int kOlderLayouts = 3;
const char kOlderTags[kOlderLayouts][8] = {{'V', 'O', 'G', 'R', 'E', 'C', 'D', '1'},
                                           {'V', 'O', 'G', 'R', 'E', 'C', 'D', '2'},
                                           {'V', 'O', 'G', 'R', 'E', 'C', 'D', '3'}};
// The older layouts whose identity held the volume before the index.
const int kLayoutsWithVolume = 2;
const uint64_t kUndoKind = 1, kCheckKind = 2;
const uint64_t kUnknown = ~uint64_t(0);
// The page, the grain of a check record's hashes.
const uint64_t kBlock = 1u << 12;
// The step of the layer's reads and writes of a whole file.
const uint32_t kCopyStep = 1u << 20;
// The step of the long reads that hash a file (and copy it to its backup):
// short enough that its bytes stay in the processor's cache while they are
// hashed, copied and read by a plan (FilePass).
const uint32_t kReadStep = 1u << 20;
// How far behind the copy of a backup its pages are dropped from the cache.
const uint64_t kDropLag = uint64_t(16) << 20;

bool WriteAll(FileHandle file, const void* bytes, uint32_t count);
bool ReadAll(FileHandle file, void* bytes, uint32_t count);
// WriteFailure of the last failed write.
HRESULT LastFailure();

// The hash of a block of content (a page): four lanes of little-endian 64-bit
// words, each word multiplied in, so that a gigabyte costs a fraction of a
// second (a byte at a time, FNV-1a, it cost more than the copy itself); the
// lanes, the length and the last bytes short of a 32-byte stripe are mixed
// at the end. Bytes may come in pieces of any size: the value depends only on
// the bytes. A check against accidents, not against an adversary.
class Hash {
 public:
  void Add(const void* bytes, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    total_ += n;
    if (held_ > 0) {
      const size_t take = std::min(n, sizeof(stripe_) - held_);
      std::memcpy(stripe_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < sizeof(stripe_)) return;
      Stripe(stripe_);
      held_ = 0;
    }
    for (; n >= sizeof(stripe_); p += sizeof(stripe_), n -= sizeof(stripe_)) Stripe(p);
    std::memcpy(stripe_, p, n);
    held_ = n;
  }
  uint64_t Value() const {
    uint64_t h = Rotate(lane_[0], 1) + Rotate(lane_[1], 7) + Rotate(lane_[2], 12) + Rotate(lane_[3], 18);
    h = (h ^ total_) * kPrime1;
    size_t i = 0;
    for (; i + 8 <= held_; i += 8) h = Rotate(h ^ Round(0, Word(stripe_ + i)), 27) * kPrime1 + kPrime4;
    for (; i < held_; ++i) h = Rotate(h ^ (stripe_[i] * kPrime5), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    return h ^ (h >> 32);
  }

 private:
  static const uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full,
                        kPrime3 = 0x165667B19E3779F9ull, kPrime4 = 0x85EBCA77C2B2AE63ull,
                        kPrime5 = 0x27D4EB2F165667C5ull;
  static uint64_t Rotate(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
  static uint64_t Round(uint64_t lane, uint64_t word) { return Rotate(lane + word * kPrime2, 31) * kPrime1; }
  // Little-endian on every build (x86 and x86-64).
  static uint64_t Word(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  }
  void Stripe(const unsigned char* p) {
    for (int i = 0; i < 4; ++i) lane_[i] = Round(lane_[i], Word(p + 8 * i));
  }

  uint64_t lane_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  uint64_t total_ = 0;
  unsigned char stripe_[32];
  size_t held_ = 0;
};

// FNV-1a over 64 bits, a record's own checksum: a check against accidents,
// not against an adversary.
uint64_t HashOf(const void* bytes, size_t n);

typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

struct Record {
  uint64_t kind = 0;
  FileIdentity identity;
  uint64_t oldSize = 0, newSize = kUnknown, blockSize = kBlock;
  // In order and apart (one may end where the next begins); for each, its old
  // bytes and its planned new ones.
  Ranges ranges;
  std::vector<std::string> olds, news;
  std::vector<uint64_t> oldHashes, newHashes;

  bool Planned() const { return newSize != kUnknown; }
  // The length the file may reach during the write.
  uint64_t Span() const { return Planned() && newSize > oldSize ? newSize : oldSize; }
  // The lengths of the old and the new bytes a range holds.
  uint64_t OldLength(const std::pair<uint64_t, uint64_t>& range) const {
    const uint64_t to = std::min(range.second, oldSize);
    return to > range.first ? to - range.first : 0;
  }
  uint64_t NewLength(const std::pair<uint64_t, uint64_t>& range) const {
    const uint64_t to = std::min(range.second, newSize);
    return Planned() && to > range.first ? to - range.first : 0;
  }
};

// The ranges in order, empty ones dropped, overlapping ones joined; with
// `clamp`, none past it.
Ranges Ordered(Ranges ranges, uint64_t clamp = kUnknown);

std::string Encode(const Record& r);
// True when `bytes` are a whole record of this layout (its checksum, every
// count and length consistent); `r` then holds it.
bool Decode(const std::string& bytes, Record& r);

// Reads the numbers of a record, every count checked against what is left.
struct Reader {
  const std::string& bytes;
  size_t at;
  bool Get(uint64_t& v) {
    if (bytes.size() - at < 8) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    at += 8;
    return true;
  }
  bool Count(uint64_t& n, uint64_t each) { return Get(n) && n <= (bytes.size() - at) / each; }
  // A length that must be `want`, then that many bytes (the checksum after).
  bool Bytes(uint64_t want, std::string& out) {
    uint64_t n = 0;
    if (!Get(n) || n != want || at > bytes.size() - 8 || n > bytes.size() - 8 - at) return false;
    out = bytes.substr(at, size_t(n));
    at += size_t(n);
    return true;
  }
};

// The block ends of a check record's content up to its span: every multiple
// of the block size, the old and the new length.
std::vector<uint64_t> BlockEnds(const Record& r);
// The number of blocks of a check record's new content: those that end at or
// before the new length.
size_t NewBlocks(const Record& r);
// A record of an earlier layout, or the start of one.
bool OlderLayout(const std::string& bytes);
// Hashes the blocks of an open file, read from its start, up to `upTo`;
// bytes past `fileSize` count as zeros.
bool HashBlocks(FileHandle file, uint64_t fileSize, const std::vector<uint64_t>& ends, uint64_t upTo,
                std::vector<uint64_t>& hashes);

// The read of HashBlocks, a step at a time, so that another reader may take
// each step's bytes as they go by (the plan of a write through a copy reads
// the old content from the same read that makes its backup). Every step is
// read at its own position: the handle may be read elsewhere between steps.
// With `copy`, the same read copies the file's bytes to where `copy` stands
// (the start of a new, empty file): a step of zeros is passed over, a hole,
// so that the backup of a sparse file costs no disk; the system starts
// writing each step to the disk as it is copied (FileStartWriting), and drops
// the pages of the steps written from its cache (FileDropWritten: a backup is
// read again only to put a file back). The caller gives `copy` its length.
class FilePass {
 public:
  FilePass(FileHandle file, uint64_t fileSize, std::vector<uint64_t> ends, uint64_t upTo,
           FileHandle copy = InvalidFileHandle());
  // Reads, copies and hashes the next step; false at the end, or on a failure
  // (which Finish answers).
  bool Next();
  // The bytes of the step last read, from Start() to End().
  const char* Bytes() { return bytes_.data(); }
  uint64_t Start() const { return start_; }
  uint64_t End() const { return end_; }
  // Reads what is left; the hashes when every step went well.
  bool Finish(std::vector<uint64_t>& hashes);

 private:
  bool Copy(const char* step, size_t n);

  FileHandle file_, copy_;
  uint64_t fileSize_, limit_ = 0, start_ = 0, end_ = 0;
  std::vector<uint64_t> ends_;
  std::vector<char> bytes_;
  bool failed_ = false;
  Hash hash_;
  size_t e_ = 0;
  std::vector<uint64_t> hashes_;
};

// Opens for writing, sharing reading and writing: the write lock's own handle
// (see WriteLock) stays open.
FileHandle OpenForWriting(const wchar_t* path);
FileHandle OpenForReading(const wchar_t* path);
// Reads a record whole: false for a link, a folder or any other file that is
// not a plain one.
bool ReadRecord(const std::wstring& name, std::string& bytes);
// Removes a record that is no longer needed, the folder entry's removal
// flushed; true once the record is gone, whatever the flush answers (words
// never name a record that is no longer there).
bool RemoveRecord(const std::wstring& record);
// The records that lie beside a file.
std::vector<std::wstring> RecordsBeside(const std::wstring& base);
// A record's own name: records of records are never looked for.
bool IsRecordName(const std::wstring& path);

}  // namespace records
}  // namespace fileutil
