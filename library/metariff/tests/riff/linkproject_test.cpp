// The project-link record: presence bits and validation, text getters into
// caller buffers, stream writers, the in-memory "spel" project-data list
// (also walked by Python in the oracle script), and the class as the DLL
// exports it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kvglobalblock.h"
#include "kvlinkproject.h"
#include "kvriff.h"
#include "metariff_test_util.h"
#include "vog_exports.h"

using namespace metariff;

namespace {

// The result every Validate* call gives for a record that fails validation; tests compare it as a
// whole value and never look inside it.
const HRESULT kInvalidRecord = static_cast<HRESULT>(0x8004E05D);
// Any GUID works here: its 16 raw bytes are what WriteRendererGuidToStream must put into the
// stream.
const GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The bytes one Write*ToStream call puts into a memory stream (S_FALSE: none).
struct StreamOut {
  // Starts as E_FAIL so that, if no stream could be made, the result matches neither S_OK nor
  // S_FALSE and the test fails.
  HRESULT hr = E_FAIL;
  std::vector<uint8_t> bytes;
};
// Runs one writer against a fresh growable memory stream and returns its result with every byte it
// wrote. The stream's position sits at the end after writing, so the Seek back to offset zero must
// come before the Read, or the Read would return nothing.
template <typename F>
StreamOut Capture(F write) {
  StreamOut out;
  IStream* s = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &s))) return out;
  out.hr = write(s);
  STATSTG st;
  s->Stat(&st, STATFLAG_NONAME);
  // The stream starts empty, so the size from Stat is exactly the number of bytes the writer put
  // in.
  out.bytes.resize(static_cast<size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  // A writer that wrote nothing (the S_FALSE case) leaves an empty vector, and the Read is
  // skipped.
  if (!out.bytes.empty()) s->Read(out.bytes.data(), static_cast<ULONG>(out.bytes.size()), &got);
  s->Release();
  return out;
}

// Copies n raw bytes so that they can be compared with stream output. With wide literals, n
// includes the terminator: L"ab" is three wchar_t, so 6 bytes.
std::vector<uint8_t> RecordBytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST(LinkProjectRecord, FreshRecordIsInvalidAndEmpty) {
  CKvLinkProjectInfo r;
  EXPECT_EQ(kInvalidRecord, r.Validate());
  EXPECT_EQ(kInvalidRecord, r.ValidateProjectLink());
  EXPECT_EQ(kInvalidRecord, r.ValidateProjectData());
  // The buffer is seeded with 'x' so that a getter which left it untouched would fail the check
  // that the first character became 0.
  wchar_t buf[8] = {L'x', L'x', L'x'};
  // A member-pointer table lets one loop check all five text getters, which share one signature.
  typedef int (CKvLinkProjectInfo::*Getter)(wchar_t*, int);
  const Getter getters[] = {&CKvLinkProjectInfo::GetProjectPath, &CKvLinkProjectInfo::GetCommandLineW,
                            &CKvLinkProjectInfo::GetTemplateName, &CKvLinkProjectInfo::GetCreatorAppInfo,
                            &CKvLinkProjectInfo::GetCreatorAppWindowClassName};
  for (Getter g : getters) {
    buf[0] = L'x';
    // On an empty record each getter returns 0 characters and still writes a terminator.
    EXPECT_EQ(0, (r.*g)(buf, 8));
    EXPECT_EQ(0, buf[0]);
  }
  typedef HRESULT (CKvLinkProjectInfo::*Writer)(IStream*);
  const Writer writers[] = {&CKvLinkProjectInfo::WriteProjectPathToStream,
                            &CKvLinkProjectInfo::WriteCommandLineToStream,
                            &CKvLinkProjectInfo::WriteRendererGuidToStream,
                            &CKvLinkProjectInfo::WriteTemplateNameToStream,
                            &CKvLinkProjectInfo::WriteTemplateDataToStream,
                            &CKvLinkProjectInfo::WriteAppTemplateDataToStream,
                            &CKvLinkProjectInfo::WriteCreatorAppInfoToStream,
                            &CKvLinkProjectInfo::WriteCreatorAppWindowClassNameToStream,
                            &CKvLinkProjectInfo::WriteProjectDataToStream};
  // Every field writer checks its presence bit, so on a fresh record each returns S_FALSE and
  // writes no bytes.
  for (Writer w : writers) {
    StreamOut o = Capture([&](IStream* s) { return (r.*w)(s); });
    EXPECT_EQ(S_FALSE, o.hr);
    EXPECT_TRUE(o.bytes.empty());
  }
  // The version has no presence test: even a fresh record writes it, as four zero bytes with S_OK.
  StreamOut v = Capture([&](IStream* s) { return r.WriteVersionToStream(s); });
  EXPECT_EQ(S_OK, v.hr);
  EXPECT_EQ(std::vector<uint8_t>(4, 0), v.bytes);
}

