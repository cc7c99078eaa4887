// The about box, driven from a second thread: the pages the flags choose, the
// start page and the page remembered, the general page's texts and link, the
// multimedia page's provider; the system information against the system's
// own answers; property labels.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvkernel.h"
#include "kvui.h"
#include "vog_exports.h"
#include "vog_windows.h"

namespace {

class About : public ::testing::Test {
 protected:
  // Runs once before the first About test: the UI's kernel hooks go in first, then the kernel is
  // initialized with the test executable's module handle. AboutLabels is its own suite and does
  // not get this setup.
  static void SetUpTestSuite() {
    KvUI_InstallKernelHooks();
    KvKernel_Initialize(GetModuleHandleW(nullptr), nullptr);
  }
};

// The label is indented by four spaces and followed by a colon. It is then padded with spaces to
// one less than the width, which leaves room for the terminator. The return value is the width
// that was asked for, or the buffer size when that is smaller.
TEST(AboutLabels, PropertyLabels) {
  wchar_t out[128];
  EXPECT_EQ(KvFormatPropLabel(L"ab", 30, out, 128), 30);
  // 4 spaces + "ab" + ":" + 22 spaces = 29 characters, and the 30th slot holds the terminator.
  EXPECT_EQ(std::wstring(out), L"    ab:" + std::wstring(22, L' '));
  EXPECT_EQ(wcslen(out), 29u);
  // A long label is cut so that the colon still fits.
  EXPECT_EQ(KvFormatPropLabel(L"A very long label indeed, longer than the width", 20, out, 128), 20);
  // At width 20 the indent and the colon take 5 of the 19 visible characters, so only the first 14
  // letters of the label are kept.
  EXPECT_EQ(std::wstring(out), L"    A very long la:");  // 19 characters
  // The buffer limits too, and small sizes never overrun.
  wchar_t small[8];
  // Sentinels: any write past the size handed over shows up as a changed '#'.
  for (int i = 0; i < 8; ++i) small[i] = L'#';
  // With 6 slots, the indent and colon take 5 and the terminator takes the 6th. No letter of
  // "label" is left, yet the colon is still kept.
  EXPECT_EQ(KvFormatPropLabel(L"label", 30, small, 6), 6);
  EXPECT_EQ(std::wstring(small), L"    :");
  // Index 6 lies just past the six slots given, so it must keep its sentinel.
  EXPECT_EQ(small[6], L'#');
  // A zero-size buffer returns 0, and the sentinel check after it shows that nothing was written
  // at all.
  EXPECT_EQ(KvFormatPropLabel(L"label", 30, small, 0), 0);
  EXPECT_EQ(small[6], L'#');
}

// The value of a row of the system information.
std::wstring RowValue(const std::wstring& text, const std::wstring& label) {
  // The key is built the same way the formatter begins a row, so it matches the start of that row
  // in the text.
  std::wstring key = L"    " + label + L":";
  size_t at = text.find(key);
  // A marker that no real value can equal, so a missing row fails the comparison with a readable
  // message.
  if (at == std::wstring::npos) return L"<missing>";
  // This only holds for labels short enough to be padded rather than cut. For example, "    Number
  // of processors:" is 25 characters, so padding fills it out to column 29, where the value
  // starts.
  size_t start = at + 29;  // label formatted to 30 characters less its terminator
  // On the text's last row there is no line break, so find gives npos and substr runs to the end
  // of the text.
  size_t end = text.find(L"\r\n", start);
  return text.substr(start, end - start);
}

TEST_F(About, SystemInformationAgreesWithTheSystem) {
  // The control as the computer page has it: it scrolls to take rows past its
  // visible lines (an edit control that cannot scroll refuses text that would
  // not fit). It is made low, so that the rows pass its lines whatever the
  // font's height.
  HWND edit = CreateWindowExW(0, L"EDIT", L"old",
                              WS_POPUP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0,
                              400, 100, nullptr, nullptr, nullptr, nullptr);
  // FALSE leaves out the debug section. The extra line is appended, and the text "old" set at
  // creation must be replaced, not added to.
  KvSysInfo(edit, FALSE, L"Extra line");
  std::wstring t = vogtest::WindowText(edit);
  // rfind starting at position 0 only matches at the very start, so this checks that the text
  // begins with the heading.
  EXPECT_EQ(t.rfind(L"Operating System\r\n", 0), 0u) << "the old text goes";
  wchar_t os[33];
  // The Platform row must be exactly what KvGetOS writes into a 33-character buffer.
  KvGetOS(os, 33);
  EXPECT_EQ(RowValue(t, L"Platform"), os);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(RowValue(t, L"Number of processors"), std::to_wstring(si.dwNumberOfProcessors));
  HDC dc = GetDC(nullptr);
  // The row reads width x height x depth, with depth being bits per pixel times planes; for
  // example 1920x1080x32 for one 32-bit plane.
  std::wstring screen = std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" +
                        std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"x" +
                        std::to_wstring(GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES));
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(RowValue(t, L"Primary"), screen);
  MEMORYSTATUSEX m = {};
  m.dwLength = sizeof m;
  GlobalMemoryStatusEx(&m);
  // 104857 bytes is a tenth of a megabyte, rounded down. For example, 8589934592 bytes gives 81920
  // tenths, which reads "8192.0 MB".
  unsigned long long tenths = m.ullTotalPhys / 104857;
  EXPECT_EQ(RowValue(t, L"Physical memory"), std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" MB");
  // These two rows expect a processor that reports both instruction sets.
  EXPECT_EQ(RowValue(t, L"MMX available"), L"Yes");
  EXPECT_EQ(RowValue(t, L"SSE2 available"), L"Yes");
  EXPECT_NE(t.find(L"\r\nProcessor\r\n"), std::wstring::npos);
  EXPECT_NE(t.find(L"\r\nMemory\r\n"), std::wstring::npos);
  // Without the debug flag, the word "Debug" must not appear anywhere in the text.
  EXPECT_EQ(t.find(L"Debug"), std::wstring::npos);
  EXPECT_NE(t.find(L"\r\nExtra line"), std::wstring::npos);
  LOGFONTW lf = {};
  // The edit's font after KvSysInfo. The low two bits of lfPitchAndFamily hold the pitch, which
  // must be fixed.
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(lf.lfPitchAndFamily & 3, FIXED_PITCH) << "the fixed UI font";

