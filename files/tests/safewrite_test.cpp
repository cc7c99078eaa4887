// The file layer: file streams, the protected write and the mending of an
// interrupted one, write locks, the mutex, the event and the thread.
#include "files_test_util.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "filestream.h"
#include "record.h"
#include "safewrite.h"
#include "sync.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace filestest;
using namespace fileutil;

namespace {

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool RecordsBesideNone(const std::wstring& path) {
  for (const std::wstring& name : {PartialRecordPath(path), UndoRecordPath(path), CheckRecordPath(path),
                                   BackupPath(path)})
    if (FileExists(name.c_str())) return false;
  return true;
}

}  // namespace

TEST(FileStreams, ReadPositionsAndBytes) {
  Bytes bytes;
  for (int i = 0; i < 10000; ++i) bytes += char(i * 7);
  bytes[100] = char(0xFF);
  std::string path = TempPath("stream_read.bin");
  WriteFile(path, bytes);
  ifstream in(Wide(path).c_str(), 4096, kGenericRead, kFileShareRead, nullptr, kOpenExisting, kFlagsSequentialScan,
              nullptr);
  ASSERT_TRUE(in.is_open());
  char block[100];
  in.read(block, 100);
  EXPECT_EQ(100, int(in.tellg()));
  EXPECT_EQ(255, in.get()) << "0xFF is a byte, not the end";
  Bytes rest(9899, 0);
  in.read(&rest[0], 9899);
  EXPECT_EQ(bytes.substr(101), rest);
  EXPECT_EQ(EOF, in.get());
  in.clear();
  in.seekg(5000);
  EXPECT_EQ(bytes[5000], char(in.get()));
  in.seekg(-10, std::ios_base::end);
  EXPECT_EQ(9990, int(in.tellg()));
  ifstream missing(Wide(TempPath("no_such_dir/none.bin")).c_str(), 4096, kGenericRead, kFileShareRead, nullptr,
                   kOpenExisting, 0, nullptr);
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(ifstream().is_open());
  std::remove(path.c_str());
}

TEST(FileStreams, MixedReadingAndWriting) {
  std::string path = TempPath("stream_rw.bin");
  WriteFile(path, Bytes(10000, 'a'));
  {
    fstream io(Wide(path).c_str(), 16, kGenericRead | kGenericWrite, 0, nullptr, kOpenExisting, kFlagsNormal, nullptr);
    ASSERT_TRUE(io.is_open());
    char b[10];
    io.read(b, 10);
    io.seekp(10);
    io.write("XYZ", 3);  // after reading, at the logical position
    io.seekg(3, std::ios_base::cur);
    EXPECT_EQ('a', io.get());
    io.seekp(9998);
    io.write("0123", 4);  // grows the file
    EXPECT_EQ(10002, int(io.tellp()));
    EXPECT_TRUE(io.close());
  }
  Bytes back;
  ASSERT_TRUE(LoadFile(path, back));
  ASSERT_EQ(10002u, back.size());
  EXPECT_EQ("aXYZaa", back.substr(9, 6));
  EXPECT_EQ("0123", back.substr(9998));
  std::remove(path.c_str());
}

// An in-place write's own file (SafeWrite::OpenInPlace): reads anywhere,
// writes inside the ranges and up to the planned length; one byte elsewhere
// fails the stream and the write, which is undone whole.
TEST(FileStreams, InPlaceFileWritesOnlyInsideItsRanges) {
  Bytes old;
  for (int i = 0; i < 200000; ++i) old += char(i * 13 + i / 256);
  Bytes planned = old + Bytes(50, 'g');
  for (size_t i = 100; i < 300; ++i) planned[i] ^= 0x11;
  const std::string path = TempPath("in_place.bin");
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {{100, 300}, {150000, 150100}};
  // -1: only the planned bytes; otherwise one more byte there.
  for (const int64_t stray : {int64_t(-1), int64_t(99), int64_t(150100), int64_t(200050)}) {
    WriteFile(path, old);
    {
      SafeWrite write(Wide(path).c_str());
      ASSERT_EQ(S_OK, write.BeginInPlace(ranges, [&](std::ostream& out) {
        return bool(out.write(planned.data(), std::streamsize(planned.size())));
      }));
      InPlaceFile* io = write.OpenInPlace();
      ASSERT_NE(nullptr, io);
      char seen[20];
      io->seekg(90);
      io->read(seen, 20);
      EXPECT_EQ(old.substr(90, 20), Bytes(seen, 20));
      io->seekp(100);
      io->write(planned.data() + 100, 200);
      io->seekg(290);
      io->read(seen, 20);
      EXPECT_EQ(planned.substr(290, 20), Bytes(seen, 20)) << "the bytes written, then the old ones";
      io->seekp(200000);
      io->write(planned.data() + 200000, 50);
      if (stray >= 0) {
        io->seekp(stray);
        io->put('x');
        io->flush();
      }
      EXPECT_EQ(stray < 0, bool(*io)) << stray;
      EXPECT_EQ(stray >= 0, io->Refused()) << stray;
      EXPECT_EQ(stray < 0 ? S_OK : E_FAIL, write.End(bool(*io) ? S_OK : E_FAIL)) << stray;
    }
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back));
    EXPECT_TRUE(back == (stray < 0 ? planned : old)) << stray;
    EXPECT_FALSE(FileExists(UndoRecordPath(Wide(path)).c_str())) << stray;
  }
  // A cut of bytes outside the ranges is refused too.
  WriteFile(path, old);
  {
    SafeWrite write(Wide(path).c_str());
    ASSERT_EQ(S_OK, write.BeginInPlace(ranges));
    InPlaceFile* io = write.OpenInPlace();
    ASSERT_NE(nullptr, io);
    EXPECT_FALSE(io->Truncate(150050));
    EXPECT_TRUE(io->Refused());
    EXPECT_NE(S_OK, write.End(S_OK));
  }
  Bytes back;
  ASSERT_TRUE(LoadFile(path, back));
  EXPECT_TRUE(back == old);
  std::remove(path.c_str());
}

