// The size pass before writing: gives every box its write size and write
// offset, and decides whether the file can be rewritten in place or must be
// rewritten through a copy. Media data keeps its place where the room before
// it absorbs the change (the room boxes right before it, then those inside the
// boxes before it, such as a tagger's padding in 'moov' or its item list);
// otherwise each media data box moves by the distance the boxes before it
// grow or shrink, which may differ from box to box (media data on both sides
// of 'moov': the one before it stays, the one after it moves), and the chunk
// offsets move with the box they point into (BoxWriter). Without media data
// that moves, the room after the last box that changes size (the padding
// after a 'moov' last in the file), then the room inside it, then for a
// growth the room before it after the media data, takes up the change, so
// that what follows (the end of the file, another box) keeps its place and
// that room is not moved whole.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "boxes.h"

namespace fileutil {

// The most media data an in-place write moves: it holds the bytes it moves in
// memory several times over (its plan, their old and new values in its undo
// record), where a copy streams them.
const uint64_t kMaxInPlaceMediaMove = 16u << 20;

class PrepareWrite : public IBoxVisitor {
 public:
  explicit PrepareWrite(BoxList& boxes);
  void Run();
  // False: rewrite in place with BoxPlace; true: through a copy with BoxCopy.
  // A write that moves media data goes through a copy unless the media data
  // it moves is less than the media data that keeps its place (a small box
  // after 'moov', such as a chapter track's, while the audio before 'moov'
  // stays) and at most kMaxInPlaceMediaMove: in place, the bytes it moves are
  // recorded twice and written once, where a copy copies the whole file and
  // writes it once.
  bool NeedsCopy() const { return copyNeeded_; }
  // Write offset minus read offset of the last media data box (mod 2^64); 0
  // without media data. Each box's own move is its write offset minus its
  // offset.
  uint64_t GetMediaDataShift() const;
  // Bytes of the whole output (the end of the last box).
  uint64_t GetTotalSize() const { return runningOffset_; }
  // Where the top-level boxes end as read: the bytes after them (a trailer)
  // are none of the tree's.
  uint64_t GetEndAsRead() const;
  // The move of the bytes past that end, which the rewrite keeps after the
  // boxes it writes (ChunkMoves' `beyond`, the shift BoxWriter takes): where
  // the boxes written end, less where they ended (mod 2^64).
  uint64_t GetTrailerMove() const { return runningOffset_ - GetEndAsRead(); }
  // Where the write leaves fewer bytes before the first media data box that
  // moves (a shorter value, an item removed) and no room before it took them
  // (PlanRoom: the file has none there), 8 bytes or more of them become a new
  // 'free' box in the tree, so that the media data keeps its place and the
  // write goes in place: right after the movie's item list (in the first
  // 'meta' of the user data of the 'moov' before the media data that holds
  // one), where every reader passes over it and taggers look for their
  // padding, else right before the media data box. Fewer than 8 bytes, media
  // data that a forced copy moves, or a move the new box would not undo leave
  // the tree as it was. Runs after Run; true when it added the box (the tree
  // then sized anew).
  bool LeaveFreedRoom();
  // False when a box that is rebuilt from memory was not read whole (writing
  // the tree would lose the bytes the reader could not take apart).
  bool CanWrite() const { return !incomplete_; }
  // False when a box rebuilt from memory was not read whole (a damaged file).
  bool AllReadWhole() const { return !incomplete_; }
  // The first such box in file order (outer boxes before their children);
  // null when every one was read whole.
  IBox* FirstIncomplete() const { return firstIncomplete_; }

#define FILEUTIL_VISIT_DECL(C) uint32_t Visit(C& box) override;
  FILEUTIL_BOX_CLASSES(FILEUTIL_VISIT_DECL)
#undef FILEUTIL_VISIT_DECL

 private:
  void CheckWhole(IBox& box);
  void Place(IBox& box, uint64_t size);
  void PlaceKept(IBox& box);
  void Container(IBox& box, BoxList& children, uint64_t header);
  // Before the pass: sizes the room boxes before the first media data box so
  // that it keeps its place, or without media data that moves those after
  // the last top-level box that changes size so that what follows them keeps
  // its place, where their room allows (see Run).
  void PlanRoom();

  BoxList& boxes_;
  // The room boxes PlanRoom gave another size: their write size.
  std::map<const FreeBox*, uint64_t> resized_;
  // A probe pass (PlanRoom's): every box placed as it stands, no room taken;
  // it notes the first media data box that would not land where it lies,
  // where it would land, and the room boxes between it and the media data
  // before it in file order (with whether they lie in the top-level list).
  bool probe_ = false;
  MediaDataBox* firstMedia_ = nullptr;
  uint64_t firstMediaAt_ = 0;
  struct Room {
    FreeBox* box;
    bool topLevel;    // in the top-level list
    bool inItemList;  // between the items of an item list ('ilst')
  };
  std::vector<Room> roomBefore_;
  // How many item lists the pass is inside.
  unsigned itemLists_ = 0;
  std::list<BoxList*> parents_;
  std::list<FreeBox*> freeBoxes_;
  MediaDataBox* mediaData_ = nullptr;
  IBox* firstIncomplete_ = nullptr;
  uint64_t runningSize_ = 0;
  uint64_t runningOffset_ = 0;
  // The bytes of the media data boxes that move, and of those that stay.
  uint64_t mediaMoved_ = 0;
  uint64_t mediaKept_ = 0;
  bool copyNeeded_ = false;
  bool incomplete_ = false;
  // The tree holds a meta box read with a size of 0; the write gives such
  // boxes their size (see Run).
  bool metaToEnd_ = false;
  bool sizedToEnd_ = false;
};

// True when the box and every box below it that a rewrite rebuilds from memory
// were read whole (boxes whose bytes are copied as they stand need not be). A
// writer that drops a box to build another in its place checks this first: the
// bytes the reader could not take apart would otherwise be lost unseen.
bool IsRebuildable(IBox& box);

// The bytes a box's header takes beyond the 8 of its 32-bit form, for a box
// of `size` bytes (counted with those 8): 8 when the box was read with a
// 64-bit size, which it keeps, or when its size passes 32 bits; else 0.
uint64_t WideHeaderExtra(IBox& box, uint64_t size);

// True when the size pass left every box of the tree where it was read, at
// the size it was read with (a rewrite that changes nothing in the layout):
// a box of size 0 inside another box is written so again only then.
bool EveryBoxInPlace(BoxList& boxes);

// The bytes of a room box's content that every writer passes over, so that
// they keep the bytes the file holds there: where its content as written
// overlaps its content as read, in file offsets [from, to). A room box read
// whole from the file only (not one a writer made); false when it has none.
// Those bytes were room before the write and stay room: neither held in
// memory, read, written nor recorded, whatever the size of the box. The rest
// of its content (where it grew or moved past its old bytes) is zeros.
bool RoomKeptSpan(IBox& box, uint64_t& from, uint64_t& to);

// Lets every box of the list accept the visitor (the walk of PrepareWrite::Run).
void ApplyToBoxes(BoxList& boxes, IBoxVisitor& visitor);

// A digest of the bytes a box tree is written as, after its size pass; the
// content the writer passes over (media data, boxes it does not hold) stands
// as its length. Two trees that give the same bytes write the same file: a tag
// writer that leaves the tree it read giving the same digest writes nothing.
// The digest is the bytes' count and two 64-bit hashes of them (a check
// against accidents: the bytes, as long as the 'moov', are not held). Empty
// when the tree cannot be written.
std::string WrittenTreeBytes(BoxList& boxes);

}  // namespace fileutil
