// Paths, files and folders: DOS date/time against Python's zipfile, PE
// machine detection against pefile on i686 and x86-64 images, folder size
// against a Python walk (fixture paths/), the path-string rules as tables,
// temporary names, folder trees and moves, byte-size texts and ellipses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "kverror.h"
#include "kvlang.h"
#include "kvpath.h"

namespace {

// Builds paths under the "paths" fixture folder; with no argument it returns the folder itself,
// otherwise the folder, a backslash and rel, so Fixture(L"dos.txt") ends in "\\paths\\dos.txt".
std::wstring Fixture(const std::wstring& rel = L"") {
  std::wstring out = kvtest::WineFixtureDir() + L"\\paths";
  if (!rel.empty()) out += L"\\" + rel;
  return out;
}

// Widens byte by byte, so it holds only for ASCII names such as the fixture file names read from
// the text tables.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Creates or truncates the file with the given attributes and writes the four bytes "data", which
// is why the size checks below expect 4.
void Touch(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << std::string(path.begin(), path.end());
  DWORD w = 0;
  WriteFile(h, "data", 4, &w, nullptr);
  CloseHandle(h);
}

// A scratch folder of its own under the fixture folder.
std::wstring Scratch(const wchar_t* name) {
  // Each call empties and recreates its folder, so Scratch(L"temp") gives
  // "...\\paths\\scratch_temp" with nothing left from an earlier run; the delete runs first so a
  // folder left by a failed run does not break the counts below.
  std::wstring dir = Fixture(std::wstring(L"scratch_") + name);
  KvDeleteDirectoryTree(dir.c_str(), TRUE);
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

TEST(KvPathFiles, DosDateTimeAgreesWithPythonZipfile) {
  // Each row of dos.txt holds a file name and the two expected DOS date/time values as decimal
  // numbers: the local one, then the UTC one.
  std::ifstream in(Fixture(L"dos.txt").c_str());
  std::string name;
  unsigned long local = 0, utc = 0;
  int rows = 0;
  while (in >> name >> local >> utc) {
    ++rows;
    std::wstring path = Fixture(L"dos\\" + Wide(name));
    EXPECT_EQ(KvDosGetDateTime(path.c_str()), local) << name;
    EXPECT_EQ(KvDosGetDateTimeUTC(path.c_str()), utc) << name;
  }
  // Six rows are expected; fewer means the table is missing or was not read, which would otherwise
  // let the loop pass without checking anything.
  EXPECT_EQ(rows, 6) << "dos.txt missing";
  // A file that cannot be opened yields 0 rather than an error code.
  EXPECT_EQ(KvDosGetDateTime(Fixture(L"dos\\missing.bin").c_str()), 0u);
}

TEST(KvPathFiles, PeMachineAgreesWithPefile) {
  std::ifstream in(Fixture(L"pe.txt").c_str());
  std::string name, machine, characteristics;
  int rows = 0, x64 = 0, i686 = 0;
  // Rows of pe.txt are name, machine and characteristics as decimal numbers; a machine of "-"
  // marks an image expected to be rejected as corrupt.
  while (in >> name >> machine >> characteristics) {
    ++rows;
    std::wstring path = Fixture(L"pe\\" + Wide(name));
    // The 99 sentinels prove that the function writes both outputs, including zeros on failure.
    DWORD m = 99;
    WORD c = 99;
    HRESULT hr = KvGetFileExecutableInfo(path.c_str(), &m, &c);
    if (machine == "-") {
      EXPECT_EQ(hr, KV_E_CORRUPT) << name;
      EXPECT_EQ(m, 0u);
      EXPECT_EQ(c, 0);
      continue;
    }
    ASSERT_EQ(hr, S_OK) << name;
    EXPECT_EQ(m, std::stoul(machine)) << name;
    EXPECT_EQ(c, std::stoul(characteristics)) << name;
    // 0x8664 is the x86-64 machine value and 0x14C the i386 one; the counts are checked against
    // the build's pointer size after the loop.
    x64 += m == 0x8664;
    i686 += m == 0x14C;
    // The file pointer is back at the start.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The pointer is moved to 100 first so the check after the call proves the function rewinds to
    // offset 0 rather than leaving the pointer where it found it.
    SetFilePointer(h, 100, nullptr, FILE_BEGIN);
    EXPECT_TRUE(KvIsFileExecutable(h, nullptr, nullptr));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u);
    CloseHandle(h);
  }
  EXPECT_EQ(rows, 8) << "pe.txt missing";
  // Two minimal x86-64 images, and the build's own DLL and program.
  const bool build64 = sizeof(void*) == 8;
  // Two x86-64 images are fixed; the build's own DLL and program add two more to whichever machine
  // the build targets, so a 64-bit build sees 4 and 0, a 32-bit one 2 and 2.
  EXPECT_EQ(x64, build64 ? 4 : 2);
  EXPECT_EQ(i686, build64 ? 0 : 2);
  DWORD m = 1;
  // A missing file gives the Win32 file-not-found error as an HRESULT and still clears the machine
  // output set to 1 beforehand.
  EXPECT_EQ(KvGetFileExecutableInfo(Fixture(L"pe\\none.exe").c_str(), &m, nullptr), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(m, 0u);
}

TEST(KvPathFolders, SizeAgreesWithPythonWalk) {
  std::ifstream in(Fixture(L"tree.txt").c_str());
  LONGLONG want = -1;
  in >> want;
  LONGLONG size = 0;
  EXPECT_EQ(KvGetDirectorySize(Fixture(L"tree").c_str(), &size), S_OK);
  EXPECT_EQ(size, want);
  // A null size pointer is refused with E_INVALIDARG rather than the size being computed and
  // dropped.
  EXPECT_EQ(KvGetDirectorySize(Fixture(L"tree").c_str(), nullptr), E_INVALIDARG);
  EXPECT_FALSE(KvIsDirectoryEmpty(Fixture(L"tree").c_str()));
  EXPECT_TRUE(KvIsDirectoryEmpty(Fixture(L"tree\\empty").c_str()));
}

TEST(KvPathFolders, DiskSpaceAgreesWithPython) {
  std::ifstream in(Fixture(L"disk.txt").c_str());
  unsigned long long freeBytes = 0, totalBytes = 0;
  ASSERT_TRUE(in >> freeBytes >> totalBytes);
  const double mib = 1048576.0;
  std::wstring file = Fixture(L"tree.txt");
  // The total is asked for in units of 1048576 bytes, so it is compared with the bytes from
  // disk.txt divided by the same, to within one unit.
  EXPECT_NEAR(KvGetDiskTotalSpace(file.c_str(), 1048576), totalBytes / mib, 1.0);
  // Other programs write while the tests run, so free space is bracketed by the
  // platform's own answers taken just before and just after.
  auto platformFree = [&]() {
    ULARGE_INTEGER avail{}, total{}, free{};
    EXPECT_TRUE(GetDiskFreeSpaceExW((Fixture(L"tree") + L"\\").c_str(), &avail, &total, &free));
    return static_cast<double>(avail.QuadPart);
  };
  double before = platformFree();
  double ours = KvGetDiskFreeSpace(file.c_str(), 1048576);
  double after = platformFree();
  // One unit of slack on each side of the bracket allows for rounding in the library's division.
  EXPECT_GE(ours, std::min(before, after) / mib - 1.0);
  EXPECT_LE(ours, std::max(before, after) / mib + 1.0);
  // An empty path and a drive that does not exist both give 0, while an unreachable network share
  // gives 0xFFFFFFFF, so callers can tell the two failures apart.
  EXPECT_EQ(KvGetDiskFreeSpace(L"", 0), 0u);
  EXPECT_EQ(KvGetDiskFreeSpace(L"Q:\\no\\drive", 0), 0u);
  EXPECT_EQ(KvGetDiskFreeSpace(L"\\\\noserver\\noshare\\x", 0), 0xFFFFFFFFu);
  // The text, with the library's strings.
  HKVLANG lang = nullptr;
  ASSERT_EQ(KvLang_Open(&lang, LoadLibraryW(L"vogaac2.dll"), 1033, 0), S_OK);
  KvLang_SetLibraryHandle(lang);
  wchar_t text[64];
  // With no path the text is "--" plus the unit word from the loaded string table.
  KvFormatDiskFreeSpace(L"", text);
  EXPECT_EQ(std::wstring(text), L"-- Megabytes");
  KvFormatDiskFreeSpace(file.c_str(), text);
  std::wstring s = text;
  // " Megabytes" is ten characters, so what precedes it is the number with thousands separators,
  // which are stripped before parsing.
  EXPECT_EQ(s.substr(s.size() - 10), L" Megabytes");
  std::wstring digits;
  for (wchar_t c : s.substr(0, s.size() - 10))
    if (c != L',') digits += c;
  double shown = _wtof(digits.c_str());
  double nowFree = platformFree();
  // The shown figure uses 1024000-byte megabytes; the tolerance is whatever free space changed
  // since the last reading plus one unit.
  EXPECT_NEAR(shown, nowFree / 1024000.0, std::fabs(nowFree - after) / 1024000.0 + 1.0);
  KvLang_SetLibraryHandle(nullptr);
  KvLang_Close(lang);
}

// The table shows the rules: the extension starts at the last dot anywhere in the string, even
// inside a folder name (".x\\file"); forward slashes are not separators; a drive colon ends the
// folder part; an empty path gives empty parts.
TEST(KvPathStrings, PartsOfAPath) {
  struct {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* ext;
  } cases[] = {
      {L"C:\\dir\\file.wav", L"file.wav", L".wav"}, {L"a.b c", L"a.b c", L""},
      {L"name.", L"name.", L"."},                  {L"C:\\dir.x\\file", L"file", L".x\\file"},
      {L"", L"", L""},                              {L"C:file.mp4", L"file.mp4", L".mp4"},
      {L"dir/sub/x.y", L"dir/sub/x.y", L".y"},     {L"\\\\srv\\share\\a.tar.gz", L"a.tar.gz", L".gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::wstring(KvGetFileNamePtrW(c.path)), c.name) << c.path;
    EXPECT_EQ(std::wstring(KvGetFileNameExtensionPtrW(c.path)), c.ext) << c.path;
  }
  EXPECT_STREQ(KvGetFileNamePtrA("C:\\dir\\file.wav"), "file.wav");
  EXPECT_STREQ(KvGetFileNameExtensionPtrA("a.b c"), "");
  wchar_t out[MAX_PATH];
  // The return points at an empty string while the output buffer receives the name without folder
  // or extension.
  EXPECT_EQ(std::wstring(KvGetFileNameWithoutPathOrExtension(L"C:\\d\\song.m4a", out, MAX_PATH)), L"");
  EXPECT_EQ(std::wstring(out), L"song");
  // The returned count is the length of the folder part including its trailing backslash:
  // "C:\\dir\\" is seven characters.
  EXPECT_EQ(KvGetPathNameFromFilePath(L"C:\\dir\\file.wav", out, MAX_PATH), 7);
  EXPECT_EQ(std::wstring(out), L"C:\\dir\\");
  // A capacity of 7 cannot hold seven characters and a terminator, so the buffer is cleared while
  // the length is still reported.
  EXPECT_EQ(KvGetPathNameFromFilePath(L"C:\\dir\\file.wav", out, 7), 7);  // too small: only cleared
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(KvGetPathNameFromFilePath(L"file.wav", out, MAX_PATH), 0);
  EXPECT_EQ(KvGetRootPathFromFilePath(L"C:\\dir\\file.wav", out, MAX_PATH), 3);
  EXPECT_EQ(std::wstring(out), L"C:\\");
  // For a network path the root is server and share with a trailing backslash: 2 + 6 + 1 + 5 + 1 =
  // 15 characters; a share with no trailing part has no root.
  EXPECT_EQ(KvGetRootPathFromFilePath(L"\\\\server\\share\\dir\\f", out, MAX_PATH), 15);
  EXPECT_EQ(std::wstring(out), L"\\\\server\\share\\");
  EXPECT_EQ(KvGetRootPathFromFilePath(L"\\\\server\\share", out, MAX_PATH), 0);
  EXPECT_EQ(KvGetRootPathFromFilePath(L"relative", out, MAX_PATH), 0);
}

TEST(KvPathStrings, BuildingAndTrimming) {
  wchar_t p[16];
  wcscpy(p, L"C:\\dir");
  // "C:\\dir" has six characters; adding the slash gives 7, and the second call sees the slash
  // already there and adds none.
  EXPECT_EQ(KvAddSlashToPathName(p, 16), 7);
  EXPECT_EQ(KvAddSlashToPathName(p, 16), 7);
  EXPECT_EQ(std::wstring(p), L"C:\\dir\\");
  EXPECT_EQ(KvRemoveSlashFromPathNameEnd(p, 16), 6);
  EXPECT_EQ(std::wstring(p), L"C:\\dir");
  wcscpy(p, L"C:\\dir");
  // Six characters plus a slash and a terminator need 8, more than the capacity of 7, so 0 is
  // returned.
  EXPECT_EQ(KvAddSlashToPathName(p, 7), 0);  // length + 2 exceeds the capacity
  wchar_t q[MAX_PATH] = L"C:\\music";
  // The appended name's extension is replaced by the given one, written without a dot: 8 + 1 + 8 =
  // 17 characters.
  EXPECT_EQ(KvAppendToPathName(q, MAX_PATH, L"\\song.wav", L"m4a"), 17);
  EXPECT_EQ(std::wstring(q), L"C:\\music\\song.m4a");
  wcscpy(q, L"C:\\d\\take.one.wav");
  KvReplaceExtensionOnPathName(q, MAX_PATH, L".mp4");
  EXPECT_EQ(std::wstring(q), L"C:\\d\\take.one.mp4");
  wcscpy(q, L"C:\\d\\noext");
  KvReplaceExtensionOnPathName(q, MAX_PATH, L"aac");
  EXPECT_EQ(std::wstring(q), L"C:\\d\\noext.aac");
  wchar_t small[10] = L"a\\b.wav";
  // "a\\b" plus ".longext" needs 11 characters and a terminator; a capacity of 10 keeps nine,
  // giving "a\\b.longe".
  KvReplaceExtensionOnPathName(small, 10, L".longext");
  EXPECT_EQ(std::wstring(small), L"a\\b.longe");
  wcscpy(q, L"C:\\d\\song.M4A");
  // The extension already present matches regardless of case, so nothing changes; a different
  // extension replaces it, and the length stays 13 both times.
  EXPECT_EQ(KvAddExtensionToPathName(q, MAX_PATH, L"m4a"), 13);
  EXPECT_EQ(std::wstring(q), L"C:\\d\\song.M4A");
  EXPECT_EQ(KvAddExtensionToPathName(q, MAX_PATH, L".mp4"), 13);
  EXPECT_EQ(std::wstring(q), L"C:\\d\\song.mp4");
  wchar_t name[] = L"a:b*c?.wav";
  // With FALSE the name is only checked and left unchanged; with TRUE each invalid character
  // becomes '_', after which the same name passes.
  EXPECT_FALSE(KvValidateFileName(name, FALSE));
  EXPECT_EQ(std::wstring(name), L"a:b*c?.wav");
  EXPECT_FALSE(KvValidateFileName(name, TRUE));
  EXPECT_EQ(std::wstring(name), L"a_b_c_.wav");
  EXPECT_TRUE(KvValidateFileName(name, TRUE));
  wchar_t empty[] = L"";
  EXPECT_TRUE(KvValidateFileName(empty, FALSE));
}

TEST(KvPathStrings, WildCards) {
  struct {
    const wchar_t* pattern;
    const wchar_t* name;
    BOOL match;
  } cases[] = {
      {L"*", L"anything.at.all", 1}, {L"*.wav", L"a.wav", 1},  {L"*.wav", L"a.mp4", 0}, {L"A?C", L"abc", 0},
      {L"a?c", L"abc", 1},           {L"a?c", L"abcd", 0},     {L"*.*", L"x.y", 1},     {L"abc.", L"abc", 1},
      {L"take*.m4a", L"take12.m4a", 1}, {L"take*", L"take.m4a", 0}, {L"x", L"x.", 1},    {L"*b", L"aab", 1},
  };
  // The table shows matching is case-sensitive, a trailing dot on either side of a name without
  // extension is ignored, and "take*" does not match "take.m4a" although "*" alone matches names
  // with several dots.
  for (const auto& c : cases) EXPECT_EQ(KvIsMatchWildCard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(KvPathStrings, RelocationBetweenBaseFolders) {
  // The returned pointer is the longest common tail of the two paths, "media\\a.wav"; paths with
  // no common folder give an empty string.
  EXPECT_EQ(std::wstring(KvGetFileNamePtrRelative(L"D:\\old\\media\\a.wav", L"C:\\proj\\media\\a.wav")),
            L"media\\a.wav");
  EXPECT_EQ(std::wstring(KvGetFileNamePtrRelative(L"x.wav", L"C:\\p\\y.wav")), L"");
  wchar_t out[MAX_PATH];
  // The new base is what precedes the common tail in the second path; "C:\\proj\\" needs nine
  // characters with its terminator, so a capacity of 8 fails.
  EXPECT_EQ(KvGetBasePathRelative(L"D:\\old\\media\\a.wav", L"C:\\proj\\media\\a.wav", out, MAX_PATH), S_OK);
  EXPECT_EQ(std::wstring(out), L"C:\\proj\\");
  EXPECT_EQ(KvGetBasePathRelative(L"D:\\old\\media\\a.wav", L"C:\\proj\\media\\a.wav", out, 8), E_FAIL);
  // The old base is matched regardless of case and swapped for the new one; a path outside the old
  // base fails and clears the output.
  EXPECT_EQ(KvReplaceBasePathRelative(L"C:\\Proj\\media\\a.wav", L"c:\\proj\\", L"E:\\new\\", out, MAX_PATH), S_OK);
  EXPECT_EQ(std::wstring(out), L"E:\\new\\media\\a.wav");
  EXPECT_EQ(KvReplaceBasePathRelative(L"C:\\other\\a.wav", L"C:\\proj\\", L"E:\\", out, MAX_PATH), E_FAIL);
  EXPECT_EQ(out[0], 0);
  std::wstring longBase(255, L'b');
  // A 255-character base plus "media.wav" exceeds MAX_PATH, so the replacement is refused.
  EXPECT_EQ(KvReplaceBasePathRelative(L"C:\\proj\\media.wav", L"C:\\proj\\", longBase.c_str(), out, MAX_PATH), E_FAIL);
}

TEST(KvPathTexts, ByteSizes) {
  wchar_t out[64];
  struct {
    LONGLONG bytes;
    const wchar_t* text;
    const wchar_t* text2;
  } cases[] = {
      {0, L"0", L"0 bytes"},          {1023, L"1023", L"1023 bytes"},       {-5, L"-5", L"-5 bytes"},
      {1024, L"1.00KB", L"1.00 KB"},  {1536, L"1.50KB", L"1.50 KB"},        {1024000, L"1.00MB", L"1.00 MB"},
      {1048576, L"1.02MB", L"1.02 MB"}, {1024000000, L"1.00GB", L"1.00 GB"},
  };
  // The table shows the units: below 1024 plain bytes, then KB of 1024 bytes, MB of 1024000 and GB
  // of 1024000000, so 1048576 bytes shows as 1.02MB; the second form adds a space and the word
  // "bytes".
  for (const auto& c : cases) {
    EXPECT_EQ(KvGetByteSizeText(c.bytes, out), static_cast<int>(wcslen(c.text)));
    EXPECT_EQ(std::wstring(out), c.text);
    KvGetByteSizeText2(c.bytes, out);
    EXPECT_EQ(std::wstring(out), c.text2);
  }
}

TEST(KvPathFolders, TempNamesTreesAndMoves) {
  std::wstring dir = Scratch(L"temp");
  Touch(dir + L"\\x1.tmp");
  Touch(dir + L"\\x2.tmp");
  wchar_t out[MAX_PATH];
  // x1 and x2 exist, so the first free number is 3; with the "%03d" format the first name is n001.
  ASSERT_EQ(KvCreateTempFileAndNameEx(dir.c_str(), L"x", L".tmp", nullptr, out, MAX_PATH), S_OK);
  EXPECT_EQ(std::wstring(out), dir + L"\\x3.tmp");
  ASSERT_EQ(KvCreateTempFileAndNameEx(dir.c_str(), L"n", L".dat", L"%03d", out, MAX_PATH), S_OK);
  EXPECT_EQ(std::wstring(out), dir + L"\\n001.dat");
  EXPECT_EQ(KvCreateTempFileAndNameEx(nullptr, nullptr, nullptr, nullptr, out, MAX_PATH), E_INVALIDARG);
  // Ten characters cannot hold the generated name, so E_INVALIDARG is returned and the buffer
  // cleared.
  EXPECT_EQ(KvCreateTempFileAndNameEx(dir.c_str(), L"x", L".tmp", nullptr, out, 10), E_INVALIDARG);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(KvCreateTempFileAndNameEx(L"Z:\\no\\such\\dir", L"x", nullptr, nullptr, out, MAX_PATH), KV_E_NOTFOUND);
  EXPECT_TRUE(KvIsDirectoryWritable(dir.c_str()));

  // Existence rules: hidden files and folders are no files.
  Touch(dir + L"\\hidden.bin", FILE_ATTRIBUTE_HIDDEN);
  // Hidden files and folders are not reported as existing files.
  EXPECT_FALSE(KvDoesFileExist((dir + L"\\hidden.bin").c_str()));
  EXPECT_FALSE(KvDoesFileExist(dir.c_str()));
  EXPECT_TRUE(KvDoesFileExist((dir + L"\\x1.tmp").c_str()));
  EXPECT_TRUE(KvIsFileWritable((dir + L"\\x1.tmp").c_str()));
  LONGLONG size = -1;
  EXPECT_EQ(KvGetFileSizeByName((dir + L"\\x1.tmp").c_str(), &size), S_OK);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(KvGetFileSizeByName((dir + L"\\none").c_str(), &size), KV_E_OPEN);
  EXPECT_EQ(size, 0);

  // Deep creation, unique names, deletion with read-only files.
  std::wstring deep = dir + L"\\a\\b\\c";
  EXPECT_TRUE(KvCreateDirectory(deep.c_str(), nullptr));
  // A path with an empty component between two backslashes is refused, as is a drive that does not
  // exist.
  EXPECT_FALSE(KvCreateDirectory((dir + L"\\a\\\\d").c_str(), nullptr));
  EXPECT_FALSE(KvCreateDirectory(L"Q:\\no\\drive", nullptr));
  Touch(deep + L"\\ro.bin", FILE_ATTRIBUTE_READONLY);
  // "a" already exists, so the first unique name is "a1"; a capacity of 100 is refused even though
  // the name would fit.
  EXPECT_EQ(KvGetUniqueSubFolder(dir.c_str(), L"a", out, MAX_PATH), S_OK);
  EXPECT_EQ(std::wstring(out), dir + L"\\a1");
  EXPECT_EQ(KvGetUniqueSubFolder(dir.c_str(), L"a", out, 100), E_INVALIDARG);
  EXPECT_TRUE(KvDeleteFiles(dir.c_str(), L"*.tmp", TRUE));
  EXPECT_FALSE(KvDoesFileExist((dir + L"\\x1.tmp").c_str()));
  // The tree holds a read-only file, so this shows the deletion clears read-only files as well.
  EXPECT_TRUE(KvDeleteDirectoryTree((dir + L"\\a").c_str(), TRUE));
  EXPECT_EQ(GetFileAttributesW((dir + L"\\a").c_str()), INVALID_FILE_ATTRIBUTES);

  // Moves: into the own sub-folder refused; on one drive a move; to another
  // drive (C: from Z:) a copy with progress, then the source is deleted.
  std::wstring src = Scratch(L"move_src");
  KvCreateDirectory((src + L"\\sub").c_str(), nullptr);
  Touch(src + L"\\one.bin");
  Touch(src + L"\\sub\\two.bin");
  DWORD files = 99;
  // A destination inside the source is refused before any file is touched, and the file count is
  // reset to 0.
  EXPECT_EQ(KvMoveFolder((src + L"\\sub\\inner").c_str(), src.c_str(), &files, nullptr, nullptr), KV_E_DESTUNDERSOURCE);
  EXPECT_EQ(files, 0u);
  EXPECT_EQ(KvCanMoveFolder(src.c_str()), S_OK);
  std::wstring dst = Fixture(L"scratch_move_dst");
  KvDeleteDirectoryTree(dst.c_str(), TRUE);
  // The scratch folders share a drive, so this is the plain move: both files are counted and the
  // source disappears.
  EXPECT_EQ(KvMoveFolder(dst.c_str(), src.c_str(), &files, nullptr, nullptr), S_OK);
  EXPECT_EQ(files, 2u);
  EXPECT_TRUE(KvDoesFileExist((dst + L"\\sub\\two.bin").c_str()));
  EXPECT_EQ(GetFileAttributesW(src.c_str()), INVALID_FILE_ATTRIBUTES);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring other = std::wstring(temp) + L"vog_move_copy";
  KvDeleteDirectoryTree(other.c_str(), TRUE);
  // The fixture folder is on Z:, so a temporary folder there gives no second drive and the copy
  // case cannot run.
  if (towupper(temp[0]) == L'Z') GTEST_SKIP() << "the temporary folder is on the same drive";
  struct Progress {
    std::vector<double> percents;
    // The return of 0 from the callback lets the copy proceed; each reported percentage is
    // recorded for the checks below.
    static int __stdcall Call(void* self, double percent, const wchar_t*) {
      static_cast<Progress*>(self)->percents.push_back(percent);
      return 0;
    }
  } progress;
  EXPECT_EQ(KvMoveFolder(other.c_str(), dst.c_str(), &files, &Progress::Call, &progress), S_OK);
  EXPECT_EQ(files, 2u);
  // Exactly three reports are expected for two files, starting at 0 and ending at 100.
  ASSERT_EQ(progress.percents.size(), 3u);
  EXPECT_EQ(progress.percents.front(), 0.0);
  EXPECT_EQ(progress.percents.back(), 100.0);
  EXPECT_TRUE(KvDoesFileExist((other + L"\\one.bin").c_str()));
  EXPECT_EQ(GetFileAttributesW(dst.c_str()), INVALID_FILE_ATTRIBUTES);
  KvDeleteDirectoryTree(other.c_str(), TRUE);
}

TEST(KvPathTexts, EllipsisNeverOverflows) {
  HDC dc = GetDC(nullptr);
  wchar_t out[MAX_PATH];
  EXPECT_EQ(KvCalcPathEllipsisEx(dc, L"song.m4a", out, MAX_PATH, 1000), S_OK);
  // Given a bare name, the copying form prefixes "...\\" even when the width would fit everything,
  // while a short full path that fits is kept whole.
  EXPECT_EQ(std::wstring(out), L"...\\song.m4a");
  EXPECT_EQ(KvCalcPathEllipsisEx(dc, L"C:\\a\\b.m4a", out, MAX_PATH, 10000), S_OK);
  EXPECT_EQ(std::wstring(out), L"C:\\a\\b.m4a");
  const wchar_t* longPath = L"C:\\a rather long folder name\\another folder\\song.m4a";
  EXPECT_EQ(KvCalcPathEllipsisEx(dc, longPath, out, MAX_PATH, 60), S_OK);
  std::wstring s = out;
  // The shortened form keeps the file name whole behind "...\\" and is shorter than the original
  // path.
  EXPECT_NE(s.find(L"...\\song.m4a"), std::wstring::npos) << std::string(s.begin(), s.end());
  EXPECT_LT(s.size(), wcslen(longPath));
  // In place, a bare name would grow: it is left as it is.
  wchar_t bare[] = L"song.m4a";
  // The in-place form leaves a bare name unchanged, and for a longer path it yields the same text
  // as the copying form.
  EXPECT_TRUE(KvCalcPathEllipsis(dc, bare, 10));
  EXPECT_EQ(std::wstring(bare), L"song.m4a");
  wchar_t inPlace[80];
  wcscpy(inPlace, longPath);
  EXPECT_TRUE(KvCalcPathEllipsis(dc, inPlace, 60));
  EXPECT_EQ(std::wstring(inPlace), s);
  EXPECT_EQ(KvFilenameFormat(dc, 100, L"C:\\x\\y.wav", out, MAX_PATH, 0), S_OK);
  EXPECT_EQ(std::wstring(out), L"y.wav");
  EXPECT_EQ(KvFilenameFormat(dc, 100, nullptr, out, MAX_PATH, 0), E_INVALIDARG);
  // Mode 9 is out of range; with a null control the call returns the specific HRESULT checked
  // here.
  EXPECT_EQ(KvFilenameFormat(dc, 100, L"C:\\x\\y.wav", out, MAX_PATH, 9), E_INVALIDARG);
  EXPECT_EQ(KvFilenameFormatForCtl(nullptr, L"x", out, MAX_PATH, 0), static_cast<HRESULT>(0x0004E001));
  ReleaseDC(nullptr, dc);
}

TEST(KvPathFolders, SpecialAndSharedFolders) {
  HKEY key = nullptr;
  // Writes the shared components folder under HKEY_LOCAL_MACHINE and removes the themes override,
  // so the default themes folder is derived from the shared one.
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Calbrey\\Shared Information", &key), ERROR_SUCCESS);
  const wchar_t shared[] = L"C:\\Shared Stuff";
  RegSetValueExW(key, L"SharedComponentsFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(shared), sizeof(shared));
  RegDeleteValueW(key, L"TamriskThemesFolder");
  RegCloseKey(key);
  wchar_t out[MAX_PATH];
  EXPECT_EQ(KvGetSharedComponentsFolder(out, MAX_PATH), S_OK);
  // The registry value has no trailing backslash; one is added, making sixteen characters, more
  // than a capacity of 10 holds.
  EXPECT_EQ(std::wstring(out), L"C:\\Shared Stuff\\");
  EXPECT_EQ(KvGetSharedComponentsFolder(out, 10), E_FAIL);
  EXPECT_EQ(KvGetSpecialOrvaneFolder(out, MAX_PATH, 0), S_OK);
  EXPECT_EQ(std::wstring(out), L"C:\\Shared Stuff\\Tamrisk Themes\\");
  // A value that is set replaces the derived default on the next read; index 2 is outside the
  // accepted folders.
  EXPECT_EQ(KvSetSpecialOrvaneFolder(L"D:\\Themes\\", 0), S_OK);
  EXPECT_EQ(KvGetSpecialOrvaneFolder(out, MAX_PATH, 0), S_OK);
  EXPECT_EQ(std::wstring(out), L"D:\\Themes\\");
  EXPECT_EQ(KvGetSpecialOrvaneFolder(out, MAX_PATH, 2), E_INVALIDARG);
  EXPECT_EQ(KvGetSpecialOrvaneDefaultFolderName(out, MAX_PATH, 1), S_OK);
  EXPECT_EQ(std::wstring(out), L"Audio Transitions");
  EXPECT_EQ(KvGetSpecialFolderVer(out, MAX_PATH, 0x001a /* CSIDL_APPDATA */, L"VogTest", 5, 2), S_OK);
  std::wstring ver = out;
  // The last 19 characters are the vendor folder, the product name and "5.2", each ending in a
  // backslash, and the folder is created on disk.
  EXPECT_EQ(ver.substr(ver.size() - 19), L"Orvane\\VogTest\\5.2\\");
  EXPECT_NE(GetFileAttributesW(out), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(KvGetSpecialFolderNoVer(out, 100, 0x001a, L"VogTest"), E_INVALIDARG);
}

// Long, full and module names against the files this test makes: a folder and
// a file with long names, reached through the short names the file system
// gives them, and a module loaded through its short path.
TEST(KvPathCanonical, LongFullAndModuleNames) {
  std::wstring dir = Scratch(L"canonical");
  std::wstring longDir = dir + L"\\A folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(longDir.c_str(), nullptr));
  std::wstring longFile = longDir + L"\\Another long file name.wav";
  Touch(longFile);
  wchar_t shortName[MAX_PATH];
  DWORD n = GetShortPathNameW(longFile.c_str(), shortName, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  // Without short names on this volume the long-name checks would prove nothing, so the test stops
  // here.
  ASSERT_NE(std::wstring(shortName), longFile) << "the file system gave no short name";

  wchar_t out[MAX_PATH];
  // The short form comes back long; a name that does not fit asks for room;
  // a missing file is copied as it is; in place the long form replaces it.
  EXPECT_EQ(KvGetLongPathName(shortName, out, MAX_PATH), longFile.size());
  EXPECT_EQ(std::wstring(out), longFile);
  wchar_t small[20];
  // When the buffer is too small the return is the room needed, larger than the capacity of 20.
  DWORD need = KvGetLongPathName(longFile.c_str(), small, 20);
  EXPECT_GT(need, 20u);
  std::wstring missing = longDir + L"\\not here.wav";
  EXPECT_EQ(KvGetLongPathName(missing.c_str(), out, MAX_PATH), missing.size());
  EXPECT_EQ(std::wstring(out), missing);
  wchar_t inPlace[MAX_PATH];
  wcscpy(inPlace, shortName);
  // Input and output may be the same buffer.
  EXPECT_EQ(KvGetLongPathName(inPlace, inPlace, MAX_PATH), longFile.size());
  EXPECT_EQ(std::wstring(inPlace), longFile);

  // Full names: relative to the current folder, with ".." and short names
  // resolved; the file part points at the name in the output.
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  wchar_t shortDir[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(longDir.c_str(), shortDir, MAX_PATH), 0u);
  // The current folder is entered by its short name, so each relative case below must come back in
  // long form.
  ASSERT_TRUE(SetCurrentDirectoryW(shortDir));
  struct Case {
    std::wstring in, full, name;
  } cases[] = {
      {L"Another long file name.wav", longFile, L"Another long file name.wav"},
      {std::wstring(KvGetFileNamePtrW(shortName)), longFile, L"Another long file name.wav"},
      {L"..\\A folder with a long name\\.\\Another long file name.wav", longFile, L"Another long file name.wav"},
      // A file yet to be made has no long form: the folder stays as the
      // system names it.
      {L"new.m4a", std::wstring(shortDir) + L"\\new.m4a", L"new.m4a"},
      {shortDir, longDir, L"A folder with a long name"},
  };
  for (const Case& c : cases) {
    wchar_t* part = nullptr;
    DWORD r = KvGetFullPathName(c.in.c_str(), MAX_PATH, out, &part);
    EXPECT_EQ(r, c.full.size()) << std::string(c.in.begin(), c.in.end());
    EXPECT_EQ(std::wstring(out), c.full) << std::string(c.in.begin(), c.in.end());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::wstring(part), c.name);
  }
  // The file-part pointer is preset to a non-null value to prove the too-small call clears it.
  wchar_t* part = reinterpret_cast<wchar_t*>(1);
  EXPECT_GT(KvGetFullPathName(L"Another long file name.wav", 10, small, &part), 10u);
  EXPECT_EQ(part, nullptr);
  SetCurrentDirectoryW(saved);

  // A module loaded through its short path is named by its long path; this
  // program's own name is a file that exists.
  std::wstring module = longDir + L"\\Module with a long name.dll";
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // Building a string from the start of the path up to the name pointer keeps the program's folder
  // with its trailing backslash.
  std::wstring source = std::wstring(self, KvGetFileNamePtrW(self)) + L"kvbasesys_selfreg_no.dll";
  ASSERT_TRUE(CopyFileW(source.c_str(), module.c_str(), FALSE)) << "kvbasesys_selfreg_no.dll beside the test";
  wchar_t shortModule[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(module.c_str(), shortModule, MAX_PATH), 0u);
  HMODULE h = LoadLibraryW(shortModule);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KvGetModuleFileName(h, out, MAX_PATH), module.size());
  EXPECT_EQ(std::wstring(out), module);
  // The folder length plus one for the trailing backslash.
  EXPECT_EQ(KvGetModulePath(h, out, MAX_PATH), longDir.size() + 1);
  EXPECT_EQ(std::wstring(out), longDir + L"\\");
  // A short buffer holds the start of the name, terminated.
  EXPECT_EQ(KvGetModuleFileName(h, small, 20), 19u);
  EXPECT_EQ(std::wstring(small), module.substr(0, 19));
  FreeLibrary(h);
  EXPECT_GT(KvGetModuleFileName(nullptr, out, MAX_PATH), 0u);
  EXPECT_TRUE(KvDoesFileExist(out));
  EXPECT_EQ(std::wstring(KvGetFileNamePtrW(out)), L"kvbasesys_path_tests.exe");
  // A handle that is not a module gives 0 and clears the buffer.
  EXPECT_EQ(KvGetModuleFileName(reinterpret_cast<HMODULE>(0x10), out, MAX_PATH), 0u);
  EXPECT_EQ(out[0], 0);
  KvDeleteDirectoryTree(dir.c_str(), TRUE);
}

// File names fitted to a width with a given font: each mode's text, and a
// text that fits the width when measured with that font; a larger font gives
// a shorter text for the same width.
TEST(KvPathTexts, FilenameFormatForWidth) {
  const wchar_t* path = L"C:\\Music collection\\Live recordings of the year\\A very long song title.m4a";
  HFONT small = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // A negative height asks for a character height of 36 pixels, much larger than the stock GUI
  // font.
  HFONT large = CreateFontW(-36, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  ASSERT_NE(large, nullptr);
  HDC dc = GetDC(nullptr);
  auto widthOf = [&](HFONT font, const std::wstring& text) {
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    return static_cast<int>(size.cx);
  };
  wchar_t out[MAX_PATH];
  // Room for everything: modes 1, 2 and 4 keep their whole text.
  struct Whole {
    int mode;
    const wchar_t* text;
  } whole[] = {{0, L"A very long song title.m4a"}, {1, path}, {2, L"A very long song title.m4a"}, {4, path}};
  for (const Whole& w : whole) {
    wcscpy(out, L"#");
    EXPECT_EQ(KvFilenameFormatForWidth(small, 100000, path, out, MAX_PATH, w.mode), S_OK) << w.mode;
    EXPECT_EQ(std::wstring(out), w.text) << w.mode;
  }
  wcscpy(out, L"#");
  EXPECT_EQ(KvFilenameFormatForWidth(small, 100, path, out, MAX_PATH, 3), S_OK);
  // The "#" left in the buffer shows mode 3 writes nothing; mode 5 and a null path are refused.
  EXPECT_EQ(std::wstring(out), L"#");  // mode 3 writes nothing
  EXPECT_EQ(KvFilenameFormatForWidth(small, 100, path, out, MAX_PATH, 5), E_INVALIDARG);
  EXPECT_EQ(KvFilenameFormatForWidth(small, 100, nullptr, out, MAX_PATH, 0), E_INVALIDARG);
  EXPECT_EQ(KvFilenameFormatForWidth(small, 100, L"", out, MAX_PATH, 1), S_OK);
  EXPECT_EQ(std::wstring(out), L"");

  // Shortened: the folder part gives way to "..." before the file name; the
  // name alone (mode 2) is shortened to a width below its own.
  for (int mode : {1, 2, 4}) {
    // Half the full text's width with the small font forces shortening in every mode.
    const int width = mode == 2 ? widthOf(small, L"A very long song title.m4a") / 2 : widthOf(small, path) / 2;
    std::wstring bySmall, byLarge;
    ASSERT_EQ(KvFilenameFormatForWidth(small, width, path, out, MAX_PATH, mode), S_OK);
    bySmall = out;
    ASSERT_EQ(KvFilenameFormatForWidth(large, width, path, out, MAX_PATH, mode), S_OK);
    byLarge = out;
    EXPECT_NE(bySmall.find(L"..."), std::wstring::npos) << mode << " " << std::string(bySmall.begin(), bySmall.end());
    EXPECT_LE(widthOf(small, bySmall), width) << mode << " " << std::string(bySmall.begin(), bySmall.end());
    EXPECT_LT(byLarge.size(), bySmall.size()) << mode;
    if (mode == 1) {
      EXPECT_EQ(bySmall.substr(0, 3), L"C:\\");
      // The last 30 characters are "...\\" and the 26-character file name.
      EXPECT_EQ(bySmall.substr(bySmall.size() - 30), L"...\\A very long song title.m4a");
      EXPECT_EQ(byLarge, L"...\\A very long song title.m4a");  // the name itself is kept whole
    }
  }
  // A negative width counts as none: the shortest text of each mode.
  std::wstring zero, negative;
  // A width of zero and one of -50 give the same shortest text.
  ASSERT_EQ(KvFilenameFormatForWidth(small, 0, path, out, MAX_PATH, 1), S_OK);
  zero = out;
  ASSERT_EQ(KvFilenameFormatForWidth(small, -50, path, out, MAX_PATH, 1), S_OK);
  negative = out;
  EXPECT_EQ(negative, zero);
  ReleaseDC(nullptr, dc);
  // Only the created font is deleted; the stock font is not.
  DeleteObject(large);
}

}  // namespace
