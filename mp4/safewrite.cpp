// The protected write into a user's file and the mending of an interrupted one.
#include "safewrite.h"

#include <cstdio>
#include <cstring>

#include "textencoding.h"

namespace fileutil {

std::wstring PartialRecordPath(const std::wstring& path) { return path + L".vog-partial"; }
std::wstring BackupPath(const std::wstring& path) { return path + L".vog-backup"; }
std::wstring UndoRecordPath(const std::wstring& path) { return path + L".vog-undo"; }

namespace {

// An undo record: this tag, the file's length before the write, then runs of
// (offset, length, the bytes that were there), numbers as 8 little-endian
// bytes.
const char kUndoTag[8] = {'V', 'O', 'G', 'U', 'N', 'D', 'O', '1'};

HRESULT WriteFailure() { return LastWriteFoundDiskFull() ? KV_E_DISKFULL : E_FAIL; }

bool WriteAll(FileHandle file, const void* bytes, uint32_t count) {
  uint32_t written = 0;
  return FileWrite(file, bytes, count, written) && written == count;
}

bool ReadAll(FileHandle file, void* bytes, uint32_t count) {
  uint32_t got = 0;
  return FileRead(file, bytes, count, got) && got == count;
}

bool WriteNumber(FileHandle file, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return WriteAll(file, bytes, 8);
}

bool ReadNumber(FileHandle file, uint64_t& value) {
  unsigned char bytes[8];
  if (!ReadAll(file, bytes, 8)) return false;
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return true;
}

// Copies `size` bytes of `from` at `at` to where `to` stands. With
// `changedOnly` (`to` open for reading too), a block that `to` already holds
// is not written again: putting back what a failed write never reached
// writes nothing. With `compareOnly` nothing is written: false when `to`
// holds other bytes.
bool CopyRange(FileHandle from, uint64_t at, uint64_t size, FileHandle to, bool changedOnly = false,
               bool compareOnly = false) {
  if (compareOnly) changedOnly = true;
  uint64_t position = 0, there = 0;
  if (!FileSeek(from, int64_t(at), kSeekBegin, position)) return false;
  if (changedOnly && !FileSeek(to, 0, kSeekCurrent, there)) return false;
  std::vector<char> block(size_t(size < (1u << 20) ? size : (1u << 20))), held(changedOnly ? block.size() : 0);
  for (uint64_t left = size; left > 0;) {
    const uint32_t step = uint32_t(left < block.size() ? left : block.size());
    if (!ReadAll(from, block.data(), step)) return false;
    uint32_t got = 0;
    const bool same = changedOnly && FileRead(to, held.data(), step, got) && got == step &&
                      std::memcmp(held.data(), block.data(), step) == 0;
    if (changedOnly && !FileSeek(to, int64_t(there), kSeekBegin, position)) return false;
    if (!same && (compareOnly || !WriteAll(to, block.data(), step))) return false;
    there += step;
    if (changedOnly && !FileSeek(to, int64_t(there), kSeekBegin, position)) return false;
    left -= step;
  }
  return true;
}

// Copies every byte of `from` over `to` from its start and cuts `to` to that
// length.
HRESULT CopyOver(FileHandle from, FileHandle to) {
  uint64_t at = 0;
  if (!FileSeek(from, 0, kSeekBegin, at) || !FileSeek(to, 0, kSeekBegin, at)) return E_FAIL;
  std::vector<char> block(1u << 20);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0, written = 0;
    if (!FileRead(from, block.data(), uint32_t(block.size()), got)) return E_FAIL;
    if (got == 0) break;
    if (!FileWrite(to, block.data(), got, written) || written != got) return WriteFailure();
    total += got;
  }
  return FileTruncate(to, total) ? S_OK : E_FAIL;
}

// Puts an undo record's bytes back into the file at `path` and gives it its
// old length, flushed; with `compareOnly`, only tells whether the file holds
// them already (a write that failed before it changed a byte, such as one
// the file would not be opened for).
bool ApplyUndo(const wchar_t* record, const wchar_t* path, bool compareOnly = false) {
  const FileHandle in = FileOpen(record, kGenericRead, kFileShareRead, kOpenExisting, kFlagsSequentialScan);
  if (in == InvalidFileHandle()) return false;
  bool ok = false;
  char tag[8];
  uint64_t oldSize = 0;
  if (ReadAll(in, tag, 8) && std::memcmp(tag, kUndoTag, 8) == 0 && ReadNumber(in, oldSize)) {
    const FileHandle out = compareOnly
                               ? FileOpen(path, kGenericRead, kFileShareRead, kOpenExisting, kFlagsNormal)
                               : FileOpen(path, kGenericRead | kGenericWrite, 0, kOpenExisting, kFlagsNormal);
    if (out != InvalidFileHandle()) {
      ok = true;
      for (;;) {
        uint64_t offset = 0, length = 0, at = 0, here = 0;
        uint32_t got = 0;
        unsigned char probe;
        // The end of the record: no further run.
        if (!FileSeek(in, 0, kSeekCurrent, here) || !FileRead(in, &probe, 1, got)) {
          ok = false;
          break;
        }
        if (got == 0) break;
        if (!FileSeek(in, int64_t(here), kSeekBegin, at) || !ReadNumber(in, offset) || !ReadNumber(in, length) ||
            !FileSeek(in, 0, kSeekCurrent, here) || !FileSeek(out, int64_t(offset), kSeekBegin, at) ||
            !CopyRange(in, here, length, out, true, compareOnly)) {
          ok = false;
          break;
        }
      }
      uint64_t size = 0;
      ok = ok && FileSeek(out, 0, kSeekEnd, size) &&
           (compareOnly ? size == oldSize : (size == oldSize || FileTruncate(out, oldSize)) && FileFlush(out));
      if (!FileClose(out)) ok = false;
    }
  }
  FileClose(in);
  return ok;
}

// Copies the backup back into the file at `path`, flushed.
bool ApplyBackup(const wchar_t* backup, const wchar_t* path) {
  return SUCCEEDED(CopyFileOver(backup, path)) && FileFlushPath(path);
}

// True when the file at `path` holds the backup's bytes, and no more.
bool HoldsBackup(const wchar_t* backup, const wchar_t* path) {
  const FileHandle in = FileOpen(backup, kGenericRead, kFileShareRead, kOpenExisting, kFlagsSequentialScan);
  if (in == InvalidFileHandle()) return false;
  const FileHandle file = FileOpen(path, kGenericRead, kFileShareRead, kOpenExisting, kFlagsSequentialScan);
  uint64_t size = 0, fileSize = 0, at = 0;
  const bool same = file != InvalidFileHandle() && FileSeek(in, 0, kSeekEnd, size) &&
                    FileSeek(file, 0, kSeekEnd, fileSize) && size == fileSize &&
                    FileSeek(file, 0, kSeekBegin, at) && CopyRange(in, 0, size, file, true, true);
  if (file != InvalidFileHandle()) FileClose(file);
  FileClose(in);
  return same;
}

bool EndsWith(const std::wstring& text, const wchar_t* end) {
  const size_t n = std::wcslen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A record's own name: records of records are never looked for.
bool IsRecordName(const std::wstring& path) {
  return EndsWith(path, L".vog-partial") || EndsWith(path, L".vog-backup") || EndsWith(path, L".vog-undo");
}

// Puts a record (a backup copy or an undo record, by its name) back into the
// file at `path`, flushed; true also when the file holds its bytes already
// (a write that could not change the file, such as one it would not be
// opened for).
bool PutBack(const std::wstring& record, const wchar_t* path) {
  if (EndsWith(record, L".vog-undo"))
    return ApplyUndo(record.c_str(), path) || ApplyUndo(record.c_str(), path, true);
  return ApplyBackup(record.c_str(), path) || HoldsBackup(record.c_str(), path);
}

// Removes a record that is no longer needed, the folder entry's removal
// flushed.
bool RemoveRecord(const std::wstring& record, const wchar_t* path) {
  if (!FileDelete(record.c_str())) return false;
  FolderFlush(path);
  return true;
}

void ReportToStderr(const std::wstring& sentence) {
  std::string text;
  WideToUtf8(sentence, text);
  std::fprintf(stderr, "vog: %s\n", text.c_str());
  std::fflush(stderr);
}

RecoveryReporter& Reporter() {
  static RecoveryReporter report = ReportToStderr;
  return report;
}

// Set while this thread mends a file: the file layer's opens of the file and
// its records then pass the check by.
thread_local bool recovering = false;

}  // namespace

void SetRecoveryReporter(RecoveryReporter report) { Reporter() = report ? report : ReportToStderr; }

HRESULT CopyFileOver(const wchar_t* from, const wchar_t* to, bool* opened) {
  if (opened) *opened = false;
  const FileHandle source = FileOpen(from, kGenericRead, kFileShareRead, kOpenExisting, kFlagsSequentialScan);
  if (source == InvalidFileHandle()) return E_FAIL;
  const FileHandle target = FileOpen(to, kGenericWrite, 0, kOpenExisting, kFlagsNormal);
  HRESULT hr = E_FAIL;
  if (target != InvalidFileHandle()) {
    if (opened) *opened = true;
    hr = CopyOver(source, target);
    if (!FileClose(target) && SUCCEEDED(hr)) hr = WriteFailure();
  }
  FileClose(source);
  return hr;
}

std::wstring RecoverInterruptedWrite(const wchar_t* path) {
  if (!path) return std::wstring();
  const std::wstring file(path);
  if (IsRecordName(file)) return std::wstring();
  if (!FileExists(PartialRecordPath(file).c_str()) && !FileExists(BackupPath(file).c_str()) &&
      !FileExists(UndoRecordPath(file).c_str()))
    return std::wstring();
  // A write of this process's own is under way: its records are no leftovers.
  if (WriteLock::HeldHere(path)) return std::wstring();
  // The lock mends the file as it is taken (MendInterruptedWrite); another
  // program that holds it is writing, and its records are no leftovers.
  const WriteLock lock(path);
  return lock.Mended();
}

std::wstring MendInterruptedWrite(const wchar_t* path) {
  if (!path || recovering) return std::wstring();
  const std::wstring file(path);
  if (IsRecordName(file)) return std::wstring();
  const std::wstring partial = PartialRecordPath(file), backup = BackupPath(file), undo = UndoRecordPath(file);
  const bool hasPartial = FileExists(partial.c_str()), hasBackup = FileExists(backup.c_str()),
             hasUndo = FileExists(undo.c_str());
  if (!hasPartial && !hasBackup && !hasUndo) return std::wstring();
  recovering = true;
  std::wstring sentence;
  // An unfinished record: the write had not touched the file yet.
  if (hasPartial) RemoveRecord(partial, path);
  const std::wstring& record = hasUndo ? undo : backup;
  if (hasUndo || hasBackup) {
    // A record another process keeps open is that of a write under way (on
    // Windows, where the lock is the share modes).
    const FileHandle probe = FileOpen(record.c_str(), kGenericRead, 0, kOpenExisting, kFlagsNormal);
    if (probe != InvalidFileHandle()) {
      FileClose(probe);
      const bool back = PutBack(record, path);
      const bool gone = back && RemoveRecord(record, path);
      sentence = gone ? file + L" was left unfinished by an interrupted write; its earlier content was put back "
                               L"from " + record
                 : back ? file + L" was left unfinished by an interrupted write; its earlier content was put back "
                                 L"from " + record + L", which could not be removed"
                        : file + L" may be damaged by an interrupted write; its earlier content is kept in " +
                              record + (hasUndo ? L" (the next write puts it back)" : L"");
    }
  }
  recovering = false;
  if (!sentence.empty()) Reporter()(sentence);
  return sentence;
}

SafeWrite::SafeWrite(const wchar_t* path) : path_(path ? path : L""), hold_(InvalidFileHandle()) {}

SafeWrite::~SafeWrite() {
  if (begun_) End(E_FAIL);
  Release();
  delete lock_;
}

void SafeWrite::Hold() {
  hold_ = FileOpen(record_.c_str(), kGenericRead, kFileShareRead, kOpenExisting, kFlagsNormal);
}

void SafeWrite::Release() {
  if (hold_ != InvalidFileHandle()) FileClose(hold_);
  hold_ = InvalidFileHandle();
}

HRESULT SafeWrite::BeginCopy() { return Begin(true, {}); }

HRESULT SafeWrite::BeginInPlace(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  return Begin(false, ranges);
}

HRESULT SafeWrite::Begin(bool copy, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  why_.clear();
  kept_.clear();
  if (!lock_) {
    lock_ = new WriteLock(path_.c_str());
    if (!lock_->Held()) {
      delete lock_;
      lock_ = nullptr;
      why_ = WriteLock::BusyText(path_.c_str());
      return KV_E_SHARINGVIOLATION;
    }
  }
  // What an interrupted write left was put right as the lock was taken; a
  // record still there could not be.
  const std::wstring partial = PartialRecordPath(path_);
  record_ = copy ? BackupPath(path_) : UndoRecordPath(path_);
  for (const std::wstring& name : {partial, BackupPath(path_), UndoRecordPath(path_)})
    if (FileExists(name.c_str())) {
      why_ = name + L" is in the way: it holds what an interrupted write replaced; put it back over " + path_ +
             L" or remove it, then try again";
      return KV_E_FILEEXISTS;
    }
  const FileHandle source = FileOpen(path_.c_str(), kGenericRead, kFileShareRead, kOpenExisting, kFlagsSequentialScan);
  if (source == InvalidFileHandle()) return E_FAIL;
  if (!copy && FolderIsReadOnly(path_.c_str())) {
    // No file may be made in a folder marked read-only: the bytes are kept in
    // memory, which undoes a failed write but not a killed one.
    record_.clear();
    bool read = FileSeek(source, 0, kSeekEnd, oldSize_);
    for (const auto& range : ranges) {
      const uint64_t to = range.second < oldSize_ ? range.second : oldSize_;
      if (!read || to <= range.first) continue;
      uint64_t at = 0;
      memory_.push_back({range.first, std::vector<char>(size_t(to - range.first))});
      read = FileSeek(source, int64_t(range.first), kSeekBegin, at) &&
             ReadAll(source, memory_.back().second.data(), uint32_t(memory_.back().second.size()));
    }
    FileClose(source);
    if (!read) return E_FAIL;
    begun_ = true;
    return S_OK;
  }
  const FileHandle target = FileCreatePrivate(partial.c_str(), path_.c_str());
  HRESULT hr = E_FAIL;
  if (target != InvalidFileHandle()) {
    if (copy) {
      hr = CopyOver(source, target);
    } else {
      uint64_t size = 0;
      hr = FileSeek(source, 0, kSeekEnd, size) && WriteAll(target, kUndoTag, 8) && WriteNumber(target, size)
               ? S_OK
               : WriteFailure();
      for (const auto& range : ranges) {
        if (FAILED(hr)) break;
        const uint64_t to = range.second < size ? range.second : size;
        if (to <= range.first) continue;
        if (!WriteNumber(target, range.first) || !WriteNumber(target, to - range.first) ||
            !CopyRange(source, range.first, to - range.first, target))
          hr = WriteFailure();
      }
    }
    if (SUCCEEDED(hr) && !FileFlush(target)) hr = WriteFailure();
    if (!FileClose(target) && SUCCEEDED(hr)) hr = WriteFailure();
    // Complete and on the disk: it takes its own name, and the folder entry
    // is made durable before the file is touched.
    if (SUCCEEDED(hr) && !FileMove(partial.c_str(), record_.c_str())) hr = E_FAIL;
    if (SUCCEEDED(hr) && !FolderFlush(path_.c_str())) hr = E_FAIL;
    if (FAILED(hr)) {
      FileDelete(FileExists(record_.c_str()) ? record_.c_str() : partial.c_str());
      FolderFlush(path_.c_str());
    }
  }
  FileClose(source);
  if (FAILED(hr)) return hr;
  Hold();
  begun_ = true;
  return S_OK;
}

bool SafeWrite::Undo() {
  Release();
  if (record_.empty()) {
    const FileHandle out = FileOpen(path_.c_str(), kGenericWrite, 0, kOpenExisting, kFlagsNormal);
    if (out == InvalidFileHandle()) return false;
    bool ok = true;
    for (const auto& kept : memory_) {
      uint64_t at = 0;
      ok = ok && FileSeek(out, int64_t(kept.first), kSeekBegin, at) &&
           WriteAll(out, kept.second.data(), uint32_t(kept.second.size()));
    }
    ok = ok && FileTruncate(out, oldSize_) && FileFlush(out);
    return FileClose(out) && ok;
  }
  if (PutBack(record_, path_.c_str()) && RemoveRecord(record_, path_.c_str())) return true;
  kept_ = record_;
  return false;
}

HRESULT SafeWrite::End(HRESULT written) {
  if (!begun_) return FAILED(written) ? written : E_FAIL;
  begun_ = false;
  Release();
  if (SUCCEEDED(written)) {
    // The new content reaches the disk before the record goes.
    if (FileFlushPath(path_.c_str()) && (record_.empty() || RemoveRecord(record_, path_.c_str()))) return S_OK;
    written = E_FAIL;
  }
  Undo();
  return written;
}

}  // namespace fileutil
