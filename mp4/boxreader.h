// Reads a byte source into a tree of boxes. Every field is bounded by the end of
// its box, every box by its parent and the source; after each box the reader
// stands exactly at the box's end. Counts and sizes from the file never cause an
// allocation beyond the bytes that are really there.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "boxes.h"
#include "boxfault.h"
#include "datahandler.h"
#include "factories.h"

namespace fileutil {

// Parsing limits.
const uint32_t kMaxBoxDepth = 64;         // deeper boxes are kept with their payload unread
const uint64_t kMaxBoxCount = 1000000;    // boxes per read; the rest of the source is not read
const uint32_t kMaxFileTypeBrands = 100;  // 'ftyp' brand lists of this length or longer are not kept
const size_t kMaxNotedFaults = 64;        // refused box headers a read keeps for the messages
// The fields QuickTime's sound descriptions of versions 1 and 2 add before
// their child boxes.
const uint32_t kSoundDescriptionV1Fields = 16;
const uint32_t kSoundDescriptionV2Fields = 36;

class BoxReader : public IBoxVisitor {
 public:
  // A seekable stream: the budget is its length (the stream is rewound).
  explicit BoxReader(std::istream& in);
  // A forward-only stream with a budget (UINT64_MAX when unknown).
  BoxReader(std::istream& in, uint64_t budget);
  // A file by path.
  explicit BoxReader(const wchar_t* path);
  ~BoxReader();
  BoxReader(const BoxReader&) = delete;
  BoxReader& operator=(const BoxReader&) = delete;

  // Each answers a new top-level list that the caller owns (release it with
  // DeleteBoxList), or null when no box could be read.
  BoxList* ReadAllBoxes();
  // The boxes a reader of the track alone needs (TrackBoxFactory): those of
  // ReadAllBoxes, an item list's items unread.
  BoxList* ReadTrackBoxes();
  BoxList* ReadMetaBoxes();
  BoxList* ReadBoxesForMetaWrite();
  BoxList* ReadWith(IFactory* factory);

  // The 'data' boxes whose value is larger than `bytes` are read without it:
  // the value stays in the file (IDataBox::KeptSize), and the reader passes
  // over it. Set before a read, for that read and those after it; by default
  // a read takes the limit of its factory (IFactory::HeldValueLimit).
  void KeepValuesAbove(uint64_t bytes) {
    keepAbove_ = bytes;
    keepAboveSet_ = true;
  }

  // What the last read met, for the messages of refused writes: the box
  // headers it refused inside other boxes (a size of 0, one below the header,
  // one past the box around it), in file order, the first kMaxNotedFaults of
  // them; and why the top-level walk stopped before the end of the source (a
  // box running past it, a size of 0, the file ending in a box's header,
  // bytes that begin no box: see BeginsTopLevelBox), kind kNone when it did
  // not.
  const std::vector<BoxFault>& Faults() const { return faults_; }
  const BoxFault& EndFault() const { return endFault_; }

#define FILEUTIL_VISIT_DECL(C) uint32_t Visit(C& box) override;
  FILEUTIL_BOX_CLASSES(FILEUTIL_VISIT_DECL)
#undef FILEUTIL_VISIT_DECL

 private:
  // Reads the box at the current position, within `limit` bytes; with
  // `readHeader`, the box's 8-byte header was already read (its bytes there)
  // and `limit` counts from its start.
  IBox* ReadBox(uint64_t limit, const uint8_t* readHeader = nullptr);
  uint64_t ReadBoxes(BoxList& list, uint64_t budget);
  void ReadChildren(IBox& box, BoxList& children);
  void ReadChildrenWith(IBox& box, BoxList& children, IFactory* factory);
  void Advance(IBox& box, uint64_t n);
  uint64_t Left(IBox& box) const;
  bool ReadRaw(IBox& box, void* dst, uint32_t n);
  bool Read16(IBox& box, uint16_t& v);
  bool Read32(IBox& box, uint32_t& v);
  bool Read64(IBox& box, uint64_t& v);
  bool ReadWord(IBox& box, uint32_t& v) { return ReadRaw(box, &v, 4); }
  bool ReadBytes(IBox& box, ByteVector& out, uint64_t n);
  bool ReadRest(IBox& box, ByteVector& out) { return ReadBytes(box, out, Left(box)); }
  // Reads a table of whole `width`-byte entries (as many as the box's rest
  // holds) into `out`, each decoded by `decode(entry, bytes)`.
  template <class V, class Decode> bool ReadTable(IBox& box, V& out, unsigned width, Decode decode);
  bool SkipBytes(IBox& box, uint64_t n);
  template <class T> uint32_t ReadTextBox(T& box, bool hasLanguage);
  template <class T> uint32_t ReadDataBox(T& box);
  template <class T> uint32_t ReadChunkOffsets(T& box, unsigned width);
  void NoteFault(BoxFault::Kind kind, FourCC type, uint64_t offset, uint64_t size, uint64_t over);
  void NoteEnd(BoxFault::Kind kind, const uint8_t* header, size_t n, uint64_t offset, uint64_t size, uint64_t over);

  DataHandler* handler_;
  uint64_t budget_;
  uint64_t position_ = 0;
  IFactory* factory_ = nullptr;
  uint32_t depth_ = 0;
  uint64_t boxCount_ = 0;
  bool stop_ = false;
  // The types of the boxes being read, outermost first.
  std::vector<FourCC> open_;
  std::vector<BoxFault> faults_;
  BoxFault endFault_;
  FourCC previous_;  // the type of the last top-level box read
  uint8_t sampleDescriptionVersion_ = 0;  // of the 'stsd' being read
  IFactory* itemFactory_ = nullptr;  // of the items of an item list (IFactory::ItemListFactory)
  uint64_t keepAbove_ = UINT64_MAX;  // the largest 'data' value taken into memory
  bool keepAboveSet_ = false;        // given by KeepValuesAbove, not by the factory
};

// Reads the value a 'data' box left in the file (IDataBox::KeptSize) from
// `file`, the file the box was read from, into `value` (a capacity the caller
// reserved is kept: room it wants beside the value costs no second copy).
// False (and `value` empty) when the file does not deliver it whole.
bool ReadKeptValue(IDataBox& data, std::istream& file, ByteVector& value);

}  // namespace fileutil
