// The size pass before writing: gives every box its write size and write
// offset, decides whether the file can be rewritten in place (media data left
// where it lies, the room before it absorbing the change: the room boxes right
// before it, then those inside the boxes before it, such as a tagger's padding
// in 'moov') or must be rewritten through a copy, and yields the distance the
// media data moves.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "boxes.h"

namespace fileutil {

class PrepareWrite : public IBoxVisitor {
 public:
  explicit PrepareWrite(BoxList& boxes);
  void Run();
  // False: rewrite in place with BoxWriter; true: through a copy with BoxCopy.
  bool NeedsCopy() const { return copyNeeded_; }
  // Write offset minus read offset of the media data (mod 2^64); 0 without media data.
  uint64_t GetMediaDataShift() const;
  // Bytes of the whole output (the end of the last box).
  uint64_t GetTotalSize() const { return runningOffset_; }
  // False when a box that is rebuilt from memory was not read whole (writing
  // the tree would lose the bytes the reader could not take apart), or when
  // media data boxes would move by different distances.
  bool CanWrite() const { return !incomplete_ && !shiftsDiffer_; }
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
  // that it keeps its place, where their room allows (see Run).
  void PlanRoom();

  BoxList& boxes_;
  // The room boxes PlanRoom gave another size: their write size.
  std::map<const FreeBox*, uint64_t> resized_;
  // A probe pass (PlanRoom's): every box placed as it stands, no room taken;
  // it notes the first media data box, where it would land, and the room
  // boxes before it in file order (with whether they lie in the top-level
  // list).
  bool probe_ = false;
  MediaDataBox* firstMedia_ = nullptr;
  uint64_t firstMediaAt_ = 0;
  std::vector<std::pair<FreeBox*, bool>> roomBefore_;
  std::list<BoxList*> parents_;
  std::list<FreeBox*> freeBoxes_;
  MediaDataBox* mediaData_ = nullptr;
  IBox* firstIncomplete_ = nullptr;
  uint64_t runningSize_ = 0;
  uint64_t runningOffset_ = 0;
  bool copyNeeded_ = false;
  bool anyMediaDataMoves_ = false;
  bool incomplete_ = false;
  bool shiftsDiffer_ = false;
};

// True when the box and every box below it that a rewrite rebuilds from memory
// were read whole (boxes whose bytes are copied as they stand need not be). A
// writer that drops a box to build another in its place checks this first: the
// bytes the reader could not take apart would otherwise be lost unseen.
bool IsRebuildable(IBox& box);

// Lets every box of the list accept the visitor (the walk of PrepareWrite::Run).
void ApplyToBoxes(BoxList& boxes, IBoxVisitor& visitor);

// The bytes a box tree is written as, after its size pass; the content the
// writer passes over (media data, boxes it does not hold) stands as its
// length. Two trees that give the same bytes write the same file: a tag writer
// that leaves the tree it read giving the same bytes writes nothing. Empty
// when the tree cannot be written.
std::string WrittenTreeBytes(BoxList& boxes);

}  // namespace fileutil