// The records an interrupted write leaves, against the states of the file a
// kill or a power cut leaves and against another program's changes. The old
// file is 70,000 bytes; the write changes bytes at its start, in its middle
// and in its tail (all inside the in-place ranges), and grows it by 3,000
// bytes, cuts 5,000, or keeps its length. In place it is begun with the whole
// ranges (BeginInPlace) or with its changes only (BeginChanges: the same plan,
// whose unchanged bytes the record then leaves out).
namespace {

const std::vector<std::pair<uint64_t, uint64_t>> kRanges = {{0, 5000}, {30000, 31000}, {60000, 70000}};

Bytes OldBytes() {
  Bytes b;
  for (int i = 0; i < 70000; ++i) b += char(i * 7 + i / 251);
  return b;
}

Bytes NewBytes(int delta) {
  Bytes b = OldBytes();
  for (size_t i = 100; i < 4000; i += 3) b[i] ^= 0x5a;
  for (size_t i = 30100; i < 30900; ++i) b[i] ^= 0x21;
  for (size_t i = 61000; i < 69000; i += 5) b[i] ^= 0x11;
  if (delta > 0)
    for (int i = 0; i < delta; ++i) b += char('n' + i % 7);
  else
    b.resize(b.size() - size_t(-delta));
  return b;
}

enum class Road { kCopy, kInPlace, kChanges };

std::string RoadName(Road road) {
  return road == Road::kCopy ? "copy" : road == Road::kInPlace ? "in place" : "in place, changes only";
}

// The records a write begun on the old file leaves beside it when it is
// killed, taken before the write is undone: the check record and the backup,
// or the undo record.
struct Left {
  std::string record, backup;
};
Left LeaveRecords(const std::string& path, Road road, const Bytes& planned, bool withPlan) {
  WriteFile(path, OldBytes());
  const auto plan = [&](std::ostream& out) { return bool(out.write(planned.data(), std::streamsize(planned.size()))); };
  SafeWrite write(Wide(path).c_str());
  const HRESULT hr = road == Road::kCopy      ? (withPlan ? write.BeginCopy(plan) : write.BeginCopy())
                     : road == Road::kChanges ? write.BeginChanges(kRanges, plan)
                                              : (withPlan ? write.BeginInPlace(kRanges, plan) : write.BeginInPlace(kRanges));
  EXPECT_EQ(S_OK, hr);
  Left left;
  const std::wstring wide = Wide(path);
  EXPECT_TRUE(LoadFile(Utf8(road == Road::kCopy ? CheckRecordPath(wide) : UndoRecordPath(wide)), left.record));
  if (road == Road::kCopy) {
    EXPECT_TRUE(LoadFile(Utf8(BackupPath(wide)), left.backup));
  }
  write.End(E_FAIL);
  return left;
}

// The file as a write through a copy leaves it after writing the first `done`
// bytes of `planned` (whole pages from the start; a file that grows was given
// its new length first, one that shrinks is cut once all is written).
Bytes CopyStopped(const Bytes& planned, size_t done) {
  Bytes f = OldBytes();
  if (planned.size() > f.size()) f.resize(planned.size(), '\0');
  f.replace(0, std::min(done, planned.size()), planned.substr(0, done));
  if (done >= planned.size()) f.resize(planned.size());
  return f;
}

// The file as an in-place write leaves it after writing its ranges' bytes
// before `done`.
Bytes InPlaceStopped(const Bytes& planned, size_t done) {
  Bytes f = OldBytes();
  if (planned.size() > f.size()) f.resize(planned.size(), '\0');
  for (size_t p = 0; p < std::min(done, planned.size()); ++p)
    if (RangesCover(kRanges, p, p + 1) || p >= 70000) f[p] = planned[p];
  if (done >= planned.size()) f.resize(planned.size());
  return f;
}

enum class Outcome {
  kPutBack,  // the old content put back, the records removed
  kKept,     // the file kept as it is, the record left and named
  kAsIs,     // the file kept as it is (old or new), the records removed
};

// Puts `left` beside a file holding `state`, mends it, and checks `want`;
// with `theirs` (another program's byte at `at`), that byte is never replaced.
void ExpectMend(const std::string& what, Road road, const Left& left, const Bytes& state, Outcome want,
                int64_t at = -1, char theirs = 0) {
  const std::string path = TempPath("records.bin"), record = path + (road == Road::kCopy ? ".vog-check" : ".vog-undo");
  WriteFile(path, state);
  WriteFile(record, left.record);
  if (road == Road::kCopy) WriteFile(path + ".vog-backup", left.backup);
  const std::wstring said = RecoverInterruptedWrite(Wide(path).c_str());
  Bytes after;
  ASSERT_TRUE(LoadFile(path, after)) << what;
  const bool recordThere = FileExists(Wide(record).c_str());
  switch (want) {
    case Outcome::kPutBack:
      EXPECT_TRUE(after == OldBytes() || (at >= 0 && road != Road::kCopy)) << what << ": not put back";
      EXPECT_FALSE(recordThere) << what;
      EXPECT_NE(std::wstring::npos, said.find(L"was put back")) << what;
      break;
    case Outcome::kKept:
      EXPECT_TRUE(after == state) << what << ": the file was changed";
      EXPECT_TRUE(recordThere) << what << ": the record was not left";
      EXPECT_NE(std::wstring::npos, said.find(L"was changed after an interrupted write")) << what;
      break;
    case Outcome::kAsIs:
      EXPECT_TRUE(after == state) << what << ": the file was changed";
      EXPECT_FALSE(recordThere) << what << ": the record was left";
      break;
  }
  if (at >= 0) {
    ASSERT_LT(uint64_t(at), after.size()) << what;
    EXPECT_EQ(theirs, after[size_t(at)]) << what << ": the other program's byte was replaced";
  }
  // The file stays (its records are matched to it by its identity).
  for (const char* end : {".vog-check", ".vog-undo", ".vog-backup"}) std::remove((path + end).c_str());
}

}  // namespace

