// Text encodings and byte-string functions.
#include "textencoding.h"

#include "kvbyteorder.h"

#include <istream>
#include <ostream>
#include <vector>

namespace fileutil {

// Each byte becomes the code point of the same value, so 0xE9 gives U+00E9; the output is sized
// first and then filled in place.
void Latin1ToWide(const uint8_t* bytes, size_t count, std::wstring& out) {
  out.assign(count, L'\0');
  for (size_t i = 0; i < count; ++i) out[i] = wchar_t(bytes[i]);
}

void WideToLatin1(const std::wstring& text, std::string& out) {
  out.clear();
  // The test is on the unsigned value, and any character above 0xFF becomes '?', so "A€" gives
  // "A?"; one byte per character keeps the Latin-1 size equal to the text length.
  for (wchar_t c : text) out.push_back(uint32_t(c) <= 0xFF ? char(c) : '?');
}

// The size is returned even if the stream has failed, so callers count bytes meant to be written,
// not bytes that reached the stream.
static uint64_t PutBytes(std::ostream& out, const std::string& s) {
  if (!s.empty()) out.write(s.data(), std::streamsize(s.size()));
  return s.size();
}

// ISO-8859-1
uint32_t Char_ISO_8859_1::GetEncodedSize(const std::wstring& text) const { return uint32_t(text.size() + 1); }
// The single 0 terminator makes the count one more than the text length, which matches
// GetEncodedSize.
uint64_t Char_ISO_8859_1::Write(std::ostream& out, const std::wstring& text) const {
  std::string s;
  WideToLatin1(text, s);
  uint64_t n = PutBytes(out, s);
  out.put('\0');
  return n + 1;
}
// Encoding bytes 0 to 3 written by these classes are the same ids that GetCharEncoding maps back
// to each object.
uint64_t Char_ISO_8859_1::WriteEncodingByte(std::ostream& out) const {
  out.put(char(0));
  return 1;
}
// The terminating 0, if one is read, is counted in the returned size, while BytesToString trims it
// from the text.
uint32_t Char_ISO_8859_1::Read(std::wstring& out, uint32_t byteCount, std::istream& in) const {
  ByteVector bytes;
  uint32_t n = ReadByteString(bytes, byteCount, in);
  BytesToString(out, bytes, kCodePageLatin1);
  return n;
}

// UTF-16 with byte-order mark
uint32_t Char_UTF16_BOM::GetEncodedSize(const std::wstring& text) const { return uint32_t(2 * text.size() + 4); }
// The mark goes out high byte first, so 0xFEFF writes FE FF and 0xFFFE writes FF FE; the body
// order then follows the mark, and two 0 bytes end the string.
uint64_t Char_UTF16_BOM::Write(std::ostream& out, const std::wstring& text) const {
  out.put(char(byteOrderMark >> 8));
  out.put(char(byteOrderMark & 0xFF));
  uint64_t n = 2;
  if (byteOrderMark == 0xFEFF)
    n += WriteUtf16BE(out, text);
  else if (byteOrderMark == 0xFFFE)
    n += WriteUtf16LE(out, text);
  out.put('\0');
  out.put('\0');
  return n + 2;
}
uint64_t Char_UTF16_BOM::WriteEncodingByte(std::ostream& out) const {
  out.put(char(1));
  return 1;
}
// The byte count is halved into 2-byte units, and BytesToString picks big- or little-endian from
// the first two bytes it sees.
uint32_t Char_UTF16_BOM::Read(std::wstring& out, uint32_t byteCount, std::istream& in) const {
  ByteVector bytes;
  uint32_t n = ReadWordString(bytes, byteCount / 2, in);
  BytesToString(out, bytes, kCodePageLatin1);
  return n;
}

// UTF-16 big-endian without mark
uint32_t Char_UTF16_BigEndian::GetEncodedSize(const std::wstring& text) const {
  return uint32_t(2 * text.size() + 2);
}
uint64_t Char_UTF16_BigEndian::Write(std::ostream& out, const std::wstring& text) const {
  uint64_t n = WriteUtf16BE(out, text);
  out.put('\0');
  out.put('\0');
  return n + 2;
}
uint64_t Char_UTF16_BigEndian::WriteEncodingByte(std::ostream& out) const {
  out.put(char(2));
  return 1;
}
// An odd byte count rounds down, so 7 bytes read at most 3 units; the bytes are always taken
// big-endian.
uint32_t Char_UTF16_BigEndian::Read(std::wstring& out, uint32_t byteCount, std::istream& in) const {
  ByteVector bytes;
  uint32_t n = ReadWordString(bytes, byteCount / 2, in);
  Utf16BEBytesToString(out, bytes);
  TrimTrailingNuls(out);
  return n;
}

// UTF-8
uint32_t Char_UTF8::GetEncodedSize(const std::wstring& text) const {
  // The text is encoded once only to learn its length, so each UTF-8 size check costs a full
  // conversion.
  std::string s;
  WideToUtf8(text, s);
  return uint32_t(s.size() + 1);
}
uint64_t Char_UTF8::Write(std::ostream& out, const std::wstring& text) const {
  std::string s;
  WideToUtf8(text, s);
  uint64_t n = PutBytes(out, s);
  out.put('\0');
  return n + 1;
}
uint64_t Char_UTF8::WriteEncodingByte(std::ostream& out) const {
  out.put(char(3));
  return 1;
}
uint32_t Char_UTF8::Read(std::wstring& out, uint32_t byteCount, std::istream& in) const {
  ByteVector bytes;
  uint32_t n = ReadByteString(bytes, byteCount, in);
  BytesToString(out, bytes, kCodePageUtf8);
  return n;
}

static const Char_ISO_8859_1 g_latin1;
static const Char_UTF16_BOM g_utf16Bom;
static const Char_UTF16_BigEndian g_utf16Be;
static const Char_UTF8 g_utf8;

// Id 0 and any id above 3 fall through to the ISO-8859-1 object.
const CharEncoding& GetCharEncoding(uint8_t id) {
  switch (id) {
    case 1: return g_utf16Bom;
    case 2: return g_utf16Be;
    case 3: return g_utf8;
    default: return g_latin1;
  }
}

uint32_t ReadEncodedString(uint8_t id, uint32_t byteCount, std::wstring& out, std::istream& in) {
  // This check makes ids above 3 give empty text and 0 bytes read, instead of the Latin-1 fallback
  // of GetCharEncoding.
  if (id > 3) {
    out.clear();
    return 0;
  }
  return GetCharEncoding(id).Read(out, byteCount, in);
}

// The 0 byte is kept in the output and counted, so reading "ab\0c" with n = 10 gives 3 bytes and
// leaves "c" in the stream.
uint32_t ReadByteString(ByteVector& out, uint32_t n, std::istream& in) {
  out.clear();
  while (out.size() < n) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    out.push_back(uint8_t(c));
    if (c == 0) break;
  }
  return uint32_t(out.size());
}

