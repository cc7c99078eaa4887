// Legacy templates of a render class: the numbered template files in
// "Templates\<renderer id>" beside the renderer's DLL, found through a real
// manager that registered a copy of our plug-in. V1 and V2 files load by
// number (V1 lifted for the AAC renderer); a missing number, a damaged file,
// a negative number and a path of 260 characters fail without a record, while
// one of 259 characters still loads.
#include <gtest/gtest.h>

#include <windows.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "fiomanager_util.h"
#include "kverror.h"
#include "kvfiomanager.h"
#include "kvtemplate_io.h"
#include "template_test_util.h"

using namespace fiotest;

namespace {

const wchar_t kRendererFolder[] = L"Templates\\{5A64CAA1-FA2A-45A8-B777-88E039ADD0A8}\\";

// A path for the file functions that may pass MAX_PATH (folders deeper than
// 248 characters cannot be made otherwise).
std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

void WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) { WriteBytes(Long(path), bytes); }

// A manager over a copy of vogaac2.dll in `folder` and its AAC render class.
class Plugin {
 public:
  explicit Plugin(const std::wstring& folder) {
    CreateDirectoryW(Long(folder).c_str(), nullptr);
    dll_ = folder + L"vogaac2.dll";
    if (!CopyBinFile(L"vogaac2.dll", dll_)) return;
    const wchar_t* dlls[] = {dll_.c_str()};
    if (KVDizuVO_CreateInstance(&mgr_, 0, dlls, 1) != S_OK || !mgr_) return;
    mgr_->GetRendererClass(&cls_, &kAacRenderer);
    CreateDirectoryW(Long(folder + L"Templates").c_str(), nullptr);
    CreateDirectoryW(Long(folder + kRendererFolder).c_str(), nullptr);
  }
  ~Plugin() {
    if (cls_) cls_->Release();
    CloseManager(mgr_);
  }
  IKvRenderFileClass* cls() const { return cls_; }
  IKvDizuVOMgrForApp* mgr() const { return mgr_; }

 private:
  std::wstring dll_;
  IKvDizuVOMgrForApp* mgr_ = nullptr;
  IKvRenderFileClass* cls_ = nullptr;
};

std::vector<BYTE> V2Bytes(const wchar_t* name) {
  tt::Owned t(KvFio_AllocTemplate(name, L"Written as V2", 12, &kAacRenderer));
  if (!t.t) return {};
  t->dwVersion = kKvTemplateVersion2;
  t->dwIndex = 5;
  t->guidTemplate.Data1 = 0x1234;
  for (BYTE i = 0; i < 12; ++i) t->abData[i] = static_cast<BYTE>(0xA0 + i);
  const BYTE* p = reinterpret_cast<const BYTE*>(t.t);
  return std::vector<BYTE>(p, p + t->cbSize);
}

}  // namespace

TEST(LegacyTemplates, LoadByNumberFromTheRenderersFolder) {
  const std::wstring folder = ScratchFolder(L"legacy-plugin");
  Plugin plugin(folder);
  ASSERT_NE(plugin.cls(), nullptr);
  const std::wstring templates = folder + kRendererFolder;

  const std::vector<BYTE> v2 = V2Bytes(L"Modern");
  ASSERT_FALSE(v2.empty());
  WriteFileBytes(templates + L"0.tpl", v2);
  tt::V1Spec s;
  s.audioCodec = {1, 2, 3};
  WriteFileBytes(templates + L"7.tpl", tt::BuildV1(s));
  std::vector<BYTE> cut = v2;
  cut.resize(cut.size() - 2);
  WriteFileBytes(templates + L"3.tpl", cut);
  // A file of the same number in the DLL's own folder is not a legacy template.
  WriteFileBytes(folder + L"12.tpl", v2);

  struct Case {
    const char* what;
    long index;
    HRESULT expect;
    const char16_t* name;
  };
  const Case cases[] = {
      {"V2 file", 0, S_OK, u"Modern"},
      {"V1 file, lifted", 7, S_OK, u"Old template"},
      {"damaged file", 3, KV_E_CORRUPT, nullptr},
      {"no such number", 12, KV_E_OPEN, nullptr},
      {"negative number", -1, E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tt::Owned t;
    EXPECT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), c.index, t.out()), c.expect);
    if (!c.name) {
      EXPECT_EQ(t.t, nullptr);
      continue;
    }
    ASSERT_NE(t.t, nullptr);
    EXPECT_EQ(t->dwVersion >> 24, 2u);
    EXPECT_EQ(tt::ToU16(KvFio_GetTemplateName(t.t)), c.name);
    EXPECT_TRUE(IsEqualGUID(t->guidOwner, kAacRenderer));
  }

  tt::Owned modern, old;
  ASSERT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), 0, modern.out()), S_OK);
  ASSERT_EQ(modern->cbSize, v2.size());
  EXPECT_EQ(std::memcmp(modern.t, v2.data(), v2.size()), 0) << "a V2 file loads byte for byte";
  ASSERT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), 7, old.out()), S_OK);
  EXPECT_TRUE(KvFio_IsUpliftedV1Template(old.t)) << "lifted with the renderer's class";
  EXPECT_EQ(tt::ToU16(KvFio_GetTemplateDescription(old.t)), u"From an earlier version");
  ASSERT_EQ(old->cbCodecBlock, 3u);
  EXPECT_EQ(old->abData[2], 3);
}

