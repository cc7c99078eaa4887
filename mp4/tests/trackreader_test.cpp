// The track reader: sample-to-chunk runs, fixed and variable sizes, time to
// sample, track selection, and tables that must be refused.
#include "mp4_test_util.h"

#include "trackreader.h"

using namespace mp4test;
using namespace fileutil;

namespace {

const Bytes kEsds = FB("esds", 0, Hex("03 19 00 01 00 04 11 40 15 00 00 00 00 00 00 00 00 00 00 00 05 02 12 10 06 01 02"));

Bytes AudioEntry() {
  return B("mp4a", Bytes(6, 0) + U16(1) + Bytes(8, 0) + U16(2) + U16(16) + U32(0) + U32(44100u << 16) + kEsds);
}

struct Tables {
  Bytes stts = FB("stts", 0, U32(1) + U32(30) + U32(1024));
  Bytes stsc = FB("stsc", 0, U32(1) + U32(1) + U32(10) + U32(1));
  Bytes stsz;
  Bytes stco = FB("stco", 0, U32(3) + U32(1000) + U32(5000) + U32(9000));
  Bytes entry = AudioEntry();
  Bytes leading;  // boxes before the 'stsd'
  Bytes extra;
  uint32_t timescale = 44100;
  Tables() {
    Bytes sizes;
    for (int i = 0; i < 30; ++i) sizes += U32(100 + i);
    stsz = FB("stsz", 0, U32(0) + U32(30) + sizes);
  }
  Bytes Trak() const {
    return B("trak", B("mdia", FB("mdhd", 0, U32(0) + U32(0) + U32(timescale) + U32(30720) + U16(0x55C4) + U16(0)) +
                                  B("minf", B("stbl", leading + Stsd() + stts + stsc + stsz + stco + extra))));
  }
  Bytes Stsd() const { return FB("stsd", 0, U32(1) + entry); }
  Bytes File() const { return B("moov", Trak()) + B("mdat", Bytes(12000, 'm')); }
};

}  // namespace

TEST(TrackReader, SampleToChunkRuns) {
  Tables t;
  t.stsc = FB("stsc", 0, U32(2) + U32(1) + U32(10) + U32(1) + U32(3) + U32(5) + U32(1));
  t.stco = FB("stco", 0, U32(4) + U32(1000) + U32(3000) + U32(5000) + U32(7000));
  Tree tree(t.File());
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  EXPECT_EQ(30u, track.GetSampleCount());
  struct Row {
    uint32_t sample, chunk, first;
  } rows[] = {{1, 1, 1}, {10, 1, 1}, {11, 2, 11}, {20, 2, 11}, {21, 3, 21}, {25, 3, 21}, {26, 4, 26}, {30, 4, 26}};
  for (const Row& r : rows) {
    uint32_t chunk = 0, index = 0, first = 0;
    ASSERT_TRUE(track.FindChunkForSample(r.sample, chunk, index, first)) << r.sample;
    EXPECT_EQ(r.chunk, chunk) << r.sample;
    EXPECT_EQ(r.first, first) << r.sample;
  }
  // Sample 13: chunk 2 at 3000 plus samples 11 and 12 (110 + 111 bytes).
  ASSERT_TRUE(track.SeekSample(13));
  EXPECT_EQ(3000u + 110 + 111, track.GetCurrentSampleOffset());
  EXPECT_EQ(112u, track.GetCurrentSampleSize());
  // Walking forward gives the same answers as seeking.
  ASSERT_TRUE(track.SeekSample(11));
  ASSERT_TRUE(track.NextSample());
  ASSERT_TRUE(track.NextSample());
  EXPECT_EQ(3000u + 110 + 111, track.GetCurrentSampleOffset());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(track.ReadSample(bytes));
  EXPECT_EQ(112u, bytes.size());
}

TEST(TrackReader, FixedSampleSize) {
  Tables t;
  t.stsz = FB("stsz", 0, U32(100) + U32(30));
  Tree tree(t.File());
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.SeekSample(15));
  EXPECT_EQ(5000u + 400, track.GetCurrentSampleOffset());
  EXPECT_EQ(100u, track.GetCurrentSampleSize());
}

