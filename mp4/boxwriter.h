// Writes a sized box tree (see PrepareWrite) to a stream, in list order from
// offset 0, adding the media-data shift to the chunk offsets it writes.
// Writing never changes the tree: the same tree written twice gives the same
// bytes (a run that plans a write, then the write proper). The in-place
// writer passes over the contents it does not hold (media data, unknown
// boxes); the copier (BoxCopy) copies them from the old file instead, and
// the in-place planner (BoxPlace) passes over those that keep their place and
// copies those that move.
// Every write is checked: Write answers whether all of it reached the stream.
#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <ostream>

#include "boxes.h"

namespace fileutil {

class BoxWriter : public IBoxVisitor {
 public:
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
  // Whether a padding box read from the file is written with its own bytes:
  // in place only where it stays (its bytes are still there), by the copier
  // always (it copies them from the old file).
  virtual bool KeepsPadding(IBox& box) const;
  void Count(uint64_t n) { open_.back() += n; }
  void Fail() { failed_ = true; }
  std::ostream& out_;
  uint64_t sourcePosition_ = 0;

 private:
  void Header(IBox& box, uint32_t headerSize);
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

  BoxList& boxes_;
  uint64_t shift_;
  std::list<uint64_t> open_;
  bool failed_ = false;
};

class BoxCopy : public BoxWriter {
 public:
  BoxCopy(std::ostream& output, std::istream& source, BoxList& boxes, uint64_t shift);

 protected:
  void KeptContent(IBox& box) override;
  bool KeepsPadding(IBox&) const override { return true; }

 private:
  std::istream* source_;
};

// The in-place rewrite's writer: a content it does not hold that keeps its
// offset is passed over (its bytes stay where they are), one that moves (an
// unknown box after an item that grew, room taking up the change further on)
// is copied from its old place in `source`, the file as it is before the
// write, reached by a seek. Media data never moves in place.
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
