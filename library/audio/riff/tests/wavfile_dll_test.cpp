// The IFF/AIFF and wave-file exports of vogaac2.dll: every name of the two
// export lists resolves, and calls through the DLL work on real files.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include "sparse_wave.h"
#include "vog_exports.h"
#include "vog_paths.h"

namespace {

std::vector<std::string> ExportNames(const std::string& def) {
  std::vector<std::string> names;
  const std::string path = vogtest::WinePathA(std::string(KVRIFF_SOURCE_DIR) + "/" + def);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find_first_of(" =", a);
    names.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
  }
  return names;
}

TEST(IffWavExports, ResolveAndWork) {
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  size_t count = 0;
  for (const char* def : {"kviff_exports.def", "kvwavfile_exports.def"}) {
    for (const std::string& n : ExportNames(def)) {
      EXPECT_NE(GetProcAddress(dll, VogExportName(n).c_str()), nullptr) << n;
      ++count;
    }
  }
  EXPECT_EQ(23u + 21u, count);

  typedef void(__stdcall * CreateRate)(DWORD, WORD*, WORD*);
  typedef DWORD(__stdcall * ConvertRate)(WORD, const WORD*);
  auto create = reinterpret_cast<CreateRate>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_aiff_CreateRate@12").c_str())));
  auto convert = reinterpret_cast<ConvertRate>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_aiff_ConvertRate@8").c_str())));
  ASSERT_TRUE(create && convert);
  WORD e = 0, m[4] = {};
  create(48000, &e, m);
  EXPECT_EQ(0x400E, e);
  EXPECT_EQ(0xBB80, m[0]);
  EXPECT_EQ(48000u, convert(e, m));

  // A header made through the DLL, read back through the DLL.
  typedef HRESULT(__stdcall * InitWav)(const wchar_t*, const WAVEFORMATEX*, DWORD);
  typedef WAVEFORMATEX*(__stdcall * GetWfx)(const wchar_t*, uint64_t*, uint64_t*);
  auto init = reinterpret_cast<InitWav>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvInitializeWav@12").c_str())));
  auto get = reinterpret_cast<GetWfx>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvGetFileWfx@12").c_str())));
  ASSERT_TRUE(init && get);
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"wvd", 0, path);
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 1;
  w.nSamplesPerSec = 8000;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 2;
  w.nAvgBytesPerSec = 16000;
  ASSERT_EQ(S_OK, init(path, &w, CREATE_ALWAYS));
  uint64_t frames = 9, offset = 0;
  WAVEFORMATEX* got = get(path, &frames, &offset);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(8000u, got->nSamplesPerSec);
  EXPECT_EQ(0u, frames);
  EXPECT_EQ(46u, offset);
  // The record comes from the runtime's allocator: freed with free.
  free(got);
  DeleteFileW(path);
  FreeLibrary(dll);
}

// The 64-bit seek through the DLL: each move as a table of (distance, method)
// and the position it must give, past 4 GiB as well; the byte read after a
// move is the file's byte at that position; refused moves answer -1 and keep
// the position.
TEST(IffWavExports, SetFilePointerMovesAs64Bit) {
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(dll, nullptr);
  typedef int64_t(__stdcall * Seek)(HANDLE, int64_t, DWORD);
  auto seek = reinterpret_cast<Seek>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvSetFilePointer@16").c_str())));
  ASSERT_NE(seek, nullptr);
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"sfp", 0, path);
  HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::vector<unsigned char> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(f, bytes.data(), 1000, &put, nullptr));
  struct Case {
    int64_t distance;
    DWORD method;
    int64_t position;  // -1: refused
  } cases[] = {
      {0, FILE_BEGIN, 0},
      {123, FILE_BEGIN, 123},
      {-23, FILE_CURRENT, 100},
      {-10, FILE_END, 990},
      {0x100000010LL, FILE_BEGIN, 0x100000010LL},  // past 4 GiB (and past the end)
      {-0x100000000LL, FILE_CURRENT, 16},           // back below it
      {-5000, FILE_BEGIN, -1},                      // before the start
      {-17, FILE_CURRENT, -1},
      {1, 7, -1},                                   // no such method
  };
  int64_t at = 0;
  for (const Case& c : cases) {
    const int64_t got = seek(f, c.distance, c.method);
    EXPECT_EQ(got, c.position) << c.distance << " method " << c.method;
    if (c.position >= 0) at = c.position;
    // The position really is there (or unchanged after a refusal).
    LARGE_INTEGER zero{}, now{};
    SetFilePointerEx(f, zero, &now, FILE_CURRENT);
    EXPECT_EQ(now.QuadPart, at) << c.distance;
    if (at < 1000) {
      unsigned char b = 0;
      DWORD got1 = 0;
      ASSERT_TRUE(ReadFile(f, &b, 1, &got1, nullptr));
      EXPECT_EQ(b, bytes[static_cast<size_t>(at)]) << at;
      SetFilePointerEx(f, now, nullptr, FILE_BEGIN);
    }
  }
  // The sparse seek wrote nothing: the file is still 1000 bytes long.
  LARGE_INTEGER size{};
  GetFileSizeEx(f, &size);
  EXPECT_EQ(size.QuadPart, 1000);
  CloseHandle(f);
  EXPECT_EQ(seek(INVALID_HANDLE_VALUE, 0, FILE_BEGIN), -1);
  DeleteFileW(path);
  FreeLibrary(dll);
}

// A header written through the DLL over an existing wave file of 500 MB (a
// hole of silence after its header, which costs no disk): the file's old
// content goes to the disk beside it, never into memory, so the call needs
// no more memory for a large file than for a small one, and no allocation
// failure (an exception inside the DLL) can end it. The process's peak
// working set grows by less than 64 MiB.
TEST(IffWavExports, InitializeWavOverALargeFileUsesLittleMemory) {
  typedef BOOL(WINAPI * MemoryInfo)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);
  const auto info = reinterpret_cast<MemoryInfo>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo")));
  ASSERT_NE(info, nullptr);
  auto peak = [&]() -> uint64_t {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof(c);
    return info(GetCurrentProcess(), &c, sizeof(c)) ? uint64_t(c.PeakWorkingSetSize) : 0;
  };
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(dll, nullptr);
  typedef HRESULT(__stdcall * InitWav)(const wchar_t*, const WAVEFORMATEX*, DWORD);
  auto init = reinterpret_cast<InitWav>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvInitializeWav@12").c_str())));
  ASSERT_NE(init, nullptr);
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"wvl", 0, path);
  const uint64_t size = 500000000;
  ASSERT_FALSE(sparsewave::SparseWave(path, size).empty());
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = 48000;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = 192000;
  const uint64_t before = peak();
  EXPECT_EQ(S_OK, init(path, &w, OPEN_EXISTING));
  const uint64_t after = peak();
  EXPECT_NE(0u, before);
  EXPECT_LT(after - before, uint64_t(64) << 20) << "peak working set " << before << " -> " << after;
  WIN32_FILE_ATTRIBUTE_DATA now;
  ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &now));
  EXPECT_EQ(0u, now.nFileSizeHigh);
  EXPECT_GT(1000u, now.nFileSizeLow) << "the new header alone";
  DeleteFileW(path);
  FreeLibrary(dll);
}

}  // namespace
