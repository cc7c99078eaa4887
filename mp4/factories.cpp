// Box factories and prototype tables.
#include "factories.h"

#include "kvbyteorder.h"

#include <cwctype>
#include <new>

namespace fileutil {

// A null prototype (a failed nothrow allocation) is skipped; otherwise the prototype is keyed by
// its own type.
void FourCCFactory::Add(IBox* prototype) {
  if (prototype) factory_.Add(prototype->GetType(), prototype);
}

// Answers 0 because it reads nothing from the stream, unlike GuidBoxFactory and DataBoxFactory,
// which answer the bytes they consume.
uint64_t FourCCFactory::Create(IBox*& out, FourCC type, std::istream&) {
  out = factory_.CreateBox(type);
  return 0;
}

// Gives null when allocation fails, which Add and the table Add both skip.
#define NEW(C) new (std::nothrow) C()

// The widest set: media data, the chunk offset tables and the sample tables as well as the
// metadata boxes.
void BoxFactory::RegisterBoxes() {
  Add(NEW(FileTypeBox));
  Add(NEW(UdtaBox));
  Add(NEW(MoovBox));
  Add(NEW(TrakBox));
  Add(NEW(MdiaBox));
  Add(NEW(MediaHeaderBox));
  Add(NEW(MinfBox));
  Add(NEW(MediaDataBox));
  Add(NEW(StblBox));
  Add(NEW(MetaBox));
  Add(NEW(IlstBox));
  Add(NEW(MediaHandlerReferenceBox));
  Add(NEW(ChunkOffsetBox));
  Add(NEW(ChunkLargeOffsetBox));
  Add(NEW(TimeToSampleBox));
  Add(NEW(SampleSizeBox));
  Add(NEW(SampleToChunkBox));
  Add(NEW(SampleDescriptionBox));
  Add(NEW(ElementaryStreamDescriptorBox));
  Add(NEW(Mpeg4AudioSampleEntry));
  Add(NEW(WaveBox));
  Add(NEW(TitlAssetBox));
  Add(NEW(DscpAssetBox));
  Add(NEW(CprtAssetBox));
  Add(NEW(PerfAssetBox));
  Add(NEW(GnreAssetBox));
  Add(NEW(AlbmAssetBox));
  Add(NEW(RecordingYearBox));
  Add(NEW(ID3v2MetaBox));
  Add(NEW(MTSMBox));
  Add(NEW(MetaTypeDefinitionBox));
  Add(NEW(MetaDataBox));
  Add(NEW(MetaDataSampleManagerHeaderBox));
  Add(NEW(MetaDataSampleTableBox));
  Add(NEW(PNGSampleEntryBox));
}

// Only the path from 'moov' down to the audio sample entry and its 'esds' or 'wave'; no metadata,
// media data or chunk tables.
void TrackFormatFactory::RegisterBoxes() {
  Add(NEW(MoovBox));
  Add(NEW(TrakBox));
  Add(NEW(MdiaBox));
  Add(NEW(MediaHeaderBox));
  Add(NEW(MinfBox));
  Add(NEW(StblBox));
  Add(NEW(SampleDescriptionBox));
  Add(NEW(Mpeg4AudioSampleEntry));
  Add(NEW(ElementaryStreamDescriptorBox));
  Add(NEW(WaveBox));
}

// Metadata and the track path down to the sample entry, without media data or chunk offset tables,
// plus the tag boxes held as bytes.
void ReadMetaFactory::RegisterBoxes() {
  Add(NEW(MoovBox));
  Add(NEW(UdtaBox));
  Add(NEW(MetaBox));
  Add(NEW(IlstBox));
  Add(NEW(TitlAssetBox));
  Add(NEW(DscpAssetBox));
  Add(NEW(CprtAssetBox));
  Add(NEW(PerfAssetBox));
  Add(NEW(GnreAssetBox));
  Add(NEW(AlbmAssetBox));
  Add(NEW(RecordingYearBox));
  Add(NEW(ID3v2MetaBox));
  Add(NEW(TrakBox));
  Add(NEW(MdiaBox));
  Add(NEW(MediaHeaderBox));
  Add(NEW(MinfBox));
  Add(NEW(StblBox));
  Add(NEW(SampleDescriptionBox));
  Add(NEW(Mpeg4AudioSampleEntry));
  Add(NEW(MTSMBox));
  Add(NEW(MetaTypeDefinitionBox));
  Add(NEW(MetaDataBox));
  Add(NEW(MetaDataSampleManagerHeaderBox));
  Add(NEW(MetaDataSampleTableBox));
  Add(NEW(PNGSampleEntryBox));
  AddQuickTimeTagBoxes();
}

// Each row pairs a user data box type with a four-letter id; the same ids key AssetBoxTable and
// ITunesItemTable, so one id reaches all three.
const UserDataTextItem kUserDataTextItems[10] = {
    {FCC("\xA9" "nam"), FCC("INAM")}, {FCC("\xA9" "ART"), FCC("IART")}, {FCC("\xA9" "alb"), FCC("ISRC")},
    {FCC("\xA9" "cmt"), FCC("ICMT")}, {FCC("\xA9" "day"), FCC("ICRD")}, {FCC("\xA9" "gen"), FCC("IGNR")},
    {FCC("\xA9" "cpy"), FCC("ICOP")}, {FCC("\xA9" "des"), FCC("ISBJ")}, {FCC("\xA9" "swr"), FCC("ISFT")},
    {FCC("\xA9" "key"), FCC("IKEY")},
};

// Adds 'keys' and each of the ten types above as PayloadBox, eleven in all, so they are kept and
// written back as their bytes.
void FourCCFactory::AddQuickTimeTagBoxes() {
  Add(new (std::nothrow) PayloadBox(FourCC(FCC("keys"))));
  for (const UserDataTextItem& item : kUserDataTextItems) Add(new (std::nothrow) PayloadBox(FourCC(item.type)));
}

// The set for rewriting metadata: it holds media data and both chunk offset tables, so that
// offsets can move with the boxes, and each room type as FreeBox.
void MetaFactory::RegisterBoxes() {
  Add(NEW(MoovBox));
  Add(NEW(UdtaBox));
  Add(NEW(MetaBox));
  Add(NEW(IlstBox));
  Add(NEW(TrakBox));
  Add(NEW(MdiaBox));
  Add(NEW(MinfBox));
  Add(NEW(MediaDataBox));
  Add(NEW(StblBox));
  Add(NEW(ChunkOffsetBox));
  Add(NEW(ChunkLargeOffsetBox));
  Add(NEW(TitlAssetBox));
  Add(NEW(DscpAssetBox));
  Add(NEW(CprtAssetBox));
  Add(NEW(PerfAssetBox));
  Add(NEW(GnreAssetBox));
  Add(NEW(AlbmAssetBox));
  Add(NEW(RecordingYearBox));
  Add(NEW(ID3v2MetaBox));
  for (const char* room : kRoomTypes) Add(new (std::nothrow) FreeBox(FourCC(room)));
  AddQuickTimeTagBoxes();
}

// Inside 'wave' only 'esds' is parsed.
void WaveReadFactory::RegisterBoxes() { Add(NEW(ElementaryStreamDescriptorBox)); }

// A type whose first byte is 0 is never looked up: it becomes a PayloadBox of that type, and no
// bytes are read.
uint64_t ITunesReadFactory::Create(IBox*& out, FourCC type, std::istream& in) {
  if (type.Byte(0) == 0) {
    out = new (std::nothrow) PayloadBox(type);
    return 0;
  }
  return FourCCFactory::Create(out, type, in);
}

// The item types, 'mean' and 'name' of a freeform item, and room, as they appear inside the item
// list.
void ITunesReadFactory::RegisterBoxes() {
  Add(NEW(CovrBox));
  Add(NEW(ARTItemBox));
  Add(NEW(AARTItemBox));
  Add(NEW(CmtItemBox));
  Add(NEW(DayItemBox));
  Add(NEW(NamItemBox));
  Add(NEW(AlbItemBox));
  Add(NEW(TooItemBox));
  Add(NEW(GenItemBox));
  Add(NEW(GnreItemBox));
  Add(NEW(CpyItemBox));
  Add(NEW(CprtItemBox));
  Add(NEW(DesItemBox));
  Add(NEW(KeywItemBox));
  Add(NEW(TrknItemBox));
  Add(NEW(FreeformItemBox));
  Add(NEW(MeanBox));
  Add(NEW(NameBox));
  for (const char* room : kRoomTypes) Add(new (std::nothrow) FreeBox(FourCC(room)));
}

// Reads the 16 GUID bytes that follow the type and answers how many arrived. On a short read, the
// missing bytes stay 0 and the box is still made from the GUID that results.
uint64_t GuidBoxFactory::Create(IBox*& out, FourCC, std::istream& in) {
  uint8_t bytes[16] = {0};
  in.read(reinterpret_cast<char*>(bytes), 16);
  uint64_t got = uint64_t(in.gcount());
  GUID guid;
  GuidFromBytes(bytes, guid);
  out = factory_.CreateBox(guid);
  return got;
}

// Each prototype is keyed by its own GUID; a failed allocation is skipped.
void GuidBoxFactory::RegisterBoxes() {
  UserSpecificMetaData* a = NEW(UserSpecificMetaData);
  if (a) factory_.Add(a->GetGuid(), a);
  MetaDataSampleData* b = NEW(MetaDataSampleData);
  if (b) factory_.Add(b->GetGuid(), b);
}

// Only 'data' is handled; any other type gives null and 0 bytes read. For 'data', the 4-byte
// big-endian type word picks the prototype, and the bytes read are answered.
uint64_t DataBoxFactory::Create(IBox*& out, FourCC type, std::istream& in) {
  out = nullptr;
  if (type != FourCC(FCC("data"))) return 0;
  uint8_t b[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(b), 4);
  uint64_t got = uint64_t(in.gcount());
  uint32_t code = GetBE32(b);
  out = factory_.CreateBox(code);
  // A box read has a locale only when the reader finds one after the type
  // word (a box of 12 bytes is never visited for it).
  if (IDataBox* data = dynamic_cast<IDataBox*>(out)) data->Locale().hasLocale = false;
  return got;
}

// Keys the prototype by its own data type word; a failed allocation is skipped.
template <class T>
static void AddDataPrototype(Factory<uint32_t, IBox, UnknownDataBox, std::less<uint32_t>>& f) {
  T* box = new (std::nothrow) T();
  if (box) f.Add(box->GetDataType(), box);
}

// Eleven data types have prototypes.
void DataBoxFactory::RegisterBoxes() {
  AddDataPrototype<DataBox0>(factory_);
  AddDataPrototype<DataBox1>(factory_);
  AddDataPrototype<DataBox2>(factory_);
  AddDataPrototype<DataBox3>(factory_);
  AddDataPrototype<DataBox13>(factory_);
  AddDataPrototype<DataBox14>(factory_);
  AddDataPrototype<DataBox21>(factory_);
  AddDataPrototype<DataBox22>(factory_);
  AddDataPrototype<DataBox23>(factory_);
  AddDataPrototype<DataBox24>(factory_);
  AddDataPrototype<DataBox27>(factory_);
}

// ---------------------------------------------------------------------------
// Prototype tables

SummaryBoxTable::~SummaryBoxTable() {
  // The table owns each prototype it holds.
  for (auto& e : map_) delete e.second;
}

// Ownership passes in every case: when the id is already held, the first prototype stays, the new
// one is deleted and false is answered.
bool SummaryBoxTable::Add(uint32_t id, IBox* prototype) {
  if (!prototype) return false;
  if (!map_.emplace(id, prototype).second) {
    delete prototype;
    return false;
  }
  return true;
}

// Each caller gets its own clone; an id not held gives null.
IBox* SummaryBoxTable::CreateBox(uint32_t id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : BoxCloner::Clone(*it->second);
}

// The array type accepts only a four-letter literal with its terminator.
static uint32_t Id(const char (&s)[5]) { return FCC(s); }

// Maps each id to the asset box for it; "ICRD" maps to RecordingYearBox.
void AssetBoxTable::Fill() {
  Add(Id("INAM"), NEW(TitlAssetBox));
  Add(Id("ISBJ"), NEW(DscpAssetBox));
  Add(Id("ICOP"), NEW(CprtAssetBox));
  Add(Id("IART"), NEW(PerfAssetBox));
  Add(Id("IGNR"), NEW(GnreAssetBox));
  Add(Id("ISRC"), NEW(AlbmAssetBox));
  Add(Id("ICRD"), NEW(RecordingYearBox));
}

const char kFreeformKeyA[5] = "ILIC";
const char kFreeformKeyB[5] = "IOWN";
const char kFreeformNamespace[17] = "com.apple.iTunes";

// An item holding one data child. If either allocation fails, both are deleted and null is
// answered, which Add rejects.
template <class Item, class Data>
static IBox* ItemWithData() {
  Item* item = new (std::nothrow) Item();
  Data* data = new (std::nothrow) Data();
  if (!item || !data) {
    delete item;
    delete data;
    return nullptr;
  }
  item->AddChild(data);
  return item;
}

// Children go in the order 'mean' (the namespace), 'name' (the key), then data. A failed
// allocation deletes all four and answers null.
static IBox* FreeformItem(const char* key) {
  FreeformItemBox* item = NEW(FreeformItemBox);
  MeanBox* mean = new (std::nothrow) MeanBox(kFreeformNamespace);
  NameBox* name = new (std::nothrow) NameBox(key);
  DataBox1* data = NEW(DataBox1);
  if (!item || !mean || !name || !data) {
    delete item;
    delete mean;
    delete name;
    delete data;
    return nullptr;
  }
  item->AddChild(mean);
  item->AddChild(name);
  item->AddChild(data);
  return item;
}

// "TRCK" takes a DataBox0; every other item takes a DataBox1.
void ITunesItemTable::Fill() {
  Add(Id("IART"), ItemWithData<ARTItemBox, DataBox1>());
  Add(Id("IAAT"), ItemWithData<AARTItemBox, DataBox1>());
  Add(Id("ICMT"), ItemWithData<CmtItemBox, DataBox1>());
  Add(Id("ICRD"), ItemWithData<DayItemBox, DataBox1>());
  Add(Id("INAM"), ItemWithData<NamItemBox, DataBox1>());
  Add(Id("ISRC"), ItemWithData<AlbItemBox, DataBox1>());
  Add(Id("ISFT"), ItemWithData<TooItemBox, DataBox1>());
  Add(Id("IGNR"), ItemWithData<GenItemBox, DataBox1>());
  Add(Id("ICOP"), ItemWithData<CpyItemBox, DataBox1>());
  Add(Id("ISBJ"), ItemWithData<DesItemBox, DataBox1>());
  Add(Id("IKEY"), ItemWithData<KeywItemBox, DataBox1>());
  Add(Id("TRCK"), ItemWithData<TrknItemBox, DataBox0>());
  Add(Id(kFreeformKeyA), FreeformItem(kFreeformKeyA));
  Add(Id(kFreeformKeyB), FreeformItem(kFreeformKeyB));
}

// Compares case-insensitively through towupper, and a prefix sorts first; so "image/PNG" and
// "image/png" find the same entry.
bool MimeLess::operator()(const std::wstring& a, const std::wstring& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    wint_t x = std::towupper(wint_t(a[i])), y = std::towupper(wint_t(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The table owns each prototype it holds.
MimeDataBoxTable::~MimeDataBoxTable() {
  for (auto& e : map_) delete e.second;
}

// "image/jpg" and "image/jpeg" both map to DataBox13. A null box is skipped, and a duplicate key
// deletes its box.
void MimeDataBoxTable::Fill() {
  struct Row {
    const wchar_t* mime;
    IBox* box;
  } rows[] = {{L"image/jpg", NEW(DataBox13)},
              {L"image/jpeg", NEW(DataBox13)},
              {L"image/png", NEW(DataBox14)},
              {L"image/bmp", NEW(DataBox27)}};
  for (Row& r : rows) {
    if (!r.box) continue;
    if (!map_.emplace(r.mime, r.box).second) delete r.box;
  }
}

// Answers a clone, or null for a type not held.
IDataBox* MimeDataBoxTable::CreateBox(const std::wstring& mimeType) const {
  auto it = map_.find(mimeType);
  return it == map_.end() ? nullptr : BoxCloner::CloneDataBox(*it->second);
}

// ---------------------------------------------------------------------------
// Process-wide instances

static ReadMetaFactory* g_readMeta = nullptr;
// Set only by CreateGlobalFactories and cleared only by DestroyGlobalFactories.
static MetaFactory* g_meta = nullptr;
static BoxFactory* g_box = nullptr;
static TrackBoxFactory* g_track = nullptr;
static GuidBoxFactory* g_guid = nullptr;
static DataBoxFactory* g_data = nullptr;
static AssetBoxTable* g_assets = nullptr;
static ITunesItemTable* g_items = nullptr;
static MimeDataBoxTable* g_mime = nullptr;
static ITunesReadFactory* g_itunes = nullptr;
static KeptItemsFactory* g_keptItems = nullptr;
static WaveReadFactory* g_wave = nullptr;
// True only when every one of the twelve instances was made.
static bool g_ready = false;

// Builds the factory, then fills its prototypes; null when allocation fails.
template <class T>
static T* Make() {
  T* f = new (std::nothrow) T();
  if (f) f->RegisterBoxes();
  return f;
}

template <class T>
static T* MakeTable() {
  T* t = new (std::nothrow) T();
  if (t) t->Fill();
  return t;
}

// Does nothing once ready. Otherwise it builds all twelve, and readiness holds only if none came
// out null, which GlobalFactoriesReady reports.
void CreateGlobalFactories() {
  if (g_ready) return;
  g_readMeta = Make<ReadMetaFactory>();
  g_meta = Make<MetaFactory>();
  g_box = Make<BoxFactory>();
  g_track = Make<TrackBoxFactory>();
  g_guid = Make<GuidBoxFactory>();
  g_data = Make<DataBoxFactory>();
  g_assets = MakeTable<AssetBoxTable>();
  g_items = MakeTable<ITunesItemTable>();
  g_mime = MakeTable<MimeDataBoxTable>();
  g_itunes = Make<ITunesReadFactory>();
  g_keptItems = Make<KeptItemsFactory>();
  g_wave = Make<WaveReadFactory>();
  g_ready = g_readMeta && g_meta && g_box && g_track && g_guid && g_data && g_assets && g_items && g_mime && g_itunes &&
            g_keptItems && g_wave;
}

// Clears readiness first, then deletes each instance and nulls its pointer, so the getters answer
// null and a later CreateGlobalFactories builds anew.
void DestroyGlobalFactories() {
  g_ready = false;
  delete g_mime;
  g_mime = nullptr;
  delete g_items;
  g_items = nullptr;
  delete g_assets;
  g_assets = nullptr;
  delete g_data;
  g_data = nullptr;
  delete g_guid;
  g_guid = nullptr;
  delete g_box;
  g_box = nullptr;
  delete g_track;
  g_track = nullptr;
  delete g_meta;
  g_meta = nullptr;
  delete g_readMeta;
  g_readMeta = nullptr;
  delete g_itunes;
  g_itunes = nullptr;
  delete g_keptItems;
  g_keptItems = nullptr;
  delete g_wave;
  g_wave = nullptr;
}

// Each getter answers null before CreateGlobalFactories and after DestroyGlobalFactories.
bool GlobalFactoriesReady() { return g_ready; }
BoxFactory* GetBoxFactory() { return g_box; }
TrackBoxFactory* GetTrackBoxFactory() { return g_track; }
ReadMetaFactory* GetReadMetaFactory() { return g_readMeta; }
MetaFactory* GetMetaFactory() { return g_meta; }
ITunesReadFactory* GetITunesReadFactory() { return g_itunes; }
KeptItemsFactory* GetKeptItemsFactory() { return g_keptItems; }
// An item list is read with ITunesReadFactory by default; TrackBoxFactory uses KeptItemsFactory
// instead.
IFactory* IFactory::ItemListFactory() const { return GetITunesReadFactory(); }
IFactory* TrackBoxFactory::ItemListFactory() const { return GetKeptItemsFactory(); }
WaveReadFactory* GetWaveReadFactory() { return g_wave; }
GuidBoxFactory* GetGuidBoxFactory() { return g_guid; }
DataBoxFactory* GetDataBoxFactory() { return g_data; }
const AssetBoxTable* GetAssetBoxTable() { return g_assets; }
const ITunesItemTable* GetITunesItemTable() { return g_items; }
const MimeDataBoxTable* GetMimeDataBoxTable() { return g_mime; }

}  // namespace fileutil
