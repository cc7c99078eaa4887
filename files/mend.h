// What state a file is in against the record of a write into it (old, new,
// between, changed by another program), and the mending of a write that was
// interrupted (see safewrite.h for the write and its records).
#pragma once

#include <cstdint>
#include <string>

#include "fileio.h"
#include "kvportable.h"
#include "kvresult.h"
#include "record.h"

namespace fileutil {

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

// The environment variable that holds the number of the run under way of a
// list mode (toolruns::RunList: a tool's --each, the host's --commands), for
// the file layer of the program and of a DLL it loaded alike: mending says a
// sentence once in a run, and again in the next run, as that run alone would.
const wchar_t* const kListRunVariable = L"VOG_LIST_RUN";

namespace records {

// Writes "vog: SENTENCE" to the standard error stream, as mending says what
// it did (not again right after the same sentence in the same run).
void Say(const std::wstring& sentence);

// Copies every byte of `from` over `to` from its start, then gives `to` that
// length; a block `to` already holds is not written again. The bytes reach
// the disk before a cut (a power cut leaves the new bytes at the old length,
// never the old ones cut short). The caller flushes `to` after.
HRESULT CopyOver(FileHandle from, FileHandle to);

// A record is matched to its file by the file's index (the inode natively;
// Wine gives the inode as the file index) and then by its content, never by
// the volume's number, which a disk attached again changes.
inline bool SameFile(const FileIdentity& made, const FileIdentity& file) { return made.index == file.index; }

// Where the file stands against its record.
enum class State { kOld, kNew, kBetween, kChanged };

// The state a file of `size` bytes is in, every part of it being old or new
// (`allOld`, `allNew`: each part is the old one, the new one). Without a plan
// only the old content is known: the file is old or changed. With a plan the
// length is the old or the new one: the length changes once, before the
// content when the file grows, after it when it shrinks. A file that shrinks
// is cut only once its content is flushed, so that a kill or a power cut
// leaves the new length with the whole new content; a file that grows may
// reach the disk with its new length before or after any of its content. Both
// orders' states are taken (the new length with the old content, new parts at
// the old length): putting back from them loses nothing of the write's, and
// another program's file is not told from them only when it cut or grew the
// file to exactly the write's new length and left every part old or new.
State Judge(const Record& r, uint64_t size, bool allOld, bool allNew);

// An in-place write: byte by byte inside its ranges. Every byte there (up to
// the file's length) holds its old value or its planned new one (a write
// stopped anywhere, even inside a page, leaves nothing else); the bytes
// outside them are the write's no more than another program's, and are
// neither read nor put back.
State InPlaceStateOf(const Record& r, FileHandle file, uint64_t size);

// A write through a copy: page by page. Every block is old or new (the copy
// writes whole pages from the start on, and a kill or a power cut leaves each
// page old or new); any other block is another program's.
State StateOf(const Record& r, FileHandle file);

// True when the open `backup` holds the old content its check record `r`
// tells, hash by hash: a backup is trusted or copied back only then.
bool BackupIsWhole(const Record& r, FileHandle backup);

// Puts an undo record's old bytes back into the file, then gives it its old
// length: the bytes flushed before a cut (a power cut leaves the old bytes at
// the new length, which the record still mends), then the whole flushed.
bool ApplyUndo(const Record& r, FileHandle file);

// What the records beside `base` (the file's own name, links followed) say,
// and with `apply` what is done about them (see MendInterruptedWrite). The
// file layer's opens of the file and its records meanwhile pass the check by.
std::wstring Mend(const std::wstring& base, bool apply);

}  // namespace records
}  // namespace fileutil
