// Box classes, the default visitor, the cloner and the factories.
#include "mp4_test_util.h"

#include "boxcloner.h"
#include "boxes.h"
#include "boxtime.h"

using namespace mp4test;
using namespace fileutil;

// Pins the values each box class starts with, so a change to a constructor or to an initializer
// shows up here rather than in a written file.
TEST(Boxes, ConstructorDefaults) {
  TrackHeaderBox tkhd;
  EXPECT_EQ(7u, tkhd.versionAndFlags);
  EXPECT_EQ(0x0100, tkhd.volume);
  MovieHeaderBox mvhd;
  EXPECT_EQ(0x00010000u, mvhd.rate);
  EXPECT_EQ(0x0100, mvhd.volume);
  // The matrix both headers must start with: 0x10000 on the first two diagonal entries, 0x40000000
  // on the last, zero elsewhere; `<< i` names the failing index.
  const uint32_t unity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(unity[i], tkhd.matrix[i]) << i;
    EXPECT_EQ(unity[i], mvhd.matrix[i]) << i;
  }
  // Compares against a fresh reading of the box clock cut to 32 bits, so it passes only when the
  // constructor's reading and this one fall in the same second.
  EXPECT_EQ(uint32_t(GetCurrentBoxTime()), mvhd.creationTime);
  EXPECT_EQ(0x55C4, MediaHeaderBox().language);
  UrlBox url;
  EXPECT_EQ(1u, url.versionAndFlags);
  EXPECT_TRUE(url.location.empty());
  PNGSampleEntryBox png;
  EXPECT_EQ(0x00480000u, png.horizResolution);
  EXPECT_EQ(0x00480000u, png.vertResolution);
  EXPECT_EQ(1, png.frameCount);
  EXPECT_EQ(24, png.depth);
  EXPECT_EQ(-1, png.preDefined3);
  UnknownBox abcd(FourCC("abcd"));
  EXPECT_EQ(FourCC("abcd"), abcd.GetType());
  DataBox21 data;
  EXPECT_EQ(21u, data.GetDataType());
  // GetBox hands back the same object seen as an IBox; the tests below rely on this to release
  // data-box clones through `delete d->GetBox()`.
  EXPECT_EQ(static_cast<IBox*>(&data), data.GetBox());
  MediaHandlerReferenceBox hdlr;
  hdlr.InitSoundHandler();
  EXPECT_EQ(FourCC("soun"), hdlr.handlerType);
  EXPECT_EQ((ByteVector{'s', 'o', 'u', 'n', 0}), hdlr.name);
  FreeBox fresh;
  // Summing the five counters checks them together: a fresh box has read nothing and has no size,
  // offset, write size or write offset.
  EXPECT_EQ(0u, fresh.GetSize() + fresh.GetOffset() + fresh.GetWriteSize() + fresh.GetWriteOffset() + fresh.BytesRead());
}

TEST(Boxes, ChunkOffsets) {
  ChunkOffsetBox stco;
  // 0x100000005 needs 33 bits: the 32-bit table keeps only 5, while the 64-bit table below keeps
  // it whole.
  stco.AddChunkOffset(0x100000005ull);
  EXPECT_EQ(1u, stco.entryCount);
  EXPECT_EQ(5u, stco.GetChunkOffset(0)) << "'stco' keeps the low 32 bits";
  // An index past the table gives 0 rather than failing.
  EXPECT_EQ(0u, stco.GetChunkOffset(7)) << "past the table";
  ChunkLargeOffsetBox co64;
  co64.AddChunkOffset(0x100000005ull);
  EXPECT_EQ(0x100000005ull, co64.GetChunkOffset(0));
}

// 2082844800 is the count of seconds from the box clock's epoch to the Unix epoch, so Unix time 0
// maps to exactly that value.
TEST(Boxes, UnixEpochInBoxTime) { EXPECT_EQ(2082844800u, UnixTimeToBoxTime(0)); }

