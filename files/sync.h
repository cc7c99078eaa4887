// A recursive mutex with a scoped lock.
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <mutex>
#endif

namespace fileutil {

// Each Lock must be matched by one Unlock from the same thread, since a thread may take the mutex
// again while holding it.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
#ifdef _WIN32
  // The Win32 mutex handle, held as void* so this header needs no windows.h.
  void* handle_;
#else
  std::recursive_mutex mutex_;
#endif
};

class MutexLock {
 public:
  // The mutex is held until this object is destroyed, so the mutex must outlive it.
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace fileutil
