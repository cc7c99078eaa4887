// The files named on the tools' command lines: identity, standard streams and
// the causes of failures, for Win32 and natively.
#include "toolfiles.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "boxfault.h"
#include "fileio.h"
#include "kvfile.h"
#include "kvresult.h"
#include "longpath.h"
#include "widetext.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace toolfiles {

namespace {

// The system's error codes the messages tell apart.
enum class Cause {
  kNone,
  kNotFound,
  kFolderMissing,
  kIsFolder,
  kAccessDenied,
  kReadOnlyVolume,
  kInUse,
  kDiskFull,
  kBadName,
  kNameTooLong,
  kPathTooLong,
  kStreamClosed,
  kOther
};

#ifdef _WIN32
// Standard output on a device that is no console (NUL, or /dev/null under
// Wine) is unbuffered in the C runtime: a call into the system for each
// character, which under Wine takes a minute for a few megabytes of text
// (`host tags` of a long comment). Such output is given a buffer, as a file
// or a pipe has; a console keeps its own.
struct BufferDeviceOutput {
  BufferDeviceOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR && !GetConsoleMode(out, &mode))
      std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  }
} bufferDeviceOutput;
#endif

const char* CauseText(Cause cause) {
  switch (cause) {
    case Cause::kNone: return "";
    case Cause::kNotFound: return "does not exist";
    case Cause::kFolderMissing: return "its folder does not exist";
    case Cause::kIsFolder: return "is a folder, not a file";
    case Cause::kAccessDenied: return "access denied";
    case Cause::kReadOnlyVolume: return "the volume is read-only";
    case Cause::kInUse: return "in use by another program";
    case Cause::kDiskFull: return "the disk is full";
    case Cause::kBadName: return "not a valid file name";
    case Cause::kNameTooLong: return "the name is too long: a file name has at most 255 characters";
    case Cause::kPathTooLong: return "the path is too long";
    case Cause::kStreamClosed: return "the stream was closed (its reader ended)";
    case Cause::kOther: return "cannot be opened";
  }
  return "";
}

// The longest part of a path between its separators, in the units a file
// name is counted in: UTF-16 on Windows, the bytes of UTF-8 natively.
size_t LongestPart(const std::wstring& path) {
  size_t longest = 0, from = 0;
  while (from <= path.size()) {
    size_t end = path.find_first_of(L"/\\", from);
    if (end == std::wstring::npos) end = path.size();
#ifdef _WIN32
    const size_t length = end - from;
#else
    const size_t length = Utf8(path.substr(from, end - from)).size();
#endif
    if (length > longest) longest = length;
    from = end + 1;
  }
  return longest;
}

// The cause known from the name alone, before the system is asked: a part
// longer than any file name (which the system may answer as a name that does
// not exist), a Windows device.
std::string NameFault(const std::wstring& path) {
  // An empty argument: the message's name shows nothing, the words say so.
  if (path.empty()) return std::string("an empty name (\"\"): ") + CauseText(Cause::kBadName);
  if (LongestPart(path) > 255) return CauseText(Cause::kNameTooLong);
  const std::wstring device = DeviceName(path);
  if (!device.empty())
    return "names the Windows device " + Utf8(device) +
           ", not a file (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9 are devices, with "
           "any extension or a colon after them)";
  return std::string();
}

// A Win32 error code's cause: from GetLastError on Windows, and on both
// platforms from a result that carries one (facility 7). The codes by number,
// as the native build has no names for them.
Cause CauseOfWin32Error(uint32_t error) {
  switch (error) {
    case 0: return Cause::kNone;                 // ERROR_SUCCESS
    case 2: return Cause::kNotFound;             // ERROR_FILE_NOT_FOUND
    case 3: return Cause::kFolderMissing;        // ERROR_PATH_NOT_FOUND
    case 5: return Cause::kAccessDenied;         // ERROR_ACCESS_DENIED
    case 19: return Cause::kReadOnlyVolume;      // ERROR_WRITE_PROTECT
    case 32:                                     // ERROR_SHARING_VIOLATION
    case 33: return Cause::kInUse;               // ERROR_LOCK_VIOLATION
    case 39:                                     // ERROR_HANDLE_DISK_FULL
    case 112: return Cause::kDiskFull;           // ERROR_DISK_FULL
    case 109:                                    // ERROR_BROKEN_PIPE
    case 232: return Cause::kStreamClosed;       // ERROR_NO_DATA
    case 123:                                    // ERROR_INVALID_NAME
    case 161: return Cause::kBadName;            // ERROR_BAD_PATHNAME
    case 206: return Cause::kPathTooLong;        // ERROR_FILENAME_EXCED_RANGE
    default: return Cause::kOther;
  }
}

