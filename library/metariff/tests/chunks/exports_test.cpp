// The metadata-chunk functions as the DLL exports them: every name is there,
// and a sidecar name and a marker write go through the exported entries.
#include <gtest/gtest.h>

#include "chunk_test_util.h"
#include "kvfmmeta.h"
#include "vog_exports.h"
#include "vog_tools.h"

using namespace chunktest;

namespace {

// Looks an export up by the name VogExportName gives for it and casts it to the wanted
// function-pointer type through void*; a missing export yields null.
template <typename F>
F Proc(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName(name).c_str())));
}

TEST(FMMetaExports, CalledThroughTheDll) {
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(nullptr, dll);
  // Each entry is a stdcall-decorated name whose number after the @ is the argument bytes, so the
  // four 32-bit arguments of CreateMetaName give @16.
  const char* names[] = {
      "_KvFMMeta_ChangeAttachedFilename@8", "_KvFMMeta_CreateMetaName@16",
      "_KvFMMeta_DeleteMetaChunks@4",       "_KvFMMeta_DeleteMetaChunksEx@12",
      "_KvFMMeta_IsMetaFile@8",             "_KvFMMeta_LookForMarkers@4",
      "_KvFMMeta_UpdateMetaStream2@20",     "_KvFMMeta_UpdateMetaStream@16",
      "_KvFMMeta_UpdateMetaStreamEx@20",    "_KvFMMeta_WriteMetaStream@16",
      "_KvFMMeta_WriteMetaStreamEx@20",     "_KvFMMeta_openAndWriteMetaStream@20",
      "_KvFMMeta_openAndWriteMetaStreamEx@24", "_KvFMMeta64_UpdateMetaStream@20",
      "_KvFMMeta64_openAndWriteMetaStream@24",
  };
  // EXPECT rather than ASSERT, so every missing name is reported, each with its own name.
  for (const char* n : names) EXPECT_NE(nullptr, Proc<void*>(dll, n)) << n;

  typedef HRESULT(__stdcall * CreateName)(const wchar_t*, wchar_t*, long, BOOL);
  auto createName = Proc<CreateName>(dll, "_KvFMMeta_CreateMetaName@16");
  ASSERT_NE(nullptr, createName);
  wchar_t out[64];
  // FALSE asks for the replaced name, ".wav" swapped for ".kvl"; 64 characters leaves ample room.
  EXPECT_EQ(S_OK, createName(L"C:\\a\\song.wav", out, 64, FALSE));
  EXPECT_STREQ(L"C:\\a\\song.kvl", out);

  // Without the fixture, only the export names and the sidecar name are checked.
  if (rifftest::FixtureExists("metachunks/plain.wav")) {
    metariff::ScratchDir dir;
    std::wstring wav = dir.Path(L"dll.wav");
    CopyFileW(rifftest::FixturePath("metachunks/plain.wav").c_str(), wav.c_str(), FALSE);
    typedef HRESULT(__stdcall * Write)(const wchar_t*, BOOL, unsigned long, IKvReadMeta*);
    typedef HRESULT(__stdcall * Look)(const wchar_t*);
    auto write = Proc<Write>(dll, "_KvFMMeta_WriteMetaStream@16");
    auto look = Proc<Look>(dll, "_KvFMMeta_LookForMarkers@4");
    ASSERT_TRUE(write && look);
    StandInMeta meta;
    meta.hasMarkers = true;
    // 10,000,000 units of 100 ns is one second, i.e. sample 44100 at the rate passed below.
    meta.markers = LegacyMarkers({{10000000, 0, false, L"one"}});
    // The fresh copy has no markers yet, so the lookup reports the absent code.
    EXPECT_EQ(static_cast<HRESULT>(0x8004E00A), look(wav.c_str()));
    // FALSE writes into the media file itself, not a sidecar.
    EXPECT_EQ(S_OK, write(wav.c_str(), FALSE, 44100, &meta));
    EXPECT_EQ(S_OK, look(wav.c_str()));
    EXPECT_EQ(0, meta.Leaked());
  }
  FreeLibrary(dll);
}

// The markers-only updater through the DLL: into the media file (a second
// update replaces, never doubles, the marker chunks) or into a sidecar (the
// media file untouched, the sidecar naming it); each time the marker chunks
// are looked for where they went.
TEST(FMMetaExports, MarkerUpdateThroughTheDll) {
  if (!rifftest::FixtureExists("metachunks/plain.wav")) VOG_TOOL_MISSING("ffmpeg") << "no fixtures";
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(nullptr, dll);
  typedef HRESULT(__stdcall * Update)(const wchar_t*, BOOL, unsigned long, IKvReadMeta*);
  typedef HRESULT(__stdcall * Look)(const wchar_t*);
  auto update = Proc<Update>(dll, "_KvFMMeta_UpdateMetaStream@16");
  auto look = Proc<Look>(dll, "_KvFMMeta_LookForMarkers@4");
  ASSERT_TRUE(update && look);
  metariff::ScratchDir dir;
  StandInMeta meta;
  meta.hasMarkers = true;
  // The second marker is a region at two seconds spanning half a second.
  meta.markers = LegacyMarkers({{10000000, 0, false, L"one"}, {20000000, 5000000, true, L"two"}});
  struct Case {
    const wchar_t* name;
    BOOL toSidecar;
  } cases[] = {{L"inplace.wav", FALSE}, {L"aside.wav", TRUE}};
  for (const Case& c : cases) {
    // The sidecar is expected under the appended name, "aside.wav.kvl".
    std::wstring wav = dir.Path(c.name), side = wav + L".kvl";
    CopyFileW(rifftest::FixturePath("metachunks/plain.wav").c_str(), wav.c_str(), FALSE);
    const Buf before = rifftest::ReadAll(wav);
    // Counted beforehand so the in-place case can show that chunks were added.
    const size_t chunksBefore = Walk(before).size();
    // Two rounds: the second update must replace the first's chunks, so exactly one "cue " chunk
    // remains.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(S_OK, update(wav.c_str(), c.toSidecar, 44100, &meta)) << round;
      const std::wstring where = c.toSidecar ? side : wav;
      EXPECT_EQ(S_OK, look(where.c_str())) << round;
      auto cs = Walk(rifftest::ReadAll(where));
      EXPECT_EQ(1u, Named(cs, "cue ").size()) << round;
      if (c.toSidecar) {
        EXPECT_EQ(before, rifftest::ReadAll(wav)) << "the media file is not touched";
        // The sidecar's "KVPI" chunk names the media file it belongs to.
        EXPECT_EQ(1u, Named(cs, "KVPI").size());
      } else {
        EXPECT_GT(cs.size(), chunksBefore);
        // An in-place update must not leave a sidecar behind.
        EXPECT_EQ(GetFileAttributesW(side.c_str()), INVALID_FILE_ATTRIBUTES);
      }
    }
  }
  // Checked once, after both cases have taken streams from the same reader.
  EXPECT_EQ(0, meta.Leaked());
  FreeLibrary(dll);
}

}  // namespace
