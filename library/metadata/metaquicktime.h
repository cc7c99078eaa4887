// QuickTime's own tag places, beside the iTunes item list:
// - the user-data text items of the movie ('udta' children such as '\xA9nam',
//   as ffmpeg's .mov files and QuickTime keep their tags): one or more
//   entries of a 16-bit length, a 16-bit language, then the text;
// - the items of a list keyed by a 'keys' table (a meta box of handler
//   'mdta', in moov or in its user data, as phones, exiftool and ffmpeg's
//   +use_metadata_tags write them): an item's type is the place of its key in
//   the table, its value a 'data' box; the key names the field ("title",
//   "com.apple.quicktime.title"...).
// The reader takes both as summary texts (a text already in the set stays);
// the writer gives the items a file already has for the set's texts their new
// values, each in its place, removes those given an empty value (with its key,
// the later keys' items renumbered), and adds none. Keys that name no field
// (a phone's make, model, place and creation date) stay as they are.
#pragma once

#include <cstdint>

#include "boxes.h"
#include "metadataset.h"

namespace fileutil {

class GetQuickTimeMetaData {
 public:
  GetQuickTimeMetaData(MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  void Apply();

 private:
  MetaDataSet& set_;
  BoxList& boxes_;
};

class PutQuickTimeMetaData {
 public:
  PutQuickTimeMetaData(const MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  // False when memory ran short (the tree then stays valid); true also when
  // the tree has no moov or no such item.
  bool UpdateExistingItems();

 private:
  const MetaDataSet& set_;
  BoxList& boxes_;
};

// The summary id a key of a 'keys' table names (its namespace 'mdta'), 0 for
// a key that names no summary field.
uint32_t SummaryIdOfKey(uint32_t keyNamespace, const ByteVector& name);

}  // namespace fileutil
