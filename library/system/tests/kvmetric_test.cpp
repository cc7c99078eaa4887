// Registry settings. The values written here under
// "Software\Calbrey\VogMetricTest\5.2\Metrics" are read back afterwards by
// `wine reg query` (check_metrics.py) against the list of inputs this test
// leaves in the fixture folder; the getters' rules are checked here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "kverror.h"
#include "kvmetric.h"
#include "kvreg.h"

namespace {

// The key paths show this as "5.2", and the other versions used here follow the same layout:
// 0x03010000 is "3.1" and 0x01000000 is "1.0".
const DWORD kVersion = 0x05020000;  // 5.2

// FixtureFile widens the name one char to one wchar_t, so only ASCII names come out right; it also
// creates the fixture folder first.
std::wstring FixtureFile(const char* name) {
  std::wstring out = kvtest::WineFixtureDir();
  CreateDirectoryW(out.c_str(), nullptr);
  out += L"\\";
  for (const char* p = name; *p; ++p) out += static_cast<wchar_t>(*p);
  return out;
}

// The inputs given to the setters: key, value name, type, bytes.
struct Expected {
  // The file is written in the fixture folder and flushed and closed when Expected is destroyed at
  // the end of the test.
  std::ofstream out;
  Expected() : out(FixtureFile("metrics_expected.txt").c_str()) {}
  // Each input becomes one tab-separated line: key, value name, type, then its bytes as lowercase
  // hex, e.g. DWORD 42 stored little-endian gives "2a000000".
  void Add(const char* key, const char* name, const char* type, const void* data, size_t size) {
    out << key << '\t' << name << '\t' << type << '\t';
    const unsigned char* b = static_cast<const unsigned char*>(data);
    char hex[3];
    for (size_t i = 0; i < size; ++i) {
      // hex has room for two digits and the null, and every byte is below 256, so it never
      // overflows.
      sprintf(hex, "%02x", b[i]);
      out << hex;
    }
    out << '\n';
  }
};

TEST(KvMetric, ValuesOfEveryTypeForTheIndependentReader) {
  // Leftovers from an earlier run are deleted first, so only this run's values are compared.
  KvMetric_DeleteAll(L"VogMetricTest", kVersion);
  HKVMETRIC m = nullptr;
  ASSERT_EQ(KvMetric_Open(&m, L"VogMetricTest", kVersion, nullptr), S_OK);
  ASSERT_NE(m, nullptr);
  Expected e;
  const char* key = "HKEY_CURRENT_USER\\Software\\Calbrey\\VogMetricTest\\5.2\\Metrics";
  DWORD v42 = 42, vmax = 0xFFFFFFFF, named = 0xDEADBEEF;
  ASSERT_EQ(KvSetMetric(m, -7, v42), S_OK);  // -7 and 7 name the same value
  // A DWORD value is named by its index alone, which is why the expected name is "7" and not "-7".
  e.Add(key, "7", "REG_DWORD", &v42, 4);
  ASSERT_EQ(KvSetMetric(m, 8, vmax), S_OK);
  e.Add(key, "8", "REG_DWORD", &vmax, 4);
  ASSERT_EQ(KvSetMetricUsingName(m, L"Named", named), S_OK);
  e.Add(key, "Named", "REG_DWORD", &named, 4);
  const wchar_t text[] = L"Gr\u00fc\u00dfe, metrics 100%";
  ASSERT_EQ(KvSetMetricString(m, 7, text), S_OK);
  // Strings are stored as "S" plus the index, and the expected size counts the terminating null at
  // two bytes per character.
  e.Add(key, "S7", "REG_SZ", text, (wcslen(text) + 1) * 2);
  const wchar_t empty[] = L"";
  ASSERT_EQ(KvSetMetricString(m, -12, empty), S_OK);
  // -12 gives "S12"; the empty string is stored as its 2-byte null alone.
  e.Add(key, "S12", "REG_SZ", empty, 2);
  const unsigned char bytes[] = {0x00, 0x01, 0xFE, 0xFF, 0x80, 0x7F};
  ASSERT_EQ(KvSetMetricBinary(m, 7, bytes, sizeof(bytes)), S_OK);
  // "B7" shares index 7 with "7", "S7" and "Z7" without a clash, because each type has its own
  // prefix.
  e.Add(key, "B7", "REG_BINARY", bytes, sizeof(bytes));
  const wchar_t multi[] = L"one\0two\0three\0";
  // 15 units: "one", "two" and "three" with their nulls (4 + 4 + 6) plus the list's final null, so
  // 30 bytes.
  ASSERT_EQ(KvSetMetricMultiString(m, 7, multi, 15), S_OK);
  e.Add(key, "Z7", "REG_MULTI_SZ", multi, 30);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  unsigned char block[100];
  for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i * 7);
  ULONG written = 0;
  // The 100 bytes are written into the stream, and the value "B9" is expected to hold exactly
  // those bytes.
  stream->Write(block, 100, &written);
  ASSERT_EQ(KvSetMetricStream(m, 9, stream), S_OK);
  e.Add(key, "B9", "REG_BINARY", block, 100);
  HKVMETRIC sub = nullptr;
  // The sub-key is created below the open handle's key, so its expected line carries the longer
  // path.
  ASSERT_EQ(KvMetric_OpenSubKey(&sub, m, L"Sub"), S_OK);
  DWORD one = 1;
  ASSERT_EQ(KvSetMetric(sub, 1, one), S_OK);
  e.Add("HKEY_CURRENT_USER\\Software\\Calbrey\\VogMetricTest\\5.2\\Metrics\\Sub", "1", "REG_DWORD", &one, 4);
  KvMetric_Close(sub);

