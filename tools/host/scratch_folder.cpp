// The host's scratch folders and the sweep of those their owners left.
#include "scratch_folder.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "fileio.h"
#include "kvresult.h"

namespace {

const wchar_t kScratchPrefix[] = L"~vogfields";
const wchar_t kMarkerEnding[] = L".owner";
const size_t kNumberDigits = 8;

// The system's temporary folder, ending in a backslash; empty when the system
// gives none.
std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return std::wstring();
  return temp;
}

// True when `name` is a marker's: the prefix, eight hexadecimal digits, the
// marker's ending, and nothing else.
bool IsMarkerName(const std::wstring& name) {
  const size_t prefix = std::wcslen(kScratchPrefix), ending = std::wcslen(kMarkerEnding);
  if (name.size() != prefix + kNumberDigits + ending || name.compare(0, prefix, kScratchPrefix) != 0 ||
      name.compare(prefix + kNumberDigits, ending, kMarkerEnding) != 0)
    return false;
  for (size_t i = prefix; i < prefix + kNumberDigits; ++i)
    if (!std::iswxdigit(name[i])) return false;
  return true;
}

// Removes every file of the folder (a read-only one too: a scratch file takes
// the attributes of what it was made from), then the folder. A folder inside
// it, which the host never makes, stays, and with it the folder. True when
// the folder is gone.
bool RemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    std::vector<std::wstring> files;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const std::wstring& file : files) {
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    }
  }
  return RemoveDirectoryW(folder.c_str()) || GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// The marker's lock taken on the marker itself: false when another program
// holds it, or the marker is gone (nothing was locked then).
bool LockedOwnMarker(const fileutil::WriteLock& lock) {
  fileutil::FileIdentity identity;
  return lock.Held() && lock.Identity(identity);
}

}  // namespace

void SweepScratchFolders() {
  static bool swept = false;
  if (swept) return;
  swept = true;
  const std::wstring temp = TempFolder();
  if (temp.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((temp + kScratchPrefix + L"*" + kMarkerEnding).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> markers;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsMarkerName(found.cFileName))
      markers.push_back(temp + found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const std::wstring& marker : markers) {
    {
      // Its owner's lock, taken only once the owner is gone; held while its
      // folder goes, so that no other host removes it meanwhile.
      fileutil::WriteLock lock(marker.c_str());
      // A folder that could not be removed keeps its marker, for a later sweep.
      if (!LockedOwnMarker(lock) || !RemoveFolder(marker.substr(0, marker.size() - std::wcslen(kMarkerEnding))))
        continue;
    }
    SetFileAttributesW(marker.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(marker.c_str());
  }
}

ScratchFolder::ScratchFolder() {
  const std::wstring temp = TempFolder();
  if (temp.empty()) return;
  SweepScratchFolders();
  DWORD number = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  for (int tries = 0; tries < 100; ++tries, number = number * 1664525u + 1013904223u) {
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%08lx", static_cast<unsigned long>(number));
    const std::wstring folder = temp + kScratchPrefix + digits, marker = folder + kMarkerEnding;
    // The marker first, new, then its lock: a host that sweeps between the
    // two takes the lock and removes the marker, and this one, finding its
    // lock taken or its marker gone, tries another number.
    HANDLE made = CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return;
    }
    CloseHandle(made);
    std::unique_ptr<fileutil::WriteLock> lock(new fileutil::WriteLock(marker.c_str()));
    if (!lock->Held() && lock->Refusal() != KV_E_SHARINGVIOLATION) {
      // A system that refuses the lock (a volume without locks) gets no
      // folder: one no later host could tell from a live one.
      lock.reset();
      DeleteFileW(marker.c_str());
      return;
    }
    if (!LockedOwnMarker(*lock)) continue;
    // A folder of that name that no marker marked (another program's) is
    // left as it is.
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      lock.reset();
      DeleteFileW(marker.c_str());
      if (error == ERROR_ALREADY_EXISTS) continue;
      return;
    }
    folder_ = folder;
    marker_ = marker;
    lock_ = std::move(lock);
    return;
  }
}

ScratchFolder::~ScratchFolder() {
  if (folder_.empty()) return;
  // A folder that could not be removed keeps its marker, for a later sweep.
  const bool gone = RemoveFolder(folder_);
  lock_.reset();
  if (gone) DeleteFileW(marker_.c_str());
}
