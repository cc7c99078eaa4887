// The size pass, the box writer and copier, the track writer and the checked
// rewrite with its backup name; the audio file writer's gapless comment.
#include "mp4_test_util.h"

#include <sys/stat.h>

#include <cstdio>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "audiofilewriter.h"
#include "boxes.h"
#include "boxtree.h"
#include "boxwriter.h"
#include "factories.h"
#include "fileio.h"
#include "preparewrite.h"
#include "rewrite.h"
#include "textencoding.h"
#include "trackwriter.h"

using namespace mp4test;
using namespace fileutil;

namespace {

// A seekable sink that keeps nothing and may refuse bytes after a limit.
class SinkBuffer : public std::streambuf {
 public:
  explicit SinkBuffer(uint64_t limit = UINT64_MAX) : limit_(limit) {}
  uint64_t position = 0, end = 0;

 protected:
  int_type overflow(int_type c) override {
    if (position >= limit_) return traits_type::eof();
    ++position;
    if (position > end) end = position;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    std::streamsize ok = 0;
    while (ok < n && overflow(0) != traits_type::eof()) ++ok;
    return ok;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode) override {
    int64_t base = way == std::ios_base::beg ? 0 : way == std::ios_base::cur ? int64_t(position) : int64_t(end);
    position = uint64_t(base + off);
    return pos_type(off_type(position));
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode m) override { return seekoff(off_type(p), std::ios_base::beg, m); }

 private:
  uint64_t limit_;
};

template <class T>
T* Own(BoxList& list, T* box) {
  list.push_back(box);
  return box;
}

struct OwnedList {
  BoxList boxes;
  ~OwnedList() { DeleteBoxes(boxes); }
};

// 'ftyp', 'moov' with an 'mvhd' and an unknown box of `extra` bytes, a 'free'
// box of `freeSize`, then 'mdat', as read from a file.
void ReadLayout(OwnedList& t, uint64_t freeSize, uint64_t moovGrowth) {
  FileTypeBox* ftyp = Own(t.boxes, new FileTypeBox());
  for (const char* b : {"M4A ", "mp42", "isom"}) ftyp->AddBrand(FourCC(b));
  MoovBox* moov = Own(t.boxes, new MoovBox());
  moov->AddChild(new MovieHeaderBox());
  if (moovGrowth) {
    FreeBox* added = new FreeBox();
    added->SetSize(moovGrowth);
    moov->AddChild(added);
  }
  uint64_t at = 28 + 116;
  FreeBox* free = Own(t.boxes, new FreeBox());
  free->SetSize(freeSize);
  free->SetOffset(at);
  MediaDataBox* mdat = Own(t.boxes, new MediaDataBox());
  mdat->SetOffset(at + freeSize);
  mdat->SetSize(5000);
  mdat->SetHeaderSize(8);
  mdat->SetWriteOffset(at + freeSize);
  mdat->SetWriteSize(5000);
}

// The end of the last box as the pass placed it.
uint64_t pass_total(BoxList& boxes) { return boxes.back()->GetWriteOffset() + boxes.back()->GetWriteSize(); }

}  // namespace

TEST(PrepareWrite, InPlaceOrCopy) {
  struct Row {
    const char* name;
    uint64_t freeSize;  // 0: no free box
    uint64_t growth;
    bool copy;
    uint64_t shift;
    uint64_t freeAfter;
  } rows[] = {
      {"ftyp, moov, mdat: no free box, 'moov' keeps its size: the media data stays", 0, 0, false, 0, 0},
      {"no free box, 'moov' grows by 10: the media data moves", 0, 10, true, 10, 0},
      {"free of 1000 absorbs 200", 1000, 200, false, 0, 800},
      {"992 leaves the bare header", 1000, 992, false, 0, 8},
      {"993 does not fit", 1000, 993, true, 993, 1000},
  };
  for (const Row& r : rows) {
    OwnedList t;
    ReadLayout(t, r.freeSize ? r.freeSize : 8, r.growth);
    if (!r.freeSize) {
      // Drop the free box: 'mdat' follows 'moov' directly.
      IBox* free = *std::next(t.boxes.begin(), 2);
      t.boxes.remove(free);
      delete free;
      t.boxes.back()->SetOffset(144);
      t.boxes.back()->SetWriteOffset(144);
    }
    PrepareWrite pass(t.boxes);
    pass.Run();
    EXPECT_EQ(r.copy, pass.NeedsCopy()) << r.name;
    EXPECT_EQ(r.shift, pass.GetMediaDataShift()) << r.name;
    EXPECT_EQ(0u, t.boxes.front()->GetWriteOffset()) << r.name;
    EXPECT_EQ(28u, t.boxes.front()->GetWriteSize()) << r.name;
    EXPECT_EQ(28u, (*std::next(t.boxes.begin()))->GetWriteOffset()) << r.name;
    EXPECT_EQ(116u + r.growth, (*std::next(t.boxes.begin()))->GetWriteSize()) << r.name;
    if (r.freeSize) {
      EXPECT_EQ(r.freeAfter, (*std::next(t.boxes.begin(), 2))->GetWriteSize()) << r.name;
    }
    EXPECT_EQ(pass.GetTotalSize(), t.boxes.back()->GetWriteOffset() + t.boxes.back()->GetWriteSize()) << r.name;
  }
  // Once the media data had to move, a later pass places it where the boxes
  // before it end (the room before it as it stands): back where it lies when
  // 'moov' shrinks back to its old size, and nothing moves.
  OwnedList t;
  ReadLayout(t, 1000, 993);
  PrepareWrite first(t.boxes);
  first.Run();
  EXPECT_TRUE(first.NeedsCopy());
  BoxList* moovChildren = ChildrenOf(**std::next(t.boxes.begin()));
  delete moovChildren->back();  // 'moov' shrinks back to its old size
  moovChildren->pop_back();
  PrepareWrite second(t.boxes);
  second.Run();
  EXPECT_FALSE(second.NeedsCopy());
  EXPECT_EQ(0u, second.GetMediaDataShift());
  EXPECT_EQ(1000u, (*std::next(t.boxes.begin(), 2))->GetWriteSize());
  // The same pass run again sizes the tree afresh, to the same sizes.
  second.Run();
  EXPECT_FALSE(second.NeedsCopy());
  EXPECT_EQ(pass_total(t.boxes), second.GetTotalSize());
}

TEST(PrepareWrite, FixedAndContentSizes) {
  struct Row {
    const char* name;
    IBox* box;
    uint64_t size;
  };
  ID3v2MetaBox* id32 = new ID3v2MetaBox();
  MediaHandlerReferenceBox* hdlr = new MediaHandlerReferenceBox();
  hdlr->InitMetadataHandler();
  MoovBox* moov = new MoovBox();
  moov->AddChild(new MovieHeaderBox());
  TitlAssetBox* titl = new TitlAssetBox();
  DataBox1* data = new DataBox1();
  data->payload = {'a', 'b', 'c'};
  ElementaryStreamDescriptorBox* esdsBox = new ElementaryStreamDescriptorBox();
  esds::ElementaryStreamDescriptor* es = new esds::ElementaryStreamDescriptor();
  es->Set(0x40, 5, 0, 0, 0, 0, {0x12, 0x10});
  esdsBox->SetDescriptor(es);
  Row rows[] = {{"ID32 without a tag", id32, 14},  {"metadata hdlr", hdlr, 34}, {"moov with mvhd", moov, 116},
                {"empty titl", titl, 14},         {"data of 3 bytes", data, 19}, {"AAC esds", esdsBox, 51},
                {"tkhd", new TrackHeaderBox(), 92}, {"mdhd", new MediaHeaderBox(), 32}, {"smhd", new SoundMediaInfoHeaderBox(), 16}};
  OwnedList t;
  for (const Row& r : rows) t.boxes.push_back(r.box);
  PrepareWrite pass(t.boxes);
  pass.Run();
  uint64_t offset = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(r.size, r.box->GetWriteSize()) << r.name;
    EXPECT_EQ(offset, r.box->GetWriteOffset()) << r.name;
    offset += r.size;
  }
  // Written, every box comes out at its size.
  std::stringstream out;
  BoxWriter writer(out, t.boxes, 0);
  EXPECT_EQ(offset, writer.Write());
  EXPECT_TRUE(writer.Succeeded());
  EXPECT_EQ(offset, out.str().size());
  // The 'titl' box: v/f and language only.
  EXPECT_EQ(U32(14) + "titl" + U32(0) + U16(0), out.str().substr(14 + 34 + 116, 14));
}

TEST(BoxWriter, HeadersShiftsAndCounts) {
  OwnedList t;
  ChunkOffsetBox* stco = Own(t.boxes, new ChunkOffsetBox());
  stco->AddChunkOffset(100);
  stco->AddChunkOffset(200);
  SampleDescriptionBox* stsd = Own(t.boxes, new SampleDescriptionBox());
  stsd->AddChild(new Mpeg4AudioSampleEntry());
  FreeBox* free = Own(t.boxes, new FreeBox());
  free->SetSize(8);
  UnknownBox* big = Own(t.boxes, new UnknownBox(FourCC("abcd")));
  big->SetSize(0xFFFFFFFFull);
  big->SetHeaderSize(8);
  UnknownBox* huge = Own(t.boxes, new UnknownBox(FourCC("wxyz")));
  huge->SetSize(0x100000000ull);
  huge->SetHeaderSize(16);
  PrepareWrite pass(t.boxes);
  pass.Run();
  // The in-place writer only passes over the unknown contents.
  SinkBuffer sink;
  std::ostream out(&sink);
  BoxWriter writer(out, t.boxes, 993);
  uint64_t n = writer.Write();
  EXPECT_TRUE(writer.Succeeded());
  EXPECT_EQ(pass.GetTotalSize(), n);
  // The shift goes into the output only: the tree keeps what it was read
  // with, so that a second write (the write proper after a run that plans
  // its bytes) gives the same bytes.
  EXPECT_EQ(100u, stco->GetChunkOffset(0));
  EXPECT_EQ(200u, stco->GetChunkOffset(1));
  EXPECT_EQ(0u, stsd->entryCount);
  // The same with real bytes for the small boxes.
  OwnedList s;
  ChunkOffsetBox* back = Own(s.boxes, new ChunkOffsetBox());
  back->AddChunkOffset(5000);
  SampleDescriptionBox* d = Own(s.boxes, new SampleDescriptionBox());
  d->AddChild(new Mpeg4AudioSampleEntry());
  FreeBox* f = Own(s.boxes, new FreeBox());
  f->SetSize(8);
  PrepareWrite p2(s.boxes);
  p2.Run();
  std::stringstream bytes;
  BoxWriter w2(bytes, s.boxes, uint64_t(0) - 993);  // the media data moved back
  w2.Write();
  EXPECT_EQ(U32(20) + "stco" + U32(0) + U32(1) + U32(4007), bytes.str().substr(0, 20));
  std::stringstream again;
  BoxWriter w3(again, s.boxes, uint64_t(0) - 993);
  w3.Write();
  EXPECT_EQ(bytes.str(), again.str());
  EXPECT_EQ(U32(52) + "stsd" + U32(0) + U32(1), bytes.str().substr(20, 16));
  EXPECT_EQ(U32(8) + "free", bytes.str().substr(72));
}

TEST(BoxWriter, ReportsAFailingStream) {
  OwnedList t;
  MoovBox* moov = Own(t.boxes, new MoovBox());
  moov->AddChild(new MovieHeaderBox());
  PrepareWrite pass(t.boxes);
  pass.Run();
  SinkBuffer refusing(50);
  std::ostream out(&refusing);
  BoxWriter writer(out, t.boxes, 0);
  writer.Write();
  EXPECT_FALSE(writer.Succeeded());
}

