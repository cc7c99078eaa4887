// File layer: Win32 handles or POSIX descriptors.
#include "fileio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "longpath.h"
#include "safewrite.h"
#include "sync.h"
#include "widetext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#endif

namespace fileutil {

// The read-only mark that stands in the way of a write at `path`: the file's
// own where one is there (kFile), else its folder's (kFolder).
enum class WriteMark { kNone, kFile, kFolder };
static WriteMark MarkOf(const wchar_t* path);
// True when the volume that holds `path` (an existing file, else its folder;
// its links followed: FollowLinks) is mounted read-only.
static bool VolumeIsReadOnly(const wchar_t* path);
// What an existing `path` (its links followed) is: a plain file, a folder,
// or another kind of node (natively a device, a pipe or a socket); kAbsent
// when there is none.
enum class NodeKind { kAbsent, kFile, kFolder, kOther };
static NodeKind NodeOf(const wchar_t* path);

namespace {

// Whether a write of the kind asked is refused by the read-only marks: a
// read-only file for any write that opens it (a new file asked for where one
// exists fails as existing), a read-only folder for any that may create.
bool RefusesWrite(const wchar_t* path, uint32_t access, uint32_t disposition) {
  if (!(access & kGenericWrite)) return false;
  switch (MarkOf(path)) {
    case WriteMark::kFile: return disposition != kCreateNew;
    case WriteMark::kFolder: return disposition != kOpenExisting;
    case WriteMark::kNone: break;
  }
  return false;
}

// Whether an open of this kind may meet a file an interrupted write left
// damaged, which the file layer then mends first (RecoverInterruptedWrite).
bool OpensExisting(uint32_t disposition) { return disposition == kOpenExisting || disposition == kOpenAlways; }

bool Creates(uint32_t access, uint32_t disposition) {
  return (access & kGenericWrite) && disposition != kOpenExisting;
}

#ifndef _WIN32
std::string NativePathOf(const std::wstring& path) {
  std::string out;
  WideToUtf8(path, out);
  return out;
}
#endif

}  // namespace

bool FileIsReadOnly(const wchar_t* path) { return MarkOf(path) == WriteMark::kFile; }

unsigned long LastSystemError() {
#ifdef _WIN32
  return GetLastError();
#else
  return (unsigned long)errno;
#endif
}

std::wstring SystemErrorText(unsigned long error) {
  std::wstring text;
#ifdef _WIN32
  wchar_t* words = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  if (n && words) text.assign(words, n);
  if (words) LocalFree(words);
#else
  const char* words = std::strerror(int(error));
  if (words) Utf8ToWide(reinterpret_cast<const uint8_t*>(words), std::strlen(words), text);
#endif
  // One clause of a sentence: no line end, no closing full stop.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text.empty() ? L"error " + std::to_wstring(error) : text;
}

WriteRefusal RefuseWrite(const wchar_t* path, WriteKind kind) {
  WriteRefusal no;
  if (!path || !*path) return no;
  // The file the links lead to, followed once for every question below.
  const std::wstring target = FollowLinks(path);
  const NodeKind node = NodeOf(target.c_str());
  const bool exists = node != NodeKind::kAbsent;
  const int32_t denied = int32_t(0x80070005u);  // E_ACCESSDENIED
  if (node == NodeKind::kFolder || node == NodeKind::kOther) {
    no.cause = WriteRefusal::kNotAFile;
    no.status = denied;
    no.why = node == NodeKind::kFolder ? L"is a folder, not a file" : L"not a regular file";
  } else if (exists && FileIsReadOnly(path)) {
    no.cause = WriteRefusal::kReadOnlyFile;
    no.status = denied;
    no.why = L"access denied: a read-only file";
  } else if ((exists || kind == WriteKind::kNewFile) && VolumeIsReadOnly(target.c_str())) {
    no.cause = WriteRefusal::kReadOnlyVolume;
    no.status = int32_t(0x80070013u);  // the system's "write protected", ERROR_WRITE_PROTECT
    no.why = L"the volume is read-only";
  } else if ((exists || kind == WriteKind::kNewFile) && FolderIsReadOnly(target.c_str())) {
    // Records and files beside a file lie beside the file its links lead to.
    no.cause = WriteRefusal::kReadOnlyFolder;
    no.status = denied;
    no.why = std::wstring(L"its folder is read-only: ") +
             (kind == WriteKind::kInPlace ? L"the record that lets a write survive a kill cannot be made beside it"
              : kind == WriteKind::kThroughCopy
                  ? L"the backup copy a write through a copy makes beside the file cannot be made there"
              : exists ? L"the new file is written beside it before it takes its place, and cannot be made there"
                       : L"no file can be made in it");
  }
  return no;
}

std::wstring FolderOf(const wchar_t* path) {
  const std::wstring p(path ? path : L"");
  const size_t slash = p.find_last_of(L"/\\");
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return p.substr(0, 1);
  // "C:\name": the drive's root.
  if (slash == 2 && p[1] == L':') return p.substr(0, 3);
  return p.substr(0, slash);
}

std::wstring Environment(const wchar_t* name) {
#ifdef _WIN32
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
#else
  std::string narrow;
  WideToUtf8(name, narrow);
  const char* value = std::getenv(narrow.c_str());
  std::wstring wide;
  if (value) Utf8ToWide(reinterpret_cast<const uint8_t*>(value), std::strlen(value), wide);
  return wide;
#endif
}

namespace {

// The test switch of NoteFileChange: read once from the environment.
struct ChangeTrace {
  bool on = false;
  long long stopAt = 0;   // 0: never
  long long pauseAt = 0;  // 0: never
  long long failAt = 0;   // 0: never
  long long count = 0;
  std::wstring log;
  std::map<FileHandle, std::wstring> names;  // files open for writing, while the switch is on
  Mutex mutex;
};

// A step number from the environment: 0 when unset or not a plain number.
long long StepNumber(const wchar_t* name) {
  long long n = 0;
  for (wchar_t c : Environment(name)) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
  }
  return n;
}

ChangeTrace& Trace() {
  static ChangeTrace* trace = [] {
    ChangeTrace* t = new ChangeTrace;
    t->log = Environment(L"VOG_FILE_LOG");
    const std::wstring stop = Environment(L"VOG_FILE_FAULT");
    for (wchar_t c : stop) t->stopAt = c >= L'0' && c <= L'9' ? t->stopAt * 10 + (c - L'0') : 0;
    // The pause tells the test through the log and waits for a file beside
    // it: without a log there is nothing to tell it by.
    if (!t->log.empty()) t->pauseAt = StepNumber(L"VOG_FILE_PAUSE");
    t->failAt = StepNumber(L"VOG_FILE_FAIL");
    t->on = !t->log.empty() || t->stopAt > 0 || t->failAt > 0;
    return t;
  }();
  return *trace;
}

// Sleeps `ms` milliseconds.
void PauseMs(unsigned ms) {
#ifdef _WIN32
  Sleep(ms);
#else
  struct timespec tick = {time_t(ms / 1000), long(ms % 1000) * 1000 * 1000};
  nanosleep(&tick, nullptr);
#endif
}

// The pause of VOG_FILE_PAUSE: waits until the file `go` exists, polling
// every 10 ms, at most some 120 s, so that a test that never makes it does
// not hang.
void WaitForGo(const std::wstring& go) {
  for (int polls = 0; polls < 12000 && !FileExists(go.c_str()); ++polls) PauseMs(10);
}

void AppendLine(const std::wstring& log, const std::wstring& line) {
  std::string text;
  WideToUtf8(line + L"\n", text);
#ifdef _WIN32
  HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr);
  CloseHandle(h);
#else
  std::string name;
  WideToUtf8(log, name);
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
#endif
}