TEST(LinkProjectRecord, ValidationFollowsBitsAndBuffers) {
  {
    CKvLinkProjectInfo r;
    // A null path is refused outright rather than clearing the field.
    EXPECT_EQ(E_INVALIDARG, r.SetProjectPath(nullptr));
    ASSERT_EQ(S_OK, r.SetProjectPath(L"C:\\p\\song.prj"));
    EXPECT_EQ(kInvalidRecord, r.ValidateProjectLink()) << "the command line is required too";
    ASSERT_EQ(S_OK, r.SetCommandLine(L"app.exe /open"));
    EXPECT_EQ(S_OK, r.ValidateProjectLink());
    EXPECT_EQ(S_OK, r.Validate());
    EXPECT_EQ(28u, r.GetProjectPathSize()) << "(13 + 1) x 2 bytes";
    // A template-name buffer without its bit: valid, but flagged.
    wchar_t* name = static_cast<wchar_t*>(kvblock::Alloc(8));
    // 8 bytes hold L"tpl" with its terminator: four wchar_t of 2 bytes each.
    memcpy(name, L"tpl", 8);
    // The block is handed to the record and not freed by the test. The ToBuffer setter fills the
    // buffer but leaves the template-name bit clear.
    r.SetTemplateNameToBuffer(name, 8);
    EXPECT_EQ(S_FALSE, r.ValidateProjectLink());
    EXPECT_EQ(S_FALSE, r.Validate());
    // The writer returns on the clear bit before it touches the stream, so a null stream is enough
    // here.
    EXPECT_EQ(S_FALSE, r.WriteTemplateNameToStream(nullptr)) << "no bit, nothing written";
  }
  {
    // Project data alone: not a link, but a valid record.
    CKvLinkProjectInfo r;
    const char data[] = "xyz";
    ASSERT_EQ(S_OK, r.SetProjectData(KVRIFF_FOURCC('a', 'b', 'c', 'd'), data, 3));
    EXPECT_EQ(kInvalidRecord, r.ValidateProjectLink());
    EXPECT_EQ(S_OK, r.ValidateProjectData());
    EXPECT_EQ(S_OK, r.Validate());
  }
  {
    // Data setters refuse empty data; a set bit with a buffer that went
    // missing makes the link invalid.
    CKvLinkProjectInfo r;
    // Both a null pointer and a zero length count as empty data and are refused.
    EXPECT_EQ(E_INVALIDARG, r.SetTemplateData(nullptr, 4));
    EXPECT_EQ(E_INVALIDARG, r.SetTemplateData("abc", 0));
    r.SetProjectPath(L"p");
    r.SetCommandLine(L"c");
    ASSERT_EQ(S_OK, r.SetTemplateData("abc", 3));
    EXPECT_EQ(S_OK, r.Validate());
    // GetTemplateDataPtr gives the address of the record's own pointer field. Writing through it
    // swaps the buffer out while the presence bit stays set.
    void* taken = *r.GetTemplateDataPtr();
    *r.GetTemplateDataPtr() = nullptr;  // a caller moved the buffer out
    // A set bit whose buffer is null makes the link invalid, not merely flagged.
    EXPECT_EQ(kInvalidRecord, r.ValidateProjectLink());
    // The record no longer points at this block, so the test frees it itself.
    kvblock::Free(taken);
  }
}

