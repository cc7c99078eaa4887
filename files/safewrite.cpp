// The protected write into a user's file.
#include "safewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <streambuf>

namespace fileutil {

using namespace records;

namespace {

// Changed stretches fewer bytes apart than this are one range of an undo
// record: each range costs the record 32 bytes and the write a seek.
const uint64_t kJoinChanges = 256;

// The new bytes of an in-place plan are kept in pieces of at most this many
// bytes; one that grows past kPlanPieceGrown takes its whole room at once.
const size_t kPlanPiece = size_t(1) << 20;
const size_t kPlanPieceGrown = size_t(64) << 10;

// How much of a copy's new content is written before the disk is asked to
// write it.
const uint64_t kStartWriting = uint64_t(8) << 20;

// Takes a writer's new content (NewContent) as it comes. Through a copy
// (`ranges` null) it hashes the content by block; a forward seek passes over
// old bytes, read from `old`. In place, it keeps the bytes that land in the
// ranges or past the old length (New gives them back), a forward seek keeping
// the old value of the bytes it passes over there, and compares the bytes
// that land elsewhere with the old ones: a plan that changes one (Strays) is
// refused. Nothing outside the ranges is read but what the writer writes
// there, so that a plan that passes over the media reads none of it. With
// `writtenOnly`, a forward seek inside the ranges keeps nothing either: those
// bytes keep their old value, and only what the writer writes is held (and
// compared with the old bytes: Changes).
class PlanBuffer : public std::streambuf {
 public:
  PlanBuffer(FileHandle old, uint64_t oldSize, const Ranges* ranges, bool writtenOnly = false)
      : old_(old), oldSize_(oldSize), ranges_(ranges), writtenOnly_(writtenOnly), buffer_(1u << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // Writes the new bytes kept from `from` on over `out` (the bytes from
  // `from`, their old value where the plan left them).
  void Overlay(uint64_t from, std::string& out) const {
    const uint64_t to = from + out.size();
    for (const auto& piece : kept_) {
      const uint64_t a = std::max(from, piece.first), b = std::min(to, piece.first + piece.second.size());
      if (a < b) std::memcpy(&out[size_t(a - from)], piece.second.data() + (a - piece.first), size_t(b - a));
    }
  }
  // The stretches below the old length where the bytes written differ from
  // the old ones, in order; stretches fewer than `join` bytes apart are one.
  bool Changes(uint64_t join, Ranges& out) const {
    out.clear();
    std::vector<char> old;
    for (const auto& piece : kept_) {
      const uint64_t at = piece.first, below = std::min<uint64_t>(at + piece.second.size(), oldSize_);
      if (at >= below) continue;
      const size_t n = size_t(below - at);
      old.resize(n);
      uint64_t position = 0;
      if (!FileSeek(old_, int64_t(at), kSeekBegin, position) || !ReadAll(old_, old.data(), uint32_t(n)))
        return false;
      const char* fresh = piece.second.data();
      for (size_t i = 0; i < n;) {
        if (old[i] == fresh[i]) {
          ++i;
          continue;
        }
        size_t j = i + 1;
        while (j < n && old[j] != fresh[j]) ++j;
        if (!out.empty() && at + i - out.back().second < join)
          out.back().second = at + j;
        else
          out.push_back({at + i, at + j});
        i = j;
      }
    }
    return true;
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
    hashes.swap(hashes_);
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
  // A long write is taken as it comes, not through the buffer.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < std::streamsize(buffer_.size())) return std::streambuf::xsputn(s, n);
    if (sync() != 0) return 0;
    Feed(s, size_t(n));
    return failed_ ? 0 : n;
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
      const bool kept = !ranges_ || (Inside(position_, next) && (!writtenOnly_ || position_ >= oldSize_));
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
  // Keeps new bytes in pieces of at most kPlanPiece bytes, a long piece
  // given its whole room at once: a piece grown by doubling (a 'moov' of
  // tens of megabytes, its chunk offsets written a byte at a time) would
  // hold twice its bytes, and three times while it moves.
  void Keep(uint64_t at, const char* p, uint64_t n) {
    while (n > 0) {
      if (kept_.empty() || kept_.back().first + kept_.back().second.size() != at ||
          kept_.back().second.size() == kPlanPiece)
        kept_.push_back({at, std::string()});
      std::string& piece = kept_.back().second;
      const size_t take = size_t(std::min<uint64_t>(n, kPlanPiece - piece.size()));
      if (piece.size() + take > kPlanPieceGrown && piece.capacity() < kPlanPiece) piece.reserve(kPlanPiece);
      piece.append(p, take);
      at += take;
      p += take;
      n -= take;
    }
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
  bool writtenOnly_;
  std::vector<std::pair<uint64_t, std::string>> kept_;
  std::vector<char> buffer_;
  uint64_t position_ = 0, blockStart_ = 0;
  Hash hash_;
  std::vector<uint64_t> hashes_;
  bool failed_ = false, strays_ = false;
};

// The old content a plan through a copy reads, from the one read of the file
// that makes its backup and hashes its blocks (FilePass): a read at or past
// the pass's end takes it forward (the bytes passed over are copied and
// hashed too), and its step's bytes are read from where they are; a read
// behind it (a seek back) reads the file again, without copying.
class OldStream : public PositionedReadBuffer {
 public:
  OldStream(FilePass& pass, FileHandle file, uint64_t size) : pass_(pass), file_(file), size_(size) {}
  bool Failed() const { return failed_; }
  // Why the read or the backup's writing failed (a full disk named as such),
  // taken as it failed.
  HRESULT Failure() const { return failure_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const uint64_t p = start_ + uint64_t(gptr() - eback());
    if (p >= size_) return traits_type::eof();
    if (p < pass_.End()) {
      const size_t n = size_t(std::min<uint64_t>(pass_.End() - p, kCopyStep));
      back_.resize(kCopyStep);
      uint64_t at = 0;
      if (!FileSeek(file_, int64_t(p), kSeekBegin, at) || !ReadAll(file_, back_.data(), uint32_t(n))) {
        failed_ = true;
        failure_ = LastFailure();
        return traits_type::eof();
      }
      start_ = p;
      setg(back_.data(), back_.data(), back_.data() + n);
    } else {
      while (pass_.End() <= p)
        if (!pass_.Next()) {
          failed_ = true;
          failure_ = LastFailure();
          return traits_type::eof();
        }
      start_ = pass_.Start();
      char* const bytes = const_cast<char*>(pass_.Bytes());
      const size_t n = size_t(std::min(pass_.End(), size_) - start_);
      setg(bytes, bytes + (p - start_), bytes + n);
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  FilePass& pass_;
  FileHandle file_;
  uint64_t size_;
  std::vector<char> back_;
  bool failed_ = false;
  HRESULT failure_ = E_FAIL;
};

// The hashes of a check record's old content (r.oldHashes) from those of the
// pages of the old content (`pages`, by BlockEnds of the record without a
// plan), as a plan known later cuts them: a block past the old length holds
// zeros; a page that the new length cuts in two is read again.
bool OldHashes(Record& r, const std::vector<uint64_t>& pages, FileHandle file) {
  Record unplanned = r;
  unplanned.newSize = kUnknown;
  const std::vector<uint64_t> pageEnds = BlockEnds(unplanned), ends = BlockEnds(r);
  if (pages.size() != pageEnds.size()) return false;
  r.oldHashes.clear();
  r.oldHashes.reserve(ends.size());
  static const char zeros[kBlock] = {};
  std::vector<char> bytes;
  size_t j = 0;
  uint64_t from = 0;
  for (uint64_t to : ends) {
    while (j < pageEnds.size() && pageEnds[j] < to) ++j;
    const uint64_t pageFrom = j == 0 ? 0 : pageEnds[j - 1];
    Hash hash;
    if (j < pageEnds.size() && pageEnds[j] == to && pageFrom == from) {
      r.oldHashes.push_back(pages[j]);
      from = to;
      continue;
    }
    if (from >= r.oldSize) {
      hash.Add(zeros, size_t(to - from));
    } else {
      uint64_t at = 0;
      bytes.resize(size_t(to - from));
      if (to > r.oldSize || !FileSeek(file, int64_t(from), kSeekBegin, at) ||
          !ReadAll(file, bytes.data(), uint32_t(bytes.size())))
        return false;
      hash.Add(bytes.data(), bytes.size());
    }
    r.oldHashes.push_back(hash.Value());
    from = to;
  }
  return true;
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

HRESULT CopyIntoFile(const wchar_t* from, const wchar_t* path, std::wstring* keptBackup, std::wstring* why) {
  if (keptBackup) keptBackup->clear();
  if (why) why->clear();
  SafeWrite write(path);
  // Nothing is written to the file before its backup is complete; the record
  // tells the new content, the bytes of `from`.
  HRESULT hr = write.BeginCopyOf(from);
  if (FAILED(hr)) {
    if (why) *why = write.Why();
    return hr;
  }
  hr = write.End(write.CopyFrom(from));
  if (FAILED(hr) && keptBackup) *keptBackup = write.Kept();
  return hr;
}

SafeWrite::SafeWrite(const wchar_t* path, const WriteLock* held)
    : path_(path ? path : L""), held_(held), open_(InvalidFileHandle()), target_(InvalidFileHandle()) {}

SafeWrite::~SafeWrite() {
  if (begun_) End(E_FAIL);
  LetRecordGo();
  CloseTarget();
  delete lock_;
}

void SafeWrite::KeepRecordOpen() { open_ = OpenForReading(record_.c_str()); }

void SafeWrite::LetRecordGo() {
  if (open_ != InvalidFileHandle()) FileClose(open_);
  open_ = InvalidFileHandle();
}

InPlaceFile* SafeWrite::OpenFile(bool guarded) {
  if (!begun_ || !writable_ || file_) return nullptr;
  std::unique_ptr<InPlaceFile> file(new InPlaceFile);
  // Through a copy the content is written in whole pages, through a 1 MiB
  // buffer, so that a gigabyte costs few calls to the system (and few reads
  // ahead of the old bytes, BeforeWrite).
  if (file->adopt(target_, guarded ? uint32_t(kBlock) : 1u << 20) == InvalidFileHandle()) return nullptr;
  if (guarded) file->GetBuffer()->Guard(guard_, oldSize_, limit_);
  // The disk writes the new content while the copy goes on (End's flush then
  // waits for little more than the last steps).
  if (!guarded) file->GetBuffer()->StartWritingEvery(kStartWriting);
  file_ = std::move(file);
  return file_.get();
}

InPlaceFile* SafeWrite::OpenInPlace() { return backup_.empty() ? OpenFile(true) : nullptr; }

InPlaceFile* SafeWrite::OpenCopy() { return backup_.empty() ? nullptr : OpenFile(false); }

HRESULT SafeWrite::CopyFrom(const wchar_t* source) {
  if (!begun_ || backup_.empty() || file_) return E_UNEXPECTED;
  if (!writable_) return E_FAIL;
  const FileHandle in = OpenForReading(source);
  if (in == InvalidFileHandle()) return E_FAIL;
  const HRESULT hr = CopyOver(in, target_);
  FileClose(in);
  return hr;
}

HRESULT SafeWrite::OpenTarget() {
  CloseTarget();
  // Sharing reading only: no other program writes the file while this write
  // holds it (the write lock's own handle stays open). A file this user may
  // not write is opened for reading: its record is made, and every write
  // into it fails as the system answers.
  target_ = FileOpen(base_.c_str(), kGenericRead | kGenericWrite, kFileShareRead, kOpenExisting, kFlagsNormal);
  writable_ = target_ != InvalidFileHandle();
  if (!writable_) target_ = OpenForReading(base_.c_str());
  if (target_ == InvalidFileHandle()) return E_FAIL;
  // The file opened is the one locked: a file renamed over the name after the
  // lock was taken is not this write's to change. One whose identity the
  // system does not give is named as that failure, not as a file replaced.
  const WriteLock* lock = lock_ ? lock_ : held_;
  FileIdentity locked, opened;
  const bool checked = lock && lock->Identity(locked);
  if (checked && !GetFileIdentity(target_, opened)) {
    why_ = base_ + L" could not be checked to be the file locked for this write (" +
           SystemErrorText(LastSystemError()) + L"); nothing was written";
    CloseTarget();
    return E_FAIL;
  }
  if (checked && !(opened == locked)) {
    CloseTarget();
    why_ = base_ + L" was replaced by another file after it was locked for this write (renamed over it by "
                   L"another program); nothing was written; try again";
    return KV_E_SHARINGVIOLATION;
  }
  return S_OK;
}

bool SafeWrite::Owns(FileHandle other) const {
  FileIdentity mine, theirs;
  return target_ != InvalidFileHandle() && other != InvalidFileHandle() && GetFileIdentity(target_, mine) &&
         GetFileIdentity(other, theirs) && mine == theirs;
}

HRESULT SafeWrite::BeginCopy(const NewContent& planned) {
  if (!planned) return Begin(true, {}, NewContent(), CopyContent());
  return Begin(true, {}, NewContent(), [planned](std::istream&, std::ostream& out) { return planned(out); });
}

HRESULT SafeWrite::BeginCopy(const CopyContent& planned) { return Begin(true, {}, NewContent(), planned); }

HRESULT SafeWrite::BeginCopyOf(const wchar_t* source) {
  const std::wstring from(source ? source : L"");
  return BeginCopy(NewContent([from](std::ostream& out) {
    const FileHandle in = OpenForReading(from.c_str());
    if (in == InvalidFileHandle()) return false;
    std::vector<char> block(kCopyStep);
    uint32_t got = 0;
    bool ok = true;
    while (ok && FileRead(in, block.data(), kCopyStep, got) && got > 0) ok = bool(out.write(block.data(), got));
    FileClose(in);
    return ok;
  }));
}

HRESULT SafeWrite::BeginInPlace(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                const NewContent& planned) {
  return Begin(false, ranges, planned, CopyContent(), false);
}

HRESULT SafeWrite::BeginChanges(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                const NewContent& planned) {
  if (!planned) return E_INVALIDARG;
  return Begin(false, ranges, planned, CopyContent(), true);
}

HRESULT SafeWrite::WriteChanges() {
  if (!begun_ || !changesOnly_) return E_UNEXPECTED;
  InPlaceFile* io = OpenInPlace();
  bool ok = io != nullptr;
  // The bytes a file that grows gains first: until a byte inside the old
  // length changes, the file holds its old content whole (with the new bytes
  // after it: a 'moov' at the end grown by a box still reads as the old one
  // followed by that box), should the write stop there.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; ok && i < changes_.size(); ++i) {
      const std::string& bytes = changes_[i].second;
      if (bytes.empty() || (changes_[i].first >= oldSize_) != (pass == 0)) continue;
      io->seekp(std::streamoff(changes_[i].first));
      io->write(bytes.data(), std::streamsize(bytes.size()));
      ok = bool(*io);
    }
  // A file that shrinks is cut once its new bytes are on the disk (Truncate).
  if (ok && limit_ < oldSize_) ok = io->Truncate(limit_);
  if (io && !io->close()) ok = false;
  return ok ? S_OK : WriteFailure(io && io->HadDiskFull());
}

HRESULT SafeWrite::Check(WriteKind kind) {
  why_.clear();
  kept_.clear();
  refused_ = WriteRefusal::kNone;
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
  // The file layer's one answer: a file marked read-only, a folder marked
  // read-only where no record can be made (none is held in memory alone: a
  // killed write could not be undone), whoever runs the program.
  const WriteRefusal no = RefuseWrite(base_.c_str(), kind);
  if (no) {
    why_ = no.why;
    refused_ = no.cause;
    return no.status;
  }
  // What an interrupted write left was mended as the lock was taken; a record
  // still there is in the way.
  const std::vector<std::wstring> there = RecordsBeside(base_);
  if (!there.empty()) {
    const std::wstring sentence = Mend(base_, false);
    why_ = there.front() + L" is in the way" + (sentence.empty() ? L"" : L" (" + sentence + L")") +
           L"; move it away, then try again";
    return KV_E_FILEEXISTS;
  }
  // The file is opened once: a Begin after a Check writes through the handle
  // the Check opened.
  return target_ != InvalidFileHandle() ? S_OK : OpenTarget();
}

HRESULT SafeWrite::CopyTo(const wchar_t* to) {
  if (begun_ || target_ == InvalidFileHandle()) return E_UNEXPECTED;
  const FileHandle out = FileOpen(to, kGenericWrite, kFileShareRead, kOpenExisting, kFlagsNormal);
  if (out == InvalidFileHandle()) return LastFailure();
  HRESULT hr = CopyOver(target_, out);
  if (!FileClose(out) && SUCCEEDED(hr)) hr = LastFailure();
  // The handle goes until the write begins (the writer that works on the
  // copy meanwhile may open the file, which a handle that writes it would
  // keep out on Windows); Begin opens it again under the same lock, checked
  // to be the same file.
  CloseTarget();
  return hr;
}

HRESULT SafeWrite::Begin(bool copy, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                         const NewContent& planned, const CopyContent& copied, bool changesOnly) {
  changes_.clear();
  changesOnly_ = false;
  const HRESULT refused = Check(copy ? WriteKind::kThroughCopy : WriteKind::kInPlace);
  if (FAILED(refused)) return refused;
  const std::wstring partial = PartialRecordPath(base_);
  record_ = copy ? CheckRecordPath(base_) : UndoRecordPath(base_);
  backup_ = copy ? BackupPath(base_) : std::wstring();
  const FileHandle source = target_;
  Record r;
  r.kind = copy ? kCheckKind : kUndoKind;
  if (!GetFileIdentity(source, r.identity) || !FileSeek(source, 0, kSeekEnd, r.oldSize)) return E_FAIL;
  // A backup this write made and cannot use goes again.
  const auto dropBackup = [this] {
    FileDelete(backup_.c_str());
    FolderFlush(base_.c_str());
  };
  bool ok = true;
  // The ranges in order; with a plan, up to the old length (the bytes past it
  // are the new length's, a range of their own).
  if (!copy) r.ranges = Ordered(ranges, planned ? r.oldSize : kUnknown);
  // Through a copy, one read of the file makes the backup and hashes the old
  // content's pages (FilePass), and the plan reads the old content from that
  // same read (OldStream): the file is read once before it changes. The
  // backup is whole and on the disk, its folder flushed, before its check
  // record is made (a write killed before the record leaves a backup the
  // file holds: mending removes it).
  FileHandle kept = InvalidFileHandle();
  std::unique_ptr<FilePass> pass;
  Record pages;
  if (copy) {
    kept = FileCreatePrivate(backup_.c_str(), base_.c_str(), false);
    if (kept == InvalidFileHandle()) return LastFailure();
    pages = r;
    pass.reset(new FilePass(source, r.oldSize, BlockEnds(pages), r.oldSize, kept));
  }
  // The new content, from a run of the writer before the file changes:
  // through a copy its hashes by block; in place its bytes in the ranges and
  // past the old length.
  std::unique_ptr<PlanBuffer> plan;
  HRESULT passFailure = E_FAIL;
  if (copy ? bool(copied) : bool(planned)) {
    plan.reset(new PlanBuffer(source, r.oldSize, copy ? nullptr : &r.ranges, changesOnly));
    std::ostream out(plan.get());
    if (copy) {
      OldStream old(*pass, source, r.oldSize);
      std::istream in(&old);
      ok = copied(in, out) && !old.Failed();
      if (old.Failed()) passFailure = old.Failure();
    } else {
      ok = planned(out);
    }
    ok = ok && out.flush() && plan->Finish(r.newSize, r.newHashes);
    if (!ok) r.newSize = kUnknown;
  }
  HRESULT made = S_OK;
  if (copy) {
    uint64_t length = 0;
    if (!ok || !pass->Finish(pages.oldHashes) || !OldHashes(r, pages.oldHashes, source) ||
        !FileSeek(kept, 0, kSeekEnd, length) || (length != r.oldSize && !FileTruncate(kept, r.oldSize)) ||
        !FileFlush(kept))
      made = ok ? LastFailure() : passFailure;
    pass.reset();
    if (!FileClose(kept) && SUCCEEDED(made)) made = LastFailure();
    if (SUCCEEDED(made) && !FolderFlush(base_.c_str())) made = E_FAIL;
    if (FAILED(made)) {
      dropBackup();
      return made;
    }
  }
  // Through a copy, a plan's blocks end where the record's do: at the pages
  // and at the old and new lengths.
  if (ok && copy) ok = r.newHashes.size() == NewBlocks(r);
  if (ok && !copy && r.Planned()) {
    // A planned in-place write changes no byte outside its ranges and cuts
    // none: its undo record could not put such a byte back, nor tell it from
    // another program's. A plan that does is refused before the file changes.
    ok = !plan->Strays() && (r.newSize >= r.oldSize || RangesCover(r.ranges, r.newSize, r.oldSize));
    // Only what changes: the stretches where the plan's bytes differ from
    // the file's (near ones joined), the bytes a file that shrinks loses.
    if (ok && changesOnly) {
      Ranges changed;
      ok = plan->Changes(kJoinChanges, changed);
      if (r.newSize < r.oldSize) changed.push_back({r.newSize, r.oldSize});
      r.ranges = changed;
    }
    if (r.newSize > r.oldSize) r.ranges.push_back({r.oldSize, r.newSize});
  }
  // The old bytes of each range and, with a plan, the new ones: those the
  // plan gave or, writing only its changes, the old ones where it wrote none.
  for (const auto& range : r.ranges) {
    r.olds.emplace_back();
    r.news.emplace_back();
    if (!ok) continue;
    if (const uint64_t n = r.OldLength(range)) {
      r.olds.back().assign(size_t(n), '\0');
      uint64_t at = 0;
      ok = FileSeek(source, int64_t(range.first), kSeekBegin, at) && ReadAll(source, &r.olds.back()[0], uint32_t(n));
    }
    if (const uint64_t n = r.NewLength(range)) {
      if (changesOnly && plan) {
        r.news.back() = r.olds.back();
        r.news.back().resize(size_t(n), '\0');
        plan->Overlay(range.first, r.news.back());
      } else {
        ok = ok && plan && plan->New(range.first, range.first + n, r.news.back());
      }
    }
  }
  plan.reset();
  if (!ok) {
    if (copy) dropBackup();
    return E_FAIL;
  }
  // What the write's own file may touch (OpenInPlace): the ranges, and past
  // the old length up to the new one (without a plan, any length).
  guard_ = r.ranges;
  guard_.push_back({r.oldSize, r.Planned() ? r.newSize : kUnknown});
  guard_ = Ordered(guard_);
  oldSize_ = r.oldSize;
  limit_ = r.Planned() ? r.newSize : kUnknown;
  const std::string encoded = Encode(r);
  r.olds.clear();
  // Writing only the changes, the new bytes are written from here
  // (WriteChanges), range by range as the guard holds them.
  if (changesOnly) {
    for (size_t i = 0; i < r.ranges.size(); ++i) changes_.push_back({r.ranges[i].first, std::move(r.news[i])});
    changesOnly_ = true;
  }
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
    // A file that grows takes its new length before its content, flushed:
    // no write past the old end comes before the new length is on the disk,
    // so that a power cut leaves the old or the new length (the system may
    // make a file longer in steps: under Wine by a byte written at the new
    // end, then a cut; see Judge for the lengths between).
    if (SUCCEEDED(hr) && r.Planned() && r.newSize > r.oldSize) {
      if (!writable_ || !FileTruncate(target_, r.newSize) || !FileFlush(target_)) hr = LastFailure();
      if (FAILED(hr)) Undo();
    }
    if (FAILED(hr)) {
      if (copy) FileDelete(backup_.c_str());
      FileDelete(FileExists(record_.c_str()) ? record_.c_str() : partial.c_str());
      FolderFlush(base_.c_str());
    }
  }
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
  // The file the write opened as it began, never the name again.
  const FileHandle file = ok && writable_ ? target_ : InvalidFileHandle();
  if (ok && file == InvalidFileHandle()) {
    // A file the write could not open for writing (an immutable one) was not
    // changed by it: the records go once the file is seen to hold its old
    // content.
    ok = target_ != InvalidFileHandle() && StateOf(r, target_) == State::kOld;
  } else if (file == InvalidFileHandle()) {
    ok = false;
  } else if (r.kind == kUndoKind) {
    ok = ApplyUndo(r, file);
  } else if (StateOf(r, file) != State::kOld) {
    // The backup is copied back only once it is seen to hold the old content
    // whole (a page the disk failed to take, a change by another program):
    // a backup that does not is never copied over the file.
    const FileHandle in = IsPlainFile(backup_.c_str()) ? OpenForReading(backup_.c_str()) : InvalidFileHandle();
    ok = BackupIsWhole(r, in) && SUCCEEDED(CopyOver(in, file)) && FileFlush(file) && StateOf(r, file) == State::kOld;
    if (in != InvalidFileHandle()) FileClose(in);
  }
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
  changes_.clear();
  changesOnly_ = false;
  // The write's stream sends its last bytes before the file is flushed or
  // put back; the file is flushed through the write's own handle.
  if (file_ && !file_->close() && SUCCEEDED(written)) written = WriteFailure(file_->HadDiskFull());
  file_.reset();
  LetRecordGo();
  if (SUCCEEDED(written)) {
    // The new content reaches the disk before the records go: the backup
    // first, its check record last.
    // Once the backup is gone (the new content on the disk), the write is
    // done even when its check record cannot be removed: the file is wholly
    // new, which the next opening finds, and removes the record.
    bool recordGone = false;
    if (writable_ && FileFlush(target_) && (backup_.empty() || FileDelete(backup_.c_str())) &&
        ((recordGone = FileDelete(record_.c_str())) || !backup_.empty())) {
      if (!recordGone)
        Say(base_ + L" was written whole, but " + record_ +
            L" could not be removed; the next program of these that opens the file removes it");
      // The new content is on the disk and the records are gone: the write
      // is done, whatever the folder's flush answers. That flush only makes
      // their removal survive a power cut; a record that comes back finds
      // the file wholly new, and the next opening removes it (or, for a
      // write without a plan, names it and keeps the file).
      FolderFlush(record_.c_str());
      CloseTarget();
      return S_OK;
    }
    written = E_FAIL;
  }
  Undo();
  CloseTarget();
  return written;
}

void SafeWrite::CloseTarget() {
  if (target_ != InvalidFileHandle()) FileClose(target_);
  target_ = InvalidFileHandle();
  writable_ = false;
}

}  // namespace fileutil