void NoteHandle(FileHandle file, const wchar_t* path) {
  ChangeTrace& trace = Trace();
  if (!trace.on || file == InvalidFileHandle()) return;
  MutexLock hold(trace.mutex);
  trace.names[file] = path ? path : L"";
}

void NoteHandleChange(const char* kind, FileHandle file) {
  ChangeTrace& trace = Trace();
  if (!trace.on) return;
  std::wstring path;
  {
    MutexLock hold(trace.mutex);
    auto found = trace.names.find(file);
    if (found != trace.names.end()) path = found->second;
  }
  NoteFileChange(kind, path.c_str());
}

void ForgetHandle(FileHandle file) {
  ChangeTrace& trace = Trace();
  if (!trace.on) return;
  MutexLock hold(trace.mutex);
  trace.names.erase(file);
}

}  // namespace

bool NoteFileChange(const char* kind, const wchar_t* path) {
  ChangeTrace& trace = Trace();
  if (!trace.on) return true;
  MutexLock hold(trace.mutex);
  const long long n = ++trace.count;
  std::wstring what;
  for (const char* k = kind; *k; ++k) what += wchar_t(*k);
  what += L" ";
  what += path ? path : L"";
  if (n == trace.pauseAt) {
    AppendLine(trace.log, std::to_wstring(n) + L" pause " + what);
    WaitForGo(trace.log + L".go");
  }
  const bool stop = n == trace.stopAt, failed = n == trace.failAt;
  if (!trace.log.empty())
    AppendLine(trace.log, std::to_wstring(n) + (stop ? L" stop " : failed ? L" fail " : L" ") + what);
  if (!stop) return !failed;
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 86);
#endif
  std::_Exit(86);
}

bool FileFlushPath(const wchar_t* path) {
  const FileHandle file = FileOpen(path, kGenericWrite, kFileShareRead | kFileShareWrite, kOpenExisting, kFlagsNormal);
  if (file == InvalidFileHandle()) return false;
  const bool flushed = FileFlush(file);
  return FileClose(file) && flushed;
}