// The cause of a system error number (errno), as the C runtime gives it on
// both platforms.
Cause CauseOfErrno(int error) {
  switch (error) {
    case 0: return Cause::kNone;
    case ENOENT: return Cause::kNotFound;
    case ENOTDIR: return Cause::kFolderMissing;
    case EISDIR: return Cause::kIsFolder;
    case EACCES:
    case EPERM: return Cause::kAccessDenied;
    case EROFS: return Cause::kReadOnlyVolume;
    case ETXTBSY: return Cause::kInUse;
    case ENOSPC: return Cause::kDiskFull;
    case ENAMETOOLONG: return Cause::kPathTooLong;
    case EPIPE: return Cause::kStreamClosed;
    default: return Cause::kOther;
  }
}

#ifdef _WIN32

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(fileutil::LongPathForm(path.c_str()).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The cause of a failed open or query of `path`, from its error code (taken
// from GetLastError right after the failure). A path past the system's limit
// is ERROR_FILENAME_EXCED_RANGE; Wine answers one whose file beneath (a POSIX
// path) is longer than that system takes with ERROR_GEN_FAILURE, which for a
// path asked in its long form is its length, as a native build says of it.
Cause CauseOfPathError(const std::wstring& path, DWORD error) {
  if (error == 31 /* ERROR_GEN_FAILURE */ && fileutil::LongPathForm(path.c_str()).compare(0, 4, L"\\\\?\\") == 0)
    return Cause::kPathTooLong;
  return CauseOfWin32Error(error);
}

// What the system says of a folder a file is to be made in: kNone for a
// folder; kPathTooLong where the path is longer than it takes; kFolderMissing
// otherwise (nothing there, or no folder).
Cause FolderCause(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(fileutil::LongPathForm(folder.c_str()).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Cause::kNone : Cause::kFolderMissing;
  return CauseOfPathError(folder, GetLastError()) == Cause::kPathTooLong ? Cause::kPathTooLong : Cause::kFolderMissing;
}

// The identity of an existing file: its volume and its index there, read
// through a handle opened without read or write access (any sharing), so
// that the check itself touches no file.
bool Identity(const std::wstring& path, DWORD* volume, ULONGLONG* index) {
  // A device is no file, and opening one may wait for it.
  if (!DeviceName(path).empty()) return false;
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  *volume = info.dwVolumeSerialNumber;
  *index = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// True when the volume holding the file at `path` (links followed) has no
// room left for this program.
bool VolumeFull(const std::wstring& path) {
  if (!fileutil::FileExists(path.c_str())) return false;
  std::wstring folder = fileutil::FolderOf(fileutil::FollowLinks(path.c_str()).c_str());
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  ULARGE_INTEGER available;
  return GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) && available.QuadPart == 0;
}

#else

std::string NativePath(const std::wstring& path) { return Utf8(path); }

bool IsFolder(const std::wstring& path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Cause FolderCause(const std::wstring& folder) {
  struct stat st;
  if (::stat(NativePath(folder).c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Cause::kNone : Cause::kFolderMissing;
  return errno == ENAMETOOLONG ? Cause::kPathTooLong : Cause::kFolderMissing;
}

#endif

// A name that does not exist: the name itself, or a folder on its way (or a
// path past what the system takes, whose folder it cannot tell).
Cause Missing(const std::wstring& path) {
  const Cause folder = FolderCause(fileutil::FolderOf(path.c_str()));
  return folder == Cause::kNone ? Cause::kNotFound : folder;
}

}  // namespace

std::wstring DeviceName(const std::wstring& path) {
#ifdef _WIN32
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return std::wstring();
  // The last part of the path: after its last separator, or after the drive
  // of a drive-relative path ("C:NUL").
  size_t from = path.find_last_of(L"/\\");
  if (from != std::wstring::npos)
    ++from;
  else
    from = path.size() >= 2 && path[1] == L':' && std::iswalpha(wint_t(path[0])) ? 2 : 0;
  // Up to its first '.' or ':' (the system takes "NUL:", "NUL:.wav", "nul.tar.gz"
  // and "AUX:x" as the device), without the spaces it drops before them
  // ("NUL :", "NUL: ", "NUL ").
  std::wstring base = path.substr(from);
  base = base.substr(0, base.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return base;
  // COM1 to COM9, LPT1 to LPT9; the superscript digits 1 to 3 count too.
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
      ((base[3] >= L'1' && base[3] <= L'9') || base[3] == L'\u00B9' || base[3] == L'\u00B2' || base[3] == L'\u00B3'))
    return base;
  return std::wstring();
#else
  (void)path;
  return std::wstring();
#endif
}

std::string Utf8(const std::wstring& text) {
  std::string out;
#ifdef _WIN32
  if (text.empty()) return out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return out;
  out.resize(size_t(size));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
#else
  out = kvfile::Utf8(text.data(), text.size());
#endif
  return out;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (IsStandardStream(a) || IsStandardStream(b)) return false;
#ifdef _WIN32
  DWORD va = 0, vb = 0;
  ULONGLONG ia = 0, ib = 0;
  return Identity(a, &va, &ia) && Identity(b, &vb, &ib) && va == vb && ia == ib;
#else
  struct stat sa, sb;
  return ::stat(NativePath(a).c_str(), &sa) == 0 && ::stat(NativePath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

bool RefuseOutputOverInput(const char* tool, const std::wstring& in, const std::wstring& out) {
  if (!SameFile(in, out)) return false;
  const std::string o = Utf8(out), i = Utf8(in);
  if (o == i)
    std::fprintf(stderr, "%s: %s is the input file: writing it would destroy the input; name another output\n", tool,
                 o.c_str());
  else
    std::fprintf(stderr,
                 "%s: %s is the input file (%s, by another name): writing it would destroy the input; name another "
                 "output\n",
                 tool, o.c_str(), i.c_str());
  return true;
}

bool RefuseStreamedMp4(const char* tool, const std::wstring& out) {
  if (!IsStandardStream(out)) return false;
  std::fprintf(stderr, "%s: an MP4 file cannot be written to standard output (its tables follow the samples); name "
                       "the output file\n", tool);
  return true;
}

NameKind KindOf(const std::wstring& path) {
  if (IsStandardStream(path)) return NameKind::kStandard;
#ifdef _WIN32
  // The names Windows keeps for its devices (aux.m4a, com1, NUL:...) are left
  // to WhyUnreadable and WhyUnwritable, which name them: they are not opened
  // (opening AUX may wait), nor taken for a device a tool would write into.
  if (!DeviceName(path).empty()) return NameKind::kFile;
  // A handle without read or write access: a pipe is not opened for reading
  // or writing (its reader or writer is not disturbed), and it waits for none.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameKind::kNothing : NameKind::kFile;
  }
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (type == FILE_TYPE_PIPE) return NameKind::kPipe;
  if (type == FILE_TYPE_CHAR) {
    // The null device, as a path of the system beneath (Wine's /dev/null).
    wchar_t full[1024];
    const DWORD n = GetFullPathNameW(path.c_str(), 1024, full, nullptr);
    std::wstring name(full, n > 0 && n < 1024 ? n : 0);
    for (wchar_t& c : name) c = wchar_t(std::towlower(wint_t(c)));
    const std::wstring null = L"\\dev\\null";
    const bool isNull = name.size() >= null.size() && name.compare(name.size() - null.size(), null.size(), null) == 0;
    return isNull ? NameKind::kNullDevice : NameKind::kDevice;
  }
  return IsFolder(path) ? NameKind::kFolder : NameKind::kFile;
#else
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? NameKind::kNothing : NameKind::kFile;
  if (S_ISDIR(st.st_mode)) return NameKind::kFolder;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return NameKind::kPipe;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    // The null device: character device 1, 3.
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3 ? NameKind::kNullDevice
                                                                                      : NameKind::kDevice;
  }
  return NameKind::kFile;
#endif
}

namespace {

// "a named pipe", "a device", "the null device": what a name holds that is no
// file, for messages.
const char* NoFileText(NameKind kind) {
  return kind == NameKind::kPipe ? "a pipe, not a file" : kind == NameKind::kNullDevice ? "the null device"
                                                                                          : "a device, not a file";
}

}  // namespace

bool RefuseOutput(const char* tool, const std::wstring& in, const std::wstring& out, Written written) {
  if (IsStandardStream(out)) return false;
  if (RefuseOutputOverInput(tool, in, out)) return true;
  const NameKind kind = KindOf(out);
  const std::string name = Utf8(out);
  if (kind == NameKind::kNullDevice) {
    // One rule for every tool: nothing is written where nothing is kept. The
    // way out named is one this output takes.
    std::fprintf(stderr, "%s: cannot write %s: the null device keeps nothing; name a file%s\n", tool, name.c_str(),
                 written == Written::kStreamed ? ", or - for standard output" : "");
    return true;
  }
  if (kind == NameKind::kPipe || kind == NameKind::kDevice) {
    if (written != Written::kSeeking) return false;  // written directly, as standard output
    std::fprintf(stderr, "%s: cannot write %s: %s: an MP4 file is written by seeking in it (its tables follow the "
                         "samples); name a file\n", tool, name.c_str(), NoFileText(kind));
    return true;
  }
  const std::string why = WhyUnwritable(out);
  if (why.empty()) return false;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, name.c_str(), why.c_str());
  return true;
}

namespace {

// A regular file whose size the system gives as 0 while it holds bytes (the
// files of /proc): its size is not known before it is read to its end, so it
// is a stream to a reader that seeks. Asked only of what KindOf takes for a
// file; an empty file reads nothing.
bool IsSizelessFile(const std::wstring& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(fileutil::LongPathForm(path.c_str()).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  uint8_t byte = 0;
  DWORD got = 0;
  const bool sizeless = GetFileSizeEx(h, &size) && size.QuadPart == 0 && ReadFile(h, &byte, 1, &got, nullptr) && got == 1;
  CloseHandle(h);
  return sizeless;
#else
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  uint8_t byte = 0;
  const bool sizeless = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && ::read(fd, &byte, 1) == 1;
  ::close(fd);
  return sizeless;
#endif
}

}  // namespace

std::string WhyUnseekable(const std::wstring& path) {
  if (IsStandardStream(path)) return std::string();
  const NameKind kind = KindOf(path);
  const char* what = nullptr;
  if (kind == NameKind::kPipe || kind == NameKind::kDevice || kind == NameKind::kNullDevice)
    what = NoFileText(kind);
  else if (kind == NameKind::kFile && DeviceName(path).empty() && IsSizelessFile(path))
    what = "a file whose size the system does not give";
  if (!what) return std::string();
  return std::string(what) + ": the input is read by seeking in it, which a pipe or a device cannot do; save it to "
                             "a file first";
}

bool RefuseUnseekableInput(const char* tool, const std::wstring& in) {
  const std::string why = WhyUnseekable(in);
  if (why.empty()) return false;
  std::fprintf(stderr, "%s: %s: %s\n", tool, Utf8(in).c_str(), why.c_str());
  return true;
}

std::string WhyUnreadable(const std::wstring& path) {
  const std::string named = NameFault(path);
  if (!named.empty()) return named;
  if (IsFolder(path)) return CauseText(Cause::kIsFolder);
  // A pipe, a device or a file of no size, before it is opened (opening a
  // named pipe would wait for its writer).
  const std::string unseekable = WhyUnseekable(path);
  if (!unseekable.empty()) return unseekable;
#ifdef _WIN32
  HANDLE h = CreateFileW(fileutil::LongPathForm(path.c_str()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return std::string();
  }
  Cause cause = CauseOfPathError(path, GetLastError());
#else
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::string();
  }
  Cause cause = CauseOfErrno(errno);
#endif
  if (cause == Cause::kNotFound || cause == Cause::kFolderMissing) cause = Missing(path);
  return CauseText(cause);
}

std::string WhyUnwritable(const std::wstring& path) {
  const std::string named = NameFault(path);
  if (!named.empty()) return named;
  if (IsFolder(path)) return CauseText(Cause::kIsFolder);
  // A folder that does not exist, or a path longer than the system takes (the
  // words an input of that path gets too, not a missing folder).
  const Cause folder = FolderCause(fileutil::FolderOf(path.c_str()));
  if (folder != Cause::kNone) return CauseText(folder);
  // The file layer's one answer, which every writer asks too, in its words:
  // a file marked read-only, a folder marked read-only where the new file (or
  // the file beside an existing one) would be made, a read-only volume.
  // Writing them would succeed as root.
  const fileutil::WriteRefusal refused = fileutil::RefuseWrite(path.c_str(), fileutil::WriteKind::kNewFile);
  if (refused) return Utf8(refused.why);
  // The system answers: an existing file opened for writing (not truncated)
  // and closed; for a new name, nothing is made under it (a kill between a
  // probe's making and its removal would leave an empty file where there was
  // none): on Windows a file deleted by the system as its handle closes,
  // natively the name's length and a file without a name in its folder,
  // which goes with its descriptor, or the folder's permissions where the
  // volume makes no such file.
#ifdef _WIN32
  const std::wstring open = fileutil::LongPathForm(path.c_str());
  HANDLE h = CreateFileW(open.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
    h = CreateFileW(open.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return std::string();
  }
  Cause cause = CauseOfPathError(path, GetLastError());
#else
  const std::string name = NativePath(path);
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    const std::string folder = NativePath(fileutil::FolderOf(path.c_str()));
    const size_t slash = name.find_last_of('/');
    const size_t length = name.size() - (slash == std::string::npos ? 0 : slash + 1);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (length > size_t(limit > 0 ? limit : 255)) {
      errno = ENAMETOOLONG;
    } else {
      fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) &&
          ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return std::string();
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return std::string();
  }
  Cause cause = CauseOfErrno(errno);
#endif
  if (cause == Cause::kNotFound || cause == Cause::kFolderMissing) cause = Missing(path);
  return CauseText(cause);
}

const char* DiskFullText() { return CauseText(Cause::kDiskFull); }

std::string WriteErrorText(int error) {
  const Cause cause = CauseOfErrno(error);
  if (cause == Cause::kNone || cause == Cause::kOther) {
    std::string text = "not all of it reached the file";
    if (error) text += " (system error " + std::to_string(error) + ")";
    return text;
  }
  return CauseText(cause);
}

OutputFile::OutputFile(const std::wstring& path) : path_(path), beside_(path) {
  kind_ = KindOf(path);
  streamed_ = kind_ == NameKind::kPipe || kind_ == NameKind::kDevice || kind_ == NameKind::kNullDevice;
  existed_ = kind_ != NameKind::kNothing;
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

bool OutputFile::Create() {
  if (streamed_ || made_) return true;
  // The file layer's one answer, whoever runs the tool: a file marked
  // read-only is kept, and no file is made beside it in a folder marked
  // read-only.
  const fileutil::WriteRefusal refused = fileutil::RefuseWrite(path_.c_str(), fileutil::WriteKind::kNewFile);
  if (refused) {
    failed_ = true;
    placeWhy_ = Utf8(refused.why);
    return false;
  }
  const HRESULT hr = beside_.Create();
  if (FAILED(hr)) {
    Failed();
    failed_ = true;
#ifdef _WIN32
    placeWhy_ = ResultText(hr);
#endif
    return false;
  }
  made_ = true;
  return true;
}

FILE* OutputFile::Open() {
  if (streamed_) {
    // The pipe or device itself, opened once (a pipe's reader sees one
    // stream), without truncation.
#ifdef _WIN32
    HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_FILE_NOT_FOUND ? ENOENT : EIO;
      Failed();
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) CloseHandle(h);
    file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    const int fd = ::open(NativePath(path_).c_str(), O_WRONLY | O_CLOEXEC);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && !file_) ::close(fd);
#endif
    if (!file_) Failed();
    return file_;
  }
  if (!Create()) return nullptr;
#ifdef _WIN32
  file_ = _wfopen(WritePath().c_str(), L"r+b");
#else
  file_ = std::fopen(NativePath(WritePath()).c_str(), "r+b");
#endif
  if (!file_) Failed();
  return file_;
}

bool OutputFile::Close() {
  if (!file_) return !failed_;
  bool ok = std::fflush(file_) == 0;
  if (!ok) Failed();
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    Failed();
  }
  file_ = nullptr;
  return ok && Place();
}

bool OutputFile::Place() {
  if (streamed_) return !failed_;
  if (!made_ || failed_) return false;
  std::wstring why;
  const HRESULT hr = beside_.Place(&kept_, &why);
  if (SUCCEEDED(hr)) return true;
  failed_ = true;
  placeWhy_ = !why.empty() ? Utf8(why) : hr == KV_E_DISKFULL ? std::string(DiskFullText()) : ResultText(hr);
  return false;
}

void OutputFile::Failed() {
  if (failed_) return;
  failed_ = true;
  error_ = errno;
#ifdef _WIN32
  // The C runtime stops at a write the system took only part of (a full disk
  // takes what fits) and gives a stale cause: the volume's free space tells.
  const Cause cause = CauseOfErrno(error_);
  const std::wstring& written = WritePath().empty() ? path_ : WritePath();
  if ((cause == Cause::kNone || cause == Cause::kOther) && VolumeFull(written)) error_ = ENOSPC;
#endif
}

std::string OutputFile::FailureText() const { return placeWhy_.empty() ? WriteErrorText(error_) : placeWhy_; }

std::string OutputFile::Abandon(const std::string& why) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  const bool made = made_;
  beside_.Discard();
  made_ = false;
  const std::string name = Utf8(path_);
  std::string left;
  if (streamed_)
    left = name + " is not a file (" + (kind_ == NameKind::kPipe ? "a pipe" : "a device") + "): it is left as it is";
  else if (!kept_.empty())
    left = name + " may be damaged: its earlier content is kept in " + Utf8(kept_);
  else if (existed_)
    left = name + " was there before this run: it is kept as it was";
  else if (made)
    left = "the unfinished file was removed";
  return left.empty() ? why : why + "; " + left;
}

std::string WhyNotCreated(const std::wstring& path) {
  const std::string why = WhyUnwritable(path);
  return why.empty() ? "cannot be created" : why;
}

std::string ParseOptionNumber(const std::wstring& option, const std::wstring& text, long long min, long long max,
                              long long* value, const char* range) {
  const std::string named = Utf8(option) + " " + (text.empty() ? std::string("\"\"") : Utf8(text)) + ": ";
  size_t at = text.size() > 1 && text[0] == L'-' ? 1 : 0;
  bool digits = at < text.size();
  // Digits are summed up to a ceiling past the largest value, so that no
  // value wraps around.
  const unsigned long long kPast = 0x8000000000000000ull;
  unsigned long long magnitude = 0;
  for (; digits && at < text.size(); ++at) {
    if (text[at] < L'0' || text[at] > L'9') {
      digits = false;
    } else {
      const unsigned digit = unsigned(text[at] - L'0');
      magnitude = magnitude > (kPast - digit) / 10 ? kPast : magnitude * 10 + digit;
    }
  }
  if (!digits) return named + "not a whole number";
  const bool negative = text[0] == L'-';
  const bool fits = magnitude < kPast;
  const long long number = fits ? (negative ? -(long long)magnitude : (long long)magnitude) : 0;
  if (fits && number >= min && number <= max) {
    *value = number;
    return std::string();
  }
  if (range) return named + range;
  if (max == kNoLimit) return named + "not " + std::to_string(min) + " or more";
  return named + "not from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string ResultText(HRESULT hr) {
  const uint32_t code = uint32_t(hr);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(code));
  // A Win32 error carried in a result (facility 7).
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    const Cause cause = CauseOfWin32Error(code & 0xFFFF);
    if (cause == Cause::kOther && code == uint32_t(E_OUTOFMEMORY)) return std::string("out of memory (") + hex + ")";
    if (cause != Cause::kOther && cause != Cause::kNone) return std::string(CauseText(cause)) + " (" + hex + ")";
  }
  struct Known {
    HRESULT hr;
    const char* text;
  };
  static const Known kKnown[] = {
      {KV_E_DISKFULL, CauseText(Cause::kDiskFull)},
      {KV_E_CREATE, "the file could not be created"},
      {KV_E_OPEN, "the file could not be opened"},
      {KV_E_READ, "reading failed"},
      {KV_E_WRITE, "writing failed"},
      {KV_E_CORRUPT, "damaged data"},
      {KV_E_CANCELLED, "cancelled"},
      {KV_E_BADFILENAME, "not a valid file name"},
      {KV_E_UNSUPPORTEDFILE, "a file format no reader takes"},
      {KV_E_FILETYPENOTSUPPORTED, "a file type that is not supported here"},
      {KV_E_SHARINGVIOLATION, "in use by another program"},
      {KV_E_FILENAMETOOLONG, "the path is too long"},
      {KV_E_READERREFUSED, "the reader refused the file"},
      {E_OUTOFMEMORY, "out of memory"},
      {E_ACCESSDENIED, "access denied"},
      {E_INVALIDARG, "an invalid argument"},
      {E_NOTIMPL, "not implemented"},
  };
  for (const Known& k : kKnown)
    if (k.hr == hr) return std::string(k.text) + " (" + hex + ")";
  return hex;
}