// A lone first byte before end of stream is still kept, so the result can have an odd length.
uint32_t ReadWordString(ByteVector& out, uint32_t units, std::istream& in) {
  out.clear();
  for (uint32_t u = 0; u < units; ++u) {
    int a = in.get();
    if (a == std::char_traits<char>::eof()) break;
    int b = in.get();
    if (b == std::char_traits<char>::eof()) {
      out.push_back(uint8_t(a));
      break;
    }
    out.push_back(uint8_t(a));
    out.push_back(uint8_t(b));
    // The stop needs both bytes of one unit to be 0, so a 0 byte inside a UTF-16 character such as
    // 41 00 does not end the read.
    if (a == 0 && b == 0) break;
  }
  return uint32_t(out.size());
}

void TrimTrailingNuls(std::wstring& text) {
  while (!text.empty() && text.back() == L'\0') text.pop_back();
}

// Reading starts at index 2 to skip the mark, and an odd final byte is dropped.
void Utf16BomBEToString(std::wstring& out, const ByteVector& b) {
  out.clear();
  for (size_t i = 2; i + 1 < b.size(); i += 2) out.push_back(wchar_t((b[i] << 8) | b[i + 1]));
}

void Utf16BomLEToString(std::wstring& out, const ByteVector& b) {
  out.clear();
  for (size_t i = 2; i + 1 < b.size(); i += 2) out.push_back(wchar_t(b[i] | (b[i + 1] << 8)));
}

void Utf16BEBytesToString(std::wstring& out, const ByteVector& b) {
  out.clear();
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(wchar_t((b[i] << 8) | b[i + 1]));
}

void Utf16TextToString(std::wstring& out, const uint8_t* b, size_t count) {
  out.clear();
  // Both mark orders count, so FF FE 41 00 gives "A" little-endian, while 00 41 with no mark gives
  // "A" big-endian.
  const bool marked = count >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
  const bool little = marked && b[0] == 0xFF;
  for (size_t i = marked ? 2 : 0; i + 1 < count; i += 2)
    out.push_back(wchar_t(little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1])));
}

void MultiByteToString(std::wstring& out, const ByteVector& bytes, uint32_t codePage) {
  if (bytes.empty()) {
    out.clear();
    return;
  }
  if (codePage == kCodePageUtf8)
    Utf8ToWide(bytes.data(), bytes.size(), out);
  else
    Latin1ToWide(bytes.data(), bytes.size(), out);
}

