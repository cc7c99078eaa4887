// ID3v2 tags in MP4 files: the 'ID32' box inside a 'meta' box. The writer
// builds a version 2.3 tag from a metadata set (summary texts as text frames,
// pictures as APIC frames, generic items and opaque host records as GEOB
// frames); the reader collects a tag's frames back into a set.
#pragma once

#include <string>

#include "boxes.h"
#include "id3meta.h"
#include "metadataset.h"

namespace id3meta {

// Fills the frames the tag builder asks for from the current text, picture or item.
class CreateVisitor : public Visitor {
 public:
  explicit CreateVisitor(const fileutil::MetaDataSet& set) : set_(set) {}
  void Visit(UniqueFileIdFrame& frame) override;
  void Visit(GeneralObjectFrame& frame) override;
  void Visit(PictureFrame& frame) override;
  void Visit(UserTextFrame& frame) override;
  void Visit(CommentFrame& frame) override;
  void Visit(TextFrame& frame) override;
  void Visit(UnknownFrame&) override {}

  const fileutil::MetaDataSet& set_;
  std::wstring text;
  fileutil::PictureRecord picture;
  fileutil::GenericItem item;
};

// Stores every frame that has a host form in the set (first value stays),
// its text as the frame holds it; with `trackAsNumber`, a track number frame
// as its number ("5/12" as 5, fileutil::TrackNumberOf), as the tag reader of
// MP4 files reads the track number field from every place.
class CollectVisitor : public Visitor {
 public:
  explicit CollectVisitor(fileutil::MetaDataSet& set, bool trackAsNumber = false)
      : set_(set), trackAsNumber_(trackAsNumber) {}
  void Visit(UniqueFileIdFrame& frame) override;
  void Visit(GeneralObjectFrame& frame) override;
  void Visit(PictureFrame& frame) override;
  void Visit(UserTextFrame& frame) override;
  void Visit(CommentFrame& frame) override;
  void Visit(TextFrame& frame) override;
  void Visit(UnknownFrame&) override {}

 private:
  void Store(uint32_t id, const std::wstring& text);
  fileutil::MetaDataSet& set_;
  bool trackAsNumber_;
};

}  // namespace id3meta

namespace fileutil {

// The entry GUID of the summary list of 64-bit RIFF files, whose texts travel as text frames.
extern const GUID kRiff64SummaryListGuid;  // {925F94BC-525A-11D2-86DC-00C04F8EDB8A}

// A new version 2.3 tag holding the set's data, every frame encoded as UTF-16
// with byte-order mark: text frames (ascending summary id), APIC frames
// (ascending picture type), GEOB frames for generic items, GEOB frames for
// entries that have no other form. Frames that would take the tag past the
// largest size an ID3v2 tag can state are left out. Null when memory ran short.
id3meta::Header* BuildId3v2Tag(const MetaDataSet& set);

// True when a tag built from the set (BuildId3v2Tag) carries something
// besides its texts: pictures, generic items, the host's other entries.
bool Id3v2TagCarriesMoreThanTexts(const MetaDataSet& set);

class PutId3v2MetaData {
 public:
  PutId3v2MetaData(const MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  // Gives the movie's 'ID32' box (made when absent, in a moov-level 'meta'
  // box with an 'ID32' handler) a new tag built from the set; a set of which
  // the tag carries nothing makes none. False when the
  // tree has no moov or memory ran short (the tree then stays valid).
  bool Apply();
  // Gives the frames the file's ID3v2 tags hold for the set's texts their
  // new values, in every 'ID32' box of the tree (the reader reads them all),
  // and adds none: the first frame the reader takes a text from gets the new
  // value in its place (its id, its description or owner, its encoding where
  // that carries the text; a track of a total, "5/12", keeping its total),
  // the tag's other frames the reader takes that text from go, and an empty
  // value removes them all. Every other frame, the tag's header and its
  // padding stay byte for byte, the tag keeping its size where its padding
  // takes the change; a tag that holds none of the texts is not touched. A
  // tag laid out otherwise than frame after frame (unsynchronised as a
  // whole, with an extended header or a footer) takes no new value: false,
  // with Why() naming the field, the tree then no longer to be written.
  // False also when the tree has no moov or memory ran short (Why() empty).
  bool UpdateExistingFrames();
  const std::wstring& Why() const { return why_; }

 private:
  const MetaDataSet& set_;
  BoxList& boxes_;
  std::wstring why_;
};

class GetId3v2MetaData : public BoxVisitor {
 public:
  GetId3v2MetaData(MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  // Visits every top-level box in order and collects the frames of every 'ID32' box's tag.
  void Apply();

  using BoxVisitor::Visit;
  uint32_t Visit(ID3v2MetaBox& box) override;

 private:
  MetaDataSet& set_;
  BoxList& boxes_;
};

}  // namespace fileutil