// Many runs and many time table entries, each unit looked up in order,
// backwards and in a scattered order, against the tables walked from their
// start for every unit: a run of one to three units a chunk per chunk (as
// writers that never merge runs give), then runs past the last chunk that
// has an offset (which place no unit); time entries of one to four units,
// with entries of no units and of units lasting 0 between them (which hold
// no time).
TEST(TrackReader, LookupsInOrderAndOutOfOrderMatchTheTablesWalked) {
  const uint32_t chunks = 200;
  Bytes runs, offsets, sizes, times;
  uint32_t units = 0, runCount = 0, timeCount = 0;
  std::vector<uint32_t> chunkOf, firstOf, durationOf;
  for (uint32_t c = 1; c <= chunks; ++c) {
    const uint32_t perChunk = 1 + c % 3;
    runs += U32(c) + U32(perChunk) + U32(1);
    ++runCount;
    offsets += U32(1000 + 10 * units);
    for (uint32_t k = 0; k < perChunk; ++k) chunkOf.push_back(c), firstOf.push_back(units + 1), sizes += U32(10);
    units += perChunk;
  }
  runs += U32(chunks + 1) + U32(7) + U32(1) + U32(chunks + 5) + U32(9) + U32(1);
  runCount += 2;
  for (uint32_t n = 0; n < units;) {
    const uint32_t count = std::min(units - n, 1 + n % 4);
    times += U32(count) + U32(1000 + n);
    if (n % 3 == 0) times += U32(0) + U32(77) + U32(5) + U32(0);  // no units; units of no length
    timeCount += n % 3 == 0 ? 3 : 1;
    for (uint32_t k = 0; k < count; ++k) durationOf.push_back(1000 + n);
    n += count;
  }
  Tables t;
  t.stsc = FB("stsc", 0, U32(runCount) + runs);
  t.stco = FB("stco", 0, U32(chunks) + offsets);
  t.stsz = FB("stsz", 0, U32(0) + U32(units) + sizes);
  t.stts = FB("stts", 0, U32(timeCount) + times);
  // The time table's units: its entries' units in order, those lasting 0
  // among them (they take unit numbers too, and the table lists more units
  // than the other tables).
  std::vector<uint32_t> timed;
  std::vector<uint64_t> startOf;
  uint64_t at = 0;
  for (uint32_t n = 0; n < units;) {
    const uint32_t count = std::min(units - n, 1 + n % 4);
    for (uint32_t k = 0; k < count; ++k) timed.push_back(1000 + n), startOf.push_back(at), at += 1000 + n;
    if (n % 3 == 0) for (int k = 0; k < 5; ++k) timed.push_back(0), startOf.push_back(at);
    n += count;
  }
  Bytes file = B("moov", t.Trak()) + B("mdat", Bytes(1000 + 10 * units, 'm'));
  Tree tree(file);
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  ASSERT_EQ(units, track.GetSampleCount());
  std::vector<uint32_t> order;
  for (uint32_t n = 1; n <= units; ++n) order.push_back(n);
  for (uint32_t n = units; n >= 1; --n) order.push_back(n);
  for (uint32_t n = 1; n <= units; ++n) order.push_back(1 + (n * 97) % units);
  for (uint32_t n : order) {
    uint32_t chunk = 0, index = 0, first = 0;
    ASSERT_TRUE(track.FindChunkForSample(n, chunk, index, first)) << n;
    EXPECT_EQ(chunkOf[n - 1], chunk) << n;
    EXPECT_EQ(firstOf[n - 1], first) << n;
    ASSERT_TRUE(track.SeekSample(n)) << n;
    EXPECT_EQ(1000u + 10 * (n - 1), track.GetCurrentSampleOffset()) << n;
    uint32_t delta = 0;
    ASSERT_TRUE(track.GetSampleDuration(n, delta)) << n;
    EXPECT_EQ(timed[n - 1], delta) << n;
    // The unit holding a time inside unit n (units lasting 0 hold none).
    if (timed[n - 1] == 0) continue;
    uint32_t sample = 0;
    uint64_t start = 0;
    ASSERT_TRUE(track.FindSampleForTime(startOf[n - 1] + n % timed[n - 1], sample, start, delta)) << n;
    EXPECT_EQ(n, sample);
    EXPECT_EQ(startOf[n - 1], start) << n;
    EXPECT_EQ(timed[n - 1], delta) << n;
  }
  uint32_t chunk = 0, index = 0, first = 0, sample = 0, delta = 0;
  uint64_t start = 0;
  EXPECT_FALSE(track.FindChunkForSample(units + 1, chunk, index, first)) << "past the last chunk";
  EXPECT_FALSE(track.FindSampleForTime(at, sample, start, delta)) << "the end of the time table";
  EXPECT_EQ(startOf[units - 1] + timed[units - 1], track.GetDuration()) << "the units the tables list";
}

TEST(TrackReader, TimeToSample) {
  Tables t;
  t.stts = FB("stts", 0, U32(2) + U32(3) + U32(1024) + U32(2) + U32(512));
  Tree tree(t.File());
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  struct Row {
    uint64_t time;
    bool found;
    uint32_t sample;
    uint64_t start;
    uint32_t delta;
  } rows[] = {{0, true, 1, 0, 1024}, {3072, true, 4, 3072, 512}, {4000, true, 5, 3584, 512}, {4096, false, 0, 0, 0}};
  for (const Row& r : rows) {
    uint32_t sample = 0, delta = 0;
    uint64_t start = 0;
    EXPECT_EQ(r.found, track.FindSampleForTime(r.time, sample, start, delta)) << r.time;
    if (!r.found) continue;
    EXPECT_EQ(r.sample, sample) << r.time;
    EXPECT_EQ(r.start, start) << r.time;
    EXPECT_EQ(r.delta, delta) << r.time;
  }
  uint64_t start = 0;
  uint32_t delta = 0;
  EXPECT_FALSE(track.SeekTime(4096, start, delta));
  EXPECT_EQ(0u, track.GetCurrentSample());
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(track.ReadSample(bytes)) << "no current sample after a failed search";
  EXPECT_EQ(4096u, track.GetDuration());
}

