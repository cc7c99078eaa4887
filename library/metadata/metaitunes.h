// The iTunes-style item list. In every item list of the tree (wherever the
// reader finds one: the movie's user data, a meta box in moov, a list keyed
// by a 'keys' table that AtomicParsley added items to, a track's user data),
// the writer gives the first item of a written field the new value in place:
// in its first data box (the one ffmpeg reads), as UTF-8 text, its locale
// kept (a track number in the form it was read in: its data type, its width
// and its total kept); the other data boxes of that locale go (exiftool shows
// the last of them), those of other languages stay; the later items of the
// field in that list go. Every other item and box stays byte for byte in its
// order: a cover, each gapless comment, an item of a kind the writer does not
// read. A field that no list holds gets a new item in the movie's item list
// (the list of the first meta box of the item list's kind in the movie's
// first user data box, never a keys-style list; made before the user data's
// first meta box where it has none), before the list's first cover; a new
// cover comes last. A removal takes out the field's items (every data box of
// them) when one of them holds a value the reader reads, and changes nothing
// otherwise; a value every reader already reads an item as (its first data
// box and the others of that locale hold it, as UTF-8 of exactly its bytes
// where the item is a text: an untyped one, or one with NULs after it, is
// written; a track number in 6 bytes or more) changes nothing, so that a set that
// changes no value leaves the file unwritten. A changed or
// removed item the reader could not take whole marks its list, so that the
// rewrite refuses the tree. The reader takes the items back as summary
// texts, the cover, the track number, the genre and the track length, each
// as the other readers read it (see ItemText).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "boxes.h"
#include "metadataset.h"

namespace fileutil {

class PutiTunesMetaData {
 public:
  // `file`: the file the tree was read from, where the values the read left
  // in it are read when the writer compares them (see ItemText); without it
  // such a value is taken for one that differs from any the set holds.
  PutiTunesMetaData(const MetaDataSet& set, BoxList& boxes, std::istream* file = nullptr)
      : set_(set), boxes_(boxes), file_(file) {}
  PutiTunesMetaData(const PutiTunesMetaData&) = delete;
  PutiTunesMetaData& operator=(const PutiTunesMetaData&) = delete;
  // Writes the set's texts and its cover: in place where a list holds the
  // field, else as a new item of the movie's list. False when the tree has
  // no moov or memory ran short (the tree then stays valid).
  bool Apply();
  // Gives the items the file's item lists already hold for the set's texts
  // the new values, each in its place (or removes them), and adds none: the
  // first step of a tag write (PlaceMetaData), which then puts the fields no
  // place holds where they go. False when the tree has no moov or memory ran
  // short.
  bool UpdateExistingItems();

 private:
  bool Write(bool addNew);

  const MetaDataSet& set_;
  BoxList& boxes_;
  std::istream* file_;
};

// The text an item of an item list holds, as exiftool, mutagen and TagLib
// show it: the value of its first data box that holds one (ffmpeg reads the
// first, also when it is empty and a later one holds "Second"): UTF-8,
// UTF-16, untyped text as UTF-8 where it is valid UTF-8 and else in the
// Macintosh code page, a big-endian integer of 1 to 8 bytes as its decimal
// number; a track number item's track (untyped or typed as an integer), a
// genre number item's genre name. Empty when it holds none. The one answer
// of whether an item gives its field: the reader's and the writer's (a
// removal takes an item that gives one). A value the read left in the file
// (IDataBox::KeptSize) is read from `file`, the file the tree was read from;
// without one it gives no text.
std::wstring ItemText(IBox& item, std::istream* file = nullptr);

class GetiTunesMetaData : public BoxVisitor {
 public:
  // `file`: the file the tree was read from, where the values the read left
  // in it are read (a cover, a long text); without it they are not taken.
  // `keptCovers` false: a cover left there is not read either (LeftCover).
  GetiTunesMetaData(MetaDataSet& set, BoxList& boxes, std::istream* file = nullptr, bool keptCovers = true)
      : set_(set), boxes_(boxes), file_(file), keptCovers_(keptCovers) {}
  // Visits every top-level box in order; a text or picture already in the set stays.
  void Apply();
  // True when the lists hold a cover that the read left in the file and this
  // reader did not take (without a file, or `keptCovers` false).
  bool LeftCover() const { return leftCover_; }

  using BoxVisitor::Visit;
  // Takes the items of the list (those of a list keyed by a 'keys' table,
  // whose items are named by numbers, are no summary texts).
  uint32_t Visit(IlstBox& box) override;
  uint32_t Visit(Mpeg4AudioSampleEntry& box) override;
  uint32_t Visit(MediaHeaderBox& box) override;
  uint32_t Visit(TrakBox& box) override;

 private:
  void Cover(IBox& covr);

  MetaDataSet& set_;
  BoxList& boxes_;
  std::istream* file_;
  bool keptCovers_;
  bool leftCover_ = false;
  bool audioEntrySeen_ = false;
};

// True when a file of this name gets an iTunes item list rather than 3GPP
// assets and an ID3v2 tag: the extension is "m4a", "m4v", "m4b" or "m4p" in any case.
bool UsesITunesTags(const std::wstring& path);

}  // namespace fileutil