// Every state a kill or a power cut leaves, on both roads and for a write
// that grows, shrinks or keeps the length, is mended: the write's stops (its
// first change not made, half made, all made), the new length with the old
// content, and new pages (in place: new bytes) scattered at the old length.
TEST(InterruptedWrites, EveryStateAKillOrAPowerCutLeavesIsMended) {
  const std::string path = TempPath("records.bin");
  for (const Road road : {Road::kCopy, Road::kInPlace, Road::kChanges}) {
    for (const int delta : {3000, -5000, 0}) {
      const Bytes planned = NewBytes(delta), old = OldBytes();
      const Left left = LeaveRecords(path, road, planned, true);
      const std::string name = RoadName(road) + ", " + std::to_string(delta);
      const auto stopped = [&](size_t done) {
        return road == Road::kCopy ? CopyStopped(planned, done) : InPlaceStopped(planned, done);
      };
      // Half written: through a copy 8 pages, in place up to the middle of
      // the second range.
      const size_t middle = road == Road::kCopy ? 8 * 4096 : 30500;
      // New pages (in place: ranges) scattered over the old length, the
      // others old: the writes reached the disk in another order.
      Bytes scattered = old;
      for (size_t p = 0; p < old.size(); ++p) {
        const bool fresh = road == Road::kCopy ? (p / 4096 == 1 || p / 4096 == 9 || p / 4096 == 15)
                                               : (p < 5000 || p >= 60000);
        if (fresh && p < planned.size()) scattered[p] = planned[p];
      }
      Bytes grownOrCut = old;
      grownOrCut.resize(planned.size(), '\0');
      struct Row {
        const char* what;
        Bytes state;
        Outcome want;
      } rows[] = {
          {"before its first change", old, Outcome::kAsIs},
          {"half written", stopped(middle), Outcome::kPutBack},
          {"all written", stopped(planned.size()), Outcome::kAsIs},
          {"new pages at the old length", scattered, Outcome::kPutBack},
          {"the new length, the old content", grownOrCut, delta ? Outcome::kPutBack : Outcome::kAsIs},
      };
      for (const Row& row : rows) ExpectMend(name + ", " + row.what, road, left, row.state, row.want);
      // A file that grows: given its new length, nothing written yet; the
      // zero byte the system's growing (Wine's) leaves past the new length
      // before its cut. The new length is flushed before any content, so in
      // place a length between the old and the new one is no state of the
      // write: another program's file, with the old content and zeros or new
      // bytes past the old end, is kept.
      if (delta > 0) {
        ExpectMend(name + ", grown", road, left, stopped(0), Outcome::kPutBack);
        ExpectMend(name + ", grown with the system's one-byte tail", road, left, stopped(0) + '\0',
                   Outcome::kPutBack);
        if (road != Road::kCopy) {
          ExpectMend(name + ", a length between, old content", road, left, old + Bytes(1000, '\0'),
                     Outcome::kKept);
          ExpectMend(name + ", a length between, new bytes past the old end", road, left,
                     old + planned.substr(old.size(), 2000), Outcome::kKept);
          // New bytes inside the old length at a length between: the write
          // puts the bytes past the old end first, so a cut made this.
          ExpectMend(name + ", a length between, all new before it", road, left,
                     stopped(planned.size()).substr(0, old.size() + 1500), Outcome::kKept);
        }
        // A byte past the new length that is not zero is no state of the write.
        ExpectMend(name + ", grown with a byte past it", road, left, stopped(0) + 'x', Outcome::kKept);
      }
      // A file that shrinks: all written, not yet cut.
      if (delta < 0) {
        Bytes uncut = planned + old.substr(planned.size());
        ExpectMend(name + ", all written, not cut", road, left, uncut, Outcome::kPutBack);
      }
    }
  }
  std::remove(path.c_str());
}

// A plan through a copy reads the old content from the read that makes the
// backup: over a file of several of that read's steps (4 MiB), read ahead,
// back across a step and from the start, it sees the old bytes, the backup
// holds them, and the record tells the old content from the new: a write
// stopped half way is put back, one all written is kept.
TEST(InterruptedWrites, APlanThroughACopyReadsTheBackupsRead) {
  const std::string path = TempPath("steps.bin");
  Bytes old;
  for (uint32_t i = 0; i < (9u << 20) + 123; ++i) old += char(i * 13 + i / 4093);
  const Bytes planned = old.substr(0, 1000) + Bytes(2500, 'n') + old.substr(1000);
  WriteFile(path, old);
  Left left;
  {
    SafeWrite write(Wide(path).c_str());
    const CopyContent plan = [&](std::istream& in, std::ostream& out) {
      Bytes seen(old.size(), '\0');
      const std::pair<size_t, size_t> reads[] = {{5u << 20, 100}, {(1u << 20) + 7, 7u << 20}, {0, old.size()}};
      for (const auto& read : reads) {
        in.seekg(std::streamoff(read.first));
        in.read(&seen[read.first], std::streamsize(read.second));
        if (!in || seen.compare(read.first, read.second, old, read.first, read.second) != 0) return false;
      }
      return bool(out.write(planned.data(), std::streamsize(planned.size())));
    };
    ASSERT_EQ(S_OK, write.BeginCopy(plan));
    EXPECT_TRUE(LoadFile(path + ".vog-check", left.record));
    EXPECT_TRUE(LoadFile(path + ".vog-backup", left.backup));
    EXPECT_TRUE(left.backup == old);
    write.End(E_FAIL);
  }
  const Bytes half = planned.substr(0, 5u << 20) + old.substr(5u << 20);
  for (const Bytes* state : {&half, &planned}) {
    WriteFile(path, *state);
    WriteFile(path + ".vog-check", left.record);
    WriteFile(path + ".vog-backup", left.backup);
    RecoverInterruptedWrite(Wide(path).c_str());
    Bytes after;
    ASSERT_TRUE(LoadFile(path, after));
    EXPECT_TRUE(after == (state == &half ? old : planned)) << (state == &half ? "half written" : "all written");
    EXPECT_FALSE(FileExists(Wide(path + ".vog-check").c_str()));
  }
  for (const char* end : {"", ".vog-check", ".vog-backup"}) std::remove((path + end).c_str());
}

