// Where and why the box reader could not take a box whole, and the words for
// it that a refused write gives: the box's type and first byte, and the fault
// ("'ilst' at byte 5,678 has size 0", "'mdat' at byte 1,024 runs 12,345 bytes
// past the end of the file: the file is cut").
#pragma once

#include <cstdint>
#include <string>

#include "fourcc.h"

namespace fileutil {

struct BoxFault {
  enum class Kind {
    kNone,
    kSizeZero,         // a size of 0 where only a last top-level 'mdat' may run to the end
    kSizeBelowHeader,  // a size smaller than the box's own header
    kPastParent,       // a box that runs past the end of the box around it
    kPastFileEnd,      // a top-level box that runs past the end of the file
    kHeaderCut,        // bytes after the last top-level box too few for a box header
    kNotReadWhole,     // a box whose contents do not match its size as its kind lays them out
    kTooManyBoxes,     // the reader's box limit reached
  };
  Kind kind = Kind::kNone;
  FourCC type;           // as the box's header gives it (kHeaderCut: none)
  uint64_t offset = 0;   // the box's first byte in the file
  uint64_t size = 0;     // the size its header gives
  uint64_t over = 0;     // kPastParent, kPastFileEnd: bytes past the end; kHeaderCut: the bytes left
  FourCC parent;         // kPastParent: the box around it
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

// True for a fault that means the file ends early rather than that a box is
// damaged or that the file is no MP4 file: a top-level box of a printable type
// running past the end of the file, after a whole box or itself of a type
// that begins MP4 files (a text file's first "box" runs past its end too).
bool IsCutFileFault(const BoxFault& fault);

}  // namespace fileutil
