// The box writer and the box copier.
#include "boxwriter.h"

#include <algorithm>

#include "boxtree.h"
#include "descriptors.h"
#include "preparewrite.h"
#include "textencoding.h"

namespace fileutil {

// The boxes in list order whose spans follow one another: a box that a writer
// made (at offset 0, or where no read put it) and that overlaps a box before
// it holds no chunk. The bytes a room box keeps (RoomKeptSpan) stay where
// they are, whatever the box's own move.
ChunkMoves::ChunkMoves(BoxList& boxes, uint64_t beyond) : beyond_(beyond) {
  uint64_t end = 0;
  for (IBox* box : boxes) {
    const uint64_t from = box->GetOffset(), size = box->GetSize();
    if (size == 0 || from < end || from + size < from) continue;
    const uint64_t move = box->GetWriteOffset() - from;
    uint64_t keptFrom = 0, keptTo = 0;
    if (move != 0 && RoomKeptSpan(*box, keptFrom, keptTo) && from <= keptFrom && keptTo <= from + size) {
      spans_.push_back(Span{from, keptFrom, move});
      spans_.push_back(Span{keptFrom, keptTo, 0});
      spans_.push_back(Span{keptTo, from + size, move});
    } else {
      spans_.push_back(Span{from, from + size, move});
    }
    end = from + size;
  }
}

uint64_t ChunkMoves::Of(uint64_t offset) const {
  // The last span that begins at or before the offset, when it holds it.
  auto after = std::upper_bound(spans_.begin(), spans_.end(), offset,
                                [](uint64_t at, const Span& span) { return at < span.from; });
  if (after != spans_.begin() && offset < (after - 1)->to) return (after - 1)->move;
  return beyond_;
}

bool ChunkMoves::Moved(uint64_t offset, bool wide, uint64_t& moved) const {
  const uint64_t move = Of(offset);
  moved = offset + move;
  // A move forward (below 2^63) that wraps, or one back past 0.
  if (move < (uint64_t(1) << 63) ? moved < offset : moved > offset) return false;
  return wide || moved <= 0xFFFFFFFFull;
}

BoxWriter::BoxWriter(std::ostream& stream, BoxList& boxes, uint64_t shift)
    : out_(stream), boxes_(boxes), shift_(shift) {}

const ChunkMoves& BoxWriter::Moves() {
  if (!moves_) moves_.reset(new ChunkMoves(boxes_, shift_));
  return *moves_;
}

uint64_t BoxWriter::Write() {
  inPlace_ = EveryBoxInPlace(boxes_);
  uint64_t n = WriteBoxes(boxes_);
  out_.flush();
  if (!out_) failed_ = true;
  return n;
}

void BoxWriter::Put8(uint8_t v) {
  out_.put(char(v));
  Count(1);
}
void BoxWriter::Put16(uint16_t v) {
  Put8(uint8_t(v >> 8));
  Put8(uint8_t(v));
}
void BoxWriter::Put32(uint32_t v) {
  Put16(uint16_t(v >> 16));
  Put16(uint16_t(v));
}
void BoxWriter::Put64(uint64_t v) {
  Put32(uint32_t(v >> 32));
  Put32(uint32_t(v));
}
void BoxWriter::PutVersioned(uint64_t v, bool wide) {
  if (wide)
    Put64(v);
  else
    Put32(uint32_t(v));
}
void BoxWriter::PutRaw(const void* p, size_t n) {
  if (n) out_.write(static_cast<const char*>(p), std::streamsize(n));
  Count(n);
}
void BoxWriter::PutCode(FourCC c) {
  uint32_t v = c.GetValue();
  PutRaw(&v, 4);  // the bytes as held are the file order
}
void BoxWriter::PutZeros(uint64_t n) {
  static const char zeros[4096] = {0};
  while (n > 0) {
    uint64_t step = n < sizeof(zeros) ? n : sizeof(zeros);
    PutRaw(zeros, size_t(step));
    n -= step;
  }
}

// The form the box was read with: 16 bytes for a box read with a 64-bit size
// or whose size passes 32 bits (WideHeaderExtra, as the size pass counts
// it), else 8. A box read with a size of 0 inside another box (an empty box
// ending its parent, as a 'meta' ending a 'udta') keeps it where the write
// leaves every box where and as large as it was (EveryBoxInPlace): a
// rewrite that changes nothing gives the file back. Any other write gives
// it its size, which every reader reads (mutagen refuses a size of 0 below
// the top level), as it does a top-level box of size 0.
uint32_t BoxWriter::Header(IBox& box) {
  const uint64_t size = box.GetWriteSize();
  if (WideHeaderExtra(box, size) != 0) {
    Put32(1);
    PutCode(box.GetType());
    Put64(size);
    return 16;
  }
  const bool toEnd = box.IsSizedToEnd() && open_.size() > 1 && inPlace_;
  Put32(toEnd ? 0 : uint32_t(size));
  PutCode(box.GetType());
  return 8;
}

uint64_t BoxWriter::WriteBoxes(BoxList& list) {
  uint64_t total = 0;
  for (IBox* box : list) {
    open_.push_back(0);
    box->Accept(*this);  // header and body
    uint64_t n = open_.back();
    open_.pop_back();
    if (n != box->GetWriteSize()) failed_ = true;
    total += n;
    if (!open_.empty()) open_.back() += n;
  }
  return total;
}

uint32_t BoxWriter::Kept(IBox& box) {
  uint32_t header = box.GetHeaderSize() == 16 ? 16 : 8;
  if (box.GetWriteSize() != box.GetSize() || box.GetSize() < header) {
    failed_ = true;
    return 0;
  }
  if (Header(box) != header) failed_ = true;
  KeptContent(box);
  return 0;
}

void BoxWriter::KeptContent(IBox& box) { PassOver(box.GetSize() - (box.GetHeaderSize() == 16 ? 16 : 8)); }

template <class T>
uint32_t BoxWriter::Children(T& box) {
  WriteBoxes(box.Children());
  return 0;
}

#define CONTAINER(C)                  \
  uint32_t BoxWriter::Visit(C& box) { \
    Header(box);                      \
    return Children(box);             \
  }
CONTAINER(FreeformItemBox)
CONTAINER(DinfBox)
CONTAINER(TrknItemBox)
CONTAINER(KeywItemBox)
CONTAINER(DesItemBox)
CONTAINER(CpyItemBox)
CONTAINER(CprtItemBox)
CONTAINER(GnreItemBox)
CONTAINER(GenItemBox)
CONTAINER(TooItemBox)
CONTAINER(AlbItemBox)
CONTAINER(NamItemBox)
CONTAINER(DayItemBox)
CONTAINER(CmtItemBox)
CONTAINER(AARTItemBox)
CONTAINER(ARTItemBox)
CONTAINER(CovrBox)
CONTAINER(IlstBox)
CONTAINER(StblBox)
CONTAINER(MinfBox)
CONTAINER(MdiaBox)
CONTAINER(TrakBox)
CONTAINER(MoovBox)
CONTAINER(UdtaBox)
CONTAINER(EdtsBox)
CONTAINER(WaveBox)
#undef CONTAINER

#define KEPT(C) \
  uint32_t BoxWriter::Visit(C& box) { return Kept(box); }
KEPT(UnknownBox)
KEPT(UnknownGuidBox)
KEPT(MediaDataBox)
KEPT(PNGSampleEntryBox)
KEPT(MetaDataSampleTableBox)
KEPT(MetaDataSampleManagerHeaderBox)
KEPT(MetaDataBox)
KEPT(MetaTypeDefinitionBox)
KEPT(MetaDataSampleData)
KEPT(MTSMBox)
#undef KEPT

uint32_t BoxWriter::Visit(MetaBox& box) {
  Header(box);
  if (box.WritesVersionAndFlags(!inPlace_)) PutRaw(&box.versionAndFlags, 4);
  return Children(box);
}

uint32_t BoxWriter::Visit(SampleDescriptionBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  Put32(uint32_t(box.Children().size()));  // the entries written, not the count read
  return Children(box);
}

uint32_t BoxWriter::Visit(DataReferenceBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  Put32(uint32_t(box.Children().size()));  // the entries written, not the count read
  return Children(box);
}

uint32_t BoxWriter::Visit(Mpeg4AudioSampleEntry& box) {
  Header(box);
  PutRaw(box.reserved, 6);
  Put16(box.dataReferenceIndex);
  PutRaw(box.reserved2, 8);
  Put16(box.channelCount);
  Put16(box.sampleSize);
  Put16(box.preDefined);
  Put16(box.reserved3);
  Put32(box.sampleRate);
  if (!box.versionFields.empty()) PutRaw(box.versionFields.data(), box.versionFields.size());
  return Children(box);
}

uint32_t BoxWriter::Visit(UserSpecificMetaData& box) {
  Header(box);
  uint8_t guid[16];
  GuidToBytes(box.GetGuid(), guid);
  PutRaw(guid, 16);
  return Children(box);
}

// A box held as its payload's bytes: written as they are.
uint32_t BoxWriter::Visit(PayloadBox& box) {
  Header(box);
  PutRaw(box.payload.data(), box.payload.size());
  return 0;
}

// A room box read from the file passes over the bytes of its content that
// lie where its old content lay (RoomKeptSpan): they keep what the file holds
// there, so that room of any size is never held in memory, read or written
// (a hole of a sparse file stays one). Its other bytes, where it grew or
// moved past its old content, and the content of room the writer made, are
// zeros.
uint32_t BoxWriter::Visit(FreeBox& box) {
  uint64_t at = box.GetWriteOffset() + Header(box), end = box.GetWriteOffset() + box.GetWriteSize();
  uint64_t from = 0, to = 0;
  if (RoomKeptSpan(box, from, to)) {
    PutZeros(from - at);
    KeptRoom(from, to - from);
    at = to;
  }
  if (end > at) PutZeros(end - at);
  return 0;
}

void BoxWriter::KeptRoom(uint64_t, uint64_t n) { PassOver(n); }

void BoxWriter::PassOver(uint64_t n) {
  if (n) out_.seekp(std::streamoff(n), std::ios_base::cur);
  if (!out_) failed_ = true;
  Count(n);
}

uint32_t BoxWriter::Visit(FileTypeBox& box) {
  Header(box);
  PutCode(box.majorBrand);
  PutCode(box.minorVersion);
  for (FourCC b : box.compatibleBrands) PutCode(b);
  return 0;
}

uint32_t BoxWriter::Visit(MovieHeaderBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  const bool wide = box.Version() == 1;
  PutVersioned(box.creationTime, wide);
  PutVersioned(box.modificationTime, wide);
  Put32(box.timescale);
  PutVersioned(box.duration, wide);
  Put32(box.rate);
  Put16(box.volume);
  Put16(box.reserved1);
  for (uint32_t v : box.reserved2) Put32(v);
  for (uint32_t v : box.matrix) Put32(v);
  for (uint32_t v : box.preDefined) Put32(v);
  Put32(box.nextTrackId);
  return 0;
}

uint32_t BoxWriter::Visit(TrackHeaderBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  const bool wide = box.Version() == 1;
  PutVersioned(box.creationTime, wide);
  PutVersioned(box.modificationTime, wide);
  Put32(box.trackId);
  Put32(box.reserved1);
  PutVersioned(box.duration, wide);
  for (uint32_t v : box.reserved2) Put32(v);
  Put16(box.layer);
  Put16(box.alternateGroup);
  Put16(box.volume);
  Put16(box.reserved3);
  for (uint32_t v : box.matrix) Put32(v);
  Put32(box.width);
  Put32(box.height);
  return 0;
}

uint32_t BoxWriter::Visit(MediaHeaderBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  const bool wide = box.Version() == 1;
  PutVersioned(box.creationTime, wide);
  PutVersioned(box.modificationTime, wide);
  Put32(box.timescale);
  PutVersioned(box.duration, wide);
  Put16(box.language);
  Put16(box.preDefined);
  return 0;
}

uint32_t BoxWriter::Visit(SoundMediaInfoHeaderBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  Put16(uint16_t(box.balance));
  Put16(box.reserved);
  return 0;
}

uint32_t BoxWriter::Visit(MediaHandlerReferenceBox& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  PutRaw(&box.preDefined, 4);
  PutCode(box.handlerType);
  PutRaw(box.reserved, 12);
  PutRaw(box.name.data(), box.name.size());
  return 0;
}

// The count written is the number of entries held, so that the box stays
// consistent whatever count field it was read with.
uint32_t BoxWriter::Visit(TimeToSampleBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  Put32(uint32_t(box.entries.size()));
  for (const TimeToSampleEntry& e : box.entries) {
    Put32(e.sampleCount);
    Put32(e.sampleDelta);
  }
  return 0;
}

// 64-bit fields when the box was read with them or a value needs them.
uint32_t BoxWriter::Visit(EditListBox& box) {
  Header(box);
  const uint32_t version = box.WriteVersion();
  Put32(version << 24 | (box.versionAndFlags & 0xFFFFFFu));
  Put32(uint32_t(box.entries.size()));
  for (const EditListEntry& e : box.entries) {
    if (version == 1) {
      Put64(e.segmentDuration);
      Put64(uint64_t(e.mediaTime));
    } else {
      Put32(uint32_t(e.segmentDuration));
      Put32(uint32_t(int32_t(e.mediaTime)));
    }
    Put32(uint32_t(uint16_t(e.rateInteger)) << 16 | uint16_t(e.rateFraction));
  }
  return 0;
}

uint32_t BoxWriter::Visit(SampleToChunkBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  Put32(uint32_t(box.entries.size()));
  for (const SampleToChunkEntry& e : box.entries) {
    Put32(e.firstChunk);
    Put32(e.samplesPerChunk);
    Put32(e.sampleDescriptionIndex);
  }
  return 0;
}

uint32_t BoxWriter::Visit(SampleSizeBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  Put32(box.sampleSize);
  Put32(box.sampleCount);
  for (uint32_t s : box.sizes) Put32(s);
  return 0;
}

// Each offset moves as it is written with the bytes it points to (Moves);
// the tree keeps the offsets it was read with, so that writing it again (a
// run beforehand that plans the bytes, then the write proper) gives the same
// bytes. An offset that no longer fits its field fails the write (the rewrite
// makes such a table a 'co64' first: WidenChunkTables).
uint32_t BoxWriter::Visit(ChunkOffsetBox& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  Put32(uint32_t(box.offsets.size()));
  const ChunkMoves& moves = Moves();
  for (uint32_t o : box.offsets) {
    uint64_t moved = 0;
    if (!moves.Moved(o, false, moved)) failed_ = true;
    Put32(uint32_t(moved));
  }
  return 0;
}

uint32_t BoxWriter::Visit(ChunkLargeOffsetBox& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  Put32(uint32_t(box.offsets.size()));
  const ChunkMoves& moves = Moves();
  for (uint64_t o : box.offsets) {
    uint64_t moved = 0;
    if (!moves.Moved(o, true, moved)) failed_ = true;
    Put64(moved);
  }
  return 0;
}

static uint32_t WriteDescriptor(std::ostream& out, esds::Descriptor* d, uint64_t& count) {
  if (!d) return 0;
  esds::DescriptorPrepareWrite size;
  d->Accept(size);
  esds::DescriptorWriter writer(out);
  d->Accept(writer);
  count = writer.GetCount();
  return 0;
}

// 'esds' and 'iods': the full-box word, then the descriptor tree.
template <class T>
uint32_t BoxWriter::WithDescriptor(T& box) {
  Header(box);
  Put32(box.versionAndFlags);
  uint64_t n = 0;
  WriteDescriptor(out_, box.GetDescriptor(), n);
  Count(n);
  return 0;
}
uint32_t BoxWriter::Visit(ElementaryStreamDescriptorBox& box) { return WithDescriptor(box); }
uint32_t BoxWriter::Visit(InitialObjectDescriptorBox& box) { return WithDescriptor(box); }

uint32_t BoxWriter::Visit(UrlBox& box) {
  Header(box);
  Put32(box.versionAndFlags);
  PutRaw(box.location.data(), box.location.size());
  return 0;
}

// 'name' and 'mean': the full-box word as read, then the text bytes.
template <class T>
uint32_t BoxWriter::Text(T& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  PutRaw(box.text_.data(), box.text_.size());
  return 0;
}
uint32_t BoxWriter::Visit(NameBox& box) { return Text(box); }
uint32_t BoxWriter::Visit(MeanBox& box) { return Text(box); }

uint32_t BoxWriter::Visit(RecordingYearBox& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  PutRaw(box.payload.data(), box.payload.size());
  return 0;
}

template <class T>
uint32_t BoxWriter::Asset(T& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  Put16(box.language);
  PutRaw(box.text_.data(), box.text_.size());
  return 0;
}
#define ASSET_SLOT(C) \
  uint32_t BoxWriter::Visit(C& box) { return Asset(box); }
FILEUTIL_ASSET_BOX_CLASSES(ASSET_SLOT)
#undef ASSET_SLOT

uint32_t BoxWriter::Visit(ID3v2MetaBox& box) {
  Header(box);
  PutRaw(&box.versionAndFlags, 4);
  Put16(box.language);
  const Id3TagOperations* ops = GetId3TagOperations();
  if (box.rawTag.empty() && box.tag && ops && ops->write)
    Count(ops->write(box.tag, out_));
  else
    PutRaw(box.rawTag.data(), box.rawTag.size());
  return 0;
}

// The data type, the locale as read (four zero bytes in a new box), the value.
// A value kept in the file is copied from there with the type word and
// locale before it, as the box was read (see Kept).
template <class T>
uint32_t BoxWriter::Data(T& box) {
  if (box.KeptSize()) return Kept(box);
  Header(box);
  Put32(box.GetDataType());
  if (box.hasLocale) Put32(box.locale);
  PutRaw(box.Data().data(), box.Data().size());
  return 0;
}
#define DATA_SLOT(C) \
  uint32_t BoxWriter::Visit(C& box) { return Data(box); }
FILEUTIL_DATA_BOX_CLASSES(DATA_SLOT)
#undef DATA_SLOT

// ---------------------------------------------------------------------------
// Copier

BoxCopy::BoxCopy(std::ostream& output, std::istream& source, BoxList& boxes, uint64_t shift)
    : BoxWriter(output, boxes, shift), source_(&source) {}

// Copies the content from the old file, which is read forward; a short read
// fails the copy (nothing is made up).
void BoxCopy::KeptContent(IBox& box) {
  const uint64_t header = box.GetHeaderSize() == 16 ? 16 : 8;
  CopyFromSource(box.GetOffset() + header, box.GetSize() - header);
}

// Over the old file itself the bytes are there already; into another
// output they are the old file's bytes at the same offsets.
void BoxCopy::KeptRoom(uint64_t at, uint64_t n) {
  if (overSource_)
    PassOver(n);
  else
    CopyFromSource(at, n);
}

void BoxCopy::CopyFromSource(uint64_t start, uint64_t n) {
  if (start < sourcePosition_) {
    source_->clear();
    source_->seekg(std::streamoff(start));
    if (!*source_) Fail();
    sourcePosition_ = start;
  }
  while (sourcePosition_ < start && *source_) {
    uint64_t step = start - sourcePosition_;
    if (step > 0x40000000u) step = 0x40000000u;
    source_->ignore(std::streamsize(step));
    uint64_t got = uint64_t(source_->gcount());
    sourcePosition_ += got;
    if (got < step) break;
  }
  if (sourcePosition_ != start) Fail();
  uint64_t copied = CopyStreamBytes(out_, *source_, n);
  sourcePosition_ += copied;
  if (copied != n) Fail();
  Count(n);
}

void BoxPlace::KeptContent(IBox& box) {
  if (box.GetWriteOffset() == box.GetOffset()) return BoxWriter::KeptContent(box);
  const uint64_t header = box.GetHeaderSize() == 16 ? 16 : 8;
  const uint64_t n = box.GetSize() - header;
  source_->clear();
  source_->seekg(std::streamoff(box.GetOffset() + header));
  const uint64_t copied = *source_ ? CopyStreamBytes(out_, *source_, n) : 0;
  if (copied != n) Fail();
  Count(n);
}

}  // namespace fileutil