TEST(BoxCopy, CopiesContentsFromTheSource) {
  Bytes source = B("abcd", Bytes(4992, 'h')) + B("mdat", Bytes(9992, 'm')) + B("abcd", "1") + B("wxyz", "22") +
                 B("uuid", Hex("00112233445566778899aabbccddeeff") + "content");
  Tree tree(source, GetMetaFactory());
  ASSERT_TRUE(tree.boxes);
  // Drop the 5000 leading bytes' boxes: the copy starts with 'mdat'.
  while (tree.boxes->front()->GetType() != FourCC("mdat")) {
    delete tree.boxes->front();
    tree.boxes->pop_front();
  }
  PrepareWrite pass(*tree.boxes);
  pass.Run();
  EXPECT_TRUE(pass.NeedsCopy());
  std::istringstream in(source);
  std::stringstream out;
  BoxCopy copy(out, in, *tree.boxes, pass.GetTrailerMove());
  copy.Write();
  EXPECT_TRUE(copy.Succeeded());
  EXPECT_EQ(source.substr(5000), out.str());
  // A source that ends early fails the copy.
  std::istringstream cut(source.substr(0, 9000));
  std::stringstream out2;
  BoxCopy shortCopy(out2, cut, *tree.boxes, 0);
  shortCopy.Write();
  EXPECT_FALSE(shortCopy.Succeeded());
}

// The boxes a track writer fills: 'moov' with 'mvhd' and one sound track
// whose sample entry says `entryRate` (its 16.16 field), and 'mdat'.
namespace {
struct MinimalTrack {
  explicit MinimalTrack(uint32_t entryRate) {
    MoovBox* moov = Own(t.boxes, new MoovBox());
    mvhd = new MovieHeaderBox();
    moov->AddChild(mvhd);
    TrakBox* trak = new TrakBox();
    moov->AddChild(trak);
    tkhd = new TrackHeaderBox();
    trak->AddChild(tkhd);
    MdiaBox* mdia = new MdiaBox();
    trak->AddChild(mdia);
    mdhd = new MediaHeaderBox();
    mdia->AddChild(mdhd);
    MinfBox* minf = new MinfBox();
    mdia->AddChild(minf);
    StblBox* stbl = new StblBox();
    minf->AddChild(stbl);
    stts = new TimeToSampleBox();
    SampleDescriptionBox* stsd = new SampleDescriptionBox();
    Mpeg4AudioSampleEntry* mp4a = new Mpeg4AudioSampleEntry();
    mp4a->sampleRate = entryRate << 16;
    stsd->AddChild(mp4a);
    stsz = new SampleSizeBox();
    stsc = new SampleToChunkBox();
    stco = new ChunkOffsetBox();
    for (IBox* b : std::initializer_list<IBox*>{stts, stsd, stsz, stsc, stco}) stbl->AddChild(b);
    mdat = Own(t.boxes, new MediaDataBox());
  }
  OwnedList t;
  MovieHeaderBox* mvhd;
  TrackHeaderBox* tkhd;
  MediaHeaderBox* mdhd;
  TimeToSampleBox* stts;
  SampleSizeBox* stsz;
  SampleToChunkBox* stsc;
  ChunkOffsetBox* stco;
  MediaDataBox* mdat;
};
}  // namespace

TEST(TrackWriter, TablesAndDurations) {
  MinimalTrack track(44100);
  OwnedList& t = track.t;
  MovieHeaderBox* mvhd = track.mvhd;
  TrackHeaderBox* tkhd = track.tkhd;
  MediaHeaderBox* mdhd = track.mdhd;
  TimeToSampleBox* stts = track.stts;
  SampleSizeBox* stsz = track.stsz;
  SampleToChunkBox* stsc = track.stsc;
  ChunkOffsetBox* stco = track.stco;
  MediaDataBox* mdat = track.mdat;
  std::ostringstream out;
  TrackWriter writer(t.boxes, out, 102400);
  ASSERT_TRUE(writer.Init());
  ASSERT_EQ(1u, stsc->entries.size());
  EXPECT_EQ(1u, stsc->entries[0].samplesPerChunk);
  EXPECT_EQ(102400u, out.str().size());
  EXPECT_TRUE(writer.WriteSample(std::vector<uint8_t>(200, 1), 1024));
  EXPECT_TRUE(writer.WriteSample(std::vector<uint8_t>(180, 2), 1024));
  EXPECT_TRUE(writer.WriteSample(std::vector<uint8_t>(210, 3), 1024));
  ASSERT_EQ(1u, stts->entries.size());
  EXPECT_EQ(3u, stts->entries[0].sampleCount);
  EXPECT_EQ((std::vector<uint32_t>{200, 180, 210}), stsz->sizes);
  EXPECT_EQ(3u, stsz->sampleCount);
  EXPECT_EQ((std::vector<uint32_t>{102400, 102600, 102780}), stco->offsets);
  EXPECT_EQ(590u, mdat->payloadLength);
  writer.WriteSample(std::vector<uint8_t>(10, 4), 512);
  writer.WriteSample(std::vector<uint8_t>(10, 5), 1024);
  ASSERT_EQ(3u, stts->entries.size());
  EXPECT_EQ(512u, stts->entries[1].sampleDelta);
  EXPECT_EQ(1u, stts->entries[2].sampleCount);
  writer.Finish();
  // Without an edit list the movie lasts as long as the media, to the sample.
  EXPECT_EQ(44100u, mvhd->timescale);
  EXPECT_EQ(4u * 1024 + 512, mvhd->duration);
  EXPECT_EQ(mvhd->duration, tkhd->duration);
  EXPECT_EQ(1u, tkhd->trackId);
  EXPECT_EQ(44100u, mdhd->timescale);
  EXPECT_EQ(4u * 1024 + 512, mdhd->duration);
  EXPECT_EQ(102392u, mdat->GetOffset());
  EXPECT_EQ(610u + 8, mdat->GetSize());
  EXPECT_EQ(mdat->GetSize(), mdat->GetWriteSize());

  // A tree without 'mvhd' is refused before anything is written.
  OwnedList u;
  Own(u.boxes, new MediaDataBox());
  std::ostringstream none;
  TrackWriter refused(u.boxes, none, 100);
  EXPECT_FALSE(refused.Init());
  EXPECT_TRUE(none.str().empty());
}

// The media time scale is the output rate, also where the sample entry's 16.16
// field cannot hold it (88.2 and 96 kHz: the entry says 0, or the rate's low
// 16 bits): given to the writer, it counts the media and the movie; an SBR
// stream's media counts at half of it. The movie, without an edit list,
// lasts as long as the media.
TEST(TrackWriter, OutputRateBeyondTheSampleEntrysField) {
  struct Case {
    const char* name;
    uint32_t entryRate, givenRate, timeUnit;
    uint32_t mediaScale, movieScale;
  };
  const Case cases[] = {
      {"the entry's rate", 48000, 0, 1, 48000, 48000},
      {"88.2 kHz, the entry 0", 0, 88200, 1, 88200, 88200},
      {"88.2 kHz, the entry's low 16 bits", 88200 & 0xFFFF, 88200, 1, 88200, 88200},
      {"96 kHz SBR output", 0, 96000, 2, 48000, 96000},
  };
  for (const Case& c : cases) {
    MinimalTrack track(c.entryRate);
    std::ostringstream out;
    TrackWriter writer(track.t.boxes, out, 64, c.timeUnit);
    if (c.givenRate) writer.SetSampleRate(c.givenRate);
    ASSERT_TRUE(writer.Init()) << c.name;
    for (int n = 0; n < 3; ++n) writer.WriteSample(std::vector<uint8_t>(10, 1), 2048);
    writer.Finish();
    EXPECT_EQ(c.mediaScale, track.mdhd->timescale) << c.name;
    EXPECT_EQ(3u * 2048 / c.timeUnit, track.mdhd->duration) << c.name;
    EXPECT_EQ(c.movieScale, track.mvhd->timescale) << c.name;
    EXPECT_EQ(3u * 2048, track.mvhd->duration) << c.name;
    EXPECT_EQ(track.mvhd->duration, track.tkhd->duration) << c.name;
  }
}

// The reading factories keep edit lists as unknown boxes (the read road
// counts every sample); this one parses them.
class EditListFactory : public FourCCFactory {
 public:
  EditListFactory() { RegisterBoxes(); }
  void RegisterBoxes() override {
    Add(new MoovBox());
    Add(new TrakBox());
    Add(new EdtsBox());
    Add(new EditListBox());
  }
};

// Edit lists read and written in both layouts: version 0 with 32-bit fields,
// version 1 with 64-bit ones (kept when read so, chosen when a value needs it).
TEST(EditList, ReadWriteBothLayouts) {
  struct Case {
    const char* name;
    Bytes box;
    uint64_t duration;
    int64_t mediaTime;
  };
  const Case cases[] = {
      {"version 0", FB("elst", 0, U32(1) + U32(66150) + U32(2624) + U32(0x10000)), 66150, 2624},
      {"empty segment", FB("elst", 0, U32(1) + U32(1000) + U32(0xFFFFFFFF) + U32(0x10000)), 1000, -1},
      {"version 1", FB("elst", 1u << 24, U32(1) + U64(0x123456789ull) + U64(2624) + U32(0x10000)), 0x123456789ull, 2624},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = B("moov", B("trak", B("edts", c.box)));
    EditListFactory factory;
    Tree tree(file, &factory);
    EditListBox* elst = tree.Find<EditListBox>("elst");
    ASSERT_NE(elst, nullptr) << tree.Dump();
    ASSERT_EQ(1u, elst->entries.size());
    EXPECT_EQ(c.duration, elst->entries[0].segmentDuration);
    EXPECT_EQ(c.mediaTime, elst->entries[0].mediaTime);
    EXPECT_EQ(1, elst->entries[0].rateInteger);
    EXPECT_EQ(0, elst->entries[0].rateFraction);
    PrepareWrite pass(*tree.boxes);
    pass.Run();
    std::stringstream out;
    BoxWriter writer(out, *tree.boxes, 0);
    EXPECT_EQ(file.size(), writer.Write());
    EXPECT_EQ(file, out.str());
  }
  // A value past 32 bits takes the 64-bit layout.
  OwnedList t;
  EditListBox* wide = Own(t.boxes, new EditListBox());
  wide->entries.push_back(EditListEntry{0x100000000ull, 5, 1, 0});
  PrepareWrite pass(t.boxes);
  pass.Run();
  EXPECT_EQ(12u + 4 + 20, wide->GetWriteSize());
  std::stringstream out;
  BoxWriter writer(out, t.boxes, 0);
  writer.Write();
  EXPECT_EQ(FB("elst", 1u << 24, U32(1) + U64(0x100000000ull) + U64(5) + U32(0x10000)), out.str());
}

