// Where the fields of a tag write go in an MP4 box tree, and where the tag
// reader takes them from: the one answer of the plug-in's tag writer (a
// render's tags and `host tag` alike).
//
// A field the file holds is written where it holds it, in every place the
// reader reads it (the item lists, QuickTime's user-data text items and
// keys-style items, the 3GPP assets, the ID3v2 tags, in the movie and in its
// tracks), and nowhere else; a field no place holds goes into the movie's
// item list (the first meta box of the movie's user data, which ffmpeg,
// exiftool and mutagen all read), made so where needed. A value a place that
// holds the field cannot take as given, and a field the file's XMP packet
// also holds (which other readers show and this writer does not change), are
// refused before anything is written: the file is then to stay as it was.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "boxes.h"
#include "metadataset.h"

namespace fileutil {

// The words a summary field is named by in a refusal ("title", "track
// number"); a summary id without a name, its four letters.
std::wstring SummaryFieldName(uint32_t id);

// The file's tags as the plug-in's reader takes them, into `set`: the 3GPP
// assets, then the ID3v2 tags, then the item lists, then QuickTime's
// user-data text items and keys-style items; a field several places hold
// takes the first value so met (a text already in the set stays).
void ReadTagPlaces(MetaDataSet& set, BoxList& boxes);

class PlaceMetaData {
 public:
  // `itemListFile`: a file of the iTunes family's names (UsesITunesTags),
  // whose cover goes into its item list; the pictures, generic items and
  // host records of a file of another name go into an ID3v2 tag, the only
  // place that carries them. `file`: the file the tree was read from, where
  // the tree leaves a box's content (an XMP packet); null when there is none.
  PlaceMetaData(const MetaDataSet& set, BoxList& boxes, bool itemListFile, std::istream* file)
      : set_(set), boxes_(boxes), itemListFile_(itemListFile), file_(file) {}
  PlaceMetaData(const PlaceMetaData&) = delete;
  PlaceMetaData& operator=(const PlaceMetaData&) = delete;

  // Puts the set into the tree (a set with nothing to write leaves it as it
  // is). False with Why() saying which field and where when a field cannot
  // be written where the file holds it; false with Why() empty when the tree
  // has no moov or memory ran short. After false the tree is not to be
  // written.
  bool Apply();
  const std::wstring& Why() const { return why_; }

 private:
  // Why a field of the set is also in the file's XMP packet; empty when none is.
  std::wstring HeldInXmp();

  const MetaDataSet& set_;
  BoxList& boxes_;
  bool itemListFile_;
  std::istream* file_;
  std::wstring why_;
};

}  // namespace fileutil
