// The iTunes-style item list. The writer gives the items every item list of
// the file holds for the set's texts (wherever the reader finds them: the
// movie's user data, a meta box in moov, a list keyed by a 'keys' table that
// AtomicParsley added items to, a track's user data) their new values, each
// in its place, and removes those given an empty value; the items of the
// fields no list holds, and the cover, go into the movie's item list: the
// list of the first meta box of the movie's first user data box, which every
// reader reads (mutagen reads no other), made so where needed (MovieItemList). Every other
// item, box and list stays as it is and where it is: a new item goes before
// the list's first cover, a written cover replaces the list's covers and
// comes last; a track number keeps the total of the item it replaces; a
// replaced item the reader could not take whole marks its list as not read
// whole, so that the rewrite refuses the tree. A set with nothing of item
// form leaves the tree as it is. The reader takes the items of a file back as
// summary texts, the cover, the track number, the genre and the track length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boxes.h"
#include "metadataset.h"

namespace fileutil {

class PutiTunesMetaData : public BoxVisitor {
 public:
  PutiTunesMetaData(const MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  PutiTunesMetaData(const PutiTunesMetaData&) = delete;
  PutiTunesMetaData& operator=(const PutiTunesMetaData&) = delete;
  // The whole write of the list: the items the file's lists hold for the
  // set's texts take their values (UpdateExistingItems), the other texts and
  // the cover become new items of the movie's list (AddItems). False when the
  // tree has no moov or memory ran short (the tree then stays valid).
  bool Apply();
  // Gives the items every item list of the tree holds for the set's texts
  // their new values, each in its place, removes those given an empty value,
  // and adds none. False when the tree has no moov or memory ran short.
  bool UpdateExistingItems();
  // The set's texts of item form that have a value, and its cover, as new
  // items of the movie's item list (MovieItemList), whatever the file's other
  // lists hold. False when the tree has no moov or memory ran short.
  bool AddItems();

  using BoxVisitor::Visit;
  // Item containers walk their children so that their 'data' box is filled.
  uint32_t Visit(ARTItemBox& box) override { return Walk(box); }
  uint32_t Visit(AARTItemBox& box) override { return Walk(box); }
  uint32_t Visit(CmtItemBox& box) override { return Walk(box); }
  uint32_t Visit(DayItemBox& box) override { return Walk(box); }
  uint32_t Visit(NamItemBox& box) override { return Walk(box); }
  uint32_t Visit(AlbItemBox& box) override { return Walk(box); }
  uint32_t Visit(TooItemBox& box) override { return Walk(box); }
  uint32_t Visit(GenItemBox& box) override { return Walk(box); }
  uint32_t Visit(GnreItemBox& box) override { return Walk(box); }
  uint32_t Visit(CpyItemBox& box) override { return Walk(box); }
  uint32_t Visit(DesItemBox& box) override { return Walk(box); }
  uint32_t Visit(KeywItemBox& box) override { return Walk(box); }
  uint32_t Visit(TrknItemBox& box) override;
  uint32_t Visit(DataBox0& box) override;
  uint32_t Visit(DataBox1& box) override;
  uint32_t Visit(DataBox3& box) override;

 private:
  template <class T>
  uint32_t Walk(T& box) {
    VisitChildren(box.Children());
    return 0;
  }
  // Replaces (and removes) the items of the set's kinds in every item list;
  // `held`, when given, receives the kind of each item met.
  bool ReplaceItems(std::vector<uint32_t>* held);
  void WriteCover(IlstBox& ilst);
  void Fill(IBox& item, const std::wstring& text);

  const MetaDataSet& set_;
  BoxList& boxes_;
  DataBox0* trackData_ = nullptr;
  // The data of the track number item a new one replaces: its total stays.
  ByteVector earlierTrack_;
  std::wstring text_;
  // Set while a new item takes its text: boxes met anywhere else stay as they are.
  bool filling_ = false;
};

// The movie's item list, where a field no list of the file holds goes: the
// item list of the first meta box of the movie's first user data box, which
// every reader reads (mutagen no other), whatever its handler (items of the
// item list's kinds in a list keyed by a 'keys' table are read there, as
// AtomicParsley adds them). Where that meta box holds no item list and is of
// another kind (an ID3v2 tag's), a meta box of the item list's handler is made
// before it; a user data box, a meta box (after the user data's other boxes)
// and an item list are made where missing. Null when memory ran short.
IlstBox* MovieItemList(MoovBox& moov);

class GetiTunesMetaData : public BoxVisitor {
 public:
  GetiTunesMetaData(MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  // Visits every top-level box in order; a text or picture already in the set stays.
  void Apply();

  using BoxVisitor::Visit;
  uint32_t Visit(ARTItemBox& box) override { return Item(box, FCC("IART")); }
  uint32_t Visit(AARTItemBox& box) override { return Item(box, FCC("IAAT")); }
  uint32_t Visit(CmtItemBox& box) override { return Item(box, FCC("ICMT")); }
  uint32_t Visit(DayItemBox& box) override { return Item(box, FCC("ICRD")); }
  uint32_t Visit(NamItemBox& box) override { return Item(box, FCC("INAM")); }
  uint32_t Visit(AlbItemBox& box) override { return Item(box, FCC("ISRC")); }
  uint32_t Visit(TooItemBox& box) override { return Item(box, FCC("ISFT")); }
  uint32_t Visit(GenItemBox& box) override { return Item(box, FCC("IGNR")); }
  uint32_t Visit(CpyItemBox& box) override { return Item(box, FCC("ICOP")); }
  uint32_t Visit(DesItemBox& box) override { return Item(box, FCC("ISBJ")); }
  uint32_t Visit(KeywItemBox& box) override { return Item(box, FCC("IKEY")); }
  uint32_t Visit(CovrBox& box) override { return Item(box, FCC("covr")); }
  uint32_t Visit(TrknItemBox& box) override;
  uint32_t Visit(GnreItemBox& box) override;
  uint32_t Visit(FreeformItemBox& box) override;
  uint32_t Visit(MeanBox& box) override;
  uint32_t Visit(NameBox& box) override;
  uint32_t Visit(DataBox0& box) override;
  uint32_t Visit(DataBox1& box) override;
  uint32_t Visit(DataBox3& box) override;
  uint32_t Visit(DataBox13& box) override { return Cover(box.payload, L"image/jpg"); }
  uint32_t Visit(DataBox14& box) override { return Cover(box.payload, L"image/png"); }
  uint32_t Visit(DataBox27& box) override { return Cover(box.payload, L"image/bmp"); }
  uint32_t Visit(Mpeg4AudioSampleEntry& box) override;
  uint32_t Visit(MediaHeaderBox& box) override;
  uint32_t Visit(TrakBox& box) override;

 private:
  template <class T>
  uint32_t Item(T& box, uint32_t id) {
    currentId_ = id;
    VisitChildren(box.Children());
    currentId_ = 0;
    return 0;
  }
  uint32_t Cover(const ByteVector& payload, const wchar_t* mimeType);
  void FreeformKey();

  MetaDataSet& set_;
  BoxList& boxes_;
  DataBox0* typeZero_ = nullptr;
  uint32_t currentId_ = 0;
  bool audioEntrySeen_ = false;
  std::string mean_;
  std::string name_;
};

// True when a file of this name gets an iTunes item list rather than 3GPP
// assets and an ID3v2 tag: the extension is "m4a", "m4v", "m4b" or "m4p" in any case.
bool UsesITunesTags(const std::wstring& path);

}  // namespace fileutil
