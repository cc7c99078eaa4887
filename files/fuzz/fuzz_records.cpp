// libFuzzer target over the records an interrupted write leaves beside a file
// (MendInterruptedWrite): the input is put beside a real file as one of its
// records, and the file layer then opens the file. The input's first byte
// picks the record's name (undo, check with a backup, check alone, backup
// alone, unfinished, undo beside a file another program changed a byte of)
// and whether a record's file identity is made that of the file (its checksum
// made again), so that whole records of the file are reached too. Nothing
// crashes; the file changes only when the record was whole, made for it, and
// the file now holds exactly the old content the record tells; an undo record
// is put back only over a file whose every byte inside its ranges was the old
// or the new one the record holds, and every byte outside them as it is put
// back (read here from the record's own layout); an unfinished record that is
// not empty and does not begin as one of ours is never removed.
//
// With VOG_RECORDS_SEEDS=FOLDER set, the target first writes seeds there:
// whole undo and check records of its file, taken from writes begun on it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "safewrite.h"

namespace {

using fileutil::SafeWrite;

// True when the record bytes `bytes` are a whole record made for the file at
// `path` and the file holds exactly the old content it describes (an undo
// record: its ranges' old bytes, at the old length): the layer's own codec
// and judge, asked as mending asks them.
bool RecordDescribesOldContent(const std::string& bytes, const wchar_t* path) {
  using namespace fileutil;
  using namespace fileutil::records;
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

// The record's tag, and the earlier layout's (an unfinished record of either
// is ours).
const char kTag[8] = {'V', 'O', 'G', 'R', 'E', 'C', 'D', '4'};
const char kOlderTags[3][8] = {{'V', 'O', 'G', 'R', 'E', 'C', 'D', '1'},
                               {'V', 'O', 'G', 'R', 'E', 'C', 'D', '2'},
                               {'V', 'O', 'G', 'R', 'E', 'C', 'D', '3'}};

struct Globals {
  Globals() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (!(tmp && *tmp) && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/vog_fuzz_records.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) std::abort();
    folder = name.data();
    path = folder + "/f.m4a";
    wide.assign(path.begin(), path.end());
    for (int i = 0; i < 200000; ++i) content.push_back(char((i * 7 + i / 251) & 0xff));
  }
  // At exit (a replay's end as well as a run's) the folder goes, with the
  // file and whatever a last input left beside it.
  ~Globals() {
    if (DIR* d = opendir(folder.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        const std::string name = folder + "/" + entry;
        if (std::remove(name.c_str()) != 0) rmdir(name.c_str());
      }
      closedir(d);
    }
    rmdir(folder.c_str());
  }
  std::string folder, path;
  std::wstring wide;
  std::string content;
};

Globals& G() {
  static Globals globals;
  return globals;
}

std::string Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

uint64_t Fnv(const std::string& bytes, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(bytes[i])) * 1099511628211ull;
  return h;
}

void PutAt(std::string& bytes, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + size_t(i)] = char(v >> (8 * i));
}

// Gives a record the identity of the file at `path` (runtime, inode) and its
// checksum again.
void MakeOurs(std::string& record, const std::string& path) {
  struct stat st;
  if (record.size() < 40 || std::memcmp(record.data(), kTag, 8) != 0 || stat(path.c_str(), &st) != 0) return;
  PutAt(record, 16, 1);
  PutAt(record, 24, uint64_t(st.st_ino));
  PutAt(record, record.size() - 8, Fnv(record, record.size() - 8));
}

void RemoveRecords() {
  for (const char* end : {".vog-undo", ".vog-check", ".vog-backup", ".vog-partial"}) {
    const std::string name = G().path + end;
    if (std::remove(name.c_str()) != 0) rmdir(name.c_str());
  }
}

// The new content the seeds plan: bytes changed in two places, cut to
// 195,000 bytes or grown by 5,000.
std::string Planned(bool grow) {
  std::string changed = G().content.substr(0, 195000);
  if (grow) changed = G().content + std::string(5000, 'n');
  for (size_t i = 0; i < 3000; i += 97) changed[i] ^= 0x5a;
  for (size_t i = 130000; i < 132000; i += 97) changed[i] ^= 0x5a;
  return changed;
}

// Whole records of the file, from writes begun on it (and undone).
void WriteSeeds(const char* folder) {
  Globals& g = G();
  int n = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const auto plan = [kind](std::ostream& out) {
      const std::string changed = Planned(kind == 3);
      out.write(changed.data(), std::streamsize(changed.size()));
      return bool(out);
    };
    Save(g.path, g.content);
    RemoveRecords();
    SafeWrite write(g.wide.c_str());
    const HRESULT hr = kind == 0   ? write.BeginInPlace({{0, 3000}, {130000, 132000}, {195000, 200000}}, plan)
                       : kind == 1 ? write.BeginCopy(plan)
                       : kind == 2 ? write.BeginInPlace({{1000, 3000}})
                                   : write.BeginInPlace({{0, 3000}, {130000, 132000}}, plan);
    if (FAILED(hr)) std::abort();
    const std::string record = Load(g.path + (kind == 1 ? ".vog-check" : ".vog-undo"));
    write.End(E_FAIL);
    for (int selector : {kind == 1 ? 1 : 0, kind == 1 ? 0x81 : 0x80, kind == 1 ? 0xc1 : 0xc0, 0xc5})
      Save(std::string(folder) + "/seed" + std::to_string(n++), std::string(1, char(selector)) + record);
  }
}