// With a presentation set, the track gets an edit list after its header that
// skips the priming samples and ends with the source, and the movie counts in
// output samples; the media keeps every sample. With a time unit of 2 (SBR)
// the media counts at half the output rate: its time scale, sample durations
// and the edit's start are halves (an odd priming starts a sample early),
// the edit's and the movie's durations stay in output samples. An odd rate
// cannot be halved and keeps a unit of 1.
TEST(TrackWriter, EditListSkipsPrimingAndPadding) {
  struct Case {
    uint32_t rate, timeUnit;
    uint64_t priming, length;
    int64_t wantStart;
    uint64_t wantLength;     // what the edit presents
    uint32_t wantMediaUnit;  // the media ticks a tick of the time scale is
  };
  const Case cases[] = {{44100, 1, 2624, 2000, 2624, 2000, 1},
                        {44100, 1, 2624, 2500, 2624, 5120 - 2624, 1},
                        {44100, 1, 0, 5120, 0, 5120, 1},
                        {44100, 2, 3162, 1000, 1581, 1000, 2},
                        {44100, 2, 3162, 4000, 1581, 5120 - 3162, 2},
                        {44100, 2, 3163, 1000, 1581, 1000, 2},
                        {11025, 2, 2624, 2000, 2624, 2000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, unit " + std::to_string(c.timeUnit) + ", priming " +
                 std::to_string(c.priming) + ", length " + std::to_string(c.length));
    OwnedList t;
    MoovBox* moov = Own(t.boxes, new MoovBox());
    MovieHeaderBox* mvhd = new MovieHeaderBox();
    moov->AddChild(mvhd);
    TrakBox* trak = new TrakBox();
    moov->AddChild(trak);
    TrackHeaderBox* tkhd = new TrackHeaderBox();
    trak->AddChild(tkhd);
    MdiaBox* mdia = new MdiaBox();
    trak->AddChild(mdia);
    MediaHeaderBox* mdhd = new MediaHeaderBox();
    mdia->AddChild(mdhd);
    MinfBox* minf = new MinfBox();
    mdia->AddChild(minf);
    StblBox* stbl = new StblBox();
    minf->AddChild(stbl);
    SampleDescriptionBox* stsd = new SampleDescriptionBox();
    Mpeg4AudioSampleEntry* mp4a = new Mpeg4AudioSampleEntry();
    mp4a->sampleRate = c.rate << 16;
    stsd->AddChild(mp4a);
    TimeToSampleBox* stts = new TimeToSampleBox();
    for (IBox* b : std::initializer_list<IBox*>{stts, stsd, new SampleSizeBox(), new SampleToChunkBox(),
                                                new ChunkOffsetBox()})
      stbl->AddChild(b);
    Own(t.boxes, new MediaDataBox());
    std::ostringstream out;
    TrackWriter writer(t.boxes, out, 1024, c.timeUnit);
    ASSERT_TRUE(writer.Init());
    EXPECT_EQ(c.wantMediaUnit, writer.GetTimeUnit());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(writer.WriteSample(std::vector<uint8_t>(100, 1), 1024));
    writer.SetPresentation(c.priming, c.length);
    writer.Finish();
    std::vector<uint32_t> types;
    for (IBox* b : trak->Children()) types.push_back(b->GetType().GetValue());
    ASSERT_EQ((std::vector<uint32_t>{FCC("tkhd"), FCC("edts"), FCC("mdia")}), types);
    EdtsBox* edts = dynamic_cast<EdtsBox*>(*std::next(trak->Children().begin()));
    ASSERT_NE(edts, nullptr);
    ASSERT_EQ(1u, edts->Children().size());
    EditListBox* elst = dynamic_cast<EditListBox*>(edts->Children().front());
    ASSERT_NE(elst, nullptr);
    ASSERT_EQ(1u, elst->entries.size());
    EXPECT_EQ(c.wantLength, elst->entries[0].segmentDuration);
    EXPECT_EQ(c.wantStart, elst->entries[0].mediaTime);
    EXPECT_EQ(1, elst->entries[0].rateInteger);
    EXPECT_EQ(c.rate, mvhd->timescale);
    EXPECT_EQ(c.wantLength, mvhd->duration);
    EXPECT_EQ(c.wantLength, tkhd->duration);
    EXPECT_EQ(c.rate / c.wantMediaUnit, mdhd->timescale);
    EXPECT_EQ(5u * 1024 / c.wantMediaUnit, mdhd->duration);
    ASSERT_EQ(1u, stts->entries.size());
    EXPECT_EQ(5u, stts->entries[0].sampleCount);
    EXPECT_EQ(1024u / c.wantMediaUnit, stts->entries[0].sampleDelta);
    // Finishing again replaces the edit list instead of adding one.
    writer.Finish();
    EXPECT_EQ(3u, trak->Children().size());
  }
}

TEST(Rewrite, KeepsTheUsersBackup) {
  Bytes file = B("ftyp", "M4A " + U32(0)) + B("moov", B("udta", "")) + B("mdat", Bytes(3000, 'm'));
  std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_bak.m4a");
  {
    std::ofstream(path, std::ios::binary) << file;
    std::ofstream(path + ".bak", std::ios::binary) << "mine";
  }
  std::wstring wide = Wide(path);
  BoxList* boxes = nullptr;
  {
    BoxReader reader(wide.c_str());
    boxes = reader.ReadBoxesForMetaWrite();
  }
  ASSERT_TRUE(boxes);
  RewriteResult result;
  EXPECT_EQ(S_OK, RewriteBoxFile(wide.c_str(), *boxes, true, &result));
  DeleteBoxList(boxes);
  EXPECT_FALSE(result.inPlace);
  EXPECT_EQ(Wide(path + ".vog-backup"), result.backupPath);
  Bytes back, mine;
  ASSERT_TRUE(LoadFile(path, back));
  EXPECT_EQ(file, back);
  ASSERT_TRUE(LoadFile(path + ".bak", mine));
  EXPECT_EQ("mine", mine);
  for (const char* ours : {".vog-backup", ".vog-partial", ".vog-undo", ".bak1"})
    EXPECT_FALSE(FileExists(Wide(path + ours).c_str())) << ours << ": our backup is removed after success";
  std::remove(path.c_str());
  std::remove((path + ".bak").c_str());
}

// Writes `file` as NAME in the fixture folder, reads it for a tag write and
// rewrites it unchanged: the file must come back byte for byte.
static void ExpectRewrittenAsItWas(const Bytes& file, const char* name) {
  std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/" + name);
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << file; }
  BoxList* boxes = nullptr;
  {
    BoxReader reader(Wide(path).c_str());
    boxes = reader.ReadBoxesForMetaWrite();
    EXPECT_TRUE(reader.Faults().empty()) << name;
  }
  ASSERT_TRUE(boxes) << name;
  RewriteResult result;
  EXPECT_EQ(S_OK, RewriteBoxFile(Wide(path).c_str(), *boxes, false, &result)) << name;
  std::string refusal;
  WideToUtf8(result.refusal, refusal);
  EXPECT_EQ("", refusal) << name;
  DeleteBoxList(boxes);
  Bytes back;
  ASSERT_TRUE(LoadFile(path, back)) << name;
  EXPECT_EQ(file, back) << name;
  std::remove(path.c_str());
}

// A meta box of QuickTime's layout (no version and flags, as phones and
// exiftool write it into moov) with a 'keys' table and its items is read
// whole and written back as it was, in either layout's neighbourhood.
TEST(Rewrite, KeepsAMetaOfQuickTimesLayout) {
  const Bytes hdlr = FB("hdlr", 0, U32(0) + "mdta" + U32(0) + U32(0) + U32(0));
  const Bytes keys = FB("keys", 0, U32(1) + B("mdta", "com.apple.quicktime.make"));
  const Bytes data = B("data", U32(1) + U32(0) + "Apple");
  const Bytes item = U32(uint32_t(8 + data.size())) + U32(1) + data;  // the item of key 1
  const Bytes file = B("ftyp", "M4A " + U32(0)) +
                     B("moov", B("meta", hdlr + keys + B("ilst", item)) +
                                   B("udta", FB("meta", 0, FB("hdlr", 0, U32(0) + "mdir" + Bytes(13, 0))))) +
                     B("mdat", "x");
  ExpectRewrittenAsItWas(file, "quicktime_meta.m4a");
}

// A meta box keeps the header form it had: an empty one of QuickTime's
// layout (8 bytes: no version and flags to read) or of the ISO one (12
// bytes), and one holding an item list without a handler, come back byte for
// byte, in the movie's user data and in the movie itself.
TEST(Rewrite, KeepsTheHeaderFormOfEveryMeta) {
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));
  const Bytes list = B("ilst", B("\xA9nam", B("data", U32(1) + U32(0) + "Title")));
  const struct {
    const char* name;
    Bytes meta;
  } cases[] = {
      {"meta8.m4a", B("meta", "")},
      {"meta12.m4a", FB("meta", 0, "")},
      {"meta_nohdlr.m4a", FB("meta", 0, list)},
      {"meta_qt_ilst.m4a", B("meta", list)},
  };
  for (const auto& c : cases) {
    ExpectRewrittenAsItWas(ftyp + B("moov", B("udta", c.meta)) + B("mdat", "x"), c.name);
    ExpectRewrittenAsItWas(ftyp + B("moov", c.meta + B("udta", c.meta)) + B("mdat", "x"), c.name);
  }
}

// A box keeps the header form it was read with: a 64-bit size (its 16-byte
// header) on every box that had one, 'moov' first or last, and a size of 0
// on an empty box ending its parent (a 'meta' ending a 'udta' or the movie);
// an unchanged rewrite gives the file back byte for byte. Changed, a 64-bit
// box keeps its form at its new size, and a box of size 0 that now holds
// content or has a box after it is written with its size, the tree read back
// as written.
TEST(Rewrite, KeepsTheHeaderFormOfEveryBox) {
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));
  const Bytes hdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));
  const Bytes list = B64("ilst", B64("\xA9nam", B64("data", U32(1) + U32(0) + "Title")));
  const Bytes moov64 = B64("moov", B64("udta", B64("meta", U32(0) + B64("hdlr", hdlr.substr(8)) + list)));
  const Bytes zero = U32(0) + "meta";
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"wide_first.m4a", ftyp + moov64 + B64("free", Bytes(8, '\0')) + B64("mdat", "x")},
      {"wide_last.m4a", ftyp + B64("mdat", "x") + moov64},
      {"zero_udta.m4a", ftyp + B("moov", B("udta", zero)) + B("mdat", "x")},
      {"zero_udta_after.m4a", ftyp + B("moov", B("udta", FB("meta", 0, hdlr + B("ilst", "")) + zero)) + B("mdat", "x")},
      {"zero_moov.m4a", ftyp + B("moov", B("udta", "") + zero) + B("mdat", "x")},
  };
  for (const auto& c : cases) ExpectRewrittenAsItWas(c.file, c.name);

  // Changed: an item list put into the first empty meta box of size 0, and
  // a box added after the first meta box of 'moov' and of its 'udta'. The
  // file read back holds every box whole, no box of size 0 (an empty meta
  // box so sized takes its version and flags), and each box of the 64-bit
  // form (all but 'ftyp' and the added one) in that form.
  struct Change : BoxVisitor {
    void After(BoxList& children) {
      for (IBox* child : children)
        if (MetaBox* meta = dynamic_cast<MetaBox*>(child)) {
          if (meta->IsSizedToEnd() && !filled) {
            meta->AddChild(new IlstBox());
            filled = true;
          }
          FreeBox* after = new FreeBox();
          after->SetSize(8);
          children.push_back(after);
          break;
        }
      VisitChildren(children);
    }
    uint32_t Visit(MoovBox& box) override {
      After(box.Children());
      return 0;
    }
    uint32_t Visit(UdtaBox& box) override {
      After(box.Children());
      return 0;
    }
    bool filled = false;
    using BoxVisitor::Visit;
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/header_forms.m4a");
  for (const auto& c : cases) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file; }
    BoxList* boxes = nullptr;
    {
      BoxReader reader(Wide(path).c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    ASSERT_TRUE(boxes) << c.name;
    Change change;
    VisitBoxes(*boxes, change);
    RewriteResult result;
    EXPECT_EQ(S_OK, RewriteBoxFile(Wide(path).c_str(), *boxes, false, &result)) << c.name << ": " << Utf8(result.refusal);
    DeleteBoxList(boxes);
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back)) << c.name;
    const bool wide = c.file.find(U32(1) + "moov") != std::string::npos;
    Tree tree(back);
    ASSERT_TRUE(tree.boxes) << c.name;
    EXPECT_EQ(BoxFault::Kind::kNone, tree.endFault.kind) << c.name;
    uint64_t end = 0;
    WalkBoxTree(*tree.boxes, [&](IBox& box, unsigned depth) {
      EXPECT_FALSE(box.IsSizedToEnd()) << c.name << ": " << box.GetType() << " at " << box.GetOffset();
      if (box.GetType() != FourCC("mdat")) {  // (its content is not read)
        EXPECT_FALSE(box.IsIncomplete()) << c.name << ": " << box.GetType() << " at " << box.GetOffset();
      }
      if (wide && box.GetType() != FourCC("ftyp") && !(box.GetType() == FourCC("free") && box.GetSize() == 8)) {
        EXPECT_EQ(16u, box.GetHeaderSize()) << c.name << ": " << box.GetType() << " at " << box.GetOffset();
      }
      // An empty meta box sized takes its version and flags (AtomicParsley
      // reads no file holding an empty one of 8 bytes).
      if (box.GetType() == FourCC("meta") && ChildrenOf(box)->empty()) {
        EXPECT_EQ(12u, box.GetSize()) << c.name << ": the empty meta at " << box.GetOffset();
      }
      if (depth == 0) end = box.GetOffset() + box.GetSize();
    });
    EXPECT_EQ(back.size(), end) << c.name;
  }
  std::remove(path.c_str());
}