  // TRUE adds the debug section, and a null extra line is accepted.
  KvSysInfo(edit, TRUE, nullptr);
  t = vogtest::WindowText(edit);
  EXPECT_NE(t.find(L"\r\nDebug\r\n"), std::wstring::npos);
  // The page size is shown in whole kilobytes; for example, 4096 bytes reads "4 KB".
  EXPECT_EQ(RowValue(t, L"Page size"), std::to_wstring(si.dwPageSize / 1024) + L" KB");
  DestroyWindow(edit);
}

using AboutBoxEntry = void(__stdcall*)(HWND, DWORD, const KvAboutRecord*);

// Runs the about box while a second thread looks at it.
void WithAboutBox(const KvAboutRecord& record, DWORD size, const std::function<void(HWND)>& look,
                  bool expectShown = true, AboutBoxEntry entry = KvAboutBox,
                  const wchar_t* caption = L"About Test App") {
  // Set once the about box has returned, so a driver that is still polling stops. It is atomic
  // because the two threads share it.
  std::atomic<bool> done{false};
  // Written only by the driver and read only after join, so the join orders the write before the
  // read.
  bool shown = false;
  // The driver polls up to 300 times at 20 ms apart, about six seconds, for a visible window with
  // the caption.
  std::thread driver([&] {
    for (int i = 0; i < 300 && !done; ++i) {
      HWND sheet = FindWindowW(nullptr, caption);
      if (sheet && IsWindowVisible(sheet)) {
        shown = true;
        // look runs on the driver thread. The SendMessageW calls it makes are handled by the
        // thread that runs the box's modal loop.
        look(sheet);
        // Posting OK closes the box so that entry returns. Posting also means the driver does not
        // wait on the box.
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        return;
      }
      Sleep(20);
    }
  });
  // This blocks for as long as the box is open. When no box is expected, it has to return by
  // itself.
  entry(nullptr, size, &record);
  done = true;
  driver.join();
  EXPECT_EQ(shown, expectShown);
}