// Each sample's duration, in order, out of order and again: a time table
// whose last sample lasts 0 (as some writers end a track) gives it 0, where
// the search by time finds no sample at the track's end.
TEST(TrackReader, SampleDurations) {
  Tables t;
  t.stts = FB("stts", 0, U32(3) + U32(28) + U32(1024) + U32(1) + U32(300) + U32(1) + U32(0));
  Tree tree(t.File());
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  ASSERT_EQ(30u, track.GetSampleCount());
  struct Row {
    uint32_t sample;
    bool found;
    uint32_t delta;
  } rows[] = {{1, true, 1024}, {28, true, 1024}, {29, true, 300}, {30, true, 0}, {31, false, 0},
              {2, true, 1024}, {30, true, 0},    {0, false, 0},   {29, true, 300}};
  for (const Row& r : rows) {
    uint32_t delta = 7;
    EXPECT_EQ(r.found, track.GetSampleDuration(r.sample, delta)) << r.sample;
    if (r.found) {
      EXPECT_EQ(r.delta, delta) << r.sample;
    }
  }
  uint32_t sample = 0, delta = 0;
  uint64_t start = 0;
  EXPECT_FALSE(track.FindSampleForTime(28 * 1024 + 300, sample, start, delta));
  EXPECT_EQ(28u * 1024 + 300, track.GetDuration());
}

// The time tables the readers take, and the words of those they refuse as
// damaged: a unit lasting 0 before the last, and one lasting longer than ten
// minutes at the track's time scale (a gap in the recording, as ffmpeg
// writes one, up to that; a damaged 32-bit duration gives hours). Entries
// past the units the tables list, and entries of no units, time nothing.
TEST(TrackReader, TimeTableFaults) {
  const uint32_t tenMinutes = 600 * 44100;
  const struct {
    const char* name;
    uint32_t timescale;
    Bytes entries;  // count, then (units, duration) pairs
    const char* words;
  } cases[] = {
      {"units of 1024", 44100, U32(1) + U32(30) + U32(1024), ""},
      {"the last unit lasting 0", 44100, U32(2) + U32(29) + U32(1024) + U32(1) + U32(0), ""},
      {"a unit lasting 0 before the last", 44100, U32(3) + U32(3) + U32(1024) + U32(1) + U32(0) + U32(26) + U32(1024),
       "'stts' at byte 163 gives unit 4 of 30 a duration of 0: the time table cannot time the track"},
      {"a gap of ten minutes", 44100, U32(3) + U32(10) + U32(1024) + U32(1) + U32(tenMinutes) + U32(19) + U32(1024),
       ""},
      {"a unit a tick longer than ten minutes", 44100,
       U32(3) + U32(10) + U32(1024) + U32(1) + U32(tenMinutes + 1) + U32(19) + U32(1024),
       "'stts' at byte 163 gives unit 11 of 30 a duration of 26,460,001 (10.0 minutes at the track's time scale "
       "of 44,100), longer than the 10 minutes the reader takes for one unit: the time table is damaged"},
      {"every unit 0x7FFFFFFF", 44100, U32(1) + U32(30) + U32(0x7FFFFFFF),
       "'stts' at byte 163 gives unit 1 of 30 a duration of 2,147,483,647 (13.5 hours at the track's time scale "
       "of 44,100), longer than the 10 minutes the reader takes for one unit: the time table is damaged"},
      {"the last unit 0xFFFFFFFF", 44100, U32(2) + U32(29) + U32(1024) + U32(1) + U32(0xFFFFFFFF),
       "'stts' at byte 163 gives unit 30 of 30 a duration of 4,294,967,295 (27.1 hours at the track's time scale "
       "of 44,100), longer than the 10 minutes the reader takes for one unit: the time table is damaged"},
      {"0x7FFFFFFF at 90 kHz", 90000, U32(1) + U32(30) + U32(0x7FFFFFFF),
       "'stts' at byte 163 gives unit 1 of 30 a duration of 2,147,483,647 (6.6 hours at the track's time scale "
       "of 90,000), longer than the 10 minutes the reader takes for one unit: the time table is damaged"},
      {"ten minutes at 90 kHz", 90000, U32(1) + U32(30) + U32(600 * 90000), ""},
      {"no time scale: the sample entry's rate times it", 0, U32(1) + U32(30) + U32(0x7FFFFFFF),
       "'stts' at byte 163 gives unit 1 of 30 a duration of 2,147,483,647 (13.5 hours at the track's time scale "
       "of 44,100), longer than the 10 minutes the reader takes for one unit: the time table is damaged"},
      {"an entry of no units, and one past the units listed", 44100,
       U32(3) + U32(0) + U32(0xFFFFFFFF) + U32(30) + U32(1024) + U32(5) + U32(0xFFFFFFFF), ""},
  };
  for (const auto& c : cases) {
    Tables t;
    t.timescale = c.timescale;
    t.stts = FB("stts", 0, c.entries);
    Tree tree(t.File());
    TrackReader track(*tree.boxes, tree.in);
    ASSERT_TRUE(track.Init()) << c.name;
    EXPECT_EQ(c.words, Utf8(track.DescribeTimeTableFault())) << c.name;
  }
}

