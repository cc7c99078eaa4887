// The words of the box reader's faults.
#include "boxfault.h"

#include <sstream>

namespace fileutil {

std::wstring GroupedNumber(uint64_t n) {
  std::wstring digits = std::to_wstring(n);
  std::wstring out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(L',');
    out.push_back(digits[i]);
  }
  return out;
}

namespace {

// "1 byte", "12,345 bytes".
std::wstring ByteCount(uint64_t n) { return GroupedNumber(n) + (n == 1 ? L" byte" : L" bytes"); }

}  // namespace

bool IsTopLevelBoxType(const FourCC& type) {
  static const uint32_t kTopLevel[] = {FCC("ftyp"), FCC("moov"), FCC("mdat"), FCC("free"), FCC("skip"),
                                       FCC("wide"), FCC("uuid"), FCC("pdin"), FCC("meta"), FCC("moof"),
                                       FCC("mfra"), FCC("sidx"), FCC("styp"), FCC("pnot")};
  for (uint32_t t : kTopLevel)
    if (type.GetValue() == t) return true;
  return false;
}

bool IsCutFileFault(const BoxFault& fault) {
  return fault.kind == BoxFault::Kind::kPastFileEnd && fault.type.IsPrintable() &&
         (fault.offset > 0 || IsTopLevelBoxType(fault.type));
}

std::wstring DescribeBoxFault(const BoxFault& fault) {
  typedef BoxFault::Kind Kind;
  std::wostringstream text;
  if (fault.kind == Kind::kNone) return std::wstring();
  if (fault.kind == Kind::kHeaderCut) {
    text << ByteCount(fault.over) << L" after the last box, at byte " << GroupedNumber(fault.offset)
         << L", are too few for a box";
    return text.str();
  }
  if (fault.kind == Kind::kPastFileEnd && !fault.type.IsPrintable()) {
    text << L"the bytes after the last box, at byte " << GroupedNumber(fault.offset) << L", are not a box";
    return text.str();
  }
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
    case Kind::kNone:
    case Kind::kHeaderCut:
      break;
  }
  return text.str();
}

}  // namespace fileutil
