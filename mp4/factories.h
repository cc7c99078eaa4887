// Box factories (by four-character code, by 'uuid' GUID, by 'data' type code)
// and the prototype tables of the metadata writers; all process-wide, created
// at module attach and destroyed at detach.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>

#include "boxcloner.h"

namespace fileutil {

// The largest value of a 'data' box (a cover picture, a long text) that the
// audio read and the tag writers' read take into memory: a larger one stays
// in the file (IDataBox::KeptSize), and a write copies it from there, so that
// neither holds a picture it does not need.
const uint64_t kHeldDataValueLimit = 1 << 16;

class IFactory {
 public:
  virtual ~IFactory() {}
  // Makes the box for a header (null when memory is short) and answers the
  // bytes it read from the stream to identify it.
  virtual uint64_t Create(IBox*& out, FourCC type, std::istream& in) = 0;
  virtual void RegisterBoxes() = 0;
  // The largest 'data' value a read with this factory at its top takes
  // into memory (see BoxReader::KeepValuesAbove); every value by default.
  virtual uint64_t HeldValueLimit() const { return UINT64_MAX; }
  // The factory of the items of an item list ('ilst') in a read with this
  // factory at its top: the iTunes items (ITunesReadFactory) by default.
  virtual IFactory* ItemListFactory() const;
};

class FourCCFactory : public IFactory {
 public:
  uint64_t Create(IBox*& out, FourCC type, std::istream& in) override;
  bool Knows(FourCC type) const { return factory_.Has(type); }
  size_t Count() const { return factory_.Count(); }

 protected:
  Factory<FourCC, IBox, UnknownBox, FourCCCmp> factory_;
  void Add(IBox* prototype);
  // The boxes of QuickTime's tag places that the tag readers and writers
  // take as bytes: the 'keys' table and the user-data text items.
  void AddQuickTimeTagBoxes();
};

// The audio reading side.
class BoxFactory : public FourCCFactory {
 public:
  void RegisterBoxes() override;
  uint64_t HeldValueLimit() const override { return kHeldDataValueLimit; }
};
// The same boxes for a reader that reads the track alone and no tag (the
// plug-in's decoder, aacdec, the judge of a file's track): the items of an
// item list are kept in the file (KeptItemsFactory), a single small box each,
// so that a file of many items costs such a reader no memory of their number.
class TrackBoxFactory : public BoxFactory {
 public:
  IFactory* ItemListFactory() const override;
};
// The audio track's format alone: the boxes down to its sample entry and its
// decoder configuration, and its media header. The sample tables ('stts',
// 'stsc', 'stsz', 'stco', 'co64'), the media data and the tags are passed
// over unread, so that a read of the track's rate costs nothing of the
// track's length (a day of audio has tables of tens of megabytes). Not one
// of the process-wide factories: a reader makes its own.
class TrackFormatFactory : public FourCCFactory {
 public:
  void RegisterBoxes() override;
};
// Metadata reading.
class ReadMetaFactory : public FourCCFactory {
 public:
  void RegisterBoxes() override;
};
// Metadata rewriting: only what the metadata writers change is parsed.
class MetaFactory : public FourCCFactory {
 public:
  void RegisterBoxes() override;
  uint64_t HeldValueLimit() const override { return kHeldDataValueLimit; }
};
// The children of 'ilst'. An item whose type is a small number (its first
// byte 0) is one of a list keyed by a 'keys' table: the number is its key's
// place there; it is held with its payload (see PayloadBox). A box of room
// between the items (kRoomTypes) is room, as anywhere in 'moov'.
class ITunesReadFactory : public FourCCFactory {
 public:
  uint64_t Create(IBox*& out, FourCC type, std::istream& in) override;
  void RegisterBoxes() override;
};

// The items of an item list where the read takes no tag (TrackBoxFactory):
// each a box whose payload stays in the file (UnknownBox), a single small box
// however many boxes the item holds.
class KeptItemsFactory : public FourCCFactory {
 public:
  void RegisterBoxes() override {}
};

// QuickTime's user-data text items ('udta' children such as '\xA9nam') that
// carry a summary field, with that field's id; ffmpeg's .mov files keep their
// tags there. Their boxes, and a 'keys' table, are read with their payload by
// the metadata factories.
struct UserDataTextItem {
  uint32_t type;
  uint32_t id;
};
extern const UserDataTextItem kUserDataTextItems[10];

// The children of QuickTime's 'wave': only the 'esds' is read, the rest kept.
class WaveReadFactory : public FourCCFactory {
 public:
  void RegisterBoxes() override;
};

class GuidBoxFactory : public IFactory {
 public:
  uint64_t Create(IBox*& out, FourCC type, std::istream& in) override;
  void RegisterBoxes() override;

 private:
  Factory<GUID, IBox, UnknownGuidBox, GuidCmp> factory_;
};

class DataBoxFactory : public IFactory {
 public:
  uint64_t Create(IBox*& out, FourCC type, std::istream& in) override;
  void RegisterBoxes() override;

 private:
  Factory<uint32_t, IBox, UnknownDataBox, std::less<uint32_t>> factory_;
};

// Summary id (four characters spelled in memory order) to a prototype box.
class SummaryBoxTable {
 public:
  SummaryBoxTable() = default;
  ~SummaryBoxTable();
  SummaryBoxTable(const SummaryBoxTable&) = delete;
  SummaryBoxTable& operator=(const SummaryBoxTable&) = delete;
  bool Add(uint32_t id, IBox* prototype);
  // A deep copy of the prototype for the id; null when there is none.
  IBox* CreateBox(uint32_t id) const;
  const std::map<uint32_t, IBox*>& Entries() const { return map_; }

 private:
  std::map<uint32_t, IBox*> map_;
};

class AssetBoxTable : public SummaryBoxTable {
 public:
  void Fill();
};

class ITunesItemTable : public SummaryBoxTable {
 public:
  void Fill();
};

// The two freeform ('----') items of the item table: their summary ids and
// the namespace text of their 'mean' boxes.
extern const char kFreeformKeyA[5];
extern const char kFreeformKeyB[5];
extern const char kFreeformNamespace[17];

struct MimeLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class MimeDataBoxTable {
 public:
  MimeDataBoxTable() = default;
  ~MimeDataBoxTable();
  MimeDataBoxTable(const MimeDataBoxTable&) = delete;
  MimeDataBoxTable& operator=(const MimeDataBoxTable&) = delete;
  void Fill();
  // A deep copy of the 'data' prototype for the MIME type (any letter case); null when none.
  IDataBox* CreateBox(const std::wstring& mimeType) const;

 private:
  std::map<std::wstring, IBox*, MimeLess> map_;
};

void CreateGlobalFactories();
void DestroyGlobalFactories();
bool GlobalFactoriesReady();

BoxFactory* GetBoxFactory();
TrackBoxFactory* GetTrackBoxFactory();
ReadMetaFactory* GetReadMetaFactory();
MetaFactory* GetMetaFactory();
ITunesReadFactory* GetITunesReadFactory();
KeptItemsFactory* GetKeptItemsFactory();
WaveReadFactory* GetWaveReadFactory();
GuidBoxFactory* GetGuidBoxFactory();
DataBoxFactory* GetDataBoxFactory();
const AssetBoxTable* GetAssetBoxTable();
const ITunesItemTable* GetITunesItemTable();
const MimeDataBoxTable* GetMimeDataBoxTable();

}  // namespace fileutil