TEST(TrackReader, DecoderConfiguration) {
  Tables t;
  Tree tree(t.File());
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  EXPECT_EQ((std::vector<uint8_t>{0x12, 0x10}), track.GetDecoderSpecificInfo());
  EXPECT_EQ(44100u, track.GetSampleRate());
  EXPECT_EQ(2, track.GetChannelCount());
  EXPECT_EQ(16, track.GetSampleSize());
}

// A track holds one box of each table: a second one (a 'co64' beside its
// 'stco', a second 'stsd', a second 'esds' in the entry, included) that says
// what the first says (the same bytes; a 'co64' of the same offsets) is the
// table said twice, and the track is read; one that says otherwise leaves
// which of the two holds the track unknown (ffmpeg reads the first, a reader
// keeping the last another track), and the track is refused as damaged, both
// boxes named, wherever the second stands (a third after a repeated second
// included). A sizes table giving one size for every unit and listing sizes
// as well is taken where each entry gives that size or 0 (no unit is empty:
// zeros after the one size describe nothing), and refused where one gives
// another. The 'stsd' stands at byte 72 (91 bytes: its entry at 88, the
// entry's 'esds' at 124, 39 bytes), then the tables: 'stts' at 163 (24 bytes),
// 'stsc' (28), 'stsz' (140), 'stco' (28) and the boxes after them at 383.
TEST(TrackReader, TakesATableSaidTwiceAndRefusesTwoThatDiffer) {
  Bytes sameSizes, otherSizes, zeros;
  for (int i = 0; i < 30; ++i) sameSizes += U32(100), otherSizes += U32(i == 4 ? 99 : 100), zeros += U32(0);
  const Tables base;
  Tables mono;  // the entry and its configuration: mono at 22,050 Hz
  mono.entry = B("mp4a", Bytes(6, 0) + U16(1) + Bytes(8, 0) + U16(1) + U16(16) + U32(0) + U32(22050u << 16) +
                             FB("esds", 0, Hex("03 19 00 01 00 04 11 40 15 00 00 00 00 00 00 00 00 00 00 00 05 02 13 88 06 01 02")));
  const Bytes otherEsds = FB("esds", 0, Hex("03 19 00 01 00 04 11 40 15 00 00 00 00 00 00 00 00 00 00 00 05 02 13 88 06 01 02"));
  const char* kUnknown = ", and which of the two holds the track is not known";
  const struct {
    const char* name;
    Bytes Tables::*table;  // the table replaced (null: the extra boxes after 'stco')
    Bytes box;
    std::string words;
  } cases[] = {
      {"a second 'stts'", nullptr, FB("stts", 0, U32(1) + U32(30) + U32(512)),
       std::string("the AAC track is damaged: it has a second 'stts', at byte 383 (its first at byte 163)") + kUnknown},
      {"a second 'stsc' of one unit a chunk", nullptr, FB("stsc", 0, U32(1) + U32(1) + U32(1) + U32(1)),
       std::string("the AAC track is damaged: it has a second 'stsc', at byte 383 (its first at byte 187)") + kUnknown},
      {"a second 'stsz'", nullptr, FB("stsz", 0, U32(100) + U32(30)),
       std::string("the AAC track is damaged: it has a second 'stsz', at byte 383 (its first at byte 215)") + kUnknown},
      {"a second 'stco', other offsets", nullptr, FB("stco", 0, U32(3) + U32(1000) + U32(5000) + U32(9001)),
       std::string("the AAC track is damaged: it has a second 'stco', at byte 383 (its first at byte 355)") + kUnknown},
      {"a 'co64' after the 'stco', other offsets", nullptr, FB("co64", 0, U32(3) + U64(7) + U64(8) + U64(9)),
       std::string("the AAC track is damaged: it has a 'co64', at byte 383, beside its 'stco' at byte 355") + kUnknown},
      {"a 'co64' after the 'stco', one offset fewer", nullptr, FB("co64", 0, U32(2) + U64(1000) + U64(5000)),
       std::string("the AAC track is damaged: it has a 'co64', at byte 383, beside its 'stco' at byte 355") + kUnknown},
      {"a second 'stco' of another version", nullptr, FB("stco", 0x01000000, U32(3) + U32(1000) + U32(5000) + U32(9000)),
       std::string("the AAC track is damaged: it has a second 'stco', at byte 383 (its first at byte 355)") + kUnknown},
      {"a second 'mdhd'", nullptr, FB("mdhd", 0, U32(0) + U32(0) + U32(22050) + U32(30720) + U16(0x55C4) + U16(0)),
       "the AAC track is damaged: it has a second 'mdhd', at byte 383 (its first at byte 24)" + std::string(kUnknown)},
      {"a second 'stsd', mono at 22,050 Hz, after the first", nullptr, mono.Stsd(),
       std::string("the AAC track is damaged: it has a second 'stsd', at byte 383 (its first at byte 72)") + kUnknown},
      {"a second 'stsd', mono at 22,050 Hz, before the first", &Tables::leading, mono.Stsd(),
       std::string("the AAC track is damaged: it has a second 'stsd', at byte 163 (its first at byte 72)") + kUnknown},
      {"a second 'esds' in the entry", &Tables::entry, B("mp4a", AudioEntry().substr(8) + otherEsds),
       std::string("the AAC track is damaged: it has a second 'esds', at byte 163 (its first at byte 124)") + kUnknown},
      {"the same 'stts' twice", nullptr, base.stts, ""},
      {"the same 'stsc' twice", nullptr, base.stsc, ""},
      {"the same 'stsz' twice", nullptr, base.stsz, ""},
      {"the same 'stco' twice", nullptr, base.stco, ""},
      {"a 'co64' of the 'stco''s offsets", nullptr, FB("co64", 0, U32(3) + U64(1000) + U64(5000) + U64(9000)), ""},
      {"the same 'mdhd' twice", nullptr,
       FB("mdhd", 0, U32(0) + U32(0) + U32(44100) + U32(30720) + U16(0x55C4) + U16(0)), ""},
      {"the same 'stsd' twice", nullptr, base.Stsd(), ""},
      {"the same 'esds' twice in the entry", &Tables::entry, B("mp4a", AudioEntry().substr(8) + kEsds), ""},
      {"the same 'stts' twice, then another", nullptr, base.stts + FB("stts", 0, U32(1) + U32(30) + U32(512)),
       std::string("the AAC track is damaged: it has a second 'stts', at byte 407 (its first at byte 163)") + kUnknown},
      {"one size and the same sizes listed", &Tables::stsz, FB("stsz", 0, U32(100) + U32(30) + sameSizes), ""},
      {"one size and a zero for each unit", &Tables::stsz, FB("stsz", 0, U32(100) + U32(30) + zeros), ""},
      {"one size and 4 bytes of zeros", &Tables::stsz, FB("stsz", 0, U32(100) + U32(30) + U32(0)), ""},
      {"one size and another listed", &Tables::stsz, FB("stsz", 0, U32(100) + U32(30) + otherSizes),
       "'stsz' at byte 215 gives every unit a size of 100 bytes and lists other sizes as well (unit 5: 99 bytes): "
       "the sizes table is damaged"},
  };
  for (const auto& c : cases) {
    Tables t;
    (c.table ? t.*c.table : t.extra) = c.box;
    Tree tree(t.File());
    TrackReader track(*tree.boxes, tree.in);
    EXPECT_EQ(c.words.empty(), track.Init()) << c.name;
    EXPECT_EQ(c.words, Utf8(track.DescribeRefusal())) << c.name;
    EXPECT_EQ(c.words.empty() ? 30u : 0u, track.GetSampleCount()) << c.name;
    const TrackVerdict verdict = JudgeTrackFile(tree.boxes, &track, c.words.empty(), {}, BoxFault());
    EXPECT_EQ(c.words.empty() ? S_OK : KV_E_CORRUPT, verdict.code) << c.name;
    if (c.words.empty()) {
      // The track read is the first table's: 44.1 kHz stereo, its units where
      // the first tables put them.
      EXPECT_EQ(44100u, track.GetSampleRate()) << c.name;
      EXPECT_EQ((std::vector<uint8_t>{0x12, 0x10}), track.GetDecoderSpecificInfo()) << c.name;
      ASSERT_TRUE(track.SeekSample(12)) << c.name;
      EXPECT_EQ(5000u + (c.table == &Tables::stsz ? 100 : 110), track.GetCurrentSampleOffset()) << c.name;
    }
  }
  // A 'co64' before the 'stco'.
  Tables t;
  t.stco = FB("co64", 0, U32(3) + U64(1000) + U64(5000) + U64(9000)) + FB("stco", 0, U32(3) + U32(7) + U32(8) + U32(9));
  Tree tree(t.File());
  TrackReader track(*tree.boxes, tree.in);
  EXPECT_FALSE(track.Init());
  EXPECT_EQ("the AAC track is damaged: it has an 'stco', at byte 395, beside its 'co64' at byte 355,"
            " and which of the two holds the track is not known",
            Utf8(track.DescribeRefusal()));
}

