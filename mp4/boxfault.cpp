// The words of the box reader's faults.
#include "boxfault.h"

#include <cstring>
#include <sstream>

namespace fileutil {

// Puts a comma before each digit whose count of digits still to come is a multiple of three,
// working on the decimal text of `n`.
std::wstring GroupedNumber(uint64_t n) {
  std::wstring digits = std::to_wstring(n);
  std::wstring out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For "12345" (size 5): at i = 2, 5 − 2 = 3, so a comma goes in and the result is "12,345". A
    // number of three digits or fewer gets no comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(L',');
    out.push_back(digits[i]);
  }
  return out;
}

namespace {

// "1 byte", "12,345 bytes".
std::wstring ByteCount(uint64_t n) { return GroupedNumber(n) + (n == 1 ? L" byte" : L" bytes"); }

// The one list that both IsTopLevelBoxType and the letter-prefix test in BeginsTopLevelBox check
// against.
const char* const kTopLevelTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                      "pdin", "meta", "moof", "mfra", "sidx", "styp", "pnot"};

// Printable ASCII, tabs and line ends.
bool ReadsAsText(const uint8_t* bytes, size_t n) {
  // A single byte outside 0x20–0x7E that is not a tab, LF or CR makes the bytes non-text. No bytes
  // at all count as text, but the caller rejects n == 0 first.
  for (size_t i = 0; i < n; ++i)
    if ((bytes[i] < 0x20 || bytes[i] > 0x7E) && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r')
      return false;
  return true;
}

}  // namespace

bool IsTopLevelBoxType(const FourCC& type) {
  for (const char* t : kTopLevelTypes)
    if (type == FourCC(t)) return true;
  return false;
}

bool BeginsTopLevelBox(const uint8_t* bytes, size_t n, uint64_t offset) {
  // Only the 8 header bytes are judged; anything after them is ignored.
  if (n > 8) n = 8;
  if (n == 0 || ReadsAsText(bytes, n)) return false;
  // Bytes 4–7 are packed little-endian into the FourCC value, so its letters keep their file
  // order.
  if (n == 8) return IsTopLevelBoxType(FourCC(uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 |
                                              uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24));
  // A header cut short: its size, once its four bytes are there, is 0 (to
  // the end of the file), 1 (a 64-bit size follows) or 8 at least.
  if (n >= 4) {
    // The size field is big-endian. Sizes 2 to 7 cannot be a header, since a header alone takes 8
    // bytes.
    const uint32_t size = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    if (size >= 2 && size < 8) return false;
  }
  // The type's letters that are there begin one MP4 files hold at their top
  // level; without any, only a box after a whole one is taken to begin here.
  if (n <= 4) return offset > 0;
  // This is a prefix match. With n = 6, the letters "mo" match both 'moov' and 'moof'.
  for (const char* type : kTopLevelTypes)
    if (std::memcmp(bytes + 4, type, n - 4) == 0) return true;
  return false;
}

bool IsCutFileFault(const BoxFault& fault) {
  return fault.kind == BoxFault::Kind::kPastFileEnd || fault.kind == BoxFault::Kind::kHeaderCut;
}

bool IsNotMp4FileFault(const BoxFault& endFault) {
  return endFault.kind == BoxFault::Kind::kNone || (endFault.kind == BoxFault::Kind::kNoBox && endFault.offset == 0);
}

std::wstring DescribeBoxFault(const BoxFault& fault) {
  typedef BoxFault::Kind Kind;
  std::wostringstream text;
  // Everything below needs a fault; kNone alone yields no text.
  if (fault.kind == Kind::kNone) return std::wstring();
  if (fault.kind == Kind::kHeaderCut) {
    text << L"the file ends " << ByteCount(fault.over) << L" into the header of ";
    if (fault.type.IsPrintable())
      text << L"'" << fault.type << L"'";
    else
      text << L"the box";
    text << L" at byte " << GroupedNumber(fault.offset);
    // A zero parent means no whole box came before the cut header, so no "after" clause is added.
    if (fault.parent.GetValue() != 0) text << L", after '" << fault.parent << L"'";
    text << L": the file is cut";
    return text.str();
  }
  if (fault.kind == Kind::kNoBox) {
    if (fault.offset == 0) return L"the file's first bytes are not a box";
    text << L"the bytes after the last box, at byte " << GroupedNumber(fault.offset) << L", are not a box";
    return text.str();
  }
  // Every remaining kind opens with the box's type and its first byte, then adds its own ending
  // below.
  if (fault.type.IsPrintable())
    text << L"'" << fault.type << L"'";
  else
    text << L"a box of type " << fault.type;
  text << L" at byte " << GroupedNumber(fault.offset);
  switch (fault.kind) {
    case Kind::kSizeZero:
      text << L" has size 0";
      break;
    case Kind::kSizeBelowHeader:
      text << L" has size " << GroupedNumber(fault.size) << L", less than its own header";
      break;
    case Kind::kPastParent:
      text << L" runs " << ByteCount(fault.over) << L" past the end of '" << fault.parent << L"'";
      break;
    case Kind::kPastFileEnd:
      text << L" runs " << ByteCount(fault.over) << L" past the end of the file: the file is cut";
      break;
    case Kind::kNotReadWhole:
      text << L" could not be read whole: its contents do not match its size (" << ByteCount(fault.size) << L")";
      break;
    case Kind::kTooManyBoxes:
      text << L" is past the limit of boxes a file may hold";
      break;
    // These kinds returned earlier; they are listed so the switch covers every value of Kind.
    case Kind::kNone:
    case Kind::kHeaderCut:
    case Kind::kNoBox:
      break;
  }
  return text.str();
}

}  // namespace fileutil