// A single byte becomes the character of that value whatever the code page; two or more bytes are
// checked for a mark before the code page is used, and trailing NULs are removed on every path.
void BytesToString(std::wstring& out, const ByteVector& bytes, uint32_t codePage) {
  if (bytes.empty()) {
    out.clear();
  } else if (bytes.size() == 1) {
    out.assign(1, wchar_t(bytes[0]));
  } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
    Utf16BomBEToString(out, bytes);
  } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
    Utf16BomLEToString(out, bytes);
  } else {
    MultiByteToString(out, bytes, codePage);
  }
  TrimTrailingNuls(out);
}

void Utf8BytesToString(std::wstring& out, const ByteVector& bytes) { BytesToString(out, bytes, kCodePageUtf8); }

void StringToMultiByte(const std::wstring& text, ByteVector& out, uint32_t codePage) {
  // With empty text the output vector keeps whatever it held before.
  if (text.empty()) return;
  std::string s;
  if (codePage == kCodePageUtf8)
    WideToUtf8(text, s);
  else
    WideToLatin1(text, s);
  out.assign(s.begin(), s.end());
}

uint64_t WriteUtf16BE(std::ostream& out, const std::wstring& text) {
  for (wchar_t c : text) {
    out.put(char((uint32_t(c) >> 8) & 0xFF));
    out.put(char(uint32_t(c) & 0xFF));
  }
  return 2 * uint64_t(text.size());
}

uint64_t WriteUtf16LE(std::ostream& out, const std::wstring& text) {
  for (wchar_t c : text) {
    out.put(char(uint32_t(c) & 0xFF));
    out.put(char((uint32_t(c) >> 8) & 0xFF));
  }
  return 2 * uint64_t(text.size());
}

// Digits are written from the most significant nibble, so the value 0x2A with 4 digits gives
// "002a".
static void PutHex(std::wostream& out, uint32_t value, int digits) {
  static const wchar_t hex[] = L"0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.put(hex[(value >> (4 * i)) & 15]);
}

// Layout is 8-4-4-4-12 hex digits in braces, with the first two Data4 bytes forming the fourth
// group.
void WriteGuid(std::wostream& out, const GUID& g) {
  out.put(L'{');
  PutHex(out, g.Data1, 8);
  out.put(L'-');
  PutHex(out, g.Data2, 4);
  out.put(L'-');
  PutHex(out, g.Data3, 4);
  out.put(L'-');
  PutHex(out, g.Data4[0], 2);
  PutHex(out, g.Data4[1], 2);
  out.put(L'-');
  for (int i = 2; i < 8; ++i) PutHex(out, g.Data4[i], 2);
  out.put(L'}');
}

static int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

void ReadGuid(std::wistream& in, GUID& out) {
  uint8_t bytes[16] = {0};
  int filled = 0;
  bool ok = true;
  // The step bound stops the scan on long input; braces and hyphens are skipped, '}' ends it, and
  // each other step takes two characters as one byte.
  for (int step = 0; step < 41 && filled < 16; ++step) {
    std::wistream::int_type c = in.get();
    if (c == std::char_traits<wchar_t>::eof()) {
      ok = false;
      break;
    }
    if (c == L'{' || c == L'-') continue;
    if (c == L'}') break;
    int hi = HexValue(wchar_t(c));
    std::wistream::int_type c2 = in.get();
    int lo = c2 == std::char_traits<wchar_t>::eof() ? -1 : HexValue(wchar_t(c2));
    if (hi < 0 || lo < 0) {
      ok = false;
      break;
    }
    bytes[filled++] = uint8_t((hi << 4) | lo);
  }
  // The result is zeroed first, so bad characters, an early end or fewer than 16 bytes leave an
  // all-zero GUID.
  out = GUID();
  if (!ok || filled < 16) return;
  // The first 4 parsed bytes go to Data1 through GetBE32 and the next two pairs go to Data2 and
  // Data3, which is the reverse of the digit order WriteGuid prints.
  out.Data1 = GetBE32(bytes);
  out.Data2 = GetBE16(bytes + 4);
  out.Data3 = GetBE16(bytes + 6);
  for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
}

uint64_t CopyStreamBytes(std::ostream& out, std::istream& in, uint64_t count) {
  // Long steps: a copy of a gigabyte of media costs few calls, and a stream
  // that takes a long write as it comes copies it once less.
  std::vector<char> block(size_t(count < (1u << 16) ? count : (1u << 16)));
  uint64_t copied = 0;
  // If count is 100000, the block is 65536 bytes, so the first pass moves 65536 bytes and the
  // second moves 34464.
  while (copied < count) {
    uint64_t want = count - copied;
    if (want > block.size()) want = block.size();
    in.read(block.data(), std::streamsize(want));
    std::streamsize got = in.gcount();
    if (got > 0) {
      out.write(block.data(), got);
      if (!out) break;
      copied += uint64_t(got);
    }
    // A short read ends the loop because the stream is exhausted or failed, and the bytes it did
    // return have already been written.
    if (uint64_t(got) < want) break;
  }
  return copied;
}

}  // namespace fileutil
