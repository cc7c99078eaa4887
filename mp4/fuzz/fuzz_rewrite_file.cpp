// libFuzzer target over the rewrite of a file on disk (RewriteBoxFile), with
// its trailer, backup and undo: the input is written to a file alone in a
// folder of its own, read for a metadata rewrite and rewritten three ways: as
// read (in place where it can be), with 'moov' grown by a 'free' box, and so
// grown through a forced copy. After a refusal or a failed write the file
// holds the input's bytes. After a success nothing but the file is in the
// folder, the file reads again, every sample of the audio track that lay
// wholly in a top-level media data box or after the last box reads the same
// bytes as before, and a second rewrite as read changes no byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "boxreader.h"
#include "boxtree.h"
#include "descriptors.h"
#include "factories.h"
#include "rewrite.h"
#include "trackreader.h"

namespace {

struct Globals {
  Globals() {
    fileutil::CreateGlobalFactories();
    esds::CreateDescriptorFactory();
    // Every input writes files: in memory where the system has a folder
    // there (a disk under load makes each write wait), unless TMPDIR says.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (!(tmp && *tmp) && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/vog_fuzz_rewrite_file.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) std::abort();
    folder = name.data();
    path = folder + "/in.m4a";
    wide.assign(path.begin(), path.end());
  }
  ~Globals() {
    std::remove(path.c_str());
    rmdir(folder.c_str());
  }
  std::string folder, path;
  std::wstring wide;
};

Globals& G() {
  static Globals globals;
  return globals;
}

void Store(const std::string& bytes) {
  std::ofstream out(G().path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) std::abort();
}

std::string Load() {
  std::ifstream in(G().path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the folder besides the file itself: none may be left.
bool NothingBeside() {
  DIR* d = opendir(G().folder.c_str());
  if (!d) return false;
  bool alone = true;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "in.m4a") alone = false;
  }
  closedir(d);
  return alone;
}

// The audio track's samples that lie wholly in a top-level media data box's
// contents or after the last top-level box: their numbers and bytes. Other
// samples (in 'moov', in a 'free' box) hold bytes a rewrite may change.
struct Samples {
  bool read = false;  // the track reader took the file
  uint32_t count = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> kept;
};

Samples ReadSamples(const std::string& bytes) {
  Samples s;
  std::istringstream in(bytes);
  fileutil::BoxReader reader(in);
  fileutil::BoxList* boxes = reader.ReadAllBoxes();
  if (!boxes) return s;
  std::vector<std::pair<uint64_t, uint64_t>> data;
  uint64_t end = 0;
  for (fileutil::IBox* box : *boxes) {
    const uint64_t stop = box->GetOffset() + box->GetSize();
    if (box->GetType() == fileutil::FourCC("mdat")) data.push_back({box->GetOffset() + box->GetHeaderSize(), stop});
    if (stop > end) end = stop;
  }
  data.push_back({end, bytes.size()});
  fileutil::TrackReader track(*boxes, in);
  if (track.Init()) {
    s.read = true;
    s.count = track.GetSampleCount();
    std::vector<uint8_t> sample;
    for (uint32_t n = 1; n <= s.count; ++n) {
      if (!track.SeekSample(n) || !track.ReadSample(sample)) continue;
      const uint64_t at = track.GetCurrentSampleOffset(), size = sample.size();
      for (const auto& r : data)
        if (at >= r.first && at <= r.second && size <= r.second - at) {
          s.kept.push_back({n, sample});
          break;
        }
    }
  }
  fileutil::DeleteBoxList(boxes);
  return s;
}

// Reads the file for a metadata rewrite and rewrites it, 'moov' grown by a
// 'free' box of `grow` bytes (none for 0). S_FALSE when the file gives no tree.
HRESULT Rewrite(uint64_t grow, bool copy) {
  fileutil::BoxList* boxes = nullptr;
  {
    fileutil::BoxReader reader(G().wide.c_str());
    boxes = reader.ReadBoxesForMetaWrite();
  }
  if (!boxes) return S_FALSE;
  if (grow)
    for (fileutil::IBox* box : *boxes)
      if (box->GetType() == fileutil::FourCC("moov"))
        if (fileutil::BoxList* children = fileutil::ChildrenOf(*box)) {
          fileutil::FreeBox* added = new fileutil::FreeBox();
          added->SetSize(grow);
          children->push_back(added);
          break;
        }
  fileutil::RewriteResult result;
  const HRESULT hr = fileutil::RewriteBoxFile(G().wide.c_str(), *boxes, copy, &result);
  fileutil::DeleteBoxList(boxes);
  // No write here can fail but by a fault: a backup is never kept.
  if (!result.backupPath.empty() && FAILED(hr)) std::abort();
  return hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const struct {
    uint64_t grow;
    bool copy;
  } ways[] = {{0, false}, {40, false}, {40, true}};
  Samples before;
  bool sampled = false;
  for (const auto& way : ways) {
    Store(input);
    const HRESULT hr = Rewrite(way.grow, way.copy);
    if (hr == S_FALSE) return 0;
    const std::string first = Load();
    if (!NothingBeside()) std::abort();
    if (FAILED(hr)) {
      if (first != input) std::abort();
      continue;
    }
    if (!sampled) {
      before = ReadSamples(input);
      sampled = true;
    }
    const Samples after = ReadSamples(first);
    if (before.read && (!after.read || after.count != before.count)) std::abort();
    size_t k = 0;
    for (const auto& sample : before.kept) {
      while (k < after.kept.size() && after.kept[k].first < sample.first) ++k;
      if (k == after.kept.size() || after.kept[k] != sample) std::abort();
    }
    if (Rewrite(0, way.copy) != S_OK || Load() != first || !NothingBeside()) std::abort();
  }
  return 0;
}
