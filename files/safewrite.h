// A write into a user's file that survives a kill, a power cut and a second
// writer, and the mending of one that was interrupted. SafeWrite owns the
// steps:
// - begin: the writer's lock (WriteLock, which mends what an earlier
//   interrupted write left, MendInterruptedWrite), the file opened once and
//   checked to be the file locked (every later step goes through that
//   handle, never the name), then a record of what the
//   write will replace, on the disk before the first byte of the file changes:
//   for an in-place write an undo record ("NAME.vog-undo") holding the bytes
//   it may overwrite; for a write through a copy a plain copy of the whole
//   file ("NAME.vog-backup", which a user may copy back by hand) and a check
//   record ("NAME.vog-check"). A record is written as "NAME.vog-partial",
//   flushed, renamed to its own name and the folder flushed; the backup is
//   made before its check record (in the same read of the file as the old
//   content's hashes), flushed and its folder flushed. Where the new content
//   is known beforehand (a plan), a file that grows is first given its new
//   length;
// - end: the new content flushed, then the records removed and the folder
//   flushed, before success is reported; after a failure, put back.
// A record proves itself: a header with its kind, the identity of the file it
// was made for (the inode natively, the file index on Windows: not the device
// or volume number, which changes when a disk is attached again) and the
// file's lengths, an undo record's ranges with their old bytes and, with a
// plan, their planned new bytes, a check record's hashes by page (4 KiB) of
// the file's old content and, with a plan, of its new content, and a checksum
// over all of it. It is put back only when it is whole, made for this file
// (its index, then its content), and the file still holds, part by part, its
// old or its new content and nothing else, at the old or the new length (the
// states its write leaves); see MendInterruptedWrite.
// The writes are ordered so that a kill or a power cut leaves only such
// states: the length changes once, a file that grows being given its new
// length before any byte of its content, one that shrinks being cut only once
// its content is flushed, and the cut flushed in turn; through a copy, the
// content is written from the start in whole pages (the grain a kill or a
// power cut leaves of a write).
// Records are made for the running user alone: natively with the file's
// owner and group and mode 0600 (FileCreatePrivate), and a record another
// user made, or one others may change, is never applied (RecordIsTrusted).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "filestream.h"
#include "kvportable.h"
#include "kvresult.h"
#include "mend.h"
#include "record.h"

namespace fileutil {

// Copies every byte of the file at `from` over the file at `to` from its start
// and cuts `to` to that length, once the bytes are on the disk (the order a
// write through a copy keeps: SafeWrite::BeginCopy); `to` is opened as it
// stands (through a symbolic link, the same file for every hard link).
// KV_E_DISKFULL when the volume is full, E_FAIL otherwise.
HRESULT CopyFileOver(const wchar_t* from, const wchar_t* to);

// Puts the bytes of the file at `from` into the file at `path` itself, as a
// rewrite through a copy does: the file stays the same file (a symbolic link
// still leads to it, every hard link names the new content, its mode, owner
// and group stay), its original bytes kept in a backup beside it (SafeWrite)
// until the new content is complete and flushed, and put back when the copy
// fails. KV_E_DISKFULL when the volume is full, E_FAIL for other failures,
// with the file as it was; `keptBackup` names the backup only when the
// original's bytes could not be put back and stay there. `why` gives the
// words of a refusal before anything was written (another writer holds the
// file, a record of an interrupted write is in the way).
HRESULT CopyIntoFile(const wchar_t* from, const wchar_t* path, std::wstring* keptBackup = nullptr,
                     std::wstring* why = nullptr);

// The new content of a write, produced before the file changes so that its
// record can tell it: writes the content from its first byte into `out`; a
// forward seek of `out` passes over bytes that keep their old value.
typedef std::function<bool(std::ostream& out)> NewContent;
// The new content of a write through a copy, made from the old: the same,
// the old content read from `old` (from its start, by seeks anywhere), which
// comes from the read of the file that makes its backup.
typedef std::function<bool(std::istream& old, std::ostream& out)> CopyContent;

// The file a write writes through: the file SafeWrite opened as it began (it
// owns it, as a database's pager owns its file), from its start. In place
// (OpenInPlace) it reads anywhere, and writes only where the write's undo
// record can put the old bytes back: inside the ranges the write was begun
// with, and past the old length up to the planned new one (without a plan,
// any length). A write or a cut elsewhere, or past the planned length, is
// refused: the stream fails, the file keeps its bytes there, and the write is
// undone at its End. Through a copy (OpenCopy) it writes anywhere.
class InPlaceFile : public fstream {
 public:
  // Sends pending output, then cuts the file to `size` bytes once that output
  // is on the disk (see StreamBuffer::Truncate); refused past the planned
  // length, or when a byte cut lies outside the ranges.
  bool Truncate(uint64_t size) { return GetBuffer() && GetBuffer()->Truncate(size); }
  // True once a write or a cut outside the write's bounds was refused.
  bool Refused() { return GetBuffer() && GetBuffer()->Refused(); }
};

class SafeWrite {
 public:
  // `held`: the caller's own lock of the file (it holds it over its read),
  // which the write then works under instead of asking for it again.
  explicit SafeWrite(const wchar_t* path, const WriteLock* held = nullptr);
  // A write begun and not ended is undone; the file is closed.
  ~SafeWrite();
  SafeWrite(const SafeWrite&) = delete;
  SafeWrite& operator=(const SafeWrite&) = delete;

