// 3GPP asset boxes: the bytes the writer puts into moov/udta, what it replaces
// and keeps, and what the reader takes from asset payloads of every form.
#include "meta3gpp.h"
#include "metatest_util.h"
#include "summaryids.h"

using namespace fileutil;
using namespace metatest;

namespace {

// A movie header with 96 zero bytes after its version and flags, placed before udta in most trees
// here.
const Bytes kMvhd = FB("mvhd", 0, Bytes(96, '\0'));

// Wraps moov's children in an ftyp and a moov box, so cases list only the children.
Bytes Moov(const Bytes& children) { return B("ftyp", "M4A " + U32(0) + "M4A isom") + B("moov", children); }
// Puts the packed language 0x15C7 in front of the text; the first test shows it is "eng".
Bytes Asset(const char* type, const Bytes& text) { return FB(type, 0, U16(0x15C7) + text); }
// The payload is taken as given, so cases can supply a 16-bit number, ASCII digits or odd lengths.
Bytes Yrrc(const Bytes& payload) { return FB("yrrc", 0, payload); }

// Texts are dumped as lines of the form ID = "value", then turned into UTF-8 so they compare with
// the expected literals.
std::string Texts(const MetaDataSet& set) {
  std::wostringstream out;
  set.DumpTexts(out);
  std::string utf8;
  WideToUtf8(out.str(), utf8);
  return utf8;
}

// Each letter minus 0x60 fills 5 bits; "eng" gives e=5, n=14, g=7, so 5·1024 + 14·32 + 7 = 0x15C7.
TEST(Meta3gpp, LanguageCodesPackIntoThreeFiveBitLetters) {
  EXPECT_EQ(PackLanguageCode("eng"), 0x15C7);
  EXPECT_EQ(PackLanguageCode("und"), 0x55C4);
  EXPECT_EQ(PackLanguageCode("deu"), 0x10B5);
  char letters[3];
  UnpackLanguageCode(0x10B5, letters);
  EXPECT_EQ(std::string(letters, 3), "deu");
}

// before and after are moov's children; texts are set into a fresh set before the write.
struct PutCase {
  const char* name;
  Bytes before;  // moov's children
  std::vector<std::pair<uint32_t, const char*>> texts;
  Bytes after;
};

TEST(Meta3gpp, WriterReplacesTheMovieAssetsAndKeepsEverythingElse) {
  const Bytes trackUdta = B("trak", B("udta", Asset("titl", Bytes("Track\0", 6))));
  // The cases cover several rules: assets come out in ascending id order; an old asset of a
  // written kind is removed while other boxes keep their place, with new ones appended; a track
  // above 255 or a track of 0 writes no track byte; "12/20" keeps 12 (0x0C); and a date that is no
  // number writes year 0.
  const PutCase cases[] = {
      {"album with track byte, ascending id order (ISRC before INAM)",
       kMvhd + B("udta", ""),
       {{kSummaryTitle, "T"}, {kSummaryAlbum, "Alb"}, {kSummaryTrack, "5"}},
       kMvhd + B("udta", Asset("albm", Bytes("Alb\0\x05", 5)) + Asset("titl", Bytes("T\0", 2)))},
      {"no udta: one is made as moov's last child",
       kMvhd,
       {{kSummaryArtist, "Gr\xC3\xBC\xC3\x9F" "e"}},
       kMvhd + B("udta", Asset("perf", Bytes("Gr\xC3\xBC\xC3\x9F" "e\0", 8)))},
      {"old assets of the kinds written replaced, other assets and boxes kept in place, a track's user data untouched",
       kMvhd + trackUdta +
           B("udta", Asset("titl", Bytes("Old\0", 4)) + B("xyz ", "keep") + Yrrc(Hex("07CF")) +
                         Asset("gnre", Bytes("Rock\0", 5))),
       {{kSummaryTitle, "New"}, {kSummaryDate, "2005"}},
       kMvhd + trackUdta +
           B("udta", B("xyz ", "keep") + Asset("gnre", Bytes("Rock\0", 5)) + Yrrc(Hex("07D5")) +
                         Asset("titl", Bytes("New\0", 4)))},
      {"a track number one byte cannot hold is left out",
       kMvhd + B("udta", ""),
       {{kSummaryAlbum, "A"}, {kSummaryTrack, "300"}},
       kMvhd + B("udta", Asset("albm", Bytes("A\0", 2)))},
      {"a track number of 0 writes no track byte; n/m keeps n",
       kMvhd + B("udta", ""),
       {{kSummaryAlbum, "A"}, {kSummaryTrack, "12/20"}},
       kMvhd + B("udta", Asset("albm", Bytes("A\0\x0C", 3)))},
      {"a date that is no number is year 0; texts without asset form write nothing",
       kMvhd,
       {{kSummaryDate, "unknown"}, {kSummaryComment, "c"}, {kSummaryLength, "1000"}},
       kMvhd + B("udta", Yrrc(Hex("0000")))},
      {"description, copyright, genre",
       kMvhd,
       {{kSummarySubject, "d"}, {kSummaryCopyright, "c"}, {kSummaryGenre, "g"}},
       kMvhd + B("udta", Asset("dscp", Bytes("d\0", 2)) + Asset("cprt", Bytes("c\0", 2)) +
                             Asset("gnre", Bytes("g\0", 2)))},
  };
  // Each case starts from its own tree, so no write leaks into the next case.
  for (const PutCase& c : cases) {
    WriteTree tree(Moov(c.before));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    for (auto& t : c.texts) set.SetSummaryText(t.first, W(t.second));
    EXPECT_TRUE(Put3gppMetaData(set, *tree.boxes).Apply()) << c.name;
    // Printable turns both byte strings into readable form, so a mismatch shows where the trees
    // differ.
    EXPECT_EQ(Printable(tree.Written()), Printable(Moov(c.after))) << c.name;
  }
}

// The update of the assets a file holds: every asset of a written kind in the
// language of the first one the reader meets (a track's before the movie's),
// its language kept; alternates in another language stay; the track number
// in the album's byte; a removal takes every asset of its kind (an album
// holding the track keeps it, without a title). A value an asset cannot hold
// as given is refused, naming it; a field no asset holds changes nothing.
TEST(Meta3gpp, UpdateGivesTheAssetsAFileHoldsTheirValuesInPlace) {
  // The language 0x10B5 is "deu", as the first test shows.
  const auto deu = [](const char* type, const Bytes& text) { return FB(type, 0, U16(0x10B5) + text); };
  // The language 0x1A41 follows the same packing: f=6, r=18, a=1 gives 6·1024 + 18·32 + 1.
  const auto fra = [](const char* type, const Bytes& text) { return FB(type, 0, U16(0x1A41) + text); };
  struct Case {
    const char* name;
    Bytes before;  // moov's children
    std::vector<std::pair<uint32_t, const char*>> texts;
    // An empty after marks a refusal; why is then a part of the reason text that must appear.
    Bytes after;   // empty: refused, with words holding `why`
    const char* why;
  } cases[] = {
      {"the track's title and the movie's, in their language; the alternate in another stays",
       kMvhd + B("trak", B("udta", deu("titl", Bytes("Alt\0", 4)))) +
           B("udta", deu("titl", Bytes("Alt\0", 4)) + fra("titl", Bytes("Vieux\0", 6)) + B("xyz ", "keep")),
       {{kSummaryTitle, "Neu"}},
       kMvhd + B("trak", B("udta", deu("titl", Bytes("Neu\0", 4)))) +
           B("udta", deu("titl", Bytes("Neu\0", 4)) + fra("titl", Bytes("Vieux\0", 6)) + B("xyz ", "keep")),
       nullptr},
      {"the track number in the album's byte, the album's title as it was",
       kMvhd + B("udta", Asset("albm", Bytes("AL\0\x04", 4)) + Asset("perf", Bytes("P\0", 2))),
       {{kSummaryTrack, "5"}},
       kMvhd + B("udta", Asset("albm", Bytes("AL\0\x05", 4)) + Asset("perf", Bytes("P\0", 2))), nullptr},
      {"a new album keeps the track byte; a year in the recording year",
       kMvhd + B("udta", Asset("albm", Bytes("AL\0\x04", 4)) + Yrrc(Hex("07D3"))),
       {{kSummaryAlbum, "Neu"}, {kSummaryDate, "2005"}},
       kMvhd + B("udta", Asset("albm", Bytes("Neu\0\x04", 5)) + Yrrc(Hex("07D5"))), nullptr},
      {"the album removed: its asset keeps the track, with no title; the artist removed",
       kMvhd + B("udta", Asset("albm", Bytes("AL\0\x04", 4)) + Asset("perf", Bytes("P\0", 2))),
       {{kSummaryAlbum, ""}, {kSummaryArtist, ""}},
       kMvhd + B("udta", Asset("albm", Bytes("\0\x04", 2))), nullptr},
      {"the track number removed: the album keeps its title",
       kMvhd + B("udta", Asset("albm", Bytes("AL\0\x04", 4))), {{kSummaryTrack, ""}},
       kMvhd + B("udta", Asset("albm", Bytes("AL\0", 3))), nullptr},
      {"fields no asset holds change nothing", kMvhd + B("udta", Asset("titl", Bytes("T\0", 2))),
       {{kSummaryComment, "C"}, {kSummaryTrack, "5"}}, kMvhd + B("udta", Asset("titl", Bytes("T\0", 2))), nullptr},
      {"a date that is more than a year, in a recording year: refused",
       kMvhd + B("udta", Yrrc(Hex("07D3"))), {{kSummaryDate, "2005-06-07"}}, Bytes(), "recording year ('yrrc')"},
      {"track 300 in an album's byte: refused", kMvhd + B("udta", Asset("albm", Bytes("AL\0\x04", 4))),
       {{kSummaryTrack, "300"}}, Bytes(), "album asset ('albm'), which holds 1 to 255"},
  };
  for (const auto& c : cases) {
    WriteTree tree(Moov(c.before));
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    for (auto& t : c.texts) set.SetSummaryText(t.first, W(t.second));
    Put3gppMetaData put(set, *tree.boxes);
    // Update changes only the assets the tree already holds, unlike Apply, which writes the
    // movie's assets anew.
    const bool done = put.UpdateExistingAssets();
    if (!c.why) {
      EXPECT_TRUE(done) << c.name;
      EXPECT_EQ(Printable(tree.Written()), Printable(Moov(c.after))) << c.name;
      continue;
    }
    EXPECT_FALSE(done) << c.name;
    std::string why;
    WideToUtf8(put.Why(), why);
    // The reason text is matched as a substring, so the test holds while the rest of the wording
    // varies.
    EXPECT_NE(std::string::npos, why.find(c.why)) << c.name << ": " << why;
  }
}

// Without moov there is nowhere to write, so Put refuses and Del changes nothing; the bytes come
// back identical.
TEST(Meta3gpp, RemoverLeavesATreeWithoutMoovAlone) {
  WriteTree tree(B("ftyp", "M4A " + U32(0)) + B("free", ""));
  MetaDataSet set;
  set.SetSummaryText(kSummaryTitle, L"T");
  EXPECT_FALSE(Put3gppMetaData(set, *tree.boxes).Apply());
  Del3gppMetaData(*tree.boxes).Apply();
  EXPECT_EQ(tree.Written(), B("ftyp", "M4A " + U32(0)) + B("free", ""));
}

// udta is the payload of the movie's udta box; expected is the dump that Texts gives, empty when
// nothing is stored.
struct GetCase {
  const char* name;
  Bytes udta;
  const char* expected;
};

TEST(Meta3gpp, ReaderTakesTextsTrackByteAndYearFromEachPayloadForm) {
  // The cases cover each payload form: UTF-8 with a terminator, UTF-16 in either byte order with
  // its mark, a single byte, the album's trailing track byte read unsigned, and the year as a
  // 16-bit number or as four ASCII digits. A year of 3 bytes or of value 0 stores nothing.
  const GetCase cases[] = {
      {"UTF-8 title with terminator", Asset("titl", Bytes("Gr\xC3\xBC\xC3\x9F" "e\0", 8)),
       "INAM = \"Gr\xC3\xBC\xC3\x9F" "e\"\n"},
      {"little-endian UTF-16 with mark", Asset("titl", Hex("FFFE 4800 6900")), "INAM = \"Hi\"\n"},
      {"big-endian UTF-16 with mark", Asset("dscp", Hex("FEFF 0048 00E9 0000")), "ISBJ = \"H\xC3\xA9\"\n"},
      {"one byte", Asset("cprt", "X"), "ICOP = \"X\"\n"},
      {"empty payload stores nothing", Asset("perf", ""), ""},
      {"genre", Asset("gnre", Bytes("Jazz\0", 5)), "IGNR = \"Jazz\"\n"},
      {"album with track byte", Asset("albm", Bytes("Alb\0\x07", 5)), "ISRC = \"Alb\"\nTRCK = \"7\"\n"},
      {"album without track byte", Asset("albm", Bytes("Alb\0", 4)), "ISRC = \"Alb\"\n"},
      {"album without terminator keeps its last letter", Asset("albm", "Album"), "ISRC = \"Album\"\n"},
      {"track byte read unsigned", Asset("albm", Bytes("A\0\x80", 3)), "ISRC = \"A\"\nTRCK = \"128\"\n"},
      {"UTF-16 album with track byte", Asset("albm", Hex("FFFE 4100 0000 07")), "ISRC = \"A\"\nTRCK = \"7\"\n"},
      {"year as 16-bit number", Yrrc(Hex("07D5")), "ICRD = \"2005\"\n"},
      {"year as four ASCII digits", Yrrc("1999"), "ICRD = \"1999\"\n"},
      {"year of 3 bytes is no year", Yrrc(Hex("07D500")), ""},
      {"year 0 is no year", Yrrc(Hex("0000")), ""},
      {"first text of an id stays", Asset("titl", Bytes("A\0", 2)) + Asset("titl", Bytes("B\0", 2)),
       "INAM = \"A\"\n"},
  };
  for (const GetCase& c : cases) {
    // Trees here are parsed with the read factory, the same way a reader parses a file.
    mp4test::Tree tree(Moov(kMvhd + B("udta", c.udta)), GetReadMetaFactory());
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    Get3gppMetaData(set, *tree.boxes).Apply();
    EXPECT_EQ(Texts(set), c.expected) << c.name;
  }
}

TEST(Meta3gpp, ReaderKeepsTextsAnEarlierReaderStored) {
  mp4test::Tree tree(Moov(B("udta", Asset("titl", Bytes("Asset\0", 6)) + Asset("perf", Bytes("P\0", 2)))),
                     GetReadMetaFactory());
  MetaDataSet set;
  set.SetSummaryText(kSummaryTitle, L"Earlier");
  Get3gppMetaData(set, *tree.boxes).Apply();
  // The title set earlier stays; only the performer, which had no value, is added.
  EXPECT_EQ(Texts(set), "INAM = \"Earlier\"\nIART = \"P\"\n");
}

Bytes Mdhd(uint32_t timescale, uint32_t duration) {
  // A version 0 media header: two zero times, then time scale and duration, then the language
  // 0x55C4, which the first test shows is "und".
  return FB("mdhd", 0, U32(0) + U32(0) + U32(timescale) + U32(duration) + U16(0x55C4) + U16(0));
}
Bytes Stsd() {
  // One audio sample entry: 2 channels of 16 bits at 44100 Hz, the rate in 16.16 fixed point.
  Bytes mp4a = B("mp4a", Bytes(6, '\0') + U16(1) + Bytes(8, '\0') + U16(2) + U16(16) + U16(0) + U16(0) +
                             U32(44100u << 16));
  return B("minf", B("stbl", FB("stsd", 0, U32(1) + mp4a)));
}

// Length is taken only when mdhd follows the audio entry in the same mdia; 96000 units at scale
// 48000 are 2 seconds, given as "2000", and a scale of 0 gives no length.
TEST(Meta3gpp, LengthComesOnlyFromAMediaHeaderAfterTheAudioEntryOfTheSameTrack) {
  struct Case {
    const char* name;
    Bytes moov;
    const char* expected;
  } cases[] = {
      {"usual track order: header before the sample entry", B("trak", B("mdia", Mdhd(1000, 5000) + Stsd())), ""},
      {"a second track's header is not this track's length",
       B("trak", B("mdia", Mdhd(1000, 5000) + Stsd())) + B("trak", B("mdia", Mdhd(600, 900))), ""},
      {"header after the sample entry", B("trak", B("mdia", Stsd() + Mdhd(48000, 96000))),
       "TLEN = \"2000\"\n"},
      {"time scale 0 gives no length", B("trak", B("mdia", Stsd() + Mdhd(0, 96000))), ""},
  };
  // Each case reads a fresh tree into a fresh set, so one track's header cannot reach another
  // case.
  for (auto& c : cases) {
    mp4test::Tree tree(Moov(c.moov), GetReadMetaFactory());
    ASSERT_TRUE(tree.boxes) << c.name;
    MetaDataSet set;
    Get3gppMetaData(set, *tree.boxes).Apply();
    EXPECT_EQ(Texts(set), c.expected) << c.name;
  }
}

}  // namespace
