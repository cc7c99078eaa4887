// The wave-file writers by path change an existing file through the protected
// write: stopped at any step, the next open finds the old file or the new one;
// refused (a folder or file marked read-only), the file keeps every byte; and
// the ranges kept for an in-place write leave out only the audio that the
// write never touches.
#include <gtest/gtest.h>

#include <cstring>

#include "kvprotectedwrite.h"
#include "kvwavfile.h"
#include "write_steps_util.h"

using writesteps::Bytes;
using writesteps::Pattern;
using writesteps::Wave;

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate) {
  WAVEFORMATEX w = {};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = WORD(2 * channels);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

HRESULT RunWrite(const std::wstring& name, const std::wstring& path) {
  const WAVEFORMATEX stereo = Pcm(2, 48000);
  if (name == L"init") return KvInitializeWav(path.c_str(), &stereo, CREATE_ALWAYS);
  if (name == L"setwfx") return KvSetFileWfx(path.c_str(), &stereo);
  if (name == L"hold") return writesteps::HoldLock(path);
  return E_INVALIDARG;
}

// The child of the kill test (see write_steps_util.h); nothing otherwise.
TEST(WavfileSteps, Child) { writesteps::ChildMain(RunWrite); }

TEST(WavfileSteps, KilledAtEveryStepTheNextOpenFindsTheOldOrTheNewFile) {
  const std::wstring dir = writesteps::ScratchFolder(L"wavsteps");
  const std::wstring path = dir + L"take.wav";
  // A header written over a whole file, and a format changed in place.
  writesteps::KillEach("WavfileSteps.Child", L"init", path, Wave({}, {{"LIST", Pattern(30, 2)}}));
  writesteps::KillEach("WavfileSteps.Child", L"setwfx", path, Wave({}, {{"LIST", Pattern(30, 2)}}));
  DeleteFileW(path.c_str());
  RemoveDirectoryW(dir.c_str());
}

// A header written over a wave file of more than 2 GiB (a hole of silence
// after its header, which costs no disk) goes through a copy beside it, the
// old content kept whole in the backup, never in memory: stopped just after
// the file's first change, the next open puts the old file back whole. The
// backup keeps the hole (its one write is the header's block).
TEST(WavfileSteps, AFileOver2GiBIsPutBackAfterAKill) {
  const std::wstring dir = writesteps::ScratchFolder(L"wavbig");
  const std::wstring path = dir + L"take.wav", log = path + L".steps";
  const uint64_t kMiB = 1u << 20, big = 2100 * kMiB;
  std::string file;
  for (wchar_t c : path) file += char(c);
  // The steps of a whole write over the big file itself: its check record
  // grows with the file, so a smaller file's steps would not place the stop.
  ASSERT_FALSE(writesteps::SparseWave(path, big).empty());
  ASSERT_EQ(0u, writesteps::EndOf(writesteps::StartChild("WavfileSteps.Child", L"init", path, 0, log)));
  std::vector<std::string> lines = writesteps::Lines(log);
  DeleteFileW(log.c_str());
  size_t first = 0, backupWrites = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string what = lines[i].substr(lines[i].find(' ') + 1);
    if (what == "write " + file + ".vog-backup") ++backupWrites;
    if (what == "write " + file && !first) first = i + 1;
  }
  ASSERT_NE(0u, first);
  EXPECT_EQ(1u, backupWrites) << "the backup writes the silence of the hole";
  const writesteps::Bytes header = writesteps::SparseWave(path, big);
  ASSERT_FALSE(header.empty());
  const long stop = long(first + 1);
  EXPECT_EQ(86u, writesteps::EndOf(writesteps::StartChild("WavfileSteps.Child", L"init", path, stop, log)));
  lines = writesteps::Lines(log);
  DeleteFileW(log.c_str());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(header, writesteps::ReadAt(path, 0, header.size())) << "stopped before the file changed: " << lines.back();
  // The next open puts the old content back from the backup.
  const fileutil::FileHandle h = fileutil::FileOpen(path.c_str(), fileutil::kGenericRead, fileutil::kFileShareRead,
                                                    fileutil::kOpenExisting, fileutil::kFlagsNormal);
  ASSERT_NE(h, fileutil::InvalidFileHandle()) << lines.back();
  fileutil::FileClose(h);
  EXPECT_EQ(big, writesteps::SizeOf(path)) << lines.back();
  EXPECT_EQ(header, writesteps::ReadAt(path, 0, header.size())) << lines.back();
  EXPECT_EQ(writesteps::Bytes(kMiB, 0), writesteps::ReadAt(path, big - kMiB, kMiB));
  EXPECT_EQ("", writesteps::RecordsBeside(path));
  DeleteFileW(path.c_str());
  writesteps::CopiesBeside(dir, true);
  RemoveDirectoryW(dir.c_str());
}

