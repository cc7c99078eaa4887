// The size pass.
#include "preparewrite.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "boxtree.h"
#include "boxwriter.h"
#include "record.h"

#include "descriptors.h"

namespace fileutil {

void ApplyToBoxes(BoxList& boxes, IBoxVisitor& visitor) { VisitBoxes(boxes, visitor); }

// The size pass over the box alone says it: its write offsets and sizes are
// set again by the pass over the whole tree.
bool IsRebuildable(IBox& box) {
  BoxList one(1, &box);
  PrepareWrite pass(one);
  pass.Run();
  return pass.AllReadWhole();
}

PrepareWrite::PrepareWrite(BoxList& boxes) : boxes_(boxes) {}

// Each run starts afresh: a pass run again (after a change to the tree) sizes
// the tree as it now stands.
void PrepareWrite::Run() {
  parents_.clear();
  freeBoxes_.clear();
  roomBefore_.clear();
  firstMedia_ = nullptr;
  firstMediaAt_ = 0;
  mediaData_ = nullptr;
  firstIncomplete_ = nullptr;
  runningSize_ = runningOffset_ = 0;
  itemLists_ = 0;
  mediaMoved_ = mediaKept_ = 0;
  copyNeeded_ = incomplete_ = false;
  metaToEnd_ = false;
  if (!probe_) PlanRoom();
  parents_.push_back(&boxes_);
  for (IBox* box : boxes_) box->Accept(*this);
  parents_.pop_back();
  copyNeeded_ = mediaMoved_ > 0 && (mediaMoved_ >= mediaKept_ || mediaMoved_ > kMaxInPlaceMediaMove);
  // A write that moves or resizes a box gives a box of size 0 inside another
  // its size (BoxWriter::Header), and an empty meta box so sized takes its
  // version and flags: the tree is sized again with them. Once sized, the
  // meta box no longer keeps its size, so the answer holds.
  if (!probe_ && !sizedToEnd_ && metaToEnd_ && !EveryBoxInPlace(boxes_)) {
    sizedToEnd_ = true;
    Run();
  }
}

uint64_t PrepareWrite::GetMediaDataShift() const {
  return mediaData_ ? mediaData_->GetWriteOffset() - mediaData_->GetOffset() : 0;
}

uint64_t PrepareWrite::GetEndAsRead() const {
  uint64_t end = 0;
  for (IBox* box : boxes_) end = std::max(end, box->GetOffset() + box->GetSize());
  return end;
}

// Notes a box rebuilt from memory that was not read whole.
void PrepareWrite::CheckWhole(IBox& box) {
  if (!box.IsIncomplete()) return;
  incomplete_ = true;
  if (!firstIncomplete_) firstIncomplete_ = &box;
}

uint64_t WideHeaderExtra(IBox& box, uint64_t size) {
  return box.GetHeaderSize() == 16 || size > 0xFFFFFFFFull ? 8 : 0;
}

namespace {

// Moves the write offsets of the boxes below `boxes` by `n` bytes.
void MoveWriteOffsets(BoxList& boxes, uint64_t n) {
  for (IBox* box : boxes) {
    box->SetWriteOffset(box->GetWriteOffset() + n);
    if (IContainerBox* container = dynamic_cast<IContainerBox*>(box)) MoveWriteOffsets(container->Children(), n);
  }
}

}  // namespace

bool EveryBoxInPlace(BoxList& boxes) {
  bool inPlace = true;
  WalkBoxTree(boxes, [&](IBox& box, unsigned) {
    inPlace = inPlace && box.GetSize() != 0 && box.GetWriteOffset() == box.GetOffset() &&
              box.GetWriteSize() == box.GetSize();
  });
  return inPlace;
}

void PrepareWrite::Place(IBox& box, uint64_t size) {
  size += WideHeaderExtra(box, size);
  CheckWhole(box);
  box.SetWriteOffset(runningOffset_);
  box.SetWriteSize(size);
  runningSize_ += size;
  runningOffset_ += size;
}

// Boxes whose content stays in the file (passed over in place where the box
// keeps its offset, else copied from its old place, as the copier copies
// them): their size as read.
void PrepareWrite::PlaceKept(IBox& box) {
  box.SetWriteOffset(runningOffset_);
  box.SetWriteSize(box.GetSize());
  runningSize_ += box.GetSize();
  runningOffset_ += box.GetSize();
}

// A container read with a 32-bit header whose size passes 32 bits takes the
// 64-bit form, its children moved by the 8 bytes that adds.
void PrepareWrite::Container(IBox& box, BoxList& children, uint64_t header) {
  CheckWhole(box);
  uint64_t before = runningSize_;
  header += WideHeaderExtra(box, 0);
  box.SetWriteOffset(runningOffset_);
  runningSize_ += header;
  runningOffset_ += header;
  parents_.push_back(&children);
  for (IBox* child : children) child->Accept(*this);
  parents_.pop_back();
  if (box.GetHeaderSize() != 16 && WideHeaderExtra(box, runningSize_ - before) != 0) {
    MoveWriteOffsets(children, 8);
    runningSize_ += 8;
    runningOffset_ += 8;
  }
  box.SetWriteSize(runningSize_ - before);
}

#define CONTAINER(C, H)                \
  uint32_t PrepareWrite::Visit(C& box) { \
    Container(box, box.Children(), H);   \
    return 0;                            \
  }
CONTAINER(FreeformItemBox, 8)
CONTAINER(DinfBox, 8)
CONTAINER(TrknItemBox, 8)
CONTAINER(KeywItemBox, 8)
CONTAINER(DesItemBox, 8)
CONTAINER(CpyItemBox, 8)
CONTAINER(CprtItemBox, 8)
CONTAINER(GnreItemBox, 8)
CONTAINER(GenItemBox, 8)
CONTAINER(TooItemBox, 8)
CONTAINER(AlbItemBox, 8)
CONTAINER(NamItemBox, 8)
CONTAINER(DayItemBox, 8)
CONTAINER(CmtItemBox, 8)
CONTAINER(AARTItemBox, 8)
CONTAINER(ARTItemBox, 8)
CONTAINER(CovrBox, 8)
CONTAINER(StblBox, 8)
CONTAINER(MinfBox, 8)
CONTAINER(MdiaBox, 8)
CONTAINER(TrakBox, 8)
CONTAINER(MoovBox, 8)
CONTAINER(UdtaBox, 8)
CONTAINER(EdtsBox, 8)
CONTAINER(WaveBox, 8)
CONTAINER(SampleDescriptionBox, 16)
CONTAINER(DataReferenceBox, 16)
CONTAINER(UserSpecificMetaData, 24)
#undef CONTAINER

// The room boxes between its items are told apart (see PlanRoom).
uint32_t PrepareWrite::Visit(IlstBox& box) {
  ++itemLists_;
  Container(box, box.Children(), 8);
  --itemLists_;
  return 0;
}

// QuickTime's layout, and an empty box read as its header alone, have no
// version and flags; an empty one read with a size of 0 takes them where the
// write gives it its size (sizedToEnd_).
uint32_t PrepareWrite::Visit(MetaBox& box) {
  if (box.IsSizedToEnd()) metaToEnd_ = true;
  Container(box, box.Children(), box.WritesVersionAndFlags(sizedToEnd_) ? 12 : 8);
  return 0;
}

uint32_t PrepareWrite::Visit(PayloadBox& box) {
  Place(box, 8 + uint64_t(box.payload.size()));
  return 0;
}

uint32_t PrepareWrite::Visit(Mpeg4AudioSampleEntry& box) {
  Container(box, box.Children(), 36 + box.versionFields.size());
  return 0;
}

#define KEPT(C)                        \
  uint32_t PrepareWrite::Visit(C& box) { \
    PlaceKept(box);                      \
    return 0;                            \
  }
KEPT(UnknownBox)
KEPT(UnknownGuidBox)
// The card boxes and the PNG entry are not rebuilt from memory: their bytes
// are kept as they stand (passed over in place, copied by the copier).
KEPT(PNGSampleEntryBox)
KEPT(MetaDataSampleTableBox)
KEPT(MetaDataSampleManagerHeaderBox)
KEPT(MetaDataBox)
KEPT(MetaTypeDefinitionBox)
KEPT(MetaDataSampleData)
KEPT(MTSMBox)
#undef KEPT

// A free box's content is written as zeros: nothing of it is lost. Its size
// is the one PlanRoom gave it, else its own.
uint32_t PrepareWrite::Visit(FreeBox& box) {
  const auto planned = resized_.find(&box);
  const uint64_t size = planned != resized_.end() ? planned->second : box.GetSize();
  box.SetWriteOffset(runningOffset_);
  box.SetWriteSize(size);
  runningSize_ += size;
  runningOffset_ += size;
  freeBoxes_.push_back(&box);
  if (probe_ && !firstMedia_) roomBefore_.push_back(Room{&box, parents_.size() == 1, itemLists_ > 0});
  return 0;
}

namespace {

// A room box read whole from the file (not one a writer has just made, such
// as the room `mp4dump --rewrite --grow` adds): its bytes are room the file
// already gives.
bool ReadFromFile(IBox& box) { return box.GetSize() >= 8 && box.BytesRead() == box.GetSize(); }

// The least a room box keeps: its header; between the items of an item list
// a byte more, since mutagen lists a bare 'free' box there (of 8 bytes) as an
// item of that name, and one with any content not at all.
uint64_t RoomFloor(IBox& box, bool inItemList) {
  return box.GetHeaderSize() == 16 ? 16 : inItemList ? 9 : 8;
}

}  // namespace

bool RoomKeptSpan(IBox& box, uint64_t& from, uint64_t& to) {
  if (!dynamic_cast<FreeBox*>(&box) || !ReadFromFile(box)) return false;
  const uint64_t header = box.GetHeaderSize() == 16 ? 16 : 8;
  const uint64_t written = box.GetWriteSize(), writtenHeader = WideHeaderExtra(box, written) ? 16 : 8;
  if (box.GetSize() < header || written < writtenHeader) return false;
  from = std::max(box.GetOffset() + header, box.GetWriteOffset() + writtenHeader);
  to = std::min(box.GetOffset() + box.GetSize(), box.GetWriteOffset() + written);
  return from < to;
}

// Where a write changes the size of what comes before a media data box, the
// room before it takes the change, so that the media data keeps its place and
// the file can be written in place. The box is the first media data box that
// would not land where it lies (one before 'moov' stays as it is; one after it
// is the box a change of 'moov' moves), and the room is what lies between it
// and the media data box before it, which keeps its place: the run of room
// boxes right before it first (its first box first, as taggers expect of the
// padding they leave after 'moov'), then the room inside the boxes before it,
// the box nearest the media data first ('free' in 'moov', its user data, the
// item list's 'meta' or the item list itself, as `mp4dump --rewrite --grow`,
// AtomicParsley and other taggers leave it), then other room of the top-level
// list (before 'moov'), each box keeping at least its header (one between
// items a byte more, and one there that is its bare header is left as it is:
// RoomFloor). Bytes taken off go from as many boxes as needed; bytes given up
// go to one box: the run's first, else the nearest other. Room does not move
// media data that a forced copy moves anyway, and a change the room cannot
// take leaves every box its size (the media data then moves; where the write
// frees bytes, LeaveFreedRoom makes room of them). Where no media data would
// move, the box after the run of room boxes that follows the last top-level
// box that changes size stands for it (the end of the boxes as read where
// the run ends the list: the padding after a last 'moov'): the run takes the
// change first, then the room before that box inside the boxes after the
// last media data box that stays, then, for a growth, the room of the
// top-level list between the last media data box and that box (the room
// before a last 'moov'), the nearest first: the boxes after the room taken
// start earlier by what it gives ('moov' is rewritten whole anyway), and no
// chunk moves. Bytes given up there go to the run or the room inside; room
// of the top-level list before the box that changes does not take them.
void PrepareWrite::PlanRoom() {
  resized_.clear();
  PrepareWrite probe(boxes_);
  probe.probe_ = true;
  probe.sizedToEnd_ = sizedToEnd_;
  probe.Run();
  MediaDataBox* media = probe.firstMedia_;
  if (media && media->copyFlag) return;
  // Without media data that moves: the box after the room that follows the
  // last top-level box the write gives another size, else the end.
  const bool toEnd = !media;
  uint64_t at = 0, want = 0;
  std::vector<FreeBox*> run;
  if (media) {
    at = probe.firstMediaAt_;
    want = media->GetOffset();
    for (auto it = boxes_.begin(); it != boxes_.end(); ++it) {
      if (*it != media) continue;
      for (auto back = it; back != boxes_.begin();) {
        FreeBox* free = dynamic_cast<FreeBox*>(*--back);
        if (!free) break;
        run.insert(run.begin(), free);
      }
      break;
    }
  } else {
    // (The probe leaves media data boxes unsized: none of them moves here.)
    auto after = boxes_.begin();
    for (auto it = boxes_.begin(); it != boxes_.end(); ++it)
      if (!dynamic_cast<MediaDataBox*>(*it) && (*it)->GetWriteSize() != (*it)->GetSize()) after = std::next(it);
    for (; after != boxes_.end(); ++after) {
      FreeBox* free = dynamic_cast<FreeBox*>(*after);
      if (!free || !ReadFromFile(*free)) break;
      run.push_back(free);
    }
    if (after != boxes_.end() && dynamic_cast<MediaDataBox*>(*after)) return;
    at = after != boxes_.end() ? (*after)->GetWriteOffset() : probe.runningOffset_;
    want = after != boxes_.end() ? (*after)->GetOffset() : GetEndAsRead();
  }
  if (at == want) return;
  // Without media data that moves, room of the top-level list after the last
  // media data box gives its room to a growth last of all: the boxes after it
  // (a last 'moov', rewritten whole anyway) start earlier, and no chunk moves.
  uint64_t mediaEnd = 0;
  if (toEnd)
    for (IBox* box : boxes_)
      if (dynamic_cast<MediaDataBox*>(box)) mediaEnd = std::max(mediaEnd, box->GetOffset() + box->GetSize());
  // Each box with the least it keeps.
  std::vector<std::pair<FreeBox*, uint64_t>> order;
  for (FreeBox* free : run) order.push_back({free, RoomFloor(*free, false)});
  for (int topLevel = 0; topLevel < (toEnd && at < want ? 1 : 2); ++topLevel)
    for (auto it = probe.roomBefore_.rbegin(); it != probe.roomBefore_.rend(); ++it) {
      FreeBox* free = it->box;
      const uint64_t floor = RoomFloor(*free, it->inItemList);
      if (it->topLevel == (topLevel == 1) && ReadFromFile(*free) && free->GetSize() >= floor &&
          (!toEnd || (free->GetOffset() < want && (!it->topLevel || free->GetOffset() >= mediaEnd))) &&
          std::find(run.begin(), run.end(), free) == run.end())
        order.push_back({free, floor});
    }
  if (order.empty()) return;
  if (at < want) {
    resized_[order.front().first] = order.front().first->GetSize() + (want - at);
    return;
  }
  uint64_t excess = at - want, room = 0;
  for (const auto& free : order) room += free.first->GetSize() - std::min(free.first->GetSize(), free.second);
  if (room < excess) return;
  for (const auto& free : order) {
    if (excess == 0) break;
    const uint64_t size = free.first->GetSize();
    const uint64_t take = std::min(excess, size - std::min(size, free.second));
    if (take) resized_[free.first] = size - take;
    excess -= take;
  }
}

namespace {

// The place right after the item list of the first 'meta' of the movie's user
// data that holds one (where mutagen reads the items, and looks for the
// padding it writes itself beside them); false when 'moov' has none.
bool AfterItemList(IBox& moov, BoxList*& list, BoxList::iterator& at) {
  BoxList* children = ChildrenOf(moov);
  if (!children) return false;
  for (IBox* udta : *children) {
    BoxList* data = udta->GetType() == FourCC(FCC("udta")) ? ChildrenOf(*udta) : nullptr;
    if (!data) continue;
    for (IBox* meta : *data) {
      BoxList* items = dynamic_cast<MetaBox*>(meta) ? ChildrenOf(*meta) : nullptr;
      if (!items) continue;
      for (auto it = items->begin(); it != items->end(); ++it)
        if (dynamic_cast<IlstBox*>(*it)) {
          list = items;
          at = std::next(it);
          return true;
        }
    }
    return false;
  }
  return false;
}

}  // namespace

bool PrepareWrite::LeaveFreedRoom() {
  // The first top-level media data box that moves, and where the new box
  // would go: after the item list of a 'moov' between it and the media data
  // that stays before it, else right before it.
  MediaDataBox* media = nullptr;
  BoxList* list = nullptr;
  BoxList::iterator at;
  for (auto it = boxes_.begin(); it != boxes_.end() && !media; ++it) {
    MediaDataBox* box = dynamic_cast<MediaDataBox*>(*it);
    if (!box) {
      if ((*it)->GetType() == FourCC(FCC("moov")) && !AfterItemList(**it, list, at)) list = nullptr;
      continue;
    }
    if (box->GetWriteOffset() == box->GetOffset()) {
      list = nullptr;
      continue;
    }
    media = box;
    if (!list) {
      list = &boxes_;
      at = it;
    }
  }
  if (!media || media->copyFlag || media->GetWriteOffset() > media->GetOffset()) return false;
  const uint64_t freed = media->GetOffset() - media->GetWriteOffset();
  if (freed < 8 || freed > 0xFFFFFFFFull) return false;
  FreeBox* room = new (std::nothrow) FreeBox();
  if (!room) return false;
  room->SetSize(freed);
  room->SetHeaderSize(8);
  const auto placed = list->insert(at, room);
  Run();
  if (media->GetWriteOffset() == media->GetOffset()) return true;
  list->erase(placed);
  delete room;
  Run();
  return false;
}

uint32_t PrepareWrite::Visit(FileTypeBox& box) {
  Place(box, 16 + 4 * uint64_t(box.compatibleBrands.size()));
  return 0;
}
// A version-1 movie or track header holds 64-bit times and duration.
uint32_t PrepareWrite::Visit(MovieHeaderBox& box) {
  Place(box, box.Version() == 1 ? 120 : 108);
  return 0;
}
uint32_t PrepareWrite::Visit(TrackHeaderBox& box) {
  Place(box, box.Version() == 1 ? 104 : 92);
  return 0;
}
// A version-1 media header keeps its 64-bit layout.
uint32_t PrepareWrite::Visit(MediaHeaderBox& box) {
  Place(box, box.Version() == 1 ? 44 : 32);
  return 0;
}
uint32_t PrepareWrite::Visit(SoundMediaInfoHeaderBox& box) {
  Place(box, 16);
  return 0;
}
uint32_t PrepareWrite::Visit(MediaHandlerReferenceBox& box) {
  Place(box, 32 + uint64_t(box.name.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(TimeToSampleBox& box) {
  Place(box, 16 + 8 * uint64_t(box.entries.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(EditListBox& box) {
  Place(box, 16 + (box.WriteVersion() == 1 ? 20 : 12) * uint64_t(box.entries.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(SampleToChunkBox& box) {
  Place(box, 16 + 12 * uint64_t(box.entries.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(SampleSizeBox& box) {
  Place(box, 20 + 4 * uint64_t(box.sizes.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(ChunkOffsetBox& box) {
  Place(box, 16 + 4 * uint64_t(box.offsets.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(ChunkLargeOffsetBox& box) {
  Place(box, 16 + 8 * uint64_t(box.offsets.size()));
  return 0;
}

static uint64_t DescriptorBytes(esds::Descriptor* d) {
  if (!d) return 0;
  esds::DescriptorPrepareWrite size;
  d->Accept(size);
  return size.GetTotal();
}

uint32_t PrepareWrite::Visit(ElementaryStreamDescriptorBox& box) {
  Place(box, 12 + DescriptorBytes(box.GetDescriptor()));
  return 0;
}
uint32_t PrepareWrite::Visit(InitialObjectDescriptorBox& box) {
  Place(box, 12 + DescriptorBytes(box.GetDescriptor()));
  return 0;
}
uint32_t PrepareWrite::Visit(UrlBox& box) {
  Place(box, 12 + uint64_t(box.location.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(NameBox& box) {
  Place(box, 12 + uint64_t(box.text_.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(MeanBox& box) {
  Place(box, 12 + uint64_t(box.text_.size()));
  return 0;
}
uint32_t PrepareWrite::Visit(RecordingYearBox& box) {
  Place(box, 12 + uint64_t(box.payload.size()));
  return 0;
}

#define ASSET(C)                               \
  uint32_t PrepareWrite::Visit(C& box) {       \
    Place(box, 14 + uint64_t(box.text_.size())); \
    return 0;                                  \
  }
FILEUTIL_ASSET_BOX_CLASSES(ASSET)
#undef ASSET

// A tag read from the file is written with its own bytes (rawTag); one a
// writer built (rawTag emptied) through the tag services.
uint32_t PrepareWrite::Visit(ID3v2MetaBox& box) {
  uint64_t tag = 0;
  const Id3TagOperations* ops = GetId3TagOperations();
  if (box.rawTag.empty() && box.tag && ops && ops->updateAndGetSize)
    tag = ops->updateAndGetSize(box.tag, runningOffset_);
  else
    tag = box.rawTag.size();
  Place(box, 14 + tag);
  return 0;
}

// A value kept in the file: the box as read (PlaceKept).
#define DATA(C)                                         \
  uint32_t PrepareWrite::Visit(C& box) {                \
    if (box.KeptSize()) {                               \
      CheckWhole(box);                                  \
      PlaceKept(box);                                   \
    } else {                                            \
      Place(box, 8 + box.HeadSize() + box.Data().size()); \
    }                                                   \
    return 0;                                           \
  }
FILEUTIL_DATA_BOX_CLASSES(DATA)
#undef DATA

uint32_t PrepareWrite::Visit(MediaDataBox& box) {
  // The probe notes where it would land, and changes nothing of it (its
  // write offset is where the pass below keeps it).
  if (probe_) {
    if (!firstMedia_) {
      if (!box.copyFlag && runningOffset_ == box.GetOffset()) {
        // It stays: the room before it is not taken, or it would move.
        roomBefore_.clear();
      } else {
        firstMedia_ = &box;
        firstMediaAt_ = runningOffset_;
      }
    }
    runningSize_ += box.GetSize();
    runningOffset_ += box.GetSize();
    return 0;
  }
  mediaData_ = &box;
  bool copy = false;
  if (box.copyFlag) {
    copy = true;
  } else if (runningOffset_ == box.GetOffset()) {
    // It lands where it lies: it stays, room or none before it (an empty
    // 'mdat' too, whose write offset no read set: a box of its header alone
    // is not visited).
    box.SetWriteOffset(runningOffset_);
    box.SetWriteSize(box.GetSize());
    runningSize_ += box.GetSize();
    runningOffset_ += box.GetSize();
  } else {
    // The run of free boxes right before the media data, when this pass
    // placed them (the padding a tagger leaves after 'moov' may be several
    // boxes): they take up the change, the first of them first, each kept at
    // its header or more, so that those after it keep their place and bytes.
    BoxList* list = parents_.back();
    std::vector<FreeBox*> run;
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (*it != &box) continue;
      for (auto back = it; back != list->begin();) {
        FreeBox* free = dynamic_cast<FreeBox*>(*--back);
        if (!free || std::find(freeBoxes_.begin(), freeBoxes_.end(), free) == freeBoxes_.end()) break;
        run.insert(run.begin(), free);
      }
      break;
    }
    const uint64_t start = run.empty() ? 0 : run.front()->GetWriteOffset();
    const uint64_t target = box.GetOffset();
    uint64_t least = 0;
    for (FreeBox* free : run) least += RoomFloor(*free, false);
    if (run.empty() || start > target || target - start < least) {
      copy = true;
    } else {
      const uint64_t placed = runningOffset_ - start;
      const uint64_t room = target - start;
      if (placed > room) {
        uint64_t excess = placed - room;
        for (FreeBox* free : run) {
          const uint64_t take = std::min(excess, free->GetWriteSize() - std::min(free->GetWriteSize(), RoomFloor(*free, false)));
          free->SetWriteSize(free->GetWriteSize() - take);
          excess -= take;
        }
      } else {
        run.front()->SetWriteSize(run.front()->GetWriteSize() + (room - placed));
      }
      uint64_t at = start;
      for (FreeBox* free : run) {
        free->SetWriteOffset(at);
        at += free->GetWriteSize();
      }
      runningSize_ = runningSize_ - placed + room;
      runningOffset_ = at;
      if (runningOffset_ == target) {
        box.SetWriteOffset(target);
        box.SetWriteSize(box.GetSize());
        runningSize_ += box.GetSize();
        runningOffset_ += box.GetSize();
      } else {
        copy = true;
      }
    }
  }
  if (copy) {
    box.SetWriteOffset(runningOffset_);
    box.SetWriteSize(box.GetSize());
    runningSize_ += box.GetSize();
    runningOffset_ += box.GetSize();
  }
  // Each box moves by its own distance, which the chunk offsets that point
  // into it follow (ChunkMoves); the bytes that move tell the road.
  (box.GetWriteOffset() != box.GetOffset() ? mediaMoved_ : mediaKept_) += box.GetSize();
  return 0;
}

// The writer runs into a stream that hashes what it is given, through a
// small buffer, and notes a pass over content as a mark and its length: the
// bytes themselves are not kept (a 'moov' of tens of megabytes, its chunk
// offsets written from the tree, would be held twice by a tag writer that
// compares the tree before and after its change).
std::string WrittenTreeBytes(BoxList& boxes) {
  class Collect : public std::streambuf {
   public:
    Collect() {
      // The second hash starts from a byte of its own, so that the two are
      // different functions of the same bytes.
      const char seed = 1;
      second_.Add(&seed, 1);
      setp(buffer_, buffer_ + sizeof buffer_);
    }
    // The length, then the two hashes, in 24 bytes.
    std::string Digest() {
      sync();
      std::string digest;
      for (uint64_t v : {at_, first_.Value(), second_.Value()})
        for (int i = 0; i < 8; ++i) digest.push_back(char(v >> (8 * i)));
      return digest;
    }

   protected:
    int_type overflow(int_type c) override {
      sync();
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
      return c;
    }
    int sync() override {
      Add(pbase(), size_t(pptr() - pbase()));
      setp(buffer_, buffer_ + sizeof buffer_);
      return 0;
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override {
      sync();
      Add(p, size_t(n));
      return n;
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
      if (dir != std::ios_base::cur || off < 0) return pos_type(off_type(-1));
      sync();
      if (off > 0) {
        // A pass over content: a mark and its length.
        char mark[9] = {0};
        for (int i = 0; i < 8; ++i) mark[1 + i] = char(uint64_t(off) >> (8 * i));
        first_.Add(mark, sizeof mark);
        second_.Add(mark, sizeof mark);
        at_ += uint64_t(off);
      }
      return pos_type(off_type(at_));
    }

   private:
    void Add(const char* p, size_t n) {
      first_.Add(p, n);
      second_.Add(p, n);
      at_ += n;
    }
    char buffer_[4096];
    records::Hash first_, second_;
    uint64_t at_ = 0;
  } collect;
  PrepareWrite sizes(boxes);
  sizes.Run();
  if (!sizes.CanWrite()) return std::string();
  std::ostream out(&collect);
  BoxWriter writer(out, boxes, sizes.GetTrailerMove());
  writer.Write();
  return writer.Succeeded() ? collect.Digest() : std::string();
}

}  // namespace fileutil