// Another program's change after a write stopped before its first change, in
// the middle, or after its last: one byte in the media, in the page the write
// stopped in, in a page (in place: a range) already written, inside the
// write's own bytes, or the file cut or grown. Its bytes are never replaced:
// through a copy the file is kept and the record left; in place likewise
// inside the record's ranges, and outside them (where the write changes
// nothing and mending writes nothing) its byte stays whatever mending does.
// Begun with its changes only, the record leaves out the bytes of the ranges
// the write does not change (a byte of the first range past its changes).
TEST(InterruptedWrites, AnotherProgramsChangeIsNeverReplaced) {
  const std::string path = TempPath("records.bin");
  for (const Road road : {Road::kCopy, Road::kInPlace, Road::kChanges}) {
    for (const int delta : {3000, -5000}) {
      const Bytes planned = NewBytes(delta), old = OldBytes();
      const Left left = LeaveRecords(path, road, planned, true);
      records::Record r;
      ASSERT_TRUE(records::Decode(left.record, r));
      if (road == Road::kChanges) {
        EXPECT_FALSE(RangesCover(r.ranges, 4500, 4501)) << "an unchanged byte recorded";
      }
      const size_t middle = road == Road::kCopy ? 8 * 4096 : 30500;
      struct Stop {
        const char* what;
        size_t done;
      } stops[] = {{"before its first change", 0}, {"half written", middle}, {"all written", planned.size()}};
      for (const Stop& stop : stops) {
        const Bytes state = stop.done == 0 ? old
                            : road == Road::kCopy ? CopyStopped(planned, stop.done)
                                                  : InPlaceStopped(planned, stop.done);
        const size_t end = std::min(state.size(), old.size());
        // Where the write stands: the page it stopped in (in place: the next
        // byte of its ranges), a page before it (in place: a byte of the
        // first range the write does not change), the write's own bytes.
        const size_t stoppedIn = stop.done == 0 ? 10 : stop.done >= planned.size() ? end - 100 : stop.done + 100;
        struct Change {
          const char* what;
          int64_t at;
        } changes[] = {{"media", 20000},
                       {"the page it stopped in", int64_t(stoppedIn)},
                       {"a page written", stop.done > 8192 ? int64_t(4500) : -1},
                       {"its own bytes", 2000}};
        for (const Change& change : changes) {
          if (change.at < 0) continue;
          Bytes theirs = state;
          const size_t p = size_t(change.at);
          char value = char(old[p] ^ 0x01);
          if (p < planned.size() && value == planned[p]) value = char(old[p] ^ 0x03);
          theirs[p] = value;
          const bool outside = road != Road::kCopy && !RangesCover(r.ranges, p, p + 1);
          const std::string what =
              RoadName(road) + ", " + std::to_string(delta) + ", " + stop.what + ", then " + change.what;
          // Outside the in-place ranges mending may go on: the byte stays.
          ExpectMend(what, road, left, theirs,
                     !outside                        ? Outcome::kKept
                     : stop.done == middle ? Outcome::kPutBack
                                                     : Outcome::kAsIs,
                     change.at, value);
        }
        for (const int cut : {-1000, 1000}) {
          Bytes theirs = state;
          theirs.resize(state.size() + size_t(int64_t(cut)), 'z');
          ExpectMend(std::string("cut or grown by ") + std::to_string(cut) + " after " + stop.what, road, left,
                     theirs, Outcome::kKept);
        }
      }
    }
  }
  std::remove(path.c_str());
}

// Without a plan the new content is not known, and a file not wholly old
// cannot be told from another program's: it is kept and the record left.
TEST(InterruptedWrites, AWriteWithoutAPlanIsPutBackNever) {
  const std::string path = TempPath("records.bin");
  const Bytes planned = NewBytes(0), old = OldBytes();
  for (const Road road : {Road::kCopy, Road::kInPlace}) {
    const Left left = LeaveRecords(path, road, planned, false);
    ExpectMend("old", road, left, old, Outcome::kAsIs);
    ExpectMend("half written", road, left, InPlaceStopped(planned, 30500), Outcome::kKept);
    ExpectMend("all written", road, left, planned, Outcome::kKept);
  }
  std::remove(path.c_str());
}

namespace {

// A file in memory where the system has one (the writes flush at every
// step), named for this process; else in the fixture folder.
std::string FastPath(const char* name) {
#ifdef _WIN32
  const unsigned long id = GetCurrentProcessId();
#else
  const unsigned long id = (unsigned long)getpid();
#endif
  const std::string path = HostPath("/dev/shm/" + std::to_string(id) + "_" + name);
  std::ofstream probe(path, std::ios::binary);
  if (probe) return path;
  return TempPath(name);
}

// Waits until `count` has reached `n` (the other thread's step done).
void WaitFor(const std::atomic<int>& count, int n) {
  while (count.load() < n) std::this_thread::yield();
}

// Begins a write of `path` through `write` by road: in place over the first
// 1000 bytes, or through a copy.
HRESULT BeginByRoad(SafeWrite& write, bool copy) {
  return copy ? write.BeginCopy() : write.BeginInPlace({{0, 1000}});
}

// Writes `bytes` over the start of the file at `path`, as a write's own
// writer does (the file is as long as the bytes).
bool WriteOver(const std::string& path, SafeWrite& write, bool copy, const Bytes& bytes) {
  if (!copy) {
    InPlaceFile* io = write.OpenInPlace();
    return io && io->write(bytes.data(), 1000) && io->flush();
  }
  // Through a copy, through the file the write opened: it shares no writing
  // of its file with a handle opened by name.
  (void)path;
  InPlaceFile* io = write.OpenCopy();
  return io && io->write(bytes.data(), std::streamsize(bytes.size())) && io->flush();
}

}  // namespace

