// The small file layer under the stream buffers: Win32 file handles in the
// Windows build, POSIX descriptors natively. Positions are 64-bit throughout.
#pragma once

#include <cstdint>
#include <string>

namespace fileutil {

#ifdef _WIN32
typedef void* FileHandle;  // a Win32 HANDLE
#else
typedef intptr_t FileHandle;  // a POSIX file descriptor
#endif

FileHandle InvalidFileHandle();

// Access, share, disposition and flag values (the Win32 values on both builds).
const uint32_t kGenericRead = 0x80000000u;
const uint32_t kGenericWrite = 0x40000000u;
const uint32_t kFileShareRead = 0x1;
const uint32_t kFileShareWrite = 0x2;
// The sharing every reader of a media file opens it with: it lets a writer
// have the file open, as the native build's opens always do (the plug-in's
// reader of a host's source, held open while the host reads, first asks that
// no writer may open it). A write under way is kept safe by the write lock
// and its records, not by refusing readers (a reader that denied writers
// would be refused under Windows while a writer holds the file, and a writer
// refused while a reader holds it: two answers for one file).
const uint32_t kReadSharing = kFileShareRead | kFileShareWrite;
const uint32_t kCreateNew = 1;
const uint32_t kCreateAlways = 2;
const uint32_t kOpenExisting = 3;
const uint32_t kOpenAlways = 4;
const uint32_t kFlagsSequentialScan = 0x08000080u;  // sequential scan, normal attributes
const uint32_t kFlagsRandomAccess = 0x10000080u;    // random access, normal attributes
const uint32_t kFlagsNormal = 0x00000080u;

enum SeekOrigin { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Opens or creates a file. What the read-only marks refuse is not opened for
// writing, whoever runs the program: a file marked read-only (Windows refuses
// it, but neither Wine run as root nor a native process of root would, and a
// writer that truncates first would destroy it), and a new file in a folder
// marked read-only (see RefuseWrite). The failure then says access denied (ERROR_ACCESS_DENIED,
// or EACCES natively).
FileHandle FileOpen(const wchar_t* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);
// Creates a new file (it fails where one exists, as FileOpen with kCreateNew)
// for reading and writing that no one but the running user may open, from the
// moment it exists: a copy of `like` (a backup) is never readable by more
// people than `like` itself. Natively it then takes `like`'s owner and group
// where the process may give them, and with them `like`'s mode. On Windows it
// is made with a DACL that grants the running user alone; Wine makes that the
// permission bits of the user and the user's group (0660 less its umask),
// never the others'.
// With `ownMode` false (a record), it takes `like`'s owner and group only,
// and keeps mode 0600.
FileHandle FileCreatePrivate(const wchar_t* path, const wchar_t* like, bool ownMode = true);
bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t& got);
bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t& written);
// Asked right after a failed FileWrite: true when the volume had no room left.
bool LastWriteFoundDiskFull();
bool FileSeek(FileHandle file, int64_t offset, SeekOrigin origin, uint64_t& position);
// Cuts the file (or extends it) to `size` bytes; the file position is kept.
bool FileTruncate(FileHandle file, uint64_t size);
bool FileClose(FileHandle file);

bool FileExists(const wchar_t* path);

