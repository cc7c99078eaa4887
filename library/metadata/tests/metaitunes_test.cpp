// The iTunes item list writer: the bytes of moov/udta/meta, the items it
// writes in place (in the data box they are read from, their other boxes and
// every other item kept where it stands), the new items (before the list's
// first cover and the room that ends it), the track number, the one cover
// picture, the gapless comments it keeps; the list the new items go to (the
// first meta of the item list's kind in the movie's user data, never a
// keys-style list; made before a meta of another kind where there is none;
// its user data before a meta in moov that some reader stops at); and its
// update of the items every list holds.
#include "metaitunes.h"
#include "metatest_util.h"
#include "summaryids.h"

using namespace fileutil;
using namespace metatest;

namespace {

// The movie header's contents are 96 zero bytes. Every case puts it first among moov's children,
// so each expected tree also shows where a made or moved udta lands: right after it, or before a
// meta that follows it.
const Bytes kMvhd = FB("mvhd", 0, Bytes(96, '\0'));
// The item list's handler: type "mdir", then "appl", two zero words and a name of two zero bytes.
// In every case shown, a list the writer makes, or gives a handler to, carries exactly these
// bytes. kShortHdlr differs only in its one-byte name, so a handler that was kept can be told from
// one that was made.
const Bytes kHdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));