// The sheet's tab control; TCM_GETCURSEL on it gives the index of the selected tab.
HWND Tabs(HWND sheet) { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)); }
// The window of the page now shown; its controls are found with GetDlgItem on it.
HWND Current(HWND sheet) { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

std::vector<std::wstring> g_opened;
// Installed as the shell service's execute entry in the test below, so each request to open a file
// is recorded. It returns 42 because ShellExecute reports success with a value above 32.
HINSTANCE WINAPI RecordOpen(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
  g_opened.push_back(file);
  return reinterpret_cast<HINSTANCE>(42);
}

// Default handling only. It lets a class be registered under the name the link control is expected
// to carry.
LRESULT CALLBACK LinkProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// Zero-initialized, so flags and start are 0 unless a test sets them. The link target is resource
// ordinal 104, not a string.
KvAboutRecord Record() {
  KvAboutRecord r = {};
  r.appName = L"Test App";
  r.version = L"Version 2.0";
  r.copyright = L"(c) Kv Test Makers";
  r.comments = L"Comments here";
  r.linkText = L"www.example.org";
  r.linkTarget = MAKEINTRESOURCEW(104);
  r.components = L"component A\r\ncomponent B";
  return r;
}

TEST_F(About, DefaultPagesTextsLinkAndTheRememberedPage) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = LinkProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // The link control must be created with this class; the test later reads its class name back.
  wc.lpszClassName = L"KvKrn_Static_Class";
  RegisterClassW(&wc);
  // The services are reached through a reference. The assignment below changes what the box calls,
  // and the copy taken here is put back at the end of the test.
  KvUI_ShellServices saved = KvUI_GetShellServices();
  KvUI_GetShellServices().shellExecute = RecordOpen;
  g_opened.clear();

  KvAboutRecord r = Record();
  std::vector<std::wstring> titles;
  std::wstring name, legal, linkClass, linkText, sysinfo, version;
  LONG linkStyle = 0;
  WithAboutBox(r, sizeof r, [&](HWND sheet) {
    titles = vogtest::TabTitles(sheet);
    HWND page = Current(sheet);
    name = vogtest::WindowText(GetDlgItem(page, KVABOUT_ID_NAME));
    version = vogtest::WindowText(GetDlgItem(page, KVABOUT_ID_VERSION));
    legal = vogtest::WindowText(GetDlgItem(page, KVABOUT_ID_LEGAL));
    HWND link = GetDlgItem(page, KVABOUT_ID_LINK);
    wchar_t cls[64] = {};
    GetClassNameW(link, cls, 64);
    linkClass = cls;
    linkText = vogtest::WindowText(link);
    linkStyle = GetWindowLongW(link, GWL_STYLE);
    // A notification built by hand and sent to the page as if it came from the link. Exactly one
    // shell open must follow from it.
    NMHDR click = {link, KVABOUT_ID_LINK, static_cast<UINT>(-105)};
    SendMessageW(page, WM_NOTIFY, KVABOUT_ID_LINK, reinterpret_cast<LPARAM>(&click));
    // Page 1 is made current so its system information can be read. Page 2 is left selected when
    // OK is pressed, so the next run can show that it is remembered.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    sysinfo = vogtest::WindowText(GetDlgItem(Current(sheet), KVABOUT_ID_SYSINFO));
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
  });
  // With flags 0, these three pages are the defaults.
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"General", L"Computer", L"Performance"}));
  EXPECT_EQ(name, L"Test App");
  EXPECT_EQ(version, L"Version 2.0");
  // The legal text is two strings from the language library, joined by a space.
  EXPECT_EQ(legal, std::wstring(KvGetString(KvLang_GetLibraryHandle(), 48274)) + L" " +
                       KvGetString(KvLang_GetLibraryHandle(), 48275));
  EXPECT_EQ(linkClass, L"KvKrn_Static_Class");
  EXPECT_EQ(linkText, L"www.example.org");
  EXPECT_EQ(static_cast<DWORD>(linkStyle), 0x50020050u);
  ASSERT_EQ(g_opened.size(), 1u);
  // The address opened is the one KvUI_WebPageAddress gives for ordinal 104.
  EXPECT_EQ(g_opened[0], KvUI_WebPageAddress(104));
  EXPECT_EQ(sysinfo.rfind(L"Operating System", 0), 0u);

  // The page last shown opens next time.
  int selected = -1;
  WithAboutBox(r, sizeof r, [&](HWND sheet) {
    selected = static_cast<int>(SendMessageW(Tabs(sheet), TCM_GETCURSEL, 0, 0));
  });
  // Start 0 opens the page left selected in the first run.
  EXPECT_EQ(selected, 2);
  // A start selector opens its page.
  r.start = 2;
  // Start selector 2 opens the tab at index 1, so selector values are not tab indexes.
  WithAboutBox(r, sizeof r, [&](HWND sheet) {
    selected = static_cast<int>(SendMessageW(Tabs(sheet), TCM_GETCURSEL, 0, 0));
  });
  EXPECT_EQ(selected, 1);
  // Restored so that later tests see neither the recording hook nor the class.
  KvUI_GetShellServices() = saved;
  UnregisterClassW(L"KvKrn_Static_Class", GetModuleHandleW(nullptr));
}

