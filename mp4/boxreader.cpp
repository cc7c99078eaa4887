// The box reader.
#include "boxreader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <type_traits>

#include "descriptors.h"
#include "kvbyteorder.h"

namespace fileutil {

BoxReader::BoxReader(std::istream& in) : handler_(CreateFileStreamHandler(in)), budget_(0) {
  if (handler_ && !handler_->GetSize(budget_)) budget_ = UINT64_MAX;
}

BoxReader::BoxReader(std::istream& in, uint64_t budget) : handler_(CreateStreamHandler(in)), budget_(budget) {}

BoxReader::BoxReader(const wchar_t* path) : handler_(CreateFileHandler(path)), budget_(0) {
  if (handler_ && !handler_->GetSize(budget_)) budget_ = UINT64_MAX;
}

BoxReader::~BoxReader() { delete handler_; }

BoxList* BoxReader::ReadAllBoxes() { return ReadWith(GetBoxFactory()); }
BoxList* BoxReader::ReadTrackBoxes() { return ReadWith(GetTrackBoxFactory()); }
BoxList* BoxReader::ReadMetaBoxes() { return ReadWith(GetReadMetaFactory()); }
BoxList* BoxReader::ReadBoxesForMetaWrite() { return ReadWith(GetMetaFactory()); }

BoxList* BoxReader::ReadWith(IFactory* factory) {
  if (!handler_ || !factory) return nullptr;
  factory_ = factory;
  if (!keepAboveSet_) keepAbove_ = factory->HeldValueLimit();
  itemFactory_ = factory->ItemListFactory();
  position_ = 0;
  depth_ = 0;
  boxCount_ = 0;
  stop_ = false;
  open_.clear();
  faults_.clear();
  endFault_ = BoxFault();
  previous_ = FourCC();
  BoxList* list = new (std::nothrow) BoxList();
  if (!list) return nullptr;
  try {
    ReadBoxes(*list, budget_);
  } catch (const std::bad_alloc&) {
    // Memory ran short: the boxes read so far are kept.
  }
  if (list->empty()) {
    delete list;
    return nullptr;
  }
  return list;
}

void BoxReader::Advance(IBox& box, uint64_t n) {
  position_ += n;
  box.BytesRead() += n;
}

uint64_t BoxReader::Left(IBox& box) const {
  uint64_t end = box.GetOffset() + box.GetSize();
  return position_ < end ? end - position_ : 0;
}

bool BoxReader::ReadRaw(IBox& box, void* dst, uint32_t n) {
  if (stop_ || Left(box) < n) return false;
  std::istream& in = handler_->GetStream();
  in.read(static_cast<char*>(dst), std::streamsize(n));
  uint64_t got = uint64_t(in.gcount());
  Advance(box, got);
  if (got < n) {
    stop_ = true;
    return false;
  }
  return true;
}

bool BoxReader::Read16(IBox& box, uint16_t& v) {
  uint8_t b[2];
  if (!ReadRaw(box, b, 2)) return false;
  v = uint16_t((b[0] << 8) | b[1]);
  return true;
}

bool BoxReader::Read32(IBox& box, uint32_t& v) {
  uint8_t b[4];
  if (!ReadRaw(box, b, 4)) return false;
  v = GetBE32(b);
  return true;
}

bool BoxReader::Read64(IBox& box, uint64_t& v) {
  uint32_t hi, lo;
  if (!Read32(box, hi) || !Read32(box, lo)) return false;
  v = (uint64_t(hi) << 32) | lo;
  return true;
}

// Grown block by block, so that a size claimed by a short source never
// allocates more than the source delivers.
bool BoxReader::ReadBytes(IBox& box, ByteVector& out, uint64_t n) {
  out.clear();
  if (Left(box) < n) return false;
  const uint64_t kBlock = 1 << 20;
  // Room for the whole box up to 64 blocks at once (an address range, not
  // memory, until the bytes arrive): a table of a few megabytes is not moved
  // again at every doubling, and a size the file does not hold costs nothing.
  out.reserve(size_t(std::min<uint64_t>(n, 64 * kBlock)));
  while (out.size() < n) {
    uint64_t step = n - out.size();
    if (step > kBlock) step = kBlock;
    size_t at = out.size();
    out.resize(at + size_t(step));
    if (!ReadRaw(box, out.data() + at, uint32_t(step))) {
      out.resize(at);
      return false;
    }
  }
  return true;
}

// Block by block through one small buffer, each block's entries decoded
// straight into the table as its bytes arrive (the table grown by the block,
// then filled in one tight loop): no copy of the raw table, and a size claimed
// by a short source allocates no more than the room reserved below (an
// address range until filled) and the blocks it delivers. On a failure the
// table is left empty.
template <class V, class Decode>
bool BoxReader::ReadTable(IBox& box, V& out, unsigned width, Decode decode) {
  out.clear();
  const uint64_t count = Left(box) / width;
  const uint64_t kBlock = 1 << 16;
  const uint64_t perBlock = kBlock / width;
  out.reserve(size_t(std::min<uint64_t>(count, (uint64_t(64) << 20) / width)));
  std::vector<uint8_t> block(size_t(perBlock * width));
  for (uint64_t done = 0; done < count;) {
    const uint64_t step = std::min(count - done, perBlock);
    if (!ReadRaw(box, block.data(), uint32_t(step * width))) {
      out.clear();
      return false;
    }
    const size_t at = out.size();
    out.resize(at + size_t(step));
    for (uint64_t i = 0; i < step; ++i) decode(out[at + size_t(i)], block.data() + i * width);
    done += step;
  }
  return true;
}

bool BoxReader::SkipBytes(IBox& box, uint64_t n) {
  if (Left(box) < n) return false;
  std::istream& in = handler_->GetStream();
  in.ignore(std::streamsize(n));
  uint64_t got = uint64_t(in.gcount());
  Advance(box, got);
  if (got < n) {
    stop_ = true;
    return false;
  }
  return true;
}

// A refused header inside a box is kept (up to the limit); one at the top
// level, which ends the walk, is the reason it stopped.
void BoxReader::NoteFault(BoxFault::Kind kind, FourCC type, uint64_t offset, uint64_t size, uint64_t over) {
  if (depth_ > 0 && faults_.size() >= kMaxNotedFaults) return;
  BoxFault fault;
  fault.kind = kind;
  fault.type = type;
  fault.offset = offset;
  fault.size = size;
  fault.over = over;
  fault.parent = open_.empty() ? FourCC() : open_.back();
  fault.depth = depth_;
  if (depth_ > 0) {
    // The note is only for the messages: memory running short drops it
    // rather than the read.
    try {
      faults_.push_back(fault);
    } catch (const std::bad_alloc&) {
    }
  } else if (endFault_.kind == BoxFault::Kind::kNone)
    endFault_ = fault;
}

// Why the top-level walk ends at the header at `offset`, of which `header`
// holds the `n` bytes read: `kind` when the bytes begin a box (cut in its
// header, damaged, running past the end of the file), else bytes that are no
// box (a trailer after the last box, or a file that is no MP4 file).
void BoxReader::NoteEnd(BoxFault::Kind kind, const uint8_t* header, size_t n, uint64_t offset, uint64_t size,
                        uint64_t over) {
  if (!BeginsTopLevelBox(header, n, offset)) kind = BoxFault::Kind::kNoBox;
  const FourCC type = n >= 8 ? FourCC(GetLE32(header + 4)) : FourCC();
  NoteFault(kind, type, offset, size, over);
  if (kind == BoxFault::Kind::kHeaderCut) endFault_.parent = previous_;
}

IBox* BoxReader::ReadBox(uint64_t limit, const uint8_t* readHeader) {
  if (stop_) return nullptr;
  std::istream& in = handler_->GetStream();
  const uint64_t offset = readHeader ? position_ - 8 : position_;
  uint8_t h[8];
  if (readHeader) {
    std::memcpy(h, readHeader, 8);
  } else if (limit < 8) {
    if (depth_ == 0 && limit > 0) {
      // The last bytes of the file, too few for a header: read for the
      // question whether they begin one; the walk ends here.
      in.read(reinterpret_cast<char*>(h), std::streamsize(limit));
      const uint64_t got = uint64_t(in.gcount());
      position_ += got;
      stop_ = true;
      NoteEnd(BoxFault::Kind::kHeaderCut, h, size_t(got), offset, 0, got);
    }
    return nullptr;
  }
  uint64_t got = 8;
  if (!readHeader) {
    in.read(reinterpret_cast<char*>(h), 8);
    got = uint64_t(in.gcount());
    position_ += got;
  }
  if (got < 8) {
    if (got > 0 && depth_ == 0) NoteEnd(BoxFault::Kind::kHeaderCut, h, size_t(got), offset, 0, got);
    stop_ = true;
    return nullptr;
  }
  uint64_t size = GetBE32(h);
  FourCC type(GetLE32(h + 4));
  uint32_t headerSize = 8;
  bool sizedToEnd = false;
  if (size == 1) {
    if (limit < 16) {
      if (depth_ == 0) NoteEnd(BoxFault::Kind::kHeaderCut, h, 8, offset, 0, limit);
      return nullptr;
    }
    uint8_t l[8];
    in.read(reinterpret_cast<char*>(l), 8);
    got = uint64_t(in.gcount());
    position_ += got;
    if (got < 8) {
      if (depth_ == 0) NoteEnd(BoxFault::Kind::kHeaderCut, h, 8, offset, 0, 8 + got);
      stop_ = true;
      return nullptr;
    }
    size = 0;
    for (int i = 0; i < 8; ++i) size = (size << 8) | l[i];
    headerSize = 16;
  } else if (size == 0) {
    // A size of 0 runs to the end of the file, which makes the box the last:
    // taken for any box the top level holds (a 'moov' or 'free' written last
    // as well as an 'mdat' a streaming writer could not size), and read as
    // the box of the size it has. Top-level bytes that begin no box are a
    // trailer, as after any last box. Inside another box it runs to the end
    // of the box around it: taken for an 'mdat', and for a box of any type
    // whose header ends its parent (an empty box, as a 'meta' that ends a
    // 'udta'); one with bytes after its header is damaged.
    const bool toEnd = depth_ == 0 ? BeginsTopLevelBox(h, 8, offset) : type == FourCC(FCC("mdat")) || limit == 8;
    if (!toEnd) {
      if (depth_ == 0)
        NoteEnd(BoxFault::Kind::kSizeZero, h, 8, offset, 0, 0);
      else
        NoteFault(BoxFault::Kind::kSizeZero, type, offset, 0, 0);
      return nullptr;
    }
    size = limit;
    sizedToEnd = true;
  }
  // Refused: a size below its own header and identification bytes, or one
  // that passes the enclosing space.
  uint64_t minimum = headerSize;
  IFactory* factory = factory_;
  uint64_t identification = 0;
  if (type == FourCC(FCC("uuid"))) {
    factory = GetGuidBoxFactory();
    identification = 16;
  } else if (type == FourCC(FCC("data"))) {
    factory = GetDataBoxFactory();
    identification = 4;
  } else if (type == FourCC(FCC("hdlr")) && !open_.empty() && open_.back() == FourCC(FCC("meta"))) {
    // A meta box's handler says what its item list is keyed by (an iTunes
    // list, or one keyed by a 'keys' table): every factory reads it, so that
    // a tag writer knows which list it may change.
    factory = GetBoxFactory();
  }
  minimum += identification;
  if (size < minimum) {
    if (depth_ == 0)
      NoteEnd(BoxFault::Kind::kSizeBelowHeader, h, 8, offset, size, 0);
    else
      NoteFault(BoxFault::Kind::kSizeBelowHeader, type, offset, size, 0);
    return nullptr;
  }
  if (size > limit) {
    if (depth_ == 0)
      NoteEnd(BoxFault::Kind::kPastFileEnd, h, 8, offset, size, size - limit);
    else
      NoteFault(BoxFault::Kind::kPastParent, type, offset, size, size - limit);
    return nullptr;
  }
  if (!factory) return nullptr;
  if (++boxCount_ > kMaxBoxCount) {
    NoteFault(BoxFault::Kind::kTooManyBoxes, type, offset, size, 0);
    stop_ = true;
    return nullptr;
  }

  IBox* made = nullptr;
  uint64_t taken = factory->Create(made, type, in);
  std::unique_ptr<IBox> box(made);
  position_ += taken;
  if (taken < identification) {
    stop_ = true;
    return nullptr;
  }
  if (!box) throw std::bad_alloc();
  box->SetSize(size);
  box->SetOffset(offset);
  box->SetHeaderSize(headerSize);
  box->SetSizedToEnd(sizedToEnd);
  box->BytesRead() = headerSize + taken;

  if (box->BytesRead() < size && depth_ < kMaxBoxDepth) {
    ++depth_;
    open_.push_back(type);
    box->Accept(*this);
    open_.pop_back();
    --depth_;
  } else if (box->BytesRead() == size) {
    // A meta box with nothing after its header has no version and flags:
    // written back as the 8 bytes it was while it stays empty.
    if (MetaBox* meta = dynamic_cast<MetaBox*>(box.get())) meta->headerAlone = true;
  }

  // Re-synchronise to the box's end whatever its visit took.
  const uint64_t end = offset + size;
  if (position_ != end) box->SetIncomplete(true);
  if (position_ < end && !stop_) {
    uint64_t rest = end - position_;
    uint64_t before = position_;
    if (!handler_->Skip(rest)) stop_ = true;
    position_ = before + rest;
  }
  if (position_ != end) stop_ = true;
  box->BytesRead() = size;
  if (depth_ == 0) previous_ = type;
  return box.release();
}

uint64_t BoxReader::ReadBoxes(BoxList& list, uint64_t budget) {
  uint64_t total = 0;
  while (!stop_ && total < budget) {
    IBox* box = ReadBox(budget - total);
    if (!box) break;
    try {
      list.push_back(box);
    } catch (...) {
      delete box;
      throw;
    }
    total += box->GetSize();
  }
  return total;
}

void BoxReader::ReadChildren(IBox& box, BoxList& children) {
  uint64_t left = Left(box);
  if (left > 0) ReadBoxes(children, left);
}

// ---------------------------------------------------------------------------
// Containers

#define CONTAINER(C)                     \
  uint32_t BoxReader::Visit(C& box) {    \
    ReadChildren(box, box.Children());   \
    return 1;                            \
  }

CONTAINER(MTSMBox)
CONTAINER(UserSpecificMetaData)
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
CONTAINER(StblBox)
CONTAINER(MinfBox)
CONTAINER(MdiaBox)
CONTAINER(TrakBox)
CONTAINER(MoovBox)
CONTAINER(UdtaBox)
CONTAINER(EdtsBox)
#undef CONTAINER

// Children read with a factory of their own, the reader's own restored after.
void BoxReader::ReadChildrenWith(IBox& box, BoxList& children, IFactory* factory) {
  IFactory* saved = factory_;
  if (factory) factory_ = factory;
  try {
    ReadChildren(box, children);
  } catch (...) {
    factory_ = saved;
    throw;
  }
  factory_ = saved;
}

uint32_t BoxReader::Visit(IlstBox& box) {
  ReadChildrenWith(box, box.Children(), itemFactory_);
  return 1;
}

uint32_t BoxReader::Visit(WaveBox& box) {
  ReadChildrenWith(box, box.Children(), GetWaveReadFactory());
  return 1;
}

// A meta box of the ISO layout opens with its version and flags (zero in
// the files met), its child boxes after them; one of QuickTime's layout opens
// with its first child box (its handler, or an item list alone). The two are
// told apart by the first eight bytes: QuickTime's when they are a box header,
// a size (8 or more) and a type of four letters (MetaBoxType), where the ISO
// layout would have its version and flags and then a child's size that runs
// past the meta box (four letters are a size of 0x20202020 bytes or more): no
// box is read both ways. A first child whose size does not fit is refused as
// any child is. The first child is then read from the header so taken (in the
// ISO layout, from the four bytes after those and the next four), the other
// children after it.
static bool MetaBoxType(const uint8_t* type) {
  for (int i = 0; i < 4; ++i)
    if ((type[i] < 0x20 || type[i] > 0x7E) && type[i] != 0xA9) return false;
  return true;
}

uint32_t BoxReader::Visit(MetaBox& box) {
  if (!ReadWord(box, box.versionAndFlags)) return 0;
  if (box.versionAndFlags != 0 && Left(box) >= 4) {
    uint8_t header[8];
    std::memcpy(header, &box.versionAndFlags, 4);
    if (!ReadRaw(box, header + 4, 4)) return 0;
    const uint64_t size = GetBE32(header);
    if (size >= 8 && MetaBoxType(header + 4) && GetBE32(header + 4) > Left(box) + 4) {
      box.quickTimeLayout = true;
      box.versionAndFlags = 0;
    } else {
      std::memmove(header, header + 4, 4);
      if (!ReadRaw(box, header + 4, 4)) return 0;
    }
    IBox* first = ReadBox(Left(box) + 8, header);
    if (!first) return 0;
    try {
      box.AddChild(first);
    } catch (...) {
      delete first;
      throw;
    }
  }
  ReadChildren(box, box.Children());
  return 1;
}

uint32_t BoxReader::Visit(SampleDescriptionBox& box) {
  if (!Read32(box, box.versionAndFlags) || !Read32(box, box.entryCount)) return 0;
  const uint8_t saved = sampleDescriptionVersion_;
  sampleDescriptionVersion_ = box.Version();
  ReadChildren(box, box.Children());
  sampleDescriptionVersion_ = saved;
  return 1;
}

// The layout after the common fields is chosen by the entry's version and the
// 'stsd' version around it: QuickTime's sound descriptions (always in an
// 'stsd' of version 0) add 16 bytes in version 1 and 36 in version 2; an ISO
// entry of version 1 stands only in an 'stsd' of version 1 and adds nothing.
// Any other pairing is kept whole, unread, for the track reader to refuse.
uint32_t BoxReader::Visit(Mpeg4AudioSampleEntry& box) {
  if (!ReadRaw(box, box.reserved, 6) || !Read16(box, box.dataReferenceIndex) || !ReadRaw(box, box.reserved2, 8) ||
      !Read16(box, box.channelCount) || !Read16(box, box.sampleSize) || !Read16(box, box.preDefined) ||
      !Read16(box, box.reserved3) || !Read32(box, box.sampleRate))
    return 0;
  const uint16_t version = box.EntryVersion();
  uint32_t fields = 0;
  if (version == 0 || (version == 1 && sampleDescriptionVersion_ == 1)) {
    fields = 0;
  } else if (version == 1 && sampleDescriptionVersion_ == 0) {
    fields = kSoundDescriptionV1Fields;
  } else if (version == 2 && sampleDescriptionVersion_ == 0) {
    fields = kSoundDescriptionV2Fields;
  } else {
    box.unknownLayout = true;
    return ReadRest(box, box.versionFields) ? 1 : 0;
  }
  if (fields > 0 && !ReadBytes(box, box.versionFields, fields)) return 0;
  ReadChildren(box, box.Children());
  return 1;
}

uint32_t BoxReader::Visit(PNGSampleEntryBox& box) {
  if (!ReadRaw(box, box.reserved, 6) || !Read16(box, box.dataReferenceIndex) || !Read16(box, box.preDefined1) ||
      !Read16(box, box.reserved2) || !ReadRaw(box, box.preDefined2, 12) || !Read16(box, box.width) ||
      !Read16(box, box.height) || !Read32(box, box.horizResolution) || !Read32(box, box.vertResolution) ||
      !Read32(box, box.reserved3) || !Read16(box, box.frameCount) || !ReadRaw(box, box.compressorName, 32) ||
      !Read16(box, box.depth))
    return 0;
  uint16_t pre = 0;
  if (!Read16(box, pre)) return 0;
  box.preDefined3 = int16_t(pre);
  return 1;
}

// ---------------------------------------------------------------------------
// Header and table boxes

uint32_t BoxReader::Visit(MediaHeaderBox& box) {
  if (!Read32(box, box.versionAndFlags)) return 0;
  // A version-1 box carries 64-bit times and duration.
  if (box.Version() == 1) {
    return Read64(box, box.creationTime) && Read64(box, box.modificationTime) && Read32(box, box.timescale) &&
           Read64(box, box.duration) && Read16(box, box.language) && Read16(box, box.preDefined);
  }
  uint32_t c, m, d;
  if (!Read32(box, c) || !Read32(box, m) || !Read32(box, box.timescale) || !Read32(box, d)) return 0;
  box.creationTime = c;
  box.modificationTime = m;
  box.duration = d;
  return Read16(box, box.language) && Read16(box, box.preDefined);
}

uint32_t BoxReader::Visit(MediaHandlerReferenceBox& box) {
  uint32_t type = 0;
  if (!ReadWord(box, box.versionAndFlags) || !ReadWord(box, box.preDefined) || !ReadWord(box, type) ||
      !ReadRaw(box, box.reserved, 12))
    return 0;
  box.handlerType = FourCC(type);
  return ReadRest(box, box.name);
}

uint32_t BoxReader::Visit(TimeToSampleBox& box) {
  if (!Read32(box, box.versionAndFlags) || !Read32(box, box.entryCount)) return 0;
  return ReadTable(box, box.entries, 8, [](TimeToSampleEntry& e, const uint8_t* p) {
    e.sampleCount = GetBE32(p);
    e.sampleDelta = GetBE32(p + 4);
  }) ? 1 : 0;
}

uint32_t BoxReader::Visit(EditListBox& box) {
  if (!Read32(box, box.versionAndFlags) || !Read32(box, box.entryCount)) return 0;
  const bool wide = (box.versionAndFlags >> 24) == 1;
  return ReadTable(box, box.entries, wide ? 20 : 12, [wide](EditListEntry& e, const uint8_t* p) {
    if (wide) {
      e.segmentDuration = uint64_t(GetBE32(p)) << 32 | GetBE32(p + 4);
      e.mediaTime = int64_t(uint64_t(GetBE32(p + 8)) << 32 | GetBE32(p + 12));
      p += 16;
    } else {
      e.segmentDuration = GetBE32(p);
      e.mediaTime = int32_t(GetBE32(p + 4));
      p += 8;
    }
    e.rateInteger = int16_t(p[0] << 8 | p[1]);
    e.rateFraction = int16_t(p[2] << 8 | p[3]);
  }) ? 1 : 0;
}

uint32_t BoxReader::Visit(SampleToChunkBox& box) {
  if (!Read32(box, box.versionAndFlags) || !Read32(box, box.entryCount)) return 0;
  return ReadTable(box, box.entries, 12, [](SampleToChunkEntry& e, const uint8_t* p) {
    e = SampleToChunkEntry{GetBE32(p), GetBE32(p + 4), GetBE32(p + 8)};
  }) ? 1 : 0;
}

uint32_t BoxReader::Visit(SampleSizeBox& box) {
  if (!Read32(box, box.versionAndFlags) || !Read32(box, box.sampleSize) || !Read32(box, box.sampleCount)) return 0;
  return ReadTable(box, box.sizes, 4, [](uint32_t& v, const uint8_t* p) { v = GetBE32(p); }) ? 1 : 0;
}

// 'stco' (4-byte offsets) and 'co64' (8-byte offsets). The table is taken
// only when the payload holds exactly the announced count.
template <class T>
uint32_t BoxReader::ReadChunkOffsets(T& box, unsigned width) {
  typedef typename std::decay<decltype(box.offsets[0])>::type Offset;
  if (!ReadWord(box, box.versionAndFlags) || !Read32(box, box.entryCount)) return 0;
  if (Left(box) != uint64_t(box.entryCount) * width) return 0;
  return ReadTable(box, box.offsets, width, [width](Offset& v, const uint8_t* p) {
    v = Offset(width == 8 ? (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4) : GetBE32(p));
  }) ? 1 : 0;
}
uint32_t BoxReader::Visit(ChunkOffsetBox& box) { return ReadChunkOffsets(box, 4); }
uint32_t BoxReader::Visit(ChunkLargeOffsetBox& box) { return ReadChunkOffsets(box, 8); }

uint32_t BoxReader::Visit(ElementaryStreamDescriptorBox& box) {
  if (!Read32(box, box.versionAndFlags)) return 0;
  uint64_t left = Left(box);
  if (left == 0 || stop_) return 1;
  esds::DescriptorReader reader(handler_->GetStream());
  box.SetDescriptor(reader.ReadDescriptor(left));
  Advance(box, reader.GetPosition());
  if (reader.GetPosition() < left) stop_ = true;  // the stream ended inside the box
  return 1;
}

uint32_t BoxReader::Visit(InitialObjectDescriptorBox& box) {
  if (!Read32(box, box.versionAndFlags)) return 0;
  uint64_t left = Left(box);
  if (left == 0 || stop_) return 1;
  esds::DescriptorReader reader(handler_->GetStream());
  box.SetDescriptor(reader.ReadDescriptor(left));
  Advance(box, reader.GetPosition());
  if (reader.GetPosition() < left) stop_ = true;
  return 1;
}

uint32_t BoxReader::Visit(FileTypeBox& box) {
  uint32_t major = 0, minor = 0;
  if (!ReadWord(box, major) || !ReadWord(box, minor)) return 0;
  box.majorBrand = FourCC(major);
  box.minorVersion = FourCC(minor);
  uint64_t count = Left(box) / 4;
  if (count >= kMaxFileTypeBrands) return 1;
  ByteVector raw;
  if (!ReadBytes(box, raw, count * 4)) return 0;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4)
    box.compatibleBrands.push_back(
        FourCC(GetLE32(&raw[i])));
  return 1;
}

