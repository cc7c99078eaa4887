// The library's writers that change a user's existing RIFF-family file by
// path (wave headers, metadata chunks, project links, sidecars) change it
// through the file layer's protected write (fileutil::SafeWrite): one writer
// at a time (WriteLock), a record of the old content on the disk before the
// first byte changes, and the new content flushed before the record goes. A
// write that fails is undone, leaving the file as it was; a killed one leaves
// the record, and the next open of the file puts the old content back.
// Nothing of the file is held whole in memory, whatever its size: the write
// runs on a copy of the file beside it (fileutil::FileBeside), taken piece by
// piece (nothing of it for a write that empties the file), and that copy then
// goes into the file through a write through a copy (SafeWrite::BeginCopyOf),
// whose record knows the old and the new content page by page: the file's
// old content is kept whole in "NAME.vog-backup" until the new one is on the
// disk. Nothing of the file changes before the writer has succeeded.
#pragma once

#include <stdint.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kvfile.h"

namespace kvprotect {

// How far a write may reach into the file it changes.
enum class Reach {
  // Every byte: the write reads the file's content and changes it anywhere.
  kWhole,
  // Every byte, and none is read: the file is emptied and written anew.
  kAnew,
  // Anything but the body of the audio data chunk ("data", Wave64's data
  // GUID, AIFF's "SSND"), which the write never moves or writes: a field of
  // the header changed in place, chunks appended at the end.
  kAroundAudio,
  // As kAroundAudio, and chunks removed by moving the rest of the file
  // forward: the audio moves too when a chunk before it may be removed (one
  // that is not a format chunk).
  kMovesChunks,
};

// The file a write opens (a new file itself, or the copy beside an existing
// one that takes its place), and its result.
typedef std::function<HRESULT(const wchar_t* file)> Writer;

// Runs `write`, which opens the file it is given, changes it and closes it,
// as one protected write when the file at `path` exists (a new file has
// nothing to keep: `write` simply runs on `path`). The file `write` is given
// is the copy beside it, which holds the file's content (empty for kAnew) and
// is put in its place after `write` succeeded. The result is `write`'s, or, with the file left as it was:
// - E_ACCESSDENIED when the file's folder is marked read-only, whoever runs
//   the program: no new file is made there, and no record can be made beside
//   an existing one (a write that a kill could not undo is not begun);
// - `readOnlyFile` for a file marked read-only (what its open would fail
//   with), a name that is no file, and one that cannot be opened for writing;
// - the file layer's other refusals (fileutil::RefuseWrite, asked as the
//   write begins, or for a new file before `write` runs): the volume's
//   write-protected error (0x80070013) on a read-only volume;
// - KV_E_SHARINGVIOLATION while another program writes the file;
// - KV_E_FILEEXISTS while the record of an interrupted write that could not be
//   put back lies beside the file;
// - a failure of `write` (its own result), or of the end of the write
//   (E_FAIL, KV_E_DISKFULL: the new content could not be put in place or
//   made durable), undone;
// - E_OUTOFMEMORY when memory ran out, the write undone.
HRESULT Write(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const Writer& write);

// Runs `body`, an exported function's work: a failed allocation is its
// E_OUTOFMEMORY (as is a size no allocation can have), so that no exception
// leaves the DLL.
template <class Body>
HRESULT NoThrow(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;  // a size no allocation can have
  }
}

}  // namespace kvprotect
