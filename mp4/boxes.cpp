// Box classes: constructor defaults, ownership of descriptors and tags, the
// default walking visitor.
#include "boxes.h"

#include <algorithm>
#include <cstdint>

#include "descriptors.h"
#include "kvbyteorder.h"
#include "boxtime.h"

namespace fileutil {

// These are 16.16 fixed-point ones on the diagonal, except the last, which is 1.0 in the 2.30 form
// the matrix's third column uses.
const uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

const GUID kUserSpecificMetaDataGuid = {0x55534D54, 0x21D2, 0x4FCE, {0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40}};
const GUID kMetaDataSampleDataGuid = {0x4D545344, 0x21D2, 0x4FCE, {0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40}};

const char* const kRoomTypes[3] = {"free", "skip", "wide"};

// A container's destructor deletes its own children through ChildBoxes, so only the top-level
// pointers are deleted here. The list is emptied so that it holds no dangling pointers.
void DeleteBoxes(BoxList& boxes) {
  for (IBox* box : boxes) delete box;
  boxes.clear();
}

// A null list is accepted and ignored.
void DeleteBoxList(BoxList* boxes) {
  if (!boxes) return;
  DeleteBoxes(*boxes);
  delete boxes;
}

// The values the visitor slots return are ignored.
void VisitBoxes(BoxList& boxes, IBoxVisitor& visitor) {
  for (IBox* box : boxes) box->Accept(visitor);
}

// The first three fields are read big-endian, and Data4's eight bytes are taken as they stand; for
// example, leading bytes 00 11 22 33 give Data1 0x00112233.
void GuidFromBytes(const uint8_t b[16], GUID& g) {
  g.Data1 = GetBE32(b);
  g.Data2 = GetBE16(b + 4);
  g.Data3 = GetBE16(b + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
}

void GuidToBytes(const GUID& g, uint8_t b[16]) {
  PutBE32(b, g.Data1);
  PutBE16(b + 4, g.Data2);
  PutBE16(b + 6, g.Data3);
  for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
}

// The current box time is cut to 32 bits (version 0 fields), and the modification time starts
// equal to it.
MovieHeaderBox::MovieHeaderBox()
    : creationTime(uint32_t(GetCurrentBoxTime())), modificationTime(creationTime) {
  for (int i = 0; i < 9; ++i) matrix[i] = kUnityMatrix[i];
}

TrackHeaderBox::TrackHeaderBox()
    : creationTime(uint32_t(GetCurrentBoxTime())), modificationTime(creationTime) {
  // Version 0 with flags 7: the track is enabled, in the movie and in the preview.
  versionAndFlags = 7;
  for (int i = 0; i < 9; ++i) matrix[i] = kUnityMatrix[i];
}

MediaHeaderBox::MediaHeaderBox()
    : creationTime(uint32_t(GetCurrentBoxTime())), modificationTime(creationTime) {}

void MediaHandlerReferenceBox::InitSoundHandler() {
  preDefined = 0;
  handlerType = FourCC(FCC("soun"));
  reserved[0] = reserved[1] = reserved[2] = 0;
  // The name is "soun" with its terminating zero, five bytes in all.
  name.assign({'s', 'o', 'u', 'n', 0});
}

void MediaHandlerReferenceBox::InitMetadataHandler() {
  preDefined = 0;
  handlerType = FourCC(FCC("mdir"));
  reserved[0] = FCC("appl");
  reserved[1] = reserved[2] = 0;
  name.assign({0, 0});
}

// The handler box of the given type: the item list's for 'mdir', else one
// with an empty name. Null when memory runs out.
static MediaHandlerReferenceBox* NewMetaHandler(FourCC handlerType) {
  MediaHandlerReferenceBox* hdlr = new (std::nothrow) MediaHandlerReferenceBox();
  if (!hdlr) return nullptr;
  if (handlerType == FourCC(FCC("mdir"))) {
    hdlr->InitMetadataHandler();
  } else {
    hdlr->handlerType = handlerType;
    hdlr->name.assign(1, 0);
  }
  return hdlr;
}

// Both boxes are allocated before either is checked; deleting a null pointer does nothing, so a
// failure of either frees the other.
MetaBox* NewMetaBox(FourCC handlerType) {
  MetaBox* meta = new (std::nothrow) MetaBox();
  MediaHandlerReferenceBox* hdlr = NewMetaHandler(handlerType);
  if (!meta || !hdlr) {
    delete meta;
    delete hdlr;
    return nullptr;
  }
  meta->AddChild(hdlr);
  return meta;
}

MediaHandlerReferenceBox* MetaHandler(MetaBox& meta) {
  // This returns the first handler found among the children, wherever it stands.
  for (IBox* child : meta.Children())
    if (MediaHandlerReferenceBox* hdlr = dynamic_cast<MediaHandlerReferenceBox*>(child)) return hdlr;
  return nullptr;
}

bool GiveMetaHandler(MetaBox& meta, FourCC handlerType) {
  BoxList& children = meta.Children();
  const auto held = std::find_if(children.begin(), children.end(), [](IBox* child) {
    return dynamic_cast<MediaHandlerReferenceBox*>(child) != nullptr;
  });
  // push_front may throw on allocation, so the handler is deleted there rather than leaked. The
  // splice in the other branch moves the existing node without allocating, and it does nothing
  // when the handler already stands first.
  if (held == children.end()) {
    MediaHandlerReferenceBox* hdlr = NewMetaHandler(handlerType);
    if (!hdlr) return false;
    try {
      children.push_front(hdlr);
    } catch (...) {
      delete hdlr;
      return false;
    }
  } else {
    // ffmpeg reads a meta box from its handler on and passes over what comes
    // before it (a list QuickTime's layout put first): the handler goes first.
    children.splice(children.begin(), children, held);
  }
  // The QuickTime layout is switched to the ISO one by clearing the flag and writing version and
  // flags as 0.
  if (meta.quickTimeLayout) {
    meta.quickTimeLayout = false;
    meta.versionAndFlags = 0;
  }
  return true;
}

bool IsItemListMeta(MetaBox& meta) {
  MediaHandlerReferenceBox* hdlr = MetaHandler(meta);
  // A meta box with no handler box counts as an item list.
  return !hdlr || hdlr->handlerType == FourCC(FCC("mdir"));
}

bool MakeItemListReadable(MetaBox& meta) {
  // A meta box of another handler returns true without being touched.
  return !IsItemListMeta(meta) || GiveMetaHandler(meta, FourCC(FCC("mdir")));
}

uint64_t TimeToSampleBox::GetTotalDuration() const {
  uint64_t total = 0;
  // Each product is formed in 64 bits: 4294967295 samples of delta 1024 would overflow 32 bits.
  for (const TimeToSampleEntry& e : entries) total += uint64_t(e.sampleCount) * e.sampleDelta;
  return total;
}

uint32_t EditListBox::WriteVersion() const {
  if ((versionAndFlags >> 24) == 1) return 1;
  for (const EditListEntry& e : entries)
    if (e.segmentDuration > 0xFFFFFFFFull || e.mediaTime > INT32_MAX || e.mediaTime < INT32_MIN) return 1;
  return 0;
}

// The copy starts without a descriptor, so two boxes never own one tree; BoxCloner gives the copy
// its own clone.
ElementaryStreamDescriptorBox::ElementaryStreamDescriptorBox(const ElementaryStreamDescriptorBox& o)
    : FullBox<FCC("esds")>(o), descriptor_(nullptr) {}

ElementaryStreamDescriptorBox::~ElementaryStreamDescriptorBox() { delete descriptor_; }

void ElementaryStreamDescriptorBox::SetDescriptor(esds::Descriptor* d) {
  // Passing the held pointer again does not delete it, and any other pointer replaces and frees
  // the old tree.
  if (d != descriptor_) delete descriptor_;
  descriptor_ = d;
}

InitialObjectDescriptorBox::InitialObjectDescriptorBox(const InitialObjectDescriptorBox& o)
    : FullBox<FCC("iods")>(o), descriptor_(nullptr) {}

InitialObjectDescriptorBox::~InitialObjectDescriptorBox() { delete descriptor_; }

void InitialObjectDescriptorBox::SetDescriptor(esds::Descriptor* d) {
  if (d != descriptor_) delete descriptor_;
  descriptor_ = d;
}

// This stays null until the metadata services install their operations; the destructor and the
// cloner skip the tag without them.
static const Id3TagOperations* g_id3Operations = nullptr;

void SetId3TagOperations(const Id3TagOperations* ops) { g_id3Operations = ops; }
const Id3TagOperations* GetId3TagOperations() { return g_id3Operations; }

ID3v2MetaBox::ID3v2MetaBox(const ID3v2MetaBox& o)
    : FullBox<FCC("ID32")>(o), language(o.language), tag(nullptr), rawTag(o.rawTag) {}

ID3v2MetaBox::~ID3v2MetaBox() {
  if (tag && g_id3Operations && g_id3Operations->destroy) g_id3Operations->destroy(tag);
}

// Version 2's fields: the size of the common and own fields (4 bytes), the
// rate as a big-endian double, the channel count, then flags and packet sizes.
static bool IsVersion2(const Mpeg4AudioSampleEntry& e) {
  // Sixteen bytes are needed: 4 for the size, 8 for the rate and 4 for the channel count.
  return !e.unknownLayout && e.EntryVersion() == 2 && e.versionFields.size() >= 16;
}

uint32_t Mpeg4AudioSampleEntry::SoundRate() const {
  if (!IsVersion2(*this)) return GetIntegerSampleRate();
  uint64_t bits = 0;
  // Bytes 4 to 11 are assembled big-endian and reinterpreted as a double; 44100.0 gives 44100
  // after the +0.5 rounding. A NaN fails both comparisons and gives 0.
  for (int i = 4; i < 12; ++i) bits = bits << 8 | versionFields[size_t(i)];
  double rate = 0;
  std::memcpy(&rate, &bits, sizeof rate);
  // A rate no AAC stream has (or no number) is none.
  return rate >= 1 && rate <= 1e6 ? uint32_t(rate + 0.5) : 0;
}

uint32_t Mpeg4AudioSampleEntry::SoundChannels() const {
  if (!IsVersion2(*this)) return channelCount;
  // The channel count is bytes 12 to 15, read big-endian.
  const uint8_t* p = versionFields.data() + 12;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---------------------------------------------------------------------------
// Default visitor

void BoxVisitor::VisitChildren(BoxList& children) {
  // Each child re-dispatches to its own slot, so a derived visitor's overrides apply to the
  // subtree as well.
  for (IBox* child : children) child->Accept(*this);
}

#define WALK(C)                        \
  uint32_t BoxVisitor::Visit(C& box) { \
    VisitChildren(box.Children());     \
    return 0;                          \
  }
#define NO_WALK(C) \
  uint32_t BoxVisitor::Visit(C&) { return 0; }

// Item boxes such as NamItemBox and the 'dinf' box are not walked, so the default visitor does not
// reach their 'data' or 'dref' children; only the slots marked WALK descend.
NO_WALK(PNGSampleEntryBox)
NO_WALK(MetaDataSampleTableBox)
NO_WALK(MetaDataSampleManagerHeaderBox)
NO_WALK(MetaDataBox)
NO_WALK(MetaTypeDefinitionBox)
NO_WALK(MetaDataSampleData)
WALK(MTSMBox)
WALK(UserSpecificMetaData)
NO_WALK(UnknownGuidBox)
NO_WALK(NameBox)
NO_WALK(MeanBox)
NO_WALK(UrlBox)
NO_WALK(DataReferenceBox)
NO_WALK(SoundMediaInfoHeaderBox)
NO_WALK(MediaHeaderBox)
NO_WALK(TrackHeaderBox)
NO_WALK(MovieHeaderBox)
NO_WALK(FreeBox)
NO_WALK(ID3v2MetaBox)
NO_WALK(RecordingYearBox)
FILEUTIL_ASSET_BOX_CLASSES(NO_WALK)
FILEUTIL_DATA_BOX_CLASSES(NO_WALK)
WALK(FreeformItemBox)
NO_WALK(DinfBox)
NO_WALK(TrknItemBox)
NO_WALK(KeywItemBox)
NO_WALK(DesItemBox)
NO_WALK(CpyItemBox)
NO_WALK(CprtItemBox)
NO_WALK(GnreItemBox)
NO_WALK(GenItemBox)
NO_WALK(TooItemBox)
NO_WALK(AlbItemBox)
NO_WALK(NamItemBox)
NO_WALK(DayItemBox)
NO_WALK(CmtItemBox)
NO_WALK(AARTItemBox)
NO_WALK(ARTItemBox)
NO_WALK(CovrBox)
WALK(Mpeg4AudioSampleEntry)
NO_WALK(InitialObjectDescriptorBox)
NO_WALK(ElementaryStreamDescriptorBox)
WALK(SampleDescriptionBox)
NO_WALK(SampleToChunkBox)
NO_WALK(SampleSizeBox)
NO_WALK(TimeToSampleBox)
NO_WALK(ChunkLargeOffsetBox)
NO_WALK(ChunkOffsetBox)
NO_WALK(MediaHandlerReferenceBox)
WALK(IlstBox)
WALK(MetaBox)
WALK(StblBox)
NO_WALK(MediaDataBox)
WALK(MinfBox)
WALK(MdiaBox)
WALK(TrakBox)
WALK(MoovBox)
WALK(UdtaBox)
NO_WALK(UnknownBox)
NO_WALK(PayloadBox)
NO_WALK(FileTypeBox)
WALK(EdtsBox)
NO_WALK(EditListBox)
WALK(WaveBox)

#undef WALK
#undef NO_WALK

}  // namespace fileutil