TEST(LinkProjectRecord, TextGettersCopyBoundedAndTerminated) {
  CKvLinkProjectInfo r;
  r.SetProjectPath(L"C:\\projects\\night.prj");
  r.SetCreatorAppWindowClassName(L"HostFrame");
  wchar_t buf[32];
  buf[0] = L'x';
  // With room for one character, only the terminator fits: the getter returns 0 and writes 0.
  EXPECT_EQ(0, r.GetProjectPath(buf, 1));
  EXPECT_EQ(0, buf[0]);
  // With cch 6, five characters are copied and a terminator is added, giving "C:\pr" and a return
  // of 5.
  EXPECT_EQ(5, r.GetProjectPath(buf, 6));
  EXPECT_STREQ(L"C:\\pr", buf);
  // The whole 21-character path fits in 32, so the return is the full length.
  EXPECT_EQ(21, r.GetProjectPath(buf, 32));
  EXPECT_STREQ(L"C:\\projects\\night.prj", buf);
  EXPECT_EQ(9, r.GetCreatorAppWindowClassName(buf, 32));
  EXPECT_STREQ(L"HostFrame", buf);
  // A placed buffer without a terminator is read only as far as its size.
  wchar_t* raw = static_cast<wchar_t*>(kvblock::Alloc(64));
  for (int i = 0; i < 32; ++i) raw[i] = L'a' + (i % 26);
  r.SetCommandLineToBuffer(raw, 6);  // three characters, no terminator
  // The getter checks the presence bit before it reads the buffer, so the unterminated block is
  // never touched.
  EXPECT_EQ(0, r.GetCommandLineW(buf, 32)) << "no bit yet";
}

TEST(LinkProjectRecord, StreamWritersGiveTheFieldBytes) {
  CKvLinkProjectInfo r;
  r.SetProjectPath(L"ab");
  r.SetTemplateName(L"t");
  r.SetRendererGuid(kGuid);
  // The version is written as a little-endian DWORD, so 0x01000100 comes out as the bytes 00 01 00
  // 01.
  r.SetVersion(0x01000100);
  const uint8_t tdata[5] = {1, 2, 3, 4, 5};
  r.SetTemplateData(tdata, 5);
  r.SetAppTemplateData(tdata, 2);
  // The path writer includes the terminator: L"ab" gives 6 bytes, not 4.
  EXPECT_EQ(RecordBytes(L"ab", 6), Capture([&](IStream* s) { return r.WriteProjectPathToStream(s); }).bytes);
  EXPECT_EQ(RecordBytes(L"t", 4), Capture([&](IStream* s) { return r.WriteTemplateNameToStream(s); }).bytes);
  EXPECT_EQ(RecordBytes(&kGuid, 16), Capture([&](IStream* s) { return r.WriteRendererGuidToStream(s); }).bytes);
  EXPECT_EQ(RecordBytes(tdata, 5), Capture([&](IStream* s) { return r.WriteTemplateDataToStream(s); }).bytes);
  EXPECT_EQ(RecordBytes(tdata, 2), Capture([&](IStream* s) { return r.WriteAppTemplateDataToStream(s); }).bytes);
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 1}), Capture([&](IStream* s) { return r.WriteVersionToStream(s); }).bytes);
  // FreeMemory releases the buffers but keeps the GUID, its bit and the version.
  r.FreeMemory();
  EXPECT_EQ(nullptr, r.GetProjectPath());
  EXPECT_EQ(0u, r.GetTemplateDataSize());
  // With its buffer released, the path writer returns S_FALSE before it uses the stream.
  EXPECT_EQ(S_FALSE, r.WriteProjectPathToStream(nullptr));
  StreamOut g = Capture([&](IStream* s) { return r.WriteRendererGuidToStream(s); });
  EXPECT_EQ(S_OK, g.hr);
  EXPECT_EQ(RecordBytes(&kGuid, 16), g.bytes);
  EXPECT_EQ(0x01000100u, r.GetVersion());
}