namespace {

// Records the types the default visitor reaches.
class Recorder : public BoxVisitor {
 public:
// Each generated Visit appends the box's type and a space, then calls the base visitor, so the
// default walk alone decides which children are reached; the title item's type begins with byte
// 0xA9 and is written as "nam" to keep the expected string plain.
#define RECORD(C)                    \
  uint32_t Visit(C& box) override {  \
    seen += box.GetType() == FourCC(FCC("\xA9" "nam")) ? std::string("nam") : TypeOf(box); \
    seen += ' ';                     \
    return BoxVisitor::Visit(box);   \
  }
  // Stamps out one override for every class FILEUTIL_BOX_CLASSES lists.
  FILEUTIL_BOX_CLASSES(RECORD)
#undef RECORD
  std::string seen;

 private:
  // Formats the type through its stream operator, giving the text the expected strings use.
  static std::string TypeOf(IBox& b) {
    std::ostringstream s;
    s << b.GetType();
    return s.str();
  }
};

// Fixture bytes built from the inside out: a sample entry inside 'stsd' and 'stbl', a 'dref'
// inside 'dinf', both under one track, and a title item under 'udta' and 'meta', all inside one
// 'moov'.
const Bytes kEntry = B("mp4a", Bytes(28, 0) + FB("esds", 0, ""));
const Bytes kStbl = B("stbl", FB("stsd", 0, U32(1) + kEntry));
const Bytes kDinf = B("dinf", FB("dref", 0, U32(1) + FB("url ", 1, "")));
const Bytes kTrak = B("trak", B("mdia", B("minf", kDinf + kStbl)));
const Bytes kIlst = B("ilst", B("\xA9nam", B("data", U32(1) + U32(0) + "x")));
const Bytes kMoov = B("moov", kTrak + B("udta", B("meta", U32(0) + kIlst)));

}  // namespace

TEST(Boxes, DefaultVisitorWalk) {
  Tree tree(kMoov);
  ASSERT_TRUE(tree.boxes);
  Recorder r;
  // The expected order is depth first, each parent before its children.
  VisitBoxes(*tree.boxes, r);
  // Reaches the 'esds' through 'stsd' and 'mp4a', the item in 'ilst', but does
  // not enter 'dinf' (read as unknown here) nor the item container.
  EXPECT_EQ("moov trak mdia minf dinf stbl stsd mp4a esds udta meta ilst nam ", r.seen);
}

TEST(Boxes, ClonesAreDeepAndIndependent) {
  Tree tree(kMoov);
  ASSERT_TRUE(tree.boxes);
  IBox* moov = tree.boxes->front();
  IBox* copy = BoxCloner::Clone(*moov);
  ASSERT_TRUE(copy);
  std::ostringstream a, b;
  std::vector<IBox*> originals, clones;
  BoxList one{moov}, two{copy};
  // Each walk records depth, type and size per box, so equal text means both trees have the same
  // shape and sizes.
  WalkBoxTree(one, [&](IBox& x, unsigned d) { a << d << x.GetType() << ' ' << x.GetSize() << '\n'; originals.push_back(&x); });
  WalkBoxTree(two, [&](IBox& x, unsigned d) { b << d << x.GetType() << ' ' << x.GetSize() << '\n'; clones.push_back(&x); });
  EXPECT_EQ(a.str(), b.str());
  // Every clone is compared with every original: no box pointer may appear in both trees.
  for (IBox* c : clones)
    for (IBox* o : originals) EXPECT_NE(c, o) << "nothing is shared";
  // Releasing the copy leaves the source whole (ASan would catch a shared box).
  delete copy;
  // Walking the source after the copy is deleted would touch freed memory if any box were shared.
  Recorder r;
  VisitBoxes(*tree.boxes, r);
  EXPECT_NE(std::string::npos, r.seen.find("esds"));
}

