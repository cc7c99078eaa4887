// The rewrite of a file from its box tree.
#include "rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "boxfault.h"
#include "boxreader.h"
#include "boxtree.h"
#include "boxwriter.h"
#include "filestream.h"
#include "kvbyteorder.h"
#include "preparewrite.h"
#include "safewrite.h"
#include "trackreader.h"

namespace fileutil {

namespace {

// The contents of the top-level media data boxes that keep their place, and
// the room every writer passes over (RoomKeptSpan, at any depth), which an
// in-place write never touches (media data that moves is written at its new
// place like any box that moves). In file order.
std::vector<std::pair<uint64_t, uint64_t>> UntouchedContents(BoxList& boxes) {
  class Finder : public BoxVisitor {
   public:
    uint32_t Visit(MediaDataBox& box) override {
      if (box.GetWriteOffset() != box.GetOffset()) return 0;
      uint64_t header = box.GetHeaderSize() == 16 ? 16 : 8;
      ranges.push_back({box.GetOffset() + header, box.GetOffset() + box.GetSize()});
      return 0;
    }
    using BoxVisitor::Visit;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } finder;
  for (IBox* box : boxes) box->Accept(finder);
  WalkBoxTree(boxes, [&](IBox& box, unsigned) {
    uint64_t from = 0, to = 0;
    if (RoomKeptSpan(box, from, to)) finder.ranges.push_back({from, to});
  });
  std::sort(finder.ranges.begin(), finder.ranges.end());
  return finder.ranges;
}

// The bytes an in-place write may overwrite: every byte outside the media
// data that stays and the room it passes over. Empty, `tooLarge` set, when
// they are more than an in-place write keeps aside.
std::vector<std::pair<uint64_t, uint64_t>> BytesToKeep(uint64_t fileSize, BoxList& boxes, bool& tooLarge) {
  std::vector<std::pair<uint64_t, uint64_t>> skip = UntouchedContents(boxes);
  uint64_t total = 0, at = 0;
  std::vector<std::pair<uint64_t, uint64_t>> keep;
  for (auto& r : skip) {
    if (r.first > at) keep.push_back({at, r.first < fileSize ? r.first : fileSize});
    if (r.second > at) at = r.second;
  }
  if (at < fileSize) keep.push_back({at, fileSize});
  for (auto& r : keep)
    if (r.second > r.first) total += r.second - r.first;
  tooLarge = total > kMaxInPlaceUndoBytes;
  if (tooLarge) keep.clear();
  return keep;
}

// The bytes of the values the read left in the file (IDataBox::KeptSize: a
// cover, a long text) that the write moves. An in-place write would hold
// them in memory (in its plan, beside their old bytes), which a write
// through a copy passes through its buffer.
uint64_t MovedKeptValues(BoxList& boxes) {
  uint64_t moved = 0;
  for (IBox* box : boxes) {
    if (IDataBox* data = dynamic_cast<IDataBox*>(box)) {
      if (data->KeptSize() && box->GetWriteOffset() != box->GetOffset()) moved += data->KeptSize();
    } else if (BoxList* children = ChildrenOf(*box)) {
      moved += MovedKeptValues(*children);
    }
  }
  return moved;
}

// The bytes after the last box that are no box (see RewriteBoxFile): kept
// after the rewritten boxes, wherever those end.
struct Trailer {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Copies `size` bytes from `in` at `from` to the end of what `out` holds so far.
bool CopyBytes(std::istream& in, uint64_t from, uint64_t size, std::ostream& out) {
  in.clear();
  in.seekg(std::streamoff(from));
  std::vector<char> block(size_t(size < (1u << 16) ? size : (1u << 16)));
  for (uint64_t left = size; left > 0 && in && out;) {
    const size_t step = size_t(left < block.size() ? left : block.size());
    in.read(block.data(), std::streamsize(step));
    if (uint64_t(in.gcount()) != step) return false;
    out.write(block.data(), std::streamsize(step));
    left -= step;
  }
  return bool(in) && bool(out);
}

// In place: the writer runs once, into memory, and only the bytes where its
// output differs from the file's (a box header, a chunk offset table, the
// tags) go to an undo record beside the file first (SafeWrite::BeginChanges),
// with their new bytes and those of a file that grows (`newSize`, the new
// length); then exactly those bytes are written. Everything the writer
// passes over (media data and boxes kept as they are in their place, the
// room it keeps) is neither read nor written; a box it does not hold that moves (BoxPlace: an
// unknown box, media data after a 'moov' that changed size) is read from its
// old place, before the file changes, and its bytes at both places are
// recorded like any other change. The bytes the write may change are those
// outside the media data that stays and the room kept, at most
// kMaxInPlaceUndoBytes of them.
HRESULT InPlace(SafeWrite& write, const wchar_t* path, BoxList& boxes, uint64_t shift, const Trailer& trailer,
                uint64_t newSize, bool& tooLarge) {
  uint64_t oldSize = 0;
  if (!FileGetSize(path, oldSize)) return E_FAIL;
  const std::vector<std::pair<uint64_t, uint64_t>> keep = BytesToKeep(oldSize, boxes, tooLarge);
  if (tooLarge || trailer.size > kMaxInPlaceUndoBytes ||
      (newSize > oldSize && newSize - oldSize > kMaxInPlaceUndoBytes)) {
    tooLarge = true;
    return E_FAIL;
  }
  // Nothing is written to the file before its undo record is on the disk; the
  // record tells the new content, from the writer's one run. The trailer is
  // read there, before a longer last box could write over it.
  bool ran = false, ranWhole = false;
  const HRESULT begun = write.BeginChanges(keep, [&](std::ostream& out) {
    // The old bytes (a box that moves, the trailer) come from the file this
    // write owns, never from one renamed over the name since.
    ifstream in;
    const FileHandle opened = in.open(path, 65536, kGenericRead, kFileShareRead | kFileShareWrite, nullptr,
                                      kOpenExisting, kFlagsRandomAccess, nullptr);
    if (opened == InvalidFileHandle() || !write.Owns(opened)) return false;
    BoxPlace writer(out, in, boxes, shift);
    const uint64_t written = writer.Write();
    ran = true;
    ranWhole = writer.Succeeded();
    if (!writer.Succeeded() || !out) return false;
    if (trailer.size == 0) return true;
    out.seekp(std::streamoff(written));
    return CopyBytes(in, trailer.offset, trailer.size, out);
  });
  if (FAILED(begun)) return begun;
  if (ran && !ranWhole) return write.End(E_FAIL);
  // The old bytes past a shorter tree do not stay behind as a damaged box;
  // they are cut once the new bytes are on the disk.
  return write.End(write.WriteChanges());
}

// The buffers of a copy's long reads and writes: a multiple of the page, and
// long enough that a gigabyte costs few calls to the system.
const uint32_t kCopyBuffer = 1u << 20;

// The old content of a file that a copy writes over from its start, read
// forward (and by seeks) while the copy runs. The bytes the copy has not yet
// overwritten come from the file itself, where they still are (in the
// system's cache after the backup's read); before each write of the copy
// (Keep), the old bytes it is about to overwrite that are still to be read
// join the bytes read ahead, up to kMaxHeld of them. Others (a change that
// moves the media by more than that, a seek back to bytes passed) come from
// the backup, which is then read from the disk.
class OldContent : public PositionedReadBuffer {
 public:
  OldContent(const wchar_t* path, const wchar_t* backup)
      : file_(FileOpen(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting, kFlagsSequentialScan)),
        backup_(FileOpen(backup, kGenericRead, kFileShareRead, kOpenExisting, kFlagsSequentialScan)) {
    Reserve(2 * size_t(kCopyBuffer));
  }
  ~OldContent() override {
    for (FileHandle h : {file_, backup_})
      if (h != InvalidFileHandle()) FileClose(h);
  }
  OldContent(const OldContent&) = delete;
  OldContent& operator=(const OldContent&) = delete;
  bool IsOpen() const { return file_ != InvalidFileHandle() && backup_ != InvalidFileHandle() && bytes_; }
  FileHandle Handle() const { return file_; }