  // The same values through the getters.
  EXPECT_EQ(KvGetMetric(m, 7), 42u);
  // -8 reads the value named "8" written above.
  EXPECT_EQ(KvGetMetric(m, -8), 0xFFFFFFFFu);
  EXPECT_EQ(KvGetMetricUsingName(m, L"Named", 5), 0xDEADBEEFu);
  wchar_t buf[64];
  // The text getter returns the character count without the null.
  EXPECT_EQ(KvGetMetricStringEx(m, 7, buf, 64, nullptr, FALSE), static_cast<int>(wcslen(text)));
  EXPECT_EQ(std::wstring(buf), text);
  unsigned char bin[16];
  // The binary getter returns the stored size, 6; bin started uninitialised, so its zero byte 6
  // shows that the getter clears the buffer past the data.
  EXPECT_EQ(KvGetMetricBinary(m, 7, bin, 16), sizeof(bytes));
  EXPECT_EQ(memcmp(bin, bytes, sizeof(bytes)), 0);
  EXPECT_EQ(bin[6], 0);
  // 14 counts the units up to the final null; the memcmp over 30 bytes checks that the final null
  // is written too.
  EXPECT_EQ(KvGetMetricMultiStringEx(m, 7, buf, 64, nullptr, FALSE), 14);
  EXPECT_EQ(memcmp(buf, multi, 30), 0);
  IStream* back = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &back), S_OK);
  // back is a fresh stream; its bytes are checked through the memory handle behind it.
  ASSERT_EQ(KvGetMetricStream(m, 9, back), S_OK);
  HGLOBAL mem = nullptr;
  GetHGlobalFromStream(back, &mem);
  EXPECT_EQ(memcmp(GlobalLock(mem), block, 100), 0);
  GlobalUnlock(mem);
  back->Release();
  // Stream limits.
  LARGE_INTEGER at;
  at.QuadPart = 3000;
  stream->Seek(at, STREAM_SEEK_SET, nullptr);
  // The same setter fails with E_INVALIDARG once the position is moved to 3000, with E_UNEXPECTED
  // at position 0, and with E_POINTER for a null stream.
  EXPECT_EQ(KvSetMetricStream(m, 10, stream), E_INVALIDARG);
  at.QuadPart = 0;
  stream->Seek(at, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(KvSetMetricStream(m, 10, stream), E_UNEXPECTED);
  EXPECT_EQ(KvSetMetricStream(m, 10, nullptr), E_POINTER);
  // Value 10 was never stored, so reading it into a stream fails.
  EXPECT_EQ(KvGetMetricStream(m, 10, stream), E_UNEXPECTED);
  // Both streams were created with delete-on-release TRUE, so Release also frees their memory.
  stream->Release();
  KvMetric_Close(m);
}

