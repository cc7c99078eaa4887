// A recursive mutex (a Win32 mutex object on Windows).
#include "sync.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fileutil {

#ifdef _WIN32
Mutex::Mutex() : handle_(CreateMutexW(nullptr, FALSE, nullptr)) {}
Mutex::~Mutex() {
  if (handle_) CloseHandle(handle_);
}
void Mutex::Lock() { WaitForSingleObject(handle_, INFINITE); }
void Mutex::Unlock() { ReleaseMutex(handle_); }
#else
Mutex::Mutex() {}
Mutex::~Mutex() {}
void Mutex::Lock() { mutex_.lock(); }
void Mutex::Unlock() { mutex_.unlock(); }
#endif

}  // namespace fileutil