FileKind Sniff(const std::wstring& path) {
  if (!WhyUnreadable(path).empty()) return FileKind::kUnreadable;
#ifdef _WIN32
  FILE* f = _wfopen(path.c_str(), L"rb");
#else
  FILE* f = std::fopen(NativePath(path).c_str(), "rb");
#endif
  if (!f) return FileKind::kUnreadable;
  uint8_t head[12] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  FileKind kind = FileKind::kOther;
  if (got == 0) {
    kind = FileKind::kEmpty;
  } else if (got >= 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "WAVE", 4)) {
    kind = FileKind::kWav;
  } else if (got >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0) {
    kind = FileKind::kAdts;
  } else {
    // The top-level boxes, up to the end of the file or the first bytes that
    // begin no box (the container library's rule: text, or a type MP4 files
    // do not hold at their top level); a 'moof' among them makes the file
    // fragmented. The walk stops after a few hundred boxes.
    uint64_t at = 0;
    bool boxes = false, fragmented = false;
    for (int n = 0; n < 512; ++n) {
      uint8_t h[16];
#ifdef _WIN32
      if (_fseeki64(f, int64_t(at), SEEK_SET) != 0) break;
#else
      if (fseeko(f, off_t(at), SEEK_SET) != 0) break;
#endif
      const size_t g = std::fread(h, 1, sizeof h, f);
      if (g < 8) break;
      if (!fileutil::BeginsTopLevelBox(h, g, at)) break;
      boxes = true;
      if (!std::memcmp(h + 4, "moof", 4)) fragmented = true;
      uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
      if (size == 1 && g >= 16) {
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      }
      if (size < 8) break;  // 0: to the end of the file
      at += size;
    }
    if (boxes) kind = fragmented ? FileKind::kFragmented : FileKind::kMp4;
  }
  std::fclose(f);
  return kind;
}