namespace {

// The files whose write lock a writer of this process holds, by the name
// their links lead to: HeldHere's answer. Each lock is its writer's own (one
// holder at most); the system's lock refuses a second writer of this process
// as it refuses one of another (an open file description lock natively, a
// byte-range lock of another handle on Windows), and this set refuses it too
// where the names are the same.
struct HeldLocks {
  Mutex mutex;
  std::set<std::wstring> held;
};

HeldLocks& Locks() {
  static HeldLocks* locks = new HeldLocks;
  return *locks;
}

// The byte the write lock covers: far past the content of any file, so that
// no reader's range meets it (Windows byte-range locks keep other handles
// from reading the bytes they cover).
const uint64_t kLockByte = uint64_t(1) << 62;
// How often, and how many milliseconds apart, a writer asks again for a lock
// found held by another program before it is refused: in the Windows build
// 75 times 20 ms, since Windows releases an ended program's locks a moment
// after its end, as its resources allow (and Wine's server once it has seen
// the end); natively never, since the system drops a process's locks with it.
#ifdef _WIN32
const int kBusyRetries = 75;
#else
const int kBusyRetries = 0;
#endif
const unsigned kBusyRetryMs = 20;

// The refusal of a write on a read-only volume: the system's "write
// protected" error carried in a result (ERROR_WRITE_PROTECT, 19, in facility
// 7), on both platforms, which the tools answer as "the volume is read-only".
const int32_t kVolumeReadOnly = int32_t(0x80070013u);

// What asking for the lock found.
enum class Taken {
  kLocked,      // the lock is held on the returned handle
  kNoLock,      // no file, or one this user may not open for writing: nothing to lock
  kBusy,        // another writer holds it
  kReadOnly,    // the volume is read-only
  kRefused,     // the system refuses the lock
};

// The error VOG_LOCK_FAULT makes every lock meet (tests only): natively the
// errno it names, on Windows any value.
int LockFault() {
  const char* fault = std::getenv("VOG_LOCK_FAULT");
  if (!fault || !*fault) return 0;
#ifdef _WIN32
  return ERROR_NOT_SUPPORTED;
#else
  return std::strcmp(fault, "EINVAL") == 0 ? EINVAL : ENOLCK;
#endif
}

#ifdef _WIN32
// Under Wine, a text file of the system's (/proc/...) read whole; empty
// where there is none (Windows itself).
std::string ReadSystemTable(const char* unixPath) {
  typedef wchar_t*(CDECL * DosName)(const char*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const DosName dosName = kernel ? DosName((void*)GetProcAddress(kernel, "wine_get_dos_file_name")) : nullptr;
  wchar_t* table = dosName ? dosName(unixPath) : nullptr;
  std::string text;
  if (!table) return text;
  const HANDLE in = CreateFileW(table, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  HeapFree(GetProcessHeap(), 0, table);
  char block[4096];
  DWORD got = 0;
  while (in != INVALID_HANDLE_VALUE && ReadFile(in, block, sizeof block, &got, nullptr) && got > 0)
    text.append(block, got);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  return text;
}

// The fields of each line of a system table, split at spaces (runs of them
// count as one).
std::vector<std::vector<std::string>> TableLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    for (size_t f = at; f < end;) {
      while (f < end && text[f] == ' ') ++f;
      const size_t space = std::min(text.find(' ', f), end);
      if (space > f) fields.push_back(text.substr(f, space - f));
      f = space;
    }
    at = end + 1;
    lines.push_back(std::move(fields));
  }
  return lines;
}

// Under Wine, the mount that holds the Windows path `path` (the last mount
// of the longest mount point that holds its Unix path, in the system's mount
// table): its options and its device (MAJOR:MINOR, in decimal). False where
// there is no such table (Windows itself).
struct WineMount {
  std::string options, device;
};
bool FindWineMount(const std::wstring& path, WineMount& mount) {
  typedef char*(CDECL * UnixName)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const UnixName unixName = kernel ? UnixName((void*)GetProcAddress(kernel, "wine_get_unix_file_name")) : nullptr;
  if (!unixName) return false;
  char* name = unixName(path.c_str());
  const std::string file = name ? name : "";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  const std::string text = ReadSystemTable("/proc/self/mountinfo");
  if (file.empty() || text.empty()) return false;
  // Each line: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ... - TYPE
  // SOURCE SUPER-OPTIONS, the mount point's spaces and such as \ooo.
  size_t longest = 0;
  bool found = false;
  for (const std::vector<std::string>& fields : TableLines(text)) {
    if (fields.size() < 6) continue;
    std::string point;
    for (size_t i = 0; i < fields[4].size(); ++i) {
      const std::string& e = fields[4];
      if (e[i] == '\\' && i + 3 < e.size()) {
        point += char((e[i + 1] - '0') * 64 + (e[i + 2] - '0') * 8 + (e[i + 3] - '0'));
        i += 3;
      } else {
        point += e[i];
      }
    }
    const bool holds = point == "/" || file == point ||
                       (file.compare(0, point.size(), point) == 0 && file.size() > point.size() &&
                        file[point.size()] == '/');
    if (!holds || point.size() < longest) continue;
    longest = point.size();
    mount.options = fields[5];
    mount.device = fields[2];
    found = true;
  }
  return found;
}

// True when the file at `path` lies on a read-only volume, asked once a write
// open was refused as access denied. Windows flags the volume. Wine answers a
// write on a read-only mount as access denied and flags nothing: there the
// options of the mount the file's Unix path lies in say it.
bool OnReadOnlyVolume(const std::wstring& path) {
  WineMount mount;
  if (!FindWineMount(path, mount)) {
    wchar_t root[MAX_PATH];
    DWORD flags = 0;
    return GetVolumePathNameW(path.c_str(), root, MAX_PATH) &&
           GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_READ_ONLY_VOLUME) != 0;
  }
  return ("," + mount.options + ",").find(",ro,") != std::string::npos;
}
#endif