TEST_F(About, FlagsStartSelectorAndRecordSize) {
  // Start selector 2 names the computer page, which flags 1 leave out.
  KvAboutRecord r = Record();
  r.flags = KVABOUT_GENERAL;
  r.start = 2;
  // The start page is absent from the pages chosen, so the box never shows. The driver runs until
  // entry returns and sets done.
  WithAboutBox(r, sizeof r, [](HWND) {}, false);

  // Pages without resources (the notice pages here) are left out.
  r.start = 0;
  // Four flag bits are set, but only three tabs are expected below, because the page asked for by
  // 0x0008 drops out.
  r.flags = KVABOUT_GENERAL | 0x0008 | KVABOUT_SKIN | KVABOUT_COMPONENTS;
  r.skinTitle = L"Skin title";
  std::vector<std::wstring> titles;
  std::wstring components, skin;
  WithAboutBox(r, sizeof r, [&](HWND sheet) {
    titles = vogtest::TabTitles(sheet);
    // Tab 1 is the skin page and tab 2 the components page, in the order the titles are listed.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    skin = vogtest::WindowText(GetDlgItem(Current(sheet), KVABOUT_ID_SKIN_TITLE));
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    components = vogtest::WindowText(GetDlgItem(Current(sheet), KVABOUT_ID_COMPONENTS));
  });
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"General", L"Skin", L"Components"}));
  EXPECT_EQ(skin, L"Skin title");
  EXPECT_EQ(components, L"component A\r\ncomponent B");

  // A 200-byte record: only its first 104 bytes are read.
  std::vector<BYTE> big(200, 0xEE);
  KvAboutRecord small = Record();
  small.flags = KVABOUT_GENERAL;
  // Only the head of the buffer holds the record; the bytes after it keep 0xEE.
  std::memcpy(big.data(), &small, sizeof small);
  WithAboutBox(*reinterpret_cast<KvAboutRecord*>(big.data()), 200,
               [&](HWND sheet) { titles = vogtest::TabTitles(sheet); });
  // One tab shows that the flags came from the record's own bytes, even though size 200 was
  // passed.
  EXPECT_EQ(titles.size(), 1u);
  // A short record reads as zeros beyond its size: flags 0 give the defaults.
  WithAboutBox(small, 60, [&](HWND sheet) { titles = vogtest::TabTitles(sheet); });
  // Three tabs: the defaults, the same as with flags 0.
  EXPECT_EQ(titles.size(), 3u);
}

// A device provider that records the page it is attached to and counts refreshes. GetText hands
// out a fixed literal.
struct Devices : KvAboutDeviceInfo {
  HRESULT __stdcall Attach(HWND page) override {
    attached = page;
    return S_OK;
  }
  HRESULT __stdcall Refresh(DWORD) override {
    ++refreshed;
    return S_OK;
  }
  // The literal lives as long as the program, so the pointer stays valid. Its length is 10 + 2 +
  // 10 = 22 characters, without the terminator.
  HRESULT __stdcall GetText(wchar_t** text, DWORD* length) override {
    *text = const_cast<wchar_t*>(L"Device one\r\nDevice two");
    *length = 22;
    return S_OK;
  }
  HWND attached = nullptr;
  int refreshed = 0;
};

TEST_F(About, MultimediaDevicesFromTheProvider) {
  Devices devices;
  KvAboutRecord r = Record();
  r.flags = KVABOUT_MULTIMEDIA;
  r.devices = &devices;
  std::wstring text;
  HWND page = nullptr;
  WithAboutBox(r, sizeof r, [&](HWND sheet) {
    page = Current(sheet);
    text = vogtest::WindowText(GetDlgItem(page, KVABOUT_ID_MULTIMEDIA));
  });
  // With only the multimedia flag, the current page is the one the provider must have been
  // attached to.
  EXPECT_EQ(devices.attached, page);
  // EXPECT_GE allows the box to refresh more than once.
  EXPECT_GE(devices.refreshed, 1);
  EXPECT_EQ(text, L"Device one\r\nDevice two");
}

// The DLL carries the pages and texts in its own resources.
TEST_F(About, ThroughTheDll) {
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(dll, nullptr);
  // In the 32-bit stdcall decoration, @12 counts three 4-byte arguments. VogExportName maps that
  // decorated name to the name the DLL actually exports.
  auto entry = reinterpret_cast<AboutBoxEntry>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvAboutBox@12").c_str())));
  ASSERT_NE(entry, nullptr);
  KvAboutRecord r = Record();
  r.appName = L"DLL App";
  std::vector<std::wstring> titles;
  std::wstring sysinfo;
  WithAboutBox(
      r, sizeof r,
      [&](HWND sheet) {
        titles = vogtest::TabTitles(sheet);
        SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
        sysinfo = vogtest::WindowText(GetDlgItem(Current(sheet), KVABOUT_ID_SYSINFO));
      },
      true, entry, L"About DLL App");
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"General", L"Computer", L"Performance"}));
  EXPECT_EQ(sysinfo.rfind(L"Operating System", 0), 0u);
}

}  // namespace