TEST(LinkProjectRecord, ProjectDataListLayoutAndItems) {
  CKvLinkProjectInfo r;
  const DWORD a = KVRIFF_FOURCC('a', 'a', 'a', 'a'), b = KVRIFF_FOURCC('b', 'b', 'b', 'b');
  EXPECT_EQ(E_INVALIDARG, r.SetProjectData(a, nullptr, 3));
  EXPECT_EQ(E_INVALIDARG, r.SetProjectData(a, "xyz", 0));
  // A length of 0xFFFFFFFF can't be stored in the list's sizes, and it fails with a different code
  // from the empty-data cases.
  EXPECT_EQ(E_UNEXPECTED, r.SetProjectData(a, "xyz", 0xFFFFFFFFu));
  ASSERT_EQ(S_OK, r.SetProjectData(a, "xyz", 3));
  Bytes want;
  // Expected layout: "LIST", size 16, "spel", then the item tag "aaaa" with size 3 and the data
  // padded to an even length. The 16 counts "spel" (4), the item header (8) and the padded data
  // (4). Adding the 8-byte LIST header gives the 24-byte total.
  want.Tag("LIST").U32(16).Tag("spel").Tag("aaaa").U32(3);
  want.b.insert(want.b.end(), {'x', 'y', 'z', 0});
  ASSERT_EQ(24u, r.GetProjectDataSize());
  EXPECT_EQ(want.b, RecordBytes(r.GetProjectData(), 24));
  // A tag already in the list is refused with its own error code instead of being replaced.
  EXPECT_EQ(static_cast<HRESULT>(0x8004E0A9), r.SetProjectData(a, "other", 5));
  EXPECT_EQ(want.b, RecordBytes(r.GetProjectData(), r.GetProjectDataSize())) << "a duplicate changes nothing";
  ASSERT_EQ(S_OK, r.SetProjectData(b, "0123456789", 10));
  // The second item adds an 8-byte header and 10 data bytes, which is already even so no pad byte
  // is needed: 24 + 18 = 42.
  EXPECT_EQ(42u, r.GetProjectDataSize());

  DWORD size = 0;
  // Without a size pointer, the call can neither report a size nor bound a copy, so it is refused.
  EXPECT_EQ(E_INVALIDARG, r.GetProjectData(a, nullptr, nullptr));
  // A null buffer with a size pointer is a size query: the item's length 3 comes back through
  // size.
  EXPECT_EQ(S_OK, r.GetProjectData(a, nullptr, &size));
  EXPECT_EQ(3u, size);
  char buf[16] = {0};
  size = 9;
  // A caller size of 9 is one short of the 10-byte item, so nothing is copied and E_OUTOFMEMORY is
  // returned.
  EXPECT_EQ(E_OUTOFMEMORY, r.GetProjectData(b, buf, &size));
  size = 10;
  EXPECT_EQ(S_OK, r.GetProjectData(b, buf, &size));
  EXPECT_EQ(0, memcmp(buf, "0123456789", 10));
  // A tag not in the list gives the absent code, the same code a record with no list at all gives.
  EXPECT_EQ(static_cast<HRESULT>(0x8004E00A), r.GetProjectData(KVRIFF_FOURCC('c', 'c', 'c', 'c'), nullptr, &size));

  // The list for the Python walk of the oracle script.
  if (HaveFixtures()) {
    // The list is written out only when fixtures are present, so the test also runs without them.
    WriteAll(FixturePath("metariff/written/projectdata.spel"),
             std::vector<uint8_t>(static_cast<uint8_t*>(r.GetProjectData()),
                                  static_cast<uint8_t*>(r.GetProjectData()) + r.GetProjectDataSize()));
  }

  CKvLinkProjectInfo none;
  size = 7;
  // With no list at all, the call gives the absent code and also resets the caller's size from 7
  // to 0.
  EXPECT_EQ(static_cast<HRESULT>(0x8004E00A), none.GetProjectData(a, nullptr, &size));
  EXPECT_EQ(0u, size);
}

