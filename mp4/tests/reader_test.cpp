// The box reader: header rules, payload layouts, factories per context, and
// hostile sizes and counts that must give a shorter tree, never a large
// allocation or a read past a box.
#include "mp4_test_util.h"

#include "boxes.h"
#include "boxwriter.h"
#include "preparewrite.h"
#include "vog_tools.h"

using namespace mp4test;
using namespace fileutil;

namespace {

// 20 bytes: an 8-byte header, then 12 of payload (major brand, minor version 0, one compatible
// brand). A box placed after it in a case therefore starts at offset 20, as the expected texts
// show.
const Bytes kFtyp = B("ftyp", "M4A " + U32(0) + "isom");

// One whole file and the Dump text it must read as; the name is printed beside any mismatch so the
// failing case can be found.
struct TreeCase {
  const char* name;
  Bytes file;
  const char* expected;  // "depth type offset size" lines
};

}  // namespace

// Each case is one whole file. Its expected text lists every box reached, so a refused box simply
// drops out, while its siblings and the boxes after its parent stay at their offsets.
TEST(BoxReader, HeaderRules) {
  // Worked sizes: in the second-child case, moov's payload is a 10-byte 'free' and then 18 bytes
  // starting with size 4, so moov is 34. Its child list stops at the bad size, yet the top-level
  // walk resumes at 34, bounded by moov's own size. The 'data' case nests a 10-byte 'data', below
  // its 12-byte minimum, and only its parents are listed, at 54, 46, 38, 26 and 18 bytes.
  const TreeCase cases[] = {
      {"mdat of size 0 runs to the end", kFtyp + U32(0) + "mdat" + "abcdef",
       "0 ftyp 0 20\n0 mdat 20 14\n"},
      {"free of size 0 runs to the end", kFtyp + U32(0) + "free" + "abcdef", "0 ftyp 0 20\n0 free 20 14\n"},
      {"moov of size 0 runs to the end, its children read", kFtyp + U32(0) + "moov" + B("udta", "ab"),
       "0 ftyp 0 20\n0 moov 20 18\n1 udta 28 10\n"},
      {"ftyp of size 0 holds the whole file", U32(0) + "ftyp" + "M4A " + U32(0) + "isom" + B("free", ""),
       "0 ftyp 0 28\n"},
      {"a child of size 0 inside moov is refused", B("moov", B("udta", "ab") + U32(0) + "udta" + "cd") + kFtyp,
       "0 moov 0 28\n1 udta 8 10\n0 ftyp 28 20\n"},
      {"64-bit size 24: 16-byte header, 8 bytes payload", U32(1) + "free" + U64(24) + "12345678" + kFtyp,
       "0 free 0 24\n0 ftyp 24 20\n"},
      {"64-bit size below its header is refused", U32(1) + "free" + U64(12) + "1234" + kFtyp, "(null)"},
      {"size 7 ends the list", kFtyp + U32(7) + "free" + Bytes(20, 'x'), "0 ftyp 0 20\n"},
      {"a box larger than the file is refused", kFtyp + U32(1000) + "free" + Bytes(20, 'x'), "0 ftyp 0 20\n"},
      {"moov whose second child has size 4 keeps its first child; the next box is read",
       B("moov", B("free", "ab") + U32(4) + "free" + Bytes(8, 'z')) + kFtyp,
       "0 moov 0 34\n1 free 8 10\n0 ftyp 34 20\n"},
      {"mvhd is an unknown box", B("moov", FB("mvhd", 0, Bytes(96, 0)) + B("trak", "")) + kFtyp,
       "0 moov 0 124\n1 mvhd 8 108\n1 trak 116 8\n0 ftyp 124 20\n"},
      {"uuid below 24 bytes is refused", kFtyp + B("uuid", Bytes(10, 1)), "0 ftyp 0 20\n"},
      {"data below 12 bytes is refused",
       B("moov", B("udta", B("meta", U32(0) + B("ilst", B("\xA9nam", B("data", "ab")))))),
       "0 moov 0 54\n1 udta 8 46\n2 meta 16 38\n3 ilst 28 26\n4 \xA9nam 36 18\n"},
      {"trailing bytes shorter than a header end the file", kFtyp + "abc", "0 ftyp 0 20\n"},
      {"an empty box of size 0 ending its parent is read as that box",
       B("moov", B("udta", U32(0) + "meta") + U32(0) + "free") + kFtyp,
       "0 moov 0 32\n1 udta 8 16\n2 meta 16 8\n1 free 24 8\n0 ftyp 32 20\n"},
      {"a meta of QuickTime's layout holding an item list alone",
       B("moov", B("udta", B("meta", B("ilst", B("\xA9nam", ""))))) + kFtyp,
       "0 moov 0 40\n1 udta 8 32\n2 meta 16 24\n3 ilst 24 16\n4 \xA9nam 32 8\n0 ftyp 40 20\n"},
      {"an ISO meta whose version and flags are not zero, its first box after them",
       B("moov", B("udta", FB("meta", 0x01000000, B("ilst", "")))) + kFtyp,
       "0 moov 0 36\n1 udta 8 28\n2 meta 16 20\n3 ilst 28 8\n0 ftyp 36 20\n"},
  };
  // Tree falls back to GetBoxFactory when given no factory. Dump gives "(null)" when the reader
  // returns no list, as the case of a 64-bit size below its header expects.
  for (const TreeCase& c : cases) {
    Tree tree(c.file);
    EXPECT_EQ(c.expected, tree.Dump()) << c.name;
  }
}