// Tables of a non-audio track never mix into the audio track's.
TEST(TrackReader, TakesTablesOnlyFromTheAudioTrack) {
  Tables audio;
  audio.stco = FB("co64", 0, U32(3) + U64(1000) + U64(5000) + U64(9000));
  Bytes video = B("trak", B("mdia", B("minf", B("stbl", FB("stsd", 0, U32(1) + B("avc1", Bytes(78, 0))) +
                                                            FB("stco", 0, U32(1) + U32(77))))));
  Tree tree(B("moov", video + audio.Trak()) + B("mdat", Bytes(12000, 'm')));
  TrackReader track(*tree.boxes, tree.in);
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.SeekSample(1));
  EXPECT_EQ(1000u, track.GetCurrentSampleOffset());
}

TEST(TrackReader, RefusesBrokenTables) {
  struct Row {
    const char* name;
    bool initOk;
    uint32_t count;  // samples the reader then offers
  };
  auto check = [](const char* name, const Tables& t, bool initOk, uint32_t count) {
    Tree tree(t.File());
    TrackReader track(*tree.boxes, tree.in);
    EXPECT_EQ(initOk, track.Init()) << name;
    EXPECT_EQ(count, track.GetSampleCount()) << name;
    std::vector<uint8_t> bytes;
    for (uint32_t n = 0; n <= count + 2; ++n) {
      bool inside = n >= 1 && n <= count;
      EXPECT_EQ(inside, track.SeekSample(n)) << name << " sample " << n;
      if (inside) track.ReadSample(bytes);
    }
  };
  Tables t;
  check("whole", t, true, 30);
  Tables a;
  a.stsc = FB("stsc", 0, U32(1) + U32(1) + U32(0) + U32(1));
  check("0 samples per chunk", a, false, 0);
  Tables b;
  b.stsc = FB("stsc", 0, U32(1) + U32(0) + U32(10) + U32(1));
  check("first chunk 0", b, false, 0);
  Tables c;
  c.stsc = FB("stsc", 0, U32(2) + U32(1) + U32(10) + U32(1) + U32(1) + U32(5) + U32(1));
  check("first chunks not increasing", c, false, 0);
  Tables c2;  // an entry past the last chunk describes no chunk, whatever it gives
  c2.stsc = FB("stsc", 0, U32(3) + U32(1) + U32(10) + U32(1) + U32(4) + U32(0) + U32(1) + U32(9) + U32(0) + U32(1));
  check("0 samples per chunk past the last chunk", c2, true, 30);
  Tables d;
  d.stsz = FB("stsz", 0, U32(0) + U32(1000) + U32(5) + U32(6));
  check("count above the entries", d, true, 2);
  Tables e;
  e.stco = FB("stco", 0, U32(2) + U32(1000) + U32(5000));
  check("chunk past the offset table", e, true, 20);
  Tables f;
  f.stco = FB("stco", 0, U32(5) + U32(1000));
  check("offset table not taken", f, false, 0);
  Tables g;
  g.stsz = FB("stsz", 0, U32(0xFFFFFFF0) + U32(30));
  check("samples of 4 GiB", g, false, 0);
  {
    Tree tree(g.File());
    TrackReader track(*tree.boxes, tree.in);
    EXPECT_FALSE(track.Init()) << "a sample of 4 GiB lies outside the file";
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(track.SeekSample(1));
    EXPECT_FALSE(track.ReadSample(bytes));
  }
  Tables h;
  h.entry = B("mp4a", Bytes(28, 0));
  check("no esds", h, false, 0);
}