// ---------------------------------------------------------------------------
// Metadata boxes

// The type word was read by the factory; then the locale, kept for the
// writer (none in a box too short for one).
template <class T>
uint32_t BoxReader::ReadDataBox(T& box) {
  box.hasLocale = Left(box) >= 4;
  if (box.hasLocale && !Read32(box, box.locale)) return 0;
  const uint64_t value = Left(box);
  if (value > keepAbove_ && !stop_) {
    // A value this read does not hold stays in the file: passed over.
    if (!handler_->Skip(value)) {
      stop_ = true;
      return 0;
    }
    Advance(box, value);
    box.KeptSize() = value;
    return 1;
  }
  return ReadRest(box, box.Data());
}

#define DATA(C) \
  uint32_t BoxReader::Visit(C& box) { return ReadDataBox(box); }
FILEUTIL_DATA_BOX_CLASSES(DATA)
#undef DATA

template <class T>
uint32_t BoxReader::ReadTextBox(T& box, bool hasLanguage) {
  if (!ReadWord(box, box.versionAndFlags)) return 0;
  return ReadRest(box, box.text_);
}

uint32_t BoxReader::Visit(NameBox& box) { return ReadTextBox(box, false); }
uint32_t BoxReader::Visit(MeanBox& box) { return ReadTextBox(box, false); }

