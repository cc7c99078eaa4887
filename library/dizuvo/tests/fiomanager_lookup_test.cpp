// The manager's class look-ups over a plug-in folder holding our AAC plug-in
// and the stand-in plug-in of four readers: readers and renderers by index,
// readers by format id, renderers by extension (whole token and substring),
// the reader chosen for a file by extension and by content, and a file opened
// through the AAC reader whose sample count ffprobe confirms.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fiomanager_util.h"
#include "kverror.h"
#include "kvfiomanager.h"

using namespace fiotest;

namespace {

const GUID kFakeWave = {0x0a30c422, 0xb91b, 0x11d3, {0xa4, 0x84, 0x00, 0x10, 0x5a, 0x24, 0xaa, 0x37}};
const GUID kFakeExtension = {0x7e57b000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const GUID kFakeAny = {0xbfd5db7f, 0xe73b, 0x41f9, {0xaf, 0x05, 0x61, 0x7c, 0x1d, 0x2e, 0x4a, 0x09}};
// The second reader of the manager's format ids 0x6000 and 0x6001.
const GUID kFakeFormatId = {0x69c3d5cc, 0x0173, 0x4857, {0xad, 0x4e, 0xf4, 0x66, 0xa8, 0xad, 0x34, 0x2c}};

std::string Name(const GUID& g) {
  if (IsEqualGUID(g, kAacReader)) return "aac";
  if (IsEqualGUID(g, kFakeWave)) return "fake wave";
  if (IsEqualGUID(g, kFakeExtension)) return "fake extension";
  if (IsEqualGUID(g, kFakeAny)) return "fake any";
  if (IsEqualGUID(g, kFakeFormatId)) return "fake format id";
  return "other";
}

std::string ReaderOf(IKvReadFileClass* cls) {
  if (!cls) return "none";
  GUID id = {};
  cls->GetReaderGuid(&id);
  return Name(id);
}

// The stand-in readers' answers to IdentifyFile and IsFileSupported (the
// reader of format ids refuses every file).
void FakeAnswers(HRESULT wave, HRESULT extension, HRESULT any) {
  const HRESULT answers[4] = {wave, extension, any, E_FAIL};
  for (int i = 0; i < 4; ++i) {
    char name[16], value[16];
    wsprintfA(name, "KVFIO_FAKE_%d", i);
    wsprintfA(value, "%08lX", static_cast<unsigned long>(answers[i]));
    SetEnvironmentVariableA(name, value);
  }
}

}  // namespace

class ManagerLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchFolder(L"mgr-lookup");
    ASSERT_EQ(ManagerOverCopies(dir_, {L"vogaac2.dll", L"fakeplugin.dll"}, &mgr_), S_OK);
    ASSERT_NE(mgr_, nullptr);
    FakeAnswers(E_FAIL, E_FAIL, E_FAIL);
  }
  void TearDown() override {
    CloseManager(mgr_);
  }
  std::wstring dir_;
  IKvDizuVOMgrForApp* mgr_ = nullptr;
};

TEST_F(ManagerLookup, ReadersAndRenderersByIndex) {
  ASSERT_EQ(mgr_->GetReaderCount(), 5);
  ASSERT_EQ(mgr_->GetRendererCount(), 1);
  // Every index names one reader, whose own index is that index; together
  // they are the five readers of the two plug-ins.
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    IKvReadFileClass* cls = nullptr;
    ASSERT_EQ(mgr_->GetReaderClassByIndex(&cls, i), S_OK) << i;
    ASSERT_NE(cls, nullptr);
    DWORD index = 99;
    EXPECT_EQ(cls->GetClassIndex(&index), S_OK);
    EXPECT_EQ(index, static_cast<DWORD>(i));
    seen.insert(ReaderOf(cls));
    // The same reader as the look-up by its id.
    GUID id = {};
    cls->GetReaderGuid(&id);
    IKvReadFileClass* byId = nullptr;
    ASSERT_EQ(mgr_->GetReaderClass(&byId, &id), S_OK);
    DWORD idIndex = 99;
    byId->GetClassIndex(&idIndex);
    EXPECT_EQ(idIndex, index);
    byId->Release();
    cls->Release();
  }
  EXPECT_EQ(seen, (std::set<std::string>{"aac", "fake wave", "fake extension", "fake any", "fake format id"}));
  IKvRenderFileClass* render = nullptr;
  ASSERT_EQ(mgr_->GetRendererClassByIndex(&render, 0), S_OK);
  ASSERT_NE(render, nullptr);
  GUID rid = {};
  EXPECT_EQ(render->GetRendererGuid(&rid), S_OK);
  EXPECT_TRUE(IsEqualGUID(rid, kAacRenderer));
  render->Release();
  // Indexes no record has.
  for (int bad : {-1, 5, 1000}) {
    IKvReadFileClass* cls = reinterpret_cast<IKvReadFileClass*>(1);
    EXPECT_EQ(mgr_->GetReaderClassByIndex(&cls, bad), E_NOINTERFACE) << bad;
    EXPECT_EQ(cls, nullptr);
  }
  for (int bad : {-1, 1, 2}) {
    IKvRenderFileClass* r = reinterpret_cast<IKvRenderFileClass*>(1);
    EXPECT_EQ(mgr_->GetRendererClassByIndex(&r, bad), E_NOINTERFACE) << bad;
    EXPECT_EQ(r, nullptr);
  }
  EXPECT_EQ(mgr_->GetReaderClassByIndex(nullptr, 0), E_POINTER);
}