// Files the reader must refuse: fragmented ones (empty tables, samples in
// 'moof' boxes) and ones with no AAC track. Init fails and no sample is offered.
TEST(TrackReader, RefusesFragmentedAndNonAacFiles) {
  struct Case {
    std::string name;
    Bytes file;
  };
  std::vector<Case> cases;
  {
    Tables t;  // the tables of ffmpeg's fragmented files: all empty
    t.stts = FB("stts", 0, U32(0));
    t.stsc = FB("stsc", 0, U32(0));
    t.stsz = FB("stsz", 0, U32(0) + U32(0));
    t.stco = FB("stco", 0, U32(0));
    Bytes moof = B("moof", FB("mfhd", 0, U32(1)) +
                               B("traf", FB("tfhd", 0x020000, U32(1)) + FB("trun", 0x000201, U32(2) + U32(100) + U32(110))));
    Bytes moov = B("moov", t.Trak() + B("mvex", FB("trex", 0, U32(1) + U32(1) + U32(1024) + U32(0) + U32(0))));
    cases.push_back({"hand-made fragmented", moov + moof + B("mdat", Bytes(210, 'm'))});
  }
  struct File {
    const char* name;
    bool fixture;
  } files[] = {{"frag_stereo_44100.m4a", true}, {"ac3.m4a", false}, {"opus.m4a", false}, {"flac.m4a", false}};
  for (const File& f : files) {
    Bytes bytes;
    if (LoadFile(f.fixture ? FixturePath(f.name) : VectorPath(f.name), bytes)) cases.push_back({f.name, bytes});
  }
  for (const Case& c : cases) {
    Tree tree(c.file);
    ASSERT_NE(nullptr, tree.boxes) << c.name;
    TrackReader track(*tree.boxes, tree.in);
    EXPECT_FALSE(track.Init()) << c.name;
    EXPECT_EQ(0u, track.GetSampleCount()) << c.name;
    EXPECT_FALSE(track.SeekSample(1)) << c.name;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(track.ReadSample(bytes)) << c.name;
  }
  if (cases.size() < 5) std::printf("note: fixtures or vectors missing, %zu of 5 cases ran\n", cases.size());
}