TEST(Boxes, CloneRules) {
  UnknownBox unknown(FourCC("abcd"));
  // An unknown box carries its type, size and offset into its clone.
  unknown.SetSize(77);
  unknown.SetOffset(1000);
  std::unique_ptr<IBox> u(BoxCloner::Clone(unknown));
  EXPECT_EQ(FourCC("abcd"), u->GetType());
  EXPECT_EQ(77u, u->GetSize());
  EXPECT_EQ(1000u, u->GetOffset());
  MovieHeaderBox mvhd;
  mvhd.timescale = 600;
  mvhd.rate = 5;
  std::unique_ptr<IBox> m(BoxCloner::Clone(mvhd));
  // A header box clones to a freshly constructed one: timescale 600 comes back as 0 and rate 5 as
  // the constructor's 0x10000.
  EXPECT_EQ(0u, static_cast<MovieHeaderBox*>(m.get())->timescale) << "header boxes clone to defaults";
  EXPECT_EQ(0x10000u, static_cast<MovieHeaderBox*>(m.get())->rate);
  DataBox21 data;
  data.payload = {1, 2};
  IDataBox* d = BoxCloner::CloneDataBox(data);
  ASSERT_TRUE(d);
  EXPECT_EQ(21u, d->GetDataType());
  EXPECT_EQ((ByteVector{1, 2}), d->Data());
  // The caller owns the clone and releases it through its IBox view.
  delete d->GetBox();
  // A box that is not a data box yields no data-box clone.
  EXPECT_EQ(nullptr, BoxCloner::CloneDataBox(mvhd));
}

// Each row lists, space separated, the types a factory must know and types it must not.
TEST(Factories, WhatEachFactoryParses) {
  struct Row {
    IFactory* factory;
    const char* known;
    const char* unknown;
  } rows[] = {
      {GetBoxFactory(), "ftyp udta moov trak mdia mdhd minf mdat stbl meta ilst hdlr stco co64 stts stsz stsc stsd esds mp4a wave titl ID32 MTSM PNG ",
       "mvhd tkhd smhd dinf dref url iods free"},
      {GetReadMetaFactory(), "moov udta meta ilst titl yrrc ID32 trak mdia mdhd minf stbl stsd mp4a MDST",
       "stts stsz stco mdat hdlr esds ftyp"},
      {GetMetaFactory(), "moov udta meta ilst trak mdia minf mdat stbl stco co64 titl yrrc ID32 free skip wide",
       "ftyp mvhd mdhd hdlr stsd stts stsz stsc"},
  };
  for (const Row& r : rows) {
    FourCCFactory* f = static_cast<FourCCFactory*>(r.factory);
    std::istringstream known(r.known), unknown(r.unknown);
    std::string code;
    while (known >> code) {
      // Splitting on spaces drops the trailing blank of codes such as "url" and "PNG", so they are
      // padded back to four characters.
      if (code.size() < 4) code.resize(4, ' ');
      EXPECT_TRUE(f->Knows(FourCC(code.c_str()))) << code;
    }
    while (unknown >> code) {
      if (code.size() < 4) code.resize(4, ' ');
      EXPECT_FALSE(f->Knows(FourCC(code.c_str()))) << code;
    }
  }
  // The counts pin each table's size, so adding or dropping a type fails here even when every
  // listed code still passes.
  EXPECT_EQ(35u, GetBoxFactory()->Count());
  // Both metadata factories also take QuickTime's 'keys' table and its ten
  // user-data text items with their payloads.
  EXPECT_EQ(25u + 11u, GetReadMetaFactory()->Count());
  EXPECT_EQ(22u + 11u, GetMetaFactory()->Count());
  // The item factory takes ffmpeg's copyright item, 'cprt', beside '\xA9cpy', and the room between
  // items.
  EXPECT_EQ(18u + 3u, GetITunesReadFactory()->Count());
  // Inside QuickTime's 'wave' only the decoder configuration is read.
  EXPECT_EQ(1u, GetWaveReadFactory()->Count());
  EXPECT_TRUE(GetWaveReadFactory()->Knows(FourCC("esds")));
}