// The format table names readers of other plug-ins; of them only the
// stand-in's reader of format ids is installed, the second reader of 0x6000
// and 0x6001 (their first is absent, so the look-up goes on along the id's
// rows): both ids find it. The table's other ids are unsupported, ids below
// the table's range are refused as arguments.
TEST_F(ManagerLookup, ReadersByFormatId) {
  IKvReadFileClass* byId = nullptr;
  ASSERT_EQ(mgr_->GetReaderClass(&byId, &kFakeFormatId), S_OK);
  DWORD installed = 99;
  ASSERT_EQ(byId->GetClassIndex(&installed), S_OK);
  byId->Release();
  struct Case {
    DWORD formatId;
    HRESULT expect;
  } cases[] = {{0x0000, E_INVALIDARG},         {0x5FFF, E_INVALIDARG},         {0x6000, S_OK},
               {0x6001, S_OK},                 {0x6002, KV_E_UNSUPPORTEDFILE}, {0x7000, KV_E_UNSUPPORTEDFILE},
               {0x7002, KV_E_UNSUPPORTEDFILE}, {0x6500, KV_E_UNSUPPORTEDFILE}};
  for (const Case& c : cases) {
    IKvReadFileClass* cls = reinterpret_cast<IKvReadFileClass*>(1);
    EXPECT_EQ(mgr_->GetReaderClassByFormatId(&cls, c.formatId), c.expect) << std::hex << c.formatId;
    if (c.expect != S_OK) {
      EXPECT_EQ(cls, nullptr) << std::hex << c.formatId;
      continue;
    }
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(ReaderOf(cls), "fake format id") << std::hex << c.formatId;
    DWORD index = 99;
    EXPECT_EQ(cls->GetClassIndex(&index), S_OK);
    EXPECT_EQ(index, installed) << std::hex << c.formatId;
    cls->Release();
  }
  EXPECT_EQ(mgr_->GetReaderClassByFormatId(nullptr, 0x6000), E_POINTER);
}

// Renderers by extension: as a whole token of the list (a leading "." and
// letter case ignored, searched from a position on), and as a substring of
// the upper-cased list.
TEST_F(ManagerLookup, RenderersByExtension) {
  struct Case {
    const wchar_t* ext;
    int from;
    HRESULT token;      // FindRendererClassByExtension
    HRESULT substring;  // FindRendererClassForExtension
  } cases[] = {
      {L"mp4", -1, S_OK, S_OK},
      {L".MP4", 0, S_OK, S_OK},
      {L"Mp4", 1, KV_E_UNSUPPORTEDFILE, S_OK},  // no renderer from position 1 on
      {L"p4", -1, KV_E_UNSUPPORTEDFILE, S_OK},  // part of a token
      {L"*.mp4", -1, KV_E_UNSUPPORTEDFILE, S_OK},  // only a leading "." is skipped
      {L"wav", -1, KV_E_UNSUPPORTEDFILE, KV_E_UNSUPPORTEDFILE},
      {L"m4a", -1, KV_E_UNSUPPORTEDFILE, KV_E_UNSUPPORTEDFILE},
      {L"", -1, KV_E_UNSUPPORTEDFILE, S_OK},
  };
  for (const Case& c : cases) {
    const std::string what(c.ext, c.ext + wcslen(c.ext));
    IKvRenderFileClass* r = nullptr;
    int position = c.from;
    EXPECT_EQ(mgr_->FindRendererClassByExtension(&r, c.ext, &position), c.token) << what;
    if (c.token == S_OK) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(position, 0) << what;
      GUID id = {};
      r->GetRendererGuid(&id);
      EXPECT_TRUE(IsEqualGUID(id, kAacRenderer)) << what;
      r->Release();
    } else {
      EXPECT_EQ(r, nullptr) << what;
    }
    r = nullptr;
    EXPECT_EQ(mgr_->FindRendererClassForExtension(&r, c.ext), c.substring) << what;
    EXPECT_EQ(r != nullptr, c.substring == S_OK) << what;
    if (r) r->Release();
  }
  IKvRenderFileClass* r = nullptr;
  EXPECT_EQ(mgr_->FindRendererClassByExtension(&r, L"mp4", nullptr), E_INVALIDARG);
  EXPECT_EQ(mgr_->FindRendererClassForExtension(nullptr, L"mp4"), E_POINTER);
}