// The data boxes of an item list are written back byte for byte: their
// locales (exiftool's other languages), a type word with a version byte, a
// box too short for a locale, ffmpeg's copyright item.
TEST(Rewrite, KeepsEveryDataBoxAsItStands) {
  const Bytes hdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));
  const Bytes items = B("\xA9nam", B("data", U32(1) + U32(0) + "Title") + B("data", U32(1) + U32(0x1A41) + "Titre")) +
                      B("cprt", B("data", U32(1) + U32(0x00010000) + "(c)")) +
                      B("\xA9" "ART", B("data", U32(0x01000001) + U32(0) + "v1")) +
                      B("\xA9" "alb", B("data", U32(1))) + B("\xA9" "cmt", B("data", U32(1) + "ab"));
  const Bytes file = B("ftyp", "M4A " + U32(0)) + B("moov", B("udta", FB("meta", 0, hdlr + B("ilst", items)))) +
                     B("mdat", "x");
  ExpectRewrittenAsItWas(file, "data_boxes.m4a");
}

// A box rebuilt from memory that was not read whole would lose bytes: such a
// tree is refused, and the file stays as it was. So is a file cut short (its
// last box runs past its end), and one whose chunks end past its end (a file
// cut before its media data): the bytes a rewrite adds would take the media's
// place. The refusal names the box, where it starts and the fault, with a
// code that says the same (a damaged file, a cut one, a fragmented one).
TEST(Rewrite, RefusesATreeThatDoesNotHoldEveryByte) {
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));  // 16 bytes
  const Bytes hdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));  // 34 bytes
  // ftyp, then moov at 16 with its udta at 24, meta at 32, hdlr at 44, ilst at 78.
  const auto tagged = [&](const Bytes& ilst) { return ftyp + B("moov", B("udta", FB("meta", 0, hdlr + ilst))); };
  const Bytes title = B("\xA9" "nam", B("data", U32(1) + U32(0) + "Title"));
  // A track whose one chunk of two samples (10 and 20 bytes) starts at `offset`:
  // moov at 0, trak 8, mdia 16, minf 24, stbl 32, stsc 40, stsz 68, stco 96.
  const auto track = [](uint32_t offset) {
    return B("moov", B("trak", B("mdia", B("minf", B("stbl", FB("stsc", 0, U32(1) + U32(1) + U32(2) + U32(1)) +
                                                             FB("stsz", 0, U32(0) + U32(2) + U32(10) + U32(20)) +
                                                             FB("stco", 0, U32(1) + U32(offset)))))));
  };
  const Bytes mdat30 = B("mdat", Bytes(30, 'm'));  // at 116 after track(): samples 124..154
  struct Row {
    const char* name;
    Bytes file;
    HRESULT hr;
    const char* refusal;
  } rows[] = {
      {"stco count not matching its table",
       B("moov", B("trak", B("mdia", B("minf", B("stbl", FB("stco", 0, U32(3) + U32(100))))))) + B("mdat", "x"),
       KV_E_CORRUPT, "'stco' at byte 40 could not be read whole: its contents do not match its size (20 bytes)"},
      {"a meta whose first child runs past it",
       B("moov", B("udta", FB("meta", 0, U32(100) + "hdlr" + Bytes(4, 0)))) + B("mdat", "x"), KV_E_CORRUPT,
       "'hdlr' at byte 28 runs 88 bytes past the end of 'meta'"},
      {"the file ends in the header of the box after the last", B("moov", "") + B("mdat", "x") + U32(300).substr(0, 3),
       KV_E_READ, "the file ends 3 bytes into the header of the box at byte 17, after 'mdat': the file is cut"},
      {"the file ends in the header of 'mdat', moov first", ftyp + B("moov", "") + U32(300) + "md", KV_E_READ,
       "the file ends 6 bytes into the header of the box at byte 24, after 'moov': the file is cut"},
      {"an item list of size 0", tagged(U32(0) + "ilst" + title), KV_E_CORRUPT, "'ilst' at byte 78 has size 0"},
      {"an item past its item list",
       tagged(B("ilst", U32(uint32_t(title.size() + 16)) + "\xA9" "nam" + title.substr(8))), KV_E_CORRUPT,
       "'\xC2\xA9nam' at byte 86 runs 16 bytes past the end of 'ilst'"},
      {"an item below its header", tagged(B("ilst", U32(4) + "\xA9" "nam" + title.substr(8))), KV_E_CORRUPT,
       "'\xC2\xA9nam' at byte 86 has size 4, less than its own header"},
      {"a damaged and fragmented file: damaged",
       tagged(U32(0) + "ilst" + title) + B("moof", B("mfhd", U32(0) + U32(1))) + B("mdat", "x"), KV_E_CORRUPT,
       "'ilst' at byte 78 has size 0"},
      {"a file cut in its media data", ftyp + B("moov", "") + U32(5000) + "mdat" + Bytes(100, 'm'), KV_E_READ,
       "'mdat' at byte 24 runs 4,892 bytes past the end of the file: the file is cut"},
      {"a file cut in its movie box", ftyp + U32(300) + "moov" + Bytes(20, 0), KV_E_READ,
       "'moov' at byte 16 runs 272 bytes past the end of the file: the file is cut"},
      {"a damaged box after the last", ftyp + B("moov", "") + U32(4) + "free" + Bytes(4, '\0'), KV_E_CORRUPT,
       "'free' at byte 24 has size 4, less than its own header"},
      {"a file cut before its media data", track(116), KV_E_READ,
       "'stco' at byte 96 points 30 bytes past the end of the file (116 bytes): the file is cut before its media "
       "data"},
      {"the last sample of a chunk past the end of the file", track(124) + B("free", Bytes(22, 0)), KV_E_READ,
       "'stco' at byte 96 points 8 bytes past the end of the file (146 bytes): the file is cut before its media "
       "data"},
  };
  std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/refused.m4a");
  for (const Row& r : rows) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << r.file; }
    std::wstring wide = Wide(path);
    BoxList* boxes = nullptr;
    {
      BoxReader reader(wide.c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    ASSERT_TRUE(boxes) << r.name;
    RewriteResult result;
    EXPECT_EQ(r.hr, RewriteBoxFile(wide.c_str(), *boxes, false, &result)) << r.name;
    std::string refusal;
    WideToUtf8(result.refusal, refusal);
    EXPECT_EQ(r.refusal, refusal) << r.name;
    DeleteBoxList(boxes);
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back));
    EXPECT_EQ(r.file, back) << r.name;
  }
  // The same track with its media in the file is written.
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << track(124) + mdat30; }
  BoxList* boxes = nullptr;
  {
    BoxReader reader(Wide(path).c_str());
    boxes = reader.ReadBoxesForMetaWrite();
  }
  ASSERT_TRUE(boxes);
  RewriteResult result;
  EXPECT_EQ(S_OK, RewriteBoxFile(Wide(path).c_str(), *boxes, false, &result));
  EXPECT_TRUE(result.refusal.empty());
  DeleteBoxList(boxes);
  std::remove(path.c_str());
}

// Grows the tree's 'moov' by a free box of `grow` bytes (none for 0).
static void GrowMovie(BoxList& boxes, uint64_t grow) {
  if (grow == 0) return;
  for (IBox* box : boxes)
    if (box->GetType() == FourCC("moov")) {
      FreeBox* added = new FreeBox();
      added->SetSize(grow);
      ChildrenOf(*box)->push_back(added);
    }
}

// Bytes after the last box that begin no box (zeros, bytes of 0xFF, an ID3v1
// tag, a line of text, a few letters) are a trailer: the rewrite keeps it
// after the boxes, in place and through a copy, where the boxes keep their
// length and where 'moov' grows (absorbed by the padding after it, or, the
// last box, moving the trailer; the media data before it stays in place
// either way). The file written is the one the same
// rewrite makes of the file without its trailer, by the same road, then the
// trailer.
TEST(Rewrite, KeepsATrailerAfterTheLastBox) {
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));
  const Bytes moov = B("moov", B("udta", ""));
  Bytes id3v1 = "TAG" + Bytes("A title") + Bytes(23, '\0') + "An artist";
  id3v1 += Bytes(128 - id3v1.size(), '\0');
  const Bytes trailers[] = {Bytes(8, '\0'), Bytes(12, '\xFF'), id3v1, "A line of text\n", "abc"};
  const struct {
    const char* name;
    Bytes file;
    bool inPlace;  // written in place unless a copy is asked for
  } layouts[] = {
      {"moov first", ftyp + moov + B("free", Bytes(100, '\0')) + B("mdat", Bytes(300, 'm')), true},
      {"moov last", ftyp + B("mdat", Bytes(300, 'm')) + moov, true},
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_trailer.m4a");
  const std::wstring wide = Wide(path);
  // The file as the rewrite leaves it, and whether it wrote in place.
  const auto rewrite = [&](const Bytes& file, uint64_t grow, bool copy, bool& inPlace) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << file; }
    BoxList* boxes = nullptr;
    {
      BoxReader reader(wide.c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    Bytes back;
    if (!boxes) return back;
    GrowMovie(*boxes, grow);
    RewriteResult result;
    const HRESULT hr = RewriteBoxFile(wide.c_str(), *boxes, copy, &result);
    DeleteBoxList(boxes);
    EXPECT_EQ(S_OK, hr) << Utf8(result.refusal);
    inPlace = result.inPlace;
    LoadFile(path, back);
    return back;
  };
  for (const auto& layout : layouts)
    for (uint64_t grow : {uint64_t(0), uint64_t(64)})
      for (bool copy : {false, true}) {
        bool inPlace = false, inPlaceWithTrailer = false;
        const Bytes without = rewrite(layout.file, grow, copy, inPlace);
        ASSERT_FALSE(without.empty()) << layout.name;
        EXPECT_EQ(!copy && layout.inPlace, inPlace) << layout.name << " grow " << grow;
        for (const Bytes& trailer : trailers) {
          const std::string name = std::string(layout.name) + ", grow " + std::to_string(grow) +
                                   (copy ? ", copy" : ", in place") + ", trailer of " +
                                   std::to_string(trailer.size()) + " bytes";
          EXPECT_EQ(without + trailer, rewrite(layout.file + trailer, grow, copy, inPlaceWithTrailer)) << name;
          EXPECT_EQ(inPlace, inPlaceWithTrailer) << name;
        }
      }
  std::remove(path.c_str());
}