// Where the top-level walk ends short of the end of the file, and what that
// is: a cut (a box running past the end, the file ending in a box's header,
// in its first box too), bytes after the last box that begin no box (a
// trailer: zeros, an ID3v1 tag, text, another type's header), a file that is
// no MP4 file (text beginning with box names, a WAV, too few bytes to tell),
// or a damaged box.
TEST(BoxReader, WhereAFileEnds) {
  const Bytes moov = B("moov", B("udta", ""));  // at 20, 16 bytes
  // Fields of 3 + 10 + 20 + 6 + 24 = 63 bytes; the next line pads them with zeros to 128 bytes.
  Bytes id3v1 = "TAG" + Bytes("Song title") + Bytes(20, '\0') + "Artist" + Bytes(24, '\0');
  id3v1 += Bytes(128 - id3v1.size(), '\0');
  // kCut, kTrailer and kNoMp4 each have their own predicate checked below; kDamaged is the case
  // where none of the three may hold.
  enum What { kCut, kTrailer, kNoMp4, kDamaged };
  // Cut figures: 14 of ftyp's 20 bytes leave it 6 short. An 'mdat' at 36 claiming 5000 bytes would
  // end at 5036 in a 54-byte file, 4,982 past. U32(1), the type and 4 bytes of the 64-bit size
  // stop 12 bytes into a 16-byte header.
  const struct {
    const char* name;
    Bytes file;
    What what;
    const char* words;  // DescribeBoxFault
  } cases[] = {
      {"cut inside ftyp", kFtyp.substr(0, 14), kCut, "'ftyp' at byte 0 runs 6 bytes past the end of the file: the file is cut"},
      {"cut in the header of the first box", kFtyp.substr(0, 6), kCut,
       "the file ends 6 bytes into the header of the box at byte 0: the file is cut"},
      {"cut inside moov's header", kFtyp + moov.substr(0, 3), kCut,
       "the file ends 3 bytes into the header of the box at byte 20, after 'ftyp': the file is cut"},
      {"cut inside mdat's header, mdat first", kFtyp + (U32(5000) + "mdat").substr(0, 6), kCut,
       "the file ends 6 bytes into the header of the box at byte 20, after 'ftyp': the file is cut"},
      {"cut 1 byte after moov", kFtyp + moov + U8(0), kCut,
       "the file ends 1 byte into the header of the box at byte 36, after 'moov': the file is cut"},
      {"cut in a 64-bit size", kFtyp + U32(1) + "mdat" + U32(0), kCut,
       "the file ends 12 bytes into the header of 'mdat' at byte 20, after 'ftyp': the file is cut"},
      {"cut in mdat", kFtyp + moov + U32(5000) + "mdat" + Bytes(10, 'm'), kCut,
       "'mdat' at byte 36 runs 4,982 bytes past the end of the file: the file is cut"},
      {"8 zero bytes after moov", kFtyp + moov + Bytes(8, '\0'), kTrailer,
       "the bytes after the last box, at byte 36, are not a box"},
      {"an ID3v1 tag after moov", kFtyp + moov + id3v1, kTrailer,
       "the bytes after the last box, at byte 36, are not a box"},
      {"a line of text after moov", kFtyp + moov + "Some words at the end\n", kTrailer,
       "the bytes after the last box, at byte 36, are not a box"},
      {"3 letters after moov", kFtyp + moov + "abc", kTrailer, "the bytes after the last box, at byte 36, are not a box"},
      {"a box of another type past the end", kFtyp + moov + U32(5000) + "junk" + Bytes(10, 'j'), kTrailer,
       "the bytes after the last box, at byte 36, are not a box"},
      {"text beginning 'free'", "The free software foundation\n", kNoMp4, "the file's first bytes are not a box"},
      {"text beginning 'meta'", "See meta data for the details\n", kNoMp4, "the file's first bytes are not a box"},
      {"text beginning 'skip'", "Use skip lists\n", kNoMp4, "the file's first bytes are not a box"},
      {"a WAV header", "RIFF" + Bytes("\x24\x10\0\0", 4) + "WAVEfmt " + Bytes(20, '\0'), kNoMp4,
       "the file's first bytes are not a box"},
      {"4 bytes of a size", U32(32), kNoMp4, "the file's first bytes are not a box"},
      {"a box of another type of size 0 after moov", kFtyp + moov + U32(0) + "junk" + Bytes(10, 'j'), kTrailer,
       "the bytes after the last box, at byte 36, are not a box"},
      {"free of size 4 after moov", kFtyp + moov + U32(4) + "free", kDamaged,
       "'free' at byte 36 has size 4, less than its own header"},
  };
  // Between cases, a 'junk' box claiming 5000 bytes past the end counts as a trailer, while an
  // 'mdat' claiming the same counts as a cut.
  for (const auto& c : cases) {
    Tree tree(c.file);
    EXPECT_EQ(c.words, Utf8(DescribeBoxFault(tree.endFault))) << c.name;
    EXPECT_EQ(c.what == kCut, IsCutFileFault(tree.endFault)) << c.name;
    // A trailer is a kNoBox fault past the first byte; a kNoBox fault at offset 0 belongs to the
    // not-MP4 case instead.
    EXPECT_EQ(c.what == kTrailer, tree.endFault.kind == BoxFault::Kind::kNoBox && tree.endFault.offset > 0)
        << c.name;
    // Not-MP4 also requires that no list was made at all, which tells it apart from a trailer
    // following real boxes.
    EXPECT_EQ(c.what == kNoMp4, !tree.boxes && IsNotMp4FileFault(tree.endFault)) << c.name;
  }
  // An empty file gives no list and counts as not an MP4 file.
  Tree empty("");
  EXPECT_FALSE(empty.boxes);
  EXPECT_TRUE(IsNotMp4FileFault(empty.endFault));
}

