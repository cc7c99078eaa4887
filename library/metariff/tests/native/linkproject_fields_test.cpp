// The project-link record's buffer fields through their accessors, as a
// table over the eight fields: allocation, adoption of a caller's block, the
// pointer and size accessors, release; a whole record written to a RIFF and a
// 64-bit RIFF file held in memory, read back into a new record and compared
// field by field through the accessors; deep copies that outlive their
// source; and records freed on the heap. The native build runs under the
// address sanitizer and the leak checker: a block released twice, read after
// its release or left behind fails the test.
#include <gtest/gtest.h>

#include <memory>
#include <string.h>

#include "kvfile.h"
#include "kvlinkstorage.h"
#include "kvmemblock.h"
#include "kvriff.h"

namespace {

typedef CKvLinkProjectInfo R;

// One buffer field's accessors (text fields as void through a cast).
struct Field {
  const char* name;
  DWORD bit;
  void* (*alloc)(R&, DWORD);
  void (*adopt)(R&, void*, DWORD);
  void** (*ptr)(R&);
  DWORD* (*sizePtr)(R&);
  DWORD (*size)(R&);
};

#define FIELD(Name, bit)                                                                                       \
  Field {                                                                                                      \
    #Name, bit, [](R& r, DWORD n) -> void* { return r.Alloc##Name(n); },                                       \
        [](R& r, void* b, DWORD n) { r.Set##Name##ToBuffer(static_cast<decltype(r.Alloc##Name(0))>(b), n); }, \
        [](R& r) { return reinterpret_cast<void**>(r.Get##Name##Ptr()); },                                     \
        [](R& r) { return r.Get##Name##SizePtr(); }, [](R& r) { return r.Get##Name##Size(); }                  \
  }

const Field kFields[] = {
    FIELD(ProjectPath, KVLINK_PROJECTPATH),
    FIELD(CommandLine, KVLINK_COMMANDLINE),
    FIELD(TemplateName, KVLINK_TEMPLATENAME),
    FIELD(TemplateData, KVLINK_TEMPLATEDATA),
    FIELD(AppTemplateData, KVLINK_APPTEMPLATEDATA),
    FIELD(CreatorAppInfo, KVLINK_CREATORAPPINFO),
    FIELD(CreatorAppWindowClassName, KVLINK_CREATORAPPWINDOWCLASSNAME),
    FIELD(ProjectData, KVLINK_PROJECTDATA),
};
#undef FIELD

bool ZeroFilled(const void* p, DWORD n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  for (DWORD i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

const WCHAR kPath[] = {'C', ':', '\\', 'p', 'r', 'o', 'j', '\\', 's', 'e', 's', 's', 'i', 'o', 'n', '.', 'v', 'e', 'g', 0};
const WCHAR kCmd[] = {'-', 'r', 'e', 'n', 'd', 'e', 'r', ' ', '7', 0};
const WCHAR kTemplate[] = {'A', 'A', 'C', ' ', '1', '2', '8', 0};
const WCHAR kApp[] = {'E', 'd', 'i', 't', 'o', 'r', ' ', '9', '.', '0', 0};
const WCHAR kClass[] = {'E', 'd', 'i', 't', 'o', 'r', 'M', 'a', 'i', 'n', 0};
const BYTE kTemplateData[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const BYTE kAppTemplateData[] = {0xA0, 0xA1, 0xA2};
const BYTE kItem[] = {'d', 'a', 't', 'a', '!'};

// A record with every field set through the public setters.
void Fill(R& r) {
  ASSERT_EQ(r.SetProjectPath(kPath), S_OK);
  ASSERT_EQ(r.SetCommandLine(kCmd), S_OK);
  ASSERT_EQ(r.SetTemplateName(kTemplate), S_OK);
  ASSERT_EQ(r.SetCreatorAppInfo(kApp), S_OK);
  ASSERT_EQ(r.SetCreatorAppWindowClassName(kClass), S_OK);
  ASSERT_EQ(r.SetTemplateData(kTemplateData, sizeof kTemplateData), S_OK);
  ASSERT_EQ(r.SetAppTemplateData(kAppTemplateData, sizeof kAppTemplateData), S_OK);
  ASSERT_EQ(r.SetProjectData(KVRIFF_FOURCC('s', 'p', 'e', 'd'), kItem, sizeof kItem), S_OK);
  ASSERT_EQ(r.SetRendererGuid(GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}}), S_OK);
  ASSERT_EQ(r.SetVersion(KVLINK_VERSION), S_OK);
}

// Every buffer field of b holds the bytes of a's, in a block of its own.
void ExpectSameFields(R& a, R& b, bool ownBlocks) {
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(*f.sizePtr(b), *f.sizePtr(a));
    ASSERT_EQ(f.size(b), f.size(a));
    void* pa = *f.ptr(a);
    void* pb = *f.ptr(b);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    if (ownBlocks) {
      EXPECT_NE(pa, pb);
    }
    EXPECT_EQ(memcmp(pa, pb, f.size(a)), 0);
  }
  EXPECT_EQ(memcmp(a.GetRendererGuid(), b.GetRendererGuid(), sizeof(GUID)), 0);
  EXPECT_EQ(a.GetVersion(), b.GetVersion());
}

}  // namespace

TEST(LinkProjectFields, AllocAdoptAccessAndRelease) {
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    R r;
    EXPECT_EQ(*f.ptr(r), nullptr);
    EXPECT_EQ(*f.sizePtr(r), 0u);
    // A zero-filled block of the size, recorded but not marked present.
    void* p = f.alloc(r, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(ZeroFilled(p, 40));
    EXPECT_EQ(*f.ptr(r), p);
    EXPECT_EQ(f.size(r), 40u);
    EXPECT_EQ(*f.sizePtr(r), 40u);
    memset(p, 0x5A, 40);
    // A second allocation replaces (and frees) the first.
    void* q = f.alloc(r, 8);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(*f.ptr(r), q);
    EXPECT_TRUE(ZeroFilled(q, 8));
    // A caller's block is adopted (the allocated one freed) and released by
    // the record.
    void* mine = kvblock::Alloc(12);
    ASSERT_NE(mine, nullptr);
    memset(mine, 0x33, 12);
    f.adopt(r, mine, 12);
    EXPECT_EQ(*f.ptr(r), mine);
    EXPECT_EQ(*f.sizePtr(r), 12u);
    // The size pointer writes through.
    *f.sizePtr(r) = 10;
    EXPECT_EQ(f.size(r), 10u);
    // Adopting nothing releases the block.
    f.adopt(r, nullptr, 0);
    EXPECT_EQ(*f.ptr(r), nullptr);
    EXPECT_EQ(f.size(r), 0u);
    // One more block left for the destructor to release.
    ASSERT_NE(f.alloc(r, 16), nullptr);
  }
}

// An allocated or adopted buffer is not marked present: a text set before
// no longer reads back, and a record whose path is only allocated is no link.
TEST(LinkProjectFields, AllocatedBuffersAreNotMarkedPresent) {
  R r;
  Fill(r);
  ASSERT_EQ(r.Validate(), S_OK);
  WCHAR buf[32];
  EXPECT_GT(r.GetTemplateName(buf, 32), 0);
  ASSERT_NE(r.AllocTemplateName(16), nullptr);
  EXPECT_EQ(r.GetTemplateName(buf, 32), 0);
  EXPECT_EQ(r.ValidateProjectLink(), S_FALSE) << "a template-name buffer without its bit";
  WCHAR* path = static_cast<WCHAR*>(kvblock::Alloc(sizeof kPath));
  memcpy(path, kPath, sizeof kPath);
  r.SetProjectPathToBuffer(path, sizeof kPath);
  EXPECT_EQ(r.GetProjectPath(buf, 32), 0);
  EXPECT_EQ(r.ValidateProjectLink(), KV_E_INVALIDLINK) << "no project path marked present";
  // The setter on the adopted text marks it present again.
  ASSERT_EQ(r.SetProjectPath(r.GetProjectPath()), S_OK);
  EXPECT_EQ(r.GetProjectPath(buf, 32), static_cast<int>(sizeof kPath / sizeof(WCHAR)) - 1);
}

// A setter's field then released through FreeMemory: pointer and size clear,
// the presence bit gone (a second release changes nothing).
TEST(LinkProjectFields, FreeMemoryReleasesEveryField) {
  R r;
  Fill(r);
  for (const Field& f : kFields) EXPECT_NE(*f.ptr(r), nullptr) << f.name;
  r.FreeMemory();
  for (const Field& f : kFields) {
    EXPECT_EQ(*f.ptr(r), nullptr) << f.name;
    EXPECT_EQ(f.size(r), 0u) << f.name;
  }
  WCHAR buf[8] = {'x', 0};
  EXPECT_EQ(r.GetProjectPath(buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  r.FreeMemory();
  EXPECT_EQ(r.GetVersion(), KVLINK_VERSION) << "the version stays";
}

// Written to a file's project-link chunk (RIFF and 64-bit RIFF, held in
// memory), read back into a new record, compared through the accessors,
// freed.
TEST(LinkProjectFields, WrittenToAChunkReadBackAndFreed) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "RIFF64" : "RIFF");
    R out;
    Fill(out);
    ASSERT_EQ(out.Validate(), S_OK);
    KvMemoryFile file;
    HANDLE h = &file;
    ASSERT_EQ(is64 ? riff64_WriteFileID(h, KVRIFF64_WAVE, 16) : riff_WriteFileID(h, KVRIFF_FOURCC('W', 'A', 'V', 'E'), 4),
              S_OK);
    ASSERT_EQ(is64 ? ProjectLinkRiff64_SaveInfo(h, &out) : ProjectLinkRiff_SaveInfo(h, &out), S_OK);
    auto back = std::make_unique<R>();
    int loaded = 0;
    ASSERT_EQ(is64 ? ProjectLinkRiff64_LoadInfo(h, back.get(), &loaded) : ProjectLinkRiff_LoadInfo(h, back.get(), &loaded),
              S_OK);
    EXPECT_TRUE(loaded);
    ExpectSameFields(out, *back, true);
    DWORD n = 0;
    EXPECT_EQ(back->GetProjectData(KVRIFF_FOURCC('s', 'p', 'e', 'd'), nullptr, &n), S_OK);
    EXPECT_EQ(n, sizeof kItem);
    back->FreeMemory();
    for (const Field& f : kFields) EXPECT_EQ(*f.ptr(*back), nullptr) << f.name;
    back.reset();  // the destructor after FreeMemory releases nothing twice
  }
}

// Copies are deep: each record owns its blocks, a copy outlives its source,
// and assigning over a filled record releases what it held.
TEST(LinkProjectFields, CopiesAreDeep) {
  auto src = std::make_unique<R>();
  Fill(*src);
  R copy;
  ASSERT_EQ(copy.SetProjectPath(kCmd), S_OK);  // replaced by the assignment
  copy = *src;
  ExpectSameFields(*src, copy, true);
  EXPECT_EQ(copy.Validate(), S_OK);
  // The source's blocks go; the copy's stay readable.
  src.reset();
  WCHAR buf[64];
  EXPECT_EQ(copy.GetProjectPath(buf, 64), static_cast<int>(sizeof kPath / sizeof(WCHAR)) - 1);
  EXPECT_EQ(memcmp(buf, kPath, sizeof kPath), 0);
  BYTE item[8];
  DWORD n = sizeof item;
  EXPECT_EQ(copy.GetProjectData(KVRIFF_FOURCC('s', 'p', 'e', 'd'), item, &n), S_OK);
  EXPECT_EQ(memcmp(item, kItem, sizeof kItem), 0);
  // Self-assignment keeps the record; an empty record copied empties it.
  const R& self = copy;  // through a reference: the self-assignment is meant
  copy = self;
  EXPECT_EQ(copy.GetProjectPath(buf, 64), static_cast<int>(sizeof kPath / sizeof(WCHAR)) - 1);
  R empty;
  copy = empty;
  for (const Field& f : kFields) EXPECT_EQ(*f.ptr(copy), nullptr) << f.name;
}

// Records on the heap, full and partly filled, deleted: the destructor
// releases every block (the leak checker sees any left behind).
TEST(LinkProjectFields, DestructorReleasesEverything) {
  for (int fields = 0; fields <= 8; ++fields) {
    R* r = new R;
    for (int i = 0; i < fields; ++i) ASSERT_NE(kFields[i].alloc(*r, 24 + i), nullptr);
    if (fields == 8) {
      // Then every field set (the allocated blocks released first).
      r->FreeMemory();
      Fill(*r);
    }
    delete r;
  }
}
