// The long form of Windows paths.
#include "longpath.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace fileutil {

std::wstring LongPathForm(const wchar_t* path) {
  if (!path) return std::wstring();
#ifdef _WIN32
  const std::wstring given(path);
  // Paths already in the "\\?\" or "\\.\" form go back untouched, since prefixing them again would
  // make a path the system cannot open.
  if (given.compare(0, 4, L"\\\\?\\") == 0 || given.compare(0, 4, L"\\\\.\\") == 0) return given;
  const DWORD need = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (need == 0) return given;
  std::vector<wchar_t> full(need + 1);
  const DWORD n = GetFullPathNameW(path, DWORD(full.size()), full.data(), nullptr);
  // A result of n >= full.size() means the full path grew between the two calls. A result shorter
  // than MAX_PATH opens plainly, so for example "C:\a" is returned as given.
  if (n == 0 || n >= full.size() || n < MAX_PATH) return given;
  const std::wstring absolute(full.data(), n);
  // "\\server\share\x" becomes "\\?\UNC\server\share\x", dropping its own two leading backslashes.
  if (absolute.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
#else
  return std::wstring(path);
#endif
}

}  // namespace fileutil