// An 'mvex' box announces fragments: with a 'moof' in the file, the file is
// fragmented and refused, the 'mvex' named; with none and the units in the
// tables of 'moov', the track is read from them (an 'mvex' of a 'trex', of an
// 'mehd' and a 'trex', or empty); with none and no chunk in the tables (an
// initialisation segment), refused as fragmented, in words that say so.
TEST(TrackReader, ReadsTheTablesOfAFileThatAnnouncesFragmentsItDoesNotHold) {
  const Bytes trex = FB("trex", 0, U32(1) + U32(1) + U32(1024) + U32(0) + U32(0));
  const Bytes mehd = FB("mehd", 0, U32(30720));
  const Bytes moof = B("moof", FB("mfhd", 0, U32(1)) + B("traf", FB("tfhd", 0x020000, U32(1))));
  Tables empty;
  empty.stts = FB("stts", 0, U32(0));
  empty.stsc = FB("stsc", 0, U32(0));
  empty.stsz = FB("stsz", 0, U32(0) + U32(0));
  empty.stco = FB("stco", 0, U32(0));
  const Tables whole;
  // 'mvex' after the track: at byte 8 + the track's size.
  const std::string at = std::to_string(8 + whole.Trak().size());
  const struct {
    const char* name;
    Bytes file;
    HRESULT code;
    std::string words;
  } cases[] = {
      {"mvex{trex}", B("moov", whole.Trak() + B("mvex", trex)) + B("mdat", Bytes(12000, 'm')), S_OK, ""},
      {"mvex{mehd,trex}", B("moov", whole.Trak() + B("mvex", mehd + trex)) + B("mdat", Bytes(12000, 'm')), S_OK, ""},
      {"an empty mvex", B("moov", whole.Trak() + B("mvex", "")) + B("mdat", Bytes(12000, 'm')), S_OK, ""},
      {"mvex{trex} and a moof", B("moov", whole.Trak() + B("mvex", trex)) + moof + B("mdat", Bytes(12000, 'm')),
       KV_E_FILETYPENOTSUPPORTED,
       "a fragmented MP4 file ('mvex' at byte " + at + "), which is not taken: its units lie in fragments, which are "
       "not read, and its fragments hold file offsets a rewrite does not follow"},
      {"mvex{trex} and no chunk", B("moov", empty.Trak() + B("mvex", trex)), KV_E_FILETYPENOTSUPPORTED,
       "a fragmented MP4 file ('mvex' at byte " + std::to_string(8 + empty.Trak().size()) +
           ", and no fragment), which is not taken: the tables of its 'moov' list no unit, and its units lie in "
           "fragments outside it, which are not read"},
  };
  for (const auto& c : cases) {
    Tree tree(c.file);
    ASSERT_NE(nullptr, tree.boxes) << c.name;
    TrackReader track(*tree.boxes, tree.in);
    const bool read = track.Init();
    EXPECT_EQ(c.code == S_OK || c.name == std::string("mvex{trex} and a moof"), read) << c.name;
    const TrackVerdict verdict = JudgeTrackFile(tree.boxes, &track, read, {}, BoxFault());
    EXPECT_EQ(c.code, verdict.code) << c.name;
    EXPECT_EQ(c.words, Utf8(verdict.why)) << c.name;
    EXPECT_EQ(read ? 30u : 0u, track.GetSampleCount()) << c.name;
  }
}

