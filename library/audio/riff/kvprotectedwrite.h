// The library's writers that change a user's existing RIFF-family file by
// path (wave headers, metadata chunks, project links, sidecars) change it
// through the file layer's protected write (fileutil::SafeWrite): one writer
// at a time (WriteLock), the bytes the write may overwrite and the file's
// length kept in an undo record beside the file, flushed and named before the
// first byte changes, and the new content flushed before the record goes. A
// write that fails is undone, leaving the file as it was; a killed one leaves
// the record, and the next open of the file puts the old content back.
#pragma once

#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

#include "kvfile.h"

namespace kvprotect {

// How far a write may reach into the file it changes.
enum class Reach {
  // Every byte: the file is emptied and written anew.
  kWhole,
  // Anything but the body of the audio data chunk ("data", Wave64's data
  // GUID, AIFF's "SSND"), which the write never moves or writes: a field of
  // the header changed in place, chunks appended at the end.
  kAroundAudio,
  // As kAroundAudio, and chunks removed by moving the rest of the file
  // forward: the audio moves too when a chunk before it may be removed (one
  // that is not a format chunk).
  kMovesChunks,
};

typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

// The byte ranges [from, to) of the file (open for reading) that a write of
// that reach may change; the whole file when its chunks cannot be walked to
// an audio data chunk. A range may run past the end of the file.
Ranges RangesOf(HANDLE file, Reach reach);

// Runs `write`, which opens the file at `path` itself, changes it and closes
// it, as one protected write when the file exists (a new file has nothing to
// keep: `write` simply runs). The result is `write`'s, or, with the file left
// as it was:
// - E_ACCESSDENIED when the file's folder is marked read-only, whoever runs
//   the program: no new file is made there, and no record can be made beside
//   an existing one (a write that a kill could not undo is not begun);
// - `readOnlyFile` for a file marked read-only (what its open would fail
//   with);
// - KV_E_SHARINGVIOLATION while another program writes the file;
// - KV_E_FILEEXISTS while the record of an interrupted write that could not be
//   put back lies beside the file;
// - a failure of `write` (its own result), or of the end of the write
//   (E_FAIL: the new content could not be made durable), undone.
HRESULT Write(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const std::function<HRESULT()>& write);

}  // namespace kvprotect
