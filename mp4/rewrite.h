// Rewrites a file from its box tree: in place when the size pass allows it,
// otherwise into a new file with the old one moved to a backup name and its
// contents copied over. Every write is checked; on failure the original is put
// back (in place: the overwritten bytes are restored) and the call fails.
#pragma once

#include <string>

#include "boxes.h"
#include "kvportable.h"

namespace fileutil {

// Bytes an in-place rewrite may keep in memory to undo itself; beyond that
// the rewrite goes through a copy.
const uint64_t kMaxInPlaceUndoBytes = 64u << 20;

struct RewriteResult {
  bool inPlace = false;
  // The backup name used by a copy; after a failed copy, set only when the
  // original could not be put back and stays under that name.
  std::wstring backupPath;
};

// The backup name for a copy: "<path>.bak", or "<path>.bak1", "<path>.bak2"...
// when a file of that name exists (it is never touched). Empty when none is free.
std::wstring ChooseBackupPath(const std::wstring& path);

// True when the tree is that of a fragmented file: a top-level 'moof' or
// 'mfra' box, or an 'mvex' box in 'moov'. Such a file keeps absolute file
// offsets in its fragments ('tfhd' base offsets, 'tfra' entries) that a
// rewrite moving the boxes after 'moov' does not follow.
bool IsFragmentedTree(BoxList& boxes);

// S_OK, or a failure with the file as it was (the tree then no longer describes
// it: its chunk offsets may have been moved). Refused before anything is
// written: a read-only file (E_ACCESSDENIED); a tree that does not hold all of
// the file's bytes (see PrepareWrite::CanWrite): KV_E_CORRUPT when a box was
// not read whole or bytes follow the last box, E_FAIL when media data boxes
// would move by different distances; the tree of a fragmented file when a box
// would move (KV_E_FILETYPENOTSUPPORTED). `forceCopy` takes the copy path.
// Through a copy, a backup that cannot be given up at the end fails the
// rewrite with the original back under its name.
HRESULT RewriteBoxFile(const wchar_t* path, BoxList& boxes, bool forceCopy = false, RewriteResult* result = nullptr);

}  // namespace fileutil