// The count is what every table lists (sizes, chunk runs, durations), up to
// the first sample whose bytes are not wholly inside the file; the samples
// after it are reported as missing. Tables that claim billions of samples in
// a small file give no more than the file holds.
TEST(TrackReader, CountBoundedByEveryTableAndByTheFile) {
  struct Case {
    const char* name;
    Tables t;
    size_t cut;        // bytes of the file kept (0: all)
    uint64_t count;    // samples offered; UINT64_MAX: the room after offset 1000 in 100-byte samples
    uint64_t missing;  // UINT64_MAX: 0xFFFFFFFE less the count
  };
  const Bytes hugeRuns = FB("stsc", 0, U32(2) + U32(1) + U32(0x7FFFFFFF) + U32(1) + U32(2) + U32(0x7FFFFFFF) + U32(1));
  const Bytes hugeFixedSizes = FB("stsz", 0, U32(100) + U32(0xFFFFFFFF));
  std::vector<Case> cases;
  {
    Case c{"time table lists fewer", Tables(), 0, 24, 0};
    c.t.stts = FB("stts", 0, U32(1) + U32(24) + U32(1024));
    cases.push_back(c);
  }
  {
    Case c{"billions in sizes and runs, 24 in the time table", Tables(), 0, 24, 0};
    c.t.stsz = hugeFixedSizes;
    c.t.stsc = hugeRuns;
    c.t.stco = FB("stco", 0, U32(2) + U32(1000) + U32(5000));
    c.t.stts = FB("stts", 0, U32(1) + U32(24) + U32(1024));
    cases.push_back(c);
  }
  {
    Case c{"billions in every table", Tables(), 0, UINT64_MAX, UINT64_MAX};
    c.t.stsz = hugeFixedSizes;
    c.t.stsc = hugeRuns;
    c.t.stco = FB("stco", 0, U32(2) + U32(1000) + U32(5000));
    c.t.stts = FB("stts", 0, U32(1) + U32(0xFFFFFFFF) + U32(1024));
    cases.push_back(c);
  }
  // Chunk 3 starts at 9000 and holds samples 21-30 of 120-129 bytes: 500
  // bytes of it hold four (486 bytes).
  cases.push_back(Case{"file cut inside the third chunk", Tables(), 9500, 24, 6});
  cases.push_back(Case{"file cut before the first chunk", Tables(), 999, 0, 30});
  {
    Case c{"third chunk past the end", Tables(), 0, 20, 10};
    c.t.stco = FB("stco", 0, U32(3) + U32(1000) + U32(5000) + U32(900000));
    cases.push_back(c);
  }
  {
    // Three 5000-byte samples over one range: each lies in the file, and
    // is offered (the decoder takes or refuses it).
    Case c{"chunks over one range", Tables(), 0, 3, 0};
    c.t.stsz = FB("stsz", 0, U32(5000) + U32(3));
    c.t.stsc = FB("stsc", 0, U32(1) + U32(1) + U32(1) + U32(1));
    c.t.stco = FB("stco", 0, U32(3) + U32(1000) + U32(1000) + U32(1000));
    cases.push_back(c);
  }
  // One sample a chunk, the second running over the others to the end of
  // the file: every sample lies in it; a byte longer, it passes the end of
  // the file, which is cut there.
  for (uint32_t over = 0; over < 2; ++over) {
    Case c{over ? "a sample over the samples after it and past the end" : "a sample over the samples after it",
           Tables(), 0, over ? 1u : 30u, over ? 29u : 0u};
    const auto tables = [&c](uint32_t second) {
      Bytes runs, sizes;
      for (uint32_t i = 0; i < 30; ++i) runs += U32(1000 + 100 * i), sizes += U32(i == 1 ? second : 100);
      c.t.stsz = FB("stsz", 0, U32(0) + U32(30) + sizes);
      c.t.stsc = FB("stsc", 0, U32(1) + U32(1) + U32(1) + U32(1));
      c.t.stco = FB("stco", 0, U32(30) + runs);
    };
    tables(100);
    tables(uint32_t(c.t.File().size() - 1100 + over));
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.t.File();
    if (c.cut) file.resize(c.cut);
    if (c.count == UINT64_MAX) c.count = (file.size() - 1000) / 100;
    if (c.missing == UINT64_MAX) c.missing = 0xFFFFFFFEu - c.count;
    Tree tree(file);
    ASSERT_NE(nullptr, tree.boxes);
    TrackReader track(*tree.boxes, tree.in);
    EXPECT_EQ(c.count != 0, track.Init());
    EXPECT_EQ(c.count, track.GetSampleCount());
    EXPECT_EQ(c.missing, track.GetMissingSampleCount());
    std::vector<uint8_t> bytes;
    if (c.count) {
      ASSERT_TRUE(track.SeekSample(uint32_t(c.count)));
      EXPECT_TRUE(track.ReadSample(bytes)) << "the last sample offered lies inside the file";
      EXPECT_EQ(track.GetCurrentSampleSize(), bytes.size());
    }
    EXPECT_FALSE(track.SeekSample(uint32_t(c.count + 1)));
    EXPECT_FALSE(track.ReadSample(bytes));
  }
}

// The duration is the time table's for the samples every table lists, never
// what the time table claims beyond them (a first entry of 0xFFFFFFFF
// samples, more durations than samples); a file that ends inside a chunk
// keeps that length, its data ending at the first sample it does not hold,
// and the words name that sample, its time and what is missing.
TEST(TrackReader, DurationOfTheTimeTableDataEndOfTheFile) {
  struct Case {
    const char* name;
    Bytes stts;
    size_t cut;  // the file's length; 0: whole
    uint32_t samples;
    uint64_t duration;
    uint64_t dataEnd;
    const wchar_t* words;  // DescribeCut
  };
  const Case cases[] = {
      {"whole", FB("stts", 0, U32(1) + U32(30) + U32(1024)), 0, 30, 30 * 1024, 30 * 1024, L""},
      {"first entry 0xFFFFFFFF", FB("stts", 0, U32(2) + U32(0xFFFFFFFFu) + U32(1024) + U32(5) + U32(7)), 0, 30,
       30 * 1024, 30 * 1024, L""},
      {"durations past the samples", FB("stts", 0, U32(2) + U32(29) + U32(1024) + U32(1000) + U32(2048)), 0, 30,
       29 * 1024 + 2048, 29 * 1024 + 2048, L""},
      // Chunk 2 starts at 5000: its samples 11 and 12 (110 + 111 bytes) end before 5230, sample 13 does not.
      // The media time scale is 44,100 (Tables): 12,288 ticks are 0.279 s.
      {"cut in chunk 2", FB("stts", 0, U32(1) + U32(30) + U32(1024)), 5230, 12, 30 * 1024, 12 * 1024,
       L"the file is cut: its data ends before unit 13 of 30, at 0.279 s of the track; 18 units missing (0.418 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t;
    t.stts = c.stts;
    Bytes file = t.File();
    if (c.cut) file.resize(c.cut);
    Tree tree(file);
    TrackReader track(*tree.boxes, tree.in);
    ASSERT_TRUE(track.Init());
    EXPECT_EQ(c.samples, track.GetSampleCount());
    EXPECT_EQ(c.duration, track.GetDuration());
    EXPECT_EQ(c.dataEnd, track.GetDataEndTime());
    EXPECT_EQ(c.cut != 0, track.IsCut());
    EXPECT_EQ(std::wstring(c.words), track.DescribeCut());
  }
}