uint32_t BoxReader::Visit(RecordingYearBox& box) {
  if (!ReadWord(box, box.versionAndFlags)) return 0;
  return ReadRest(box, box.payload);
}

#define ASSET(C)                                                     \
  uint32_t BoxReader::Visit(C& box) {                                \
    if (!ReadWord(box, box.versionAndFlags)) return 0;               \
    if (!Read16(box, box.language)) return 0;                        \
    return ReadRest(box, box.text_);                                 \
  }
FILEUTIL_ASSET_BOX_CLASSES(ASSET)
#undef ASSET

// The tag bytes are read within the box first; the tag reader of the
// metadata services then parses them from memory, so it cannot read past the box.
uint32_t BoxReader::Visit(ID3v2MetaBox& box) {
  if (!ReadWord(box, box.versionAndFlags) || !Read16(box, box.language)) return 0;
  if (!ReadRest(box, box.rawTag)) return 0;
  const Id3TagOperations* ops = GetId3TagOperations();
  if (ops && ops->read && !box.rawTag.empty()) {
    std::istringstream tagStream(std::string(box.rawTag.begin(), box.rawTag.end()));
    box.tag = ops->read(tagStream, uint32_t(box.rawTag.size()));
  }
  return 1;
}

uint32_t BoxReader::Visit(MetaDataSampleManagerHeaderBox& box) {
  if (!ReadWord(box, box.versionAndFlags)) return 0;
  for (uint32_t& v : box.values)
    if (!Read32(box, v)) return 0;
  return 1;
}