TEST(Factories, CreatedBoxesAreIndependentCopies) {
  std::istringstream none("");
  IBox* a = nullptr;
  IBox* b = nullptr;
  // With an empty stream the factory still fills the pointer with a new box.
  GetBoxFactory()->Create(a, FourCC("stts"), none);
  GetBoxFactory()->Create(b, FourCC("stts"), none);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Filling one box's table leaves the other empty: the factory hands out separate objects, not a
  // shared one.
  static_cast<TimeToSampleBox*>(a)->entries.push_back({1, 2});
  EXPECT_TRUE(static_cast<TimeToSampleBox*>(b)->entries.empty());
  delete a;
  delete b;
  // Both Creates read the same stream, four bytes each: first the type word 0x15 (21), which gives
  // DataBox21, then 0x42, which has no class and becomes an UnknownDataBox keeping the number.
  std::istringstream type21(Hex("00 00 00 15 00 00 00 42"));
  IBox* d21 = nullptr;
  IBox* d42 = nullptr;
  EXPECT_EQ(4u, GetDataBoxFactory()->Create(d21, FourCC("data"), type21));
  EXPECT_EQ(4u, GetDataBoxFactory()->Create(d42, FourCC("data"), type21));
  ASSERT_TRUE(d21 && d42);
  EXPECT_TRUE(dynamic_cast<DataBox21*>(d21));
  ASSERT_TRUE(dynamic_cast<UnknownDataBox*>(d42));
  EXPECT_EQ(0x42u, dynamic_cast<UnknownDataBox*>(d42)->GetDataType());
  delete d21;
  delete d42;
  std::istringstream guid(Hex("00112233445566778899aabbccddeeff"));
  IBox* g = nullptr;
  // The identifier's 16 bytes are read, and one the factory does not know gives an UnknownGuidBox.
  EXPECT_EQ(16u, GetGuidBoxFactory()->Create(g, FourCC("uuid"), guid));
  EXPECT_TRUE(dynamic_cast<UnknownGuidBox*>(g));
  delete g;
}

TEST(Factories, PrototypeTables) {
  // Tag names map to new boxes: INAM to the 0xA9 title item, TRCK to 'trkn', ILIC to the freeform
  // '----', ICRD to 'yrrc'; an unknown name gives null.
  std::unique_ptr<IBox> title(GetITunesItemTable()->CreateBox(FCC("INAM")));
  ASSERT_TRUE(title);
  EXPECT_EQ(FourCC(FCC("\xA9" "nam")), title->GetType());
  std::unique_ptr<IBox> track(GetITunesItemTable()->CreateBox(FCC("TRCK")));
  ASSERT_TRUE(track);
  EXPECT_EQ(FourCC("trkn"), track->GetType());
  std::unique_ptr<IBox> freeform(GetITunesItemTable()->CreateBox(FCC("ILIC")));
  ASSERT_TRUE(freeform);
  EXPECT_EQ(FourCC("----"), freeform->GetType());
  EXPECT_EQ(nullptr, GetITunesItemTable()->CreateBox(FCC("XXXX")));
  std::unique_ptr<IBox> year(GetAssetBoxTable()->CreateBox(FCC("ICRD")));
  ASSERT_TRUE(year);
  EXPECT_EQ(FourCC("yrrc"), year->GetType());
  IDataBox* jpeg = GetMimeDataBoxTable()->CreateBox(L"IMAGE/JPEG");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(13u, jpeg->GetDataType());
  delete jpeg->GetBox();
  // The MIME lookup ignores case, so "IMAGE/JPEG" and "image/Png" both match; "image/gif" has no
  // entry.
  IDataBox* png = GetMimeDataBoxTable()->CreateBox(L"image/Png");
  ASSERT_TRUE(png);
  EXPECT_EQ(14u, png->GetDataType());
  delete png->GetBox();
  EXPECT_EQ(nullptr, GetMimeDataBoxTable()->CreateBox(L"image/gif"));
}