// The value of the environment variable `name`, as the system holds it for
// the process (a change made in the process is seen, by a DLL's code too);
// empty when unset.
std::wstring Environment(const wchar_t* name);
// Renames; fails when the target exists.
bool FileMove(const wchar_t* from, const wchar_t* to);
bool FileDelete(const wchar_t* path);
// The one answer to "may this file be written, and why not", asked before
// anything is made: by SafeWrite as every write begins, and by the callers
// that must answer early (a tool before it spends minutes encoding, the
// render before it makes its file beside the target, a writer that writes a
// new file itself). Whoever runs the program: neither Wine run as root nor
// root natively is stopped by the permissions themselves, so a mark the user
// set is the user's wish, and it is kept. Marked read-only: no write
// permission bit in the mode natively; on Windows a file's read-only
// attribute, and a folder's under Wine, where it says that the folder's mode
// has no write permission bit (Windows does not honour the attribute on
// folders: there it marks a customised folder).
// What the write makes beside the file depends on its kind:
enum class WriteKind {
  kInPlace,      // the file's bytes changed where they lie: an undo record beside it
  kThroughCopy,  // the file's content replaced: a backup copy and a check record beside it
  kNewFile,      // a file made beside the name that then takes its place: the name's
                 // new file, or the new content of the file there (put into it through a copy)
};
// The answer, in order: an existing name that is no file (a folder; natively
// a device, a pipe or a socket), a file marked read-only, a read-only volume,
// then a folder marked read-only, where the record, the backup or the new file
// beside cannot be made (an in-place or copy write of a name that does not
// exist is refused by the system, not here). `status` is E_ACCESSDENIED, the
// system's write-protected error (0x80070013) on a read-only volume; `why`
// the words every writer and tool gives: "is a folder, not a file", "not a
// regular file", "access denied: a read-only file", "the volume is
// read-only", "its folder is read-only: " and what cannot be made there.
struct WriteRefusal {
  enum Cause { kNone, kNotAFile, kReadOnlyFile, kReadOnlyVolume, kReadOnlyFolder };
  Cause cause = kNone;
  int32_t status = 0;
  std::wstring why;
  explicit operator bool() const { return cause != kNone; }
};
WriteRefusal RefuseWrite(const wchar_t* path, WriteKind kind);
// The marks the answer reads, which FileOpen also keeps (see there): the file
// at `path` exists and is marked read-only; the folder `path` is in (the
// current folder for a bare name) is marked read-only.
bool FileIsReadOnly(const wchar_t* path);
bool FolderIsReadOnly(const wchar_t* path);
bool FileGetSize(const wchar_t* path, uint64_t& size);

// The calling thread's last system error (errno natively, GetLastError on
// Windows), taken right after the call that failed, and the system's words
// for an error ("Too many open files", "Sharing violation"), without a
// closing full stop; "error N" where the system has none.
unsigned long LastSystemError();
std::wstring SystemErrorText(unsigned long error);

// Makes what was written into the file durable (it reaches the disk before
// the call returns): fsync natively, FlushFileBuffers on Windows (the handle
// must have been opened for writing there).
bool FileFlush(FileHandle file);
// Natively: starts the system's writing of the `n` bytes of `file` from
// `from` to the disk, and returns without waiting for it, so that the disk
// works while the program goes on and a later FileFlush has less to wait for.
// Elsewhere nothing. Durability is FileFlush's alone.
bool FileStartWriting(FileHandle file, uint64_t from, uint64_t n);
// Natively: waits for the writing of those bytes to the disk, then lets the
// system's cache drop their pages: a file written once and not read again
// soon (a backup) does not push the user's files out of the cache. False
// when the writing failed: the system reports a write-back error once, so
// the caller must fail the file then (its later FileFlush succeeds).
// Elsewhere nothing.
bool FileDropWritten(FileHandle file, uint64_t from, uint64_t n);
// Opens the existing file at `path` and makes its content durable (FileFlush).
bool FileFlushPath(const wchar_t* path);
// Makes the entries of the folder `path` is in durable: a file made, renamed
// or removed there survives a power cut once this returns. Natively the
// folder is opened and fsync'd; on Windows it is opened as a folder
// (FILE_FLAG_BACKUP_SEMANTICS) and its handle flushed (FlushFileBuffers),
// which Wine makes an fsync of the folder.
bool FolderFlush(const wchar_t* path);
// The folder part of a path: "." for a bare name (the current folder), the
// root for a name right under it, "C:\" for "C:\name".
std::wstring FolderOf(const wchar_t* path);

// The file `path` names with its symbolic links followed (natively a chain of
// links, in the form `path` was given in where it can be: a relative path
// stays relative; on Windows the name the system resolves the file to, every
// reparse point followed, and under Wine every Unix link, which Wine does not
// show as a reparse point); `path` itself when it is no link or cannot be
// followed.
std::wstring FollowLinks(const wchar_t* path);
// True when `path` names a regular file itself: no symbolic link (or reparse
// point, or under Wine a name the system resolves to another), no folder, no
// device.
bool IsPlainFile(const wchar_t* path);
// The identity of an open file, the same for each of its names: natively the
// device and inode (`runtime` 1), on Windows the volume serial and the file
// index (`runtime` 2; Wine gives the inode as the file index).
struct FileIdentity {
  uint64_t runtime = 0, volume = 0, index = 0;
  bool operator==(const FileIdentity& o) const {
    return runtime == o.runtime && volume == o.volume && index == o.index;
  }
};
bool GetFileIdentity(FileHandle file, FileIdentity& identity);

