// Help paths built from files created for the test beside the plug-in DLL and
// in a shared help folder: extension rule, translated variants (DEU, _DEU,
// DE*), shared and unshared choices, WinHelp off on this system, pop-up topics.
#include <gtest/gtest.h>

#include <string>

#include "kvhelp.h"
#include "kvkernel.h"
#include "kvlang.h"

namespace {

struct Files {
  std::vector<std::wstring> made;
  void Make(const std::wstring& path) {
    // Make creates an empty file, truncating any existing one, because the path searches only look
    // at whether a file exists; it records the path so that Clear and the destructor delete it
    // even when a later ASSERT leaves the test early.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // ASSERT_NE returns from Make alone, so a file that could not be created is never recorded and
    // never deleted.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    made.push_back(path);
  }
  void Clear() {
    // Failed deletions are ignored, and the list is emptied either way, so a second Clear or the
    // destructor after Clear does nothing.
    for (const auto& p : made) DeleteFileW(p.c_str());
    made.clear();
  }
  ~Files() { Clear(); }
};

// Folder returns the module's directory with its trailing backslash, e.g. "C:\bin\x.dll" gives
// "C:\bin\"; with nullptr GetModuleFileNameW reports the running program, which the unshared test
// uses as the program's folder.
std::wstring Folder(HMODULE module) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring s = path;
  return s.substr(0, s.rfind(L'\\') + 1);
}

// Library loads the DLL and opens a language handle for LCID 1033 (English), registering it as the
// library handle; the help lookups below follow the LCID later set on this handle, so every test
// that builds paths creates one first.
struct Library {
  Library() {
    dll = LoadLibraryW(L"vogaac2.dll");
    EXPECT_NE(dll, nullptr);
    EXPECT_EQ(KvLang_Open(&h, dll, 1033, 0), S_OK);
    KvLang_SetLibraryHandle(h);
  }
  ~Library() {
    // The handle is unregistered before it is closed, so nothing is left pointing at a closed
    // handle.
    KvLang_SetLibraryHandle(nullptr);
    KvLang_Close(h);
  }
  HMODULE dll = nullptr;
  HKVLANG h = nullptr;
};

// SetSharedFolder writes or removes the shared help folder value under HKEY_LOCAL_MACHINE; with
// nullptr the value is deleted, leaving shared lookups without a folder.
void SetSharedFolder(const wchar_t* folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Calbrey\\Shared Information", &key), ERROR_SUCCESS);
  // The byte count includes the terminating null: a 10-character folder is stored as (10 + 1) * 2
  // = 22 bytes.
  if (folder)
    RegSetValueExW(key, L"HelpFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                   (lstrlenW(folder) + 1) * sizeof(wchar_t));
  else
    RegDeleteValueW(key, L"HelpFolder");
  RegCloseKey(key);
}

TEST(KvHelpPaths, ModuleHelpAndTranslatedVariants) {
  Library lib;
  SetSharedFolder(nullptr);
  std::wstring dir = Folder(lib.dll);
  wchar_t out[MAX_PATH];
  // Kind 1 without a name gives the module's base name with ".chm" beside the module; no file is
  // needed for this call to succeed.
  ASSERT_TRUE(KvHelp_CreateHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");
  // Only the text after the last dot is replaced, so "other.name.txt" keeps "other.name" and
  // becomes "other.name.chm".
  ASSERT_TRUE(KvHelp_CreateHelpFilePath(1, lib.dll, out, MAX_PATH, L"other.name.txt", FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"other.name.chm");
  // Kind 2 keeps the given name and its extension as they are.
  ASSERT_TRUE(KvHelp_CreateHelpFilePath(2, lib.dll, out, MAX_PATH, L"keep.txt", FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"keep.txt");
  // WinHelp is off on this system (NT 6.1): kind 0 gives nothing.
  ASSERT_TRUE(KvOSVersionOK(7, 0));
  EXPECT_FALSE(KvHelp_CreateSharedHelpFilePath(0, lib.dll, out, MAX_PATH, nullptr, FALSE));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(KvHelp_ContextHelp(0, nullptr, 0, 1, L"x.hlp"));

  // Without any file the plug-in path is empty.
  EXPECT_FALSE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, FALSE));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, TRUE));

  Files files;
  files.Make(dir + L"vogaac2.chm");
  EXPECT_TRUE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");

  // German: "_DEU" exists only; with English no variant is tried.
  files.Make(dir + L"vogaac2_DEU.chm");
  // Switching the same handle to 1031 (German) makes the following lookups try translated file
  // names.
  ASSERT_TRUE(KvLang_UpdateKernelLCID(lib.h, 1031, 0));
  EXPECT_TRUE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2_DEU.chm");
  // The last argument TRUE asks for no localisation, so the base name is returned although the
  // "_DEU" file exists.
  KvHelp_CreateHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, TRUE);  // no localisation asked
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");
  files.Make(dir + L"vogaac2DEU.chm");
  KvHelp_CreateHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, FALSE);
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2DEU.chm");  // tried first
  // With every file removed, the "DE-ch" name below matches neither "DEU" form, so only the
  // directory search can find it.
  files.Clear();
  files.Make(dir + L"vogaac2.chm");
  files.Make(dir + L"vogaac2DE-ch.chm");
  KvHelp_CreateHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, FALSE);
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2DE-ch.chm");  // the directory search
  // Back in English the "DE-ch" file still exists, but no variant is tried and the base name is
  // returned.
  ASSERT_TRUE(KvLang_UpdateKernelLCID(lib.h, 1033, 0));
  KvHelp_CreateHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, FALSE);
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");
  wchar_t variant[MAX_PATH];
  wcscpy(variant, (dir + L"vogaac2.chm").c_str());
  // For the English suffix no variant file exists beside the base file, so the call reports FALSE.
  EXPECT_FALSE(KvHelp_TranslatedVariant(variant, L"ENU"));
}

