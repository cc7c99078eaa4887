// Data handlers and text encodings.
#include "mp4_test_util.h"

#include <cstdio>

#include "datahandler.h"
#include "filestream.h"
#include "textencoding.h"

using namespace mp4test;
using namespace fileutil;

#ifndef _WIN32
namespace {

std::string TempPath(const char* name) { return HostPath(std::string(VOG_FIXTURE_DIR) + "/" + name); }

}  // namespace

// Positions beyond 4 GiB (a sparse file).
TEST(FileStreams, SixtyFourBitPositions) {
  std::string path = TempPath("stream_big.bin");
  {
    // A 4096-byte buffer, created afresh; seeking 5 GiB (5 << 30) before writing leaves a hole, so
    // the length crosses the 32-bit limit without the disk holding 5 GiB.
    fstream out(Wide(path).c_str(), 4096, kGenericRead | kGenericWrite, 0, nullptr, kCreateAlways, kFlagsNormal,
                nullptr);
    ASSERT_TRUE(out.is_open());
    out.seekp(std::streamoff(5) << 30);
    out.write("end", 3);
    ASSERT_TRUE(out.close());
  }
  uint64_t size = 0;
  ASSERT_TRUE(FileGetSize(Wide(path).c_str(), size));
  // Length is the seek plus the three bytes written: 5368709123.
  EXPECT_EQ((uint64_t(5) << 30) + 3, size);
  // Reads back through a standard ifstream, so the handler is tested on a plain std::istream.
  std::ifstream plain(path, std::ios::binary);
  std::istream& in = plain;
  FileStreamHandler handler(in);
  uint64_t told = 0;
  EXPECT_TRUE(handler.GetSize(told));
  EXPECT_EQ(size, told);
  EXPECT_TRUE(handler.Skip(uint64_t(5) << 30));
  char b[3];
  handler.Read(b, 3);
  EXPECT_EQ("end", std::string(b, 3));
  std::remove(path.c_str());
}
#endif

TEST(DataHandlers, SizeAndSkip) {
  std::istringstream seekable(Bytes(1000, 'x'));
  // The stream starts at 500 to show GetSize leaves it at 0 afterwards instead of where it was.
  seekable.seekg(500);
  FileStreamHandler a(seekable);
  uint64_t size = 0;
  EXPECT_TRUE(a.GetSize(size));
  EXPECT_EQ(1000u, size);
  EXPECT_EQ(0, int(seekable.tellg())) << "asking rewinds";
  std::istringstream forward(Bytes(1000, 'x'));
  StreamHandler b(forward);
  // A forward-only StreamHandler cannot tell its size and reports UINT64_MAX; Skip still moves
  // forward, 999 of 1000 bytes succeeding and a further 2 failing.
  EXPECT_FALSE(b.GetSize(size));
  EXPECT_EQ(UINT64_MAX, size);
  EXPECT_TRUE(b.Skip(999));
  EXPECT_FALSE(b.Skip(2)) << "past the end";
}

// Rows show a byte-order mark of either order overriding the code page, trailing zeros dropped, a
// four-byte UTF-8 sequence becoming a surrogate pair, a broken sequence becoming U+FFFD, and
// Latin-1 taking UTF-8 bytes one by one.
TEST(TextEncodings, BytesToString) {
  struct Row {
    Bytes bytes;
    uint32_t codePage;
    std::wstring text;
  } rows[] = {
      {Hex("fe ff 00 41 00 42"), kCodePageLatin1, L"AB"},
      {Hex("ff fe 41 00 42 00"), kCodePageLatin1, L"AB"},
      {Hex("41 42 00 00"), kCodePageLatin1, L"AB"},
      {Hex("e9"), kCodePageUtf8, L"\u00e9"},
      {Hex("c3 a9 e2 82 ac 00"), kCodePageUtf8, L"\u00e9\u20ac"},
      {Hex("c3 a9"), kCodePageLatin1, L"\u00c3\u00a9"},
      {Hex("f0 9f 8e b5"), kCodePageUtf8, std::wstring{wchar_t(0xD83C), wchar_t(0xDFB5)}},
      {Hex("c3 28 41"), kCodePageUtf8, L"\ufffd(A"},
      {Bytes(), kCodePageUtf8, L""},
  };
  for (const Row& r : rows) {
    std::wstring out;
    BytesToString(out, ByteVector(r.bytes.begin(), r.bytes.end()), r.codePage);
    EXPECT_EQ(r.text, out) << Hex("00") + r.bytes;
  }
}