// Project-data buffers placed by a caller: damaged lists give clean errors.
TEST(LinkProjectRecord, DamagedProjectDataListsGiveCleanErrors) {
  // Each case places a hand-built buffer as the record's project-data list and then checks both
  // the lookup and the insert against it.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    HRESULT get;  // GetProjectData of "aaaa" with a null buffer
    HRESULT set;  // SetProjectData of a new item
  };
  // Two result codes compared as whole values: one for a tag that is not found and one for data
  // that ends too soon.
  const HRESULT kAbsent = static_cast<HRESULT>(0x8004E00A), kShort = static_cast<HRESULT>(0x8004E008);
  // Builds a list header with a stated size that need not match the items that follow, so cases
  // can claim more or fewer bytes than they have.
  auto list = [](const char* type, uint32_t listSize, std::vector<uint8_t> items) {
    Bytes b;
    b.Tag("LIST").U32(listSize).Tag(type);
    b.b.insert(b.b.end(), items.begin(), items.end());
    return b.b;
  };
  // The list type, the LIST tag, an item's size and the list's size are each made to disagree with
  // the bytes, and the last case stops after the tag alone. Each case states what a lookup and an
  // insert return.
  const Case cases[] = {
      {"wrong list type", list("spex", 16, Bytes().Tag("aaaa").U32(2).U32(0).b), E_UNEXPECTED, kAbsent},
      {"not a list", Bytes().Tag("RIFF").U32(4).Tag("spel").b, static_cast<HRESULT>(0x8004E081), kAbsent},
      {"item past the buffer", list("spel", 16, Bytes().Tag("aaaa").U32(0x7FFFFFF0u).U32(0).b), kShort, S_OK},
      {"list size past the buffer", list("spel", 4000, Bytes().Tag("aaaa").U32(2).U32(0).b), S_OK, kAbsent},
      {"short header", Bytes().Tag("LIST").b, kShort, kAbsent},
  };
  for (const Case& c : cases) {
    CKvLinkProjectInfo r;
    // The bytes are copied into a kvblock block because SetProjectDataToBuffer takes that block
    // over. The test does not free it.
    void* p = kvblock::Alloc(static_cast<DWORD>(c.bytes.size()));
    memcpy(p, c.bytes.data(), c.bytes.size());
    r.SetProjectDataToBuffer(p, static_cast<DWORD>(c.bytes.size()));
    DWORD size = 0;
    EXPECT_EQ(c.get, r.GetProjectData(KVRIFF_FOURCC('a', 'a', 'a', 'a'), nullptr, &size)) << c.name;
    EXPECT_EQ(c.set, r.SetProjectData(KVRIFF_FOURCC('n', 'e', 'w', ' '), "new", 3)) << c.name;
    // Only failed inserts are checked for the released list; a successful insert keeps a list in
    // place.
    if (FAILED(c.set)) {
      EXPECT_EQ(nullptr, r.GetProjectData()) << c.name << ": the damaged list is released";
    }
  }
}

// Assignment copies the other record's blocks: each record releases its own
// (shared blocks were released twice).
TEST(LinkProjectRecord, AssignmentCopiesBuffers) {
  CKvLinkProjectInfo a;
  a.SetProjectPath(L"path");
  a.SetCommandLine(L"cmd");
  CKvLinkProjectInfo b;
  b = a;
  ASSERT_NE(nullptr, b.GetProjectPath());
  // Different pointers show that assignment copied the path buffer instead of sharing it.
  EXPECT_NE(a.GetProjectPath(), b.GetProjectPath());
  EXPECT_EQ(std::wstring(L"path"), std::wstring(b.GetProjectPath()));
  EXPECT_EQ(std::wstring(L"cmd"), std::wstring(b.GetCommandLineW()));
  EXPECT_EQ(S_OK, b.Validate());
  // Releasing a's buffers must leave b's copies readable and valid.
  a.FreeMemory();
  EXPECT_EQ(nullptr, a.GetProjectPath());
  EXPECT_EQ(S_OK, b.Validate());
  EXPECT_EQ(std::wstring(L"path"), std::wstring(b.GetProjectPath()));
}

// Looks up an export under the name VogExportName builds. The address is cast through void* to the
// wanted function-pointer type.
template <typename F>
F Proc(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName(name).c_str())));
}

