// The tag writers on trees whose tag boxes the reader could not take whole: the
// mark of a box a writer drops must reach the size pass, so that the rewrite
// refuses the tree instead of writing it without the bytes it could not parse.
#include "meta3gpp.h"
#include "metaitunes.h"
#include "metatest_util.h"
#include "summaryids.h"

using namespace fileutil;
using namespace metatest;

namespace damaged_tag_area {

Bytes DamagedMoov(const Bytes& udta) {
  return B("ftyp", "M4A " + U32(0)) + B("moov", FB("mvhd", 0, Bytes(96, '\0')) + B("udta", udta));
}
Bytes ItemList(const Bytes& items) {
  return FB("meta", 0, FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0')) + B("ilst", items));
}
Bytes Text(const char* type, const char* text) { return B(type, FB("data", 1, U32(0) + text)); }
// A box whose size runs 16 bytes past the end of what follows it.
Bytes Overlong(const char* type, const Bytes& payload) { return U32(uint32_t(8 + payload.size() + 16)) + type + payload; }

}  // namespace damaged_tag_area

using namespace damaged_tag_area;

TEST(DamagedTagArea, WritersPassTheMarkOfWhatTheyDropToTheSizePass) {
  const Bytes cover = B("covr", FB("data", 13, U32(0) + Bytes(40, 'j')));
  // The writers: the item list, the 3GPP assets, and the update of the
  // items a .mp4 file already has.
  enum Writer { kItemList, kAssets, kUpdate };
  const struct {
    const char* name;
    Writer writer;
    Bytes udta;
    bool whole;  // the tree after the write holds every byte
  } cases[] = {
      {"item list read whole", kItemList, ItemList(Text("\xA9" "ART", "A") + cover), true},
      {"an item past the item list", kItemList, ItemList(Text("\xA9" "ART", "A") + Overlong("covr", "jjjj")), false},
      {"an item of size 0", kItemList, ItemList(Text("\xA9" "ART", "A") + U32(0) + "covr" + "jjjj"), false},
      {"the item list past its meta box", kItemList, FB("meta", 0, Overlong("ilst", Text("\xA9" "ART", "A"))), false},
      {"a data box past its item", kItemList, ItemList(B("\xA9" "nam", Overlong("data", U32(1) + U32(0) + "T"))),
       false},
      {"3GPP: a title read whole", kAssets, FB("titl", 0, U16(0x15C7) + Bytes("Old\0", 4)), true},
      {"3GPP: a title past its user data", kAssets, Overlong("titl", U32(0) + U16(0x15C7) + "Old"), false},
      {"update: an item list read whole", kUpdate, ItemList(Text("\xA9nam", "Old") + cover), true},
      {"update: a replaced title whose data box runs past it", kUpdate,
       ItemList(B("\xA9nam", Overlong("data", U32(1) + U32(0) + "T")) + cover), false},
      {"update: an item past the item list, not replaced", kUpdate,
       ItemList(Text("\xA9nam", "Old") + Overlong("covr", "jjjj")), false},
  };
  for (const auto& c : cases) {
    WriteTree tree(DamagedMoov(c.udta));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    set.SetSummaryText(kSummaryTitle, L"New");
    if (c.writer == kItemList)
      EXPECT_TRUE(PutiTunesMetaData(set, *tree.boxes).Apply()) << c.name;
    else if (c.writer == kAssets)
      EXPECT_TRUE(Put3gppMetaData(set, *tree.boxes).Apply()) << c.name;
    else
      EXPECT_TRUE(PutiTunesMetaData(set, *tree.boxes).UpdateExistingItems()) << c.name;
    PrepareWrite sizes(*tree.boxes);
    sizes.Run();
    EXPECT_EQ(c.whole, sizes.AllReadWhole()) << c.name;
    EXPECT_EQ(c.whole, sizes.CanWrite()) << c.name;
  }
}