  // Before the copy writes `n` bytes at `at`: the old bytes there that are
  // still to be read are read ahead now. False when they cannot be read.
  bool Keep(uint64_t at, uint64_t n) {
    const uint64_t to = at + n, loaded = start_ + uint64_t(egptr() - eback());
    // Read ahead only where it joins what is read (the bytes between were not
    // overwritten yet).
    if (loaded < to && loaded >= frontier_) {
      const size_t add = size_t(to - loaded), unread = size_t(egptr() - gptr());
      if (size_t(egptr() - eback()) + add > capacity_) {
        // The bytes read go; the unread ones move to the front.
        std::memmove(bytes_.get(), gptr(), unread);
        start_ += uint64_t(gptr() - eback());
        setg(bytes_.get(), bytes_.get(), bytes_.get() + unread);
        if (unread + add > capacity_ && unread + add <= kMaxHeld) Reserve(std::max(unread + add, 2 * capacity_));
      }
      if (size_t(egptr() - eback()) + add <= capacity_) {
        uint32_t got = 0;
        uint64_t position = 0;
        if (!FileSeek(file_, int64_t(loaded), kSeekBegin, position) ||
            !FileRead(file_, egptr(), uint32_t(add), got))
          return false;
        setg(eback(), gptr(), egptr() + got);
      }
    }
    frontier_ = std::max(frontier_, to);
    return true;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    start_ += uint64_t(egptr() - eback());
    const uint64_t p = start_;
    // Overwritten and not read ahead: from the backup, up to what is not.
    const bool overwritten = p < frontier_;
    const FileHandle from = overwritten ? backup_ : file_;
    const uint64_t want = overwritten ? std::min<uint64_t>(frontier_ - p, kCopyBuffer) : kCopyBuffer;
    uint32_t got = 0;
    uint64_t position = 0;
    if (!FileSeek(from, int64_t(p), kSeekBegin, position) || !FileRead(from, bytes_.get(), uint32_t(want), got))
      got = 0;
    setg(bytes_.get(), bytes_.get(), bytes_.get() + got);
    return got ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  static const size_t kMaxHeld = size_t(64) << 20;
  // Room for `n` bytes, the unread ones kept.
  void Reserve(size_t n) {
    std::unique_ptr<char[]> more(new (std::nothrow) char[n]);
    if (!more) return;
    const size_t kept = bytes_ ? size_t(egptr() - eback()) : 0, at = bytes_ ? size_t(gptr() - eback()) : 0;
    if (kept) std::memcpy(more.get(), eback(), kept);
    bytes_ = std::move(more);
    capacity_ = n;
    setg(bytes_.get(), bytes_.get() + at, bytes_.get() + kept);
  }

  FileHandle file_, backup_;
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  // The end of what the copy has written (from the start on).
  uint64_t frontier_ = 0;
};

// Through a copy: the original's bytes go to a backup beside it (SafeWrite),
// then the new file is written from the backup into the original itself. The
// file keeps what makes it the user's: a symbolic link still leads to it,
// every hard link names the new content, and its mode, owner and group stay.
// The new content is written from the start through a 1 MiB buffer, in whole
// pages (but where it passes over the room it keeps, whose bytes are there
// already), over a file that was given its new length first when it grows; a file
// that shrinks is cut once its content is on the disk (Truncate). A kill or a
// power cut leaves each page old or new, at the old or the new length: the
// states its record mends (SafeWrite).
HRESULT ThroughCopy(SafeWrite& write, const wchar_t* path, BoxList& boxes, uint64_t shift, const Trailer& trailer,
                    RewriteResult* result) {
  // Nothing is written to the file before its backup is complete; the record
  // tells the new content, from a run of the copy beforehand, which reads the
  // old content from the same read of the file that makes the backup.
  bool ran = false, ranWhole = false;
  const HRESULT hr = write.BeginCopy(CopyContent([&](std::istream& source, std::ostream& out) {
    BoxCopy copy(out, source, boxes, shift);
    copy.OverSource();
    copy.Write();
    ran = true;
    ranWhole = copy.Succeeded();
    if (!copy.Succeeded() || !out) return false;
    return trailer.size == 0 || CopyBytes(source, trailer.offset, trailer.size, out);
  }));
  if (FAILED(hr)) return hr;
  if (ran && !ranWhole) return write.End(E_FAIL);
  if (result) result->backupPath = write.Backup();
  bool ok = false, diskFull = false;
  {
    OldContent old(path, write.Backup().c_str());
    std::istream source(&old);
    // The file the write opened as it began (never the name again); End
    // sends its last bytes and flushes it. The old bytes are read through a
    // handle of that same file.
    InPlaceFile* output = write.OpenCopy();
    if (old.IsOpen() && output && write.Owns(old.Handle())) {
      output->GetBuffer()->BeforeWrite([&old](uint64_t at, uint64_t n) { return old.Keep(at, n); });
      BoxCopy copy(*output, source, boxes, shift);
      copy.OverSource();
      const uint64_t boxesEnd = copy.Write();
      ok = copy.Succeeded() && bool(*output);
      if (ok && trailer.size) ok = CopyBytes(source, trailer.offset, trailer.size, *output);
      ok = ok && output->Truncate(boxesEnd + trailer.size);
    }
    diskFull = output && output->HadDiskFull();
  }
  const HRESULT ended = write.End(ok ? S_OK : WriteFailure(diskFull));
  if (FAILED(ended) && result) result->backupPath = write.Kept();
  return ended;
}

// The sizes of a track's samples, in order: from a parsed 'stsz', or from the
// file where the tree holds the box as bytes (the tag writer's factory keeps
// it so), read forward through a small buffer as the box reader would take
// them apart (the version and flags, the common size, the count, then every
// whole 4-byte entry), and never held whole: a table of millions of entries
// costs no memory of its size.
class SampleSizes {
 public:
  void Reset() {
    parsed_ = nullptr;
    in_ = nullptr;
    fixed_ = count_ = 0;
    entries_ = next_ = position_ = 0;
    held_ = at_ = 0;
  }
  void From(const SampleSizeBox& box) {
    Reset();
    parsed_ = &box.sizes;
    fixed_ = box.sampleSize;
    count_ = box.sampleCount;
    entries_ = box.sizes.size();
  }
  void FromFile(std::istream* in, const IBox& box) {
    Reset();
    const uint64_t header = box.GetHeaderSize() == 16 ? 16 : 8;
    if (!in || box.GetSize() < header + 12) return;
    uint8_t head[12];
    in->clear();
    in->seekg(std::streamoff(box.GetOffset() + header + 4));
    if (!in->read(reinterpret_cast<char*>(head), 8)) return;
    in_ = in;
    position_ = box.GetOffset() + header + 12;
    fixed_ = GetBE32(head);
    count_ = GetBE32(head + 4);
    entries_ = (box.GetSize() - header - 12) / 4;
  }
  // The samples the table gives: the count with a common size, else the
  // entries.
  uint64_t Samples() const { return fixed_ ? count_ : entries_; }
  uint32_t Fixed() const { return fixed_; }
  // The sizes of the next `n` entries added up (those past the entries, or
  // that the file cannot give, count 0): a chunk's bytes in one step, block
  // by block, not an entry at a time.
  uint64_t Sum(uint64_t n) {
    uint64_t sum = 0;
    if (parsed_) {
      const uint64_t end = std::min(entries_, next_ + n);
      for (uint64_t i = next_; i < end; ++i) sum += (*parsed_)[size_t(i)];
      next_ = std::max(next_, end);
      return sum;
    }
    while (n > 0 && next_ < entries_) {
      if (at_ == held_) {
        const uint64_t want = std::min<uint64_t>(entries_ - next_, sizeof(block_) / 4) * 4;
        in_->clear();
        in_->seekg(std::streamoff(position_));
        position_ += want;
        in_->read(reinterpret_cast<char*>(block_), std::streamsize(want));
        held_ = size_t(in_->gcount()) / 4;
        at_ = 0;
        if (held_ == 0) {
          next_ = entries_;
          break;
        }
      }
      const size_t take = size_t(std::min<uint64_t>({n, uint64_t(held_ - at_), entries_ - next_}));
      for (size_t i = at_; i < at_ + take; ++i) sum += GetBE32(block_ + 4 * i);
      at_ += take;
      next_ += take;
      n -= take;
    }
    return sum;
  }