// Room is taken wherever it lies before the media data: a change inside
// 'moov' (a box of room made in its user data, or a box of it dropped) is
// taken up by the room right before 'mdat', then by the room inside 'moov'
// (nearest 'mdat' first), then by the room before 'moov'; the media data stays
// and the file is written in place, a box the writer does not hold that moves
// (an unknown box after the change, all of 'moov' when the room before it
// shrinks) copied from its old place. Room between the items of an item list
// counts too, each box keeping a byte more than its header (mutagen lists a
// bare 'free' box there as an item), and one that is its bare header is no
// room. Too little room: through a copy. The file written is the one
// expected, byte for byte.
TEST(Rewrite, TakesTheRoomWhereverItLies) {
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));
  const Bytes mdat = B("mdat", Bytes(300, 'm'));
  const Bytes xyz = B("xyz ", "k");
  const Bytes unknown = B("abcd", "unknown content");
  const auto room = [](size_t size) { return B("free", Bytes(size - 8, '\0')); };
  const Bytes hdlr = FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0'));
  const Bytes title = B("\xA9" "nam", B("data", U32(1) + U32(0) + "Title"));
  const Bytes artist = B("\xA9" "ART", B("data", U32(1) + U32(0) + "Artist"));
  // A user data box: the unknown box, then the item list with `between` between its items.
  const auto items = [&](const Bytes& between, const Bytes& after) {
    return B("udta", xyz + FB("meta", 0, hdlr + B("ilst", title + between + artist)) + after);
  };
  const struct {
    const char* name;
    Bytes file;
    int change;  // > 0: a box of room of that size made in the user data; < 0: its first box dropped
    bool inPlace;
    Bytes after;
  } cases[] = {
      {"room in 'moov' after the change", ftyp + B("moov", B("udta", xyz) + room(100)) + mdat, 24, true,
       ftyp + B("moov", B("udta", xyz + room(24)) + room(76)) + mdat},
      {"an unknown box after the change moves; the room before 'mdat' first",
       ftyp + B("moov", B("udta", xyz) + unknown + room(40)) + room(64) + mdat, 24, true,
       ftyp + B("moov", B("udta", xyz + room(24)) + unknown + room(40)) + room(40) + mdat},
      {"the room before 'mdat', then the room in 'moov'",
       ftyp + B("moov", B("udta", xyz) + room(40)) + room(16) + mdat, 24, true,
       ftyp + B("moov", B("udta", xyz + room(24)) + room(24)) + room(8) + mdat},
      {"the room before 'moov': all of 'moov' moves", ftyp + room(64) + B("moov", B("udta", xyz) + unknown) + mdat,
       24, true, ftyp + room(40) + B("moov", B("udta", xyz + room(24)) + unknown) + mdat},
      {"too little room: through a copy", ftyp + B("moov", B("udta", xyz) + room(16)) + mdat, 24, false,
       ftyp + B("moov", B("udta", xyz + room(24)) + room(16)) + mdat},
      {"a change that gives room up: the room in 'moov' takes it", ftyp + B("moov", B("udta", xyz) + room(16)) + mdat,
       -1, true, ftyp + B("moov", B("udta", "") + room(25)) + mdat},
      {"room between the items of the item list", ftyp + B("moov", items(room(2000), "")) + mdat, 24, true,
       ftyp + B("moov", items(room(1976), room(24))) + mdat},
      {"17 bytes between the items take a change of 8, keeping 9", ftyp + B("moov", items(room(17), "")) + mdat, 8,
       true, ftyp + B("moov", items(room(9), room(8))) + mdat},
      {"16 bytes between the items keep 9: a change of 8 through a copy",
       ftyp + B("moov", items(room(16), "")) + mdat, 8, false, ftyp + B("moov", items(room(16), room(8))) + mdat},
      {"a bare box between the items is no room: through a copy", ftyp + B("moov", items(room(8), "")) + mdat, 8,
       false, ftyp + B("moov", items(room(8), room(8))) + mdat},
      {"a change that gives room up, room between the items: it takes it",
       ftyp + B("moov", items(room(16), "")) + mdat, -1, true,
       ftyp + B("moov", B("udta", FB("meta", 0, hdlr + B("ilst", title + room(16 + 9) + artist)))) + mdat},
      {"'mdat' right after 'moov', no room anywhere, a change of no size: in place",
       ftyp + B("moov", B("udta", xyz) + unknown) + mdat, 0, true, ftyp + B("moov", B("udta", xyz) + unknown) + mdat},
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_room.m4a");
  const std::wstring wide = Wide(path);
  for (const auto& c : cases) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file; }
    BoxList* boxes = nullptr;
    {
      BoxReader reader(wide.c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    ASSERT_TRUE(boxes) << c.name;
    BoxList* udta = nullptr;
    for (IBox* box : *boxes)
      if (box->GetType() == FourCC("moov"))
        for (IBox* child : *ChildrenOf(*box))
          if (child->GetType() == FourCC("udta")) udta = ChildrenOf(*child);
    ASSERT_TRUE(udta) << c.name;
    if (c.change > 0) {
      FreeBox* made = new FreeBox();
      made->SetSize(uint64_t(c.change));
      udta->push_back(made);
    } else if (c.change < 0) {
      delete udta->front();
      udta->pop_front();
    }
    RewriteResult result;
    EXPECT_EQ(S_OK, RewriteBoxFile(wide.c_str(), *boxes, false, &result)) << c.name << ": " << Utf8(result.refusal);
    EXPECT_EQ(c.inPlace, result.inPlace) << c.name;
    DeleteBoxList(boxes);
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back)) << c.name;
    EXPECT_EQ(c.after, back) << c.name;
  }
  std::remove(path.c_str());
}

namespace {

// A sample of a track: `size` bytes at `at` in the content of the file's
// top-level part `part`.
struct Placed {
  size_t part, at, size;
};

// A file of top-level parts (a type and its content; 'moov' is made), whose
// 'moov' holds one track per list of samples (a sample a chunk, its 'stco'
// pointing where the sample lies) and a user data box holding an unknown box
// of 24 bytes, which a test may drop.
struct MediaLayout {
  std::vector<std::pair<const char*, Bytes>> parts;
  std::vector<std::vector<Placed>> tracks;

  Bytes Movie(const std::vector<uint64_t>& partAt) const {
    Bytes traks;
    for (const auto& track : tracks) {
      Bytes sizes, offsets;
      for (const Placed& p : track) {
        sizes += U32(uint32_t(p.size));
        offsets += U32(uint32_t(partAt.empty() ? 0 : partAt[p.part] + 8 + p.at));
      }
      const Bytes count = U32(uint32_t(track.size()));
      traks += B("trak", B("mdia", B("minf", B("stbl", FB("stsc", 0, U32(1) + U32(1) + U32(1) + U32(1)) +
                                                           FB("stsz", 0, U32(0) + count + sizes) +
                                                           FB("stco", 0, count + offsets)))));
    }
    return B("moov", traks + B("udta", B("xyz ", Bytes(16, 'k'))));
  }
  Bytes File() const {
    std::vector<uint64_t> at;
    uint64_t end = 0;
    for (const auto& part : parts) {
      at.push_back(end);
      end += std::string(part.first) == "moov" ? Movie({}).size() : 8 + part.second.size();
    }
    Bytes file;
    for (const auto& part : parts) file += std::string(part.first) == "moov" ? Movie(at) : B(part.first, part.second);
    return file;
  }
  // The bytes of every sample, track by track.
  std::vector<Bytes> Samples() const {
    std::vector<Bytes> all;
    for (const auto& track : tracks) {
      Bytes bytes;
      for (const Placed& p : track) bytes += parts[p.part].second.substr(p.at, p.size);
      all.push_back(bytes);
    }
    return all;
  }
};

// The bytes of every sample of a file, track by track, where its chunk offsets
// say (a sample a chunk), and the contents of its media data boxes.
void SamplesAndMedia(const Bytes& file, std::vector<Bytes>& samples, std::vector<Bytes>& media) {
  samples.clear();
  media.clear();
  Tree tree(file);
  ASSERT_TRUE(tree.boxes);
  EXPECT_EQ(BoxFault::Kind::kNone, tree.endFault.kind);
  struct Tables : BoxVisitor {
    using BoxVisitor::Visit;
    uint32_t Visit(SampleSizeBox& box) override {
      sizes.push_back(box.sizes);
      return 0;
    }
    uint32_t Visit(ChunkOffsetBox& box) override {
      offsets.emplace_back(box.offsets.begin(), box.offsets.end());
      return 0;
    }
    uint32_t Visit(ChunkLargeOffsetBox& box) override {
      offsets.push_back(box.offsets);
      return 0;
    }
    std::vector<std::vector<uint32_t>> sizes;
    std::vector<std::vector<uint64_t>> offsets;
  } tables;
  VisitBoxes(*tree.boxes, tables);
  ASSERT_EQ(tables.sizes.size(), tables.offsets.size());
  for (size_t t = 0; t < tables.sizes.size(); ++t) {
    Bytes bytes;
    for (size_t i = 0; i < tables.sizes[t].size() && i < tables.offsets[t].size(); ++i)
      if (tables.offsets[t][i] < file.size()) bytes += file.substr(size_t(tables.offsets[t][i]), tables.sizes[t][i]);
    samples.push_back(bytes);
  }
  for (IBox* box : *tree.boxes)
    if (box->GetType() == FourCC("mdat"))
      media.push_back(file.substr(size_t(box->GetOffset()) + 8, size_t(box->GetSize()) - 8));
}

// Where each top-level media data box of a file begins.
std::vector<uint64_t> MediaOffsets(const Bytes& file) {
  std::vector<uint64_t> at;
  Tree tree(file);
  if (tree.boxes)
    for (IBox* box : *tree.boxes)
      if (box->GetType() == FourCC("mdat")) at.push_back(box->GetOffset());
  return at;
}

}  // namespace