// The test switch over every operation of the file layer that changes what is
// on the disk (create, write, truncate, flush, flushdir, rename, delete). With
// VOG_FILE_LOG=PATH set, each one appends a line "N KIND PATH" to PATH before
// it is done (N counts them from 1 in this process); with VOG_FILE_FAULT=N,
// the process ends at once (status 86, as if killed) instead of doing the Nth,
// after logging "N stop KIND PATH". With VOG_FILE_PAUSE=N as well as the log,
// the process, before doing its Nth, appends "N pause KIND PATH" to the log
// and waits (whatever it holds, a write lock too) until a file named as the
// log with ".go" added exists, polling every 10 ms; after some 120 s without
// it it goes on, so that a test that fails to make it never hangs. With
// VOG_FILE_FAIL=N, the Nth is logged as "N fail KIND PATH" and the answer is
// false: a folder's flush (FolderFlush) then fails as the system's would
// (the other operations do their change whatever the answer). None of them
// is set in normal use. Writers outside the file layer note their own
// changes with it.
bool NoteFileChange(const char* kind, const wchar_t* path);

// The one-writer-at-a-time lock of a file, held from the constructor until
// destruction over a whole read-modify-write: an exclusive lock of one byte
// far past any content (at 2^62), taken on the file itself (its links
// followed, so every name of it shares one lock): natively an open file
// description lock (fcntl F_OFD_SETLK), in the Windows build LockFileEx on a
// handle that may write the file's attributes, which Wine makes an exclusive
// POSIX lock of the same byte, so that the native programs and those under
// Wine, of one Wine server or of several, see each other's.
// A lock belongs to one writer: any other writer asking for it is refused at
// once (Held false), another thread of this process as another process is;
// on Windows also when the file is open without sharing (a writer of an older
// kind). A writer that holds it over its read and then calls a write passes
// its lock on (RewriteBoxFile, SafeWrite) instead of asking again.
// A lock the system refuses (natively a volume without locks, ENOLCK or
// EINVAL; a read-only volume; a file that cannot be opened for another
// reason) is not held either: the write is refused, in the words of Why. Only
// a file that does not exist (or a name that is no file's: a folder, a name
// too long, not valid), or that this user may not open for writing, has no
// lock to take: Held, and the write meets the system's own answer, in its
// own words, there.
// Taken afresh, it first mends what an interrupted write left beside the file
// (MendInterruptedWrite).
// VOG_LOCK_FAULT (tests only) makes the system refuse every lock: natively
// with the error it names ("ENOLCK" or "EINVAL"), on Windows as a lock the
// volume does not support.
class WriteLock {
 public:
  explicit WriteLock(const wchar_t* path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool Held() const { return held_; }
  // Why the lock is not held, in words: another writer (BusyText), "the
  // volume is read-only", or the system refusing the lock; empty when held.
  const std::wstring& Why() const { return why_; }
  // The result of a write refused for want of the lock: KV_E_SHARINGVIOLATION
  // while another writer holds it, the system's write-protected error
  // (0x80070013) on a read-only volume, E_ACCESSDENIED when the system refuses
  // it (all "output not written"); S_OK when held.
  int32_t Refusal() const { return refusal_; }
  // True when the lock is held on the file at `path` (its links followed).
  bool Covers(const wchar_t* path) const;
  // The identity of the file the lock is held on (see GetFileIdentity); false
  // when no lock was taken (Held without a lock: nothing to compare).
  bool Identity(FileIdentity& identity) const;
  // What taking the lock found and mended: an interrupted write's records
  // beside the file (RecoverInterruptedWrite's sentence), or empty.
  const std::wstring& Mended() const { return mended_; }
  // True when a writer of this process holds the lock of `path` (a write of
  // its own is under way).
  static bool HeldHere(const wchar_t* path);
  // The words of a refusal: "another program is writing PATH now; try again
  // when it is done".
  static std::wstring BusyText(const wchar_t* path);

 private:
  std::wstring path_, mended_, why_;
  FileHandle file_;
  int32_t refusal_ = 0;
  bool held_ = false;
};

// True when the record `record` beside the file `path` may be applied to it:
// natively its owner is the running user or the file's owner, and neither
// its group nor others may write it (records are made mode 0600). A record
// planted by anyone else is named and left. On Windows every record passes:
// the DACL a record is made with keeps other users out, and Wine shows no
// file's owner to check it by.
bool RecordIsTrusted(const wchar_t* record, const wchar_t* path);

}  // namespace fileutil