TEST(BoxReader, MediaDataKeepsItsPlace) {
  Tree tree(kFtyp + U32(0) + "mdat" + Bytes(100, 7));
  MediaDataBox* mdat = tree.Find<MediaDataBox>("mdat");
  ASSERT_TRUE(mdat);
  // Size 0 is resolved to the bytes left after the 'ftyp': an 8-byte header plus 100 bytes of
  // payload.
  EXPECT_EQ(108u, mdat->GetSize());
  // Straight after reading, the write size and offset are those read.
  EXPECT_EQ(mdat->GetSize(), mdat->GetWriteSize());
  EXPECT_EQ(mdat->GetOffset(), mdat->GetWriteOffset());
}

TEST(BoxReader, FileTypeBrands) {
  Bytes brands99, brands100;
  // 99 brands take 396 bytes; one more brand makes 100.
  for (int i = 0; i < 99; ++i) brands99 += "isom";
  brands100 = brands99 + "mp42";
  Tree a(B("ftyp", "M4A " + U32(0) + brands99)), b(B("ftyp", "M4A " + U32(0) + brands100));
  ASSERT_TRUE(a.Find<FileTypeBox>("ftyp") && b.Find<FileTypeBox>("ftyp"));
  EXPECT_EQ(99u, a.Find<FileTypeBox>("ftyp")->compatibleBrands.size());
  // The box with 100 brands keeps none of them, while the box with 99 keeps all 99.
  EXPECT_EQ(0u, b.Find<FileTypeBox>("ftyp")->compatibleBrands.size());
  EXPECT_EQ(FourCC("M4A "), a.Find<FileTypeBox>("ftyp")->majorBrand);
}