TEST(KvHelpPaths, SharedFolderFirstOrSecond) {
  Library lib;
  std::wstring dir = Folder(lib.dll);
  // The shared folder lies inside the module's folder so the test can remove it afterwards; the
  // registry value names it without a trailing backslash, and the built path adds one.
  std::wstring shared = dir + L"vog_shared_help";
  CreateDirectoryW(shared.c_str(), nullptr);
  SetSharedFolder(shared.c_str());
  wchar_t out[MAX_PATH];
  ASSERT_TRUE(KvHelp_CreateSharedHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, FALSE));
  EXPECT_EQ(std::wstring(out), shared + L"\\vogaac2.chm");  // whether or not it exists
  Files files;
  files.Make(dir + L"vogaac2.chm");
  // TRUE puts the shared folder first; its file is still missing here, so the module's own file is
  // returned.
  EXPECT_TRUE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, TRUE));
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");  // shared missing: the module's own
  files.Make(shared + L"\\vogaac2.chm");
  EXPECT_TRUE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, TRUE));
  EXPECT_EQ(std::wstring(out), shared + L"\\vogaac2.chm");
  // FALSE ignores the shared folder even though its file now exists.
  EXPECT_TRUE(KvHelp_CreatePluginHelpFilePath(1, lib.dll, out, MAX_PATH, FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");
  // The EX form prefers the shared folder and still applies the extension rule, turning "x.doc"
  // into "x.chm".
  EXPECT_TRUE(KvHelp_CreateHelpFilePathEX(1, lib.dll, out, MAX_PATH, L"x.doc", FALSE));
  EXPECT_EQ(std::wstring(out), shared + L"\\x.chm");
  files.Clear();
  RemoveDirectoryW(shared.c_str());
  // Once the folder is gone the shared form fails, while the EX form falls back to the module's
  // folder.
  EXPECT_FALSE(KvHelp_CreateSharedHelpFilePath(1, lib.dll, out, MAX_PATH, nullptr, FALSE));
  EXPECT_TRUE(KvHelp_CreateHelpFilePathEX(1, lib.dll, out, MAX_PATH, nullptr, FALSE));
  EXPECT_EQ(std::wstring(out), dir + L"vogaac2.chm");
  // The registry value is removed so later tests start without a shared folder.
  SetSharedFolder(nullptr);
}

TEST(KvHelpPaths, StoredPathsAndPopupTopics) {
  wchar_t out[MAX_PATH];
  // A 400-character path is stored cut to 259 characters, which leaves room for the null within
  // MAX_PATH (260).
  std::wstring longPath(400, L'p');
  EXPECT_TRUE(KvHelp_SetHelpFilePath(1, longPath.c_str()));
  EXPECT_TRUE(KvHelp_GetHelpFilePath(1, out, MAX_PATH));
  EXPECT_EQ(wcslen(out), 259u);
  // Kind 2 cannot be stored, and kind 0 can be set but reads back as failure with an emptied
  // buffer while WinHelp is off.
  EXPECT_FALSE(KvHelp_SetHelpFilePath(2, L"x"));
  KvHelp_SetHelpFilePath(0, L"old.hlp");
  EXPECT_FALSE(KvHelp_GetHelpFilePath(0, out, MAX_PATH));
  EXPECT_EQ(out[0], 0);
  KvHelp_SetHelpFilePath(1, L"");
  // Kind 1 now holds an empty path, so neither context help nor pop-up help has a file to open.
  EXPECT_FALSE(KvHelp_ContextHelp(1, nullptr, 0, 0, nullptr));  // empty stored path
  EXPECT_FALSE(KvHelp_ContextPopupHelp(1, nullptr, 7, 1002, nullptr, nullptr));

  // The map pairs control IDs with topics and ends with a zero pair; 1003 maps to topic 0.
  const DWORD map[] = {1001, 55, 1003, 0, 0, 0};
  UINT command = 0;
  // 1002 is not in the map, so the given topic 7 comes back, with command 14 for kind 1.
  EXPECT_EQ(KvHelp_PopupTopic(1, 7, 1002, map, &command), 7u);
  EXPECT_EQ(command, 14u);
  EXPECT_EQ(KvHelp_PopupTopic(1, 7, 1001, map, &command), 55u);
  EXPECT_EQ(KvHelp_PopupTopic(1, 7, 1003, map, &command), 0u);
  // Neither -1 nor a missing map finds a topic, so both give 0.
  EXPECT_EQ(KvHelp_PopupTopic(1, 7, -1, map, &command), 0u);
  EXPECT_EQ(KvHelp_PopupTopic(1, 7, 0, nullptr, &command), 0u);
  // Kind 0 finds the same topic but sets command 8; without a map it gives topic 0 and command 2.
  EXPECT_EQ(KvHelp_PopupTopic(0, 7, 1001, map, &command), 55u);
  EXPECT_EQ(command, 8u);
  EXPECT_EQ(KvHelp_PopupTopic(0, 7, 1001, nullptr, &command), 0u);
  EXPECT_EQ(command, 2u);
}

// The module's own help file, else one of the module's name beside the
// program: a plug-in module copied into a folder of its own, with help files
// made in that folder and in the program's.
TEST(KvHelpPaths, UnsharedBesideTheModuleOrTheProgram) {
  Library lib;
  SetSharedFolder(nullptr);
  // Folder(nullptr) is the folder of the running program, not of the DLL.
  std::wstring exeDir = Folder(nullptr);
  std::wstring plugDir = exeDir + L"vog_unshared_plug\\";
  CreateDirectoryW(plugDir.c_str(), nullptr);
  // The copy gives the module the base name "plug" and a folder of its own, apart from the
  // program's.
  ASSERT_TRUE(CopyFileW((exeDir + L"kvbasesys_selfreg_no.dll").c_str(), (plugDir + L"plug.dll").c_str(), FALSE));
  HMODULE plug = LoadLibraryW((plugDir + L"plug.dll").c_str());
  ASSERT_NE(plug, nullptr);
  // Each Case lists the files to create, the LCID to switch to, the help kind, the expected result
  // and, when found, the expected path.
  struct Case {
    std::vector<std::wstring> files;
    LCID lcid;
    int kind;
    BOOL found;
    std::wstring path;  // when found
  } cases[] = {
      {{}, 1033, 1, FALSE, L""},
      {{plugDir + L"plug.chm"}, 1033, 1, TRUE, plugDir + L"plug.chm"},
      {{plugDir + L"plug.chm", exeDir + L"plug.chm"}, 1033, 1, TRUE, plugDir + L"plug.chm"},
      {{exeDir + L"plug.chm"}, 1033, 1, TRUE, exeDir + L"plug.chm"},
      {{exeDir + L"plug.hlp"}, 1033, 1, FALSE, L""},  // another kind's file
      {{exeDir + L"plug.chm", exeDir + L"plug_DEU.chm"}, 1031, 1, TRUE, exeDir + L"plug_DEU.chm"},
      {{plugDir + L"plugDEU.chm", exeDir + L"plug.chm"}, 1031, 1, TRUE, plugDir + L"plugDEU.chm"},
      {{exeDir + L"plug_DEU.chm"}, 1033, 1, FALSE, L""},  // English tries no variant
      {{plugDir + L"plug.hlp", exeDir + L"plug.hlp"}, 1033, 0, FALSE, L""},  // WinHelp is off here
  };
  for (const Case& c : cases) {
    // A Files object per case deletes that case's files before the next case runs.
    Files files;
    for (const std::wstring& f : c.files) files.Make(f);
    ASSERT_TRUE(KvLang_UpdateKernelLCID(lib.h, c.lcid, 0));
    // The output is compared only when a path is expected, so cases without a file do not check
    // it.
    wchar_t out[MAX_PATH] = L"#";
    // The first file's name is narrowed one wchar_t per char, only to label a failing case.
    const std::string name = c.files.empty() ? "no files" : std::string(c.files[0].begin(), c.files[0].end());
    EXPECT_EQ(KvHelp_CreateUnsharedHelpFilePath(c.kind, plug, out, MAX_PATH), c.found) << name;
    if (c.found) {
      EXPECT_EQ(std::wstring(out), c.path) << name;
    }
  }
  // English is restored so the small-buffer check below tries no variant.
  ASSERT_TRUE(KvLang_UpdateKernelLCID(lib.h, 1033, 0));
  // A buffer too small for the path: no path.
  Files files;
  files.Make(plugDir + L"plug.chm");
  // Eight characters cannot hold the plug-in folder's path, so no path is returned.
  wchar_t small[8];
  EXPECT_FALSE(KvHelp_CreateUnsharedHelpFilePath(1, plug, small, 8));
  // The module is unloaded before its file is deleted, because Windows keeps a loaded module's
  // file open.
  FreeLibrary(plug);
  DeleteFileW((plugDir + L"plug.dll").c_str());
  files.Clear();
  RemoveDirectoryW(plugDir.c_str());
}

}  // namespace
