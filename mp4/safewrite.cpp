// The protected write into a user's file and the mending of an interrupted one.
#include "safewrite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <streambuf>

#include "sync.h"
#include "textencoding.h"

namespace fileutil {

std::wstring PartialRecordPath(const std::wstring& path) { return path + L".vog-partial"; }
std::wstring BackupPath(const std::wstring& path) { return path + L".vog-backup"; }
std::wstring CheckRecordPath(const std::wstring& path) { return path + L".vog-check"; }
std::wstring UndoRecordPath(const std::wstring& path) { return path + L".vog-undo"; }
std::wstring RecordBase(const wchar_t* path) { return FollowLinks(path); }

HRESULT WriteFailure(bool diskFull) { return diskFull ? KV_E_DISKFULL : E_FAIL; }

namespace {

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
const char kOlderTags[3][8] = {{'V', 'O', 'G', 'R', 'E', 'C', 'D', '1'},
                               {'V', 'O', 'G', 'R', 'E', 'C', 'D', '2'},
                               {'V', 'O', 'G', 'R', 'E', 'C', 'D', '3'}};
const uint64_t kUndoKind = 1, kCheckKind = 2;
const uint64_t kUnknown = ~uint64_t(0);
const uint64_t kBlock = 1u << 12;
const uint32_t kCopyStep = 1u << 20;
// The step of the long reads that hash a file (and copy it to its backup).
const uint32_t kReadStep = 4u << 20;

bool WriteAll(FileHandle file, const void* bytes, uint32_t count) {
  uint32_t written = 0;
  return FileWrite(file, bytes, count, written) && written == count;
}

bool ReadAll(FileHandle file, void* bytes, uint32_t count) {
  uint32_t got = 0;
  return FileRead(file, bytes, count, got) && got == count;
}

HRESULT LastFailure() { return WriteFailure(LastWriteFoundDiskFull()); }

// FNV-1a over 64 bits, a record's own checksum: a check against accidents,
// not against an adversary.
uint64_t HashOf(const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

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
Ranges Ordered(Ranges ranges, uint64_t clamp = kUnknown) {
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

void Put(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
}

std::string Encode(const Record& r) {
  std::string out(kTag, 8);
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
std::vector<uint64_t> BlockEnds(const Record& r) {
  std::vector<uint64_t> ends;
  const uint64_t span = r.Span();
  for (uint64_t at = r.blockSize; at < span; at += r.blockSize) ends.push_back(at);
  ends.push_back(span);
  for (uint64_t cut : {r.oldSize, r.Planned() ? r.newSize : r.oldSize})
    if (cut > 0 && cut < span) ends.push_back(cut);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  if (span == 0) ends.clear();
  return ends;
}

// The number of blocks of a check record's new content: those that end at or
// before the new length.
size_t NewBlocks(const Record& r) {
  size_t n = 0;
  if (r.Planned())
    for (uint64_t end : BlockEnds(r))
      if (end <= r.newSize) ++n;
  return n;
}

// A record of an earlier layout, or the start of one.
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

// True when the `n` bytes at `p` are all zeros.
bool AllZeros(const char* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// Memory aligned to kUncachedAlign, zeros at first.
class AlignedBytes {
 public:
  explicit AlignedBytes(size_t n) : raw_(n + kUncachedAlign) {
    data_ = raw_.data() + (kUncachedAlign - uintptr_t(raw_.data()) % kUncachedAlign) % kUncachedAlign;
  }
  char* data() { return data_; }

 private:
  std::vector<char> raw_;
  char* data_;
};

// Hashes the blocks of an open file, read from its start, up to `upTo`;
// bytes past `fileSize` count as zeros. With `copy`, the same read copies the
// file's bytes to where `copy` stands (the start of a new, empty file): a step
// of zeros is passed over, a hole, so that the backup of a sparse file costs
// no disk; the writes pass by the system's cache where it allows
// (FileWriteUncached: a backup is read again only when a write fails), but
// for the end of the file short of the alignment. The caller gives `copy` its
// length.
bool HashBlocks(FileHandle file, uint64_t fileSize, const std::vector<uint64_t>& ends, uint64_t upTo,
                std::vector<uint64_t>& hashes, FileHandle copy = InvalidFileHandle()) {
  hashes.clear();
  uint64_t position = 0, limit = 0;
  if (!FileSeek(file, 0, kSeekBegin, position)) return false;
  for (uint64_t end : ends)
    if (end <= upTo) limit = end;
  // Read in long steps, hashed block by block.
  AlignedBytes bytes(size_t(std::min<uint64_t>(limit, kReadStep)));
  char* const step = bytes.data();
  bool uncached = copy != InvalidFileHandle() && FileWriteUncached(copy, true);
  Hash hash;
  size_t e = 0;
  for (uint64_t p = 0; p < limit;) {
    const uint64_t stepEnd = std::min<uint64_t>(p + kReadStep, limit);
    const size_t n = size_t(stepEnd - p);
    const size_t inFile = fileSize > p ? size_t(std::min(fileSize, stepEnd) - p) : 0;
    if (inFile && !ReadAll(file, step, uint32_t(inFile))) return false;
    if (inFile < n) std::memset(step + inFile, 0, n - inFile);
    if (copy != InvalidFileHandle() && inFile) {
      bool ok = false;
      if (AllZeros(step, inFile)) {
        ok = FileSeek(copy, int64_t(inFile), kSeekCurrent, position);
      } else {
        // Uncached, the whole multiples of the alignment; the end of the file
        // short of it through the cache, as is a step the volume refuses
        // uncached (written again whole).
        size_t done = 0;
        if (uncached) {
          const size_t whole = inFile / kUncachedAlign * kUncachedAlign;
          if (whole && WriteAll(copy, step, uint32_t(whole))) done = whole;
          if (done < inFile) {
            uncached = false;
            if (!FileWriteUncached(copy, false) || !FileSeek(copy, int64_t(p + done), kSeekBegin, position))
              return false;
          }
        }
        ok = done == inFile || WriteAll(copy, step + done, uint32_t(inFile - done));
      }
      if (!ok) return false;
    }
    for (uint64_t q = p; q < stepEnd;) {
      const uint64_t take = std::min(ends[e], stepEnd) - q;
      hash.Add(step + (q - p), size_t(take));
      q += take;
      if (q == ends[e]) {
        hashes.push_back(hash.Value());
        hash = Hash();
        ++e;
      }
    }
    p = stepEnd;
  }
  return !uncached || FileWriteUncached(copy, false);
}

// Takes a writer's new content (NewContent) as it comes. Through a copy
// (`ranges` null) it hashes the content by block; a forward seek passes over
// old bytes, read from `old`. In place, it keeps the bytes that land in the
// ranges or past the old length (New gives them back), a forward seek keeping
// the old value of the bytes it passes over there, and compares the bytes
// that land elsewhere with the old ones: a plan that changes one (Strays) is
// refused. Nothing outside the ranges is read but what the writer writes
// there, so that a plan that passes over the media reads none of it.
class PlanBuffer : public std::streambuf {
 public:
  PlanBuffer(FileHandle old, uint64_t oldSize, const Ranges* ranges)
      : old_(old), oldSize_(oldSize), ranges_(ranges), buffer_(1u << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // The new bytes kept from `from` to `to`, all of which it saw.
  bool New(uint64_t from, uint64_t to, std::string& out) const {
    out.clear();
    for (const auto& piece : kept_) {
      const uint64_t a = std::max(from, piece.first), b = std::min(to, piece.first + piece.second.size());
      if (a < b) out.append(piece.second, size_t(a - piece.first), size_t(b - a));
    }
    return out.size() == to - from;
  }
  // True when the plan changes a byte outside the ranges.
  bool Strays() const { return strays_; }
  // Ends the content: its length, and (through a copy) its hashes.
  bool Finish(uint64_t& size, std::vector<uint64_t>& hashes) {
    if (sync() != 0 || failed_) return false;
    if (!ranges_ && position_ > blockStart_) hashes_.push_back(hash_.Value());
    size = position_;
    hashes = hashes_;
    return true;
  }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      Feed(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    Feed(pbase(), size_t(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return failed_ ? -1 : 0;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode) override {
    if (sync() != 0) return pos_type(off_type(-1));
    uint64_t target = 0;
    if (way == std::ios_base::cur && off >= 0)
      target = position_ + uint64_t(off);
    else if (way == std::ios_base::beg && off >= 0)
      target = uint64_t(off);
    else
      return pos_type(off_type(-1));
    if (target < position_) return pos_type(off_type(-1));
    // The bytes passed over keep their old value: through a copy they are
    // hashed, in place those in the ranges or past the old length are kept.
    std::vector<char> old;
    while (position_ < target && !failed_) {
      uint64_t next = target;
      const bool kept = !ranges_ || Inside(position_, next);
      next = std::min(next, position_ + kCopyStep);
      if (!kept) {
        position_ = next;
        continue;
      }
      old.assign(size_t(next - position_), 0);
      const uint64_t inFile = oldSize_ > position_ ? std::min(oldSize_, next) - position_ : 0;
      uint64_t at = 0;
      if (inFile && (!FileSeek(old_, int64_t(position_), kSeekBegin, at) ||
                     !ReadAll(old_, old.data(), uint32_t(inFile))))
        failed_ = true;
      Feed(old.data(), old.size());
    }
    return failed_ ? pos_type(off_type(-1)) : pos_type(off_type(position_));
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  // In place: true when the byte at `at` lies in a range or past the old
  // length; `next` lowered to where that answer changes.
  bool Inside(uint64_t at, uint64_t& next) const {
    if (at >= oldSize_) return true;
    for (const auto& range : *ranges_) {
      if (range.second <= at) continue;
      if (range.first <= at) {
        next = std::min(next, range.second);
        return true;
      }
      next = std::min(next, range.first);
      break;
    }
    next = std::min(next, oldSize_);
    return false;
  }
  uint64_t NextCut() const {
    const uint64_t next = (blockStart_ / kBlock + 1) * kBlock;
    return oldSize_ > blockStart_ && oldSize_ < next ? oldSize_ : next;
  }
  void Keep(uint64_t at, const char* p, uint64_t n) {
    if (!kept_.empty() && kept_.back().first + kept_.back().second.size() == at)
      kept_.back().second.append(p, size_t(n));
    else
      kept_.push_back({at, std::string(p, size_t(n))});
  }
  // In place: bytes outside the ranges must be the old ones.
  void Compare(uint64_t at, const char* p, uint64_t n) {
    std::vector<char> old(static_cast<size_t>(n));
    uint64_t position = 0;
    if (!FileSeek(old_, int64_t(at), kSeekBegin, position) || !ReadAll(old_, old.data(), uint32_t(n)))
      failed_ = true;
    else if (std::memcmp(old.data(), p, size_t(n)) != 0)
      strays_ = true;
  }
  void Feed(const char* p, size_t n) {
    if (ranges_) {
      const uint64_t end = position_ + n;
      for (uint64_t at = position_; at < end && !failed_;) {
        uint64_t next = end;
        if (Inside(at, next))
          Keep(at, p + (at - position_), next - at);
        else
          Compare(at, p + (at - position_), next - at);
        at = next;
      }
      position_ = end;
      return;
    }
    while (n > 0) {
      const uint64_t end = NextCut();
      const size_t take = size_t(std::min<uint64_t>(n, end - position_));
      hash_.Add(p, take);
      position_ += take;
      p += take;
      n -= take;
      if (position_ == end) {
        hashes_.push_back(hash_.Value());
        hash_ = Hash();
        blockStart_ = position_;
      }
    }
  }

  FileHandle old_;
  uint64_t oldSize_;
  const Ranges* ranges_;
  std::vector<std::pair<uint64_t, std::string>> kept_;
  std::vector<char> buffer_;
  uint64_t position_ = 0, blockStart_ = 0;
  Hash hash_;
  std::vector<uint64_t> hashes_;
  bool failed_ = false, strays_ = false;
};

// Copies `size` bytes of `from` at `at` to where `to` stands, in steps that
// begin at multiples of the page when `to` stands at one; with
// `changedOnly`, a block that `to` already holds is not written again
// (putting back what a failed write never reached writes nothing), and a
// block of zeros past `to`'s end `length` is passed over (the caller gives
// `to` its length at the end: the zeros are a hole, so that the backup of a
// sparse file costs no disk). A `to` that cannot be read is written whole.
bool CopyRange(FileHandle from, uint64_t at, uint64_t size, FileHandle to, bool changedOnly = false,
               uint64_t length = 0) {
  uint64_t position = 0, there = 0;
  if (!FileSeek(from, int64_t(at), kSeekBegin, position)) return false;
  if (changedOnly && !FileSeek(to, 0, kSeekCurrent, there)) return false;
  std::vector<char> block(size_t(std::min<uint64_t>(size, kCopyStep))), held(changedOnly ? block.size() : 0);
  for (uint64_t left = size; left > 0;) {
    const uint32_t step = uint32_t(std::min<uint64_t>(left, block.size()));
    if (!ReadAll(from, block.data(), step)) return false;
    bool same = false;
    if (changedOnly && there >= length) {
      same = std::all_of(block.begin(), block.begin() + step, [](char c) { return c == 0; });
    } else if (changedOnly) {
      uint32_t got = 0;
      same = FileRead(to, held.data(), step, got) && got == step && std::memcmp(held.data(), block.data(), step) == 0;
      if (!FileSeek(to, int64_t(there), kSeekBegin, position)) return false;
    }
    if (!same && !WriteAll(to, block.data(), step)) return false;
    there += step;
    if (changedOnly && !FileSeek(to, int64_t(there), kSeekBegin, position)) return false;
    left -= step;
  }
  return true;
}

// Copies every byte of `from` over `to` from its start, then gives `to` that
// length; a block `to` already holds is not written again. The bytes reach
// the disk before a cut (a power cut leaves the new bytes at the old length,
// never the old ones cut short). The caller flushes `to` after.
HRESULT CopyOver(FileHandle from, FileHandle to) {
  uint64_t size = 0, length = 0, at = 0;
  if (!FileSeek(from, 0, kSeekEnd, size) || !FileSeek(to, 0, kSeekEnd, length) || !FileSeek(to, 0, kSeekBegin, at))
    return E_FAIL;
  if (!CopyRange(from, 0, size, to, true, length)) return LastFailure();
  uint64_t now = 0;
  if (!FileSeek(to, 0, kSeekEnd, now)) return E_FAIL;
  if (now == size) return S_OK;
  if (now > size && !FileFlush(to)) return LastFailure();
  return FileTruncate(to, size) ? S_OK : E_FAIL;
}

// Opens for writing, sharing reading and writing: the write lock's own handle
// (see WriteLock) stays open.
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

// A record is matched to its file by the file's index (the inode natively;
// Wine gives the inode as the file index) and then by its content, never by
// the volume's number, which a disk attached again changes.
bool SameFile(const FileIdentity& made, const FileIdentity& file) { return made.index == file.index; }

// Where the file stands against its record.
enum class State { kOld, kNew, kBetween, kChanged };

// The state a file of `size` bytes is in, every part of it being old or new
// (`allOld`, `allNew`: each part is the old one, the new one). Without a plan
// only the old content is known: the file is old or changed. With a plan the
// length is the old or the new one: the length changes once, before the
// content when the file grows, after it when it shrinks. A file that shrinks
// is cut only once its content is flushed, so that a kill or a power cut
// leaves the new length with the whole new content; a file that grows may
// reach the disk with its new length before or after any of its content. Both
// orders' states are taken (the new length with the old content, new parts at
// the old length): putting back from them loses nothing of the write's, and
// another program's file is not told from them only when it cut or grew the
// file to exactly the write's new length and left every part old or new.
State Judge(const Record& r, uint64_t size, bool allOld, bool allNew) {
  if (!r.Planned()) return size == r.oldSize && allOld ? State::kOld : State::kChanged;
  if (size != r.oldSize && size != r.newSize) return State::kChanged;
  if (size == r.newSize && allNew) return State::kNew;
  if (size == r.oldSize && allOld) return State::kOld;
  return State::kBetween;
}

// An in-place write: byte by byte inside its ranges. Every byte there (up to
// the file's length) holds its old value or its planned new one (a write
// stopped anywhere, even inside a page, leaves nothing else); the bytes
// outside them are the write's no more than another program's, and are
// neither read nor put back.
State InPlaceStateOf(const Record& r, FileHandle file, uint64_t size) {
  bool allOld = true, allNew = true;
  std::vector<char> bytes;
  for (size_t k = 0; k < r.ranges.size(); ++k) {
    const auto& range = r.ranges[k];
    const uint64_t to = std::min(range.second, size);
    const std::string &olds = r.olds[k], &news = r.news[k];
    for (uint64_t from = range.first; from < to;) {
      const uint64_t n = std::min<uint64_t>(to - from, kCopyStep);
      bytes.resize(size_t(n));
      uint64_t at = 0;
      if (!FileSeek(file, int64_t(from), kSeekBegin, at) || !ReadAll(file, bytes.data(), uint32_t(n)))
        return State::kChanged;
      for (uint64_t p = from; p < from + n; ++p) {
        const size_t in = size_t(p - range.first);
        const char old = in < olds.size() ? olds[in] : '\0', fresh = in < news.size() ? news[in] : old,
                   held = bytes[size_t(p - from)];
        if (held != old && (!r.Planned() || held != fresh)) return State::kChanged;
        allOld = allOld && held == old;
        allNew = allNew && held == fresh;
      }
      from += n;
    }
  }
  return Judge(r, size, allOld, allNew);
}

// A write through a copy: page by page. Every block is old or new (the copy
// writes whole pages from the start on, and a kill or a power cut leaves each
// page old or new); any other block is another program's.
State StateOf(const Record& r, FileHandle file) {
  uint64_t size = 0;
  if (!FileSeek(file, 0, kSeekEnd, size)) return State::kChanged;
  if (r.kind == kUndoKind) return InPlaceStateOf(r, file, size);
  if (size != r.oldSize && (!r.Planned() || size != r.newSize)) return State::kChanged;
  const std::vector<uint64_t> ends = BlockEnds(r);
  std::vector<uint64_t> hashes;
  if (!HashBlocks(file, size, ends, size, hashes)) return State::kChanged;
  bool allOld = true, allNew = true;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const bool old = hashes[i] == r.oldHashes[i];
    const bool fresh = r.Planned() && hashes[i] == (i < r.newHashes.size() ? r.newHashes[i] : r.oldHashes[i]);
    if (!old && !fresh) return State::kChanged;
    allOld = allOld && old;
    allNew = allNew && fresh;
  }
  return Judge(r, size, allOld, allNew);
}

// Puts an undo record's old bytes back into the file, then gives it its old
// length: the bytes flushed before a cut (a power cut leaves the old bytes at
// the new length, which the record still mends), then the whole flushed.
bool ApplyUndo(const Record& r, FileHandle file) {
  for (size_t i = 0; i < r.ranges.size(); ++i) {
    const std::string& run = r.olds[i];
    uint64_t at = 0;
    if (run.empty()) continue;
    if (!FileSeek(file, int64_t(r.ranges[i].first), kSeekBegin, at)) return false;
    for (size_t done = 0; done < run.size();) {
      const uint32_t step = uint32_t(std::min<size_t>(run.size() - done, kCopyStep));
      if (!WriteAll(file, run.data() + done, step)) return false;
      done += step;
    }
  }
  uint64_t size = 0;
  if (!FileSeek(file, 0, kSeekEnd, size)) return false;
  if (size > r.oldSize && !FileFlush(file)) return false;
  return (size == r.oldSize || FileTruncate(file, r.oldSize)) && FileFlush(file);
}

// True when the backup holds the old content its check record tells.
bool BackupIsWhole(const Record& r, const std::wstring& backup) {
  if (!IsPlainFile(backup.c_str())) return false;
  const FileHandle in = OpenForReading(backup.c_str());
  if (in == InvalidFileHandle()) return false;
  uint64_t size = 0;
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> ends = BlockEnds(r);
  const bool whole = FileSeek(in, 0, kSeekEnd, size) && size == r.oldSize &&
                     HashBlocks(in, size, ends, size, hashes) &&
                     std::equal(hashes.begin(), hashes.end(), r.oldHashes.begin());
  FileClose(in);
  return whole;
}

// True when the file at `path` holds every byte of `other` at the same
// offsets: removing `other` loses nothing.
bool FileHolds(const wchar_t* path, const std::wstring& other) {
  const FileHandle a = OpenForReading(other.c_str());
  if (a == InvalidFileHandle()) return false;
  const FileHandle b = OpenForReading(path);
  uint64_t sizeA = 0, sizeB = 0, at = 0;
  bool same = b != InvalidFileHandle() && FileSeek(a, 0, kSeekEnd, sizeA) && FileSeek(b, 0, kSeekEnd, sizeB) &&
              sizeA <= sizeB && FileSeek(a, 0, kSeekBegin, at) && FileSeek(b, 0, kSeekBegin, at);
  std::vector<char> x(kCopyStep), y(kCopyStep);
  for (uint64_t left = sizeA; same && left > 0;) {
    const uint32_t step = uint32_t(std::min<uint64_t>(left, kCopyStep));
    same = ReadAll(a, x.data(), step) && ReadAll(b, y.data(), step) && std::memcmp(x.data(), y.data(), step) == 0;
    left -= step;
  }
  if (b != InvalidFileHandle()) FileClose(b);
  FileClose(a);
  return same;
}

// Removes a record that is no longer needed, the folder entry's removal
// flushed.
bool RemoveRecord(const std::wstring& record) {
  if (!FileDelete(record.c_str())) return false;
  return FolderFlush(record.c_str());
}

// Set while this thread mends a file: the file layer's opens of the file and
// its records then pass the check by.
thread_local bool mending = false;

std::vector<std::wstring> RecordsBeside(const std::wstring& base);

// What the records beside `base` (the file's own name, links followed) say,
// and with `apply` what is done about them (see MendInterruptedWrite).
std::wstring Mend(const std::wstring& base, bool apply) {
  const wchar_t* path = base.c_str();
  const std::wstring partial = PartialRecordPath(base), backup = BackupPath(base), check = CheckRecordPath(base),
                     undo = UndoRecordPath(base);
  std::vector<std::wstring> said;
  const auto left = [&](const std::wstring& record, const std::wstring& why) {
    said.push_back(record + L" " + why + L"; it was left as it is, and " + base + L" was not changed");
  };
  // A record made by another user (neither the running user nor the file's
  // owner), or one others may change, is applied to nothing.
  for (const std::wstring& name : RecordsBeside(base))
    if (!RecordIsTrusted(name.c_str(), path))
      left(name, L"was not made by the running user or the file's owner, or others may change it");
  if (!said.empty()) {
    std::wstring sentence;
    for (const std::wstring& s : said) sentence += (sentence.empty() ? L"" : L"; ") + s;
    return sentence;
  }
  FileIdentity identity;
  const FileHandle probe = OpenForReading(path);
  const bool known = probe != InvalidFileHandle() && GetFileIdentity(probe, identity);
  if (probe != InvalidFileHandle()) FileClose(probe);

  // An unfinished record: the file had not been touched. Removed when it
  // holds nothing the file does not: nothing, or the start of a record of
  // this file; anything else is someone's own file.
  if (FileExists(partial.c_str())) {
    std::string bytes;
    Record r;
    bool ours = ReadRecord(partial, bytes);
    if (ours && !bytes.empty()) {
      // The start of a record of this layout or an earlier one (whose
      // identity held the volume before the index).
      const size_t n = std::min<size_t>(8, bytes.size());
      bool withVolume = false;
      ours = std::memcmp(bytes.data(), kTag, n) == 0;
      for (int k = 0; k < 3 && !ours; ++k) {
        ours = std::memcmp(bytes.data(), kOlderTags[k], n) == 0;
        withVolume = ours && k < 2;
      }
      if (ours && bytes.size() >= 8 + 32) {
        Reader in{bytes, 16};
        FileIdentity made;
        ours = known && in.Get(made.runtime) && (!withVolume || in.Get(made.volume)) && in.Get(made.index) &&
               SameFile(made, identity);
      }
    }
    if (!ours)
      left(partial, L"is no unfinished record of a write of these programs into this file");
    else if (apply && !RemoveRecord(partial))
      left(partial, L"could not be removed");
  }

  const bool hasUndo = FileExists(undo.c_str()), hasCheck = FileExists(check.c_str()),
             hasBackup = FileExists(backup.c_str());
  const std::wstring record = hasUndo ? undo : check;
  if (hasUndo || hasCheck) {
    std::string bytes;
    Record r;
    const bool read = ReadRecord(record, bytes);
    const bool valid = read && Decode(bytes, r) && r.kind == (hasUndo ? kUndoKind : kCheckKind);
    if (!valid) {
      left(record, !read               ? L"cannot be read (a link, a folder, or no regular file)"
                   : OlderLayout(bytes) ? L"was made by an earlier version of these programs, in a layout they no "
                                          L"longer read"
                                        : L"is cut, damaged or no record of these programs");
    } else if (!known || !SameFile(r.identity, identity)) {
      left(record, L"was made for another file");
    } else {
      const FileHandle file = apply ? OpenForWriting(path) : OpenForReading(path);
      const State state = file == InvalidFileHandle() ? State::kChanged : StateOf(r, file);
      // A file this user may not write (or a read-only one) is not mended:
      // the records stay for a program that can.
      const bool unwritable = apply && file == InvalidFileHandle() && FileExists(path);
      const std::wstring original = hasUndo ? undo : backup;
      const bool backupUsable = hasUndo || (hasBackup && BackupIsWhole(r, backup));
      if (unwritable) {
        said.push_back(base + L" cannot be written: the records an interrupted write left beside it (" + record +
                       L") were not applied; they were left as they are");
      } else if (state == State::kChanged) {
        said.push_back(base + L" was changed after an interrupted write; its earlier content is in " + original +
                       L"; nothing was put back");
      } else if (state == State::kBetween && !backupUsable) {
        said.push_back(base + L" may be damaged by an interrupted write, and " + backup +
                       (hasBackup ? L" does not hold its earlier content whole" : L" is missing") +
                       L"; nothing was put back");
      } else if (apply) {
        bool ok = true;
        if (state == State::kBetween) {
          if (hasUndo) {
            ok = ApplyUndo(r, file);
          } else {
            const FileHandle in = OpenForReading(backup.c_str());
            ok = in != InvalidFileHandle() && SUCCEEDED(CopyOver(in, file)) && FileFlush(file);
            if (in != InvalidFileHandle()) FileClose(in);
          }
          ok = ok && StateOf(r, file) == State::kOld;
        }
        // A backup is removed when it is whole, or holds nothing the file
        // does not.
        if (ok && hasBackup && !hasUndo && !backupUsable && !FileHolds(path, backup)) {
          left(backup, L"does not hold the file's earlier content");
        } else if (ok) {
          if (hasBackup && !hasUndo) ok = RemoveRecord(backup);
          ok = ok && RemoveRecord(record);
        }
        if (state == State::kBetween)
          said.push_back(ok ? base + L" was left unfinished by an interrupted write; its earlier content was put "
                                     L"back from " + original + L", which was then removed"
                            : base + L" may be damaged by an interrupted write; its earlier content is kept in " +
                                  original);
        else if (!ok && said.empty())
          said.push_back(base + L": the records of an interrupted write could not be removed");
      } else {
        said.push_back(record + L" is left from an interrupted write");
      }
      if (file != InvalidFileHandle()) FileClose(file);
    }
  } else if (hasBackup) {
    // A backup without its check record: a write killed before it made the
    // record (the backup goes first), the file not yet touched. Removed when
    // the file holds every byte of it (it loses nothing); anything else is
    // someone's own file.
    if (!IsPlainFile(backup.c_str()) || !FileHolds(path, backup))
      left(backup, L"has no check record beside it, and holds bytes the file does not");
    else if (apply && !RemoveRecord(backup))
      left(backup, L"could not be removed");
  }
  std::wstring sentence;
  for (const std::wstring& s : said) sentence += (sentence.empty() ? L"" : L"; ") + s;
  return sentence;
}

// The records that may lie beside a file.
std::vector<std::wstring> RecordsBeside(const std::wstring& base) {
  std::vector<std::wstring> found;
  for (const std::wstring& name : {PartialRecordPath(base), UndoRecordPath(base), CheckRecordPath(base),
                                   BackupPath(base)})
    if (FileExists(name.c_str())) found.push_back(name);
  return found;
}

bool EndsWith(const std::wstring& text, const wchar_t* end) {
  const size_t n = std::wcslen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A record's own name: records of records are never looked for.
bool IsRecordName(const std::wstring& path) {
  for (const wchar_t* end : {L".vog-partial", L".vog-backup", L".vog-check", L".vog-undo"})
    if (EndsWith(path, end)) return true;
  return false;
}

// Says it once, not again right after: the file layer asks at every open of
// the file, and records that are left are found again at each.
void Report(const std::wstring& sentence) {
  static Mutex* mutex = new Mutex;
  static std::wstring* last = new std::wstring;
  {
    MutexLock hold(*mutex);
    if (*last == sentence) return;
    *last = sentence;
  }
  std::string text;
  WideToUtf8(sentence, text);
  std::fprintf(stderr, "vog: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

HRESULT CopyFileOver(const wchar_t* from, const wchar_t* to) {
  const FileHandle source = OpenForReading(from);
  if (source == InvalidFileHandle()) return E_FAIL;
  const FileHandle target = FileOpen(to, kGenericWrite, kFileShareRead, kOpenExisting, kFlagsNormal);
  HRESULT hr = E_FAIL;
  if (target != InvalidFileHandle()) {
    hr = CopyOver(source, target);
    if (!FileClose(target) && SUCCEEDED(hr)) hr = LastFailure();
  }
  FileClose(source);
  return hr;
}

std::wstring RecoverInterruptedWrite(const wchar_t* path) {
  if (!path || mending) return std::wstring();
  const std::wstring base = RecordBase(path);
  if (IsRecordName(base) || RecordsBeside(base).empty()) return std::wstring();
  // A write of this process's own is under way: its records are no leftovers.
  if (WriteLock::HeldHere(base.c_str())) return std::wstring();
  // The lock mends the file as it is taken (MendInterruptedWrite); another
  // program that holds it is writing, and its records are no leftovers.
  const WriteLock lock(base.c_str());
  if (lock.Held() || lock.Refusal() == KV_E_SHARINGVIOLATION) return lock.Mended();
  // A file that cannot be locked for writing (a read-only volume) cannot be
  // mended either: its records stay for a program that can.
  std::wstring names;
  for (const std::wstring& name : RecordsBeside(base)) names += (names.empty() ? L"" : L", ") + name;
  const std::wstring sentence = base + L" cannot be written (" + lock.Why() +
                                L"): the records an interrupted write left beside it (" + names +
                                L") were not applied; they were left as they are";
  Report(sentence);
  return sentence;
}

std::wstring MendInterruptedWrite(const wchar_t* path) {
  if (!path || mending) return std::wstring();
  const std::wstring base = RecordBase(path);
  if (IsRecordName(base) || RecordsBeside(base).empty()) return std::wstring();
  mending = true;
  const std::wstring sentence = Mend(base, true);
  mending = false;
  if (!sentence.empty()) Report(sentence);
  return sentence;
}

bool RecordDescribesOldContent(const std::string& bytes, const wchar_t* path) {
  Record r;
  if (!Decode(bytes, r)) return false;
  const FileHandle file = OpenForReading(path);
  if (file == InvalidFileHandle()) return false;
  FileIdentity identity;
  const bool same = GetFileIdentity(file, identity) && SameFile(r.identity, identity);
  uint64_t size = 0;
  std::vector<uint64_t> hashes;
  bool old = same && FileSeek(file, 0, kSeekEnd, size) && size == r.oldSize;
  if (old && r.kind == kUndoKind) {
    // An undo record tells its ranges' old bytes and the old length alone.
    Record unplanned = r;
    unplanned.newSize = kUnknown;
    for (std::string& fresh : unplanned.news) fresh.clear();
    old = InPlaceStateOf(unplanned, file, size) == State::kOld;
  } else if (old) {
    old = HashBlocks(file, size, BlockEnds(r), size, hashes) &&
          std::equal(hashes.begin(), hashes.end(), r.oldHashes.begin());
  }
  FileClose(file);
  return old;
}

SafeWrite::SafeWrite(const wchar_t* path, const WriteLock* held)
    : path_(path ? path : L""), held_(held), open_(InvalidFileHandle()) {}

SafeWrite::~SafeWrite() {
  if (begun_) End(E_FAIL);
  LetRecordGo();
  delete lock_;
}

void SafeWrite::KeepRecordOpen() { open_ = OpenForReading(record_.c_str()); }

void SafeWrite::LetRecordGo() {
  if (open_ != InvalidFileHandle()) FileClose(open_);
  open_ = InvalidFileHandle();
}

InPlaceFile* SafeWrite::OpenInPlace() {
  if (!begun_ || !backup_.empty() || file_) return nullptr;
  // Sharing reading: the write lock's own handle stays open.
  std::unique_ptr<InPlaceFile> file(new InPlaceFile);
  if (file->open(path_.c_str(), uint32_t(kBlock), kGenericRead | kGenericWrite, kFileShareRead, nullptr,
                 kOpenExisting, kFlagsNormal, nullptr) == InvalidFileHandle())
    return nullptr;
  file->GetBuffer()->Guard(guard_, oldSize_, limit_);
  file_ = std::move(file);
  return file_.get();
}

HRESULT SafeWrite::BeginCopy(const NewContent& planned) { return Begin(true, {}, planned); }

HRESULT SafeWrite::BeginCopyOf(const wchar_t* source) {
  const std::wstring from(source ? source : L"");
  return Begin(true, {}, [from](std::ostream& out) {
    const FileHandle in = OpenForReading(from.c_str());
    if (in == InvalidFileHandle()) return false;
    std::vector<char> block(kCopyStep);
    uint32_t got = 0;
    bool ok = true;
    while (ok && FileRead(in, block.data(), kCopyStep, got) && got > 0) ok = bool(out.write(block.data(), got));
    FileClose(in);
    return ok;
  });
}

HRESULT SafeWrite::BeginInPlace(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                const NewContent& planned) {
  return Begin(false, ranges, planned);
}

HRESULT SafeWrite::Begin(bool copy, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                         const NewContent& planned) {
  why_.clear();
  kept_.clear();
  base_ = RecordBase(path_.c_str());
  if (!lock_ && !(held_ && held_->Covers(base_.c_str()))) {
    lock_ = new WriteLock(path_.c_str());
    if (!lock_->Held()) {
      why_ = lock_->Why();
      const HRESULT refused = lock_->Refusal();
      delete lock_;
      lock_ = nullptr;
      return refused;
    }
  }
  // No record can be made in a folder marked read-only, and none is held in
  // memory alone: a killed write could not be undone.
  if (FolderIsReadOnly(base_.c_str())) {
    why_ = L"its folder is read-only: the record that lets a write survive a kill cannot be made beside it";
    return E_ACCESSDENIED;
  }
  // What an interrupted write left was mended as the lock was taken; a record
  // still there is in the way.
  const std::vector<std::wstring> there = RecordsBeside(base_);
  if (!there.empty()) {
    mending = true;
    const std::wstring sentence = Mend(base_, false);
    mending = false;
    why_ = there.front() + L" is in the way" + (sentence.empty() ? L"" : L" (" + sentence + L")") +
           L"; move it away, then try again";
    return KV_E_FILEEXISTS;
  }
  const std::wstring partial = PartialRecordPath(base_);
  record_ = copy ? CheckRecordPath(base_) : UndoRecordPath(base_);
  backup_ = copy ? BackupPath(base_) : std::wstring();
  const FileHandle source = OpenForReading(base_.c_str());
  if (source == InvalidFileHandle()) return E_FAIL;
  Record r;
  r.kind = copy ? kCheckKind : kUndoKind;
  bool ok = GetFileIdentity(source, r.identity) && FileSeek(source, 0, kSeekEnd, r.oldSize);
  // The ranges in order; with a plan, up to the old length (the bytes past it
  // are the new length's, a range of their own).
  if (!copy) r.ranges = Ordered(ranges, planned ? r.oldSize : kUnknown);
  // The new content, from a run of the writer before the file changes:
  // through a copy its hashes by block; in place its bytes in the ranges and
  // past the old length.
  std::unique_ptr<PlanBuffer> plan;
  if (ok && planned) {
    plan.reset(new PlanBuffer(source, r.oldSize, copy ? nullptr : &r.ranges));
    std::ostream out(plan.get());
    ok = planned(out) && out.flush() && plan->Finish(r.newSize, r.newHashes);
    if (!ok) r.newSize = kUnknown;
  }
  // Through a copy, a plan's blocks end where the record's do: at the pages
  // and at the old and new lengths.
  if (ok && copy) ok = r.newHashes.size() == NewBlocks(r);
  if (ok && !copy && r.Planned()) {
    // A planned in-place write changes no byte outside its ranges and cuts
    // none: its undo record could not put such a byte back, nor tell it from
    // another program's. A plan that does is refused before the file changes.
    ok = !plan->Strays() && (r.newSize >= r.oldSize || RangesCover(r.ranges, r.newSize, r.oldSize));
    if (r.newSize > r.oldSize) r.ranges.push_back({r.oldSize, r.newSize});
  }
  // The old bytes of each range and, with a plan, the new ones.
  for (const auto& range : r.ranges) {
    r.olds.emplace_back();
    r.news.emplace_back();
    if (!ok) continue;
    if (const uint64_t n = r.OldLength(range)) {
      r.olds.back().assign(size_t(n), '\0');
      uint64_t at = 0;
      ok = FileSeek(source, int64_t(range.first), kSeekBegin, at) && ReadAll(source, &r.olds.back()[0], uint32_t(n));
    }
    if (const uint64_t n = r.NewLength(range)) ok = ok && plan && plan->New(range.first, range.first + n, r.news.back());
  }
  plan.reset();
  if (!ok) {
    FileClose(source);
    return E_FAIL;
  }
  // What the write's own file may touch (OpenInPlace): the ranges, and past
  // the old length up to the new one (without a plan, any length).
  guard_ = r.ranges;
  guard_.push_back({r.oldSize, r.Planned() ? r.newSize : kUnknown});
  guard_ = Ordered(guard_);
  oldSize_ = r.oldSize;
  limit_ = r.Planned() ? r.newSize : kUnknown;
  // Through a copy, the backup first, with the old content's hashes by block
  // from the same read of the file: whole and on the disk, its folder
  // flushed, before its check record is made (a write killed before the
  // record leaves a backup the file holds: mending removes it).
  if (copy) {
    HRESULT made = S_OK;
    const FileHandle kept = FileCreatePrivate(backup_.c_str(), base_.c_str(), false);
    if (kept == InvalidFileHandle()) {
      made = LastFailure();
    } else {
      uint64_t length = 0;
      if (!HashBlocks(source, r.oldSize, BlockEnds(r), r.Span(), r.oldHashes, kept) ||
          !FileSeek(kept, 0, kSeekEnd, length) || (length != r.oldSize && !FileTruncate(kept, r.oldSize)) ||
          !FileFlush(kept))
        made = LastFailure();
      if (!FileClose(kept) && SUCCEEDED(made)) made = LastFailure();
      if (SUCCEEDED(made) && !FolderFlush(base_.c_str())) made = E_FAIL;
      if (FAILED(made)) {
        FileDelete(backup_.c_str());
        FolderFlush(base_.c_str());
      }
    }
    if (FAILED(made)) {
      FileClose(source);
      return made;
    }
  }
  const std::string encoded = Encode(r);
  r.olds.clear();
  r.news.clear();
  HRESULT hr = E_FAIL;
  const FileHandle target = FileCreatePrivate(partial.c_str(), base_.c_str(), false);
  if (target == InvalidFileHandle()) {
    hr = LastFailure();
    if (copy) {
      FileDelete(backup_.c_str());
      FolderFlush(base_.c_str());
    }
  } else {
    hr = S_OK;
    for (size_t done = 0; SUCCEEDED(hr) && done < encoded.size();) {
      const uint32_t step = uint32_t(std::min<size_t>(encoded.size() - done, kCopyStep));
      if (!WriteAll(target, encoded.data() + done, step)) hr = LastFailure();
      done += step;
    }
    if (SUCCEEDED(hr) && !FileFlush(target)) hr = LastFailure();
    if (!FileClose(target) && SUCCEEDED(hr)) hr = LastFailure();
    // Complete and on the disk: it takes its own name, and the folder entry
    // is made durable before anything else.
    if (SUCCEEDED(hr) && !FileMove(partial.c_str(), record_.c_str())) hr = E_FAIL;
    if (SUCCEEDED(hr) && !FolderFlush(base_.c_str())) hr = E_FAIL;
    // A file that grows takes its new length before its content: one change
    // of the length, which a power cut leaves made or not, before or after
    // any of the content (see Judge).
    if (SUCCEEDED(hr) && r.Planned() && r.newSize > r.oldSize) {
      const FileHandle file = OpenForWriting(base_.c_str());
      const bool grown = file != InvalidFileHandle() && FileTruncate(file, r.newSize);
      if (file != InvalidFileHandle()) FileClose(file);
      if (!grown) hr = LastFailure();
      if (FAILED(hr)) Undo();
    }
    if (FAILED(hr)) {
      if (copy) FileDelete(backup_.c_str());
      FileDelete(FileExists(record_.c_str()) ? record_.c_str() : partial.c_str());
      FolderFlush(base_.c_str());
    }
  }
  FileClose(source);
  if (FAILED(hr)) return hr;
  KeepRecordOpen();
  begun_ = true;
  return S_OK;
}

bool SafeWrite::Undo() {
  LetRecordGo();
  std::string bytes;
  Record r;
  bool ok = ReadRecord(record_, bytes) && Decode(bytes, r);
  const FileHandle file = ok ? OpenForWriting(base_.c_str()) : InvalidFileHandle();
  if (ok && file == InvalidFileHandle()) {
    // A file the write could not open for writing (an immutable one) was not
    // changed by it: the records go once the file is seen to hold its old
    // content.
    const FileHandle seen = OpenForReading(base_.c_str());
    ok = seen != InvalidFileHandle() && StateOf(r, seen) == State::kOld;
    if (seen != InvalidFileHandle()) FileClose(seen);
  } else if (file == InvalidFileHandle()) {
    ok = false;
  } else if (r.kind == kUndoKind) {
    ok = ApplyUndo(r, file);
  } else {
    const FileHandle in = OpenForReading(backup_.c_str());
    ok = in != InvalidFileHandle() && SUCCEEDED(CopyOver(in, file)) && FileFlush(file);
    if (in != InvalidFileHandle()) FileClose(in);
  }
  if (file != InvalidFileHandle()) FileClose(file);
  if (ok && !backup_.empty()) ok = RemoveRecord(backup_);
  if (ok && RemoveRecord(record_)) return true;
  kept_ = r.kind == kUndoKind || backup_.empty() ? record_ : backup_;
  // Only a file that is there is named.
  if (!FileExists(kept_.c_str())) kept_.clear();
  return false;
}

HRESULT SafeWrite::End(HRESULT written) {
  if (!begun_) return FAILED(written) ? written : E_FAIL;
  begun_ = false;
  // The write's own file, flushed and closed before the file is put back;
  // a file the caller wrote through its own handle is flushed by its name.
  bool flushed = false;
  if (file_) {
    flushed = SUCCEEDED(written) && file_->GetBuffer() && file_->GetBuffer()->Flush();
    if (!file_->close() && SUCCEEDED(written)) written = WriteFailure(file_->HadDiskFull());
  }
  file_.reset();
  LetRecordGo();
  if (SUCCEEDED(written)) {
    // The new content reaches the disk before the records go: the backup
    // first, its check record last.
    if ((flushed || FileFlushPath(base_.c_str())) && (backup_.empty() || FileDelete(backup_.c_str())) &&
        RemoveRecord(record_))
      return S_OK;
    written = E_FAIL;
  }
  Undo();
  return written;
}

}  // namespace fileutil
