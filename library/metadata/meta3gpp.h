// 3GPP asset-information boxes in moov/udta: title, description, copyright,
// performer, genre, album (with an optional track byte) and recording year.
// Put3gppMetaData writes a set's texts as asset boxes, Del3gppMetaData removes
// the old ones, Get3gppMetaData reads them into a set.
//
// Only the udta that is a direct child of moov carries the file's assets: the
// user data of a track is neither written nor cleared here.
#pragma once

#include <cstdint>

#include "boxes.h"
#include "metadataset.h"

namespace fileutil {

// "eng" and the like as three 5-bit letters (each letter - 0x60).
uint16_t PackLanguageCode(const char letters[3]);
void UnpackLanguageCode(uint16_t code, char letters[3]);

// The language every asset box is written with.
const char kAssetLanguage[4] = "eng";

// The moov among the top-level boxes (the last one when there are several).
MoovBox* FindMoov(BoxList& boxes);
// The last udta that is a direct child of the moov; null when none.
UdtaBox* FindMovieUdta(MoovBox& moov);

class Del3gppMetaData {
 public:
  explicit Del3gppMetaData(BoxList& boxes) : boxes_(boxes) {}
  // Removes and deletes every asset box ('titl', 'dscp', 'cprt', 'perf',
  // 'gnre', 'albm', 'yrrc') of moov's user data; other boxes stay.
  void Apply();

 private:
  BoxList& boxes_;
};

class Put3gppMetaData {
 public:
  Put3gppMetaData(const MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  // Puts into moov/udta (made when absent) one asset box per text of the set
  // that has an asset form, in ascending id order, replacing the earlier
  // assets of those kinds; assets of other kinds stay, and a set with no
  // such text changes nothing. False when
  // the tree has no moov or memory ran short (the tree then stays valid).
  bool Apply();
  // Gives the assets the file holds for the set's texts their new values in
  // their places, wherever the reader reads them (the movie's user data and
  // its tracks'), and adds none: every asset of a written kind in the
  // language of the first one the reader meets (assets in other languages,
  // alternates, stay as they are), its language kept, its text in UTF-8; a
  // track number in the track byte of every album asset that has one. An
  // empty value removes every asset of its kind (an album asset that holds
  // the track number stays, with no title; a removed track number leaves its
  // album asset without the byte). A value an asset cannot hold as given (a
  // date that is not a year alone, in a recording year; a track number past
  // 255, or 0, in an album's byte) is not written: false, with Why() naming
  // the field and the asset, the tree then no longer to be written. False
  // also when the tree has no moov or memory ran short (Why() empty).
  bool UpdateExistingAssets();
  const std::wstring& Why() const { return why_; }

 private:
  const MetaDataSet& set_;
  BoxList& boxes_;
  std::wstring why_;
};

// True when the 3GPP asset of the field holds `text` as given: a date only
// when it is a year alone (a plain number from 1 to 65535, as 'yrrc' holds
// it), a track number only from 1 to 255 (the album asset's byte); any other
// field's text.
bool AssetHoldsAsGiven(uint32_t id, const std::wstring& text);

// The track number an album asset's text holds after its title's
// terminator (a title without one has none): true with `track` set.
bool AlbumAssetTrack(const ByteVector& text, uint8_t& track);

class Get3gppMetaData : public BoxVisitor {
 public:
  Get3gppMetaData(MetaDataSet& set, BoxList& boxes) : set_(set), boxes_(boxes) {}
  // Visits every top-level box in order and stores what the asset boxes hold
  // (a text already in the set stays).
  void Apply();

  using BoxVisitor::Visit;
  uint32_t Visit(TitlAssetBox& box) override;
  uint32_t Visit(DscpAssetBox& box) override;
  uint32_t Visit(CprtAssetBox& box) override;
  uint32_t Visit(PerfAssetBox& box) override;
  uint32_t Visit(GnreAssetBox& box) override;
  uint32_t Visit(AlbmAssetBox& box) override;
  uint32_t Visit(RecordingYearBox& box) override;
  uint32_t Visit(Mpeg4AudioSampleEntry& box) override;
  uint32_t Visit(MediaHeaderBox& box) override;
  uint32_t Visit(TrakBox& box) override;

 private:
  void StoreText(uint32_t id, const ByteVector& payload);

  MetaDataSet& set_;
  BoxList& boxes_;
  bool audioEntrySeen_ = false;
};

}  // namespace fileutil