uint32_t BoxReader::Visit(MetaDataSampleTableBox& box) {
  if (!ReadWord(box, box.versionAndFlags) || !Read32(box, box.entryCount)) return 0;
  return ReadTable(box, box.entries, 20, [](MetaDataSampleTableEntry& e, const uint8_t* p) {
    for (int k = 0; k < 3; ++k) e.values[k] = GetBE32(p + 4 * k);
    for (int k = 0; k < 8; ++k) e.stored[k] = p[12 + k];
  }) ? 1 : 0;
}

// Entries whose length is below their 10 fixed bytes or whose data passes the
// box end end the list.
uint32_t BoxReader::Visit(MetaDataBox& box) {
  if (!Read16(box, box.entryCount)) return 0;
  for (uint32_t i = 0; i < box.entryCount; ++i) {
    MetaDataEntry e{};
    if (!Read16(box, e.entryLength) || !Read32(box, e.id) || !Read16(box, e.value1) || !Read16(box, e.value2))
      return 0;
    if (e.entryLength < 10 || !ReadBytes(box, e.data, e.entryLength - 10u)) return 0;
    box.entries.push_back(std::move(e));
  }
  return 1;
}

uint32_t BoxReader::Visit(MetaTypeDefinitionBox& box) {
  if (!Read16(box, box.entryCount)) return 0;
  for (uint32_t i = 0; i < box.entryCount; ++i) {
    MetaTypeDefinitionEntry e{};
    if (!Read16(box, e.entryLength) || !Read32(box, e.id) || !ReadRaw(box, e.stored, 2) || !Read16(box, e.value))
      return 0;
    if (e.entryLength < 10 || !ReadBytes(box, e.data, e.entryLength - 10u)) return 0;
    box.entries.push_back(std::move(e));
  }
  return 1;
}