#ifdef _WIN32
// Under Wine, how the system's table of locks names the file `file`: by its
// device and inode. Wine gives the inode as the file index, and the device
// is the one of the mount that holds the file's own path (its links
// followed); another volume's file of the same inode number is another file
// (every loop-mounted image of one kind numbers its first files alike). The
// device is unknown (every device counts) where the file's path or its mount
// cannot be found. False where the file gives no index.
struct LockTableKey {
  uint64_t inode = 0;
  unsigned long major = 0, minor = 0;
  bool knownDevice = false;
};
bool LockTableKeyOf(HANDLE file, LockTableKey& key) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  key.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::vector<wchar_t> final(MAX_PATH);
  DWORD length = GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()), 0);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()), 0);
  }
  WineMount mount;
  if (length > 0 && length < final.size()) {
    std::wstring path(final.data(), length);
    if (path.compare(0, 4, L"\\\\?\\") == 0) path.erase(0, 4);
    key.knownDevice = FindWineMount(path, mount) &&
                      std::sscanf(mount.device.c_str(), "%lu:%lu", &key.major, &key.minor) == 2;
  }
  return true;
}

// Under Wine: how many of the system's locks (the Unix ones the Wine server
// takes for LockFileEx, or a native program's) cover the lock byte of the
// file named by `key`, from the system's table of locks; -1 where there is no
// such table to read (Windows itself, whose locks are its own). A Wine server
// whose volume refuses locks (ENOLCK) takes LockFileEx as granted without
// any: the table tells.
int SystemLocksOnByte(const LockTableKey& key) {
  const std::string text = ReadSystemTable("/proc/locks");
  if (text.empty()) return -1;
  // Each line: "N: [-> ]KIND ADVISORY|MANDATORY READ|WRITE PID MAJOR:MINOR:INODE START END|EOF", the
  // device in hexadecimal; a line with "->" is a waiter, no holder.
  int count = 0;
  for (const std::vector<std::string>& fields : TableLines(text)) {
    if (fields.size() < 8 || fields[1] == "->") continue;
    unsigned long lockMajor = 0, lockMinor = 0;
    unsigned long long lockInode = 0;
    if (std::sscanf(fields[5].c_str(), "%lx:%lx:%llu", &lockMajor, &lockMinor, &lockInode) != 3) continue;
    if (lockInode != key.inode || (key.knownDevice && (lockMajor != key.major || lockMinor != key.minor))) continue;
    const uint64_t from = std::strtoull(fields[6].c_str(), nullptr, 10);
    const uint64_t to = fields[7] == "EOF" ? ~uint64_t(0) : std::strtoull(fields[7].c_str(), nullptr, 10);
    if (from <= kLockByte && kLockByte <= to) ++count;
  }
  return count;
}
#endif

// Takes the write lock of the file at `path` on a handle of its own
// (InvalidFileHandle unless kLocked); `error` is the system's error when
// the lock is refused.
FileHandle TakeLock(const std::wstring& path, Taken& taken, unsigned long& error) {
  taken = Taken::kRefused;
  error = 0;
#ifdef _WIN32
  // Every sharing allowed, and no access that sharing counts: the lock's
  // handle keeps no reader or writer of this process out (a writer opens
  // sharing reading). The right to write the file's attributes is asked too:
  // Wine opens the file for writing underneath only then, and makes the lock
  // an exclusive POSIX lock only on such a file (on one open for reading it is
  // a shared one, which a Wine program of another Wine server, or of another
  // user, takes as well). Where that right is refused (a file the user may not
  // write), read access alone.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    if (OnReadOnlyVolume(path)) {
      taken = Taken::kReadOnly;
      return INVALID_HANDLE_VALUE;
    }
    file = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // Open without sharing: a writer of another program has it. No file, or
    // one this user may not open: nothing to lock, and the write says so.
    taken = error == ERROR_SHARING_VIOLATION ? Taken::kBusy
            : error == ERROR_WRITE_PROTECT   ? Taken::kReadOnly
            : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
                      error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_DIRECTORY
                ? Taken::kNoLock
                : Taken::kRefused;
    return INVALID_HANDLE_VALUE;
  }
  OVERLAPPED at = {};
  at.Offset = DWORD(kLockByte);
  at.OffsetHigh = DWORD(kLockByte >> 32);
  const DWORD fault = DWORD(LockFault());
  // Under Wine, the system's own locks on the byte: one there already is
  // another writer's (of another Wine server, or native), whatever the Wine
  // server answers; after the lock, one more must be there, else the Wine
  // server granted it without the system (a volume without locks) and
  // another program could write the file at the same time.
  LockTableKey key;
  const bool named = !fault && LockTableKeyOf(file, key);
  const int before = named ? SystemLocksOnByte(key) : -1;
  if (before > 0) {
    CloseHandle(file);
    taken = Taken::kBusy;
    return INVALID_HANDLE_VALUE;
  }
  bool locked = !fault && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  error = locked ? 0 : fault ? fault : GetLastError();
  if (locked && before == 0 && SystemLocksOnByte(key) == 0) {
    UnlockFileEx(file, 0, 1, 0, &at);
    locked = false;
    error = ERROR_NOT_SUPPORTED;
  }
  if (!locked) {
    CloseHandle(file);
    taken = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING || error == ERROR_SHARING_VIOLATION
                ? Taken::kBusy
                : Taken::kRefused;
    return INVALID_HANDLE_VALUE;
  }
  taken = Taken::kLocked;
  return file;