// Every tree starts with this same ftyp, and the expected tree is wrapped by this function too.
// The whole-file byte comparison therefore also checks that the writer leaves the ftyp untouched.
Bytes Moov(const Bytes& children) { return B("ftyp", "M4A " + U32(0) + "M4A isom") + B("moov", children); }
// A meta of the ISO layout holding kHdlr and then the list. The tests compare whole files, so the
// meta and ilst sizes in an expected tree must come out exactly from the items given here.
Bytes Meta(const Bytes& items) { return FB("meta", 0, kHdlr + B("ilst", items)); }
// The type word takes these values in the cases: 1 for UTF-8, 2 for UTF-16, 0 for untyped, 13 for
// JPEG, 14 for PNG, 27 for BMP, and 21 or 22 for signed or unsigned integers. The locale defaults
// to 0. Cases pass 0x1A41 to make a language alternate, which the writer keeps while it rewrites
// the box of locale 0.
Bytes Data(uint32_t type, const Bytes& payload, uint32_t locale = 0) {
  return B("data", U32(type) + U32(locale) + payload);
}
// An item of a single data box. Items of several data boxes, such as language alternates or a trkn
// with two values, are built inline in the cases.
Bytes Item(const char* type, uint32_t dataType, const Bytes& payload) { return B(type, Data(dataType, payload)); }
// The writer matches free-form items by both namespace and name. In one case, ILIC under
// com.apple.iTunes takes the new value while ILIC under org.example stays as it was, and the same
// holds for iTunSMPB.
Bytes Freeform(const char* mean, const char* name, const Bytes& text) {
  return B("----", FB("mean", 0, mean) + FB("name", 0, name) + Data(1, text));
}
// ffmpeg's handler of the item list: a one-byte name.
const Bytes kShortHdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(1, '\0'));
// Same as Meta but with kShortHdlr. The cases expect such a meta to keep this handler, and its
// place before a keys-style meta, when items are added to it.
Bytes ShortMeta(const Bytes& items) { return FB("meta", 0, kShortHdlr + B("ilst", items)); }
// A QuickTime list keyed by the index of its 'keys' table (ffmpeg's
// +use_metadata_tags): "title" and "com.example.key".
const Bytes kKeysMeta =
    FB("meta", 0,
       FB("hdlr", 0, U32(0) + "mdta" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0')) +
           FB("keys", 0, U32(2) + B("mdta", "title") + B("mdta", "com.example.key")) +
           B("ilst", B("\0\0\0\1", B("data", U32(1) + U32(0) + "Orig")) +
                         B("\0\0\0\2", B("data", U32(1) + U32(0) + "kept"))));
// The keys-style meta with items of the item list's kinds added after its own.
Bytes KeysMetaWith(const Bytes& items) {
  // The bytes of kKeysMeta with the given items appended inside its ilst, after the two keyed
  // ones, so the meta and ilst sizes grow by their length. An update is expected to write a named
  // item found here in place and to leave the keyed items alone.
  return FB("meta", 0,
            FB("hdlr", 0, U32(0) + "mdta" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0')) +
                FB("keys", 0, U32(2) + B("mdta", "title") + B("mdta", "com.example.key")) +
                B("ilst", B("\0\0\0\1", B("data", U32(1) + U32(0) + "Orig")) +
                              B("\0\0\0\2", B("data", U32(1) + U32(0) + "kept")) + items));
}
// The gapless comment. In every case here it keeps its place, whether it stands before or after a
// cover and whether a list holds one or two of them, and it is never rewritten or removed.
const Bytes kGapless =
    Freeform("com.apple.iTunes", "iTunSMPB", " 00000000 00000A40 000002C0 0000000000015888 00000000");

// One table row, used by both Apply and UpdateExistingItems, so a row written for one can be rerun
// against the other.
struct PutCase {
  // Streamed into every failure message, so one failing row can be found among the many the loop
  // runs.
  const char* name;
  Bytes before;  // moov's children
  // A field id and its text. An empty text asks for the field's items to be removed. An id with no
  // item form, such as the length or FCC("ZZZZ"), writes nothing.
  std::vector<std::pair<uint32_t, const char*>> texts;
  std::vector<std::pair<uint32_t, const char*>> pictures;  // type, MIME type; data "P<type>"
  // Moov's children expected afterwards. Where nothing may change it repeats `before`, so the
  // unchanged tree is checked byte for byte.
  Bytes after;
};

// Writes the case's texts and pictures into its tree by `write` (the whole
// list, or the update of the items a file has) and checks the tree written.
void CheckPutCase(const PutCase& c, bool (PutiTunesMetaData::*write)()) {
  // The writer always sees a whole file: this ftyp followed by a moov holding the case's children.
  WriteTree tree(Moov(c.before));
  // In a helper, ASSERT returns only from the helper. A row whose bytes do not parse is reported,
  // and the caller's loop goes on to the next row.
  ASSERT_TRUE(tree.boxes) << c.name;
  MetaDataSet set;
  for (auto& t : c.texts) set.SetSummaryText(t.first, W(t.second));
  for (auto& p : c.pictures) {
    // The picture bytes name their own type, so the chosen picture shows in the cover's data. For
    // example, adding types 4 and 3 must leave "P3".
    std::string data = "P" + std::to_string(p.first);
    // data.size() leaves out the terminator, so "P3" is a two-byte payload, exactly as the
    // expected covr data holds it.
    set.AddPicture(W(p.second), reinterpret_cast<const uint8_t*>(data.data()), data.size(), p.first);
  }
  // The writer works on the parsed boxes of `tree`, and the result is read back through
  // tree.Written().
  PutiTunesMetaData put(set, *tree.boxes);
  // The parentheses are needed because .* binds more loosely than a call. The result must be true
  // even where nothing changes, as with only a length or the same cover again. Only a file without
  // moov gives false.
  EXPECT_TRUE((put.*write)()) << c.name;
  // Both sides are whole files, so a size left stale in any enclosing box fails here as surely as
  // a wrong value.
  EXPECT_EQ(Printable(tree.Written()), Printable(Moov(c.after))) << c.name;
}

// New text items go before the list's first cover, or at its end when it has none, and a new cover
// goes after them. So a list of gapless comment and artist gains the title and then the cover. A
// written field replaces its item in place, and a trkn is added before the title.
TEST(PutiTunesMetaData, ReplacesItemsInPlaceAndAddsTheRestToTheMovieList) {
  // A title in a track's own user data. Writing other fields leaves it alone. Writing the title
  // into a movie without a list replaces it there, and no movie list is made.
  const Bytes trackUdta = B("trak", B("udta", Meta(Item("\xA9nam", 1, "track"))));
  // An ID3v2 tag's meta: a tag of no frames.
  const Bytes id3Meta = FB("meta", 0, FB("hdlr", 0, U32(0) + "ID32" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0')) +
                                          FB("ID32", 0, U16(0x15C7) + "ID3" + Hex("0300 0000 0000")));
  // Worked track numbers: "7" gives the eight bytes 0000 0007 0000 0000, with the track in the
  // second 16-bit word and a zero total. "3/12" keeps only the 3, and "x" has no number, so it
  // gives eight zero bytes. Among pictures the lowest type wins whatever the order they were added
  // in. image/png maps to 14, image/jpeg and image/jpg to 13, and image/bmp to 27. GIF writes no
  // cover, and neither does image/JPEG, because the compare is case-sensitive. Of the twelve
  // fields in the all-text case, nine become items: length, the ID3 title and the composer write
  // none.
  const PutCase cases[] = {
      {"no udta: moov/udta/meta(hdlr, ilst) is made; trkn before nam",
       kMvhd,
       {{kSummaryTitle, "Title"}, {kSummaryTrack, "7"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0007 0000 0000")) + Item("\xA9nam", 1, "Title")))},
      {"an item written in its place; other items, other user data and a track's list stay",
       kMvhd + trackUdta +
           B("udta", B("xyz ", "keep") + Meta(Item("\xA9" "ART", 1, "Old") + Item("\xA9" "alb", 1, "Old album") +
                                              Item("cpil", 21, "x"))),
       {{kSummaryAlbum, "Alb"}},
       {},
       kMvhd + trackUdta +
           B("udta", B("xyz ", "keep") +
                         Meta(Item("\xA9" "ART", 1, "Old") + Item("\xA9" "alb", 1, "Alb") + Item("cpil", 21, "x")))},
      {"a new item goes before the list's first cover; the older items keep their order",
       kMvhd + B("udta", Meta(Item("\xA9wrt", 1, "Composer") + B("covr", Data(13, "old")) + Item("tmpo", 21, "x"))),
       {{kSummaryTitle, "T"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9wrt", 1, "Composer") + Item("\xA9nam", 1, "T") + B("covr", Data(13, "old")) +
                              Item("tmpo", 21, "x")))},
      {"a written cover replaces the older one in its place",
       kMvhd + B("udta", Meta(B("covr", Data(13, "old")) + Item("\xA9wrt", 1, "Composer"))),
       {},
       {{0, "image/png"}},
       kMvhd + B("udta", Meta(B("covr", Data(14, "P0")) + Item("\xA9wrt", 1, "Composer")))},
      {"the same cover again: nothing changes",
       kMvhd + B("udta", Meta(B("covr", Data(14, "P0")) + Item("\xA9wrt", 1, "Composer"))),
       {},
       {{0, "image/png"}},
       kMvhd + B("udta", Meta(B("covr", Data(14, "P0")) + Item("\xA9wrt", 1, "Composer")))},
      {"a written genre replaces a genre number in its place; items of other kinds stay, repeated ones too",
       kMvhd + B("udta", Meta(Item("gnre", 0, Hex("0011")) + Item("\xA9" "too", 1, "first") +
                              Item("\xA9" "too", 1, "second"))),
       {{kSummaryGenre, "Jazz"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9" "gen", 1, "Jazz") + Item("\xA9" "too", 1, "first") +
                              Item("\xA9" "too", 1, "second")))},
      {"every text item; the ones without item form write nothing",
       kMvhd,
       {{kSummaryArtist, "a"}, {kSummaryAlbumArtist, "b"}, {kSummaryComment, "c"}, {kSummaryDate, "2001"},
        {kSummarySoftware, "s"}, {kSummaryGenre, "g"}, {kSummaryCopyright, "r"}, {kSummarySubject, "d"},
        {kSummaryKeywords, "k"}, {kSummaryLength, "1000"}, {kSummaryTitleId3, "t"}, {kSummaryComposer, "m"}},
       {},
       // ascending 32-bit id value (the last letter is the most significant byte):
       // ICRD ISBJ ICOP IGNR IAAT ISFT ICMT IART IKEY
       kMvhd + B("udta", Meta(Item("\xA9" "day", 1, "2001") + Item("\xA9" "des", 1, "d") +
                              Item("\xA9" "cpy", 1, "r") + Item("\xA9" "gen", 1, "g") + Item("aART", 1, "b") +
                              Item("\xA9" "too", 1, "s") + Item("\xA9" "cmt", 1, "c") +
                              Item("\xA9" "ART", 1, "a") + Item("keyw", 1, "k")))},
      {"only a length: the tree stays as it was", kMvhd, {{kSummaryLength, "1000"}}, {}, kMvhd},
      {"non-ASCII text as UTF-8, track n/m keeps n",
       kMvhd,
       {{kSummaryTitle, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5"}, {kSummaryTrack, "3/12"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0003 0000 0000")) +
                              Item("\xA9nam", 1, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5")))},
      {"track text without a number is 0", kMvhd, {{kSummaryTrack, "x"}}, {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Bytes(8, '\0'))))},
      {"pictures 3 and 0: type 0", kMvhd, {}, {{3, "image/png"}, {0, "image/jpeg"}},
       kMvhd + B("udta", Meta(B("covr", Data(13, "P0"))))},
      {"pictures 3 and 4: type 3", kMvhd, {}, {{4, "image/jpeg"}, {3, "image/png"}},
       kMvhd + B("udta", Meta(B("covr", Data(14, "P3"))))},
      {"pictures 4 and 6: the lowest type", kMvhd, {}, {{6, "image/png"}, {4, "image/bmp"}},
       kMvhd + B("udta", Meta(B("covr", Data(27, "P4"))))},
      {"image/jpg is a JPEG cover", kMvhd, {}, {{0, "image/jpg"}}, kMvhd + B("udta", Meta(B("covr", Data(13, "P0"))))},
      {"a GIF picture writes no cover", kMvhd, {}, {{0, "image/gif"}}, kMvhd},
      {"MIME types compare with case", kMvhd, {}, {{0, "image/JPEG"}}, kMvhd},
      {"cover after the text items", kMvhd, {{kSummaryTitle, "T"}}, {{0, "image/png"}},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "T") + B("covr", Data(14, "P0"))))},
      // A player of the ffmpeg family gives a gapless comment that follows a
      // cover to the cover's stream: the audio's start then keeps the delay.
      {"the gapless comment stays in its place; the new items after the list's, the cover last",
       kMvhd + B("udta", Meta(kGapless + Item("\xA9" "ART", 1, "Old"))),
       {{kSummaryTitle, "T"}},
       {{0, "image/png"}},
       kMvhd + B("udta", Meta(kGapless + Item("\xA9" "ART", 1, "Old") + Item("\xA9nam", 1, "T") +
                              B("covr", Data(14, "P0"))))},
      {"a cover before the gapless comment stays there: what a player decodes does not change",
       kMvhd + B("udta", Meta(B("covr", Data(13, "old")) + kGapless)),
       {{kSummaryTitle, "T"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "T") + B("covr", Data(13, "old")) + kGapless))},
      {"two gapless comments of one list stay, each in its place",
       kMvhd + B("udta", Meta(Freeform("com.apple.iTunes", "iTunSMPB", " 1") + kGapless + Item("\xA9nam", 1, "a"))),
       {{kSummaryTitle, "T"}},
       {},
       kMvhd + B("udta", Meta(Freeform("com.apple.iTunes", "iTunSMPB", " 1") + kGapless + Item("\xA9nam", 1, "T")))},
      {"two item lists keep their items and gapless comments; a new item goes into the first",
       kMvhd + B("udta", Meta(Freeform("com.apple.iTunes", "iTunSMPB", " 1") + Item("\xA9" "ART", 1, "Old")) +
                             Meta(kGapless + Item("\xA9" "too", 1, "Tool"))),
       {{kSummaryTitle, "T"}, {kSummarySoftware, "New tool"}},
       {},
       kMvhd + B("udta", Meta(Freeform("com.apple.iTunes", "iTunSMPB", " 1") + Item("\xA9" "ART", 1, "Old") +
                              Item("\xA9nam", 1, "T")) +
                             Meta(kGapless + Item("\xA9" "too", 1, "New tool")))},
      {"the gapless comment stays with nothing else to write", kMvhd + B("udta", Meta(kGapless)), {}, {},
       kMvhd + B("udta", Meta(kGapless))},
      {"a keys-style meta alone: a new item list's meta before it, the keyed items as they were",
       kMvhd + B("udta", kKeysMeta), {{kSummaryArtist, "A"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9" "ART", 1, "A")) + kKeysMeta)},
      {"the list's own meta keeps its handler box (ffmpeg's) and its place before a keys-style meta",
       kMvhd + B("udta", ShortMeta(Item("\xA9" "too", 1, "Lavf")) + kKeysMeta), {{kSummaryTitle, "T"}}, {},
       kMvhd + B("udta", ShortMeta(Item("\xA9" "too", 1, "Lavf") + Item("\xA9nam", 1, "T")) + kKeysMeta)},
      {"a keys-style meta first, the item list's after it: the new item into the item list, moved first, the keys kept",
       kMvhd + B("udta", kKeysMeta + ShortMeta(Item("\xA9" "too", 1, "Lavf"))), {{kSummaryTitle, "T"}}, {},
       kMvhd + B("udta", ShortMeta(Item("\xA9" "too", 1, "Lavf") + Item("\xA9nam", 1, "T")) + kKeysMeta)},
      {"an ID3v2 tag's meta first: a new item list's meta before it",
       kMvhd + B("udta", B("xyz ", "keep") + id3Meta), {{kSummaryTitle, "T"}}, {},
       kMvhd + B("udta", B("xyz ", "keep") + Meta(Item("\xA9nam", 1, "T")) + id3Meta)},
      {"a field a track's list holds: replaced there, and no list made",
       kMvhd + trackUdta, {{kSummaryTitle, "N"}}, {},
       kMvhd + B("trak", B("udta", Meta(Item("\xA9nam", 1, "N"))))},
      {"nothing of item form, or the removal of an item the file lacks: the tree stays as it was",
       kMvhd + B("udta", ShortMeta(Item("\xA9" "too", 1, "Lavf")) + kKeysMeta),
       {{kSummaryLength, "5"}, {FCC("ZZZZ"), "1"}, {kSummaryTitle, ""}}, {},
       kMvhd + B("udta", ShortMeta(Item("\xA9" "too", 1, "Lavf")) + kKeysMeta)},
      {"a removal from a file with no item list adds none", kMvhd + B("udta", kKeysMeta), {{kSummaryTitle, ""}}, {},
       kMvhd + B("udta", kKeysMeta)},
      {"other free-form items stay, the comment of another namespace too",
       kMvhd + B("udta", Meta(Freeform("com.apple.iTunes", "iTunNORM", " 0") +
                              Freeform("org.example", "iTunSMPB", " 0") + kGapless)),
       {{kSummaryTitle, "T"}},
       {},
       kMvhd + B("udta", Meta(Freeform("com.apple.iTunes", "iTunNORM", " 0") +
                              Freeform("org.example", "iTunSMPB", " 0") + kGapless + Item("\xA9nam", 1, "T")))},
  };
  // Every row runs through Apply, the writer that may add items and lists.
  for (const PutCase& c : cases) CheckPutCase(c, &PutiTunesMetaData::Apply);
}

// The update of the items the file's lists hold, wherever they are: items of
// the written fields take the new values in their places, and nothing else
// changes; no item and no list is added.
TEST(PutiTunesMetaData, UpdatesTheItemsAFileHasForTheWrittenFieldsAndAddsNone) {
  // Here the update writes the title into this track's list as well as into the movie's list,
  // because it reaches every list the file holds.
  const Bytes trackUdta = B("trak", B("udta", Meta(Item("\xA9nam", 1, "track"))));
  // Nothing is added in these rows. A comment the list has no item for stays unwritten, and
  // pictures are ignored. A second ©nam ("b") is removed once the first takes the value. A trkn of
  // total 000C becomes 0000 0007 000C 0000 for "7", and a genre number turns into a ©gen text item
  // in its place.
  const PutCase cases[] = {
      {"no item list: none is made", kMvhd + B("udta", B("xyz ", "keep")), {{kSummaryTitle, "T"}}, {},
       kMvhd + B("udta", B("xyz ", "keep"))},
      {"title and artist in their places; the comment the list has no item for is not added; the rest stays",
       kMvhd + B("udta", Meta(B("covr", Data(13, "old")) + Item("\xA9" "ART", 1, "Old artist") +
                              Item("\xA9wrt", 1, "Composer") + Item("\xA9nam", 1, "Old") + kGapless)),
       {{kSummaryTitle, "New"}, {kSummaryArtist, "New artist"}, {kSummaryComment, "C"}},
       {},
       kMvhd + B("udta", Meta(B("covr", Data(13, "old")) + Item("\xA9" "ART", 1, "New artist") +
                              Item("\xA9wrt", 1, "Composer") + Item("\xA9nam", 1, "New") + kGapless))},
      {"a genre number takes the written genre as text; a second item of a written kind goes; a track's list stays",
       kMvhd + trackUdta +
           B("udta", Meta(Item("gnre", 0, Hex("0011")) + Item("\xA9nam", 1, "a") + Item("\xA9nam", 1, "b"))),
       {{kSummaryGenre, "Jazz"}, {kSummaryTitle, "N"}},
       {},
       kMvhd + B("trak", B("udta", Meta(Item("\xA9nam", 1, "N")))) +
           B("udta", Meta(Item("\xA9" "gen", 1, "Jazz") + Item("\xA9nam", 1, "N")))},
      {"a track number (its total kept), a free-form item of the table's names; items of other names stay",
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0003 000C 0000")) +
                              Freeform("com.apple.iTunes", "ILIC", "old") + Freeform("org.example", "ILIC", "x"))),
       {{kSummaryTrack, "7"}, {FCC("ILIC"), "new"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0007 000C 0000")) +
                              Freeform("com.apple.iTunes", "ILIC", "new") + Freeform("org.example", "ILIC", "x")))},
      {"pictures are not written", kMvhd + B("udta", Meta(B("covr", Data(13, "old")))), {}, {{0, "image/png"}},
       kMvhd + B("udta", Meta(B("covr", Data(13, "old"))))},
      {"a title an earlier writer added to a keys-style list is written there; the keyed items and the list stay",
       kMvhd + B("udta", KeysMetaWith(Item("\xA9nam", 1, "Old")) + Meta(Item("\xA9" "alb", 1, "Album"))),
       {{kSummaryTitle, "New"}, {kSummaryArtist, "A"}}, {},
       kMvhd + B("udta", KeysMetaWith(Item("\xA9nam", 1, "New")) + Meta(Item("\xA9" "alb", 1, "Album")))},
      {"an untyped title that reads as the value becomes UTF-8 in its place",
       kMvhd + B("udta", Meta(Item("\xA9nam", 0, "Hello") + Item("\xA9" "ART", 1, "A"))),
       {{kSummaryTitle, "Hello"}, {kSummaryArtist, "A"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "Hello") + Item("\xA9" "ART", 1, "A")))},
  };
  // UpdateExistingItems returns true even when the file has no list and nothing is written, as in
  // the first row.
  for (const PutCase& c : cases) CheckPutCase(c, &PutiTunesMetaData::UpdateExistingItems);
  // A file of only an ftyp: with no moov at all the update reports false, unlike a moov that
  // merely lacks a list.
  WriteTree none(B("ftyp", "M4A " + U32(0)));
  MetaDataSet set;
  set.SetSummaryText(kSummaryTitle, L"T");
  EXPECT_FALSE(PutiTunesMetaData(set, *none.boxes).UpdateExistingItems()) << "no moov";
}

// Whatever meta box the list to write is in, the write leaves one every
// reader reads the list of: ffmpeg reads none without a handler, mutagen,
// exiftool and AtomicParsley none of QuickTime's layout. An empty meta (of
// either layout) or one whose list has no handler takes the item list's
// handler first and the ISO layout; a write that changes nothing changes
// neither, and a keys-style meta keeps its own.
TEST(PutiTunesMetaData, LeavesAListEveryReaderReads) {
  // Used both as input and in expected trees. When the list already reads "Old" and "Old" is
  // written, the expected bytes equal the input, handlerless meta included.
  const Bytes title = Item("\xA9nam", 1, "Old");
  const Bytes artist = Item("\xA9" "ART", 1, "Artist");
  // The item of key 1 (a type of zero bytes, which a C string cannot hold).
  const Bytes keyed = U32(8 + uint32_t(Data(1, "Orig").size())) + Bytes("\0\0\0\1", 4) + Data(1, "Orig");
  // A keys head of one key, "title", placed inside metas of QuickTime's layout, where a meta has
  // no version word. Such a meta must come out byte for byte, while the item list goes into a
  // separate ISO-layout meta before it.
  const Bytes qtKeysHead = FB("hdlr", 0, U32(0) + "mdta" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0')) +
                           FB("keys", 0, U32(1) + B("mdta", "title"));
  // Worked layouts: an 8-byte meta (size and type only) and a 12-byte one both become a full Meta
  // with kHdlr and the new title. A handlerless ilst gets kHdlr put before it. A handler standing
  // after the list is moved before it. A meta of size 0, which runs to the end of udta, comes out
  // with its real size. In moov, a QuickTime-layout meta has udta made or moved before it, while
  // the ISO-layout kKeysMeta keeps udta after it. New items and covers go before a trailing free
  // or skip box.
  const PutCase cases[] = {
      {"an empty meta of QuickTime's layout (8 bytes)", kMvhd + B("udta", B("meta", "")), {{kSummaryTitle, "New"}},
       {}, kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New")))},
      {"an empty meta of the ISO layout (12 bytes)", kMvhd + B("udta", FB("meta", 0, "")), {{kSummaryTitle, "New"}},
       {}, kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New")))},
      {"a list without a handler, its title written", kMvhd + B("udta", FB("meta", 0, B("ilst", title + artist))),
       {{kSummaryTitle, "New"}}, {}, kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New") + artist))},
      {"a list without a handler, a new item added", kMvhd + B("udta", FB("meta", 0, B("ilst", title))),
       {{kSummaryArtist, "Artist"}}, {}, kMvhd + B("udta", Meta(title + artist))},
      {"a list without a handler, an item removed", kMvhd + B("udta", FB("meta", 0, B("ilst", title + artist))),
       {{kSummaryArtist, ""}}, {}, kMvhd + B("udta", Meta(title))},
      {"the item list's handler in QuickTime's layout", kMvhd + B("udta", B("meta", kHdlr + B("ilst", title))),
       {{kSummaryTitle, "New"}}, {}, kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New")))},
      {"a list in moov's own meta without a handler", kMvhd + FB("meta", 0, B("ilst", title)),
       {{kSummaryTitle, "New"}}, {}, kMvhd + Meta(Item("\xA9nam", 1, "New"))},
      {"a value the list without a handler holds already: nothing changes",
       kMvhd + B("udta", FB("meta", 0, B("ilst", title))), {{kSummaryTitle, "Old"}}, {},
       kMvhd + B("udta", FB("meta", 0, B("ilst", title)))},
      {"a keys-style meta of QuickTime's layout keeps it; the new item goes into a list made before it",
       kMvhd + B("udta", B("meta", qtKeysHead + B("ilst", keyed))), {{kSummaryArtist, "Artist"}}, {},
       kMvhd + B("udta", Meta(artist) + B("meta", qtKeysHead + B("ilst", keyed)))},
      {"a list alone in QuickTime's layout, title and artist written",
       kMvhd + B("udta", B("meta", B("ilst", title))), {{kSummaryTitle, "New"}, {kSummaryArtist, "Artist"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New") + artist))},
      {"a list alone in QuickTime's layout in moov's own meta", kMvhd + B("meta", B("ilst", title)),
       {{kSummaryTitle, "New"}}, {}, kMvhd + Meta(Item("\xA9nam", 1, "New"))},
      {"an empty meta of size 0 ending the user data", kMvhd + B("udta", U32(0) + "meta"), {{kSummaryTitle, "New"}},
       {}, kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New")))},
      {"a keys-style meta of QuickTime's layout, the item list after it: new items there, moved first, the keys kept",
       kMvhd + B("udta", B("meta", qtKeysHead + B("ilst", keyed)) + Meta(Item("\xA9" "alb", 1, "Album"))),
       {{kSummaryTitle, "T"}, {kSummaryArtist, "Artist"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9" "alb", 1, "Album") + Item("\xA9nam", 1, "T") +
                              Item("\xA9" "ART", 1, "Artist")) +
                             B("meta", qtKeysHead + B("ilst", keyed)))},
      {"an item list after an ID3v2 tag's meta and a keys-style one: new items there, moved first",
       kMvhd + B("udta", FB("meta", 0, FB("hdlr", 0, U32(0) + "ID32" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0'))) +
                             kKeysMeta + Meta(Item("\xA9" "alb", 1, "Album"))),
       {{kSummaryTitle, "T"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9" "alb", 1, "Album") + Item("\xA9nam", 1, "T")) +
                             FB("meta", 0, FB("hdlr", 0, U32(0) + "ID32" + U32(0) + U32(0) + U32(0) + Bytes(1, '\0'))) +
                             kKeysMeta)},
      {"an item list whose field changes stays where it stands",
       kMvhd + B("udta", kKeysMeta + Meta(Item("\xA9" "alb", 1, "Album"))), {{kSummaryAlbum, "New"}}, {},
       kMvhd + B("udta", kKeysMeta + Meta(Item("\xA9" "alb", 1, "New")))},
      // ffmpeg reads a meta box from its handler on: one standing after the
      // list goes first.
      {"the item list's handler after the list, in QuickTime's layout: moved first",
       kMvhd + B("udta", B("meta", B("ilst", title) + kHdlr)), {{kSummaryTitle, "New"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "New")))},
      {"the item list's handler after the list, in the ISO layout: moved first, a new item added",
       kMvhd + B("udta", FB("meta", 0, B("ilst", title) + kHdlr)), {{kSummaryArtist, "Artist"}}, {},
       kMvhd + B("udta", Meta(title + artist))},
      // mutagen and AtomicParsley stop reading moov at a meta box of
      // QuickTime's layout standing in it (a phone's keys): the user data
      // that takes new items goes before it.
      {"a keys-style meta of QuickTime's layout in moov, no user data: one made before it",
       kMvhd + B("meta", qtKeysHead + B("ilst", keyed)), {{kSummaryAlbum, "Album"}}, {},
       kMvhd + B("udta", Meta(Item("\xA9" "alb", 1, "Album"))) + B("meta", qtKeysHead + B("ilst", keyed))},
      {"a keys-style meta of QuickTime's layout in moov, the user data after it: moved before it",
       kMvhd + B("meta", qtKeysHead + B("ilst", keyed)) + B("udta", Meta(title)), {{kSummaryAlbum, "Album"}}, {},
       kMvhd + B("udta", Meta(title + Item("\xA9" "alb", 1, "Album"))) + B("meta", qtKeysHead + B("ilst", keyed))},
      {"an empty 8-byte meta in moov, the user data after it: moved before it",
       kMvhd + B("meta", "") + B("udta", Meta(title)), {{kSummaryAlbum, "Album"}}, {},
       kMvhd + B("udta", Meta(title + Item("\xA9" "alb", 1, "Album"))) + B("meta", "")},
      {"a keys-style meta of the ISO layout in moov, which every reader passes: the user data stays after it",
       kMvhd + kKeysMeta + B("udta", Meta(title)), {{kSummaryAlbum, "Album"}}, {},
       kMvhd + kKeysMeta + B("udta", Meta(title + Item("\xA9" "alb", 1, "Album")))},
      {"a field the user data after such a meta holds: written there, nothing moved",
       kMvhd + B("meta", qtKeysHead + B("ilst", keyed)) + B("udta", Meta(title)), {{kSummaryTitle, "New"}}, {},
       kMvhd + B("meta", qtKeysHead + B("ilst", keyed)) + B("udta", Meta(Item("\xA9nam", 1, "New")))},
      // AtomicParsley lists no item after a 'free' box in the list: new items
      // and a new cover go before the room that ends it.
      {"a list ending in room: the new items before it",
       kMvhd + B("udta", Meta(artist + B("free", Bytes(8, '\0')))), {{kSummaryTitle, "T"}}, {{3, "image/png"}},
       kMvhd + B("udta", Meta(artist + Item("\xA9nam", 1, "T") + B("covr", Data(14, "P3")) +
                              B("free", Bytes(8, '\0'))))},
      {"a list ending in room, behind a keys-style meta: moved first, the new items before its room",
       kMvhd + B("udta", kKeysMeta + Meta(artist + B("free", Bytes(4, '\0')) + B("skip", ""))),
       {{kSummaryTitle, "T"}}, {},
       kMvhd + B("udta", Meta(artist + Item("\xA9nam", 1, "T") + B("free", Bytes(4, '\0')) + B("skip", "")) +
                             kKeysMeta)},
  };
  // After the loop, the third row (a handlerless list whose title is written) also runs through
  // UpdateExistingItems. The update is expected to give it kHdlr just as Apply does.
  for (const PutCase& c : cases) CheckPutCase(c, &PutiTunesMetaData::Apply);
  // The update of the items a file has takes the same care.
  CheckPutCase(cases[2], &PutiTunesMetaData::UpdateExistingItems);
}

// The items other writers make: each written in the data box it is read
// from, everything else of the item and of the list kept byte for byte; a
// removal or a value the item already reads as changes nothing.
TEST(PutiTunesMetaData, WritesTheValueWhereItIsReadAndKeepsTheRest) {
  // A cover that several removal rows keep. Its place after the removed items shows that removing
  // every other item leaves the cover where it stood.
  const Bytes cover = B("covr", Data(13, "jpeg"));
  // The writer rewrites the first data box of the item's locale and keeps the other locales. A
  // UTF-16 album becomes type 1 "New" in that same box. A trkn keeps its width and its total:
  // "0000 0004 0009" becomes "0000 0005 0009", while a four-byte trkn grows to eight bytes. Types
  // 21 and 22 are kept. ©day held as the integer 0x07E8 (2024) is rewritten as the text "2024"
  // although it reads as the same value. A title stored as "Hello" plus a NUL loses the NUL.
  const PutCase cases[] = {
      {"a UTF-16 album becomes UTF-8 in its data box, its locale kept",
       kMvhd + B("udta", Meta(Item("\xA9" "alb", 2, Hex("0041 00E9")) + Item("tmpo", 21, Hex("0078")))),
       {{kSummaryAlbum, "New"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9" "alb", 1, "New") + Item("tmpo", 21, Hex("0078"))))},
      {"a language alternate stays: only the first data box's language is written",
       kMvhd + B("udta", Meta(B("\xA9nam", Data(1, "Plain") + Data(1, "Titre", 0x1A41)) + kGapless)),
       {{kSummaryTitle, "New"}},
       {},
       kMvhd + B("udta", Meta(B("\xA9nam", Data(1, "New") + Data(1, "Titre", 0x1A41)) + kGapless))},
      {"a second data box of the same language goes (a reader of the last would show it)",
       kMvhd + B("udta", Meta(B("\xA9nam", Data(1, "one") + Data(1, "two") + Data(1, "trois", 0x1A41)))),
       {{kSummaryTitle, "New"}},
       {},
       kMvhd + B("udta", Meta(B("\xA9nam", Data(1, "New") + Data(1, "trois", 0x1A41))))},
      {"a 6-byte track number keeps its total",
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0004 0009")))),
       {{kSummaryTrack, "5"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0005 0009"))))},
      {"a 4-byte track number takes the whole form",
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0004")))),
       {{kSummaryTrack, "5"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0005 0000 0000"))))},
      {"a track number of two data boxes: the first takes the track, the second goes",
       kMvhd + B("udta", Meta(B("trkn", Data(0, Hex("0000 0002 0007 0000")) + Data(0, Hex("0000 0009 0009 0000"))))),
       {{kSummaryTrack, "5"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 0, Hex("0000 0005 0007 0000"))))},
      {"ffmpeg's copyright item takes the copyright in its place",
       kMvhd + B("udta", Meta(Item("cprt", 1, "Old") + Item("\xA9" "too", 1, "Lavf"))),
       {{kSummaryCopyright, "New"}},
       {},
       kMvhd + B("udta", Meta(Item("cprt", 1, "New") + Item("\xA9" "too", 1, "Lavf")))},
      {"a value the item reads as already: nothing changes (a UTF-8 title, a track number, a genre number)",
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "Same") + Item("trkn", 0, Hex("0000 0005 000C 0000")) +
                              Item("gnre", 0, Hex("0009")))),
       {{kSummaryTitle, "Same"}, {kSummaryTrack, "5"}, {kSummaryGenre, "Jazz"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "Same") + Item("trkn", 0, Hex("0000 0005 000C 0000")) +
                              Item("gnre", 0, Hex("0009"))))},
      {"a value held untyped, as UTF-16 or as an integer, which some reader does not show: written as UTF-8",
       kMvhd + B("udta", Meta(Item("\xA9nam", 0, "Hello") + Item("\xA9" "day", 21, Hex("07E8")) +
                              Item("\xA9" "alb", 2, Hex("0041 00E9")) + Item("\xA9" "ART", 1, "Same"))),
       {{kSummaryTitle, "Hello"}, {kSummaryDate, "2024"}, {kSummaryAlbum, "A\xC3\xA9"}, {kSummaryArtist, "Same"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "Hello") + Item("\xA9" "day", 1, "2024") +
                              Item("\xA9" "alb", 1, "A\xC3\xA9") + Item("\xA9" "ART", 1, "Same")))},
      {"a title with a NUL after it (mutagen shows the NUL) and a track number of 4 bytes (mutagen reads no item "
       "of the file): written in the forms every reader reads",
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, Bytes("Hello\0", 6)) + Item("trkn", 0, Hex("0000 0003")))),
       {{kSummaryTitle, "Hello"}, {kSummaryTrack, "3"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "Hello") + Item("trkn", 0, Hex("0000 0003 0000 0000"))))},
      {"the removal of a field no item gives a value for changes nothing (an empty title, a cover not last)",
       kMvhd + B("udta", Meta(cover + Item("\xA9nam", 1, "") + Item("\xA9" "ART", 1, "A"))),
       {{kSummaryTitle, ""}, {kSummaryKeywords, ""}},
       {},
       kMvhd + B("udta", Meta(cover + Item("\xA9nam", 1, "") + Item("\xA9" "ART", 1, "A")))},
      {"the removal of an untyped comment and a UTF-16 album takes out every item of theirs",
       kMvhd + B("udta", Meta(Item("\xA9" "cmt", 0, "c") + Item("\xA9" "alb", 1, "") + Item("\xA9" "alb", 2, Hex("0041")) +
                              cover)),
       {{kSummaryComment, ""}, {kSummaryAlbum, ""}},
       {},
       kMvhd + B("udta", Meta(cover))},
      {"the removal of an item of an empty data box, then a value, takes the item whole",
       kMvhd + B("udta", Meta(B("\xA9" "ART", Data(1, "") + Data(1, "Second")) + cover)),
       {{kSummaryArtist, ""}},
       {},
       kMvhd + B("udta", Meta(cover))},
      {"an item of an empty data box, then a value: a write leaves the new value alone in the first box",
       kMvhd + B("udta", Meta(B("\xA9" "ART", Data(1, "") + Data(1, "Second") + Data(1, "Zweite", 0x1A41)))),
       {{kSummaryArtist, "New"}},
       {},
       kMvhd + B("udta", Meta(B("\xA9" "ART", Data(1, "New") + Data(1, "Zweite", 0x1A41))))},
      {"the value such an item shows, written: the empty data box goes, so that ffmpeg reads it too",
       kMvhd + B("udta", Meta(B("\xA9" "ART", Data(1, "") + Data(1, "Second")))),
       {{kSummaryArtist, "Second"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9" "ART", 1, "Second")))},
      {"a value the first data box holds, another after it: the other goes",
       kMvhd + B("udta", Meta(B("\xA9nam", Data(1, "One") + Data(1, "Two")))),
       {{kSummaryTitle, "One"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "One")))},
      {"a track number typed as a signed integer of 6 bytes keeps its type, its width and its total",
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0005 000C")))),
       {{kSummaryTrack, "7"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0007 000C"))))},
      {"a track number typed as a signed integer of 8 bytes keeps its type, its width and its total",
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0005 000C 0000")))),
       {{kSummaryTrack, "7"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0007 000C 0000"))))},
      {"a track number typed as an unsigned integer keeps its type and its total",
       kMvhd + B("udta", Meta(Item("trkn", 22, Hex("0000 0005 000C 0000")))),
       {{kSummaryTrack, "7"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 22, Hex("0000 0007 000C 0000"))))},
      {"a typed track number of 4 bytes takes the whole form, its type kept",
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0005")))),
       {{kSummaryTrack, "7"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0007 0000 0000"))))},
      {"a track number read from a second data box: its form and total go into the first",
       kMvhd + B("udta", Meta(B("trkn", Data(1, "x") + Data(21, Hex("0000 0005 000C"))))),
       {{kSummaryTrack, "7"}},
       {},
       kMvhd + B("udta", Meta(Item("trkn", 21, Hex("0000 0007 000C"))))},
      {"an empty title item takes a written title",
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "") + cover)),
       {{kSummaryTitle, "T"}},
       {},
       kMvhd + B("udta", Meta(Item("\xA9nam", 1, "T") + cover))},
  };
  // Every row runs through Apply. Removal rows and equal-value rows alike must leave the listed
  // bytes.
  for (const PutCase& c : cases) CheckPutCase(c, &PutiTunesMetaData::Apply);
}

// The writer looks for lists only under moov.
TEST(PutiTunesMetaData, ATreeWithoutMoovIsLeftAsItIs) {
  // Only a udta at file level, holding a meta and an empty ilst. With no moov, this udta is not
  // written into.
  const Bytes file = B("ftyp", "M4A " + U32(0)) + B("udta", B("meta", U32(0) + B("ilst", "")));
  WriteTree tree(file);
  MetaDataSet set;
  set.SetSummaryText(kSummaryTitle, L"T");
  // Apply reports false here, the one result that signals no moov.
  EXPECT_FALSE(PutiTunesMetaData(set, *tree.boxes).Apply());
  // The file must come back byte for byte, so a failed write leaves nothing behind.
  EXPECT_EQ(Printable(tree.Written()), Printable(file));
}

// Only the last extension of the last path component counts, in any letter case. "a.m4a.mp4" and
// "a.m4aa" are not item-list files. A backslash ends a component, so "dir.m4a\\file" has no
// extension, and "m4a" with no dot has none either.
TEST(PutiTunesMetaData, ItemListExtensionsAreTheFourMpeg4AudioOnesInAnyCase) {
  struct Case {
    const wchar_t* path;
    bool itunes;
  } cases[] = {{L"a.m4a", true},  {L"C:\\x\\a.M4A", true}, {L"a.m4v", true},     {L"a.M4b", true},
               {L"a.m4p", true},  {L"a.mp4", false},       {L"a.3gp", false},     {L"m4a", false},
               {L"a.m4a.mp4", false}, {L"a.m4aa", false},  {L"dir.m4a\\file", false}};
  // The wide path is narrowed char by char for the failure message. Every path here is ASCII, so
  // it prints exactly as written.
  for (auto& c : cases) EXPECT_EQ(UsesITunesTags(c.path), c.itunes) << std::string(c.path, c.path + wcslen(c.path));
}

}  // namespace