  // The refusal of a write of `kind` before anything is made, the part of
  // every Begin that answers "may this file be written, and why not": the
  // lock (another writer, a read-only volume), the file layer's one answer
  // (RefuseWrite: a read-only file, a folder marked read-only where the
  // record or the backup must be made...), then the record of an interrupted
  // write in the way; Why gives the words, Refused the cause where it is the
  // one answer's. It then opens the file (see below), which the Begin that
  // follows writes through, unless CopyTo read the file's bytes through it
  // first. Begin asks it again (a second Check keeps the lock and the handle
  // it holds). S_OK when the write may begin.
  HRESULT Check(WriteKind kind);
  // After Check: copies every byte of the file, read through the handle the
  // write opened, over the file at `to` from its start (CopyFileOver's
  // order), so that a writer's copy comes from the file this write locked and
  // not from whatever the name holds. The handle is closed after it (a
  // writer working on the copy may open the file meanwhile): Begin opens the
  // file again, and refuses one that is no longer the file locked.
  // KV_E_DISKFULL when the volume is full.
  HRESULT CopyTo(const wchar_t* to);
  // After Check: false when the file could not be opened for writing (its
  // record would be made, and every write into it fail).
  bool Writable() const { return writable_; }
  // The one answer's cause of the last refusal (kNone for other refusals).
  WriteRefusal::Cause Refused() const { return refused_; }
  // Every Begin opens the file, under the lock, once: the write, its record
  // and End's flush all go through that one handle, never through the name
  // again, so that a file renamed over the name meanwhile (a sync client, an
  // editor's save) is never written. A file that is not the one locked (one
  // renamed over the name between the lock and the open) is refused
  // (KV_E_SHARINGVIOLATION, Why says so) before anything is written.
  // Begins a write through a copy: the whole file copied to BackupPath. With
  // `planned`, the record tells the new content (see NewContent), so that a
  // write interrupted once it is complete is kept, and a file changed since by
  // another program is told from one this write left half written; without,
  // the record only proves its file and old content, and an interrupted write
  // that had begun is never put back (see MendInterruptedWrite). The writer
  // writes the new content from the file's start, through a stream whose
  // buffer is a multiple of the page (its writes are whole pages), and cuts
  // the file last (InPlaceFile::Truncate, CopyFileOver). A failure (Why says why
  // when it is not the system's: another writer, a record in the way, a
  // folder marked read-only: Check) leaves the file as it was.
  HRESULT BeginCopy(const NewContent& planned = NewContent());
  // The same, the new content made from the old (see CopyContent): the file
  // is read once before it changes.
  HRESULT BeginCopy(const CopyContent& planned);
  // The same, the new content being the file at `source`.
  HRESULT BeginCopyOf(const wchar_t* source);
  // Begins an in-place write that may change the bytes in `ranges` (from, to)
  // and the file's length: those bytes and the length go to an undo record,
  // with `planned` the new bytes of the ranges and of a file that grows too
  // (so that mending checks the file byte by byte). A plan that changes or
  // cuts a byte outside the ranges is refused (E_FAIL) before the file
  // changes. Without `planned`, an interrupted write that had begun is never
  // put back by mending (see MendInterruptedWrite). Refused in a folder
  // marked read-only (Check): no record can be made there, and none is held
  // in memory alone (a killed write could not be undone). The write goes
  // through OpenInPlace's file, or through the caller's own handle (the RIFF
  // writers), which nothing bounds.
  HRESULT BeginInPlace(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                       const NewContent& planned = NewContent());
  // Begins an in-place write of what `planned` changes inside `ranges`: the
  // plan runs once, its bytes are held in memory and compared with the
  // file's, and the undo record and the write's bounds are only the
  // stretches where they differ (stretches a few hundred bytes apart joined),
  // the bytes a file that shrinks loses, and those a file that grows gains.
  // The bytes the plan passes over (a forward seek) keep their old value and
  // are neither read nor recorded. WriteChanges then writes exactly those
  // stretches. In place, checking only what the write changes is enough: the
  // write changes only its ranges and the length, and mending writes only
  // them, so another program's change outside them is never undone; the
  // ranges' old and planned bytes and the length are all the check needs (see
  // MendInterruptedWrite). A tag write into a large file then records and
  // writes a few kilobytes, not every table of its 'moov'. Refused as
  // BeginInPlace, and E_INVALIDARG without a plan.
  HRESULT BeginChanges(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, const NewContent& planned);
  // After BeginChanges: writes the planned bytes of the stretches that change
  // through OpenInPlace's file, then cuts a file that shrinks (once those
  // bytes are on the disk); the result for End (KV_E_DISKFULL when the volume
  // is full, E_FAIL for other failures).
  HRESULT WriteChanges();
  // After BeginInPlace: the file, as opened when the write began (see
  // InPlaceFile); owned here, closed by End at the latest. Null when no
  // in-place write is begun or the file cannot be written.
  InPlaceFile* OpenInPlace();
  // After BeginCopy or BeginCopyOf: the same, for the new content written
  // from the file's start (and cut last: InPlaceFile::Truncate).
  InPlaceFile* OpenCopy();
  // After BeginCopy or BeginCopyOf: every byte of the file at `source` copied
  // over the file from its start, and the file cut to that length once the
  // bytes are written (the order of CopyFileOver); the result for End.
  HRESULT CopyFrom(const wchar_t* source);
  // True when `other` is an open handle of the file this write owns (the one
  // it opened as it began, and locked): a reader of the old bytes opened by
  // name proves it reads the same file.
  bool Owns(FileHandle other) const;
  // Ends the write, `written` telling how it went (the file of OpenInPlace or
  // OpenCopy is closed here, and a failure to send its last bytes or a
  // refused write fails the write). After success: the file flushed through
  // the write's handle, then the records removed (a record that cannot be
  // removed undoes the write and fails it) and their folder flushed (a
  // failure there leaves the write standing: see End). After a failure:
  // undone, and `written` answered.
  HRESULT End(HRESULT written);