// The reader for a file: the reader of its extension when it accepts the
// path, else the first other reader that identifies the content and accepts
// the path.
TEST_F(ManagerLookup, ReaderClassForFile) {
  const std::wstring mp4 = FixtureDir() + L"aac.mp4", wav = FixtureDir() + L"pcm.wav";
  const std::wstring renamed = dir_ + L"song.fak";  // the extension of the stand-in's reader
  ASSERT_TRUE(CopyFileW(mp4.c_str(), renamed.c_str(), FALSE));
  struct Case {
    std::wstring path;
    HRESULT wave, extension, any;
    HRESULT expect;
    std::string reader;
  } cases[] = {
      {mp4, E_FAIL, E_FAIL, E_FAIL, S_OK, "aac"},
      {mp4, S_OK, S_OK, S_OK, S_OK, "aac"},  // the extension's reader first
      {wav, E_FAIL, S_OK, E_FAIL, S_OK, "fake extension"},
      {wav, E_FAIL, E_FAIL, S_OK, S_OK, "fake any"},
      {wav, E_FAIL, E_FAIL, E_FAIL, KV_E_UNSUPPORTEDFILE, "none"},
      // The stand-in of the extension refuses: the content tells the AAC reader.
      {renamed, E_FAIL, E_FAIL, E_FAIL, S_OK, "aac"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.path.begin() + c.path.rfind(L'\\') + 1, c.path.end()) + " " +
                             std::to_string(c.wave) + "/" + std::to_string(c.extension) + "/" + std::to_string(c.any);
    FakeAnswers(c.wave, c.extension, c.any);
    IKvReadFileClass* cls = nullptr;
    EXPECT_EQ(mgr_->FindReaderClassForFile(c.path.c_str(), &cls), c.expect) << what;
    EXPECT_EQ(ReaderOf(cls), c.reader) << what;
    if (cls) cls->Release();
  }
  IKvReadFileClass* cls = nullptr;
  EXPECT_TRUE(FAILED(mgr_->FindReaderClassForFile((dir_ + L"missing.mp4").c_str(), &cls)));
  EXPECT_EQ(cls, nullptr);
  EXPECT_EQ(mgr_->FindReaderClassForFile(nullptr, &cls), E_INVALIDARG);
}

// OpenFileEx opens an MP4 file through the AAC plug-in: the audio stream
// holds as many frames as ffprobe counts; files no reader takes and missing
// files fail without an object.
TEST_F(ManagerLookup, OpenFileExThroughTheAacReader) {
  std::map<std::string, std::string> probe = ProbedAacMp4();
  ASSERT_FALSE(probe["duration_ts"].empty());
  const std::wstring mp4 = FixtureDir() + L"aac.mp4";
  for (DWORD flags : {0x0u, 0x2000u}) {
    IKvReadFile* file = nullptr;
    ASSERT_EQ(mgr_->OpenFileEx(mp4.c_str(), &file, 0x12345678, flags), S_OK) << flags;
    ASSERT_NE(file, nullptr);
    IKvReadStream* stream = nullptr;
    ASSERT_EQ(file->GetStreamByType(&stream, 1, 0, 0, 0), S_OK);
    IKvReadAudioStream* audio = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IKvReadAudioStream, reinterpret_cast<void**>(&audio)), S_OK);
    stream->Release();
    LONGLONG frames = 0;
    ASSERT_EQ(audio->GetSampleCount(&frames), S_OK);
    EXPECT_NEAR(static_cast<double>(frames), std::stod(probe["duration_ts"]), 2048.0);
    audio->Release();
    file->Release();
  }
  // The reader used is remembered.
  IKvReadFileClass* last = nullptr;
  ASSERT_EQ(static_cast<CKvDizuVOManager*>(mgr_)->GetLastReaderClass(&last), S_OK);
  EXPECT_EQ(ReaderOf(last), "aac");
  last->Release();

  struct Refused {
    std::wstring path;
  } refused[] = {{FixtureDir() + L"pcm.wav"}, {FixtureDir() + L"tone.mp3"}, {dir_ + L"missing.mp4"}};
  for (const Refused& r : refused) {
    IKvReadFile* file = reinterpret_cast<IKvReadFile*>(1);
    EXPECT_TRUE(FAILED(mgr_->OpenFileEx(r.path.c_str(), &file, 0, 0))) << std::string(r.path.begin(), r.path.end());
    EXPECT_EQ(file, nullptr);
  }
}