TEST(BoxReader, SampleTables) {
  Bytes sizes;
  for (int i = 0; i < 12; ++i) sizes += U32(100 + i);
  // Payload lengths: 'stco' says 3 entries but carries 2 (8 bytes); 'co64' says 2 and carries
  // exactly 16 bytes; 'stts' has one 8-byte entry plus 3 stray bytes; 'stsc' has one 12-byte
  // entry.
  Bytes stbl = B("stbl", FB("stsz", 0, U32(0) + U32(10) + sizes) +
                               FB("stco", 0, U32(3) + U32(100) + U32(200)) +
                               FB("co64", 0, U32(2) + U64(1ull << 33) + U64(5)) +
                               FB("stts", 0, U32(1) + U32(5) + U32(1024) + "xyz") +
                               FB("stsc", 0, U32(1) + U32(1) + U32(10) + U32(1)));
  Tree tree(B("moov", B("trak", B("mdia", B("minf", stbl)))));
  SampleSizeBox* stsz = tree.Find<SampleSizeBox>("stsz");
  ChunkOffsetBox* stco = tree.Find<ChunkOffsetBox>("stco");
  ChunkLargeOffsetBox* co64 = tree.Find<ChunkLargeOffsetBox>("co64");
  TimeToSampleBox* stts = tree.Find<TimeToSampleBox>("stts");
  SampleToChunkBox* stsc = tree.Find<SampleToChunkBox>("stsc");
  ASSERT_TRUE(stsz && stco && co64 && stts && stsc) << tree.Dump();
  EXPECT_EQ(12u, stsz->sizes.size());  // the table follows the payload, not the count
  EXPECT_EQ(10u, stsz->sampleCount);
  // An offset table whose payload does not match its count is not taken.
  EXPECT_EQ(3u, stco->entryCount);
  // entryCount keeps the 3 from the header, but GetChunkCount gives 0, since 8 bytes of offsets
  // cannot hold 3 entries.
  EXPECT_EQ(0u, stco->GetChunkCount());
  ASSERT_EQ(2u, co64->GetChunkCount());
  EXPECT_EQ(1ull << 33, co64->GetChunkOffset(0));
  // The 3 stray bytes after the 'stts' entry do not keep that entry from being read.
  ASSERT_EQ(1u, stts->entries.size());
  EXPECT_EQ(1024u, stts->entries[0].sampleDelta);
  ASSERT_EQ(1u, stsc->entries.size());
  EXPECT_EQ(10u, stsc->entries[0].samplesPerChunk);
}

TEST(BoxReader, MetadataItemsAndData) {
  Bytes ilst = B("ilst", B("gnre", B("data", U32(0) + U32(0) + U16(3))) +
                               B("\xA9nam", B("data", U32(1) + U32(0) + "abc")) +
                               B("\xA9" "alb", B("data", U32(0x15) + "xy")) +
                               B("\xA9" "ART", B("data", U32(0x42) + U32(0))));
  // The 'gnre' under 'udta' is a full box: language 0x15C7 as a 16-bit field, then its text.
  Bytes udta = B("udta", B("meta", U32(0) + ilst) + FB("gnre", 0, U16(0x15C7) + "Rock"));
  Tree tree(B("moov", udta));
  EXPECT_TRUE(tree.Find<GnreItemBox>("gnre", 0)) << "gnre inside ilst is an item container";
  EXPECT_TRUE(tree.Find<GnreAssetBox>("gnre", 1)) << "gnre under udta is a 3GPP asset box";
  EXPECT_EQ(0x15C7, tree.Find<GnreAssetBox>("gnre", 1)->language);
  // Find counts every 'data' box in walk order: 0 is the one under 'gnre', 1 under the title, 2
  // under the album, 3 under the artist.
  DataBox1* text = tree.Find<DataBox1>("data", 1);
  ASSERT_TRUE(text);
  // The 4 bytes after the type word (the locale) are not part of the payload, which is only "abc".
  EXPECT_EQ("abc", std::string(text->payload.begin(), text->payload.end()));
  DataBox21* shortValue = tree.Find<DataBox21>("data", 2);
  ASSERT_TRUE(shortValue);
  // This 'data' carries its type word and then just 2 bytes, with no 4-byte locale as the title's
  // has; those 2 bytes are still its payload.
  EXPECT_EQ("xy", std::string(shortValue->payload.begin(), shortValue->payload.end()));
  UnknownDataBox* unknown = tree.Find<UnknownDataBox>("data", 3);
  ASSERT_TRUE(unknown);
  // Type 0x42 matches no data class, so the box stays an UnknownDataBox; it still gives its type,
  // and its payload is empty after the 4 zero bytes.
  EXPECT_EQ(0x42u, unknown->GetDataType());
  EXPECT_TRUE(unknown->payload.empty());
}

