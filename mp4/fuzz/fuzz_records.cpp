// libFuzzer target over the records an interrupted write leaves beside a file
// (MendInterruptedWrite): the input is put beside a real file as one of its
// records, and the file layer then opens the file. The input's first byte
// picks the record's name (undo, check with a backup, check alone, backup
// alone, unfinished) and whether a record's file identity is made that of the
// file (its checksum made again), so that whole records of the file are
// reached too. Nothing crashes; the file changes only when the record was
// whole, made for it, and the file now holds exactly the old content the
// record tells; an unfinished record that is not empty and does not begin as
// one of ours is never removed.
//
// With VOG_RECORDS_SEEDS=FOLDER set, the target first writes seeds there:
// whole undo and check records of its file, taken from writes begun on it.
#include <sys/stat.h>
#include <unistd.h>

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

const char kTag[8] = {'V', 'O', 'G', 'R', 'E', 'C', 'D', '1'};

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

// Gives a record the identity of the file at `path` and its checksum again.
void MakeOurs(std::string& record, const std::string& path) {
  struct stat st;
  if (record.size() < 48 || std::memcmp(record.data(), kTag, 8) != 0 || stat(path.c_str(), &st) != 0) return;
  PutAt(record, 16, 1);
  PutAt(record, 24, uint64_t(st.st_dev));
  PutAt(record, 32, uint64_t(st.st_ino));
  PutAt(record, record.size() - 8, Fnv(record, record.size() - 8));
}

void RemoveRecords() {
  for (const char* end : {".vog-undo", ".vog-check", ".vog-backup", ".vog-partial"}) {
    const std::string name = G().path + end;
    if (std::remove(name.c_str()) != 0) rmdir(name.c_str());
  }
}

// Whole records of the file, from writes begun on it (and undone).
void WriteSeeds(const char* folder) {
  Globals& g = G();
  const auto plan = [&](std::ostream& out) {
    std::string changed = g.content.substr(0, 150000);
    for (size_t i = 0; i < 3000; i += 97) changed[i] ^= 0x5a;
    for (size_t i = 130000; i < 132000; i += 97) changed[i] ^= 0x5a;
    out.write(changed.data(), std::streamsize(changed.size()));
    return bool(out);
  };
  int n = 0;
  for (int kind = 0; kind < 3; ++kind) {
    Save(g.path, g.content);
    RemoveRecords();
    SafeWrite write(g.wide.c_str());
    const HRESULT hr = kind == 0   ? write.BeginInPlace({{0, 3000}, {130000, 132000}}, plan)
                       : kind == 1 ? write.BeginCopy(plan)
                                   : write.BeginInPlace({{1000, 3000}});
    if (FAILED(hr)) continue;
    const std::string record = Load(g.path + (kind == 1 ? ".vog-check" : ".vog-undo"));
    write.End(E_FAIL);
    for (char selector : {char(kind == 1 ? 1 : 0), char(kind == 1 ? 0x81 : 0x80)})
      Save(std::string(folder) + "/seed" + std::to_string(n++), std::string(1, selector) + record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("VOG_RECORDS_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  Globals& g = G();
  const int name = data[0] & 7;
  const bool ours = (data[0] & 0x80) != 0;
  std::string record(reinterpret_cast<const char*>(data) + 1, size - 1);
  RemoveRecords();
  // The file: its content, half written over where the selector says so.
  std::string file = g.content;
  if (data[0] & 0x40)
    for (size_t i = 0; i < 3000; i += 97) file[i] ^= 0x5a;
  if (data[0] & 0x20) file.resize(150000);
  Save(g.path, file);
  if (ours) MakeOurs(record, g.path);
  const std::string backup = g.content;
  switch (name) {
    case 0: Save(g.path + ".vog-undo", record); break;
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
    if (name > 2 || !fileutil::RecordDescribesOldContent(record, g.wide.c_str())) std::abort();
  }
  struct stat st;
  const std::string partial = g.path + ".vog-partial";
  if (name > 3 && stat(partial.c_str(), &st) != 0 && !record.empty() &&
      std::memcmp(record.data(), kTag, record.size() < 8 ? record.size() : 8) != 0)
    std::abort();
  RemoveRecords();
  return 0;
}
