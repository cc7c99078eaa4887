// ID3v2 tags in MP4 files: the tag built from a set (frame order, encoding,
// pictures and objects, entries), where the 'ID32' box goes, and the set read
// back from a written file.
#include <functional>

#include "metaid3.h"
#include "metaitunes.h"
#include "metatest_util.h"
#include "summaryids.h"

using namespace fileutil;
using namespace metatest;

namespace {

// Ninety-six zero bytes make up the movie header's payload. Every expected file here starts moov's
// children with it, so a tag placed ahead of it shows up as a byte difference.
const Bytes kMvhd = FB("mvhd", 0, Bytes(96, '\0'));
// The handler's type field reads "ID32" after a zero 32-bit field. The expected outputs show the
// writer putting this handler ahead of the ID32 box in every meta it makes.
const Bytes kId3Hdlr = FB("hdlr", 0, U32(0) + "ID32" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0'));
// A handler of type "mdir" with "appl", as in the item list writer's meta. The ID3 writer leaves
// such a meta alone unless an ID32 box already sits in it, in which case the tag is replaced
// there.
const Bytes kMdirHdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));

// Every test file opens with an ftyp of brand "mp42" ahead of the moov holding the given children.
Bytes Moov(const Bytes& children) { return B("ftyp", "mp42" + U32(0) + "mp42isom") + B("moov", children); }
Bytes Syncsafe(uint32_t v) { return U32(id3meta::EncodeSyncsafe(v)); }
// A version 3 frame has a four-character id, a plain 32-bit payload size (not syncsafe, unlike
// frame4's version 4 frames) and two zero flag bytes.
Bytes Frame(const char* id, const Bytes& payload) { return Bytes(id) + U32(uint32_t(payload.size())) + U16(0) + payload; }
// A version 3.0 tag with no flags. Its syncsafe size counts only the frames, so no padding follows
// them.
Bytes Tag(const Bytes& frames) { return Bytes("ID3") + U8(3) + U8(0) + U8(0) + Syncsafe(uint32_t(frames.size())) + frames; }
// The ID32 payload is the 16-bit value 0x15C7 followed by the tag bytes. Every tag the writer
// makes here is expected to carry that same value.
Bytes Id32(const Bytes& tag) { return FB("ID32", 0, U16(0x15C7) + tag); }
// UTF-16 with a big-endian byte-order mark and terminator, as the writer encodes every text.
Bytes Utf16(const char* ascii) {
  Bytes out = Hex("FE FF");
  // Each byte is widened to one 16-bit unit, so only single-byte characters such as ASCII come out
  // right. An empty input still yields the mark and the terminator: four bytes.
  for (const char* p = ascii; *p; ++p) out += U16(uint16_t(uint8_t(*p)));
  return out + U16(0);
}
// Latin-1 text with its one-byte terminator, as in the MIME type field of APIC and GEOB frames.
Bytes Latin(const char* s) { return Bytes(s) + U8(0); }

// A set read back from a written file with the read factory.
MetaDataSet ReadBack(const Bytes& file) {
  // When the bytes don't parse, boxes stays empty and the set comes back empty.
  mp4test::Tree tree(file, GetReadMetaFactory());
  MetaDataSet set;
  if (tree.boxes) GetId3v2MetaData(set, *tree.boxes).Apply();
  return set;
}