TEST(BoxReader, MediaHeaderVersions) {
  Tree v0(B("moov", B("trak", B("mdia", FB("mdhd", 0, U32(1) + U32(2) + U32(44100) + U32(441000) +
                                                                       U16(0x55C4) + U16(0))))));
  // Version 1, the top byte of the version-and-flags word, widens creation, modification and
  // duration to 64 bits. A duration of 2^32 fits only that layout.
  Tree v1(B("moov", B("trak", B("mdia", FB("mdhd", 0x01000000, U64(1) + U64(2) + U32(48000) +
                                                                              U64(1ull << 32) + U16(0x15C7) + U16(0))))));
  MediaHeaderBox* a = v0.Find<MediaHeaderBox>("mdhd");
  MediaHeaderBox* b = v1.Find<MediaHeaderBox>("mdhd");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(44100u, a->timescale);
  EXPECT_EQ(441000u, a->duration);
  // A version-1 box is read in its own 64-bit layout.
  EXPECT_EQ(48000u, b->timescale);
  EXPECT_EQ(1ull << 32, b->duration);
  EXPECT_EQ(0x15C7, b->language);
}

TEST(BoxReader, UuidBoxes) {
  Bytes card = Hex("55534d5421d24fcebb88695cfac9c740");
  Bytes other = Hex("00112233445566778899aabbccddeeff");
  Tree tree(B("uuid", card + B("MTSM", "")) + B("uuid", other + "payload"));
  // The first 'uuid': 8 header bytes, 16 of identifier, then an 8-byte child at 24, for 32 in all.
  // The second: 8 + 16 + 7 bytes of payload make 31, with no child read.
  EXPECT_EQ("0 uuid 0 32\n1 MTSM 24 8\n0 uuid 32 31\n", tree.Dump());
  EXPECT_TRUE(tree.Find<UserSpecificMetaData>("uuid", 0));
  EXPECT_TRUE(tree.Find<UnknownGuidBox>("uuid", 1));
}

TEST(BoxReader, FactoriesDecideWhatIsParsed) {
  Bytes stbl = B("stbl", FB("stts", 0, U32(0)) + FB("stco", 0, U32(0)));
  Bytes file = kFtyp + B("moov", FB("mvhd", 0, Bytes(96, 0)) + FB("iods", 0, Hex("10 07 00 4f ff ff ff ff ff")) +
                               B("trak", FB("tkhd", 0, Bytes(80, 0)) + B("mdia", B("minf", stbl)))) +
               B("mdat", "x");
  // Three trees of the same bytes, one per factory. The checks below show which boxes each factory
  // leaves as UnknownBox and which it gives their own class.
  Tree all(file, GetBoxFactory()), meta(file, GetReadMetaFactory()), write(file, GetMetaFactory());
  EXPECT_TRUE(all.Find<UnknownBox>("mvhd") && all.Find<UnknownBox>("tkhd") && all.Find<UnknownBox>("iods"));
  EXPECT_TRUE(all.Find<TimeToSampleBox>("stts") && all.Find<MediaDataBox>("mdat"));
  EXPECT_TRUE(meta.Find<UnknownBox>("stts") && meta.Find<UnknownBox>("stco") && meta.Find<UnknownBox>("mdat"));
  EXPECT_TRUE(write.Find<UnknownBox>("ftyp") && write.Find<UnknownBox>("stts"));
  EXPECT_TRUE(write.Find<ChunkOffsetBox>("stco") && write.Find<MediaDataBox>("mdat"));
  // The same tree shape whatever the factory.
  EXPECT_EQ(all.Dump(), write.Dump());
}

TEST(BoxReader, ForwardOnlyStreamOfUnknownSize) {
  Bytes file = kFtyp + B("moov", B("trak", "")) + B("free", "abc");
  std::istringstream in(file);
  // With UINT64_MAX passed as the length, the three top-level boxes (ftyp, moov, free) are still
  // read.
  BoxReader reader(in, UINT64_MAX);
  BoxList* boxes = reader.ReadAllBoxes();
  ASSERT_TRUE(boxes);
  EXPECT_EQ(3u, boxes->size());
  // This list belongs to no Tree, so it is released here by hand.
  DeleteBoxList(boxes);
}

