// Where and why the box reader could not take a box whole, and the words for
// it that a refused write gives: the box's type and first byte, and the fault
// ("'ilst' at byte 5,678 has size 0", "'mdat' at byte 1,024 runs 12,345 bytes
// past the end of the file: the file is cut").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fourcc.h"

namespace fileutil {

struct BoxFault {
  enum class Kind {
    kNone,
    kSizeZero,         // a size of 0 on a box inside another with bytes after its header (a top-level box, the
                       // file's last, an 'mdat' and an empty box ending its parent run to the end)
    kSizeBelowHeader,  // a size smaller than the box's own header
    kPastParent,       // a box that runs past the end of the box around it
    kPastFileEnd,      // a top-level box that runs past the end of the file
    kHeaderCut,        // bytes after a whole top-level box too few for a box header: the file is cut in it
    kNoBox,            // top-level bytes that begin no box (a trailer: zeros, a tag, text; or no MP4 file)
    kNotReadWhole,     // a box whose contents do not match its size as its kind lays them out
    kTooManyBoxes,     // the reader's box limit reached
  };
  Kind kind = Kind::kNone;
  FourCC type;           // as the box's header gives it (kHeaderCut: none)
  uint64_t offset = 0;   // the box's first byte in the file
  uint64_t size = 0;     // the size its header gives
  uint64_t over = 0;     // kPastParent, kPastFileEnd: bytes past the end; kHeaderCut: the bytes left
  FourCC parent;         // kPastParent: the box around it; kHeaderCut: the whole box before it
  uint32_t depth = 0;    // 0: a top-level box
};

// "12,345".
std::wstring GroupedNumber(uint64_t n);

// The fault in words, without a final full stop; empty for kNone.
std::wstring DescribeBoxFault(const BoxFault& fault);

// True for the types that stand at the top level of an MP4 file ('ftyp',
// 'moov', 'mdat', 'free', ...): what the first bytes of an MP4 file hold, and
// what other files (a text file's first letters) do not.
bool IsTopLevelBoxType(const FourCC& type);

// Whether the `n` bytes at `offset` (n of them up to the end of the file,
// at most the 8 of a box header) can begin a top-level box, the one rule the
// box reader, the rewrite and the tools' file sniffing ask. They cannot when
// they read as text (printable ASCII, tabs and line ends: a text file, or a
// line of text after the last box), nor when they hold a whole header of a
// type MP4 files do not hold at their top level (zeros, an ID3v1 tag's
// letters). Fewer than 8 bytes (the file ends in the header) begin a box
// when their size can be one and their letters begin such a type; with no
// letter there, only after a whole box (at the start of a file they are no
// MP4 file).
bool BeginsTopLevelBox(const uint8_t* bytes, size_t n, uint64_t offset);

// True for a fault that means the file ends early rather than that a box is
// damaged or that the file is no MP4 file: a top-level box running past the
// end of the file, or the file ending inside a top-level box's header. The
// reader notes either only for bytes that BeginsTopLevelBox.
bool IsCutFileFault(const BoxFault& fault);

// True for the end of a read that took no box when the file is no MP4 file:
// empty, or its first bytes begin no box (text, a WAV, an MP3 or ADTS
// stream). The plug-in's reader and its tag write refuse such a file with the
// code of a file of a format they do not take.
bool IsNotMp4FileFault(const BoxFault& endFault);

}  // namespace fileutil