// Media data on both sides of 'moov' (as taggers and audiobook chapter tools
// leave it: a second 'mdat' after 'moov' holding the end of the audio or a
// chapter track's samples, an empty or an unreferenced one), or in two boxes
// after it: when 'moov' grows, each media data box after it moves by that much
// (unless room before it takes the change), one before it stays, and every
// chunk offset moves with the box it points into, in place and through a
// copy. In place where the media data that moves is less than the media data
// that stays; through a copy otherwise. When 'moov' shrinks by 8 bytes or
// more, they become a 'free' box before the media data, which keeps its
// place: in place on every layout (through a copy only when asked, where the
// media data moves back). Every sample's bytes are where its offset says
// afterwards, and every media data box holds what it held.
TEST(Rewrite, MovesEachMediaDataBoxWithItsChunks) {
  const Bytes ftyp = "M4A " + U32(0);
  const auto letters = [](char c, size_t n) { return Bytes(n, c); };
  const Bytes audio4 = letters('a', 30) + letters('b', 30) + letters('c', 30) + letters('d', 30);
  const struct {
    const char* name;
    MediaLayout layout;
    bool inPlace;  // when 'moov' changes and no copy is asked for
  } rows[] = {
      {"a second 'mdat' after 'moov' holding the end of the audio",
       {{{"ftyp", ftyp},
         {"mdat", letters('a', 40) + letters('b', 40)},
         {"moov", ""},
         {"mdat", letters('c', 20) + letters('d', 20)}},
        {{{1, 0, 40}, {1, 40, 40}, {3, 0, 20}, {3, 20, 20}}}},
       true},
      {"a chapter track's samples in an 'mdat' after 'moov'",
       {{{"ftyp", ftyp}, {"mdat", audio4}, {"moov", ""}, {"mdat", Bytes("\0\x04One!", 7) + Bytes("\0\x04Two!", 7)}},
        {{{1, 0, 30}, {1, 30, 30}, {1, 60, 30}, {1, 90, 30}}, {{3, 0, 7}, {3, 7, 7}}}},
       true},
      {"an empty 'mdat' of 8 bytes after 'moov'",
       {{{"ftyp", ftyp}, {"mdat", audio4}, {"moov", ""}, {"mdat", ""}},
        {{{1, 0, 30}, {1, 30, 30}, {1, 60, 30}, {1, 90, 30}}}},
       true},
      {"an unreferenced 'mdat' after 'moov'",
       {{{"ftyp", ftyp}, {"mdat", audio4}, {"moov", ""}, {"mdat", "bytes of no track"}},
        {{{1, 0, 30}, {1, 30, 30}, {1, 60, 30}, {1, 90, 30}}}},
       true},
      {"the 'mdat' after 'moov' larger than the one before it",
       {{{"ftyp", ftyp}, {"mdat", letters('a', 10)}, {"moov", ""}, {"mdat", audio4}},
        {{{1, 0, 10}, {3, 0, 30}, {3, 30, 30}, {3, 60, 30}, {3, 90, 30}}}},
       false},
      {"'moov' first, then two 'mdat' boxes",
       {{{"ftyp", ftyp}, {"moov", ""}, {"mdat", letters('a', 40)}, {"mdat", letters('b', 40)}},
        {{{2, 0, 40}, {3, 0, 40}}}},
       false},
      {"room before the 'mdat' after 'moov' takes the change",
       {{{"ftyp", ftyp},
         {"mdat", letters('a', 40)},
         {"moov", ""},
         {"free", Bytes(92, '\0')},
         {"mdat", letters('b', 40)}},
        {{{1, 0, 40}, {4, 0, 40}}}},
       true},
      {"'moov' first, room between its two 'mdat' boxes: the second stays",
       {{{"ftyp", ftyp}, {"moov", ""}, {"mdat", letters('a', 20)}, {"free", Bytes(92, '\0')}, {"mdat", audio4}},
        {{{2, 0, 20}, {4, 0, 30}, {4, 30, 30}, {4, 60, 30}, {4, 90, 30}}}},
       true},
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_media_after.m4a");
  const std::wstring wide = Wide(path);
  for (const auto& r : rows) {
    const Bytes file = r.layout.File();
    std::vector<Bytes> samples, media;
    SamplesAndMedia(file, samples, media);
    ASSERT_EQ(r.layout.Samples(), samples) << r.name << ": the layout as made";
    // +64: a box of room grown into 'moov'; -24: the unknown box dropped.
    for (int change : {0, 64, -24})
      for (bool copy : {false, true}) {
        const std::string name =
            std::string(r.name) + ", 'moov' " + std::to_string(change) + (copy ? ", through a copy" : "");
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << file; }
        BoxList* boxes = nullptr;
        {
          BoxReader reader(wide.c_str());
          boxes = reader.ReadBoxesForMetaWrite();
        }
        ASSERT_TRUE(boxes) << name;
        if (change > 0) GrowMovie(*boxes, uint64_t(change));
        if (change < 0)
          for (IBox* box : *boxes)
            if (box->GetType() == FourCC("moov")) {
              BoxList* udta = ChildrenOf(*ChildrenOf(*box)->back());
              delete udta->front();
              udta->pop_front();
            }
        RewriteResult result;
        EXPECT_EQ(S_OK, RewriteBoxFile(wide.c_str(), *boxes, copy, &result)) << name << ": " << Utf8(result.refusal);
        DeleteBoxList(boxes);
        if (change != 0 || copy) {
          EXPECT_EQ(!copy && (change <= 0 || r.inPlace), result.inPlace) << name;
        }
        Bytes back;
        ASSERT_TRUE(LoadFile(path, back)) << name;
        if (change == 0) {
          EXPECT_EQ(file, back) << name;
        }
        if (change < 0 && !copy) {
          EXPECT_EQ(MediaOffsets(file), MediaOffsets(back)) << name << ": the media data kept its place";
        }
        std::vector<Bytes> after, mediaAfter;
        SamplesAndMedia(back, after, mediaAfter);
        EXPECT_EQ(samples, after) << name;
        EXPECT_EQ(media, mediaAfter) << name;
        for (const char* ours : {".vog-backup", ".vog-undo", ".vog-check", ".vog-partial"})
          EXPECT_FALSE(FileExists(Wide(path + ours).c_str())) << name << ours;
      }
  }
  std::remove(path.c_str());
}

#ifndef _WIN32
// Chunk offsets that the move of their media data takes past 32 bits: their
// 'stco' becomes a 'co64' of the moved offsets (the tree sized again with it),
// in place, and a table whose offsets stay below them stays a 'stco'. The
// file (sparse, 4 GiB long): 'ftyp', an 'mdat', 'moov' with two tracks (one
// sample in that 'mdat', two in the one after 'moov', whose content begins 40
// bytes before 4 GiB), then that 'mdat'; 'moov' grows by 64.
TEST(Rewrite, WidensAChunkTableTheMovePassesPast32Bits) {
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_past_4gib.m4a");
  const std::wstring wide = Wide(path);
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));
  const auto movie = [](uint32_t first, uint32_t second) {
    const auto trak = [](const Bytes& sizes, const Bytes& offsets, uint32_t n) {
      return B("trak", B("mdia", B("minf", B("stbl", FB("stsc", 0, U32(1) + U32(1) + U32(1) + U32(1)) +
                                                        FB("stsz", 0, U32(0) + U32(n) + sizes) +
                                                        FB("stco", 0, U32(n) + offsets)))));
    };
    return B("moov", trak(U32(10), U32(16 + 8), 1) + trak(U32(6) + U32(6), U32(first) + U32(second), 2));
  };
  const uint64_t moovSize = movie(0, 0).size();
  const uint64_t content = (uint64_t(1) << 32) - 40;
  const uint64_t mdat1End = content - 8 - moovSize;
  const Bytes tail = movie(uint32_t(content), uint32_t(content + 6)) + B("mdat", "sampleSAMPLE");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << ftyp << U32(uint32_t(mdat1End - 16)) << "mdat" << "0123456789";
    out.seekp(std::streamoff(mdat1End));
    out << tail;
    ASSERT_TRUE(bool(out));
  }
  BoxList* boxes = nullptr;
  {
    BoxReader reader(wide.c_str());
    boxes = reader.ReadBoxesForMetaWrite();
  }
  ASSERT_TRUE(boxes);
  GrowMovie(*boxes, 64);
  RewriteResult result;
  EXPECT_EQ(S_OK, RewriteBoxFile(wide.c_str(), *boxes, false, &result)) << Utf8(result.refusal);
  EXPECT_TRUE(result.inPlace);
  DeleteBoxList(boxes);
  BoxList* tables = nullptr;
  {
    BoxReader reader(wide.c_str());
    tables = reader.ReadAllBoxes();
  }
  ASSERT_TRUE(tables);
  struct Offsets : BoxVisitor {
    using BoxVisitor::Visit;
    uint32_t Visit(ChunkOffsetBox& box) override {
      narrow.emplace_back(box.offsets.begin(), box.offsets.end());
      return 0;
    }
    uint32_t Visit(ChunkLargeOffsetBox& box) override {
      large.push_back(box.offsets);
      return 0;
    }
    std::vector<std::vector<uint64_t>> narrow, large;
  } found;
  VisitBoxes(*tables, found);
  DeleteBoxList(tables);
  // The first track's table stays as it was; the second's, widened, moved
  // with its 'mdat' by the 64 bytes and the table's own 8 more.
  ASSERT_EQ(1u, found.narrow.size());
  EXPECT_EQ(std::vector<uint64_t>{24}, found.narrow[0]);
  ASSERT_EQ(1u, found.large.size());
  const uint64_t moved = content + 64 + 8;
  EXPECT_EQ((std::vector<uint64_t>{moved, moved + 6}), found.large[0]);
  std::ifstream in(path, std::ios::binary);
  char bytes[12] = {0};
  in.seekg(std::streamoff(moved));
  in.read(bytes, 12);
  EXPECT_EQ("sampleSAMPLE", Bytes(bytes, 12));
  in.seekg(24);
  in.read(bytes, 10);
  EXPECT_EQ("0123456789", Bytes(bytes, 10));
  in.close();
  std::remove(path.c_str());
}
#endif

// A last box of size 0 runs to the end of the file ('moov' written last, a
// 'free' box after it, 'mdat'): the rewrite takes the file, in place and
// through a copy, and writes the box's size, every other byte as it was;
// 'moov' grown, the file read again holds the grown 'moov' and the box that
// was of size 0, sized.
TEST(Rewrite, WritesALastBoxOfSize0WithItsSize) {
  const Bytes ftyp = B("ftyp", "M4A " + U32(0));  // 16 bytes
  const Bytes mdat = B("mdat", Bytes(300, 'm'));   // 308 bytes
  const Bytes moov = B("moov", B("udta", ""));     // 16 bytes
  const struct {
    const char* name;
    Bytes file;
    size_t at;  // the box of size 0
  } cases[] = {
      {"moov last", ftyp + mdat + U32(0) + "moov" + B("udta", ""), 324},
      {"free after moov", ftyp + mdat + moov + U32(0) + "free" + "the end of the file", 340},
      {"mdat last", ftyp + moov + U32(0) + "mdat" + Bytes(300, 'm'), 32},
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_size0.m4a");
  const std::wstring wide = Wide(path);
  for (const auto& c : cases)
    for (uint64_t grow : {uint64_t(0), uint64_t(64)})
      for (bool copy : {false, true}) {
        const std::string name = std::string(c.name) + (copy ? ", copy" : ", in place") + ", grow " +
                                 std::to_string(grow);
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file; }
        BoxList* boxes = nullptr;
        {
          BoxReader reader(wide.c_str());
          boxes = reader.ReadBoxesForMetaWrite();
        }
        ASSERT_TRUE(boxes) << name;
        EXPECT_EQ(c.file.size(), boxes->back()->GetOffset() + boxes->back()->GetSize()) << name;
        GrowMovie(*boxes, grow);
        RewriteResult result;
        EXPECT_EQ(S_OK, RewriteBoxFile(wide.c_str(), *boxes, copy, &result)) << name << ": " << Utf8(result.refusal);
        DeleteBoxList(boxes);
        Bytes back;
        ASSERT_TRUE(LoadFile(path, back)) << name;
        if (grow == 0) {
          Bytes sized = c.file;
          sized.replace(c.at, 4, U32(uint32_t(c.file.size() - c.at)));
          EXPECT_EQ(sized, back) << name;
          continue;
        }
        // Grown: every top-level box sized, 'moov' 64 bytes longer.
        Tree tree(back);
        ASSERT_TRUE(tree.boxes) << name;
        EXPECT_EQ(BoxFault::Kind::kNone, tree.endFault.kind) << name;
        uint64_t end = 0;
        for (IBox* box : *tree.boxes) {
          EXPECT_NE(Bytes(4, '\0'), back.substr(size_t(box->GetOffset()), 4)) << name << ": " << box->GetType();
          if (box->GetType() == FourCC("moov")) {
            EXPECT_EQ(16u + 64, box->GetSize()) << name;
          }
          end = box->GetOffset() + box->GetSize();
        }
        EXPECT_EQ(back.size(), end) << name;
      }
  std::remove(path.c_str());
}