 private:
  const std::vector<uint32_t>* parsed_ = nullptr;
  std::istream* in_ = nullptr;
  uint32_t fixed_ = 0, count_ = 0;
  uint64_t entries_ = 0, next_ = 0, position_ = 0;
  uint8_t block_[1 << 16];
  size_t held_ = 0, at_ = 0;
};

// The runs of a 'stsc' the tree holds as bytes, read from the file as the box
// reader takes them apart (the version and flags, the count, then every whole
// 12-byte entry).
bool ReadChunkRuns(std::istream* in, const IBox& box, std::vector<SampleToChunkEntry>& runs) {
  runs.clear();
  const uint64_t header = box.GetHeaderSize() == 16 ? 16 : 8;
  if (!in || box.GetSize() < header + 8) return true;
  const uint64_t count = (box.GetSize() - header - 8) / 12;
  std::vector<uint8_t> bytes;
  uint8_t entry[12];
  in->clear();
  in->seekg(std::streamoff(box.GetOffset() + header + 8));
  for (uint64_t i = 0; i < count; ++i) {
    if (!in->read(reinterpret_cast<char*>(entry), 12)) return false;
    runs.push_back(SampleToChunkEntry{GetBE32(entry), GetBE32(entry + 4), GetBE32(entry + 8)});
  }
  return true;
}

// Walks the chunks of every track: a chunk holds, from its offset on, the
// sizes of the samples the sample-to-chunk table puts in it. Tables that do
// not add up (runs out of order, fewer sizes than samples) count what they
// give. The tree may hold 'stsc' and 'stsz' taken apart, or as bytes, which
// are then read from `file` (the file the tree was read from); without it,
// such a track counts no samples.
class ChunkWalk : public BoxVisitor {
 public:
  explicit ChunkWalk(std::istream* file) : file_(file), sizes_(new SampleSizes) {}
  using BoxVisitor::Visit;
  uint32_t Visit(TrakBox& box) override {
    stsc_ = nullptr;
    stsz_ = nullptr;
    rawStsc_ = nullptr;
    rawStsz_ = nullptr;
    chunks_ = nullptr;
    table_ = nullptr;
    BoxVisitor::Visit(box);
    if (chunks_ && !Done()) Walk();
    return 0;
  }
  uint32_t Visit(SampleToChunkBox& box) override {
    stsc_ = &box;
    rawStsc_ = nullptr;
    return 0;
  }
  uint32_t Visit(SampleSizeBox& box) override {
    stsz_ = &box;
    rawStsz_ = nullptr;
    return 0;
  }
  uint32_t Visit(UnknownBox& box) override {
    if (box.GetType() == FourCC("stsc")) {
      rawStsc_ = &box;
      stsc_ = nullptr;
    } else if (box.GetType() == FourCC("stsz")) {
      rawStsz_ = &box;
      stsz_ = nullptr;
    }
    return 0;
  }
  uint32_t Visit(ChunkOffsetBox& box) override {
    chunks_ = &box;
    table_ = &box;
    return 0;
  }
  uint32_t Visit(ChunkLargeOffsetBox& box) override {
    chunks_ = &box;
    table_ = &box;
    return 0;
  }