// Sizes and counts from the file never size an allocation beyond the bytes
// that are there, and a box never consumes more than its size.
TEST(BoxReader, HostileSizesAndCounts) {
  const Bytes stbl = "stbl";
  struct Row {
    const char* name;
    Bytes box;
  } rows[] = {
      {"stco count 0xFFFFFFFF", FB("stco", 0, U32(0xFFFFFFFF) + U32(1))},
      {"co64 count 0x20000000", FB("co64", 0, U32(0x20000000))},
      {"esds descriptor length 0x0FFFFFFF", FB("esds", 0, Hex("03 ff ff ff 7f 00 01 00 04 ff ff ff 7f 40"))},
      {"esds DSI length far past the box", FB("esds", 0, Hex("03 19 00 01 00 04 11 40 15 00 00 00 00 00 00 00 00 00 00 00 05 ff ff ff 7f 12"))},
      {"esds length of many bytes", FB("esds", 0, Hex("03 80 80 80 80 80 80 80 80 80 80 05"))},
      {"deep descriptor nesting", FB("esds", 0, Bytes(40, '\x03') + Bytes(40, '\x01'))},
      {"MTDT entry length below 10", B("MTDT", U16(2) + U16(3) + U32(1) + U16(0) + U16(0))},
      {"MTDT data past the box", B("MTDT", U16(1) + U16(60000) + U32(1) + U16(0) + U16(0) + "ab")},
      {"MDST count huge", FB("MDST", 0, U32(0xFFFFFFFF) + Bytes(7, 0))},
  };
  for (const Row& r : rows) {
    Bytes file = B("moov", B("trak", B("mdia", B("minf", B("stbl", r.box))))) + kFtyp;
    Tree tree(file);
    // The box after the damaged one is still found at its place.
    std::string dump = tree.Dump();
    // The 'ftyp' is the last 20 bytes, so its offset is the file size less 20. Finding it there
    // shows the enclosing boxes were stepped over by their own sizes, whatever the damaged box
    // inside did.
    EXPECT_NE(std::string::npos, dump.find("0 ftyp " + std::to_string(file.size() - kFtyp.size()) + " 20"))
        << r.name << "\n" << dump;
  }
}

TEST(BoxReader, DescriptorOfTheAudioEntry) {
  // The 'esds' payload ffmpeg writes for a 5-byte DSI (ES_ID 1).
  Bytes esds = FB("esds", 0, Hex("03 80 80 80 25 00 01 00 04 80 80 80 17 40 15 00 00 00 00 01 f4 00 00 00 5d c0"
                                      " 05 80 80 80 05 15 88 56 e5 00 06 80 80 80 01 02"));
  // Sample entry fields in order: 6 reserved bytes, data reference index 1, 8 zero bytes, 1
  // channel, 16-bit samples, 4 zero bytes, then the rate shifted left 16 bits. The 'esds' follows
  // as a child.
  Bytes mp4a = B("mp4a", Bytes(6, 0) + U16(1) + Bytes(8, 0) + U16(1) + U16(16) + U32(0) + U32(8000u << 16) + esds);
  Tree tree(B("moov", B("trak", B("mdia", B("minf", B("stbl", FB("stsd", 0, U32(1) + mp4a)))))));
  ElementaryStreamDescriptorBox* box = tree.Find<ElementaryStreamDescriptorBox>("esds");
  ASSERT_TRUE(box && box->GetDescriptor()) << tree.Dump();
  esds::ElementaryStreamDescriptor* es = dynamic_cast<esds::ElementaryStreamDescriptor*>(box->GetDescriptor());
  ASSERT_TRUE(es);
  EXPECT_EQ(1, es->esId);
  ASSERT_EQ(2u, es->children.size());
  esds::DecoderConfigDescriptor* config = dynamic_cast<esds::DecoderConfigDescriptor*>(es->children.front());
  ASSERT_TRUE(config && config->decoderSpecificInfo);
  EXPECT_EQ(0x40, config->objectTypeIndication);
  EXPECT_EQ(5, config->streamType);
  EXPECT_EQ(0u, config->GetBufferSizeDB());
  EXPECT_EQ(128000u, config->maxBitrate);
  EXPECT_EQ(24000u, config->avgBitrate);
  EXPECT_EQ(Hex("15 88 56 e5 00"), std::string(config->decoderSpecificInfo->bytes.begin(),
                                               config->decoderSpecificInfo->bytes.end()));
  Mpeg4AudioSampleEntry* entry = tree.Find<Mpeg4AudioSampleEntry>("mp4a");
  ASSERT_TRUE(entry);
  // The shifted rate field reads back as the whole number 8000.
  EXPECT_EQ(8000u, entry->GetIntegerSampleRate());
  EXPECT_EQ(1, entry->channelCount);
}

