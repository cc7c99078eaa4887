// Writes a sized box tree (see PrepareWrite) to a stream, in list order from
// offset 0, moving each chunk offset it writes with the bytes it points to
// (ChunkMoves). Writing never changes the tree: the same tree written twice
// gives the same bytes (a run that plans a write, then the write proper). The
// in-place writer passes over the contents it does not hold (media data,
// unknown boxes); the copier (BoxCopy) copies them from the old file instead,
// and the in-place planner (BoxPlace) passes over those that keep their place
// and copies those that move. The bytes a box of room read from the file
// keeps (RoomKeptSpan) are passed over by every writer over the old file
// itself; the copier into another output copies them.
// Every write is checked: Write answers whether all of it reached the stream.
#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <memory>
#include <ostream>
#include <vector>

#include "boxes.h"

namespace fileutil {

// How far a sized tree (see PrepareWrite) moves the bytes a chunk offset
// points to: those of a top-level box move with it (its write offset minus
// its offset), and those past the end of the boxes as read (the bytes after
// the last box, which the rewrite keeps after the boxes it writes) by
// `beyond`. Media data on both sides of 'moov' thus keeps its
// samples where the offsets say: those before it stay, those after it move
// with their box. Moves are modulo 2^64 (a move back subtracts).
class ChunkMoves {
 public:
  ChunkMoves(BoxList& boxes, uint64_t beyond);
  uint64_t Of(uint64_t offset) const;
  // The offset once moved; false when 32 bits cannot hold it (`wide` false)
  // or it would pass below 0 or 2^64.
  bool Moved(uint64_t offset, bool wide, uint64_t& moved) const;

 private:
  struct Span {
    uint64_t from, to, move;
  };
  std::vector<Span> spans_;
  uint64_t beyond_;
};

class BoxWriter : public IBoxVisitor {
 public:
  // `shift`: the move of the bytes past the end of the boxes as read (see
  // ChunkMoves, PrepareWrite::GetTrailerMove); offsets into a top-level box
  // move with it.
  BoxWriter(std::ostream& stream, BoxList& boxes, uint64_t shift);
  // Writes every box; answers the bytes written or passed over. Succeeded()
  // tells whether the stream took all of it and every box came out at the size
  // the size pass gave it.
  uint64_t Write();
  bool Succeeded() const { return !failed_; }
  uint64_t WriteBoxes(BoxList& list);

#define FILEUTIL_VISIT_DECL(C) uint32_t Visit(C& box) override;
  FILEUTIL_BOX_CLASSES(FILEUTIL_VISIT_DECL)
#undef FILEUTIL_VISIT_DECL

 protected:
  // The content the writer does not hold: passed over here, copied by BoxCopy.
  virtual void KeptContent(IBox& box);
  // The `n` bytes of room kept from file offset `at` on (RoomKeptSpan), which
  // stay what the file holds there: passed over here.
  virtual void KeptRoom(uint64_t at, uint64_t n);
  // Passes over `n` bytes of the output, which keep what it holds there.
  void PassOver(uint64_t n);
  void Count(uint64_t n) { open_.back() += n; }
  void Fail() { failed_ = true; }
  std::ostream& out_;
  uint64_t sourcePosition_ = 0;

 private:
  // Writes the box's header; answers its bytes.
  uint32_t Header(IBox& box);
  void Put8(uint8_t v);
  void Put16(uint16_t v);
  void Put32(uint32_t v);
  void Put64(uint64_t v);
  // A field of a full box whose version sets its width: 64 bits in version
  // 1 (`wide`), else its low 32 bits.
  void PutVersioned(uint64_t v, bool wide);
  void PutRaw(const void* p, size_t n);
  void PutCode(FourCC c);
  void PutZeros(uint64_t n);
  template <class T> uint32_t Asset(T& box);
  template <class T> uint32_t Text(T& box);
  template <class T> uint32_t WithDescriptor(T& box);
  template <class T> uint32_t Data(T& box);
  template <class T> uint32_t Children(T& box);
  uint32_t Kept(IBox& box);

  // The moves, made once the tree is sized (at the first chunk table).
  const ChunkMoves& Moves();

  BoxList& boxes_;
  uint64_t shift_;
  std::unique_ptr<ChunkMoves> moves_;
  std::list<uint64_t> open_;
  bool inPlace_ = false;  // every box where and as large as it was read (EveryBoxInPlace)
  bool failed_ = false;
};

class BoxCopy : public BoxWriter {
 public:
  BoxCopy(std::ostream& output, std::istream& source, BoxList& boxes, uint64_t shift);
  // The output is the old file itself, written over from its start (a write
  // through a copy, or its plan, whose forward seeks keep the old bytes): the
  // room kept is passed over, where into another output it is copied.
  void OverSource() { overSource_ = true; }

 protected:
  void KeptContent(IBox& box) override;
  void KeptRoom(uint64_t at, uint64_t n) override;

 private:
  void CopyFromSource(uint64_t start, uint64_t n);
  std::istream* source_;
  bool overSource_ = false;
};

// The in-place rewrite's writer: a content it does not hold that keeps its
// offset is passed over (its bytes stay where they are), one that moves (an
// unknown box after an item that grew, room taking up the change further on,
// a media data box after 'moov' that grew) is copied from its old place in
// `source`, the file as it is before the write, reached by a seek (room is
// not: BoxWriter::Visit(FreeBox)). The writer runs into memory
// before the file changes (SafeWrite::BeginChanges), so a box that moves
// forward over its own old bytes is read whole before any of them change.
class BoxPlace : public BoxWriter {
 public:
  BoxPlace(std::ostream& output, std::istream& source, BoxList& boxes, uint64_t shift)
      : BoxWriter(output, boxes, shift), source_(&source) {}

 protected:
  void KeptContent(IBox& box) override;

 private:
  std::istream* source_;
};

}  // namespace fileutil