 protected:
  // One chunk of the chunk offset box `table`: `bytes` bytes from `offset`.
  virtual void Chunk(IBox& table, uint64_t offset, uint64_t bytes) = 0;
  // True when the tracks after this one need not be walked.
  virtual bool Done() const { return false; }

 private:
  void Walk() {
    const uint32_t count = chunks_->GetChunkCount();
    SampleSizes& sizes = *sizes_;
    const bool hasSizes = stsz_ || rawStsz_;
    if (stsz_)
      sizes.From(*stsz_);
    else if (rawStsz_)
      sizes.FromFile(file_, *rawStsz_);
    else
      sizes.Reset();
    const bool hasRuns = stsc_ || rawStsc_;
    if (rawStsc_ && !ReadChunkRuns(file_, *rawStsc_, rawRuns_)) rawRuns_.clear();
    const std::vector<SampleToChunkEntry>& runs = stsc_ ? stsc_->entries : rawRuns_;
    const uint64_t samples = hasSizes ? sizes.Samples() : 0;
    uint64_t sample = 0;
    size_t run = 0;
    for (uint32_t c = 1; c <= count; ++c) {
      // The run of the sample-to-chunk table this chunk is in.
      uint64_t inChunk = 0;
      if (hasRuns) {
        while (run + 1 < runs.size() && runs[run + 1].firstChunk <= c) ++run;
        if (run < runs.size() && runs[run].firstChunk <= c) inChunk = runs[run].samplesPerChunk;
      }
      if (inChunk > samples - sample) inChunk = samples - sample;
      const uint64_t bytes = sizes.Fixed() ? inChunk * sizes.Fixed() : sizes.Sum(inChunk);
      sample += inChunk;
      Chunk(*table_, chunks_->GetChunkOffset(c - 1), bytes);
    }
  }