// A write lock belongs to one writer: two threads of one process that ask
// for it together never both hold it. The loser is refused in the words and
// with the result another program's writer meets, and leaves the winner's
// records alone; the winner writes under the lock it holds (passed to its
// SafeWrite) and its file is whole. Both roads, in two forms: each thread
// holding the lock over its read (the two attempts overlap by construction),
// and each racing straight into SafeWrite.
TEST(WriteLocks, OneWriterAmongThreads) {
  const std::string path = FastPath("lock_threads.bin");
  const std::wstring wide = Wide(path);
  Bytes contents[2];
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 4000; ++i) contents[t] += char('a' + t + (i % 7));
  for (const bool copy : {false, true}) {
    // What a writer makes of the file: in place its first 1000 bytes.
    const auto made = [&](int t) { return copy ? contents[t] : contents[t].substr(0, 1000) + Bytes(3000, 'o'); };
    for (int round = 0; round < 20; ++round) {
      WriteFile(path, Bytes(4000, 'o'));
      // Held over the read: exactly one holds it.
      std::atomic<int> tried(0), begun(0), refused(0);
      HRESULT results[2] = {E_FAIL, E_FAIL}, loser = S_OK;
      std::wstring why;
      bool held[2] = {false, false}, recordKept = false;
      auto writer = [&](int t) {
        const WriteLock lock(wide.c_str());
        held[t] = lock.Held();
        ++tried;
        WaitFor(tried, 2);
        if (lock.Held()) {
          SafeWrite write(wide.c_str(), &lock);
          results[t] = BeginByRoad(write, copy);
          ++begun;
          WaitFor(refused, 1);
          recordKept = FileExists((copy ? CheckRecordPath(wide) : UndoRecordPath(wide)).c_str());
          results[t] = write.End(SUCCEEDED(results[t]) && WriteOver(path, write, copy, contents[t]) ? S_OK : E_FAIL);
        } else {
          WaitFor(begun, 1);
          {
            SafeWrite write(wide.c_str());
            loser = BeginByRoad(write, copy);
            why = write.Why();
          }
          results[t] = lock.Refusal();
          ++refused;
        }
      };
      std::thread a(writer, 0), b(writer, 1);
      a.join();
      b.join();
      ASSERT_NE(held[0], held[1]) << "copy " << copy << " round " << round;
      const int winner = held[0] ? 0 : 1;
      EXPECT_EQ(S_OK, results[winner]) << "copy " << copy << " round " << round;
      EXPECT_EQ(KV_E_SHARINGVIOLATION, results[1 - winner]);
      EXPECT_EQ(KV_E_SHARINGVIOLATION, loser);
      EXPECT_EQ(WriteLock::BusyText(wide.c_str()), why);
      EXPECT_TRUE(recordKept) << "the loser removed the winner's record; copy " << copy << " round " << round;
      Bytes back;
      ASSERT_TRUE(LoadFile(path, back));
      EXPECT_TRUE(back == made(winner)) << "copy " << copy << " round " << round;
      EXPECT_FALSE(FileExists(CheckRecordPath(wide).c_str()) || FileExists(UndoRecordPath(wide).c_str()) ||
                   FileExists(BackupPath(wide).c_str()));

      // Straight into SafeWrite: each is written whole or refused, never
      // failed by the other's clean-up.
      WriteFile(path, Bytes(4000, 'o'));
      std::atomic<int> ready(0);
      auto racer = [&](int t) {
        ++ready;
        WaitFor(ready, 2);
        SafeWrite write(wide.c_str());
        const HRESULT hr = BeginByRoad(write, copy);
        results[t] = SUCCEEDED(hr) ? write.End(WriteOver(path, write, copy, contents[t]) ? S_OK : E_FAIL) : hr;
      };
      std::thread c(racer, 0), d(racer, 1);
      c.join();
      d.join();
      for (int t = 0; t < 2; ++t)
        EXPECT_TRUE(results[t] == S_OK || results[t] == KV_E_SHARINGVIOLATION)
            << "copy " << copy << " round " << round << " thread " << t << " " << std::hex << results[t];
      ASSERT_TRUE(LoadFile(path, back));
      EXPECT_TRUE(back == made(0) || back == made(1)) << "copy " << copy << " round " << round;
    }
  }
  std::remove(path.c_str());
}

// A lock the system refuses is no lock: the write is refused with words
// (E_ACCESSDENIED, "output not written") and the file keeps its bytes. Only
// a file that is not there has no lock to take. The refusal comes from the
// test switch VOG_LOCK_FAULT, natively as ENOLCK (NFS without its lock
// service) and as EINVAL.
TEST(WriteLocks, LockRefusedBySystemFailsTheWrite) {
  const std::string path = TempPath("lock_refused.bin");
  const std::wstring wide = Wide(path);
#ifdef _WIN32
  const char* faults[] = {"1"};
#else
  const char* faults[] = {"ENOLCK", "EINVAL"};
#endif
  for (const char* fault : faults) {
    WriteFile(path, Bytes(3000, 'k'));
#ifdef _WIN32
    _putenv_s("VOG_LOCK_FAULT", fault);
#else
    setenv("VOG_LOCK_FAULT", fault, 1);
#endif
    {
      const WriteLock lock(wide.c_str());
      EXPECT_FALSE(lock.Held()) << fault;
      EXPECT_EQ(E_ACCESSDENIED, lock.Refusal()) << fault;
      EXPECT_NE(std::wstring::npos, lock.Why().find(L"the system refuses to lock it for writing")) << fault;
      for (const bool copy : {false, true}) {
        SafeWrite write(wide.c_str());
        EXPECT_EQ(E_ACCESSDENIED, BeginByRoad(write, copy)) << fault << " copy " << copy;
        EXPECT_EQ(lock.Why(), write.Why()) << fault;
      }
      const WriteLock none(Wide(path + ".none").c_str());
      EXPECT_TRUE(none.Held()) << "no file, no lock to take";
    }
#ifdef _WIN32
    _putenv_s("VOG_LOCK_FAULT", "");
#else
    unsetenv("VOG_LOCK_FAULT");
#endif
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back));
    EXPECT_TRUE(back == Bytes(3000, 'k'));
    EXPECT_TRUE(RecordsBesideNone(wide));
  }
  const WriteLock lock(wide.c_str());
  EXPECT_TRUE(lock.Held()) << "the switch unset";
  std::remove(path.c_str());
}

