// Where the fields of a tag write go in an MP4 box tree, and where the tag
// reader takes them from: the one answer of the plug-in's tag writer (a
// render's tags and `host tag` alike).
//
// A field the file holds is written where it holds it, in every place the
// reader reads it (the item lists, QuickTime's user-data text items and
// keys-style items, the 3GPP assets, the ID3v2 tags, in the movie and in its
// tracks), and nowhere else; a field no place holds goes where NewTagPlaces
// says: into the movie's item list (the first meta box of the movie's user
// data, which ffmpeg, exiftool and mutagen all read), made so where needed,
// and, in the file a render has just written under a name other than the
// iTunes family's, also into 3GPP assets and an ID3v2 tag. The places are read
// back before anything is written, in the reader's order: a value a place
// that holds the field cannot take as given (the field would read back
// otherwise), a removal a place would still answer, and a field the file's
// XMP packet also holds as the file's own property (which other readers show
// and this writer does not change; one nested inside another property, such
// as the source clips' in xmpMM:Pantry, is not the file's), are refused: the
// file is then to stay as it was.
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
// takes the first value so met (a text already in the set stays). `file`:
// the file the tree was read from, where the read left the values it does
// not hold (a cover, a long text: see BoxReader::KeepValuesAbove); without
// one those are not taken. `keptCovers` false: a cover left there is not
// read either. True when a cover left in the file was not taken.
bool ReadTagPlaces(MetaDataSet& set, BoxList& boxes, std::istream* file = nullptr, bool keptCovers = true);

// Where a write puts the fields no place of the file holds.
enum class NewTagPlaces {
  // The movie's item list, a cover too: a file of the iTunes family's names
  // (UsesITunesTags), rendered or tagged.
  kItemList,
  // The movie's item list, where ffmpeg, exiftool and mutagen all read it;
  // the pictures, generic items and host records, which only an ID3v2 tag
  // carries, in an ID3v2 tag: a tag write into an existing file of another
  // name.
  kItemListAndId3v2,
  // The movie's item list, and besides it the texts as 3GPP assets (those
  // an asset holds as given) and in an ID3v2 tag, which also carries the
  // rest: the file a render has just written under a name other than the
  // iTunes family's (a fresh .mp4, .mov or .3gp file holds no tags before).
  kItemListAssetsAndId3v2,
};

// The places for the new fields of a write into the file at `path`:
// `freshRender` for the file a render has just written.
NewTagPlaces NewTagPlacesFor(const std::wstring& path, bool freshRender);

class PlaceMetaData {
 public:
  // `places`: where the fields no place holds go. `file`: the file the tree
  // was read from, where the tree leaves a box's content (an XMP packet, an
  // item's long value); null when there is none.
  PlaceMetaData(const MetaDataSet& set, BoxList& boxes, NewTagPlaces places, std::istream* file)
      : set_(set), boxes_(boxes), places_(places), file_(file) {}
  PlaceMetaData(const PlaceMetaData&) = delete;
  PlaceMetaData& operator=(const PlaceMetaData&) = delete;

  // Puts the set into the tree (a set with nothing to write leaves it as it
  // is). False with Why() saying which field and where when a field cannot
  // be written where the file holds it (the place would give it back
  // otherwise than asked, or still give a removed field); false with Why()
  // empty when the tree has no moov or memory ran short. After false the
  // tree is not to be written.
  bool Apply();
  const std::wstring& Why() const { return why_; }
  // After Apply answered true: whether the tree now gives other bytes than it
  // gave before (WrittenTreeBytes; also where it gave none). The one answer
  // of whether a tag write changes the file: a set every place already holds
  // in the form every reader reads, or one no place of the file's tags
  // has room for, leaves the bytes, and the file is left as it is.
  bool Changed() const { return changed_; }

 private:
  bool Place();
  // Why a field of the set is also in the file's XMP packet; empty when none is.
  std::wstring HeldInXmp();

  const MetaDataSet& set_;
  BoxList& boxes_;
  NewTagPlaces places_;
  std::istream* file_;
  std::wstring why_;
  bool changed_ = false;
};

// Whether a tag write of `set` into the existing file at `path` (one a render
// has not just written) changes the file: its tag boxes read as the
// plug-in's writer reads them, then PlaceMetaData's answer (Changed). No copy
// of the file is made and nothing is written. False when the boxes cannot be
// read or the write would be refused: nothing is known then.
bool TagWriteChangesFile(const std::wstring& path, const MetaDataSet& set, bool* changes);

}  // namespace fileutil