uint32_t BoxReader::Visit(MediaDataBox& box) {
  box.SetWriteSize(box.GetSize());
  box.SetWriteOffset(box.GetOffset());
  return 1;
}

// Payload passed over by the re-synchronisation after the visit.
#define SKIPPED(C) \
  uint32_t BoxReader::Visit(C&) { return 1; }
uint32_t BoxReader::Visit(PayloadBox& box) { return ReadRest(box, box.payload) ? 1 : 0; }

SKIPPED(MetaDataSampleData)
SKIPPED(UnknownGuidBox)
SKIPPED(FreeBox)
SKIPPED(UnknownBox)
SKIPPED(UrlBox)
SKIPPED(DataReferenceBox)
SKIPPED(SoundMediaInfoHeaderBox)
SKIPPED(TrackHeaderBox)
SKIPPED(MovieHeaderBox)
#undef SKIPPED

bool ReadKeptValue(IDataBox& data, std::istream& file, ByteVector& value) {
  value.clear();
  IBox& box = *data.GetBox();
  const uint64_t n = data.KeptSize();
  const uint64_t start = box.GetOffset() + (box.GetHeaderSize() == 16 ? 16 : 8) + data.Locale().HeadSize();
  if (n == 0 || n > box.GetSize() || n > std::numeric_limits<size_t>::max()) return false;
  file.clear();
  file.seekg(std::streamoff(start));
  if (!file) return false;
  // The box was read whole from this file, so its size is real: taken at
  // once, without a doubling that would hold the bytes twice.
  value.resize(size_t(n));
  file.read(reinterpret_cast<char*>(value.data()), std::streamsize(n));
  if (uint64_t(file.gcount()) != n) {
    value.clear();
    return false;
  }
  return true;
}

}  // namespace fileutil