// The GUID's fields appear lower-case in braces in the file name and description of the GEOB frame
// the writer makes for an entry of this GUID.
const GUID kHostGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each case's moov children are compared byte for byte after writing, so frame order, text
// encoding and where the meta and ID32 boxes land are all checked at once.
TEST(PutId3v2MetaData, TagFramesAndPlacement) {
  GenericItem item;
  item.mimeType = L"text/plain";
  item.fileName = L"n";
  item.description = L"d";
  item.data = {'x'};
  struct Case {
    const char* name;
    Bytes before;  // moov's children
    std::function<void(MetaDataSet&)> fill;
    Bytes after;
  } cases[] = {
      {"INAM and IART: TIT2 then TOPE, UTF-16 with mark; moov/meta(hdlr ID32, ID32) made", kMvhd,
       [](MetaDataSet& s) {
         // The artist is set before the title, yet TIT2 is written before TOPE. Frame order
         // follows the writer's own table, not the order in which values were set.
         s.SetSummaryText(kSummaryArtist, L"Art");
         s.SetSummaryText(kSummaryTitle, L"Ti");
       },
       kMvhd + FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TIT2", U8(1) + Utf16("Ti")) + Frame("TOPE", U8(1) + Utf16("Art")))))},
      {"ICRD is TYER; texts without a frame are left out", kMvhd,
       [](MetaDataSet& s) {
         s.SetSummaryText(kSummaryDate, L"2001");
         // Comment and keywords have no frame in the writer's mapping, so the tag holds TYER
         // alone.
         s.SetSummaryText(kSummaryComment, L"no frame");
         s.SetSummaryText(kSummaryKeywords, L"no frame");
       },
       kMvhd + FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TYER", U8(1) + Utf16("2001")))))},
      {"an existing tag is replaced where it is; its frames of other ids follow the new ones",
       kMvhd + B("udta", FB("meta", 0, kMdirHdlr + Id32(Tag(Frame("TALB", U8(0) + "old") + Frame("TRCK", U8(0) + "9"))))),
       [](MetaDataSet& s) { s.SetSummaryText(kSummaryTrack, L"4"); },
       // (the kept frame is written in the writer's own form, with its terminator)
       kMvhd + B("udta", FB("meta", 0, kMdirHdlr + Id32(Tag(Frame("TRCK", U8(1) + Utf16("4")) +
                                                             Frame("TALB", U8(0) + Bytes("old\0", 4))))))},
      {"an item list's meta box is left alone; the moov-level ID32 meta is used",
       kMvhd + B("udta", FB("meta", 0, kMdirHdlr + B("ilst", ""))) + FB("meta", 0, kId3Hdlr),
       [](MetaDataSet& s) { s.SetSummaryText(kSummaryTitle, L"T"); },
       kMvhd + B("udta", FB("meta", 0, kMdirHdlr + B("ilst", ""))) +
           FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TIT2", U8(1) + Utf16("T")))))},
      {"pictures by type, then generic items, then entries; picture, summary-list and SMFMF entries are not copied",
       kMvhd,
       [&item](MetaDataSet& s) {
         // The type 3 PNG is added first, yet the type 0 JPEG is written first, because pictures
         // go out by ascending type. Each APIC carries an empty UTF-16 description (mark and
         // terminator only).
         s.AddPicture(L"image/png", reinterpret_cast<const uint8_t*>("P3"), 2, 3);
         s.AddPicture(L"image/jpeg", reinterpret_cast<const uint8_t*>("P0"), 2, 0);
         // The generic item becomes a GEOB carrying its own MIME type, file name, description and
         // data.
         s.AddGenericItem(item);
         // Only this host entry is copied, as a GEOB named after its GUID with the entry's bytes
         // as the object. The picture, SMFMF and summary-list entries added below are dropped.
         s.AddEntry(kHostGuid, {9, 9});
         s.AddEntry(kPictureEntryGuid, {1});
         s.AddEntry(kSmfmfEntryGuid, {1});
         s.AddEntry(kRiff64SummaryListGuid, {1});
       },
       kMvhd + FB("meta", 0, kId3Hdlr +
                                Id32(Tag(Frame("APIC", U8(1) + Latin("image/jpeg") + U8(0) + Utf16("") + "P0") +
                                         Frame("APIC", U8(1) + Latin("image/png") + U8(3) + Utf16("") + "P3") +
                                         Frame("GEOB", U8(1) + Latin("text/plain") + Utf16("n") + Utf16("d") + "x") +
                                         Frame("GEOB", U8(1) + Latin("application/binary") +
                                                           Utf16("{12345678-9abc-def0-0102-030405060708}.bin") +
                                                           Utf16("ORVANE_{12345678-9abc-def0-0102-030405060708}") +
                                                           Hex("09 09")))))},
      {"an empty meta of 8 bytes in moov takes the tag, its handler and the ISO layout", kMvhd + B("meta", ""),
       [](MetaDataSet& s) { s.SetSummaryText(kSummaryTitle, L"T"); },
       kMvhd + FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TIT2", U8(1) + Utf16("T")))))},
      {"a list alone in QuickTime's layout is left alone; the tag gets a meta of its own",
       kMvhd + B("meta", B("ilst", "")), [](MetaDataSet& s) { s.SetSummaryText(kSummaryTitle, L"T"); },
       kMvhd + B("meta", B("ilst", "")) + FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TIT2", U8(1) + Utf16("T")))))},
  };
  // Each case writes into a fresh tree built from its own before bytes and compares the whole
  // file, so a box placed elsewhere or left over fails the case.
  for (const Case& c : cases) {
    WriteTree tree(Moov(c.before));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    c.fill(set);
    EXPECT_TRUE(PutId3v2MetaData(set, *tree.boxes).Apply()) << c.name;
    EXPECT_EQ(Printable(tree.Written()), Printable(Moov(c.after))) << c.name;
  }
}

// The ID3 writer runs after the item list writer on the same tree. It must not put its tag into
// the udta meta that the other writer made, and a second pass must replace the tag rather than add
// one.
TEST(PutId3v2MetaData, AfterTheItemListWriter) {
  // The iTunes writer's meta box holds the items; the ID3 tag gets a meta box of its own.
  WriteTree tree(Moov(kMvhd));
  MetaDataSet set;
  set.SetSummaryText(kSummaryTitle, L"T");
  EXPECT_TRUE(PutiTunesMetaData(set, *tree.boxes).Apply());
  EXPECT_TRUE(PutId3v2MetaData(set, *tree.boxes).Apply());
  Bytes written = tree.Written();
  EXPECT_EQ(Printable(written),
            Printable(Moov(kMvhd + B("udta", FB("meta", 0, kMdirHdlr + B("ilst", B("\xA9nam", B("data", U32(1) + U32(0) + "T"))))) +
                           FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TIT2", U8(1) + Utf16("T"))))))));
  // Written twice: still one tag.
  WriteTree again(written);
  // The second pass starts from the first pass's output with a new title, so an existing ID32 box
  // is there to be replaced.
  set.Clear();
  set.SetSummaryText(kSummaryTitle, L"U");
  EXPECT_TRUE(PutId3v2MetaData(set, *again.boxes).Apply());
  Bytes twice = again.Written();
  // find and rfind agree only when the version 3 "ID3" marker occurs once or not at all, so a
  // duplicated tag fails here. The read-back then rules out the no-tag case.
  EXPECT_EQ(twice.find("ID3\x03"), twice.rfind("ID3\x03"));
  EXPECT_EQ(ReadBack(twice).GetSummaryText(kSummaryTitle), L"U");
}

// The update of the tags a file holds: the frame the reader takes a written
// field from gets the new value in its place (its id, its encoding where that
// carries the text), another frame it would read the field from goes, a
// removal takes them all; every other frame stays byte for byte, and the
// tag's padding takes the change (the tag keeps its size) where it can. A tag
// that holds none of the fields is not touched; one unsynchronised as a whole
// that holds one is refused.
TEST(PutId3v2MetaData, UpdateGivesTheFramesATagHoldsTheirValuesInPlace) {
  // A tag of a version, flags, frames and padding; its frames' sizes in the
  // version's form.
  const auto tag = [](uint8_t version, uint8_t flags, const Bytes& frames, uint32_t padding) {
    // The size counts frames plus padding, so each case's padding argument is part of the tag size
    // that must stay fixed when padding absorbs a change.
    return Bytes("ID3") + U8(version) + U8(0) + U8(flags) + Syncsafe(uint32_t(frames.size() + padding)) + frames +
           Bytes(padding, '\0');
  };
  // Version 4 frames carry a syncsafe payload size, where Frame writes a plain 32-bit one.
  const auto frame4 = [](const char* id, const Bytes& payload) {
    return Bytes(id) + Syncsafe(uint32_t(payload.size())) + U16(0) + payload;
  };
  const auto moov = [](const Bytes& tagBytes) { return kMvhd + FB("meta", 0, kId3Hdlr + Id32(tagBytes)); };
  // A UTF-16 artist frame that most cases never write to, so it must survive byte for byte.
  const Bytes artist = Frame("TPE1", U8(1) + Utf16("Artist"));
  // A 10-byte PRIV payload, which is 20 bytes with the frame header. No summary field maps to it,
  // so it is always kept.
  const Bytes priv = Frame("PRIV", Bytes("owner\0data", 10));
  struct Case {
    const char* name;
    Bytes before;
    std::vector<std::pair<uint32_t, const char*>> texts;
    Bytes after;  // empty: refused
  } cases[] = {
      {"the title in its place and encoding; the other frames as they were; the padding takes the change",
       moov(tag(3, 0, Frame("TIT2", U8(0) + "Old title") + artist + priv, 20)), {{kSummaryTitle, "New"}},
       moov(tag(3, 0, Frame("TIT2", U8(0) + Latin("New")) + artist + priv, 25))},
      {"a text Latin-1 does not carry: UTF-16", moov(tag(3, 0, Frame("TIT2", U8(0) + "T") + priv, 0)),
       {{kSummaryTitle, "\xE6\x97\xA5"}},
       moov(tag(3, 0, Frame("TIT2", U8(1) + Hex("FEFF 65E5 0000")) + priv, 0))},
      {"longer than the padding: the tag grows", moov(tag(3, 0, artist + Frame("TIT2", U8(0) + "T"), 2)),
       {{kSummaryTitle, "A longer title"}}, moov(tag(3, 0, artist + Frame("TIT2", U8(0) + Latin("A longer title")), 0))},
      {"a removal: the frame goes, the padding grows", moov(tag(3, 0, Frame("TIT2", U8(0) + "T") + artist, 4)),
       {{kSummaryTitle, ""}}, moov(tag(3, 0, artist, 4 + 12))},
      {"two frames of the artist: the first takes the value, the second goes",
       moov(tag(3, 0, Frame("TOPE", U8(0) + "A") + priv + Frame("TPE1", U8(0) + "B"), 0)),
       {{kSummaryArtist, "C"}}, moov(tag(3, 0, Frame("TOPE", U8(0) + Latin("C")) + priv, 11))},
      {"a version 4 tag: its frame sizes syncsafe, UTF-8 kept",
       moov(tag(4, 0, frame4("TIT2", U8(3) + "Old") + frame4("TPE1", U8(3) + "Artist"), 8)), {{kSummaryTitle, "Neu"}},
       moov(tag(4, 0, frame4("TIT2", U8(3) + Latin("Neu")) + frame4("TPE1", U8(3) + "Artist"), 7))},
      {"a track of a total keeps its total", moov(tag(3, 0, Frame("TRCK", U8(0) + "5/12") + artist, 10)),
       {{kSummaryTrack, "7"}}, moov(tag(3, 0, Frame("TRCK", U8(0) + Latin("7/12")) + artist, 9))},
      {"a track alone stays a track alone", moov(tag(3, 0, Frame("TRCK", U8(1) + Utf16("5")) + artist, 0)),
       {{kSummaryTrack, "12"}}, moov(tag(3, 0, Frame("TRCK", U8(1) + Utf16("12")) + artist, 0))},
      {"a tag that holds none of the fields is not touched", moov(tag(3, 0, priv + artist, 3)),
       {{kSummaryTitle, "T"}, {kSummaryComment, "C"}}, moov(tag(3, 0, priv + artist, 3))},
      {"an unsynchronised tag that holds the field: refused", moov(tag(3, 0x80, Frame("TIT2", U8(0) + "T"), 0)),
       {{kSummaryTitle, "U"}}, Bytes()},
  };
  // Example from the two-artist case: TOPE's payload grows by one (the terminator is added) and
  // the 12-byte TPE1 frame goes, so the padding becomes 0 + 12 − 1 = 11.
  for (const auto& c : cases) {
    WriteTree tree(Moov(c.before));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    for (auto& t : c.texts) set.SetSummaryText(t.first, W(t.second));
    PutId3v2MetaData put(set, *tree.boxes);
    // UpdateExistingFrames is called rather than Apply, so only tags the file already holds
    // change. The put object is kept so Why() can be read after a refusal.
    const bool done = put.UpdateExistingFrames();
    // The call must succeed exactly when the case gives an expected result. The unsynchronised
    // tag, flagged 0x80, is the one refusal.
    EXPECT_EQ(!c.after.empty(), done) << c.name;
    if (c.after.empty()) {
      EXPECT_FALSE(put.Why().empty()) << c.name;
      continue;
    }
    // Example from the first case: the TIT2 payload shrinks from 10 bytes (encoding byte plus "Old
    // title") to 5 (encoding byte, "New", terminator), so padding grows from 20 to 25 and the tag
    // size stays. In the version 4 case, "Old" (4 bytes) becomes "Neu" plus terminator (5 bytes),
    // so padding drops from 8 to 7.
    EXPECT_EQ(Printable(tree.Written()), Printable(Moov(c.after))) << c.name;
  }
}

// With no moov box, Apply reports failure and the written bytes equal the input exactly.
TEST(PutId3v2MetaData, WithoutMoovNothingChanges) {
  const Bytes file = B("ftyp", "mp42" + U32(0)) + B("free", "");
  WriteTree tree(file);
  MetaDataSet set;
  set.SetSummaryText(kSummaryTitle, L"T");
  EXPECT_FALSE(PutId3v2MetaData(set, *tree.boxes).Apply());
  EXPECT_EQ(Printable(tree.Written()), Printable(file));
}

TEST(GetId3v2MetaData, WrittenSetsReadBack) {
  MetaDataSet set;
  // A title outside ASCII checks that the UTF-16 text frames round-trip.
  set.SetSummaryText(kSummaryTitle, W("Grüße ☃"));
  set.SetSummaryText(kSummaryArtist, L"Artist");
  set.SetSummaryText(kSummaryAlbum, L"Album");
  set.SetSummaryText(kSummaryAlbumArtist, L"Album Artist");
  set.SetSummaryText(kSummaryTrack, L"3/12");
  set.SetSummaryText(kSummaryDate, L"1999");
  set.SetSummaryText(kSummaryComposer, L"Comp");
  set.SetSummaryText(kSummaryLength, L"1234");
  set.SetSummaryText(kSummaryTitleId3, L"Sub");
  set.SetSummaryText(kSummaryCopyright, L"(c)");
  set.SetSummaryText(kSummarySubject, L"Group");
  set.AddPicture(L"image/png", reinterpret_cast<const uint8_t*>("png"), 3, 3);
  set.AddPicture(L"image/jpeg", reinterpret_cast<const uint8_t*>("jpeg"), 4, 0);
  set.AddSmfmf({1, 2, 3});
  set.AddEntry(kHostGuid, {7, 8, 9});
  WriteTree tree(Moov(kMvhd));
  ASSERT_TRUE(PutId3v2MetaData(set, *tree.boxes).Apply());
  MetaDataSet back = ReadBack(tree.Written());
  // A track of a total reads back as its number, as the item list's does.
  auto expected = set.Texts();
  // Every other text, including the length and the ID3-only title, must read back unchanged.
  expected[kSummaryTrack] = L"3";
  EXPECT_EQ(back.Texts(), expected);
  ASSERT_EQ(back.Pictures().size(), 2u);
  // Pictures are keyed by type: type 0 holds the JPEG and type 3 the PNG.
  EXPECT_EQ(back.Pictures().at(0).mimeType, L"image/jpeg");
  EXPECT_EQ(back.Pictures().at(3).data, (ByteVector{'p', 'n', 'g'}));
  // The opaque record comes back as the same entry; the SMFMF data as its item.
  back.ExportGenericEntries();
  ASSERT_EQ(back.CountEntries(kHostGuid), 1u);
  EXPECT_EQ(back.Entries().find(kHostGuid)->second, (ByteVector{7, 8, 9}));
  // ExportSmfmf turns the SMFMF item that was read back into one entry under kSmfmfEntryGuid.
  back.ExportSmfmf();
  EXPECT_EQ(back.CountEntries(kSmfmfEntryGuid), 1u);
}

TEST(GetId3v2MetaData, ATrackNumberReadsAsItsNumber) {
  const struct {
    const char* stored;
    const wchar_t* read;
  } cases[] = {{"5/12", L"5"}, {"05", L"5"}, {"7", L"7"}, {"A1", L"A1"}};
  // The slash and total are dropped, and so is a leading zero ("05" reads as 5). A value that is
  // not a number, such as "A1", is kept as stored.
  for (const auto& c : cases) {
    mp4test::Tree tree(Moov(kMvhd + FB("meta", 0, kId3Hdlr + Id32(Tag(Frame("TRCK", U8(0) + Latin(c.stored)))))),
                       GetReadMetaFactory());
    ASSERT_TRUE(tree.boxes) << c.stored;
    MetaDataSet set;
    GetId3v2MetaData(set, *tree.boxes).Apply();
    EXPECT_EQ(set.GetSummaryText(kSummaryTrack), c.read) << c.stored;
  }
}

TEST(GetId3v2MetaData, FirstValueStaysAndUnknownFramesGiveNothing) {
  // TPE1 comes before TOPE, so the first artist wins. TCON and the unknown XYZW add no text, and
  // of the two type 3 pictures only the first, "A", is kept.
  const Bytes tag = Tag(Frame("TPE1", U8(0) + Latin("first")) + Frame("TOPE", U8(0) + Latin("second")) +
                        Frame("TCON", U8(0) + Latin("Rock")) + Frame("XYZW", "raw") +
                        Frame("APIC", U8(0) + Latin("image/png") + U8(3) + Latin("") + "A") +
                        Frame("APIC", U8(0) + Latin("image/gif") + U8(3) + Latin("") + "B") +
                        Frame("APIC", U8(0) + Latin("image/png") + U8(0) + Latin("") + "C") +
                        Frame("TIT2", U8(0) + Latin("later")));
  MetaDataSet set;
  // A title already in the set is not overwritten by the tag's later TIT2.
  set.SetSummaryText(kSummaryTitle, L"earlier");
  mp4test::Tree tree(Moov(kMvhd + FB("meta", 0, kId3Hdlr + Id32(tag))),
                     GetReadMetaFactory());
  ASSERT_TRUE(tree.boxes);
  GetId3v2MetaData(set, *tree.boxes).Apply();
  EXPECT_EQ(set.GetSummaryText(kSummaryArtist), L"first");
  EXPECT_EQ(set.GetSummaryText(kSummaryTitle), L"earlier");
  // Only artist and title remain, which shows that TOPE, TCON and XYZW added nothing.
  EXPECT_EQ(set.Texts().size(), 2u);
  ASSERT_EQ(set.Pictures().size(), 2u);
  EXPECT_EQ(set.Pictures().at(3).data, (ByteVector{'A'}));
  EXPECT_EQ(set.Pictures().at(0).data, (ByteVector{'C'}));
}

}  // namespace
