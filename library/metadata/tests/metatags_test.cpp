// The check a tag write makes before it writes: a written field that a place
// read first still gives as before, and a removed field still given, are
// named; a field the format holds in its own form, or has no place for, is not.
#include "metatags.h"
#include "metaitunes.h"
#include "metatest_util.h"
#include "summaryids.h"

using namespace fileutil;
using namespace metatest;

namespace {

const Bytes kItemListHandler = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));

Bytes TaggedFile(const Bytes& udta) {
  return B("ftyp", "M4A " + U32(0)) + B("moov", FB("mvhd", 0, Bytes(96, '\0')) + B("udta", udta));
}
Bytes NamItem(const char* text) { return B("\xA9nam", B("data", U32(1) + U32(0) + text)); }
Bytes ItemListMeta(const Bytes& items) { return FB("meta", 0, kItemListHandler + B("ilst", items)); }
// A 3GPP title, read before the item list.
Bytes TitlAsset(const char* text) { return FB("titl", 0, U16(0x15C7) + text + Bytes(1, '\0')); }
Bytes YearAsset(uint16_t year) { return FB("yrrc", 0, U16(year)); }

TEST(FieldsReadOtherwise, NamesWhatAPlaceReadFirstStillGives) {
  struct Case {
    const char* name;
    Bytes before;  // moov/udta's children
    std::vector<std::pair<uint32_t, const char*>> written;
    Bytes after;  // moov/udta's children after the write; none: the item list writer's
    const char* named;
  } cases[] = {
      {"a title the item list takes, an older 3GPP title read first", TitlAsset("Old") + ItemListMeta(NamItem("Old")),
       {{kSummaryTitle, "New"}}, {}, "INAM (\"Old\")"},
      {"a removal the 3GPP title still answers", TitlAsset("Old") + ItemListMeta(NamItem("Old")), {{kSummaryTitle, ""}}, {},
       "INAM (\"Old\")"},
      {"the item list alone: written as asked", ItemListMeta(NamItem("Old")), {{kSummaryTitle, "New"}}, {}, ""},
      {"a removal from the item list alone", ItemListMeta(NamItem("Old")), {{kSummaryTitle, ""}}, {}, ""},
      {"a date its place keeps as its year, which it changed, is the format's form", YearAsset(2019),
       {{kSummaryDate, "2024-05-01"}}, YearAsset(2024), ""},
      {"a track number reads back as its number", ItemListMeta(NamItem("T")), {{kSummaryTrack, "3/12"}}, {}, ""},
      {"a field with no place: nothing read back", ItemListMeta(NamItem("T")), {{FCC("ZZZZ"), "x"}}, {}, ""},
  };
  for (const Case& c : cases) {
    WriteTree tree(TaggedFile(c.before));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet before, set;
    GetTreeTags(before, *tree.boxes);
    for (auto& t : c.written) set.SetSummaryText(t.first, W(t.second));
    EXPECT_TRUE(PutiTunesMetaData(set, *tree.boxes).Apply()) << c.name;
    WriteTree after(TaggedFile(c.after));
    ASSERT_TRUE(after.boxes) << c.name;
    std::string got;
    WideToUtf8(FieldsReadOtherwise(set, before, c.after.empty() ? *tree.boxes : *after.boxes), got);
    EXPECT_EQ(got, c.named) << c.name;
  }
}

}  // namespace
