// Walks every box of a tree, depth first in file order, with its depth; used by
// the dump tool and the tests.
#pragma once

#include <functional>
#include <string>

#include "boxes.h"

namespace fileutil {

typedef std::function<void(IBox& box, unsigned depth)> BoxTreeCallback;

void WalkBoxTree(BoxList& boxes, const BoxTreeCallback& callback);

// The children of a box that holds any, else null (found through the visitor).
BoxList* ChildrenOf(IBox& box);

// The first box that makes a tree that of a fragmented file: a top-level
// 'moof' or 'mfra' box (with them, an 'mvex' box in 'moov' that comes first),
// or an 'mvex' box in a 'moov' none of whose chunk offset tables lists a
// chunk (an initialisation segment: its units lie in fragments it does not
// hold); null when there is none. Such a file keeps its units in fragments,
// which the track reader does not read, and absolute file offsets in them
// ('tfhd' base offsets, 'tfra' entries) that a rewrite moving the boxes after
// 'moov' does not follow. An 'mvex' in a file with no fragment, whose tables
// in 'moov' list its chunks, announces fragments that were never written: the
// units are those of the tables, and the file is read, and rewritten, as one
// without it (the 'mvex' copied as it stands).
IBox* FirstFragmentBox(BoxList& boxes);

// Why a fragmented file is refused, in the one wording every reader and
// writer gives, without a final full stop; empty when the tree is not that of
// a fragmented file.
std::wstring DescribeFragmentedTree(BoxList& boxes);

}  // namespace fileutil