// The system's words for an error, as one clause of a sentence (mending names
// a failed reopen by them): the error a failed open leaves is the system's
// own, and each error has words, without a line end or a closing full stop.
TEST(SystemErrors, AFailedOpenIsNamedInTheSystemsWords) {
#ifdef _WIN32
  const unsigned long notThere = ERROR_FILE_NOT_FOUND, tooMany = ERROR_TOO_MANY_OPEN_FILES,
                      shared = ERROR_SHARING_VIOLATION;
#else
  const unsigned long notThere = ENOENT, tooMany = EMFILE, shared = EBUSY;
#endif
  EXPECT_EQ(InvalidFileHandle(), records::OpenForReading(Wide(TempPath("no_such_file.bin")).c_str()));
  EXPECT_EQ(notThere, LastSystemError());
  for (const unsigned long error : {notThere, tooMany, shared}) {
    const std::wstring words = SystemErrorText(error);
    ASSERT_FALSE(words.empty()) << error;
    EXPECT_EQ(std::wstring::npos, words.find_first_of(L"\r\n")) << error;
    EXPECT_NE(L'.', words.back()) << error;
    EXPECT_NE(0u, words.find(L"error ")) << "the system has words for " << error;
  }
}

#ifndef _WIN32
// A writer's copy of the file (the RIFF writers work on one beside it) is read
// through the handle the write opened under its lock: a file renamed over the
// name after the write's Check is not what the copy holds, and the write then
// refuses to begin, leaving the file renamed in as it is. (On Windows the
// write's handle keeps such a rename out.)
TEST(WriteChecks, ACopyComesFromTheFileLocked) {
  const std::string path = TempPath("copy_locked.bin"), other = TempPath("copy_other.bin"),
                    copy = TempPath("copy_beside.bin");
  const std::wstring wide = Wide(path);
  WriteFile(path, Bytes(5000, 'a'));
  WriteFile(other, Bytes(7000, 'b'));
  WriteFile(copy, "");
  {
    SafeWrite write(wide.c_str());
    ASSERT_EQ(S_OK, write.Check(WriteKind::kThroughCopy));
    ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
    EXPECT_EQ(S_OK, write.CopyTo(Wide(copy).c_str()));
    Bytes copied;
    ASSERT_TRUE(LoadFile(copy, copied));
    EXPECT_TRUE(copied == Bytes(5000, 'a')) << copied.size() << " bytes";
    EXPECT_EQ(KV_E_SHARINGVIOLATION, write.BeginCopyOf(Wide(copy).c_str())) << Utf8(write.Why());
  }
  Bytes back;
  ASSERT_TRUE(LoadFile(path, back));
  EXPECT_TRUE(back == Bytes(7000, 'b'));
  EXPECT_TRUE(RecordsBesideNone(wide));
  std::remove(path.c_str());
  std::remove(copy.c_str());
}
#endif

#ifndef _WIN32
// A record is applied only when the running user or the file's owner made
// it and no one else may change it; records are made 0600, with the file's
// owner. Any other record is named and left, and the file is not changed,
// by a reader's open too. The record is a real one of an in-place write,
// put back beside a file left half written. Other owners need root.
TEST(WriteLocks, RecordsOfOtherUsersAreLeft) {
  const std::string path = TempPath("records_owner.bin");
  const std::wstring wide = Wide(path), undo = UndoRecordPath(wide);
  Bytes old;
  for (int i = 0; i < 5000; ++i) old += char(i * 11);
  Bytes planned = old;
  for (size_t i = 100; i < 300; ++i) planned[i] ^= 0x5A;
  // The file half written: the new bytes of [100, 200) only.
  const Bytes half = planned.substr(0, 200) + old.substr(200);
  struct Case {
    const char* name;
    uid_t recordOwner, fileOwner;  // ~0: the running user
    mode_t mode;
    bool applied;
  };
  const uid_t me = geteuid(), other = 65534;
  const Case cases[] = {
      {"the running user's", me, me, 0600, true},
      {"the file owner's", other, other, 0600, true},
      {"another user's", other, me, 0600, false},
      {"writable by its group", me, me, 0620, false},
      {"writable by others", me, me, 0602, false},
  };
  for (const Case& c : cases) {
    if ((c.recordOwner != me || c.fileOwner != me) && me != 0) continue;  // chown needs root
    WriteFile(path, old);
    ASSERT_EQ(0, chmod(path.c_str(), 0664));
    ASSERT_EQ(0, chown(path.c_str(), c.fileOwner, getegid()));
    Bytes record;
    {
      SafeWrite write(wide.c_str());
      ASSERT_EQ(S_OK, write.BeginInPlace({{100, 300}}, [&](std::ostream& out) {
        return bool(out.write(planned.data(), std::streamsize(planned.size())));
      }));
      struct stat made;
      ASSERT_EQ(0, stat(Utf8(undo).c_str(), &made));
      EXPECT_EQ(0600u, made.st_mode & 0777u) << "a record is its owner's alone";
      EXPECT_EQ(c.fileOwner, made.st_uid) << "a record takes the file's owner";
      ASSERT_TRUE(LoadFile(Utf8(undo), record));
      InPlaceFile* io = write.OpenInPlace();
      ASSERT_TRUE(io && io->seekp(100) && io->write(planned.data() + 100, 200) && io->flush());
      ASSERT_EQ(S_OK, write.End(S_OK));
    }
    WriteFile(path, half);
    WriteFile(Utf8(undo), record);
    ASSERT_EQ(0, chown(Utf8(undo).c_str(), c.recordOwner, getegid()));
    ASSERT_EQ(0, chmod(Utf8(undo).c_str(), c.mode));
    // The mending a reader's open and a writer's lock ask for.
    const std::wstring said = RecoverInterruptedWrite(wide.c_str());
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back));
    EXPECT_TRUE(back == (c.applied ? old : half)) << c.name;
    EXPECT_EQ(!c.applied, FileExists(undo.c_str())) << c.name << ": " << Utf8(said);
    if (!c.applied) {
      fileutil::ifstream opened;
      opened.open(wide.c_str(), 4096, kGenericRead, kFileShareRead, nullptr, kOpenExisting, kFlagsNormal, nullptr);
      const std::wstring again = RecoverInterruptedWrite(wide.c_str());
      EXPECT_NE(std::wstring::npos, again.find(undo + L" was not made by the running user or the file's owner"))
          << c.name << ": " << Utf8(again);
      ASSERT_TRUE(LoadFile(path, back));
      EXPECT_TRUE(back == half) << c.name;
      std::remove(Utf8(undo).c_str());
    }
  }
  std::remove(path.c_str());
}
#endif

