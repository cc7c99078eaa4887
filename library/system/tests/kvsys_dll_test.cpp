// The system services as a program outside the DLL calls them: every function
// is resolved from vogaac2.dll's exports by name, on a display (xvfb-run).
// Paths against the system's own answers (module file, temporary folder, full
// path names, local time), temporary files made and removed, the registry
// keys of a service's settings, the process layout, resources of this program
// loaded through a language handle (bitmap pixels against the BMP file, icon
// sizes and colours, image-list slices), message boxes and dialogs made from
// templates, found by their captions and closed by their control ids.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vog_exports.h"
#include "vog_paths.h"
#include "vog_windows.h"

namespace {

// A run at another setting (tests/support/ui_at_dpi.sh) has the screen it
// asked for; a run at the machine's own setting has nothing to check here.
TEST(UiScreen, HasThePixelsPerInchAskedFor) {
  if (const int asked = vogtest::AskedDpi()) {
    EXPECT_EQ(vogtest::ScreenDpi().cx, asked);
    EXPECT_EQ(vogtest::ScreenDpi().cy, asked);
  }
}

typedef struct KvLangHandle* HKVLANG;

HMODULE Dll() {
  static HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  return dll;
}

// The export of the 32-bit name, as a function pointer of type F.
template <class F>
F Fn(const char* name) {
  FARPROC p = GetProcAddress(Dll(), VogExportName(name).c_str());
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// A language handle over this program's resources, in English.
HKVLANG ThisProgram() {
  static HKVLANG lang = [] {
    HKVLANG h = nullptr;
    auto open = Fn<HRESULT(__stdcall*)(HKVLANG*, HMODULE, LCID, DWORD)>("_KvLang_Open@16");
    EXPECT_EQ(open(&h, GetModuleHandleW(nullptr), 1033, 0), S_OK);
    return h;
  }();
  return lang;
}

// The raw bytes of a resource of this program.
const BYTE* ResourceBytes(LPCWSTR type, int id, DWORD* size = nullptr) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(id), type);
  if (!res) return nullptr;
  if (size) *size = SizeofResource(self, res);
  return static_cast<const BYTE*>(LockResource(LoadResource(self, res)));
}

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// The width of the image of an icon group that the system chooses for a
// size: the group's directory entry (14 bytes after a 6-byte head; the width
// its first byte, the image's id its last word) whose id the system's lookup
// gives.
int ChosenImageWidth(LPCWSTR groupType, int id, int size) {
  const BYTE* dir = ResourceBytes(groupType, id);
  if (!dir) return 0;
  const int chosen = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(dir), TRUE, size, size, LR_DEFAULTCOLOR);
  for (int i = 0; i < Word(dir + 4); ++i) {
    const BYTE* entry = dir + 6 + 14 * i;
    if (Word(entry + 12) == chosen) return entry[0] ? entry[0] : 256;
  }
  return 0;
}

// The image of a cursor group that the system chooses for a size: its hot
// spot (the image's first two words) and size (the bitmap header after them,
// whose height counts the mask as well).
struct CursorImage {
  int hotX = -1, hotY = -1, width = 0, height = 0;
};

CursorImage ChosenCursorImage(int id, int cx, int cy) {
  CursorImage out;
  const BYTE* dir = ResourceBytes(RT_GROUP_CURSOR, id);
  if (!dir) return out;
  const int chosen = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(dir), FALSE, cx, cy, LR_DEFAULTCOLOR);
  DWORD size = 0;
  const BYTE* image = ResourceBytes(RT_CURSOR, chosen, &size);
  if (!image || size < 4 + sizeof(BITMAPINFOHEADER)) return out;
  BITMAPINFOHEADER header;
  std::memcpy(&header, image + 4, sizeof header);
  out.hotX = Word(image);
  out.hotY = Word(image + 2);
  out.width = header.biWidth;
  out.height = header.biHeight / 2;
  return out;
}

// The top-level window of this process with the caption, once visible.
HWND WaitForWindow(const wchar_t* caption) {
  for (int i = 0; i < 500; ++i) {
    HWND w = FindWindowW(L"#32770", caption);
    if (w && IsWindowVisible(w)) return w;
    Sleep(20);
  }
  return nullptr;
}

