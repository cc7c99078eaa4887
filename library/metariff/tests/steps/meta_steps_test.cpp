// The metadata and project-link writers by path change an existing media
// file or sidecar through the protected write: stopped at any step, the next
// open finds the old file or the new one; a write that fails after it began
// changing the file, or is refused in a folder marked read-only, leaves every
// byte as it was.
#include <gtest/gtest.h>

#include "chunk_test_util.h"
#include "kvfmmeta.h"
#include "kvlinkstorage.h"
#include "write_steps_util.h"

using chunktest::Generic;
using chunktest::StandInMeta;
using writesteps::Bytes;
using writesteps::Pattern;
using writesteps::Wave;

namespace {

const DWORD kBmpi = KVFIO_META_BMPI;

chunktest::Buf Item(size_t n) { return chunktest::Buf(n, 0xA5); }

// A reader whose project link is a path and a command line.
class LinkMeta : public IKvReadMeta, public IKvReadProjectLinkMeta {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    IKvReadMeta* primary = this;
    IKvReadProjectLinkMeta* link = this;
    return kvcom::QueryFaces(
        this, riid, ppv, {{IID_IUnknown, primary}, {IID_IKvReadMeta, primary}, {IID_IKvReadProjectLinkMeta, link}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetMarkers(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetType2Stream(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5(DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSummaryText(UINT, wchar_t*, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream**) override { return E_NOTIMPL; }
  HRESULT Text(const std::wstring& t, IStream** s) {
    chunktest::Buf b;
    chunktest::PutWide(b, t);
    *s = chunktest::StreamOf(b);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProjectPath(IStream** s) override { return Text(L"C:\\Projects\\take.prj", s); }
  HRESULT STDMETHODCALLTYPE GetCommandLine(IStream** s) override { return Text(L"host.exe /open", s); }
  HRESULT STDMETHODCALLTYPE GetRendererGuid(IStream** s) override { return Absent(s); }
  HRESULT STDMETHODCALLTYPE GetTemplateName(IStream** s) override { return Absent(s); }
  HRESULT STDMETHODCALLTYPE GetTemplateData(IStream** s) override { return Absent(s); }
  HRESULT STDMETHODCALLTYPE GetAppTemplateData(IStream** s) override { return Absent(s); }
  HRESULT STDMETHODCALLTYPE GetProjectData(IStream** s) override { return Absent(s); }
  HRESULT STDMETHODCALLTYPE GetCreatorAppInfo(IStream** s) override { return Absent(s); }
  HRESULT STDMETHODCALLTYPE GetCreatorAppWindowClassName(IStream** s) override { return Absent(s); }

 private:
  static HRESULT Absent(IStream** s) {
    *s = nullptr;
    return KV_E_NOTFOUND;
  }
};

// A sidecar of "take.wav": form "KVPL", its "KVPI" name and a "bmpi" chunk.
Bytes Sidecar() {
  Bytes body = {'K', 'V', 'P', 'L'};
  writesteps::Chunk(body, "KVPI", Bytes({'t', 'a', 'k', 'e', '.', 'w', 'a', 'v', 0}));
  writesteps::Chunk(body, "bmpi", Pattern(12, 4));
  Bytes file = {'R', 'I', 'F', 'F'};
  writesteps::Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

HRESULT RunWrite(const std::wstring& name, const std::wstring& path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  StandInMeta meta;
  meta.generic.push_back(Generic(KVFIO_METAGUID_BMPI, {Item(10)}));
  if (name == L"media") return KvFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &meta, kBmpi, 0);
  if (name == L"sidecar") return KvFMMeta_ChangeAttachedFilename(path.c_str(), L"C:\\other\\mix.wav");
  LinkMeta link;
  if (name == L"link") return ProjectLinkRiff_SaveFromReadMeta(path.c_str(), &link, FALSE);
  return E_INVALIDARG;
}

TEST(MetaSteps, Child) { writesteps::ChildMain(RunWrite); }

TEST(MetaSteps, KilledAtEveryStepTheNextOpenFindsTheOldOrTheNewFile) {
  const std::wstring dir = writesteps::ScratchFolder(L"metasteps");
  const std::wstring wav = dir + L"take.wav", side = dir + L"take.wav.kvl";
  const Bytes tagged = Wave({}, {{"bmpi", Pattern(20, 3)}, {"LIST", Pattern(9, 5)}});
  // Chunks deleted (moving the ones after them) and appended; a sidecar's
  // name replaced; a project link added.
  writesteps::KillEach("MetaSteps.Child", L"media", wav, tagged);
  writesteps::KillEach("MetaSteps.Child", L"sidecar", side, Sidecar());
  writesteps::KillEach("MetaSteps.Child", L"link", wav, Wave());
  DeleteFileW(wav.c_str());
  DeleteFileW(side.c_str());
  RemoveDirectoryW(dir.c_str());
}

// A write whose reader stream turns out damaged after the old chunks were
// deleted fails with the file as it was; a folder marked read-only refuses
// every writer before anything is written.
TEST(MetaSteps, FailedAndRefusedWritesLeaveTheFileAsItWas) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring dir = writesteps::ScratchFolder(L"metafail");
  const std::wstring wav = dir + L"take.wav", side = dir + L"take.wav.kvl";
  const Bytes tagged = Wave({}, {{"bmpi", Pattern(20, 3)}});
  ASSERT_TRUE(writesteps::Put(wav, tagged));
  StandInMeta damaged;
  damaged.generic.push_back(Generic(KVFIO_METAGUID_BMPI, {Item(4)}, 27));
  EXPECT_TRUE(FAILED(KvFMMeta_openAndWriteMetaStreamEx(wav.c_str(), FALSE, 44100, &damaged, kBmpi, 0)));
  EXPECT_EQ(tagged, writesteps::Read(wav));
  EXPECT_EQ("", writesteps::RecordsBeside(wav));

  ASSERT_TRUE(writesteps::Put(side, Sidecar()));
  ASSERT_TRUE(writesteps::MarkFolder(dir, true));
  StandInMeta meta;
  meta.generic.push_back(Generic(KVFIO_METAGUID_BMPI, {Item(10)}));
  LinkMeta link;
  const struct {
    const char* name;
    HRESULT hr;
  } refused[] = {
      {"media", KvFMMeta_openAndWriteMetaStreamEx(wav.c_str(), FALSE, 44100, &meta, kBmpi, 0)},
      {"update", KvFMMeta_UpdateMetaStream2(wav.c_str(), 44100, &meta, kBmpi, 0)},
      {"delete", KvFMMeta_DeleteMetaChunksEx(wav.c_str(), kBmpi, FALSE)},
      {"sidecar name", KvFMMeta_ChangeAttachedFilename(side.c_str(), L"mix.wav")},
      {"link", ProjectLinkRiff_SaveFromReadMeta(wav.c_str(), &link, FALSE)},
      {"link in the sidecar", ProjectLinkRiff_SaveFromReadMeta(wav.c_str(), &link, TRUE)},
  };
  for (const auto& r : refused) EXPECT_EQ(E_ACCESSDENIED, r.hr) << r.name;
  EXPECT_EQ(tagged, writesteps::Read(wav));
  EXPECT_EQ(Sidecar(), writesteps::Read(side));
  EXPECT_EQ("", writesteps::RecordsBeside(wav) + writesteps::RecordsBeside(side));
  ASSERT_TRUE(writesteps::MarkFolder(dir, false));
  EXPECT_EQ(S_OK, KvFMMeta_openAndWriteMetaStreamEx(wav.c_str(), FALSE, 44100, &meta, kBmpi, 0));
  EXPECT_NE(tagged, writesteps::Read(wav));
  DeleteFileW(wav.c_str());
  DeleteFileW(side.c_str());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