// Media data after bytes that begin no box (an empty 'free' box then 40
// zero bytes before 'mdat', as where a 'free' box's size was damaged) is part
// of the trailer the rewrite moves after the rewritten boxes: the chunk
// offsets move with it, in place and through a copy, 'moov' grown or not,
// so that every sample's bytes are at its offset afterwards (and the file
// does not change where nothing moves). So do offsets into a box of the tree
// that moves by the same distance, or by another (a media data box before
// 'moov', which stays), whatever box holds them (one of another type), and a
// chunk that runs from the last box into the trailer, which move alike.
TEST(Rewrite, MovesChunkOffsetsWithMediaDataInTheTrailer) {
  // One track of two samples, 10 and 20 bytes, in one chunk at `first` or,
  // `second` given, one in each chunk: moov at 0 (116 or 120 bytes), its
  // 'stco' at 96.
  const auto track = [](uint32_t first, uint32_t second) {
    const Bytes stsc = second ? U32(1) + U32(1) + U32(1) + U32(1) : U32(1) + U32(1) + U32(2) + U32(1);
    const Bytes stco = second ? U32(2) + U32(first) + U32(second) : U32(1) + U32(first);
    return B("moov", B("trak", B("mdia", B("minf", B("stbl", FB("stsc", 0, stsc) +
                                                             FB("stsz", 0, U32(0) + U32(2) + U32(10) + U32(20)) +
                                                             FB("stco", 0, stco))))));
  };
  const Bytes media = "0123456789abcdefghijklmnopqrst";
  const Bytes gap = B("free", "") + Bytes(40, '\0');
  const Bytes text = "A line of text at the end\n";
  // Each written, the samples where the offsets say.
  struct Row {
    const char* name;
    Bytes file;
  } rows[] = {
      // moov 0..116, free 116, zeros 124..164, mdat 164, media at 172.
      {"moov, then the media after bytes that begin no box", track(172, 0) + gap + B("mdat", media)},
      // moov 0..120, mdat 120 (first sample at 128), zeros 138..178, mdat 178 (second at 186).
      {"one sample in the tree's media data, one after bytes that begin no box",
       track(128, 186) + B("mdat", media.substr(0, 10)) + Bytes(40, '\0') + B("mdat", media.substr(10))},
      // moov 0..116, mdat 116 with the first 10 bytes at 124, then the text.
      {"a chunk running into the trailer", track(124, 0) + B("mdat", media.substr(0, 10)) + media.substr(10) + text},
      // moov 0..120, a box of another type at 120 holding the first sample at
      // 128, zeros 138..178, mdat 178.
      {"a chunk outside the media data",
       track(128, 186) + B("junk", media.substr(0, 10)) + Bytes(40, '\0') + B("mdat", media.substr(10))},
      // mdat 0..18 (first sample at 8), moov 18..138 (last: it grows in place), zeros 138..178, mdat 178.
      {"media data in the tree that stays while the trailer moves",
       B("mdat", media.substr(0, 10)) + track(8, 186) + Bytes(40, '\0') + B("mdat", media.substr(10))},
      // moov 0..120, junk 120 (first sample at 128: it moves with the box) then
      // mdat 138 (second sample at 146), no trailer.
      {"a chunk in a box of another type, and one in the media data",
       track(128, 146) + B("junk", media.substr(0, 10)) + B("mdat", media.substr(10))},
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_trailer_media.m4a");
  const std::wstring wide = Wide(path);
  for (const Row& r : rows)
    for (uint64_t grow : {uint64_t(0), uint64_t(64)})
      for (bool copy : {false, true}) {
        const std::string name = std::string(r.name) + ", grow " + std::to_string(grow) + (copy ? ", copy" : "");
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << r.file; }
        BoxList* boxes = nullptr;
        {
          BoxReader reader(wide.c_str());
          boxes = reader.ReadBoxesForMetaWrite();
        }
        ASSERT_TRUE(boxes) << name;
        GrowMovie(*boxes, grow);
        RewriteResult result;
        const HRESULT hr = RewriteBoxFile(wide.c_str(), *boxes, copy, &result);
        DeleteBoxList(boxes);
        Bytes back;
        ASSERT_TRUE(LoadFile(path, back)) << name;
        ASSERT_EQ(S_OK, hr) << name << ": " << Utf8(result.refusal);
        // Nothing moves without growth: the file as it was.
        if (!grow && !copy) {
          EXPECT_EQ(r.file, back) << name;
        }
        // The samples, read where the file's chunk offsets now say.
        BoxList* tables = nullptr;
        {
          BoxReader reader(wide.c_str());
          tables = reader.ReadAllBoxes();
        }
        ASSERT_TRUE(tables) << name;
        struct Offsets : BoxVisitor {
          using BoxVisitor::Visit;
          uint32_t Visit(ChunkOffsetBox& box) override {
            offsets.assign(box.offsets.begin(), box.offsets.end());
            return 0;
          }
          std::vector<uint64_t> offsets;
        } found;
        VisitBoxes(*tables, found);
        const std::vector<uint64_t>& offsets = found.offsets;
        DeleteBoxList(tables);
        Bytes samples;
        if (offsets.size() == 1) samples = back.substr(size_t(offsets[0]), 30);
        if (offsets.size() == 2) samples = back.substr(size_t(offsets[0]), 10) + back.substr(size_t(offsets[1]), 20);
        EXPECT_EQ(media, samples) << name;
      }
  std::remove(path.c_str());
}

// A read-only file is refused on both roads (in place, and through a copy,
// where a rename would otherwise replace it): unchanged, still read-only, no
// backup left.
TEST(Rewrite, RefusesAReadOnlyFile) {
  Bytes file = B("ftyp", "M4A " + U32(0)) + B("moov", B("udta", "")) + B("free", "") + B("mdat", Bytes(300, 'm'));
  std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/rewrite_readonly.m4a");
  std::wstring wide = Wide(path);
  for (bool copy : {false, true}) {
    chmod(path.c_str(), S_IREAD | S_IWRITE);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << file; }
    ASSERT_EQ(0, chmod(path.c_str(), S_IREAD));
    ASSERT_TRUE(FileIsReadOnly(wide.c_str()));
    BoxList* boxes = nullptr;
    {
      BoxReader reader(wide.c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    ASSERT_TRUE(boxes);
    EXPECT_EQ(E_ACCESSDENIED, RewriteBoxFile(wide.c_str(), *boxes, copy)) << "copy " << copy;
    DeleteBoxList(boxes);
    Bytes back;
    ASSERT_TRUE(LoadFile(path, back));
    EXPECT_EQ(file, back) << "copy " << copy;
    EXPECT_TRUE(FileIsReadOnly(wide.c_str()));
    for (const char* ours : {".bak", ".vog-backup", ".vog-partial", ".vog-undo"})
      EXPECT_FALSE(FileExists(Wide(path + ours).c_str())) << "copy " << copy << ours;
  }
  chmod(path.c_str(), S_IREAD | S_IWRITE);
  EXPECT_FALSE(FileIsReadOnly(wide.c_str()));
  std::remove(path.c_str());
}

// Media data on both sides of 'moov' (as audiobook chapter tools leave it):
// the box before 'moov' keeps its place, the one after it moves by what
// 'moov' grows. The tree is written; in place when the media data that moves
// is less than the media data that stays and at most 16 MiB, else through a
// copy.
TEST(PrepareWrite, MediaDataOnBothSidesOfTheMovieMoveApart) {
  const struct {
    uint64_t before, after;
    bool copy;
  } rows[] = {{100, 40, false},      {100, 100, true},          {100, 300, true},
              {100 << 20, 16 << 20, false}, {100 << 20, (16 << 20) + 1, true}};
  for (const auto& r : rows) {
    const uint64_t after = r.after, before = r.before;
    OwnedList t;
    MediaDataBox* first = Own(t.boxes, new MediaDataBox());
    first->SetSize(before);
    MoovBox* moov = Own(t.boxes, new MoovBox());
    moov->SetOffset(before);
    MediaDataBox* second = Own(t.boxes, new MediaDataBox());
    second->SetOffset(before + 8);
    second->SetSize(after);
    second->SetWriteOffset(before + 8);
    second->SetWriteSize(after);
    {
      PrepareWrite pass(t.boxes);
      pass.Run();
      EXPECT_TRUE(pass.CanWrite());  // 'moov' keeps its 8 bytes: both stay
      EXPECT_FALSE(pass.NeedsCopy());
    }
    moov->AddChild(new MovieHeaderBox());  // 'moov' grows between them, by 108
    PrepareWrite pass(t.boxes);
    pass.Run();
    EXPECT_TRUE(pass.CanWrite()) << after;
    EXPECT_EQ(r.copy, pass.NeedsCopy()) << after;
    EXPECT_EQ(0u, first->GetWriteOffset()) << after;
    EXPECT_EQ(before + 116, second->GetWriteOffset()) << after;
    EXPECT_EQ(108u, pass.GetMediaDataShift()) << after;
    // The chunk offsets follow their box: into the first, none; into the
    // second, 108; past the end of the boxes, what the caller says.
    const ChunkMoves moves(t.boxes, 7);
    EXPECT_EQ(0u, moves.Of(8)) << after;
    EXPECT_EQ(0u, moves.Of(before - 1)) << after;
    EXPECT_EQ(108u, moves.Of(before + 16)) << after;
    EXPECT_EQ(108u, moves.Of(before + 8 + after - 1)) << after;
    EXPECT_EQ(7u, moves.Of(before + 8 + after)) << after;
  }
}

namespace {

// Five units of 1024 samples, presenting `length` after `priming` (none when
// `priming` is 0), the media counted in ticks of `timeUnit` samples.
class FiveUnits : public IAccessUnitSource {
 public:
  FiveUnits(uint64_t priming, uint64_t length, size_t unitSize = 50, uint32_t timeUnit = 1)
      : priming_(priming), length_(length), unitSize_(unitSize), timeUnit_(timeUnit) {}
  HRESULT NextAccessUnit(std::vector<uint8_t>* unit, uint32_t* duration) override {
    unit->assign(unitSize_, uint8_t(count_));
    *duration = 1024;
    return ++count_ < 5 ? S_OK : S_FALSE;
  }
  bool GetPresentation(uint64_t* priming, uint64_t* length) override {
    *priming = priming_;
    *length = length_;
    return priming_ > 0;
  }
  uint32_t GetMediaTimeUnit() override { return timeUnit_; }

 private:
  int count_ = 0;
  uint64_t priming_, length_;
  size_t unitSize_;
  uint32_t timeUnit_;
};

}  // namespace

// The comment sits in moov/udta/meta (with the 'mdir' handler)/ilst as the one
// free-form item; its padding is what follows the presented part of the five
// units, the length is cut to the units written. With a time unit of 2 its
// counts are media ticks, halves (the length rounded up). Without a comment the item list
// is there, empty.
TEST(AudioFileWriter, GaplessCommentOnlyWhenAskedAndPresented) {
  struct Case {
    const char* name;
    uint64_t priming, length;
    GaplessComment comment;
    const char* text;  // null: an empty item list
    uint32_t timeUnit;
  };
  const char* const kTail = " 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000";
  const Case cases[] = {
      {"asked", 2624, 2000, GaplessComment::kWrite, " 00000000 00000A40 000001F0 00000000000007D0", 1},
      {"length beyond the units", 2624, 9000, GaplessComment::kWrite, " 00000000 00000A40 00000000 00000000000009C0", 1},
      {"not asked", 2624, 2000, GaplessComment::kNone, nullptr, 1},
      {"no presentation", 0, 5120, GaplessComment::kWrite, nullptr, 1},
      {"half-rate start", 3162, 999, GaplessComment::kWrite, " 00000000 0000062D 000001DF 00000000000001F4", 2},
  };
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/gapless_comment.m4a");
  for (const Case& c : cases) {
    BoxList boxes;
    ASSERT_EQ(S_OK, BuildAudioFileTree(boxes, 2, 44100, nullptr)) << c.name;
    FiveUnits source(c.priming, c.length, 50, c.timeUnit);
    EXPECT_EQ(S_OK, WriteAudioFile(Wide(path).c_str(), boxes, source, c.comment)) << c.name;
    DeleteBoxes(boxes);
    Bytes file;
    ASSERT_TRUE(LoadFile(path, file)) << c.name;
    const size_t udta = file.find("udta");
    const Bytes items = c.text ? B("----", FB("mean", 0, "com.apple.iTunes") + FB("name", 0, "iTunSMPB") +
                                               B("data", U32(1) + U32(0) + std::string(c.text) + kTail))
                               : Bytes();
    const Bytes want = B("udta", FB("meta", 0, FB("hdlr", 0, U32(0) + "mdir" + "appl" + U32(0) + U32(0) + Bytes(2, '\0')) +
                                                   B("ilst", items)));
    ASSERT_NE(std::string::npos, udta) << c.name;
    EXPECT_EQ(want, file.substr(udta - 4, want.size())) << c.name;
  }
  std::remove(path.c_str());
}

// The file layer does not open a read-only file for writing, whoever runs the
// test (root, or Wine run as root, would otherwise write it): every write
// access is refused and a read goes through; the audio file writer, which
// truncates its output, fails before it writes a byte. The file keeps its
// bytes and its mode.
TEST(FileLayer, ReadOnlyFileIsNotOpenedForWriting) {
  const Bytes file = "the user's own bytes";
  const std::string path = HostPath(std::string(VOG_FIXTURE_DIR) + "/open_readonly.m4a");
  const std::wstring wide = Wide(path);
  chmod(path.c_str(), S_IREAD | S_IWRITE);
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << file; }
  ASSERT_EQ(0, chmod(path.c_str(), S_IREAD));
  ASSERT_TRUE(FileIsReadOnly(wide.c_str()));
  struct Case {
    const char* name;
    uint32_t access, disposition;
    bool opens;
  };
  const Case cases[] = {
      {"read", kGenericRead, kOpenExisting, true},
      {"write an existing file", kGenericWrite, kOpenExisting, false},
      {"write, creating where missing", kGenericWrite, kOpenAlways, false},
      {"write from the start (truncating)", kGenericWrite, kCreateAlways, false},
      {"read and write", kGenericRead | kGenericWrite, kOpenExisting, false},
  };
  for (const Case& c : cases) {
    const FileHandle h = FileOpen(wide.c_str(), c.access, kFileShareRead, c.disposition, kFlagsNormal);
    EXPECT_EQ(c.opens, h != InvalidFileHandle()) << c.name;
    if (h != InvalidFileHandle()) FileClose(h);
  }
  BoxList boxes;
  ASSERT_EQ(S_OK, BuildAudioFileTree(boxes, 2, 44100, nullptr));
  FiveUnits source(2624, 2000);
  EXPECT_TRUE(FAILED(WriteAudioFile(wide.c_str(), boxes, source, GaplessComment::kWrite)));
  DeleteBoxes(boxes);
  Bytes back;
  ASSERT_TRUE(LoadFile(path, back));
  EXPECT_EQ(file, back);
  EXPECT_TRUE(FileIsReadOnly(wide.c_str()));
  chmod(path.c_str(), S_IREAD | S_IWRITE);
  std::remove(path.c_str());
}