// The whole path is built in a 260-character buffer: with the DLL in a folder
// of 205 characters, template 7 ends at character 259 and loads; template 70
// needs the 260th and cannot be named.
TEST(LegacyTemplates, PathOfMaxPathCharactersCannotBeBuilt) {
  std::wstring folder = ScratchFolder(L"legacy-long");
  const size_t want = 205;
  ASSERT_LT(folder.size() + 2, want) << "fixture folder too deep for this test";
  folder += std::wstring(want - folder.size() - 1, L'x') + L"\\";
  ASSERT_EQ(folder.size(), want);
  Plugin plugin(folder);
  ASSERT_NE(plugin.cls(), nullptr);
  const std::wstring templates = folder + kRendererFolder;
  ASSERT_EQ((templates + L"7.tpl").size(), static_cast<size_t>(MAX_PATH - 1));
  const std::vector<BYTE> v2 = V2Bytes(L"Deep");
  WriteFileBytes(templates + L"7.tpl", v2);
  WriteFileBytes(templates + L"70.tpl", v2);

  tt::Owned t;
  EXPECT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), 7, t.out()), S_OK);
  EXPECT_EQ(tt::ToU16(KvFio_GetTemplateName(t.t)), u"Deep");
  EXPECT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), 70, t.out()), E_UNEXPECTED);
  EXPECT_EQ(t.t, nullptr);
}

// Bytes of the C runtime's heap in use (the heap templates are allocated
// from and freed to), or SIZE_MAX when the heap cannot be walked.
static size_t HeapBytesInUse() {
  _HEAPINFO h = {};
  size_t n = 0;
  int st;
  while ((st = _heapwalk(&h)) == _HEAPOK)
    if (h._useflag == _USEDENTRY) n += h._size;
  return st == _HEAPEND ? n : SIZE_MAX;
}

// Templates loaded through the render class are given back by the release
// forms that name the manager or the render class: the runtime heap returns to
// what it held before the loads (the single-argument form frees the same way).
TEST(LegacyTemplates, ReleasedThroughTheManagerOrTheRenderClass) {
  const std::wstring folder = ScratchFolder(L"legacy-release");
  Plugin plugin(folder);
  ASSERT_NE(plugin.cls(), nullptr);
  ASSERT_NE(plugin.mgr(), nullptr);
  const std::vector<BYTE> v2 = V2Bytes(L"Released");
  ASSERT_FALSE(v2.empty());
  WriteFileBytes(folder + kRendererFolder + L"0.tpl", v2);
  const int n = 96;
  std::vector<tagKVTEMPLATExV2*> loaded;
  loaded.reserve(n);
  // One load and release first, so that anything made once per class is there.
  tagKVTEMPLATExV2* first = nullptr;
  ASSERT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), 0, &first), S_OK);
  KvFio_ReleaseTemplate(first);
  const size_t before = HeapBytesInUse();
  ASSERT_NE(before, SIZE_MAX) << "the runtime heap cannot be walked";
  for (int i = 0; i < n; ++i) {
    tagKVTEMPLATExV2* t = nullptr;
    ASSERT_EQ(KvFio_LoadRawLegacyTemplate(plugin.cls(), 0, &t), S_OK);
    ASSERT_EQ(t->cbSize, v2.size());
    loaded.push_back(t);
  }
  const size_t held = HeapBytesInUse();
  ASSERT_NE(held, SIZE_MAX);
  ASSERT_GE(held, before + n * v2.size()) << "the loaded records are on the runtime heap";
  for (int i = 0; i < n; ++i) {
    if (i % 2)
      KvFio_ReleaseTemplate(plugin.mgr(), loaded[i]);
    else
      KvFio_ReleaseTemplate(plugin.cls(), loaded[i]);
  }
  const size_t after = HeapBytesInUse();
  ASSERT_NE(after, SIZE_MAX);
  EXPECT_LT(after, before + v2.size() * 4) << "held " << held - before << " bytes for " << n << " records";
}