std::wstring TextOf(HWND w) {
  wchar_t t[512] = {};
  GetWindowTextW(w, t, 512);
  return t;
}

// Finds the box or dialog with the caption on a second thread, reads the
// text of one control, and presses another by its id.
struct Presser {
  std::thread thread;
  std::wstring seen;
  bool found = false;
  Presser(const wchar_t* caption, int readId, int pressId) {
    thread = std::thread([=] {
      HWND w = WaitForWindow(caption);
      if (!w) return;
      found = true;
      HWND c = GetDlgItem(w, readId);
      if (c) seen = TextOf(c);
      PostMessageW(w, WM_COMMAND, MAKEWPARAM(pressId, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, pressId)));
    });
  }
  ~Presser() {
    if (thread.joinable()) thread.join();
  }
};

INT_PTR CALLBACK EndOnCommand(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND) {
    EndDialog(dlg, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

// A dialog template built in memory: caption, one static text and one button.
std::vector<WORD> MemoryTemplate(const wchar_t* caption, int textId, const wchar_t* text, int buttonId) {
  std::vector<WORD> t;
  auto dword = [&](DWORD v) {
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
  };
  auto str = [&](const wchar_t* s) {
    for (; *s; ++s) t.push_back(*s);
    t.push_back(0);
  };
  auto align = [&] {
    if (t.size() % 2) t.push_back(0);
  };
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
  dword(0);
  t.push_back(2);  // items
  t.push_back(0), t.push_back(0), t.push_back(150), t.push_back(50);
  t.push_back(0), t.push_back(0);  // no menu, default class
  str(caption);
  struct Item {
    DWORD style;
    int id;
    WORD cls;
    const wchar_t* text;
    short x, y, cx, cy;
  } items[] = {{WS_CHILD | WS_VISIBLE | SS_LEFT, textId, 0x0082, text, 5, 5, 140, 10},
               {WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, buttonId, 0x0080, L"Close", 5, 25, 50, 14}};
  for (const Item& it : items) {
    align();
    dword(it.style);
    dword(0);
    t.push_back(static_cast<WORD>(it.x)), t.push_back(static_cast<WORD>(it.y));
    t.push_back(static_cast<WORD>(it.cx)), t.push_back(static_cast<WORD>(it.cy));
    t.push_back(static_cast<WORD>(it.id));
    t.push_back(0xFFFF), t.push_back(it.cls);
    str(it.text);
    t.push_back(0);  // no creation data
  }
  return t;
}

// The pixels of a 24-bit bottom-up BMP file as 0x00RRGGBB, top row first.
std::vector<DWORD> BmpPixels(const std::string& path, int* w, int* h) {
  std::ifstream in(vogtest::WinePathA(path), std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<DWORD> px;
  if (d.size() < 54) return px;
  const DWORD off = *reinterpret_cast<DWORD*>(&d[10]);
  *w = *reinterpret_cast<int*>(&d[18]);
  *h = *reinterpret_cast<int*>(&d[22]);
  const int row = (*w * 3 + 3) & ~3;
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      const unsigned char* p = &d[off + static_cast<size_t>(*h - 1 - y) * row + x * 3];
      px.push_back(static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0]);
    }
  return px;
}

// The pixels of a bitmap, as 0x00RRGGBB, top row first.
std::vector<DWORD> BitmapPixels(HBITMAP bmp, int* w, int* h) {
  BITMAP b{};
  GetObjectW(bmp, sizeof b, &b);
  *w = b.bmWidth;
  *h = b.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = b.bmWidth;
  bi.bmiHeader.biHeight = -b.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<DWORD> px(static_cast<size_t>(b.bmWidth) * b.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, bmp, 0, b.bmHeight, px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  for (DWORD& p : px) p &= 0xFFFFFF;
  return px;
}

}  // namespace

TEST(KvSysDll, ModuleAndTemporaryPaths) {
  ASSERT_NE(Dll(), nullptr);
  auto modulePath = Fn<DWORD(__stdcall*)(HMODULE, wchar_t*, DWORD)>("_KvGetModulePath@12");
  auto tempPath = Fn<DWORD(__stdcall*)(DWORD, wchar_t*)>("_KvGetTempPath@8");
  // The folder of the module, with its separator: the DLL's and this program's.
  for (HMODULE m : {Dll(), static_cast<HMODULE>(nullptr)}) {
    wchar_t file[MAX_PATH], longFile[MAX_PATH], folder[MAX_PATH] = {};
    GetModuleFileNameW(m, file, MAX_PATH);
    GetLongPathNameW(file, longFile, MAX_PATH);
    const DWORD n = modulePath(m, folder, MAX_PATH);
    const std::wstring want = std::wstring(longFile).substr(0, std::wstring(longFile).rfind(L'\\') + 1);
    EXPECT_EQ(std::wstring(folder), want);
    EXPECT_EQ(n, want.size());
    if (m) {
      EXPECT_NE(GetFileAttributesW((std::wstring(folder) + L"vogaac2.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
  wchar_t t[MAX_PATH] = {}, sys[MAX_PATH] = {}, sysLong[MAX_PATH] = {};
  const DWORD n = tempPath(MAX_PATH, t);
  GetTempPathW(MAX_PATH, sys);
  GetLongPathNameW(sys, sysLong, MAX_PATH);
  EXPECT_EQ(std::wstring(t), std::wstring(sysLong));
  EXPECT_EQ(n, wcslen(t));
  EXPECT_EQ(t[n - 1], L'\\');
  EXPECT_TRUE(GetFileAttributesW(t) & FILE_ATTRIBUTE_DIRECTORY);
  // Too small a buffer: the length needed, nothing past the buffer.
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_GT(tempPath(2, small), 2u);
  EXPECT_EQ(small[2], L'x');
}

TEST(KvSysDll, QualifiedPaths) {
  auto qualify = Fn<BOOL(__stdcall*)(const wchar_t*, wchar_t*, DWORD)>("_KvQualifyPath@12");
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring base = cwd;
  if (base.back() != L'\\') base += L'\\';
  // A file with a long name and its short form.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring longName = std::wstring(temp) + L"h37 qualified long name.txt";
  HANDLE h = CreateFileW(longName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  wchar_t shortName[MAX_PATH] = {}, longWant[MAX_PATH] = {};
  GetShortPathNameW(longName.c_str(), shortName, MAX_PATH);
  GetLongPathNameW(longName.c_str(), longWant, MAX_PATH);
  struct Case {
    std::wstring in, want;
  } cases[] = {
      {L"a.txt", base + L"a.txt"},
      {L"sub\\..\\b.txt", base + L"b.txt"},
      {L"C:\\x\\.\\y\\..\\z.wav", L"C:\\x\\z.wav"},
      {L"C:/x/y/z.wav", L"C:\\x\\y\\z.wav"},
      {shortName, longWant},
  };
  for (const Case& c : cases) {
    wchar_t out[MAX_PATH] = {};
    EXPECT_TRUE(qualify(c.in.c_str(), out, MAX_PATH)) << std::string(c.in.begin(), c.in.end());
    EXPECT_EQ(std::wstring(out), c.want) << std::string(c.in.begin(), c.in.end());
  }
  wchar_t tiny[4];
  EXPECT_FALSE(qualify(L"C:\\a\\long\\path.txt", tiny, 4));
  DeleteFileW(longName.c_str());
}

TEST(KvSysDll, TemporaryFilesMadeAndRemoved) {
  auto make = Fn<HRESULT(__stdcall*)(const wchar_t*, const wchar_t*, wchar_t*, int)>("_KvCreateTempFileAndName@16");
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring prefix = std::wstring(temp) + L"h37tmp_";
  for (int i = 1; i <= 3; ++i) DeleteFileW((prefix + std::to_wstring(i) + L".dat").c_str());
  // Numbered from 1, each call a new empty file.
  std::vector<std::wstring> made;
  for (int i = 1; i <= 3; ++i) {
    wchar_t out[MAX_PATH] = {};
    ASSERT_EQ(make(prefix.c_str(), L".dat", out, MAX_PATH), S_OK);
    EXPECT_EQ(std::wstring(out), prefix + std::to_wstring(i) + L".dat");
    WIN32_FILE_ATTRIBUTE_DATA a{};
    ASSERT_TRUE(GetFileAttributesExW(out, GetFileExInfoStandard, &a));
    EXPECT_EQ(a.nFileSizeLow, 0u);
    made.push_back(out);
  }
  for (const std::wstring& f : made) {
    EXPECT_TRUE(DeleteFileW(f.c_str()));
    EXPECT_EQ(GetFileAttributesW(f.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // Refusals: no name parts, no buffer, a name longer than the buffer.
  wchar_t out[8] = L"keep";
  EXPECT_EQ(make(nullptr, nullptr, out, 8), E_INVALIDARG);
  EXPECT_EQ(make(prefix.c_str(), L".dat", nullptr, 8), E_INVALIDARG);
  EXPECT_EQ(make(prefix.c_str(), L".dat", out, 8), E_INVALIDARG);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(GetFileAttributesW((prefix + L"1.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(KvSysDll, DateTimeRecordIsTheLocalTime) {
  auto now = Fn<DWORD(__stdcall*)(DWORD*)>("_KvGetDateTime@4");
  // Taken between two readings of the local time, away from a minute's end.
  SYSTEMTIME before, after;
  DWORD rec[2] = {};
  DWORD hundredths = 0;
  for (int tries = 0; tries < 5; ++tries) {
    GetLocalTime(&before);
    hundredths = now(rec);
    GetLocalTime(&after);
    if (before.wMinute == after.wMinute) break;
  }
  EXPECT_EQ(rec[0] & 0xFFFF, before.wYear);
  EXPECT_EQ((rec[0] >> 16) & 0xFF, before.wDay);
  EXPECT_EQ(rec[0] >> 24, before.wMonth);
  EXPECT_EQ(rec[1] >> 24, before.wHour);
  EXPECT_EQ((rec[1] >> 16) & 0xFF, before.wMinute);
  const DWORD sec = (rec[1] >> 8) & 0xFF, hs = rec[1] & 0xFF;
  const DWORD t = sec * 100 + hs, t0 = before.wSecond * 100u + before.wMilliseconds / 10u,
              t1 = after.wSecond * 100u + after.wMilliseconds / 10u;
  EXPECT_LE(t0, t);
  EXPECT_LE(t, t1);
  EXPECT_EQ(hundredths, hs);
  EXPECT_LT(hs, 100u);
  EXPECT_EQ(now(nullptr) < 100, true);
}

TEST(KvSysDll, PathEllipsisForAControl) {
  auto fit = Fn<HRESULT(__stdcall*)(HWND, const wchar_t*, wchar_t*, int, int)>("_KvCalcPathEllipsisExCtl@20");
  HWND parent = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 600, 100, nullptr, nullptr, nullptr, nullptr);
  HWND ctl = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 220, 20, parent, nullptr, nullptr, nullptr);
  HFONT font = CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  auto width = [&](const std::wstring& s) {
    SIZE z{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &z);
    return static_cast<int>(z.cx);
  };
  const std::wstring file = L"\\take 12.wav";
  const std::wstring longPath = L"C:\\Recordings of the second session\\Takes kept for the mix" + file;
  struct Case {
    std::wstring path;
    int margin;
    bool shortened;
  } cases[] = {{L"C:\\a\\b.wav", 0, false}, {longPath, 0, true}, {longPath, 40, true}, {longPath, 100, true}};
  int last = 1 << 30;
  for (const Case& c : cases) {
    wchar_t out[MAX_PATH] = {};
    ASSERT_EQ(fit(ctl, c.path.c_str(), out, MAX_PATH, c.margin), S_OK);
    const std::wstring o = out;
    if (!c.shortened) {
      EXPECT_EQ(o, c.path);
      continue;
    }
    const size_t dots = o.find(L"...");
    ASSERT_NE(dots, std::wstring::npos) << std::string(o.begin(), o.end());
    EXPECT_EQ(o.substr(0, dots), c.path.substr(0, dots));        // the folder's start is kept
    EXPECT_EQ(o.substr(o.size() - file.size()), file);           // and the file name
    EXPECT_LE(width(o), 220 - c.margin) << c.margin;             // it fits the client width less the margin
    EXPECT_LT(static_cast<int>(o.size()), last) << c.margin;     // a wider margin gives a shorter text
    last = static_cast<int>(o.size());
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DestroyWindow(parent);
  DeleteObject(font);
}

TEST(KvSysDll, ServiceSettingsKeys) {
  typedef struct KvMetricHandle* HKVMETRIC;
  auto open = Fn<HRESULT(__stdcall*)(HKVMETRIC*, const wchar_t*, DWORD, const wchar_t*)>("_KvMetric_OpenService@16");
  auto close = Fn<HRESULT(__stdcall*)(HKVMETRIC)>("_KvMetric_Close@4");
  auto set = Fn<HRESULT(__stdcall*)(HKVMETRIC, int, DWORD)>("_KvSetMetric@12");
  auto get = Fn<DWORD(__stdcall*)(HKVMETRIC, int)>("_KvGetMetric@8");
  auto deleteAll = Fn<HRESULT(__stdcall*)(const wchar_t*, DWORD)>("_KvMetric_DeleteAllService@8");
  const wchar_t* root = L"SYSTEM\\CurrentControlSet\\Services\\VogH37Service";
  const std::wstring tree = std::wstring(root) + L"\\2.3\\Metrics";
  struct Case {
    const wchar_t* sub;
    int id;
    DWORD value;
  } cases[] = {{nullptr, 7, 1234}, {L"Window", 12, 0xCAFE}};
  for (const Case& c : cases) {
    HKVMETRIC m = nullptr;
    ASSERT_EQ(open(&m, L"VogH37Service", 0x02030000, c.sub), S_OK);
    ASSERT_NE(m, nullptr);
    const std::wstring path = c.sub ? tree + L"\\" + c.sub : tree;
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    if (k) RegCloseKey(k);
    EXPECT_EQ(set(m, c.id, c.value), S_OK);
    EXPECT_EQ(get(m, c.id), c.value);
    // The value is the user's: under the same path of the current user's hive.
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), std::to_wstring(c.id).c_str(), RRF_RT_REG_DWORD, nullptr,
                           &v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(close(m), S_OK);
  }
  // The whole version tree goes from the machine's hive (only there).
  EXPECT_EQ(deleteAll(L"VogH37Service", 0x02030000), S_OK);
  HKEY k = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, tree.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, tree.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  if (k) RegCloseKey(k);
  RegDeleteTreeW(HKEY_CURRENT_USER, root);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, root);
}

TEST(KvSysDll, ProcessMirroring) {
  auto enable = Fn<void(__stdcall*)()>("_KvLang_EnableProcessMirroring@0");
  auto disable = Fn<void(__stdcall*)()>("_KvLang_DisableProcessMirroring@0");
  struct Case {
    void(__stdcall* call)();
    DWORD layout;
    bool rtl;
  } cases[] = {{enable, LAYOUT_RTL, true}, {disable, 0, false}, {enable, LAYOUT_RTL, true}, {disable, 0, false}};
  for (const Case& c : cases) {
    c.call();
    DWORD layout = 99;
    ASSERT_TRUE(GetProcessDefaultLayout(&layout));
    EXPECT_EQ(layout, c.layout);
    // A top-level window made now takes the process layout.
    HWND w = CreateWindowExW(0, L"STATIC", L"m", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ((GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, c.rtl);
    DestroyWindow(w);
  }
}

TEST(KvSysDll, BitmapIconImageAndImageList) {
  HKVLANG lang = ThisProgram();
  ASSERT_NE(lang, nullptr);
  auto loadBitmap = Fn<HBITMAP(__stdcall*)(HKVLANG, LPCWSTR)>("_KvLoadBitmap@8");
  auto loadIcon = Fn<HICON(__stdcall*)(HKVLANG, LPCWSTR)>("_KvLoadIcon@8");
  auto loadImage = Fn<HANDLE(__stdcall*)(HKVLANG, LPCWSTR, UINT, int, int, UINT)>("_KvLoadImage@24");
  auto loadList = Fn<HIMAGELIST(__stdcall*)(HKVLANG, LPCWSTR, int, int, COLORREF, UINT, UINT)>(
      "_KvImageList_LoadImage@28");
  int fw = 0, fh = 0;
  const std::vector<DWORD> file = BmpPixels(std::string(VOG_RESOURCES_DIR) + "/bitmaps/tip.bmp", &fw, &fh);
  ASSERT_EQ(file.size(), 32u * 44u);

  // The bitmap, by both loaders: the file's pixels.
  HBITMAP b1 = loadBitmap(lang, MAKEINTRESOURCEW(400));
  HBITMAP b2 = static_cast<HBITMAP>(loadImage(lang, MAKEINTRESOURCEW(400), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  for (HBITMAP b : {b1, b2}) {
    ASSERT_NE(b, nullptr);
    int w = 0, h = 0;
    EXPECT_EQ(BitmapPixels(b, &w, &h), file);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    DeleteObject(b);
  }
  EXPECT_EQ(loadBitmap(lang, MAKEINTRESOURCEW(401)), nullptr);

  // The icon: the system's size from the plain loader, made of the image the
  // system chooses for that size (scaled where the sizes differ), 16 and 32
  // pixels by size; each image its own colour over white.
  const int systemIcon = GetSystemMetrics(SM_CXICON);
  ASSERT_EQ(GetSystemMetrics(SM_CYICON), systemIcon);
  const int chosen = ChosenImageWidth(RT_GROUP_ICON, 500, systemIcon);
  ASSERT_TRUE(chosen == 16 || chosen == 32) << chosen;
  const DWORD red = 0xFF0000, blue = 0x0000FF;
  struct IconCase {
    HICON icon;
    int size;
    DWORD top;
  } icons[] = {{loadIcon(lang, MAKEINTRESOURCEW(500)), systemIcon, chosen == 16 ? red : blue},
               {static_cast<HICON>(loadImage(lang, MAKEINTRESOURCEW(500), IMAGE_ICON, 16, 16, 0)), 16, red},
               {static_cast<HICON>(loadImage(lang, MAKEINTRESOURCEW(500), IMAGE_ICON, 32, 32, 0)), 32, blue}};
  for (const IconCase& c : icons) {
    ASSERT_NE(c.icon, nullptr) << c.size;
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(c.icon, &ii));
    int w = 0, h = 0;
    std::vector<DWORD> px = BitmapPixels(ii.hbmColor, &w, &h);
    EXPECT_EQ(w, c.size);
    EXPECT_EQ(h, c.size);
    if (static_cast<int>(px.size()) == c.size * c.size) {
      EXPECT_EQ(px[1], c.top) << c.size;
      EXPECT_EQ(px[static_cast<size_t>(c.size) * (c.size - 1)], 0xFFFFFFu) << c.size;
    }
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyIcon(c.icon);
  }

  // The image list: the bitmap cut into slices 8 pixels wide.
  HIMAGELIST list = loadList(lang, MAKEINTRESOURCEW(400), 8, 1, CLR_NONE, IMAGE_BITMAP, LR_CREATEDIBSECTION);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(list), 4);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(list, &cx, &cy);
  EXPECT_EQ(cx, 8);
  EXPECT_EQ(cy, 44);
  for (int i = 0; i < 4; ++i) {
    IMAGEINFO info{};
    ASSERT_TRUE(ImageList_GetImageInfo(list, i, &info));
    int w = 0, h = 0;
    std::vector<DWORD> px = BitmapPixels(info.hbmImage, &w, &h);
    int mismatched = 0;
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 8; ++x)
        if (px[static_cast<size_t>(info.rcImage.top + y) * w + info.rcImage.left + x] != file[y * 32 + i * 8 + x])
          ++mismatched;
    EXPECT_EQ(mismatched, 0) << "slice " << i;
  }
  ImageList_Destroy(list);
}

TEST(KvSysDll, MessageBoxFromAStringId) {
  auto setApp = Fn<BOOL(__stdcall*)(HINSTANCE, HWND, const wchar_t*)>("_KvMsgBoxSetAppData@12");
  typedef int(__cdecl * MsgBoxId)(HKVLANG, HWND, UINT, UINT, ...);
  auto box = Fn<MsgBoxId>("KvMsgBoxId");
  const wchar_t caption[] = L"H37 Box Host";
  setApp(GetModuleHandleW(nullptr), nullptr, caption);
  struct Case {
    UINT type;
    int press, want;
  } cases[] = {{MB_OK, IDOK, IDOK}, {MB_YESNO, IDNO, IDNO}, {MB_OKCANCEL | MB_ICONWARNING, IDCANCEL, IDCANCEL},
               {MB_YESNOCANCEL, IDYES, IDYES}};
  for (const Case& c : cases) {
    // The platform box's text control has id 0xFFFF.
    Presser p(caption, 0xFFFF, c.press);
    const int r = box(ThisProgram(), nullptr, c.type, 900, L"take.wav", 6);
    p.thread.join();
    EXPECT_TRUE(p.found) << c.type;
    EXPECT_EQ(r, c.want) << c.type;
    EXPECT_EQ(p.seen, L"File take.wav has 6 channels.") << c.type;
  }
}

TEST(KvSysDll, DialogsFromTemplates) {
  auto boxParam = Fn<INT_PTR(__stdcall*)(HKVLANG, LPCWSTR, HWND, DLGPROC, LPARAM)>("_KvDialogBoxParam@20");
  auto createIndirect =
      Fn<HWND(__stdcall*)(HKVLANG, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM)>("_KvCreateDialogIndirectParam@20");
  auto boxIndirect =
      Fn<INT_PTR(__stdcall*)(HKVLANG, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM)>("_KvDialogBoxIndirectParam@20");
  HKVLANG lang = ThisProgram();

  // Modal from the resource: pressed by each button's id, which it returns.
  for (int press : {301, 303}) {
    Presser p(L"Resource Dialog H37", 302, press);
    EXPECT_EQ(boxParam(lang, MAKEINTRESOURCEW(200), nullptr, EndOnCommand, 0), press);
    p.thread.join();
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.seen, L"From the resource");
  }
  // A missing resource: -1 and no window.
  EXPECT_EQ(boxParam(lang, MAKEINTRESOURCEW(299), nullptr, EndOnCommand, 0), -1);

  // Modal from a template in memory.
  std::vector<WORD> t = MemoryTemplate(L"Memory Dialog H37", 410, L"Built in memory", 411);
  {
    Presser p(L"Memory Dialog H37", 410, 411);
    EXPECT_EQ(boxIndirect(lang, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, EndOnCommand, 0), 411);
    p.thread.join();
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.seen, L"Built in memory");
  }
  // Modeless from the same template: the window and its controls by id.
  std::vector<WORD> t2 = MemoryTemplate(L"Modeless Dialog H37", 420, L"Modeless text", 421);
  HWND w = createIndirect(lang, reinterpret_cast<LPCDLGTEMPLATEW>(t2.data()), nullptr, EndOnCommand, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w), L"Modeless Dialog H37");
  EXPECT_EQ(TextOf(GetDlgItem(w, 420)), L"Modeless text");
  EXPECT_EQ(TextOf(GetDlgItem(w, 421)), L"Close");
  wchar_t cls[32] = {};
  GetClassNameW(GetDlgItem(w, 421), cls, 32);
  EXPECT_EQ(_wcsicmp(cls, L"Button"), 0);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
}

static INT_PTR CALLBACK KeepParam(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dlg, GWLP_USERDATA, lp);
    return TRUE;
  }
  return FALSE;
}

// Resources of this program found by id through the language handle: a
// modeless dialog and its controls, the raw bytes of the dialog template and
// of the string table block, a menu tidied by the DLL, and a cursor with its
// hot spot as the cursor file has it.
TEST(KvSysDll, DialogResourceMenuAndCursorById) {
  HKVLANG lang = ThisProgram();
  ASSERT_NE(lang, nullptr);
  auto createParam = Fn<HWND(__stdcall*)(HKVLANG, LPCWSTR, HWND, DLGPROC, LPARAM)>("_KvCreateDialogParam@20");
  auto find = Fn<HRSRC(__stdcall*)(HKVLANG, LPCWSTR, LPCWSTR)>("_KvFindResource@12");
  auto load = Fn<HGLOBAL(__stdcall*)(HKVLANG, HRSRC)>("_KvLoadResource@8");
  auto sizeOf = Fn<DWORD(__stdcall*)(HKVLANG, HRSRC)>("_KvSizeofResource@8");
  auto loadCursor = Fn<HCURSOR(__stdcall*)(HKVLANG, LPCWSTR)>("_KvLoadCursor@8");
  auto clean = Fn<BOOL(__stdcall*)(HMENU, HMENU, int)>("_KvCleanMenu@12");

  // The modeless dialog: its caption, its controls by id, the caller's value.
  HWND w = createParam(lang, MAKEINTRESOURCEW(200), nullptr, KeepParam, 0x5EED);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w), L"Resource Dialog H37");
  struct Control {
    int id;
    const wchar_t* text;
    const wchar_t* cls;
  } controls[] = {{301, L"Press", L"Button"}, {302, L"From the resource", L"Static"}, {303, L"Other", L"Button"}};
  for (const Control& c : controls) {
    HWND item = GetDlgItem(w, c.id);
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_EQ(TextOf(item), c.text);
    wchar_t cls[32] = {};
    GetClassNameW(item, cls, 32);
    EXPECT_EQ(_wcsicmp(cls, c.cls), 0) << c.id;
  }
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0x5EED);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(createParam(lang, MAKEINTRESOURCEW(299), nullptr, KeepParam, 0), nullptr);

  // Resource bytes: the dialog template (an extended one: version 1, then
  // 0xFFFF) and the string block that holds string 900 (block 57, entry 4).
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC dialog = find(lang, MAKEINTRESOURCEW(200), RT_DIALOG);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(sizeOf(lang, dialog), SizeofResource(self, dialog));
  const WORD* t = static_cast<const WORD*>(LockResource(load(lang, dialog)));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 0xFFFF);
  EXPECT_EQ(0, memcmp(t, LockResource(LoadResource(self, dialog)), SizeofResource(self, dialog)));
  HRSRC strings = find(lang, MAKEINTRESOURCEW(900 / 16 + 1), RT_STRING);
  ASSERT_NE(strings, nullptr);
  const WORD* block = static_cast<const WORD*>(LockResource(load(lang, strings)));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 900 % 16; ++i) block += 1 + block[0];  // counted strings
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(block + 1), block[0]), L"File %s has %d channels.");
  EXPECT_EQ(find(lang, MAKEINTRESOURCEW(201), RT_DIALOG), nullptr);

  // A menu with separators at both ends and a doubled one in the middle.
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 1, L"One");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 2, L"Two");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  EXPECT_FALSE(clean(menu, nullptr, -1));
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(GetMenuItemID(menu, 0), 1u);
  EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(GetMenuItemID(menu, 2), 2u);
  DestroyMenu(menu);

  // The cursor: a cursor (not an icon) of this program at the system's cursor
  // size, its hot spot (5, 9) in the 32-pixel image scaled as the image is
  // (to the pixel that holds the scaled spot, or the nearest one).
  const int cursorW = GetSystemMetrics(SM_CXCURSOR), cursorH = GetSystemMetrics(SM_CYCURSOR);
  const CursorImage image = ChosenCursorImage(600, cursorW, cursorH);
  EXPECT_EQ(image.hotX, 5);
  EXPECT_EQ(image.hotY, 9);
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 32);
  HCURSOR cursor = loadCursor(lang, MAKEINTRESOURCEW(600));
  ASSERT_NE(cursor, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(cursor, &info));
  EXPECT_FALSE(info.fIcon);
  BITMAP mask{};
  GetObjectW(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, cursorW);
  // A monochrome cursor's mask bitmap holds both its masks, one over the other.
  EXPECT_EQ(mask.bmHeight, info.hbmColor ? cursorH : 2 * cursorH);
  if (image.width && image.height) {
    EXPECT_LT(std::abs(static_cast<int>(info.xHotspot) * image.width - image.hotX * cursorW), image.width)
        << info.xHotspot;
    EXPECT_LT(std::abs(static_cast<int>(info.yHotspot) * image.height - image.hotY * cursorH), image.height)
        << info.yHotspot;
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  EXPECT_EQ(loadCursor(lang, MAKEINTRESOURCEW(601)), nullptr);
  // Without a handle: system ids from the system, others from the library's
  // own module, which has no cursor 600.
  EXPECT_EQ(loadCursor(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(loadCursor(nullptr, IDC_IBEAM), LoadCursorW(nullptr, IDC_IBEAM));
  EXPECT_EQ(loadCursor(nullptr, MAKEINTRESOURCEW(600)), nullptr);
}