TEST(TextEncodings, WriteAndRead) {
  std::ostringstream a;
  // Encoding 1 writes a big-endian byte-order mark, the character and a two-byte terminator: 6
  // bytes for "A".
  EXPECT_EQ(6u, GetCharEncoding(1).Write(a, L"A"));
  EXPECT_EQ(Hex("fe ff 00 41 00 00"), a.str());
  EXPECT_EQ(6u, GetCharEncoding(1).GetEncodedSize(L"A"));
  std::ostringstream b;
  // Encoding 3 is UTF-8 with a one-byte terminator, so the empty string costs 1 byte.
  EXPECT_EQ(1u, GetCharEncoding(3).Write(b, L""));
  EXPECT_EQ(Hex("00"), b.str());
  std::ostringstream c;
  GetCharEncoding(3).Write(c, L"\u00e9\u20ac");
  EXPECT_EQ(Hex("c3 a9 e2 82 ac 00"), c.str());
  EXPECT_EQ(6u, GetCharEncoding(3).GetEncodedSize(L"\u00e9\u20ac"));
  std::istringstream d("xyz");
  std::wstring text = L"old";
  // Encoding 7 is unknown: nothing is read, the output is cleared and the stream stays put.
  EXPECT_EQ(0u, ReadEncodedString(7, 3, text, d));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ('x', d.get()) << "nothing read";
  std::istringstream e(Hex("61 62 00 63"));
  ByteVector bytes;
  // Reading stops after the zero terminator: 3 of the 5 allowed bytes, the zero kept.
  EXPECT_EQ(3u, ReadByteString(bytes, 5, e));
  EXPECT_EQ((ByteVector{0x61, 0x62, 0}), bytes);
  std::istringstream f("abc");
  EXPECT_EQ(0u, ReadByteString(bytes, 0, f)) << "n = 0 reads nothing";
  EXPECT_EQ('a', f.get());
  std::istringstream g(Hex("00 41 00 42 00 00 00 43"));
  // Stops at the 00 00 terminator after 6 bytes, 3 characters, leaving "AB".
  EXPECT_EQ(3u, GetCharEncoding(2).Read(text, 8, g) / 2);
  EXPECT_EQ(L"AB", text);
}

TEST(TextEncodings, GuidText) {
  GUID g = {0x00112233, 0x0455, 0x6677, {0x08, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  std::wostringstream out;
  WriteGuid(out, g);
  EXPECT_EQ(L"{00112233-0455-6677-0899-aabbccddeeff}", out.str());
  std::wistringstream in(L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  GUID r;
  ReadGuid(in, r);
  EXPECT_EQ(0x00112233u, r.Data1);
  EXPECT_EQ(0x4455, r.Data2);
  EXPECT_EQ(0x88, r.Data4[0]);
  EXPECT_EQ(0xFF, r.Data4[7]);
  std::wistringstream shortText(L"{0011}");
  // Too short a text zeroes Data1, replacing the value read above.
  ReadGuid(shortText, r);
  EXPECT_EQ(0u, r.Data1);
}

TEST(TextEncodings, CopyStreamBytesStopsAtAShortRead) {
  std::istringstream in(Bytes(10000, 'q'));
  std::ostringstream out;
  EXPECT_EQ(9992u, CopyStreamBytes(out, in, 9992));
  EXPECT_EQ(Bytes(9992, 'q'), out.str());
  std::istringstream shortIn(Bytes(5000, 'r'));
  std::ostringstream out2;
  // When the source runs out first, only the bytes read are written and counted.
  EXPECT_EQ(5000u, CopyStreamBytes(out2, shortIn, 9000)) << "only the bytes read are written";
  EXPECT_EQ(5000u, out2.str().size());
}
