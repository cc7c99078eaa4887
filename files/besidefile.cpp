// A file written beside its target and put in its place once complete.
#include "besidefile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "kvrendertemp.h"
#include "fileio.h"
#include "kvresult.h"
#include "safewrite.h"

namespace fileutil {

HRESULT FileBeside::Create() {
  Discard();
  const bool existing = FileExists(target_.c_str());
  std::wstring folder, extension;
  // Beside the file a chain of symbolic links leads to: its folder is where
  // the file lives.
  kvrendertemp::SplitTarget(FollowLinks(target_.c_str()), folder, extension);
  std::random_device device;
  std::mt19937 pick(device() ^ static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 64; ++attempt) {
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%08x", static_cast<unsigned>(pick()));
    const std::wstring candidate = folder + kvrendertemp::kPrefix + digits + extension;
    const FileHandle h = existing ? FileCreatePrivate(candidate.c_str(), target_.c_str())
                                  : FileOpen(candidate.c_str(), kGenericWrite, 0, kCreateNew, kFlagsNormal);
    if (h != InvalidFileHandle()) {
      FileClose(h);
      path_ = candidate;
      return S_OK;
    }
    // Another file of that name: the next name; any other failure is the
    // folder's (missing, closed to writing, full).
#ifdef _WIN32
    const DWORD error = GetLastError();
    if (!FileExists(candidate.c_str())) return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
#else
    const int error = errno;
    if (!FileExists(candidate.c_str())) {
      errno = error;  // the cause, for the caller's words
      return E_FAIL;
    }
#endif
  }
  return E_FAIL;
}

HRESULT FileBeside::Place(std::wstring* kept, std::wstring* why) {
  if (path_.empty()) return E_UNEXPECTED;
  // The new bytes reach the disk before any name leads to them.
  if (!FileFlushPath(path_.c_str())) return E_FAIL;
  if (!FileExists(target_.c_str())) {
    // A new name: a rename, which refuses a name made meanwhile (that one is
    // then written into as an existing file, below).
    if (FileMove(path_.c_str(), target_.c_str())) {
      path_.clear();
      FolderFlush(target_.c_str());
      return S_OK;
    }
    if (!FileExists(target_.c_str())) return E_FAIL;
  }
  const HRESULT hr = CopyIntoFile(path_.c_str(), target_.c_str(), kept, why);
  if (FAILED(hr)) return hr;
  Discard();  // its bytes are in the target now
  return S_OK;
}

void FileBeside::Discard() {
  if (path_.empty()) return;
  FileDelete(path_.c_str());
  FolderFlush(path_.c_str());
  path_.clear();
}

}  // namespace fileutil