// Refused writes: no record can be made in a folder marked read-only
// (E_ACCESSDENIED), a file marked read-only is not opened for writing
// (KV_E_OPEN), whoever runs the program; either way every byte stays and
// nothing is left beside the file.
TEST(WavfileSteps, RefusedWritesLeaveTheFileAsItWas) {
  const std::wstring dir = writesteps::ScratchFolder(L"wavro");
  const std::wstring path = dir + L"take.wav";
  const Bytes original = Wave();
  const WAVEFORMATEX stereo = Pcm(2, 48000);
  ASSERT_TRUE(writesteps::Put(path, original));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(KV_E_OPEN, KvSetFileWfx(path.c_str(), &stereo));
  EXPECT_EQ(KV_E_OPEN, KvInitializeWav(path.c_str(), &stereo, CREATE_ALWAYS));
  EXPECT_EQ(original, writesteps::Read(path));
  EXPECT_NE(0u, GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(writesteps::MarkFolder(dir, true));
  EXPECT_EQ(E_ACCESSDENIED, KvSetFileWfx(path.c_str(), &stereo));
  EXPECT_EQ(E_ACCESSDENIED, KvInitializeWav(path.c_str(), &stereo, OPEN_ALWAYS));
  EXPECT_EQ(E_ACCESSDENIED, KvInitializeWav64(path.c_str(), &stereo, TRUNCATE_EXISTING));
  EXPECT_EQ(original, writesteps::Read(path));
  EXPECT_EQ("", writesteps::RecordsBeside(path));
  ASSERT_TRUE(writesteps::MarkFolder(dir, false));
  // Writable again, the same write goes through.
  EXPECT_EQ(S_OK, KvSetFileWfx(path.c_str(), &stereo));
  EXPECT_NE(original, writesteps::Read(path));
  EXPECT_EQ("", writesteps::RecordsBeside(path));
  DeleteFileW(path.c_str());
  RemoveDirectoryW(dir.c_str());
}

// While another program writes the file, a writer is refused with the file
// as it was.
TEST(WavfileSteps, ASecondWriterIsRefused) {
  const std::wstring dir = writesteps::ScratchFolder(L"wavbusy");
  const std::wstring path = dir + L"take.wav";
  const Bytes original = Wave();
  ASSERT_TRUE(writesteps::Put(path, original));
  const WAVEFORMATEX stereo = Pcm(2, 48000);
  HRESULT setWfx = S_OK, init = S_OK;
  const bool held = writesteps::HeldElsewhere("WavfileSteps.Child", path, [&] {
    setWfx = KvSetFileWfx(path.c_str(), &stereo);
    init = KvInitializeWav(path.c_str(), &stereo, CREATE_ALWAYS);
  });
  const Bytes now = writesteps::Read(path);
  DeleteFileW(path.c_str());
  RemoveDirectoryW(dir.c_str());
  if (!held) GTEST_SKIP() << "this build's write lock does not reach across processes";
  EXPECT_EQ(KV_E_SHARINGVIOLATION, setWfx);
  EXPECT_EQ(KV_E_SHARINGVIOLATION, init);
  EXPECT_EQ(original, now);
}

}  // namespace