#ifndef _WIN32
// A rewrite through the copy writes the new file into the file itself: a
// file of mode 600 of another owner keeps its mode, owner and group, a
// symbolic link stays a link with its target rewritten, and two hard links
// still name one file. The backup is made for its creator alone, then takes
// the original's owner, group and mode (as root): it is never readable by more
// people than the file; a process that cannot give it away keeps it at 600.
TEST(Rewrite, ThroughTheCopyTheFileStaysTheSameFile) {
  const Bytes file = B("ftyp", "M4A " + U32(0)) + B("moov", B("udta", "")) + B("mdat", Bytes(3000, 'm'));
  const std::string dir = std::string(VOG_FIXTURE_DIR) + "/rewrite_identity";
  mkdir(dir.c_str(), 0755);
  const std::string target = dir + "/file.m4a", link = dir + "/link.m4a", other = dir + "/other.m4a";
  const bool root = geteuid() == 0;
  enum Shape { kPrivate, kSymlink, kHardLink };
  for (Shape shape : {kPrivate, kSymlink, kHardLink}) {
    SCOPED_TRACE(shape);
    for (const std::string& p : {target, link, other}) std::remove(p.c_str());
    { std::ofstream(target, std::ios::binary) << file; }
    std::string name = target;
    if (shape == kPrivate) {
      ASSERT_EQ(0, chmod(target.c_str(), 0600));
      if (root) { ASSERT_EQ(0, chown(target.c_str(), 1234, 5678)); }
    } else if (shape == kSymlink) {
      ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
      name = link;
    } else {
      ASSERT_EQ(0, ::link(target.c_str(), other.c_str()));
    }
    struct stat before, after;
    ASSERT_EQ(0, stat(target.c_str(), &before));
    BoxList* boxes = nullptr;
    {
      BoxReader reader(Wide(name).c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    ASSERT_TRUE(boxes);
    // A box more in 'moov': the media data moves, written from the backup.
    FreeBox* added = new FreeBox();
    added->SetSize(64);
    for (IBox* box : *boxes)
      if (box->GetType() == FourCC("moov")) ChildrenOf(*box)->push_back(added);
    RewriteResult result;
    EXPECT_EQ(S_OK, RewriteBoxFile(Wide(name).c_str(), *boxes, true, &result));
    DeleteBoxList(boxes);
    EXPECT_FALSE(result.inPlace);
    ASSERT_EQ(0, stat(target.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ(file.size() + 64, uint64_t(after.st_size));
    struct stat l;
    if (shape == kSymlink) { EXPECT_TRUE(lstat(link.c_str(), &l) == 0 && S_ISLNK(l.st_mode)); }
    if (shape == kHardLink) {
      EXPECT_TRUE(stat(other.c_str(), &l) == 0 && l.st_ino == after.st_ino && l.st_nlink == 2);
    }
    for (const char* ours : {".bak", ".vog-backup", ".vog-partial", ".vog-undo"})
      EXPECT_FALSE(FileExists(Wide(name + ours).c_str())) << ours;
  }
  // The backup of the private file: made for its creator alone, then the
  // file's owner, group and mode where the process may give them.
  const std::string backup = dir + "/made.bak";
  std::remove(backup.c_str());
  ASSERT_EQ(0, chmod(target.c_str(), 0640));
  if (root) { ASSERT_EQ(0, chown(target.c_str(), 1234, 5678)); }
  const FileHandle h = FileCreatePrivate(Wide(backup).c_str(), Wide(target).c_str());
  ASSERT_NE(InvalidFileHandle(), h);
  FileClose(h);
  struct stat made;
  ASSERT_EQ(0, stat(backup.c_str(), &made));
  EXPECT_EQ(root ? 0640u : 0600u, made.st_mode & 0777);
  if (root) { EXPECT_EQ(1234u, made.st_uid); }
  EXPECT_EQ(InvalidFileHandle(), FileCreatePrivate(Wide(backup).c_str(), Wide(target).c_str())) << "made over a file";
  for (const std::string& p : {target, link, other, backup}) std::remove(p.c_str());
  rmdir(dir.c_str());
}

// A folder without a write permission bit takes no new file, whoever runs the
// test (root, whom the permission itself does not stop): the one answer says
// so, the file layer creates nothing there, and a rewrite, which needs a
// record beside its file, is refused; a file in it that may be written is
// opened for writing.
TEST(FileLayer, ReadOnlyFolderTakesNoNewFile) {
  const Bytes file = B("ftyp", "M4A " + U32(0)) + B("moov", B("udta", "")) + B("free", Bytes(100, 0)) +
                     B("mdat", Bytes(300, 'm'));
  const std::string dir = std::string(VOG_FIXTURE_DIR) + "/readonly_folder";
  mkdir(dir.c_str(), 0755);
  chmod(dir.c_str(), 0755);
  const std::string inside = dir + "/in.m4a", fresh = dir + "/new.m4a";
  { std::ofstream(inside, std::ios::binary | std::ios::trunc) << file; }
  ASSERT_EQ(0, chmod(dir.c_str(), 0555));
  EXPECT_TRUE(FolderIsReadOnly(Wide(fresh).c_str()));
  EXPECT_FALSE(FileIsReadOnly(Wide(fresh).c_str()));
  // Every kind of write that makes a file there is refused, in words that say
  // what cannot be made; a kind that makes nothing for a name that is not
  // there leaves the answer to the system.
  const struct {
    const std::string& path;
    WriteKind kind;
    bool refused;
  } asked[] = {{fresh, WriteKind::kNewFile, true},     {inside, WriteKind::kNewFile, true},
               {inside, WriteKind::kInPlace, true},    {inside, WriteKind::kThroughCopy, true},
               {fresh, WriteKind::kInPlace, false},    {fresh, WriteKind::kThroughCopy, false}};
  for (const auto& a : asked) {
    const WriteRefusal no = RefuseWrite(Wide(a.path).c_str(), a.kind);
    EXPECT_EQ(a.refused, no.cause == WriteRefusal::kReadOnlyFolder) << a.path << " " << int(a.kind);
    if (a.refused) {
      EXPECT_EQ(0u, no.why.find(L"its folder is read-only: ")) << a.path << " " << int(a.kind);
      EXPECT_EQ(E_ACCESSDENIED, HRESULT(no.status));
    }
  }
  for (uint32_t disposition : {kCreateNew, kCreateAlways, kOpenAlways}) {
    const FileHandle h = FileOpen(Wide(fresh).c_str(), kGenericWrite, 0, disposition, kFlagsNormal);
    EXPECT_EQ(InvalidFileHandle(), h) << disposition;
    if (h != InvalidFileHandle()) FileClose(h);
  }
  EXPECT_EQ(InvalidFileHandle(), FileCreatePrivate(Wide(fresh).c_str(), Wide(inside).c_str()));
  const FileHandle existing = FileOpen(Wide(inside).c_str(), kGenericWrite, 0, kOpenExisting, kFlagsNormal);
  EXPECT_NE(InvalidFileHandle(), existing);
  if (existing != InvalidFileHandle()) FileClose(existing);
  for (bool copy : {true, false}) {
    BoxList* boxes = nullptr;
    {
      BoxReader reader(Wide(inside).c_str());
      boxes = reader.ReadBoxesForMetaWrite();
    }
    ASSERT_TRUE(boxes);
    RewriteResult result;
    // No record can be made beside the file: in place too, the write is
    // refused (a killed write could not be undone).
    EXPECT_EQ(E_ACCESSDENIED, RewriteBoxFile(Wide(inside).c_str(), *boxes, copy, &result)) << copy;
    EXPECT_EQ(0u, result.refusal.find(L"its folder is read-only")) << copy;
    DeleteBoxList(boxes);
  }
  Bytes back;
  ASSERT_TRUE(LoadFile(inside, back));
  EXPECT_EQ(file, back);
  struct stat st;
  EXPECT_NE(0, stat(fresh.c_str(), &st));
  for (const char* ours : {".bak", ".vog-backup", ".vog-partial", ".vog-undo"})
    EXPECT_NE(0, stat((inside + ours).c_str(), &st)) << ours;
  chmod(dir.c_str(), 0755);
  std::remove(inside.c_str());
  rmdir(dir.c_str());
}

// A volume that fills up while the file is written is reported as full, not
// as a generic failure: in the reserved header space, among the units, or
// not at all when there is room. The small volume is a tmpfs mounted in a
// private mount namespace of this process (it goes with the process); where
// mounting is not allowed the test skips.
TEST(AudioFileWriter, FullVolumeIsReportedAsSuch) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here (needs root): the full-volume write is not checked";
  const std::string dir = std::string(VOG_FIXTURE_DIR) + "/small_volume";
  mkdir(dir.c_str(), 0755);
  struct Case {
    const char* size;
    size_t unitSize;
    HRESULT expect;
  } cases[] = {
      {"size=64k", 50, KV_E_DISKFULL},     // the reserved header space does not fit
      {"size=128k", 8000, KV_E_DISKFULL},  // the header fits, the units do not
      {"size=1m", 8000, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, c.size) != 0) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::string path = dir + "/full.m4a";
    BoxList boxes;
    ASSERT_EQ(S_OK, BuildAudioFileTree(boxes, 2, 44100, nullptr));
    FiveUnits source(2624, 2000, c.unitSize);
    EXPECT_EQ(c.expect, WriteAudioFile(Wide(path).c_str(), boxes, source, GaplessComment::kWrite));
    DeleteBoxes(boxes);
    umount2(dir.c_str(), MNT_DETACH);
  }
}
#endif