#else
  // An exclusive lock asks for a descriptor open for writing; a file that is
  // not writable is not written either.
  int fd = ::open(NativePathOf(path).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // A file this user may not write has no lock for this user to take, but
    // another user's writer may hold it: its write is under way, and its
    // records are no leftovers. Asked on a descriptor open for reading.
    const int why = errno;
    const int reader = ::open(NativePathOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = off_t(kLockByte);
    probe.l_len = 1;
    const bool busy = reader >= 0 && ::fcntl(reader, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (reader >= 0) ::close(reader);
    if (busy) {
      taken = Taken::kBusy;
      return -1;
    }
    errno = why;
  }
  if (fd < 0) {
    error = (unsigned long)errno;
    taken = errno == EROFS ? Taken::kReadOnly
            : errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM || errno == EISDIR ||
                    errno == ENAMETOOLONG || errno == ELOOP
                ? Taken::kNoLock
                : Taken::kRefused;
    return -1;
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(kLockByte);
  lock.l_len = 1;
  const int fault = LockFault();
  if (fault || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int why = fault ? fault : errno;
    error = (unsigned long)why;
    taken = why == EAGAIN || why == EACCES ? Taken::kBusy : Taken::kRefused;
    ::close(fd);
    return -1;
  }
  taken = Taken::kLocked;
  return fd;
#endif
}

void DropLock(FileHandle file) {
  if (file == InvalidFileHandle()) return;
#ifdef _WIN32
  OVERLAPPED at = {};
  at.Offset = DWORD(kLockByte);
  at.OffsetHigh = DWORD(kLockByte >> 32);
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
#else
  ::close(int(file));  // the lock goes with its open file description
#endif
}

// The system's words for a refused lock's error.
std::wstring LockErrorText(unsigned long error) {
#ifdef _WIN32
  if (error == ERROR_NOT_SUPPORTED) return L"the volume does not lock files";
#endif
  return SystemErrorText(error);
}

}  // namespace

WriteLock::WriteLock(const wchar_t* path) : path_(FollowLinks(path ? path : L"")), file_(InvalidFileHandle()) {
  HeldLocks& locks = Locks();
  Taken taken = Taken::kBusy;
  unsigned long error = 0;
  for (int tries = 0;; ++tries) {
    {
      MutexLock hold(locks.mutex);
      // Another writer of this process holds it: refused at once.
      const bool here = locks.held.count(path_) != 0;
      taken = Taken::kBusy;
      if (!here) file_ = TakeLock(path_, taken, error);
      if (taken == Taken::kLocked || taken == Taken::kNoLock) {
        locks.held.insert(path_);
        held_ = true;
        break;
      }
      if (here || taken != Taken::kBusy || tries >= kBusyRetries) break;
    }
    // Held by another program: asked again (kBusyRetries), the table of this
    // process's locks free meanwhile for its other writers.
    PauseMs(kBusyRetryMs);
  }
  switch (taken) {
    case Taken::kLocked:
    case Taken::kNoLock: break;
    case Taken::kBusy:
      why_ = BusyText(path ? path : L"");
      refusal_ = KV_E_SHARINGVIOLATION;
      return;
    case Taken::kReadOnly:
      why_ = L"the volume is read-only";
      refusal_ = kVolumeReadOnly;
      return;
    case Taken::kRefused:
      why_ = L"the system refuses to lock it for writing (" + LockErrorText(error) +
             L"), and without its lock another program could write it at the same time";
      refusal_ = E_ACCESSDENIED;
      return;
  }
  mended_ = MendInterruptedWrite(path_.c_str());
}

WriteLock::~WriteLock() {
  if (!held_) return;
  HeldLocks& locks = Locks();
  MutexLock hold(locks.mutex);
  locks.held.erase(path_);
  DropLock(file_);
}

bool WriteLock::Identity(FileIdentity& identity) const {
  return held_ && file_ != InvalidFileHandle() && GetFileIdentity(file_, identity);
}

bool WriteLock::Covers(const wchar_t* path) const { return held_ && path && FollowLinks(path) == path_; }

bool WriteLock::HeldHere(const wchar_t* path) {
  const std::wstring file = FollowLinks(path ? path : L"");
  HeldLocks& locks = Locks();
  MutexLock hold(locks.mutex);
  return locks.held.count(file) != 0;
}

std::wstring WriteLock::BusyText(const wchar_t* path) {
  return std::wstring(L"another program is writing ") + (path ? path : L"") + L" now; try again when it is done";
}

#ifdef _WIN32

FileHandle InvalidFileHandle() { return INVALID_HANDLE_VALUE; }

FileHandle FileOpen(const wchar_t* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
  if (!path) return INVALID_HANDLE_VALUE;
  if (RefusesWrite(path, access, disposition)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (OpensExisting(disposition)) RecoverInterruptedWrite(path);
  if (Creates(access, disposition)) NoteFileChange("create", path);
  const HANDLE file = CreateFileW(LongPathForm(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (access & kGenericWrite) NoteHandle(file, path);
  return file;
}

bool RecordIsTrusted(const wchar_t*, const wchar_t*) { return true; }

FileHandle FileCreatePrivate(const wchar_t* path, const wchar_t*, bool) {
  if (!path) return INVALID_HANDLE_VALUE;
  if (RefusesWrite(path, kGenericWrite, kCreateNew)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The running user's SID, and a DACL that grants that user alone.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return INVALID_HANDLE_VALUE;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size ? size : 1);
  const bool known = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!known) return INVALID_HANDLE_VALUE;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<unsigned char> aclBytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  PACL acl = reinterpret_cast<PACL>(aclBytes.data());
  SECURITY_DESCRIPTOR sd;
  if (!InitializeAcl(acl, DWORD(aclBytes.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, sid) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  NoteFileChange("create", path);
  const HANDLE file =
      CreateFileW(LongPathForm(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  NoteHandle(file, path);
  return file;
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t& got) {
  DWORD n = 0;
  BOOL ok = ReadFile(file, buffer, count, &n, nullptr);
  got = n;
  return ok != FALSE;
}

// A short write is followed by another for the rest: on a volume that fills
// up, that one fails and says why (LastWriteFoundDiskFull).
bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t& written) {
  NoteHandleChange("write", file);
  written = 0;
  while (written < count) {
    DWORD n = 0;
    if (!WriteFile(file, static_cast<const char*>(buffer) + written, count - written, &n, nullptr)) return false;
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    written += n;
  }
  return true;
}

bool LastWriteFoundDiskFull() {
  const DWORD error = GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool FileSeek(FileHandle file, int64_t offset, SeekOrigin origin, uint64_t& position) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == kSeekBegin ? FILE_BEGIN : origin == kSeekCurrent ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(file, distance, &result, method)) return false;
  position = uint64_t(result.QuadPart);
  return true;
}

bool FileTruncate(FileHandle file, uint64_t size) {
  NoteHandleChange("truncate", file);
  uint64_t here = 0;
  if (!FileSeek(file, 0, kSeekCurrent, here)) return false;
  uint64_t at = 0;
  if (!FileSeek(file, int64_t(size), kSeekBegin, at)) return false;
  BOOL ok = SetEndOfFile(file);
  FileSeek(file, int64_t(here), kSeekBegin, at);
  return ok != FALSE;
}

bool FileClose(FileHandle file) {
  ForgetHandle(file);
  return CloseHandle(file) != FALSE;
}

bool FileFlush(FileHandle file) {
  NoteHandleChange("flush", file);
  return FlushFileBuffers(file) != FALSE;
}

// Writes go through the cache here: a handle's buffering is fixed when it is
// opened.
bool FileStartWriting(FileHandle, uint64_t, uint64_t) { return true; }

bool FileDropWritten(FileHandle, uint64_t, uint64_t) { return true; }

// The folder is opened as a folder and its handle flushed: Windows' own file
// systems journal folder entries, and Wine makes this an fsync of the folder.
// Opened for writing where that is allowed, else for reading (a folder marked
// read-only): a flush that is refused fails the call.
bool FolderFlush(const wchar_t* path) {
  const std::wstring folder = FolderOf(path);
  if (!NoteFileChange("flushdir", folder.c_str())) return false;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (DWORD access : {DWORD(GENERIC_WRITE), DWORD(GENERIC_READ)}) {
    h = CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(h) != FALSE;
  CloseHandle(h);
  return flushed;
}

// A path the system writes into a buffer (`ask(buffer, size)` answers its
// length, or the size it needs when the buffer is too small, or 0): asked
// once in a buffer of MAX_PATH, again in one of the size needed.
template <class Ask>
static std::wstring AskedPath(const Ask& ask) {
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ask(&out[0], DWORD(out.size()));
  if (n >= out.size()) {
    out.assign(n, L'\0');
    n = ask(&out[0], DWORD(out.size()));
  }
  if (n == 0 || n >= out.size()) return std::wstring();
  out.resize(n);
  return out;
}

// The path of the file at `path` as the system resolves it: every symbolic
// link (a reparse point, or under Wine a Unix link, which Wine does not show
// as one) followed, in the drive form (Z:\tmp\f.m4a), without the long-path
// prefix; empty when the file cannot be opened or the system does not say.
static std::wstring ResolvedPath(const std::wstring& path) {
  HANDLE h = CreateFileW(LongPathForm(path.c_str()).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring resolved =
      AskedPath([h](wchar_t* out, DWORD size) { return GetFinalPathNameByHandleW(h, out, size, 0); });
  CloseHandle(h);
  if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.compare(0, 4, L"\\\\?\\") == 0)
    resolved = resolved.substr(4);
  return resolved;
}

// The absolute form of `path` (the current folder put before a relative one),
// without the long-path prefix; empty when the system does not say.
static std::wstring AbsolutePath(const std::wstring& path) {
  const std::wstring given = path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
  return AskedPath([&given](wchar_t* out, DWORD size) { return GetFullPathNameW(given.c_str(), size, out, nullptr); });
}

// The file at `path` as reached through links (ResolvedPath) when that is
// another name than `path` itself, letter case aside; empty when it is the
// same name or the system does not say.
static std::wstring LinkedPath(const std::wstring& path) {
  const std::wstring resolved = ResolvedPath(path), absolute = AbsolutePath(path);
  if (resolved.empty() || absolute.empty() ||
      CompareStringOrdinal(resolved.c_str(), int(resolved.size()), absolute.c_str(), int(absolute.size()), TRUE) ==
          CSTR_EQUAL)
    return std::wstring();
  return resolved;
}

std::wstring FollowLinks(const wchar_t* path) {
  const std::wstring given(path ? path : L""), linked = given.empty() ? given : LinkedPath(given);
  return linked.empty() ? given : linked;
}

bool IsPlainFile(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
         LinkedPath(path).empty();
}

bool GetFileIdentity(FileHandle file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity.runtime = 2;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool FileExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool FileMove(const wchar_t* from, const wchar_t* to) {
  NoteFileChange("rename", (std::wstring(from ? from : L"") + L" -> " + (to ? to : L"")).c_str());
  return MoveFileW(from, to) != FALSE;
}

bool FileDelete(const wchar_t* path) {
  NoteFileChange("delete", path);
  return DeleteFileW(path) != FALSE;
}

// Under Wine the read-only attribute of a folder is its mode without a write
// permission bit; Windows sets it on customised folders and does not honour it.
static bool FolderMarksCount() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

bool FolderIsReadOnly(const wchar_t* path) {
  if (!path || !FolderMarksCount()) return false;
  const DWORD attributes = GetFileAttributesW(FolderOf(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_READONLY);
}

static WriteMark MarkOf(const wchar_t* path) {
  if (!path) return WriteMark::kNone;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? WriteMark::kFile
                                                                                              : WriteMark::kNone;
  return FolderIsReadOnly(path) ? WriteMark::kFolder : WriteMark::kNone;
}

static NodeKind NodeOf(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return NodeKind::kAbsent;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? NodeKind::kFolder : NodeKind::kFile;
}

static bool VolumeIsReadOnly(const wchar_t* path) {
  return OnReadOnlyVolume(FileExists(path) ? std::wstring(path) : FolderOf(path));
}

bool FileGetSize(const wchar_t* path, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

#else

static std::string NativePath(const wchar_t* path) { return NativePathOf(path ? path : L""); }

FileHandle InvalidFileHandle() { return -1; }

FileHandle FileOpen(const wchar_t* path, uint32_t access, uint32_t, uint32_t disposition, uint32_t) {
  if (!path) return -1;
  if (RefusesWrite(path, access, disposition)) {
    errno = EACCES;
    return -1;
  }
  int flags = 0;
  bool r = (access & kGenericRead) != 0, w = (access & kGenericWrite) != 0;
  flags = (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: flags |= O_CREAT; break;
    default: break;
  }
  if (OpensExisting(disposition)) RecoverInterruptedWrite(path);
  if (Creates(access, disposition)) NoteFileChange("create", path);
  int fd;
  do {
    fd = ::open(NativePath(path).c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (w) NoteHandle(fd, path);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

FileHandle FileCreatePrivate(const wchar_t* path, const wchar_t* like, bool ownMode) {
  if (!path) return -1;
  if (RefusesWrite(path, kGenericWrite, kCreateNew)) {
    errno = EACCES;
    return -1;
  }
  struct stat model;
  const bool modelled = like && ::stat(NativePath(like).c_str(), &model) == 0;
  // Created for its creator alone (and no more than `like`'s owner may do).
  const mode_t first = modelled ? (model.st_mode & 0600) : 0600;
  NoteFileChange("create", path);
  int fd;
  do {
    fd = ::open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, first);
  } while (fd < 0 && errno == EINTR);
  NoteHandle(fd, path);
  if (fd < 0 || !modelled) return fd;
  // `like`'s owner and group, then its mode: the same people may read it. A
  // process that may not give them keeps the creator's file at `first`. A
  // record keeps 0600: no one but its owner may change what mending applies.
  struct stat made;
  if (::fstat(fd, &made) == 0 &&
      ((made.st_uid == model.st_uid && made.st_gid == model.st_gid) || ::fchown(fd, model.st_uid, model.st_gid) == 0))
    ::fchmod(fd, ownMode ? (model.st_mode & 0777) : (model.st_mode & 0600));
  return fd;
}

bool RecordIsTrusted(const wchar_t* record, const wchar_t* path) {
  struct stat made, file;
  if (!record || ::lstat(NativePath(record).c_str(), &made) != 0) return true;  // nothing there to apply
  if (made.st_mode & (S_IWGRP | S_IWOTH)) return false;
  if (made.st_uid == ::geteuid()) return true;
  return path && ::stat(NativePath(path).c_str(), &file) == 0 && made.st_uid == file.st_uid;
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  while (got < count) {
    ssize_t n = ::read(int(file), static_cast<char*>(buffer) + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += uint32_t(n);
  }
  return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t& written) {
  NoteHandleChange("write", file);
  written = 0;
  while (written < count) {
    ssize_t n = ::write(int(file), static_cast<const char*>(buffer) + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += uint32_t(n);
  }
  return true;
}

bool LastWriteFoundDiskFull() { return errno == ENOSPC || errno == EDQUOT; }

bool FileSeek(FileHandle file, int64_t offset, SeekOrigin origin, uint64_t& position) {
  int whence = origin == kSeekBegin ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(int(file), off_t(offset), whence);
  if (r < 0) return false;
  position = uint64_t(r);
  return true;
}

bool FileTruncate(FileHandle file, uint64_t size) {
  NoteHandleChange("truncate", file);
  return ::ftruncate(int(file), off_t(size)) == 0;
}

bool FileClose(FileHandle file) {
  ForgetHandle(file);
  return ::close(int(file)) == 0;
}

bool FileFlush(FileHandle file) {
  NoteHandleChange("flush", file);
  int r;
  do {
    r = ::fsync(int(file));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool FileStartWriting(FileHandle file, uint64_t from, uint64_t n) {
  return ::sync_file_range(int(file), off64_t(from), off64_t(n), SYNC_FILE_RANGE_WRITE) == 0;
}

bool FileDropWritten(FileHandle file, uint64_t from, uint64_t n) {
  // The wait's answer is the write-back's (an error it reports is then gone
  // from the file: a later fsync answers success); the cache's drop is only
  // a hint.
  if (::sync_file_range(int(file), off64_t(from), off64_t(n),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    return false;
  ::posix_fadvise(int(file), off_t(from), off_t(n), POSIX_FADV_DONTNEED);
  return true;
}

bool FolderFlush(const wchar_t* path) {
  const std::wstring folder = FolderOf(path);
  if (!NoteFileChange("flushdir", folder.c_str())) return false;
  const int fd = ::open(NativePath(folder.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

bool FileExists(const wchar_t* path) {
  struct stat st;
  return ::lstat(NativePath(path).c_str(), &st) == 0;
}

std::wstring FollowLinks(const wchar_t* path) {
  const std::wstring given(path ? path : L"");
  std::string at = NativePath(given.c_str());
  struct stat st;
  bool followed = false;
  // A chain of links, each read relative to the folder of the link.
  for (int hops = 0; hops < 40 && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    std::vector<char> target(4096);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return given;
    std::string next(target.data(), size_t(n));
    if (next[0] != '/') {
      const size_t slash = at.find_last_of('/');
      if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    }
    at = next;
    followed = true;
  }
  if (!followed) return given;
  std::wstring wide;
  Utf8ToWide(reinterpret_cast<const uint8_t*>(at.data()), at.size(), wide);
  return wide;
}

bool IsPlainFile(const wchar_t* path) {
  struct stat st;
  return ::lstat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool GetFileIdentity(FileHandle file, FileIdentity& identity) {
  struct stat st;
  if (::fstat(int(file), &st) != 0) return false;
  identity.runtime = 1;
  identity.volume = uint64_t(st.st_dev);
  identity.index = uint64_t(st.st_ino);
  return true;
}

bool FileMove(const wchar_t* from, const wchar_t* to) {
  NoteFileChange("rename", (std::wstring(from ? from : L"") + L" -> " + (to ? to : L"")).c_str());
  std::string f = NativePath(from), t = NativePath(to);
  // link + unlink refuses an existing target, as MoveFile does; where the file
  // system has no hard links, a rename after an existence check.
  if (::link(f.c_str(), t.c_str()) != 0) {
    if (errno == EEXIST) return false;
    struct stat st;
    if (::lstat(t.c_str(), &st) == 0) return false;
    return ::rename(f.c_str(), t.c_str()) == 0;
  }
  if (::unlink(f.c_str()) != 0) {
    ::unlink(t.c_str());
    return false;
  }
  return true;
}

bool FileDelete(const wchar_t* path) {
  NoteFileChange("delete", path);
  return ::unlink(NativePath(path).c_str()) == 0;
}

static bool NoWriteBit(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool FolderIsReadOnly(const wchar_t* path) {
  if (!path) return false;
  struct stat st;
  return ::stat(NativePath(FolderOf(path).c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && NoWriteBit(st);
}

static WriteMark MarkOf(const wchar_t* path) {
  if (!path) return WriteMark::kNone;
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) == 0)
    return !S_ISDIR(st.st_mode) && NoWriteBit(st) ? WriteMark::kFile : WriteMark::kNone;
  return errno == ENOENT && FolderIsReadOnly(path) ? WriteMark::kFolder : WriteMark::kNone;
}

static NodeKind NodeOf(const wchar_t* path) {
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0) return NodeKind::kAbsent;
  return S_ISREG(st.st_mode) ? NodeKind::kFile : S_ISDIR(st.st_mode) ? NodeKind::kFolder : NodeKind::kOther;
}

static bool VolumeIsReadOnly(const wchar_t* path) {
  struct statvfs vs;
  const std::string name = NativePath(path);
  if (::statvfs(name.c_str(), &vs) == 0) return (vs.f_flag & ST_RDONLY) != 0;
  return ::statvfs(NativePath(FolderOf(path).c_str()).c_str(), &vs) == 0 && (vs.f_flag & ST_RDONLY) != 0;
}

bool FileGetSize(const wchar_t* path, uint64_t& size) {
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0) return false;
  size = uint64_t(st.st_size);
  return true;
}

#endif

}  // namespace fileutil
