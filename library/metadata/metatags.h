// The tags of a file's box tree as every road reads them, and the check a tag
// write makes before it writes: that each field it wrote reads back as written.
#pragma once

#include <string>

#include "boxes.h"
#include "metadataset.h"

namespace fileutil {

// Reads the tree's tags into `set`: the 3GPP assets, then the ID3v2 tag, then
// the iTunes items, then QuickTime's user-data text items and keys-style items;
// a field the file holds in several places takes the first value so met.
void GetTreeTags(MetaDataSet& set, BoxList& boxes);

// The texts of `written` that the tree, read as GetTreeTags reads it after
// the write, still gives as it gave them before (`before`, read so from the
// tree as it was) although the write asked for another value: a place the
// writer did not change, read first; and those to be removed (an empty text)
// that it still gives. "INAM (\"Old\"), ICMT (\"x\")". A track number
// compares by its number ("3/12" reads back as 3); a text the tree gives no
// value for (a field the file's format has no place for), or gives in the
// form its place holds (a date as its year), is not named. Empty when none.
std::wstring FieldsReadOtherwise(const MetaDataSet& written, const MetaDataSet& before, BoxList& boxes);

}  // namespace fileutil
