// Rewrites a file from its box tree: in place when the size pass allows it
// (the tree written once into memory, and only the bytes that differ from the
// file's kept in an undo record beside the file, then written, until the new
// ones are on the disk), otherwise through a copy: the file's bytes
// are copied to a backup beside it and the new file is written from there
// back into the file itself (see SafeWrite). One writer at a time: the
// rewrite holds the file's WriteLock, and refuses while another program does. Either way
// the file stays the same file: a symbolic link is written through to its
// target, every hard link names the new content, and its mode, owner and group
// stay. Every write is checked; on failure the original is put back (the
// overwritten bytes restored, or the backup's bytes copied back) and the call
// fails.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "boxes.h"
#include "boxfault.h"
#include "kvportable.h"

namespace fileutil {

class WriteLock;

// Bytes an in-place rewrite may change, and so hold twice in its undo record
// (their old values and the new ones it plans for them, the bytes a file
// grows by among them); beyond that the rewrite goes through a copy.
const uint64_t kMaxInPlaceUndoBytes = 64u << 20;
// The bytes of values kept in the file (a cover the write leaves as it is: see
// IDataBox::KeptSize) that an in-place rewrite may move, holding them in its
// plan; a write that moves more goes through a copy, which holds none of them.
const uint64_t kMaxMovedValuesInPlace = 1u << 20;

struct RewriteResult {
  bool inPlace = false;
  // The backup name used by a copy ("<path>.vog-backup"); after a failed
  // write, set only when the original's bytes could not be put back and stay
  // under that name (the backup, or the undo record of an in-place write).
  std::wstring backupPath;
  // Why a file was refused before anything was written, naming the box and
  // the fault where there is one ("'ilst' at byte 5,678 has size 0"); empty
  // after success and after failures of the write itself.
  std::wstring refusal;
};

// True when the tree is that of a fragmented file: a top-level 'moof' or
// 'mfra' box, or an 'mvex' box in 'moov'. Such a file keeps absolute file
// offsets in its fragments ('tfhd' base offsets, 'tfra' entries) that a
// rewrite moving the boxes after 'moov' does not follow.
bool IsFragmentedTree(BoxList& boxes);

// Why the boxes of `boxes` are not all read whole, for the words of a write
// that would copy them: the first box the size pass would rebuild that was
// not read whole, in the words of the first box header the reader refused
// inside it (`faults`, the box reader's Faults), else as a box whose contents
// do not match its size ("'data' at byte 1,143 runs 40 bytes past the end of
// '----'"); empty when every box was read whole.
std::wstring DescribeUnreadBoxes(BoxList& boxes, const std::vector<BoxFault>& faults);

// The chunk tables of a tree whose chunks end past `fileSize`, in words
// ("'stco' at byte 1,234 points 5,678 bytes past the end of the file ...");
// empty when there are none. A chunk ends at its offset plus the sizes of the
// samples the sample-to-chunk table puts in it; tables that do not add up
// count what they give. The tree holds the sample tables taken apart (the box
// factory) or, as the tag writer's factory keeps 'stsc' and 'stsz', as bytes:
// those are read from `file`, the file the tree was read from (without it,
// such a track counts no samples), forward and never whole.
std::wstring DescribeChunksPastEnd(BoxList& boxes, uint64_t fileSize, std::istream* file = nullptr);

// S_OK, or a failure with the file as it was (the tree then no longer describes
// it: a chunk offset table may have become a 'co64'). Refused before anything is
// written, with the reason in `result->refusal`: a tree that does not hold all of the file's bytes (see
// PrepareWrite::CanWrite): KV_E_CORRUPT when a box was not read whole; the tree of a
// fragmented file, whatever would move (KV_E_FILETYPENOTSUPPORTED, in the
// words of DescribeFragmentedTree, as the readers refuse it); bytes
// after the last box: KV_E_READ when they begin a box that runs past the end
// of the file or the file ends in a box's header (a cut file), KV_E_CORRUPT
// when they begin a damaged box; a chunk table whose chunks end
// past the end of the file (KV_E_READ: a file cut before its media data, or
// one whose media is elsewhere, would have its chunk offsets point into the
// bytes the rewrite adds). A cut file's reason is the readers' words
// (DescribeCutFile: the unit where its AAC track's data ends, else the box the
// file ends in); the others name the box the reader could not take whole,
// from a second read of the file with the tag writer's factory. A last box of
// size 0 runs to the end of the file and is written with its size.
// Then what the protected write refuses as it begins, on either road, in the
// file layer's words (SafeWrite::Check, RefuseWrite): a read-only file, and a
// folder marked read-only, where neither the undo record nor the backup can
// be made (E_ACCESSDENIED).
// Media data boxes on either side of 'moov' may move by different distances
// (one before it stays, one after it moves when 'moov' changes size): each
// chunk offset moves with the box it points into (ChunkMoves), and a 'stco'
// whose offsets would pass 32 bits becomes a 'co64'. In place or through a
// copy, as PrepareWrite::NeedsCopy says (and through a copy where the bytes an
// in-place write would change pass kMaxInPlaceUndoBytes). Bytes the write
// frees before media data that would move back, where no room took them,
// first become a 'free' box in the tree (PrepareWrite::LeaveFreedRoom), so
// that the media data keeps its place. Room read from the file is passed
// over where its old bytes lie (RoomKeptSpan): neither read, held in memory,
// written nor recorded, so that a write's memory does not grow with it, a
// sparse file's hole stays one, and those bytes do not count against
// kMaxInPlaceUndoBytes.
// Bytes after the last box that begin no box (BeginsTopLevelBox: zeros, an
// ID3v1 tag, a line of text) are a trailer, kept after the rewritten boxes.
// Where chunks of the sample tables lie in it (media data after a damaged
// 'free' box, which the reader takes for bytes that begin no box), their
// offsets move with it.
// `forceCopy` takes the copy path. Through a copy, a backup that cannot be
// given up at the end fails the rewrite with the original's bytes put back.
// A write that fails because the volume is full answers KV_E_DISKFULL, with the
// file as it was; other failures of the write E_FAIL.
// `held`: the caller's own WriteLock of the file, held over its read of the
// tree; the rewrite then works under it. Without it, the rewrite takes the
// lock itself, and is refused when it cannot (the lock's Refusal and Why),
// or when taking it mended the file (the tree no longer describes it).
HRESULT RewriteBoxFile(const wchar_t* path, BoxList& boxes, bool forceCopy = false, RewriteResult* result = nullptr,
                       const WriteLock* held = nullptr);

}  // namespace fileutil