uint64_t GetAt(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
  return v;
}

// An undo record's ranges with their old and new bytes, read from its layout
// (tag, kind, identity: runtime and index, old and new length, block size,
// ranges: from, to, old bytes, new bytes); false when the record is no such
// one.
struct Range {
  uint64_t from, to;
  std::string old, fresh;
};
bool ReadRanges(const std::string& record, bool& planned, std::vector<Range>& ranges) {
  if (record.size() < 72 || std::memcmp(record.data(), kTag, 8) != 0) return false;
  planned = GetAt(record, 40) != ~uint64_t(0);
  uint64_t count = GetAt(record, 56);
  size_t at = 64;
  for (; count > 0 && record.size() - at >= 32; --count) {
    Range r;
    r.from = GetAt(record, at);
    r.to = GetAt(record, at + 8);
    at += 16;
    for (std::string* bytes : {&r.old, &r.fresh}) {
      const uint64_t n = record.size() - at >= 8 ? GetAt(record, at) : ~uint64_t(0);
      if (n > record.size() - at - 8) return false;
      *bytes = record.substr(at + 8, size_t(n));
      at += 8 + size_t(n);
    }
    ranges.push_back(r);
  }
  return count == 0;
}

// The file `before` was put back to `after` through the undo record: every
// byte inside its ranges was old or new, every other byte as it is now (with
// a plan, no byte past the old length outside the ranges either).
bool PutBackSound(const std::string& record, const std::string& before, const std::string& after) {
  bool planned = false;
  std::vector<Range> ranges;
  if (!ReadRanges(record, planned, ranges)) return false;
  for (size_t p = 0; p < before.size(); ++p) {
    const Range* in = nullptr;
    for (const Range& r : ranges)
      if (p >= r.from && p < r.to) in = &r;
    if (!in) {
      if (p < after.size() ? before[p] != after[p] : planned) return false;
      continue;
    }
    const size_t i = size_t(p - in->from);
    const char old = i < in->old.size() ? in->old[i] : '\0', fresh = i < in->fresh.size() ? in->fresh[i] : old;
    if (before[p] != old && before[p] != fresh) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("VOG_RECORDS_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  Globals& g = G();
  // 0 undo, 1 check and backup, 2 check alone, 3 backup alone, 5 undo beside
  // a byte another program changed, 4, 6, 7 unfinished.
  const int name = data[0] & 7;
  const bool undo = name == 0 || name == 5;
  const bool ours = (data[0] & 0x80) != 0;
  std::string record(reinterpret_cast<const char*>(data) + 1, size - 1);
  RemoveRecords();
  // The file: its content, half written over where the selector says so.
  std::string file = g.content;
  if (data[0] & 0x40)
    for (size_t i = 0; i < 3000; i += 97) file[i] ^= 0x5a;
  if (data[0] & 0x20) file.resize(195000);
  // Another program's byte, inside the ranges of the seeds' undo records.
  if (name == 5) file[1001] ^= 0x33;
  Save(g.path, file);
  if (ours) MakeOurs(record, g.path);
  const std::string backup = g.content;
  switch (name) {
    case 0:
    case 5: Save(g.path + ".vog-undo", record); break;
    case 1:
      Save(g.path + ".vog-check", record);
      Save(g.path + ".vog-backup", data[0] & 0x10 ? backup.substr(0, 1000) : backup);
      break;
    case 2: Save(g.path + ".vog-check", record); break;
    case 3: Save(g.path + ".vog-backup", record); break;
    default: Save(g.path + ".vog-partial", record); break;
  }
  fileutil::RecoverInterruptedWrite(g.wide.c_str());
  const std::string after = Load(g.path);
  if (after != file) {
    // Changed: only to the old content a whole record of this file tells.
    if (name == 3 || name == 4 || name > 5 || !RecordDescribesOldContent(record, g.wide.c_str()))
      std::abort();
    if (undo && !PutBackSound(record, file, after)) std::abort();
  }
  struct stat st;
  const std::string partial = g.path + ".vog-partial";
  const size_t head = record.size() < 8 ? record.size() : 8;
  if ((name == 4 || name > 5) && stat(partial.c_str(), &st) != 0 && !record.empty() &&
      std::memcmp(record.data(), kTag, head) != 0 && std::memcmp(record.data(), kOlderTags[0], head) != 0 &&
      std::memcmp(record.data(), kOlderTags[1], head) != 0 && std::memcmp(record.data(), kOlderTags[2], head) != 0)
    std::abort();
  // A backup alone goes only when the file holds every byte of it.
  if (name == 3 && stat((g.path + ".vog-backup").c_str(), &st) != 0 &&
      (record.size() > after.size() || after.compare(0, record.size(), record) != 0))
    std::abort();
  RemoveRecords();
  return 0;
}
