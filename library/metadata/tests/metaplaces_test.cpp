// A field a place read before the item list holds (a 3GPP asset) is written
// there too, so that every reader gives the value written, or the write is
// refused with the place named; a track number reads back as its number, and
// a field no place can hold leaves nothing to read back. A field the file's
// own XMP properties hold is refused; one only nested inside another
// property (the source clips' metadata) is not the file's.
#include "meta3gpp.h"
#include "metaplaces.h"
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

TEST(PlaceMetaData, EveryPlaceReadGivesTheValueWrittenOrTheWriteIsRefused) {
  struct Case {
    const char* name;
    Bytes before;  // moov/udta's children
    std::pair<uint32_t, const char*> written;
    const char* back;  // what the reader gives after the write; null: refused
  } cases[] = {
      {"a title in a 3GPP asset and the item list", TitlAsset("Old") + ItemListMeta(NamItem("Old")),
       {kSummaryTitle, "New"}, "New"},
      {"a removal from a 3GPP asset and the item list", TitlAsset("Old") + ItemListMeta(NamItem("Old")),
       {kSummaryTitle, ""}, ""},
      {"the item list alone", ItemListMeta(NamItem("Old")), {kSummaryTitle, "New"}, "New"},
      {"a removal from the item list alone", ItemListMeta(NamItem("Old")), {kSummaryTitle, ""}, ""},
      {"a full date where the file holds a recording year", YearAsset(2019), {kSummaryDate, "2024-05-01"}, nullptr},
      {"a year where the file holds a recording year", YearAsset(2019), {kSummaryDate, "2024"}, "2024"},
      {"a track number reads back as its number", ItemListMeta(NamItem("T")), {kSummaryTrack, "3/12"}, "3"},
      {"a field no place holds", ItemListMeta(NamItem("T")), {FCC("ZZZZ"), "x"}, ""},
  };
  for (const Case& c : cases) {
    WriteTree tree(TaggedFile(c.before));
    ASSERT_TRUE(tree.boxes) << c.name;
    const std::string untouched = Printable(tree.Written());
    MetaDataSet set;
    set.SetSummaryText(c.written.first, W(c.written.second));
    PlaceMetaData place(set, *tree.boxes, NewTagPlaces::kItemList, nullptr);
    const bool applied = place.Apply();
    if (!c.back) {
      EXPECT_FALSE(applied) << c.name;
      EXPECT_FALSE(place.Why().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(applied) << c.name;
    EXPECT_TRUE(place.Why().empty()) << c.name;
    MetaDataSet back;
    ReadTagPlaces(back, *tree.boxes);
    std::string got;
    WideToUtf8(back.GetSummaryText(c.written.first), got);
    EXPECT_EQ(got, c.back) << c.name;
    if (std::string(c.written.second).empty()) {
      EXPECT_NE(Printable(tree.Written()), untouched) << c.name;
    }
  }
}

// A fresh render of a name other than the iTunes family's: the texts in the
// item list, as 3GPP assets where an asset holds them as given, and in the
// ID3v2 tag; a full date and a track past the album's byte stay out of the
// assets, so that a later write of another full date is taken.
TEST(PlaceMetaData, AFreshRenderPutsAssetsOnlyWhereTheyHoldTheValue) {
  struct Case {
    const char* date;
    const char* track;
    const char* assetDate;   // what the assets give
    const char* assetTrack;
  } cases[] = {{"2024-05-01", "300", "", ""}, {"2024", "7", "2024", "7"}, {"2024", "7/12", "2024", ""}};
  for (const Case& c : cases) {
    WriteTree tree(TaggedFile(Bytes()));
    ASSERT_TRUE(tree.boxes) << c.date;
    MetaDataSet set;
    set.SetSummaryText(kSummaryTitle, L"T");
    set.SetSummaryText(kSummaryAlbum, L"A");
    set.SetSummaryText(kSummaryDate, W(c.date));
    set.SetSummaryText(kSummaryTrack, W(c.track));
    ASSERT_TRUE(PlaceMetaData(set, *tree.boxes, NewTagPlaces::kItemListAssetsAndId3v2, nullptr).Apply()) << c.date;
    MetaDataSet assets, back;
    Get3gppMetaData(assets, *tree.boxes).Apply();
    std::string date, track, title;
    WideToUtf8(assets.GetSummaryText(kSummaryDate), date);
    WideToUtf8(assets.GetSummaryText(kSummaryTrack), track);
    WideToUtf8(assets.GetSummaryText(kSummaryTitle), title);
    EXPECT_EQ(date, c.assetDate) << c.date;
    EXPECT_EQ(track, c.assetTrack) << c.track;
    EXPECT_EQ(title, "T");
    ReadTagPlaces(back, *tree.boxes);
    WideToUtf8(back.GetSummaryText(kSummaryDate), date);
    EXPECT_EQ(date, c.date);
    // A tag write into the rendered file, read again.
    WriteTree rendered(tree.Written());
    ASSERT_TRUE(rendered.boxes) << c.date;
    MetaDataSet later;
    later.SetSummaryText(kSummaryDate, L"2025-01-02");
    PlaceMetaData write(later, *rendered.boxes, NewTagPlaces::kItemListAndId3v2, nullptr);
    EXPECT_EQ(write.Apply(), std::string(c.assetDate).empty()) << c.date;
    std::string why;
    WideToUtf8(write.Why(), why);
    EXPECT_EQ(why.empty(), std::string(c.assetDate).empty()) << c.date << ": " << why;
    if (why.empty()) {
      MetaDataSet again;
      ReadTagPlaces(again, *rendered.boxes);
      WideToUtf8(again.GetSummaryText(kSummaryDate), date);
      EXPECT_EQ(date, "2025-01-02") << c.date;
    }
  }
}

// A file with an XMP packet (a top-level 'uuid' box) whose description of
// the file holds `properties`, with the namespaces editing programs use.
Bytes XmpFile(const std::string& properties) {
  const uint8_t guid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                            0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
      "  xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\" xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'\n"
      "  xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#'>\n" +
      properties + " </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
  return TaggedFile(ItemListMeta(NamItem("T"))) + B("uuid", Bytes(reinterpret_cast<const char*>(guid), 16) + packet);
}

TEST(PlaceMetaData, OnlyTheFilesOwnXmpPropertiesRefuseAWrite) {
  const std::string title = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>X</rdf:li></rdf:Alt></dc:title>";
  const std::string pantry = "<xmpMM:Pantry><rdf:Bag><rdf:li><rdf:Description xmpMM:InstanceID='i'>" + title +
                             "<xmpDM:artist>Clip</xmpDM:artist></rdf:Description></rdf:li></rdf:Bag></xmpMM:Pantry>";
  struct Case {
    const char* name;
    std::string properties;
    uint32_t field;
    bool refused;
    const char* value = "New";  // "": the field's removal
  } cases[] = {
      {"a title of the file", title, kSummaryTitle, true},
      {"an artist of the file, as an attribute of a second description of it",
       "</rdf:Description>\n <rdf:Description rdf:about='' xmlns:xmpDM='http://ns.adobe.com/xmp/1.0/DynamicMedia/'"
       " xmpDM:artist='A'>", kSummaryArtist, true},
      {"an artist as an attribute of a description nested in a property",
       "<xmpMM:DerivedFrom><rdf:Description xmpDM:artist='A'/></xmpMM:DerivedFrom>", kSummaryArtist, false},
      {"a title of the file; the artist is written", title, kSummaryArtist, false},
      {"a title and an artist of a source clip, in the pantry", pantry, kSummaryTitle, false},
      {"an artist of a source clip, in the pantry", pantry, kSummaryArtist, false},
      {"the pantry, then a title of the file", pantry + title, kSummaryTitle, true},
      {"a title in the history's event", "<xmpMM:History><rdf:Seq><rdf:li stEvt:action='saved' dc:title='H'/>"
                                         "</rdf:Seq></xmpMM:History>", kSummaryTitle, false},
      {"a title in an ingredient, a structure of fields",
       "<xmpMM:Ingredients><rdf:Bag><rdf:li rdf:parseType='Resource'>" + title +
           "</rdf:li></rdf:Bag></xmpMM:Ingredients>", kSummaryTitle, false},
      {"a title only in a comment and in a text", "<!-- <dc:title>C</dc:title> --><xmpMM:Note>&lt;dc:title&gt; "
                                                  "<![CDATA[<dc:title>]]></xmpMM:Note>", kSummaryTitle, false},
      {"a title of the file under another prefix",
       "<d:title xmlns:d='http://purl.org/dc/elements/1.1/'>X</d:title>", kSummaryTitle, true},
      {"a title of the file in the default namespace",
       "<title xmlns='http://purl.org/dc/elements/1.1/'>X</title>", kSummaryTitle, true},
      {"a title of another namespace under the prefix dc", "<dc:title xmlns:dc='urn:other'>X</dc:title>",
       kSummaryTitle, false},
      // The other properties exiftool shows under a field's name, in place
      // of the item list's: TIFF's artist and copyright (what exiftool's
      // -XMP:Artist and -XMP:Copyright write), PRISM's keyword under another
      // version than exiftool writes, a name whose first letter differs in
      // case (exiftool names it so too), and the removal of a field only the
      // packet holds.
      {"TIFF's artist", "<t:Artist xmlns:t='http://ns.adobe.com/tiff/1.0/'>X</t:Artist>", kSummaryArtist, true},
      {"TIFF's artist, a small first letter", "<tiff:artist xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>X</tiff:artist>",
       kSummaryArtist, true},
      {"TIFF's copyright, as an attribute", "</rdf:Description>\n <rdf:Description rdf:about=''"
       " xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Copyright='X'>", kSummaryCopyright, true},
      {"PRISM 3.0's keyword", "<prism:keyword xmlns:prism='http://prismstandard.org/namespaces/basic/3.0/'>X"
       "</prism:keyword>", kSummaryKeywords, true},
      {"TIFF's copyright, its removal", "<tiff:Copyright xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>X"
       "</tiff:Copyright>", kSummaryCopyright, true, ""},
      {"TIFF's artist, the title written", "<tiff:Artist xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>X</tiff:Artist>",
       kSummaryTitle, false},
  };
  for (const Case& c : cases) {
    WriteTree tree(XmpFile(c.properties));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    set.SetSummaryText(c.field, W(c.value));
    PlaceMetaData place(set, *tree.boxes, NewTagPlaces::kItemList, &tree.in);
    EXPECT_EQ(place.Apply(), !c.refused) << c.name;
    std::string why;
    WideToUtf8(place.Why(), why);
    EXPECT_EQ(why.find("XMP packet") != std::string::npos, c.refused) << c.name << ": " << why;
  }
}

}  // namespace
