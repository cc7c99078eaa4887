// The box classes of the container library: plain data holders with their
// constructor defaults. Reading, sizing, writing and cloning are visitors.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "box.h"
#include "kvportable.h"

namespace esds {
class Descriptor;
}  // namespace esds

namespace fileutil {

typedef std::vector<uint8_t> ByteVector;

#define FILEUTIL_ACCEPT \
  uint32_t Accept(IBoxVisitor& visitor) override { return visitor.Visit(*this); }

// Unity transformation matrix of the movie and track headers.
extern const uint32_t kUnityMatrix[9];

// "und" packed as three 5-bit letters.
const uint16_t kLanguageUndetermined = 0x55C4;

template <uint32_t Code>
class SampleEntry : public Box<Code> {
 public:
  uint8_t reserved[6] = {0, 0, 0, 0, 0, 0};
  uint16_t dataReferenceIndex = 0;
};

template <uint32_t Code>
class AudioSampleEntry : public SampleEntry<Code> {
 public:
  uint8_t reserved2[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint16_t channelCount = 0;
  uint16_t sampleSize = 0;
  uint16_t preDefined = 0;
  uint16_t reserved3 = 0;
  uint32_t sampleRate = 0;  // 16.16 fixed point
  uint32_t GetIntegerSampleRate() const { return sampleRate >> 16; }
};

template <uint32_t Code>
class VisualSampleEntry : public SampleEntry<Code> {
 public:
  uint16_t preDefined1 = 0;
  uint16_t reserved2 = 0;
  uint8_t preDefined2[12] = {0};
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t horizResolution = 0x00480000;
  uint32_t vertResolution = 0x00480000;
  uint32_t reserved3 = 0;
  uint16_t frameCount = 1;
  uint8_t compressorName[32] = {0};
  uint16_t depth = 0x0018;
  int16_t preDefined3 = -1;
};

template <uint32_t Code>
class TagBox : public FullBox<Code> {
 public:
  TagBox() = default;
  explicit TagBox(const char* text) {
    if (text) text_.assign(text, text + std::strlen(text));
  }
  ByteVector text_;
  FILEUTIL_ACCEPT
};

template <uint32_t Code>
class ThreeGPPAssetMetaBox : public FullBox<Code> {
 public:
  ByteVector text_;
  uint16_t language = 0;
  FILEUTIL_ACCEPT
};

// An item's 'data' box: its type word, its locale (a country and a language,
// exiftool's "Title-fra"), then the value. Both are kept as read, so that a
// box no writer changes is written back byte for byte; a box too short for a
// locale (12 to 15 bytes) has none, its last bytes its value.
struct DataBoxLocale {
  uint32_t locale = 0;
  bool hasLocale = true;
  // The bytes before the value: the type word and the locale.
  uint64_t HeadSize() const { return hasLocale ? 8 : 4; }
};

template <uint32_t N>
class DataBox : public Box<FCC("data")>, public IDataBox, public DataBoxLocale {
 public:
  uint32_t GetDataType() const override { return N; }
  ByteVector& Data() override { return payload; }
  IBox* GetBox() override { return this; }
  DataBoxLocale& Locale() override { return *this; }
  uint64_t& KeptSize() override { return keptSize; }
  ByteVector payload;
  uint64_t keptSize = 0;
  FILEUTIL_ACCEPT
};

class UnknownDataBox : public Box<FCC("data")>, public IDataBox, public DataBoxLocale {
 public:
  explicit UnknownDataBox(uint32_t type) : dataType(type) {}
  uint32_t GetDataType() const override { return dataType; }
  ByteVector& Data() override { return payload; }
  IBox* GetBox() override { return this; }
  DataBoxLocale& Locale() override { return *this; }
  uint64_t& KeptSize() override { return keptSize; }
  uint32_t dataType;
  ByteVector payload;
  uint64_t keptSize = 0;
  FILEUTIL_ACCEPT
};

class FileTypeBox : public Box<FCC("ftyp")> {
 public:
  FourCC majorBrand;
  FourCC minorVersion;  // the four bytes as stored
  std::vector<FourCC> compatibleBrands;
  void AddBrand(FourCC brand) { compatibleBrands.push_back(brand); }
  FILEUTIL_ACCEPT
};

class MediaDataBox : public Box<FCC("mdat")> {
 public:
  uint64_t firstValue = 0;
  uint64_t payloadLength = 0;  // grown by the track writer
  uint8_t copyFlag = 0;        // set by a rewrite forced through a copy: it moves with the boxes before it
  uint64_t payloadOffset = 0;  // file offset of the first payload byte (track writer)
  FILEUTIL_ACCEPT
};

// Room: a box whose content means nothing, which a rewrite may resize or
// fill: 'free', 'skip', and QuickTime's 'wide' (its writers put one before
// 'mdat' in every file, to become the 64-bit size of a 'mdat' that outgrows
// 32 bits). The one list of them: the rewriting factory makes a FreeBox of
// each, and the size pass takes every FreeBox for room.
extern const char* const kRoomTypes[3];

// A box of room (kRoomTypes), of the type it was read as.
class FreeBox : public Box<FCC("free")> {
 public:
  FreeBox() = default;
  explicit FreeBox(FourCC code) : code_(code) {}
  FourCC GetType() const override { return code_; }
  FILEUTIL_ACCEPT
 private:
  FourCC code_ = FourCC(FCC("free"));
};

// A box whose payload the tag writers read and change as bytes: held in
// memory as read and written back from memory (QuickTime's 'keys' table, its
// user-data text items, the items of a list keyed by that table).
class PayloadBox : public Box<FCC("    ")> {
 public:
  explicit PayloadBox(FourCC code) : code_(code) {}
  FourCC GetType() const override { return code_; }
  ByteVector payload;
  FILEUTIL_ACCEPT
 private:
  FourCC code_;
};

// A box of a type no factory knows: its payload stays in the file.
class UnknownBox : public Box<FCC("    ")> {
 public:
  explicit UnknownBox(FourCC code) : code_(code) {}
  FourCC GetType() const override { return code_; }
  FILEUTIL_ACCEPT
 private:
  FourCC code_;
};

class GuidBox : public Box<FCC("uuid")> {
 public:
  explicit GuidBox(const GUID& guid) : guid_(guid) {}
  const GUID& GetGuid() const { return guid_; }
 private:
  GUID guid_;
};

class UnknownGuidBox : public GuidBox {
 public:
  explicit UnknownGuidBox(const GUID& guid) : GuidBox(guid) {}
  FILEUTIL_ACCEPT
};

extern const GUID kUserSpecificMetaDataGuid;  // {55534D54-21D2-4FCE-BB88-695CFAC9C740}
extern const GUID kMetaDataSampleDataGuid;    // {4D545344-21D2-4FCE-BB88-695CFAC9C740}

class UserSpecificMetaData : public GuidBox, public ChildBoxes {
 public:
  UserSpecificMetaData() : GuidBox(kUserSpecificMetaDataGuid) {}
  FILEUTIL_ACCEPT
};

class MetaDataSampleData : public GuidBox {
 public:
  MetaDataSampleData() : GuidBox(kMetaDataSampleDataGuid) {}
  FILEUTIL_ACCEPT
};

// The movie's and the track's headers are built here, never read: version 0,
// or version 1 (64-bit times and duration) for a duration past 32 bits.
class MovieHeaderBox : public FullBox<FCC("mvhd")> {
 public:
  MovieHeaderBox();
  uint32_t creationTime;
  uint32_t modificationTime;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint32_t rate = 0x00010000;
  uint16_t volume = 0x0100;
  uint16_t reserved1 = 0;
  uint32_t reserved2[2] = {0, 0};
  uint32_t matrix[9];
  uint32_t preDefined[6] = {0, 0, 0, 0, 0, 0};
  uint32_t nextTrackId = 0;
  FILEUTIL_ACCEPT
};

class TrackHeaderBox : public FullBox<FCC("tkhd")> {
 public:
  TrackHeaderBox();
  uint32_t creationTime;
  uint32_t modificationTime;
  uint32_t trackId = 0;
  uint32_t reserved1 = 0;
  uint64_t duration = 0;
  uint32_t reserved2[2] = {0, 0};
  uint16_t layer = 0;
  uint16_t alternateGroup = 0;
  uint16_t volume = 0x0100;
  uint16_t reserved3 = 0;
  uint32_t matrix[9];
  uint32_t width = 0;
  uint32_t height = 0;
  FILEUTIL_ACCEPT
};

// Times and duration are held 64 bits wide so that a version-1 box read from a
// file keeps its values; a box built here is version 0.
class MediaHeaderBox : public FullBox<FCC("mdhd")> {
 public:
  MediaHeaderBox();
  uint64_t creationTime;
  uint64_t modificationTime;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint16_t language = kLanguageUndetermined;
  uint16_t preDefined = 0;
  FILEUTIL_ACCEPT
};

class MediaHandlerReferenceBox : public FullBox<FCC("hdlr")> {
 public:
  uint32_t preDefined = 0;  // as stored
  FourCC handlerType;
  uint32_t reserved[3] = {0, 0, 0};  // as stored
  ByteVector name;
  void InitSoundHandler();
  void InitMetadataHandler();
  FILEUTIL_ACCEPT
};

class SoundMediaInfoHeaderBox : public FullBox<FCC("smhd")> {
 public:
  int16_t balance = 0;
  uint16_t reserved = 0;
  FILEUTIL_ACCEPT
};

class DataReferenceBox : public FullBox<FCC("dref")>, public ChildBoxes {
 public:
  uint32_t entryCount = 0;
  FILEUTIL_ACCEPT
};

class UrlBox : public FullBox<FCC("url ")> {
 public:
  UrlBox() { versionAndFlags = 1; }
  ByteVector location;
  FILEUTIL_ACCEPT
};

class SampleDescriptionBox : public FullBox<FCC("stsd")>, public ChildBoxes {
 public:
  uint32_t entryCount = 0;
  FILEUTIL_ACCEPT
};

// QuickTime's sound description shares this box: the first two bytes of
// reserved2 hold its version, and versions 1 and 2 add fields of their own
// (16 and 36 bytes) after the common ones, before the child boxes. In an
// ISO-style 'stsd' of version 1, an entry of version 1 adds no fields.
class Mpeg4AudioSampleEntry : public AudioSampleEntry<FCC("mp4a")>, public ChildBoxes {
 public:
  uint16_t EntryVersion() const { return uint16_t(reserved2[0] << 8 | reserved2[1]); }
  // The version's own fields as read, written back as they stand.
  ByteVector versionFields;
  // A version whose layout the reader does not know: everything after the
  // common fields is kept in versionFields, and no child box is read.
  bool unknownLayout = false;
  // The rate (whole hertz) and channel count the entry gives: a version-2
  // entry holds them in its own fields (a 64-bit float rate, a 32-bit count),
  // its common ones holding 1 Hz and 3 channels whatever the sound.
  uint32_t SoundRate() const;
  uint32_t SoundChannels() const;
  FILEUTIL_ACCEPT
};

class PNGSampleEntryBox : public VisualSampleEntry<FCC("PNG ")> {
 public:
  FILEUTIL_ACCEPT
};

// Owns its descriptor tree.
class ElementaryStreamDescriptorBox : public FullBox<FCC("esds")> {
 public:
  ElementaryStreamDescriptorBox() = default;
  ElementaryStreamDescriptorBox(const ElementaryStreamDescriptorBox& o);
  ~ElementaryStreamDescriptorBox() override;
  // The root descriptor (an Elementary Stream descriptor in a sound file).
  esds::Descriptor* GetDescriptor() const { return descriptor_; }
  void SetDescriptor(esds::Descriptor* d);  // takes ownership
  FILEUTIL_ACCEPT
 private:
  esds::Descriptor* descriptor_ = nullptr;
};

class InitialObjectDescriptorBox : public FullBox<FCC("iods")> {
 public:
  InitialObjectDescriptorBox() = default;
  InitialObjectDescriptorBox(const InitialObjectDescriptorBox& o);
  ~InitialObjectDescriptorBox() override;
  esds::Descriptor* GetDescriptor() const { return descriptor_; }
  void SetDescriptor(esds::Descriptor* d);  // takes ownership
  FILEUTIL_ACCEPT
 private:
  esds::Descriptor* descriptor_ = nullptr;
};

struct TimeToSampleEntry {
  uint32_t sampleCount;
  uint32_t sampleDelta;
};

class TimeToSampleBox : public FullBox<FCC("stts")> {
 public:
  uint32_t entryCount = 0;
  std::vector<TimeToSampleEntry> entries;
  uint64_t GetTotalDuration() const;
  FILEUTIL_ACCEPT
};

// One segment of a track's presentation: `segmentDuration` in the movie's
// timescale, starting at `mediaTime` in the media's timescale (-1: an empty
// segment), played at rate 1.
struct EditListEntry {
  uint64_t segmentDuration;
  int64_t mediaTime;
  int16_t rateInteger;
  int16_t rateFraction;
};

// 'elst': version 0 holds 32-bit durations and times, version 1 64-bit ones.
class EditListBox : public FullBox<FCC("elst")> {
 public:
  uint32_t entryCount = 0;
  std::vector<EditListEntry> entries;
  // The version the box is written with: 1 when it was read so or a value
  // does not fit 32 bits, else 0.
  uint32_t WriteVersion() const;
  FILEUTIL_ACCEPT
};

struct SampleToChunkEntry {
  uint32_t firstChunk;
  uint32_t samplesPerChunk;
  uint32_t sampleDescriptionIndex;
};

class SampleToChunkBox : public FullBox<FCC("stsc")> {
 public:
  uint32_t entryCount = 0;
  std::vector<SampleToChunkEntry> entries;
  FILEUTIL_ACCEPT
};

class SampleSizeBox : public FullBox<FCC("stsz")> {
 public:
  uint32_t sampleSize = 0;
  uint32_t sampleCount = 0;
  std::vector<uint32_t> sizes;
  FILEUTIL_ACCEPT
};

class ChunkOffsetBox : public FullBox<FCC("stco")>, public IChunkOffsetBox {
 public:
  uint32_t entryCount = 0;
  std::vector<uint32_t> offsets;
  uint64_t GetChunkOffset(uint32_t index) const override {
    return index < offsets.size() ? offsets[index] : 0;
  }
  void AddChunkOffset(uint64_t offset) override {
    offsets.push_back(uint32_t(offset));
    ++entryCount;
  }
  uint32_t GetChunkCount() const override { return uint32_t(offsets.size()); }
  FILEUTIL_ACCEPT
};

class ChunkLargeOffsetBox : public FullBox<FCC("co64")>, public IChunkOffsetBox {
 public:
  uint32_t entryCount = 0;
  std::vector<uint64_t> offsets;
  uint64_t GetChunkOffset(uint32_t index) const override {
    return index < offsets.size() ? offsets[index] : 0;
  }
  void AddChunkOffset(uint64_t offset) override {
    offsets.push_back(offset);
    ++entryCount;
  }
  uint32_t GetChunkCount() const override { return uint32_t(offsets.size()); }
  FILEUTIL_ACCEPT
};

// Two layouts: the ISO one opens with a version and flags; QuickTime's (as
// phones and exiftool write it into 'moov') has none, its first child box's
// header coming first. A box keeps the layout it was read with. One read as
// its 8-byte header alone (no version and flags to read) is written so while
// it holds nothing; given a child, it takes the ISO layout, which every
// reader reads (a box right after the header reads as QuickTime's layout only
// to the readers that know it). So does an empty one read with a size of 0
// that a write gives its size (`sized`: see BoxWriter::Header), since
// AtomicParsley reads no file holding an empty meta box of 8 bytes.
class MetaBox : public FullBox<FCC("meta")>, public ChildBoxes {
 public:
  bool quickTimeLayout = false;
  bool headerAlone = false;
  // Whether the box is written with its version and flags (see above).
  bool WritesVersionAndFlags(bool sized) {
    return !quickTimeLayout && !(headerAlone && Children().empty() && !(sized && IsSizedToEnd()));
  }
  FILEUTIL_ACCEPT
};

// A new meta box holding its handler box: the item list's handler for 'mdir',
// else the given type with an empty name. Null when memory runs out.
MetaBox* NewMetaBox(FourCC handlerType);

// The handler box a meta box holds (its first), null when it holds none.
MediaHandlerReferenceBox* MetaHandler(MetaBox& meta);

// Gives a meta box without a handler box the handler of the given type (as
// NewMetaBox makes it) as its first child, and a box of QuickTime's layout the
// ISO one (a version and flags of zero): the box a writer puts a tag of that
// kind into (an item list, an ID3v2 tag), laid out as every reader reads it. A
// box that has a handler keeps it, moved first where it stood after another
// child. False when memory ran short (the box unchanged).
bool GiveMetaHandler(MetaBox& meta, FourCC handlerType);

// True for a meta box that holds an iTunes-style item list: its handler is
// 'mdir', or it has no handler box. A meta box of another handler (QuickTime's
// 'mdta', whose list is keyed by the index of a 'keys' table; an 'ID32' tag) is
// no place for those items, and a writer of them leaves it as it is.
bool IsItemListMeta(MetaBox& meta);

// Makes a meta box of the item list's kind (IsItemListMeta) one whose list
// every reader reads: ffmpeg reads the items of a meta box only when it holds
// a handler box before them, and mutagen, exiftool and AtomicParsley only in
// the ISO layout. A box without a handler gets the item list's handler as its
// first child, one whose handler stands after its list has it moved first,
// one of QuickTime's layout takes the ISO one (GiveMetaHandler); one of
// another handler is left as it is. False when memory ran short (the box
// unchanged).
bool MakeItemListReadable(MetaBox& meta);

class RecordingYearBox : public FullBox<FCC("yrrc")> {
 public:
  ByteVector payload;
  FILEUTIL_ACCEPT
};

// The ID3v2 tag of an 'ID32' box. The tag object belongs to the metadata
// services, which install the operations below (the readers read it through
// them); a tag read from the file is written back as its own bytes, and only
// a tag a writer built is written through them.
struct Id3TagOperations {
  void* (*read)(std::istream& in, uint32_t size);
  uint32_t (*updateAndGetSize)(void* tag, uint64_t offset);
  uint64_t (*write)(void* tag, std::ostream& out);
  void* (*clone)(const void* tag);
  void (*destroy)(void* tag);
};
void SetId3TagOperations(const Id3TagOperations* ops);
const Id3TagOperations* GetId3TagOperations();

class ID3v2MetaBox : public FullBox<FCC("ID32")> {
 public:
  ID3v2MetaBox() = default;
  ID3v2MetaBox(const ID3v2MetaBox& o);
  ~ID3v2MetaBox() override;
  uint16_t language = 0;
  void* tag = nullptr;  // owned, through the installed operations
  // The tag bytes as read, which the box is written with while they are
  // there; a writer that gives the box a new tag empties them.
  ByteVector rawTag;
  FILEUTIL_ACCEPT
};

class MetaDataSampleManagerHeaderBox : public FullBox<FCC("MTHD")> {
 public:
  uint32_t values[5] = {0, 0, 0, 0, 0};
  FILEUTIL_ACCEPT
};

struct MetaDataSampleTableEntry {
  uint32_t values[3];
  uint8_t stored[8];
};

class MetaDataSampleTableBox : public FullBox<FCC("MDST")> {
 public:
  uint32_t entryCount = 0;
  std::vector<MetaDataSampleTableEntry> entries;
  FILEUTIL_ACCEPT
};

struct MetaTypeDefinitionEntry {
  uint16_t entryLength;
  uint32_t id;
  uint8_t stored[2];
  uint16_t value;
  ByteVector data;
};

class MetaTypeDefinitionBox : public Box<FCC("MTDF")> {
 public:
  uint16_t entryCount = 0;
  std::vector<MetaTypeDefinitionEntry> entries;
  FILEUTIL_ACCEPT
};

struct MetaDataEntry {
  uint16_t entryLength;
  uint32_t id;
  uint16_t value1;
  uint16_t value2;
  ByteVector data;
};

class MetaDataBox : public Box<FCC("MTDT")> {
 public:
  uint16_t entryCount = 0;
  std::vector<MetaDataEntry> entries;
  FILEUTIL_ACCEPT
};

#undef FILEUTIL_ACCEPT

// Big-endian GUID form of the 'uuid' extended type.
void GuidFromBytes(const uint8_t bytes[16], GUID& out);
void GuidToBytes(const GUID& guid, uint8_t bytes[16]);

}  // namespace fileutil