TEST(KvMetric, GetterRules) {
  KvMetric_DeleteAll(L"VogMetricScratch", kVersion);
  HKVMETRIC m = nullptr;
  // The sub-key "Rules" lets CloseAndDeleteKey remove just it at the end.
  ASSERT_EQ(KvMetric_Open(&m, L"VogMetricScratch", kVersion, L"Rules"), S_OK);
  // Numbers: clamping, defaults, booleans.
  EXPECT_EQ(KvGetMetricEx(m, 1, 0, 10, 50), 10);  // missing: the default, clamped
  EXPECT_EQ(KvGetMetricEx(m, 1, 5, 5, 9), 9);     // equal bounds: no clamp
  KvSetMetric(m, 1, 77);
  // With equal bounds the stored 77 also comes back unclamped.
  EXPECT_EQ(KvGetMetricEx(m, 1, 5, 5, 9), 77);
  // -1 reads the stored 77, which the bounds 0 to 10 cut to 10.
  EXPECT_EQ(KvGetMetricEx(m, -1, 0, 10, 50), 10);
  KvSetMetric(m, 2, static_cast<DWORD>(-20));
  // The stored DWORD is read as signed, -20, and raised to the minimum -10.
  EXPECT_EQ(KvGetMetricEx(m, 2, -10, 10, 0), -10);
  // Any non-zero value or default comes back as 1, e.g. default 5 for the missing value 3.
  EXPECT_EQ(KvGetMetricBool(m, 1, FALSE), 1);
  EXPECT_EQ(KvGetMetricBool(m, 3, 5), 1);
  EXPECT_EQ(KvGetMetricBool(m, 3, 0), 0);
  KvSetMetric(m, 3, 0);
  // A stored 0 wins over the default 1.
  EXPECT_EQ(KvGetMetricBool(m, 3, 1), 0);
  // A text stored under the DWORD's name is not a number.
  KvSetMetricString(m, 4, L"x");
  // The text lives in "S4", so a DWORD query for index 4, which looks at "4", finds nothing.
  EXPECT_EQ(KvDoesMetricExist(m, 4, REG_SZ), S_OK);
  EXPECT_EQ(KvDoesMetricExist(m, 4, REG_DWORD), S_FALSE);
  EXPECT_EQ(KvDoesMetricExist(m, 1, REG_DWORD), S_OK);
  // Texts: defaults, keep-empty, termination.
  wchar_t buf[8];
  // A missing text copies the default and returns its length; without a default the buffer is
  // emptied and 0 returned.
  EXPECT_EQ(KvGetMetricStringEx(m, 5, buf, 8, L"dflt", FALSE), 4);
  EXPECT_EQ(std::wstring(buf), L"dflt");
  EXPECT_EQ(KvGetMetricStringEx(m, 5, buf, 8, nullptr, FALSE), 0);
  EXPECT_EQ(buf[0], 0);
  KvSetMetricString(m, 5, L"");
  // A stored empty text is replaced by the default unless the last argument is TRUE, which keeps
  // it and returns 0.
  EXPECT_EQ(KvGetMetricStringEx(m, 5, buf, 8, L"dflt", FALSE), 4);
  EXPECT_EQ(KvGetMetricStringEx(m, 5, buf, 8, L"dflt", TRUE), 0);
  KvSetMetricString(m, 5, L"1234567");
  // Seven characters plus the null fill the 8-character buffer exactly.
  EXPECT_EQ(KvGetMetricStringEx(m, 5, buf, 8, nullptr, FALSE), 7);
  EXPECT_EQ(std::wstring(buf), L"1234567");
  // A stored text without terminator that fills the buffer stays terminated.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Calbrey\\VogMetricScratch\\5.2\\Metrics\\Rules", &key),
            ERROR_SUCCESS);
  // 16 bytes are eight characters without a null, written straight into the "S6" value that index
  // 6 reads.
  RegSetValueExW(key, L"S6", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"ABCDEFGH"), 16);
  wmemset(buf, L'#', 8);
  EXPECT_EQ(KvGetMetricStringEx(m, 6, buf, 8, nullptr, FALSE), 7);
  EXPECT_EQ(std::wstring(buf), L"ABCDEFG");
  // KvGetMetricAny on the same rule.
  RegSetValueExW(key, L"6", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"ABCD"), 8);
  DWORD stored = 0;
  wchar_t any[8];
  wmemset(any, L'#', 8);
  EXPECT_EQ(KvGetMetricAny(m, 6, REG_SZ, any, 16, &stored), S_OK);
  EXPECT_EQ(std::wstring(any), L"ABCD");  // terminated after the stored text
  EXPECT_GE(stored, 8u);
  // A 4-byte buffer is too small for 8 bytes, and the stored size is still reported.
  EXPECT_EQ(KvGetMetricAny(m, 6, REG_SZ, any, 4, &stored), KV_E_BUFFERTOOSMALL);
  EXPECT_GE(stored, 8u);
  // A value of another type is reported as not found, the same as a missing one.
  EXPECT_EQ(KvGetMetricAny(m, 6, REG_DWORD, any, 16, &stored), KV_E_NOTFOUND);
  EXPECT_EQ(KvGetMetricAny(m, 99, REG_DWORD, any, 16, &stored), KV_E_NOTFOUND);
  RegCloseKey(key);
  // Binary: too small, missing, Ex results.
  unsigned char data[4] = {1, 2, 3, 4}, small[2] = {9, 9};
  // The binary value goes to "B1", next to the DWORD "1".
  KvSetMetricBinary(m, 1, data, 4);
  // A too-small buffer gives 0 and clears its first byte; the Ex form reports the needed 4 bytes
  // instead.
  EXPECT_EQ(KvGetMetricBinary(m, 1, small, 2), 0u);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(KvGetMetricBinaryEx(m, 1, small, 2, &stored), KV_E_BUFFERTOOSMALL);
  EXPECT_EQ(stored, 4u);
  // A missing binary gives S_FALSE with size 0, and the Ex form refuses a null size pointer.
  EXPECT_EQ(KvGetMetricBinaryEx(m, 2, small, 2, &stored), S_FALSE);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(KvGetMetricBinaryEx(m, 1, small, 2, nullptr), E_INVALIDARG);
  // Deletion.
  EXPECT_EQ(KvDeleteMetric(m, 1, REG_BINARY), S_OK);
  EXPECT_EQ(KvDoesMetricExist(m, 1, REG_BINARY), S_FALSE);
  // Deleting the already deleted value fails with E_FAIL.
  EXPECT_EQ(KvDeleteMetric(m, 1, REG_BINARY), E_FAIL);
  // Names.
  wchar_t name[16];
  // KvMetricGetName takes an index and a registry type: REG_DWORD (4) gives "D7" and returns the
  // name's length, 2; REG_MULTI_SZ (7) gives "Z7".
  EXPECT_EQ(KvMetricGetName(-7, 4, name), 2);
  EXPECT_EQ(std::wstring(name), L"D7");
  KvMetricGetName(7, 7, name);
  EXPECT_EQ(std::wstring(name), L"Z7");
  // Closing with deletion removes only the handle's sub-key; the Metrics key above it stays until
  // DeleteAll.
  EXPECT_EQ(KvMetric_CloseAndDeleteKey(m), S_OK);
  EXPECT_NE(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Calbrey\\VogMetricScratch\\5.2\\Metrics\\Rules", &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Calbrey\\VogMetricScratch\\5.2\\Metrics", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  KvMetric_DeleteAll(L"VogMetricScratch", kVersion);
  EXPECT_NE(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Calbrey\\VogMetricScratch\\5.2\\Metrics", &key), ERROR_SUCCESS);
}

TEST(KvMetric, HandlesWithoutKey) {
  // A null handle and KV_METRIC_DEFAULT are expected to behave alike: getters return defaults and
  // setters fail.
  for (HKVMETRIC h : {static_cast<HKVMETRIC>(nullptr), KV_METRIC_DEFAULT}) {
    EXPECT_EQ(KvGetMetric(h, 1), 0u);
    // Without a key the default 50 is returned as it is, where the open key above clamped it to
    // 10.
    EXPECT_EQ(KvGetMetricEx(h, 1, 0, 10, 50), 50);  // unclamped default
    EXPECT_EQ(KvGetMetricBool(h, 1, 7), 7);
    EXPECT_EQ(KvSetMetric(h, 1, 1), E_FAIL);
    EXPECT_EQ(KvSetMetricString(h, 1, L"x"), E_FAIL);
    EXPECT_EQ(KvSetMetricBinary(h, 1, "x", 1), E_FAIL);
    wchar_t buf[4] = {L'#', L'#', L'#', L'#'};
    // The text getter still copies the default "d" and returns its length.
    EXPECT_EQ(KvGetMetricStringEx(h, 1, buf, 4, L"d", FALSE), 1);
    DWORD stored = 5;
    EXPECT_EQ(KvGetMetricBinaryEx(h, 1, buf, 8, &stored), KV_E_NOTFOUND);
    // The two readers fail differently: the binary getter reports not found, KvGetMetricAny
    // E_UNEXPECTED.
    EXPECT_EQ(KvGetMetricAny(h, 1, REG_DWORD, buf, 8, &stored), E_UNEXPECTED);
    EXPECT_EQ(KvDoesMetricExist(h, 1, REG_DWORD), S_FALSE);
    // Deletion without a key gives S_FALSE, unlike E_FAIL for a missing value under an open key.
    EXPECT_EQ(KvDeleteMetric(h, 1, REG_DWORD), S_FALSE);
  }
  EXPECT_EQ(KvMetric_Close(nullptr), S_OK);
  EXPECT_EQ(KvMetric_CloseAndDeleteKey(nullptr), E_FAIL);
  // sub starts non-null so the check after the call shows that a failed open resets it to nullptr.
  HKVMETRIC sub = reinterpret_cast<HKVMETRIC>(1);
  EXPECT_EQ(KvMetric_OpenSubKey(&sub, nullptr, L"x"), E_FAIL);
  EXPECT_EQ(sub, nullptr);
}

// KeyExists opens for reading only and closes at once, so checking never creates a key.
bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Keys made by the open functions, found in this prefix's registry, and taken
// away by the delete functions: a sub-key alone, then the whole tree; the
// service trees only under HKEY_LOCAL_MACHINE.
TEST(KvMetric, KeysMadeFoundAndDeleted) {
  const wchar_t* appKey = L"Software\\Calbrey\\VogMetricKeys\\3.1\\Metrics";
  const wchar_t* appSub = L"Software\\Calbrey\\VogMetricKeys\\3.1\\Metrics\\Sub";
  const wchar_t* appOther = L"Software\\Calbrey\\VogMetricKeys\\3.1\\Metrics\\Other";
  const DWORD version = 0x03010000;
  // Leftovers are removed so the first check sees no key.
  KvMetric_DeleteAll(L"VogMetricKeys", version);
  ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, appKey));

  // The application-and-version form names the same key as name plus version.
  HKVMETRIC m = nullptr;
  // The application string carries the version as a path, "VogMetricKeys\\3.1", and the sub-key
  // "Sub" is created on open.
  ASSERT_EQ(KvMetric_OpenAppVersion(&m, L"VogMetricKeys\\3.1", L"Sub"), S_OK);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, appSub));
  EXPECT_EQ(KvSetMetric(m, 4, 404), S_OK);
  EXPECT_EQ(KvSetMetricUsingName(m, L"Named", 5), S_OK);
  EXPECT_EQ(KvSetMetricString(m, 6, L"six"), S_OK);
  KvMetric_Close(m);
  HKVMETRIC other = nullptr;
  // Name plus version reaches the same key, so the values written through the first handle are
  // read back.
  ASSERT_EQ(KvMetric_Open(&other, L"VogMetricKeys", version, L"Sub"), S_OK);
  EXPECT_EQ(KvGetMetric(other, 4), 404u);
  EXPECT_EQ(KvGetMetricUsingName(other, L"Named", 0), 5u);
  // A value deleted by name is gone; a second deletion fails; other values stay.
  EXPECT_EQ(KvDeleteMetricUsingName(other, L"Named", REG_DWORD), S_OK);
  EXPECT_EQ(KvGetMetricUsingName(other, L"Named", 99), 99u);
  EXPECT_EQ(KvDeleteMetricUsingName(other, L"Named", REG_DWORD), E_FAIL);
  // Deleting by name needs the stored name, "S6" for the text written at index 6.
  EXPECT_EQ(KvDeleteMetricUsingName(other, L"S6", REG_SZ), S_OK);
  EXPECT_EQ(KvDoesMetricExist(other, 6, REG_SZ), S_FALSE);
  EXPECT_EQ(KvDoesMetricExist(other, 4, REG_DWORD), S_OK);
  // Without a handle deletion by name gives S_FALSE.
  EXPECT_EQ(KvDeleteMetricUsingName(nullptr, L"S6", REG_SZ), S_FALSE);
  KvMetric_Close(other);
  // "Other" becomes Sub's sibling, and nullptr opens the Metrics key itself to store value 1
  // there.
  ASSERT_EQ(KvMetric_OpenAppVersion(&other, L"VogMetricKeys\\3.1", L"Other"), S_OK);
  KvMetric_Close(other);
  ASSERT_EQ(KvMetric_OpenAppVersion(&other, L"VogMetricKeys\\3.1", nullptr), S_OK);
  EXPECT_EQ(KvSetMetric(other, 1, 1), S_OK);
  KvMetric_Close(other);

  // One sub-key's tree goes; its sibling and the values above it stay.
  EXPECT_EQ(KvMetric_DeleteKey(L"VogMetricKeys", version, L"Sub"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, appSub));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, appOther));
  ASSERT_EQ(KvMetric_Open(&other, L"VogMetricKeys", version, nullptr), S_OK);
  EXPECT_EQ(KvGetMetric(other, 1), 1u);
  KvMetric_Close(other);
  // Deleting a sub-key that is not there is no failure.
  EXPECT_EQ(KvMetric_DeleteKey(L"VogMetricKeys", version, L"Sub"), S_OK);
  // Without a sub-key the version's whole Metrics tree goes.
  EXPECT_EQ(KvMetric_DeleteKey(L"VogMetricKeys", version, nullptr), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, appOther));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, appKey));

  // Service settings: the same path under both roots; the service deletions
  // take the machine's tree only.
  const wchar_t* svcKey = L"SYSTEM\\CurrentControlSet\\Services\\VogMetricSvc\\1.0\\Metrics";
  const wchar_t* svcSub = L"SYSTEM\\CurrentControlSet\\Services\\VogMetricSvc\\1.0\\Metrics\\Part";
  const wchar_t* svcOther = L"SYSTEM\\CurrentControlSet\\Services\\VogMetricSvc\\1.0\\Metrics\\Rest";
  const DWORD svcVersion = 0x01000000;
  HKVMETRIC s = nullptr;
  // Opening a service setting creates the same path under both roots, as the checks below show.
  ASSERT_EQ(KvMetric_OpenService(&s, L"VogMetricSvc", svcVersion, L"Part"), S_OK);
  EXPECT_EQ(KvSetMetric(s, 2, 22), S_OK);
  KvMetric_Close(s);
  ASSERT_EQ(KvMetric_OpenService(&s, L"VogMetricSvc", svcVersion, L"Rest"), S_OK);
  KvMetric_Close(s);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, svcSub));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, svcSub));
  // Service deletions remove the path under HKEY_LOCAL_MACHINE only; the user's copy stays.
  EXPECT_EQ(KvMetric_DeleteKeyService(L"VogMetricSvc", svcVersion, L"Part"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, svcSub));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, svcOther));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, svcSub));
  EXPECT_EQ(KvMetric_DeleteKeyService(L"VogMetricSvc", svcVersion, nullptr), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, svcKey));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, svcKey));
  // Both roots are cleaned directly, because the service deletions leave the user's tree in place.
  KvRegDeleteKey(HKEY_CURRENT_USER, L"SYSTEM\\CurrentControlSet\\Services\\VogMetricSvc");
  KvRegDeleteKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\VogMetricSvc");
}

}  // namespace
