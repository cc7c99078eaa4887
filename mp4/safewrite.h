// A write into a user's file that survives a kill, a power cut and a second
// writer, and the mending of one that was interrupted. SafeWrite owns the
// steps:
// - begin: the writer's lock (WriteLock, which mends what an earlier
//   interrupted write left, MendInterruptedWrite), then a record of what the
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

namespace fileutil {

// The names beside `path` (after its symbolic links are followed, see
// RecordBase) of an unfinished record, of a backup copy, of a backup's check
// record and of an undo record: "<path>.vog-partial", "<path>.vog-backup",
// "<path>.vog-check", "<path>.vog-undo".
std::wstring PartialRecordPath(const std::wstring& path);
std::wstring BackupPath(const std::wstring& path);
std::wstring CheckRecordPath(const std::wstring& path);
std::wstring UndoRecordPath(const std::wstring& path);
// The name the records of a write into `path` are kept beside: the file a
// chain of symbolic links leads to (a record describes the file, not the name
// used), else `path` itself.
std::wstring RecordBase(const wchar_t* path);

// A failed write's result: KV_E_DISKFULL when the volume was full, E_FAIL
// otherwise.
HRESULT WriteFailure(bool diskFull);

// Mends the file at `path` when an interrupted write left records beside it,
// unless another program holds the file's lock (its write is under way: its
// records are no leftovers): takes the lock (WriteLock), which mends. The
// file layer asks it whenever it opens an existing file, so that every reader
// and writer meets a mended file. Says what it did or found in one sentence,
// also written to the standard error stream as "vog: SENTENCE"; empty when
// there was nothing to do.
std::wstring RecoverInterruptedWrite(const wchar_t* path);

// The mending itself, done by a WriteLock as it is taken (the caller holds
// the lock). Each record is read whole and checked first:
// - a record that neither the running user nor the file's owner made, or one
//   its group or others may write (RecordIsTrusted), is named and left with
//   every other record, and nothing is changed;
// - a file that cannot be written (a read-only volume, a user who may not
//   write it) is not mended: its records are named as not applied and left;
// - an unfinished record ("NAME.vog-partial") is removed when it holds nothing
//   the file does not (empty, or the start of a record of this file); another
//   file of that name is named and left;
// - a record that is cut, garbled, empty, a link, no regular file, or made for
//   another file is named and left, and nothing is changed;
// - a record of an earlier layout is named and left;
// - a backup alone (a write killed while it made its backup, before its check
//   record) is removed when the file holds every byte of it, else named and
//   left;
// - the file still as its write left it: wholly the old content (the write had
//   not begun) or wholly the new (it had ended), the records are removed and
//   the file kept; old and new, part by part, the record is put back, and
//   removed;
// - any other file (changed since by another program) is kept as it is, and
//   the record left: "NAME was changed after an interrupted write; its earlier
//   content is in RECORD; nothing was put back".
// What "old and new" means, and so what a change by another program can hide
// in, depends on the record. There is no allowance for a part that is
// neither: any such part is another program's.
// - a write through a copy with a plan: page by page. Every page (and the
//   pieces the old and the new length cut pages into) holds its old content
//   or its new one, by hash. A kill or a power cut leaves nothing else: the
//   copy writes whole pages, and each page reaches the disk whole. Another
//   program's change is told unless it left every page it touched exactly old
//   or exactly new (a change back to either), or a hash misses it (an
//   accident of one in 2^64);
// - an in-place write with a plan (the container rewrite): byte by byte inside
//   the ranges (and past the old length up to the new one): every byte holds
//   its old value or its planned new one. Nothing outside the ranges is read.
//   The write changes only its ranges and the length, and mending writes only
//   them, so another program's change outside them is never undone, whatever
//   mending does: the ranges' old and planned bytes and the length are all the
//   check needs, and a tag write into a large file reads none of its media;
// - both: the length is the old or the new one. A file at the new length
//   that holds no new part yet (it grows), or the old content cut to the new
//   length (it shrinks, in the order of earlier versions' writes), is put
//   back too; another program that cut or grew the file to exactly the
//   write's new length, and changed nothing else, is the one change not told;
// - a write without a plan (BeginCopy with no new content, BeginInPlace with
//   no plan): only the old content is known, and a file part old and part
//   new cannot be told from another program's. The records go when the file
//   is wholly old (the write had not begun); any other file is kept as it is
//   and its records left and named: nothing is put back.
// Returns the sentence, empty when there was nothing beside the file.
std::wstring MendInterruptedWrite(const wchar_t* path);

// Copies every byte of the file at `from` over the file at `to` from its start
// and cuts `to` to that length, once the bytes are on the disk (the order a
// write through a copy keeps: SafeWrite::BeginCopy); `to` is opened as it
// stands (through a symbolic link, the same file for every hard link).
// KV_E_DISKFULL when the volume is full, E_FAIL otherwise.
HRESULT CopyFileOver(const wchar_t* from, const wchar_t* to);

// The new content of a write, produced before the file changes so that its
// record can tell it: writes the content from its first byte into `out`; a
// forward seek of `out` passes over bytes that keep their old value.
typedef std::function<bool(std::ostream& out)> NewContent;

// True when the record bytes `record` are a whole record made for the file at
// `path` and the file holds exactly the old content it describes (an undo
// record: its ranges' old bytes, at the old length).
bool RecordDescribesOldContent(const std::string& record, const wchar_t* path);

// The file an in-place write writes through, opened by SafeWrite::OpenInPlace
// (which owns it, as a database's pager owns its file): it reads anywhere,
// and writes only where the write's undo record can put the old bytes back:
// inside the ranges the write was begun with, and past the old length up to
// the planned new one (without a plan, any length). A write or a cut
// elsewhere, or past the planned length, is refused: the stream fails, the
// file keeps its bytes there, and the write is undone at its End.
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
  // A write begun and not ended is undone.
  ~SafeWrite();
  SafeWrite(const SafeWrite&) = delete;
  SafeWrite& operator=(const SafeWrite&) = delete;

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
  // folder marked read-only) leaves the file as it was.
  HRESULT BeginCopy(const NewContent& planned = NewContent());
  // The same, the new content being the file at `source`.
  HRESULT BeginCopyOf(const wchar_t* source);
  // Begins an in-place write that may change the bytes in `ranges` (from, to)
  // and the file's length: those bytes and the length go to an undo record,
  // with `planned` the new bytes of the ranges and of a file that grows too
  // (so that mending checks the file byte by byte). A plan that changes or
  // cuts a byte outside the ranges is refused (E_FAIL) before the file
  // changes. Without `planned`, an interrupted write that had begun is never
  // put back by mending (see MendInterruptedWrite). Refused in a folder
  // marked read-only: no record can be made there, and none is held in
  // memory alone (a killed write could not be undone). The write goes
  // through OpenInPlace's file, or through the caller's own handle (the RIFF
  // writers), which nothing bounds.
  HRESULT BeginInPlace(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                       const NewContent& planned = NewContent());
  // After BeginInPlace: the file, opened for the write (see InPlaceFile);
  // owned here, closed by End at the latest. Null when no in-place write is
  // begun or the file cannot be opened.
  InPlaceFile* OpenInPlace();
  // Ends the write, `written` telling how it went (the file closed by the
  // writer; the file of OpenInPlace is closed here, and a failure to send its
  // last bytes or a refused write fails the write). After success: the file
  // flushed, then the records given up; a record that cannot be given up
  // undoes the write and fails it. After a failure: undone, and `written`
  // answered.
  HRESULT End(HRESULT written);

  // The backup copy, to read the original's bytes from while writing.
  const std::wstring& Backup() const { return backup_; }
  // Why Begin refused, in words; empty for the system's own failures.
  const std::wstring& Why() const { return why_; }
  // After a failed End: the record still holding the original, when it could
  // not be put back.
  const std::wstring& Kept() const { return kept_; }

 private:
  HRESULT Begin(bool copy, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, const NewContent& planned);
  bool Undo();
  // The record kept open while the write runs: on Windows a second program
  // cannot remove it.
  void KeepRecordOpen();
  void LetRecordGo();

  std::wstring path_, base_, record_, backup_, why_, kept_;
  WriteLock* lock_ = nullptr;
  const WriteLock* held_ = nullptr;
  FileHandle open_;
  bool begun_ = false;
  // Where the write may touch the file (InPlaceFile): the ranges in order and
  // the old and the planned length.
  std::vector<std::pair<uint64_t, uint64_t>> guard_;
  uint64_t oldSize_ = 0, limit_ = 0;
  std::unique_ptr<InPlaceFile> file_;
};

}  // namespace fileutil
