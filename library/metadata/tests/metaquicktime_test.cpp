// QuickTime's own tag places and the item lists beside the movie's: the
// bytes the plug-in's write leaves (a meta of QuickTime's layout kept so, a
// keys-style item replaced or removed with its key, a user-data text item
// replaced or removed, an iTunes item of another list replaced in place, a
// track total kept; a field held in one of them written there alone) and what
// the reader takes from them.
#include "metaitunes.h"
#include "metaplaces.h"
#include "metaquicktime.h"
#include "metatest_util.h"
#include "summaryids.h"

using namespace fileutil;
using namespace metatest;

namespace {

Bytes Ftyp() { return B("ftyp", "M4A " + U32(0) + "M4A isom"); }
const Bytes kMvhd = FB("mvhd", 0, Bytes(96, '\0'));
Bytes Hdlr(const char* type) { return FB("hdlr", 0, U32(0) + type + U32(0) + U32(0) + U32(0) + Bytes(1, '\0')); }
Bytes Data(uint32_t type, const Bytes& payload) { return B("data", U32(type) + U32(0) + payload); }
Bytes Item(const char* type, const Bytes& text) { return B(type, Data(1, text)); }
// An item of a keys-style list: its type is the place of its key.
Bytes Keyed(uint32_t place, const Bytes& text) {
  const Bytes data = Data(1, text);
  return U32(uint32_t(8 + data.size())) + U32(place) + data;
}
Bytes Key(const char* name) { return B("mdta", name); }
Bytes Keys(const std::vector<const char*>& names) {
  Bytes keys;
  for (const char* n : names) keys += Key(n);
  return FB("keys", 0, U32(uint32_t(names.size())) + keys);
}
// A meta of QuickTime's layout: no version and flags.
Bytes QtMeta(const Bytes& children) { return B("meta", Hdlr("mdta") + children); }
Bytes KeysMeta(const Bytes& children) { return FB("meta", 0, Hdlr("mdta") + children); }
Bytes MdirMeta(const Bytes& items) { return FB("meta", 0, Hdlr("mdir") + B("ilst", items)); }
// The movie's item list as the writer makes it.
Bytes NewMdirMeta(const Bytes& items) {
  return FB("meta", 0, FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0')) + B("ilst", items));
}
// A user-data text item: length, language, text.
Bytes Text(const char* type, uint16_t language, const Bytes& text) {
  return B(type, U16(uint16_t(text.size())) + U16(language) + text);
}
// A phone's Keys: make, model and creation date name no field.
const Bytes kPhone = QtMeta(Keys({"com.apple.quicktime.make", "com.apple.quicktime.model",
                                  "com.apple.quicktime.creationdate"}) +
                            B("ilst", Keyed(1, "Apple") + Keyed(2, "iPhone") + Keyed(3, "2024-01-02")));

struct Case {
  const char* name;
  Bytes before;  // moov's children
  std::vector<std::pair<uint32_t, const char*>> texts;
  Bytes after;
};

// The write of a .m4a file: each field where the file holds it, else in the
// movie's item list.
void CheckWrite(const Case& c) {
  WriteTree tree(Ftyp() + B("moov", c.before));
  ASSERT_TRUE(tree.boxes) << c.name;
  MetaDataSet set;
  for (auto& t : c.texts) set.SetSummaryText(t.first, W(t.second));
  EXPECT_TRUE(PlaceMetaData(set, *tree.boxes, NewTagPlaces::kItemList, nullptr).Apply()) << c.name;
  EXPECT_EQ(Printable(tree.Written()), Printable(Ftyp() + B("moov", c.after))) << c.name;
}

TEST(QuickTimeTagPlaces, WritesEachFieldWhereTheFileKeepsIt) {
  const Case cases[] = {
      {"a phone's Keys in a meta of QuickTime's layout stay, in that layout; the title goes into the movie's list, "
       "made before them (mutagen and AtomicParsley stop at them)",
       kMvhd + kPhone, {{kSummaryTitle, "T"}},
       kMvhd + B("udta", NewMdirMeta(Item("\xA9nam", "T"))) + kPhone},
      {"a keys-style title takes the new value in its place, its locale kept; other keys stay; no list is made",
       kMvhd + B("udta", KeysMeta(Keys({"title", "com.example.key"}) +
                                  B("ilst", Keyed(1, "Orig") + Keyed(2, "kept")))),
       {{kSummaryTitle, "New"}},
       kMvhd + B("udta", KeysMeta(Keys({"title", "com.example.key"}) +
                                  B("ilst", Keyed(1, "New") + Keyed(2, "kept"))))},
      {"a field the keys-style list does not hold: a new item list's meta before it, the keyed items kept",
       kMvhd + B("udta", KeysMeta(Keys({"title"}) + B("ilst", Keyed(1, "Orig")))),
       {{kSummaryComment, "C"}},
       kMvhd + B("udta", NewMdirMeta(Item("\xA9" "cmt", "C")) + KeysMeta(Keys({"title"}) + B("ilst", Keyed(1, "Orig"))))},
      {"an ID3v2 tag's meta first in the user data: a new item list's meta before it",
       kMvhd + B("udta", FB("meta", 0, Hdlr("ID32"))), {{kSummaryComment, "C"}},
       kMvhd + B("udta", NewMdirMeta(Item("\xA9" "cmt", "C")) + FB("meta", 0, Hdlr("ID32")))},
      {"a keys-style title removed with its key; the later keys' items take their new places",
       kMvhd + B("udta", KeysMeta(Keys({"com.example.a", "title", "com.example.b"}) +
                                  B("ilst", Keyed(1, "a") + Keyed(2, "Orig") + Keyed(3, "b")))),
       {{kSummaryTitle, ""}},
       kMvhd + B("udta", KeysMeta(Keys({"com.example.a", "com.example.b"}) +
                                  B("ilst", Keyed(1, "a") + Keyed(2, "b"))))},
      {"AtomicParsley's comment in a keys-style list: replaced there, no second list; the keys' comment too",
       kMvhd + B("udta", KeysMeta(Keys({"comment"}) + B("ilst", Keyed(1, "OLD") + Item("\xA9" "cmt", "AP")))),
       {{kSummaryComment, "NEW"}},
       kMvhd + B("udta", KeysMeta(Keys({"comment"}) + B("ilst", Keyed(1, "NEW") + Item("\xA9" "cmt", "NEW"))))},
      {"an item list's meta straight in moov: its item replaced in place, and no second list",
       kMvhd + MdirMeta(Item("\xA9" "cmt", "OLD") + Item("\xA9nam", "T")), {{kSummaryComment, "NEW"}},
       kMvhd + MdirMeta(Item("\xA9" "cmt", "NEW") + Item("\xA9nam", "T"))},
      {"a track number keeps the total; the disc stays",
       kMvhd + B("udta", MdirMeta(B("trkn", Data(0, Hex("0000 0003 000c 0000"))) +
                                  B("disk", Data(0, Hex("0000 0001 0002 0000"))))),
       {{kSummaryTrack, "5"}},
       kMvhd + B("udta", MdirMeta(B("trkn", Data(0, Hex("0000 0005 000c 0000"))) +
                                  B("disk", Data(0, Hex("0000 0001 0002 0000")))))},
      {"a .mov's user-data title replaced in its language; another kept",
       kMvhd + B("udta", Text("\xA9nam", 0x55C4, "Old") + Text("\xA9" "ART", 0x55C4, "A")), {{kSummaryTitle, "Gr\xC3\xBC\xC3\x9F" "e"}},
       kMvhd + B("udta", Text("\xA9nam", 0x55C4, "Gr\xC3\xBC\xC3\x9F" "e") + Text("\xA9" "ART", 0x55C4, "A"))},
      {"a .mov's track number, which its user data has no item for: into a new item list, after the text items",
       kMvhd + B("udta", Text("\xA9nam", 0x55C4, "Old")), {{kSummaryTrack, "5"}},
       kMvhd + B("udta", Text("\xA9nam", 0x55C4, "Old") +
                     NewMdirMeta(B("trkn", Data(0, Hex("0000 0005 0000 0000")))))},
      {"a Macintosh-language text item holds what its character set carries, else goes to UTF-8, und",
       kMvhd + B("udta", Text("\xA9nam", 0, "Old")), {{kSummaryTitle, "\xE6\x97\xA5"}},
       kMvhd + B("udta", Text("\xA9nam", 0x55C4, "\xE6\x97\xA5"))},
      {"a user-data title removed; nothing added",
       kMvhd + B("udta", Text("\xA9nam", 0x55C4, "Old") + Text("\xA9" "swr", 0x55C4, "Lavf")), {{kSummaryTitle, ""}},
       kMvhd + B("udta", Text("\xA9" "swr", 0x55C4, "Lavf"))},
  };
  for (const Case& c : cases) CheckWrite(c);
}

TEST(QuickTimeTagPlaces, ReadsUserDataTextAndKeyedItemsAfterTheItemList) {
  // A keyed item of UTF-16 text (type 2) opening with a byte-order mark.
  auto keyed16 = [](uint32_t place, const Bytes& text) {
    const Bytes data = Data(2, text);
    return U32(uint32_t(8 + data.size())) + U32(place) + data;
  };
  const Bytes moov =
      kMvhd + kPhone +
      B("udta", Text("\xA9nam", 0x55C4, "MovTitle") + Text("\xA9" "ART", 0, "Mac\x8A") +
                    KeysMeta(Keys({"title", "comment", "com.apple.quicktime.album", "genre", "copyright"}) +
                             B("ilst", Keyed(1, "KeyTitle") + Keyed(2, "KeyComment") + Keyed(3, "KeyAlbum") +
                                           keyed16(4, Hex("FFFE 4800 6900")) + keyed16(5, Hex("FEFF 0048 0069")))) +
                    MdirMeta(Item("\xA9" "cmt", "ItemComment")));
  mp4test::Tree tree(Ftyp() + B("moov", moov), GetReadMetaFactory());
  ASSERT_TRUE(tree.boxes);
  MetaDataSet set;
  GetiTunesMetaData(set, *tree.boxes).Apply();
  GetQuickTimeMetaData(set, *tree.boxes).Apply();
  // The first value met wins: the item list's comment, the user data's title.
  EXPECT_EQ(set.GetSummaryText(kSummaryComment), W("ItemComment"));
  EXPECT_EQ(set.GetSummaryText(kSummaryTitle), W("MovTitle"));
  EXPECT_EQ(set.GetSummaryText(kSummaryArtist), W("Mac\xC3\xA4"));
  EXPECT_EQ(set.GetSummaryText(kSummaryAlbum), W("KeyAlbum"));
  // UTF-16 read by its mark, the mark dropped.
  EXPECT_EQ(set.GetSummaryText(kSummaryGenre), W("Hi"));
  EXPECT_EQ(set.GetSummaryText(kSummaryCopyright), W("Hi"));
  // The phone's keys name no field.
  EXPECT_EQ(set.Texts().size(), 6u);
}

}  // namespace