// The ends of a write through a copy: a failed write copies the backup back
// only once it holds the old content whole (a backup the disk failed to take
// is never copied over the file: the file and both records are left, and the
// backup is named); a write whose new content is flushed and whose backup is
// gone stands even when its check record cannot be removed (the next opening
// finds the file wholly new and removes it).
TEST(WriteEnds, ABackupIsCheckedAndTheWriteStandsOnceItIsGone) {
  const std::string path = TempPath("ends.bin");
  const std::wstring wide = Wide(path), check = CheckRecordPath(wide), backup = BackupPath(wide);
  const Bytes old = OldBytes(), planned = NewBytes(3000);
  const auto plan = [&](std::ostream& out) { return bool(out.write(planned.data(), std::streamsize(planned.size()))); };
  for (const bool damaged : {false, true}) {
    WriteFile(path, old);
    SafeWrite write(wide.c_str());
    ASSERT_EQ(S_OK, write.BeginCopy(plan));
    InPlaceFile* io = write.OpenCopy();
    ASSERT_TRUE(io && io->write(planned.data(), 40000) && io->flush());
    Bytes copy;
    ASSERT_TRUE(LoadFile(Utf8(backup), copy));
    if (damaged) {
      copy[5000] ^= 0x40;
      WriteFile(Utf8(backup), copy);
    }
    EXPECT_EQ(E_FAIL, write.End(E_FAIL));
    Bytes after;
    ASSERT_TRUE(LoadFile(path, after));
    if (damaged) {
      EXPECT_TRUE(after != copy) << "a damaged backup was copied over the file";
      EXPECT_TRUE(FileExists(check.c_str()) && FileExists(backup.c_str()));
      EXPECT_EQ(backup, write.Kept());
      std::remove(Utf8(check).c_str());
      std::remove(Utf8(backup).c_str());
    } else {
      EXPECT_TRUE(after == old) << "not put back";
      EXPECT_TRUE(RecordsBesideNone(wide));
    }
  }
  // The check record cannot be removed once the backup is gone: natively a
  // folder of its name stands in for a removal the system refuses, on
  // Windows a handle of another program that does not share its removal.
  WriteFile(path, old);
  {
    SafeWrite write(wide.c_str());
    ASSERT_EQ(S_OK, write.BeginCopy(plan));
    InPlaceFile* io = write.OpenCopy();
    ASSERT_TRUE(io && io->write(planned.data(), std::streamsize(planned.size())) && io->flush());
#ifdef _WIN32
    const HANDLE hold = CreateFileW(check.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hold);
#else
    std::remove(Utf8(check).c_str());
    ASSERT_EQ(0, ::mkdir(Utf8(check).c_str(), 0700));
#endif
    EXPECT_EQ(S_OK, write.End(S_OK));
#ifdef _WIN32
    CloseHandle(hold);
#endif
  }
  Bytes after;
  ASSERT_TRUE(LoadFile(path, after));
  EXPECT_TRUE(after == planned) << "the new content was not kept";
  EXPECT_FALSE(FileExists(backup.c_str()));
#ifdef _WIN32
  DeleteFileW(check.c_str());
#else
  ::rmdir(Utf8(check).c_str());
#endif
  // A check record left alone beside a file it does not describe (its backup
  // gone) is named, and left.
  const Left left = LeaveRecords(path, Road::kCopy, planned, true);
  WriteFile(path, planned.substr(0, 50000));
  WriteFile(Utf8(check), left.record);
  const std::wstring said = RecoverInterruptedWrite(wide.c_str());
  EXPECT_NE(std::wstring::npos, said.find(check + L" was left as it is")) << Utf8(said);
  EXPECT_TRUE(FileExists(check.c_str()));
  std::remove(Utf8(check).c_str());
  std::remove(path.c_str());
}

// A file name too long for "NAME.vog-partial" (250 characters; the volume
// takes 255 bytes) keeps its records under a short name beside it: a write
// through a copy and one in place are made, a killed one (its records left)
// is mended, and the records' names fit.
TEST(WriteEnds, RecordsOfALongNameFitTheVolume) {
  const std::string path = TempPath("") + std::string(250, 'n');
  const std::wstring wide = Wide(path);
  const Bytes old = OldBytes(), planned = NewBytes(3000);
  const auto plan = [&](std::ostream& out) { return bool(out.write(planned.data(), std::streamsize(planned.size()))); };
  for (const std::wstring& name : {PartialRecordPath(wide), BackupPath(wide), CheckRecordPath(wide), UndoRecordPath(wide)}) {
    const size_t slash = name.find_last_of(L"/\\");
    EXPECT_LE(name.size() - slash - 1, 255u) << Utf8(name);
    EXPECT_EQ(0u, name.compare(0, slash + 1 + 200, wide.substr(0, slash + 1 + 200))) << "the file's name begins it";
  }
  for (const bool copy : {true, false}) {
    WriteFile(path, old);
    {
      SafeWrite write(wide.c_str());
      ASSERT_EQ(S_OK, copy ? write.BeginCopy(plan) : write.BeginChanges(kRanges, plan)) << Utf8(write.Why());
      if (copy) {
        InPlaceFile* io = write.OpenCopy();
        ASSERT_TRUE(io && io->write(planned.data(), std::streamsize(planned.size())) && io->flush());
      }
      EXPECT_EQ(S_OK, write.End(copy ? S_OK : write.WriteChanges()));
    }
    Bytes after;
    ASSERT_TRUE(LoadFile(path, after));
    EXPECT_TRUE(after == planned) << "copy " << copy;
    EXPECT_TRUE(RecordsBesideNone(wide));
    // Killed half way: its records left, then mended.
    const Left left = LeaveRecords(path, copy ? Road::kCopy : Road::kInPlace, planned, true);
    WriteFile(path, copy ? CopyStopped(planned, 8 * 4096) : InPlaceStopped(planned, 30500));
    WriteFile(Utf8(copy ? CheckRecordPath(wide) : UndoRecordPath(wide)), left.record);
    if (copy) WriteFile(Utf8(BackupPath(wide)), left.backup);
    const std::wstring said = RecoverInterruptedWrite(wide.c_str());
    ASSERT_TRUE(LoadFile(path, after));
    EXPECT_TRUE(after == old) << "copy " << copy << ": " << Utf8(said);
    EXPECT_TRUE(RecordsBesideNone(wide));
  }
  std::remove(path.c_str());
}