  // The backup copy, to read the original's bytes from while writing.
  const std::wstring& Backup() const { return backup_; }
  // Why Begin refused, in words; empty for the system's own failures.
  const std::wstring& Why() const { return why_; }
  // After a failed End: the record still holding the original, when it could
  // not be put back.
  const std::wstring& Kept() const { return kept_; }

 private:
  HRESULT Begin(bool copy, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, const NewContent& planned,
                const CopyContent& copied, bool changesOnly = false);
  // Opens the file the lock is held on (target_), checked to be that file.
  HRESULT OpenTarget();
  InPlaceFile* OpenFile(bool guarded);
  void CloseTarget();
  bool Undo();
  // The record kept open while the write runs: on Windows a second program
  // cannot remove it.
  void KeepRecordOpen();
  void LetRecordGo();

  std::wstring path_, base_, record_, backup_, why_, kept_;
  WriteLock* lock_ = nullptr;
  const WriteLock* held_ = nullptr;
  FileHandle open_;
  // The file, opened once as the write begins; writable_ when it could be
  // opened for writing (else for reading: the record is made, and every
  // write into it fails).
  FileHandle target_;
  bool writable_ = false;
  bool begun_ = false;
  WriteRefusal::Cause refused_ = WriteRefusal::kNone;
  // Where the write may touch the file (InPlaceFile): the ranges in order and
  // the old and the planned length.
  std::vector<std::pair<uint64_t, uint64_t>> guard_;
  uint64_t oldSize_ = 0, limit_ = 0;
  // After BeginChanges: where each changed stretch begins, and its new bytes.
  bool changesOnly_ = false;
  std::vector<std::pair<uint64_t, std::string>> changes_;
  std::unique_ptr<InPlaceFile> file_;
};

}  // namespace fileutil