  std::istream* file_;
  std::unique_ptr<SampleSizes> sizes_;
  std::vector<SampleToChunkEntry> rawRuns_;
  SampleToChunkBox* stsc_ = nullptr;
  SampleSizeBox* stsz_ = nullptr;
  UnknownBox* rawStsc_ = nullptr;
  UnknownBox* rawStsz_ = nullptr;
  IChunkOffsetBox* chunks_ = nullptr;
  IBox* table_ = nullptr;
};

// The chunk tables whose chunks end past the end of the file: the first such
// table, and the end of its chunk that ends farthest.
class ChunksPastEnd : public ChunkWalk {
 public:
  ChunksPastEnd(uint64_t fileSize, std::istream* file) : ChunkWalk(file), fileSize_(fileSize) {}

  IBox* found = nullptr;
  uint64_t farthest = 0;  // the end of the chunk that ends farthest past the file's end

 private:
  void Chunk(IBox& table, uint64_t offset, uint64_t bytes) override {
    if (offset <= fileSize_ && bytes <= fileSize_ - offset) return;
    const uint64_t end = offset + bytes < offset ? UINT64_MAX : offset + bytes;
    if (!found || end > farthest) farthest = end;
    found = &table;
  }
  bool Done() const override { return found != nullptr; }

  uint64_t fileSize_;
};

// Why a fresh read of the file (with the tag writer's factory) gives a tree
// the size pass refuses (DescribeUnreadBoxes). Empty when the read finds none.
std::wstring DescribeDamage(const wchar_t* path) {
  BoxReader reader(path);
  BoxList* boxes = reader.ReadBoxesForMetaWrite();
  if (!boxes) return std::wstring();
  const std::wstring why = DescribeUnreadBoxes(*boxes, reader.Faults());
  DeleteBoxList(boxes);
  return why;
}

// Why the top-level walk of a fresh read stopped at `end`, short of the end of
// the file: a box running past the end of the file or cut in its header, a
// damaged header, or bytes that begin no box (`trailer` set: the read's own
// finding). Bytes the read took as boxes where the tree ends are no box of
// the tree's either.
BoxFault EndFault(const wchar_t* path, uint64_t end, bool& trailer) {
  BoxReader reader(path);
  DeleteBoxList(reader.ReadBoxesForMetaWrite());
  BoxFault fault = reader.EndFault();
  trailer = fault.kind == BoxFault::Kind::kNoBox && fault.offset == end;
  if (fault.kind == BoxFault::Kind::kNone || fault.offset != end) {
    fault = BoxFault();
    fault.kind = BoxFault::Kind::kNoBox;
    fault.offset = end;
  }
  return fault;
}

// A cut file in the readers' words (DescribeCutFile): the unit its AAC
// track's data ends before, else the box the file ends in; `found`, the
// rewrite's own words, where the readers find no cut (a whole AAC track, and
// another track's chunks past the end).
std::wstring DescribeCutAsRead(const wchar_t* path, const std::wstring& found) {
  ifstream in(path, 65536, kGenericRead, kReadSharing, nullptr, kOpenExisting, kFlagsRandomAccess, nullptr);
  if (!in.is_open()) return found;
  BoxReader reader(in);
  BoxList* boxes = reader.ReadAllBoxes();
  BoxList none;
  TrackReader track(boxes ? *boxes : none, in);
  const bool read = boxes && track.Init();
  const std::wstring why = DescribeCutFile(boxes ? &track : nullptr, read, reader.EndFault());
  if (boxes) DeleteBoxList(boxes);
  return why.empty() ? found : why;
}

// Replaces every 'stco' of the tree whose offsets `moves` would take past 32
// bits by a 'co64' of the same offsets, which every reader reads alike. True
// when it replaced one.
bool WidenChunkTables(BoxList& list, const ChunkMoves& moves) {
  bool widened = false;
  for (IBox*& box : list) {
    ChunkOffsetBox* stco = dynamic_cast<ChunkOffsetBox*>(box);
    if (!stco) {
      if (BoxList* children = ChildrenOf(*box)) widened = WidenChunkTables(*children, moves) || widened;
      continue;
    }
    bool past = false;
    uint64_t moved = 0;
    for (uint32_t o : stco->offsets)
      if (!moves.Moved(o, false, moved) && moves.Moved(o, true, moved)) past = true;
    if (!past) continue;
    ChunkLargeOffsetBox* co64 = new (std::nothrow) ChunkLargeOffsetBox();
    if (!co64) continue;  // the writer then fails the write
    co64->versionAndFlags = stco->versionAndFlags;
    co64->offsets.assign(stco->offsets.begin(), stco->offsets.end());
    co64->entryCount = uint32_t(co64->offsets.size());
    delete stco;
    box = co64;
    widened = true;
  }
  return widened;
}

HRESULT Refuse(RewriteResult* result, HRESULT hr, const std::wstring& why) {
  if (result) result->refusal = why;
  return hr;
}

}  // namespace

bool IsFragmentedTree(BoxList& boxes) { return FirstFragmentBox(boxes) != nullptr; }

std::wstring DescribeUnreadBoxes(BoxList& boxes, const std::vector<BoxFault>& faults) {
  PrepareWrite sizes(boxes);
  sizes.Run();
  BoxFault fault;
  if (IBox* damaged = sizes.FirstIncomplete()) {
    const uint64_t start = damaged->GetOffset(), size = damaged->GetSize();
    for (const BoxFault& inside : faults)
      if (inside.offset >= start && inside.offset - start < size) {
        fault = inside;
        break;
      }
    if (fault.kind == BoxFault::Kind::kNone) {
      fault.kind = BoxFault::Kind::kNotReadWhole;
      fault.type = damaged->GetType();
      fault.offset = start;
      fault.size = size;
    }
  }
  return DescribeBoxFault(fault);
}

std::wstring DescribeChunksPastEnd(BoxList& boxes, uint64_t fileSize, std::istream* file) {
  ChunksPastEnd chunks(fileSize, file);
  VisitBoxes(boxes, chunks);
  if (!chunks.found) return std::wstring();
  std::wostringstream why;
  why << L"'" << chunks.found->GetType() << L"' at byte " << GroupedNumber(chunks.found->GetOffset()) << L" points "
      << GroupedNumber(chunks.farthest - fileSize) << L" bytes past the end of the file (" << GroupedNumber(fileSize)
      << L" bytes): the file is cut before its media data";
  return why.str();
}

HRESULT RewriteBoxFile(const wchar_t* path, BoxList& boxes, bool forceCopy, RewriteResult* result,
                       const WriteLock* held) {
  if (!path) return E_INVALIDARG;
  if (result) *result = RewriteResult();
  // One writer at a time, from the checks below to the end of the write (a
  // caller that read the tree under its own lock passes it on).
  std::unique_ptr<WriteLock> own;
  const WriteLock* lock = held && held->Covers(path) ? held : nullptr;
  if (!lock) {
    own.reset(new WriteLock(path));
    if (!own->Held()) return Refuse(result, own->Refusal(), own->Why());
    // Taking the lock put back what a writer killed since the tree was read
    // had left: the tree no longer describes the file.
    if (!own->Mended().empty())
      return Refuse(result, KV_E_SHARINGVIOLATION, L"the file changed after it was read (" + own->Mended() + L")");
    lock = own.get();
  }
  PrepareWrite sizes(boxes);
  if (forceCopy) {
    class Mark : public BoxVisitor {
     public:
      uint32_t Visit(MediaDataBox& box) override {
        box.copyFlag = 1;
        return 0;
      }
      using BoxVisitor::Visit;
    } mark;
    VisitBoxes(boxes, mark);
  }
  sizes.Run();
  if (result) *result = RewriteResult();
  // A tree that does not hold all of the file (a box not read whole, or bytes
  // after the last box) is not written: the rewrite would lose those bytes.
  if (!sizes.CanWrite()) {
    const std::wstring why = DescribeDamage(path);
    return Refuse(result, KV_E_CORRUPT, why.empty() ? L"a box could not be read whole" : why);
  }
  // A fragmented file is not written, whatever would move: the readers do
  // not take it either, and its fragments hold absolute file offsets a
  // rewrite does not follow. The one answer, in the readers' words.
  const std::wstring fragmented = DescribeFragmentedTree(boxes);
  if (!fragmented.empty()) return Refuse(result, KV_E_FILETYPENOTSUPPORTED, fragmented);
  uint64_t fileSize = 0;
  const uint64_t end = sizes.GetEndAsRead();
  const bool sized = FileGetSize(path, fileSize);
  // Bytes after the last box: the start of a box that runs past the end of
  // the file or ends in its header (the file is cut), a damaged box header,
  // or bytes that begin no box at all, a trailer (zeros, an ID3v1 tag, a line
  // of text), which is kept after the boxes.
  Trailer trailer;
  if (sized && fileSize > end) {
    bool kept = false;
    const BoxFault fault = EndFault(path, end, kept);
    if (!kept)
      return IsCutFileFault(fault) ? Refuse(result, KV_E_READ, DescribeCutAsRead(path, DescribeBoxFault(fault)))
                                   : Refuse(result, KV_E_CORRUPT, DescribeBoxFault(fault));
    trailer.offset = end;
    trailer.size = fileSize - end;
  }
  // Chunks that end past the end of the file: the media the tables describe
  // is not in it, and the bytes the rewrite adds would take its place. (Chunks
  // in the trailer move with it, as those in a media data box move with their
  // box: ChunkMoves.) A cut file is named as the readers name it: one fault,
  // one wording on every road. The tables are the caller's tree's: those it
  // holds as bytes are read from the file (ChunkWalk), not the whole tree
  // again.
  if (sized) {
    ifstream file(path, 65536, kGenericRead, kFileShareRead | kFileShareWrite, nullptr, kOpenExisting,
                  kFlagsSequentialScan, nullptr);
    std::istream* tables = file.is_open() ? &file : nullptr;
    const std::wstring why = DescribeChunksPastEnd(boxes, fileSize, tables);
    if (!why.empty()) return Refuse(result, KV_E_READ, DescribeCutAsRead(path, why));
  }
  // Bytes the write frees before media data that would move back become a
  // 'free' box where no room took them: the media data keeps its place.
  if (!forceCopy) sizes.LeaveFreedRoom();
  // Chunk offsets the write would move past 32 bits: their tables become
  // 'co64' boxes, and the tree is sized again (a larger 'moov' may move the
  // media data further, and take another table past them).
  while (WidenChunkTables(boxes, ChunkMoves(boxes, sizes.GetTrailerMove()))) sizes.Run();
  // The bytes after the boxes (the trailer) go where the boxes written end.
  const uint64_t shift = sizes.GetTrailerMove();
  SafeWrite write(path, lock);
  // Values the write does not hold (a cover it leaves as it is) that move by
  // more than kMaxMovedValuesInPlace go through a copy, so that the write
  // never holds them.
  if (!forceCopy && !sizes.NeedsCopy() && MovedKeptValues(boxes) <= kMaxMovedValuesInPlace) {
    bool tooLarge = false;
    HRESULT hr = InPlace(write, path, boxes, shift, trailer, sizes.GetTotalSize() + trailer.size, tooLarge);
    if (!tooLarge) {
      if (result) result->inPlace = SUCCEEDED(hr);
      if (result) result->refusal = write.Why();
      if (result && FAILED(hr)) result->backupPath = write.Kept();
      return hr;
    }
  }
  const HRESULT hr = ThroughCopy(write, path, boxes, shift, trailer, result);
  if (result && !write.Why().empty()) result->refusal = write.Why();
  return hr;
}

}  // namespace fileutil