std::string WhyNotReadableMp4(const std::wstring& path, const char* mp4Cause) {
  switch (Sniff(path)) {
    case FileKind::kUnreadable: return WhyUnreadable(path);
    case FileKind::kEmpty: return "an empty file, not an MP4 file";
    case FileKind::kWav: return "a WAV file, not an MP4 file";
    case FileKind::kAdts: return "a bare AAC stream (ADTS), not an MP4 file: only AAC in MP4 files is read";
    case FileKind::kFragmented:
      return "a fragmented MP4 file: its samples are in movie fragments ('moof' boxes), which are not read";
    case FileKind::kMp4: return mp4Cause;
    case FileKind::kOther: break;
  }
  return "not an MP4 file";
}

FILE* BinaryStdout() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return stdout;
}

FILE* BinaryStdin() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  return stdin;
}

bool ReadRunList(const std::wstring& path, std::vector<std::vector<std::wstring>>& runs) {
  runs.clear();
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* f = std::fopen(Utf8(path).c_str(), "rb");
#endif
  if (f == nullptr) return false;
  std::string text;
  char block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, got);
  // A folder opens natively, and then cannot be read.
  const bool read = !std::ferror(f);
  std::fclose(f);
  if (!read) return false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::wstring> args;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      const std::string arg = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
      std::wstring wide;
      fileutil::Utf8ToWide(reinterpret_cast<const uint8_t*>(arg.data()), arg.size(), wide);
      args.push_back(wide);
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    runs.push_back(std::move(args));
  }
  return true;
}

}  // namespace toolfiles