// An in-place write of a long plan (a 'moov' of megabytes, its chunk offsets
// written a byte at a time) whose changes lie on either side of the MiB
// boundaries where the plan's new bytes are kept in pieces, at them, and
// across them; two changes a few bytes apart on either side of one are one
// stretch. Each plan is written as one block or a byte at a time, and with
// its changes only or its whole ranges; the file ends as planned, and the
// undo record of a write killed half way puts the old content back.
TEST(InPlacePlans, ChangesAcrossTheKeptPiecesOfALongPlan) {
  const size_t kMiB = size_t(1) << 20;
  const std::string path = TempPath("long_plan.bin");
  const std::wstring wide = Wide(path);
  Bytes old;
  for (size_t i = 0; i < 3 * kMiB + 5000; ++i) old += char(i * 31 + i / 4093);
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, 3 * kMiB + 1000}};
  struct Change {
    size_t from, to;
  };
  const struct Row {
    const char* what;
    std::vector<Change> changes;
    int grow;
  } rows[] = {
      {"one byte each side of a boundary", {{kMiB - 1, kMiB}, {kMiB, kMiB + 1}}, 0},
      {"a stretch across a boundary", {{kMiB - 300, kMiB + 300}}, 0},
      {"a stretch ending at one, one starting after it", {{2 * kMiB - 100, 2 * kMiB}, {2 * kMiB + 10, 2 * kMiB + 50}}, 0},
      {"every fourth byte across two boundaries, and the file grows", {{kMiB - 64, 2 * kMiB + 64}}, 777},
  };
  for (const Row& row : rows) {
    Bytes planned = old;
    for (const Change& c : row.changes)
      for (size_t i = c.from; i < c.to; i += row.grow ? 4 : 1) planned[i] = char(~planned[i]);
    for (int i = 0; i < row.grow; ++i) planned += char('g' + i % 5);
    for (const bool bytewise : {false, true}) {
      for (const bool changesOnly : {true, false}) {
        const std::string what = std::string(row.what) + (bytewise ? ", a byte at a time" : ", one block") +
                                 (changesOnly ? ", changes only" : ", whole ranges");
        WriteFile(path, old);
        const auto plan = [&](std::ostream& out) {
          if (!bytewise) return bool(out.write(planned.data(), std::streamsize(planned.size())));
          for (char c : planned) out.put(c);
          return bool(out);
        };
        {
          SafeWrite write(wide.c_str());
          ASSERT_EQ(S_OK, changesOnly ? write.BeginChanges(ranges, plan) : write.BeginInPlace(ranges, plan))
              << what << ": " << Utf8(write.Why());
          Bytes record;
          ASSERT_TRUE(LoadFile(Utf8(UndoRecordPath(wide)), record)) << what;
          size_t changed = size_t(row.grow);
          for (const Change& c : row.changes) changed += c.to - c.from;
          if (changesOnly) {
            EXPECT_LT(record.size(), 2 * changed + (size_t(64) << 10)) << what << ": the record holds more than the changes";
          }
          HRESULT written = S_OK;
          if (changesOnly) {
            written = write.WriteChanges();
          } else {
            InPlaceFile* io = write.OpenInPlace();
            ASSERT_NE(nullptr, io) << what;
            io->seekp(0);
            written = io->write(planned.data(), std::streamsize(ranges[0].second)) && io->seekp(std::streamoff(old.size())) &&
                              io->write(planned.data() + old.size(), std::streamsize(planned.size() - old.size())) &&
                              io->flush()
                          ? S_OK
                          : E_FAIL;
          }
          EXPECT_EQ(S_OK, write.End(written)) << what;
        }
        Bytes after;
        ASSERT_TRUE(LoadFile(path, after)) << what;
        EXPECT_TRUE(after == planned) << what << ": the file is not as planned";
        EXPECT_TRUE(RecordsBesideNone(wide)) << what;
        // Killed half way through its first change (a file that grows given
        // its new length first): the undo record puts the old content back.
        const Left left = [&] {
          WriteFile(path, old);
          SafeWrite write(wide.c_str());
          EXPECT_EQ(S_OK, write.BeginChanges(ranges, plan)) << what;
          Left kept;
          EXPECT_TRUE(LoadFile(Utf8(UndoRecordPath(wide)), kept.record)) << what;
          write.End(E_FAIL);
          return kept;
        }();
        Bytes half = old;
        half.resize(planned.size(), '\0');
        const size_t middle = (row.changes[0].from + row.changes[0].to + 1) / 2;
        for (size_t i = 0; i < middle; ++i) half[i] = planned[i];
        WriteFile(path, half);
        WriteFile(Utf8(UndoRecordPath(wide)), left.record);
        RecoverInterruptedWrite(wide.c_str());
        ASSERT_TRUE(LoadFile(path, after)) << what;
        EXPECT_TRUE(after == old) << what << ": the old content was not put back";
        EXPECT_TRUE(RecordsBesideNone(wide)) << what;
      }
    }
  }
  std::remove(path.c_str());
}

// One thread at a time holds the mutex, and the thread that holds it may take
// it again (as a Win32 mutex): counts kept under it by several threads add
// up, and a mutex taken twice and given back twice is free for another.
TEST(Mutex, OneHolderAtATimeAndRecursive) {
  Mutex m;
  long count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        MutexLock outer(m);
        MutexLock inner(m);
        count = count + 1;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(80000, count);
  m.Lock();
  m.Lock();
  m.Unlock();
  m.Unlock();
  std::thread other([&] { MutexLock lock(m); ++count; });
  other.join();
  EXPECT_EQ(80001, count);
}
