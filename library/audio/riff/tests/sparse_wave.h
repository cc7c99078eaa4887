// A large wave file that costs no disk, for the tests of writers over big
// files; Windows calls only, so that a test of the DLL alone can use it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sparsewave {

// A RIFF "WAVE" file of `size` bytes (16-bit mono PCM at 8,000 Hz): its
// 44-byte header, then silence that the file system keeps as a hole (no disk
// is used for it). The header, or empty when the file could not be made.
inline std::vector<char> SparseWave(const std::wstring& path, uint64_t size) {
  std::vector<char> header = {'R', 'I', 'F', 'F'};
  const auto put32 = [&header](uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(char(v >> (8 * i)));
  };
  put32(uint32_t(size - 8));
  const char wave[] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0,
                       char(0x80), 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
  header.insert(header.end(), wave, wave + sizeof(wave));
  put32(uint32_t(size - 44));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::vector<char>();
  DWORD put = 0;
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  const bool ok = WriteFile(h, header.data(), DWORD(header.size()), &put, nullptr) && put == header.size() &&
                  SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok ? header : std::vector<char>();
}

}  // namespace sparsewave