// The layouts an 'mp4a' entry takes, by its version and the 'stsd' version:
// ISO's (version 0; version 1 in an 'stsd' of version 1, no fields of its
// own) and QuickTime's (versions 1 and 2 in an 'stsd' of version 0, 16 and 36
// bytes of their own, the 'esds' in a 'wave' box as ffmpeg's -f mov writes
// it). Each finds the decoder configuration, the rate and the channels, and
// writes back byte for byte; another version is kept whole, unread.
TEST(BoxReader, SoundDescriptionLayouts) {
  const Bytes esds = FB("esds", 0, Hex("03 80 80 80 22 00 01 00 04 80 80 80 14 40 15 00 00 00 00 00 00 00 00 00"
                                       " 00 00 05 80 80 80 02 14 08 06 80 80 80 01 02"));
  // The 'wave' holds a 'frma' naming mp4a, a 12-byte 'mp4a', the 'esds', then an 8-byte box whose
  // type is zero.
  const Bytes wave = B("wave", B("frma", "mp4a") + B("mp4a", U32(0)) + esds + U32(8) + U32(0));
  // Field order: 6 zero bytes, data reference index 1, the version, 6 zero bytes, channels, sample
  // size 16, 0xFFFE, 0, then the rate shifted left 16 bits. After these come the version's own
  // bytes and then the children.
  const auto entry = [](uint16_t version, uint16_t channels, uint32_t rate, const Bytes& own, const Bytes& children) {
    return B("mp4a", Bytes(6, 0) + U16(1) + U16(version) + Bytes(6, 0) + U16(channels) + U16(16) + U16(0xFFFE) +
                         U16(0) + U32(rate << 16) + own + children);
  };
  // In the version 2 cases the fixed fields give 3 channels and a rate of 1. Where the case reads,
  // the expected 2 channels and 16000 Hz can come only from these 36 bytes.
  Bytes v2own = U32(72) + U64(0x40CF400000000000ull) + U32(2) + U32(0x7F000000) + U32(0) + U32(0) + U32(0) + U32(1024);
  const struct {
    const char* name;
    uint32_t stsdVersion;
    Bytes entry;
    bool read;  // the 'esds' found, rate 16000 Hz and 2 channels given
  } cases[] = {
      {"ISO version 0", 0, entry(0, 2, 16000, "", esds), true},
      {"ISO version 1", 1 << 24, entry(1, 2, 16000, "", esds), true},
      {"QuickTime version 1, 'wave'", 0, entry(1, 2, 16000, U32(1024) + U32(0) + U32(0) + U32(2), wave + B("chan", Bytes(16, 0))), true},
      {"QuickTime version 1, 'esds' in the entry", 0, entry(1, 2, 16000, U32(1024) + U32(0) + U32(0) + U32(2), esds), true},
      {"QuickTime version 2, 'wave'", 0, entry(2, 3, 1, v2own, wave), true},
      {"version 2 in an ISO 'stsd' of version 1", 1 << 24, entry(2, 3, 1, v2own, wave), false},
      {"version 3", 0, entry(3, 2, 16000, U32(0), esds), false},
  };
  for (const auto& c : cases) {
    const Bytes file = B("moov", B("trak", B("mdia", B("minf", B("stbl", FB("stsd", c.stsdVersion, U32(1) + c.entry))))));
    Tree tree(file);
    Mpeg4AudioSampleEntry* mp4a = tree.Find<Mpeg4AudioSampleEntry>("mp4a");
    ASSERT_TRUE(mp4a) << c.name << "\n" << tree.Dump();
    EXPECT_FALSE(mp4a->IsIncomplete()) << c.name;
    // unknownLayout is set exactly for the two entries whose 'esds' is not found.
    EXPECT_EQ(!c.read, mp4a->unknownLayout) << c.name;
    EXPECT_EQ(c.read, tree.Find<ElementaryStreamDescriptorBox>("esds") != nullptr) << c.name << "\n" << tree.Dump();
    if (c.read) {
      EXPECT_EQ(16000u, mp4a->SoundRate()) << c.name;
      EXPECT_EQ(2u, mp4a->SoundChannels()) << c.name;
    }
    // Written back as it was read, the boxes it does not read copied.
    PrepareWrite size(*tree.boxes);
    // The write is prepared over the whole tree before BoxCopy streams it out, taking the bytes of
    // unparsed boxes from tree.in.
    size.Run();
    std::ostringstream out;
    // Reading may leave an eof or fail state on the stream. That state would make the seek and the
    // copy's reads fail, so it is cleared first.
    tree.in.clear();
    tree.in.seekg(0);
    BoxCopy writer(out, tree.in, *tree.boxes, 0);
    writer.Write();
    EXPECT_TRUE(writer.Succeeded()) << c.name;
    EXPECT_EQ(file, out.str()) << c.name;
  }
}

