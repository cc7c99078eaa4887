// A write into a user's file that survives a kill, a power cut and a second
// writer. SafeWrite owns its steps:
// - begin: the writer's lock (WriteLock), what an earlier interrupted write
//   left beside the file put right (RecoverInterruptedWrite), then a record of
//   what the write will replace: a backup copy of the whole file, or for an
//   in-place write an undo record of the bytes it may overwrite. The record is
//   written under "<path>.vog-partial", flushed, renamed to its own name and
//   the folder flushed, all before the first byte of the file changes;
// - end: the new content flushed, then the record removed and the folder
//   flushed, before success is reported;
// - undo: the record's bytes put back into the file, flushed, the record
//   removed.
// The records are made for the running user alone, with the file's owner,
// group and mode natively (FileCreatePrivate).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "kvportable.h"
#include "kvresult.h"

namespace fileutil {

// The names beside `path` of an unfinished record, of a backup copy and of an
// undo record: "<path>.vog-partial", "<path>.vog-backup", "<path>.vog-undo".
std::wstring PartialRecordPath(const std::wstring& path);
std::wstring BackupPath(const std::wstring& path);
std::wstring UndoRecordPath(const std::wstring& path);

// Mends the file at `path` when an interrupted write left a record beside it
// (and no writer holds it now): an unfinished record is removed (the file was
// not touched yet); a backup copy's bytes, or an undo record's, are put back
// into the file, flushed, and the record removed. Says what it did, or where
// the original is kept when it could not be put back, in one sentence given
// to the recovery reporter and returned; empty when there was nothing to do.
// The file layer asks it whenever it opens an existing file, so that every
// reader and writer meets a mended file.
std::wstring RecoverInterruptedWrite(const wchar_t* path);

// The mending itself, done by a WriteLock as it is taken (the caller then
// holds the lock): what RecoverInterruptedWrite describes.
std::wstring MendInterruptedWrite(const wchar_t* path);

// Where RecoverInterruptedWrite's sentences go: by default a line on the
// standard error stream, "vog: SENTENCE".
typedef void (*RecoveryReporter)(const std::wstring& sentence);
void SetRecoveryReporter(RecoveryReporter report);

// Copies every byte of the file at `from` over the file at `to` from its start
// and cuts `to` to that length; `to` is opened as it stands (through a
// symbolic link, the same file for every hard link). `opened` tells whether
// `to` was opened, and so may have been written. KV_E_DISKFULL when the
// volume is full, E_FAIL otherwise.
HRESULT CopyFileOver(const wchar_t* from, const wchar_t* to, bool* opened = nullptr);

class SafeWrite {
 public:
  explicit SafeWrite(const wchar_t* path);
  // A write begun and not ended is undone.
  ~SafeWrite();
  SafeWrite(const SafeWrite&) = delete;
  SafeWrite& operator=(const SafeWrite&) = delete;

  // Begins a write through a copy: the whole file copied to BackupPath. A
  // failure (Why says why when it is not the system's: another writer, a
  // record that cannot be put right) leaves the file as it was.
  HRESULT BeginCopy();
  // Begins an in-place write that may change the bytes in `ranges` (from,
  // to) and the file's length: those bytes and the length go to an undo
  // record (in a folder marked read-only, where no file may be made, they are
  // held in memory: a failed write is undone, a killed one is not).
  HRESULT BeginInPlace(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
  // Ends the write, `written` telling how it went (the file closed by the
  // writer). After success: the file flushed, then the record given up; a
  // record that cannot be given up undoes the write and fails it (no second
  // copy is left behind unreported). After a failure: undone, and `written`
  // answered.
  HRESULT End(HRESULT written);

  // The backup copy, to read the original's bytes from while writing.
  const std::wstring& Backup() const { return record_; }
  // Why Begin refused, in words; empty for the system's own failures.
  const std::wstring& Why() const { return why_; }
  // After a failed End: the record still holding the original, when it could
  // not be put back.
  const std::wstring& Kept() const { return kept_; }

 private:
  HRESULT Begin(bool copy, const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
  bool Undo();
  void Hold();
  void Release();

  std::wstring path_, record_, why_, kept_;
  // An in-place write's bytes where no record can be made beside the file (a
  // folder marked read-only): held in memory, with the file's length.
  std::vector<std::pair<uint64_t, std::vector<char>>> memory_;
  uint64_t oldSize_ = 0;
  WriteLock* lock_ = nullptr;
  FileHandle hold_;  // the record, open while the write runs: a write under way
  bool begun_ = false;
};

}  // namespace fileutil