// The class and the summary functions as the DLL exports them.
TEST(LinkProjectRecord, CalledThroughTheDllExports) {
  // The library must load, or none of the lookups below can succeed.
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(nullptr, dll);
  // Class members are called as __thiscall with the object's address as the first argument, which
  // matches what the exported constructor and methods expect.
  typedef void(__thiscall * Ctor)(void*);
  typedef HRESULT(__thiscall * SetText)(void*, const wchar_t*);
  typedef HRESULT(__thiscall * Check)(void*);
  typedef int(__thiscall * GetText)(void*, wchar_t*, int);
  auto ctor = Proc<Ctor>(dll, "_ZN18CKvLinkProjectInfoC1Ev");
  auto dtor = Proc<Ctor>(dll, "_ZN18CKvLinkProjectInfoD1Ev");
  auto setPath = Proc<SetText>(dll, "_ZN18CKvLinkProjectInfo14SetProjectPathEPKw");
  auto setCmd = Proc<SetText>(dll, "_ZN18CKvLinkProjectInfo14SetCommandLineEPKw");
  auto validate = Proc<Check>(dll, "_ZN18CKvLinkProjectInfo8ValidateEv");
  auto getPath = Proc<GetText>(dll, "_ZN18CKvLinkProjectInfo14GetProjectPathEPwi");
  ASSERT_TRUE(ctor && dtor && setPath && setCmd && validate && getPath);
  // Raw storage the size of the test's own view of the class, built and torn down only through the
  // exported constructor and destructor. The layout the DLL uses must therefore fit in
  // sizeof(CKvLinkProjectInfo).
  alignas(8) unsigned char storage[sizeof(CKvLinkProjectInfo)];
  ctor(storage);
  EXPECT_EQ(kInvalidRecord, validate(storage));
  EXPECT_EQ(S_OK, setPath(storage, L"C:\\a.prj"));
  EXPECT_EQ(S_OK, setCmd(storage, L"a.exe"));
  EXPECT_EQ(S_OK, validate(storage));
  wchar_t buf[16];
  // "C:\a.prj" is 8 characters, which fits in 16, so the whole length is returned.
  EXPECT_EQ(8, getPath(storage, buf, 16));
  EXPECT_STREQ(L"C:\\a.prj", buf);
  dtor(storage);

  // The @N suffix is the stdcall decoration giving the argument bytes: @12 means three 4-byte
  // arguments, which matches the SetItem typedef below.
  const char* names[] = {"_KvSummary_Free@4",        "_KvSummary_GetItemIndex@8", "_KvSummary_GetItemText@8",
                         "_KvSummary_SetItem@12",    "_KvSummary_Copy@8",         "_KvSummary_Compare@8",
                         "_KvSummary_Merge@16",      "_KvSummary_Load@12",        "_KvSummary_LoadUNFO@12",
                         "_KvSummary_Save@12",       "_KvSummary_SaveUNFO@12",    "_KvSummary_GetStringFromFile@20",
                         "_ProjectLinkRiff_LoadInfo@12", "_ProjectLinkReadMeta_LoadInfo@12"};
  // Each name must resolve to an export.
  for (const char* n : names) EXPECT_NE(nullptr, GetProcAddress(dll, VogExportName(n).c_str())) << n;
  typedef HRESULT(__stdcall * SetItem)(void*, DWORD, const wchar_t*);
  typedef const wchar_t*(__stdcall * ItemText)(const void*, DWORD);
  typedef HRESULT(__stdcall * FreeList)(void*);
  auto setItem = Proc<SetItem>(dll, "_KvSummary_SetItem@12");
  auto itemText = Proc<ItemText>(dll, "_KvSummary_GetItemText@8");
  auto freeList = Proc<FreeList>(dll, "_KvSummary_Free@4");
  // A zeroed count and item pointer give SetItem an empty list to grow. The list's layout is
  // assumed to match the two fields the summary functions use.
  struct {
    DWORD count;
    void* items;
  } list = {0, nullptr};
  EXPECT_EQ(S_OK, setItem(&list, KVRIFF_FOURCC('I', 'N', 'A', 'M'), L"via dll"));
  EXPECT_STREQ(L"via dll", itemText(&list, KVRIFF_FOURCC('I', 'N', 'A', 'M')));
  // Free releases the items SetItem allocated, so the library can be unloaded with nothing of its
  // own left in the list.
  EXPECT_EQ(S_OK, freeList(&list));
  FreeLibrary(dll);
}

}  // namespace