TEST(BoxReader, ReadsFilesByPath) {
  std::string path = FixturePath("lc_stereo_48000.m4a");
  Bytes bytes;
  // The bytes come from the fixture directory first, then from the path as the test program sees
  // it. If neither loads, the tool macro reports the fixture missing.
  if (!LoadFile(VOG_FIXTURE_DIR + std::string("/mp4/lc_stereo_48000.m4a"), bytes) && !LoadFile(path, bytes))
    VOG_TOOL_MISSING("ffmpeg/AtomicParsley") << "fixture missing";
  // The reader opens the file itself, through the wide form of that path.
  BoxReader byPath(Wide(path).c_str());
  BoxList* a = byPath.ReadAllBoxes();
  Tree b(bytes);
  ASSERT_TRUE(a);
  std::ostringstream dump;
  WalkBoxTree(*a, [&](IBox& x, unsigned d) { dump << d << ' ' << x.GetType() << ' ' << x.GetOffset() << ' ' << x.GetSize() << '\n'; });
  // Reading by path and reading from memory must give the same boxes, offsets and sizes.
  EXPECT_EQ(b.Dump(), dump.str());
  DeleteBoxList(a);
  // A path that cannot be opened gives a null list.
  BoxReader missing(L"/nonexistent/file.m4a");
  EXPECT_EQ(nullptr, missing.ReadAllBoxes());
}

TEST(BoxReader, NestingDeeperThanTheLimit) {
  Bytes nested = B("free", "");
  // Each wrap adds an 8-byte header: 200 moov boxes around an empty 'free' make 8 + 200 × 8 = 1608
  // bytes before the 'ftyp'.
  for (int i = 0; i < 200; ++i) nested = B("moov", nested);
  Tree tree(nested + kFtyp);
  ASSERT_TRUE(tree.boxes);
  unsigned deepest = 0;
  size_t count = 0;
  WalkBoxTree(*tree.boxes, [&](IBox&, unsigned depth) {
    deepest = depth > deepest ? depth : deepest;
    ++count;
  });
  EXPECT_EQ(kMaxBoxDepth, deepest);
  // Depths count from 0, so the boxes down to the limit number kMaxBoxDepth + 1, and the 'ftyp'
  // adds one. The walk stops descending at the limit, but the outer moov's size still places the
  // 'ftyp' right after it.
  EXPECT_EQ(kMaxBoxDepth + 2, count) << "the boxes down to the limit, then the 'ftyp' after them";
  EXPECT_EQ(FourCC("ftyp"), tree.boxes->back()->GetType());
}

TEST(BoxReader, ItemsOfAnAtomicParsleyFile) {
  Bytes file;
  if (!LoadFile(std::string(VOG_FIXTURE_DIR) + "/mp4/ap_tagged.m4a", file) &&
      !LoadFile(FixturePath("ap_tagged.m4a"), file))
    VOG_TOOL_MISSING("ffmpeg/AtomicParsley") << "fixture missing";
  // The read-metadata factory gives the item boxes and their 'data' children their own classes.
  Tree tree(file, GetReadMetaFactory());
  NamItemBox* title = tree.Find<NamItemBox>("\xA9nam");
  ARTItemBox* artist = tree.Find<ARTItemBox>("\xA9" "ART");
  ASSERT_TRUE(title && artist) << tree.Dump();
  // The first child of each item is its 'data' box; a null cast would mean it was read as another
  // data class.
  DataBox1* t = dynamic_cast<DataBox1*>(title->Children().front());
  DataBox1* a = dynamic_cast<DataBox1*>(artist->Children().front());
  ASSERT_TRUE(t && a);
  EXPECT_EQ("T", std::string(t->payload.begin(), t->payload.end()));
  EXPECT_EQ("A", std::string(a->payload.begin(), a->payload.end()));
  TrknItemBox* track = tree.Find<TrknItemBox>("trkn");
  ASSERT_TRUE(track);
  DataBox0* n = dynamic_cast<DataBox0*>(track->Children().front());
  ASSERT_TRUE(n);
  EXPECT_EQ((ByteVector{0, 0, 0, 3, 0, 9, 0, 0}), n->payload);
}
