// Small user-facing services, on a display (run under xvfb-run): the tip of
// the day driven from a second thread (texts, Next, the check box, Close, the
// painted panel read back from the screen); mail through a stand-in of the
// simple mail interface that records the message; web pages and sounds
// through recording stand-ins; version strings against a windres-built
// version resource.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapi.h>
#include <mmsystem.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kvkernel.h"
#include "kvlang.h"
#include "kvui.h"
#include "vog_windows.h"

namespace {

// A run at another setting (tests/support/ui_at_dpi.sh) has the screen it
// asked for; a run at the machine's own setting has nothing to check here.
TEST(UiScreen, HasThePixelsPerInchAskedFor) {
  // AskedDpi gives zero on a run at the machine's own setting, so the body runs only on scaled
  // runs, and both the horizontal and the vertical pixels per inch must equal the value asked for.
  if (const int asked = vogtest::AskedDpi()) {
    EXPECT_EQ(vogtest::ScreenDpi().cx, asked);
    EXPECT_EQ(vogtest::ScreenDpi().cy, asked);
  }
}

// The fields are read through the pointer that StandIn_Record returns, so their order and sizes
// have to agree with what that library writes; its strings are narrow, which is why the tests
// compare them with narrow literals.
struct StandInRecord {
  int calls;
  ULONG_PTR owner;
  ULONG flags;
  BOOL ownerEnabled;
  BOOL ownerCaptures;
  char subject[512];
  ULONG recipients;
  ULONG recipientClass;
  char recipientName[512];
  char recipientAddress[512];
  ULONG files;
  ULONG position;
  char path[512];
  char fileName[512];
};

// Opened once for the whole suite and closed in TearDownTestSuite; the tip test passes it in its
// record so the dialog's texts come from this program's module.
HKVLANG g_lang = nullptr;

class Services : public ::testing::Test {
 protected:
  // Runs once before the suite's first test: hooks first, then the kernel on this program's
  // module, then the language table for language id 1033.
  static void SetUpTestSuite() {
    KvUI_InstallKernelHooks();
    KvKernel_Initialize(GetModuleHandleW(nullptr), nullptr);
    KvLang_Open(&g_lang, GetModuleHandleW(nullptr), 1033, 0);
  }
  static void TearDownTestSuite() { KvLang_Close(g_lang); }
};

// The mail stand-in, kept loaded by the test so that its record survives the
// library's unloading it after each call.
struct MailStandIn {
  // Both function pointers come from GetProcAddress and may be null if the library is missing,
  // which the attachment test asserts before use; reset takes the answer the next mail call should
  // report.
  MailStandIn() {
    module = LoadLibraryW(L"kvui_mapi_standin.dll");
    record = reinterpret_cast<const StandInRecord*(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandIn_Record")));
    reset = reinterpret_cast<void(WINAPI*)(ULONG)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandIn_Reset")));
    KvUI_GetShellServices().mailLibrary = L"kvui_mapi_standin.dll";
  }
  // The mail library name goes back to MAPI32.DLL before the module is freed, so tests run later
  // see the default service again.
  ~MailStandIn() {
    KvUI_GetShellServices().mailLibrary = L"MAPI32.DLL";
    FreeLibrary(module);
  }
  HMODULE module;
  const StandInRecord* (WINAPI* record)();
  void(WINAPI* reset)(ULONG);
};

// A visible popup that serves as owner for the mail and tip dialogs; each caller destroys it.
HWND Owner() {
  return CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST_F(Services, MailWithAttachmentThroughTheMailInterface) {
  MailStandIn mail;
  ASSERT_NE(mail.module, nullptr);
  ASSERT_NE(mail.record, nullptr);
  HWND owner = Owner();
  // The answer set through reset decides the result: 0, 1 and 3 come back as S_OK, while 2 and 26
  // come back as E_FAIL.
  struct Case {
    ULONG answer;
    HRESULT want;
  } cases[] = {{0, S_OK}, {1, S_OK}, {3, S_OK}, {2, E_FAIL}, {26, E_FAIL}};
  for (const Case& c : cases) {
    mail.reset(c.answer);
    EXPECT_EQ(Internet_MailFile(owner, L"C:\\takes\\take 1.m4a", L"take 1.m4a", L"A render"), c.want) << c.answer;
    const StandInRecord* r = mail.record();
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->flags, static_cast<ULONG>(MAPI_LOGON_UI | MAPI_DIALOG));
    EXPECT_EQ(r->owner, reinterpret_cast<ULONG_PTR>(owner));
    // These two flags are recorded inside the mail call; after it returns the loop checks that the
    // owner is enabled again and no longer holds the capture.
    EXPECT_FALSE(r->ownerEnabled) << "the owner takes no input during the call";
    EXPECT_TRUE(r->ownerCaptures);
    EXPECT_STREQ(r->subject, "A render");
    EXPECT_EQ(r->recipients, 0u);
    EXPECT_EQ(r->files, 1u);
    // In simple mail a position of -1, all bits set, leaves the placing of the attachment to the
    // mail client.
    EXPECT_EQ(r->position, static_cast<ULONG>(-1));
    EXPECT_STREQ(r->path, "C:\\takes\\take 1.m4a");
    EXPECT_STREQ(r->fileName, "take 1.m4a");
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_NE(GetCapture(), owner);
  }
  DestroyWindow(owner);
}

TEST_F(Services, MailToOneRecipientAndFeedback) {
  MailStandIn mail;
  mail.reset(0);
  // A 300-character subject must arrive cut to 255 bytes; every character is 'x', so each one is
  // one byte in the narrow record.
  std::wstring longSubject(300, L'x');
  EXPECT_EQ(Internet_SendMail(nullptr, longSubject.c_str(), L"Ann Example", L"ann@example.org"), S_OK);
  const StandInRecord* r = mail.record();
  EXPECT_EQ(r->files, 0u);
  EXPECT_EQ(r->recipients, 1u);
  EXPECT_EQ(r->recipientClass, static_cast<ULONG>(MAPI_TO));
  EXPECT_STREQ(r->recipientName, "Ann Example");
  EXPECT_STREQ(r->recipientAddress, "ann@example.org");
  EXPECT_EQ(std::string(r->subject), std::string(255, 'x')) << "at most 255 bytes";

  // r is read again after a second call, so the test relies on the record staying at one address
  // across reset and calls.
  mail.reset(0);
  EXPECT_EQ(Internet_SendFeedback(nullptr, L"Feedback"), S_OK);
  std::string support;
  // The support address is narrowed by casting each wchar_t to char, which matches the record only
  // while the address is plain ASCII.
  for (const wchar_t* p = KvUI_SupportAddress(); *p; ++p) support += static_cast<char>(*p);
  EXPECT_STREQ(r->recipientName, support.c_str());
  EXPECT_STREQ(r->recipientAddress, support.c_str());
  EXPECT_STREQ(r->subject, "Feedback");
}

TEST_F(Services, MailWithoutTheMailLibrary) {
  // A library name that cannot be loaded makes both calls fail with 0x80004005, the value of
  // E_FAIL, and the owner must still be enabled afterwards.
  KvUI_GetShellServices().mailLibrary = L"kvui_no_such_mapi.dll";
  HWND owner = Owner();
  EXPECT_EQ(Internet_MailFile(owner, L"C:\\x.m4a", L"x.m4a", L"s"), static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(Internet_SendFeedback(owner, L"s"), static_cast<HRESULT>(0x80004005));
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
  KvUI_GetShellServices().mailLibrary = L"MAPI32.DLL";
}

// One recorded shell request; noParameters is true only when the parameters pointer was null, and
// null strings are stored as empty.
struct ShellCall {
  HWND window;
  std::wstring verb, file, directory;
  bool noParameters;
  int show;
};
std::vector<ShellCall> g_shellCalls;
// Returns 42 because ShellExecute reports success with any value above 32, so callers see the call
// as having worked.
HINSTANCE WINAPI RecordShell(HWND w, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
  g_shellCalls.push_back({w, verb ? verb : L"", file ? file : L"", dir ? dir : L"", params == nullptr, show});
  return reinterpret_cast<HINSTANCE>(42);
}

TEST_F(Services, WebPagesOpenWithTheShell) {
  // The whole services table is copied so it can be restored once shellExecute has been replaced.
  KvUI_ShellServices saved = KvUI_GetShellServices();
  KvUI_GetShellServices().shellExecute = RecordShell;
  g_shellCalls.clear();
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_EQ(Internet_BrowseWebPage(nullptr, L"https://example.org/a"), reinterpret_cast<HINSTANCE>(42));
  // Ids 101 to 105 go in as resource ids; they are recorded as calls 1 to 5, which is why the
  // later loop indexes them as id - 100.
  for (int id = 101; id <= 105; ++id) Internet_BrowseWebPage(nullptr, MAKEINTRESOURCEW(id));
  ASSERT_EQ(g_shellCalls.size(), 6u);
  EXPECT_EQ(g_shellCalls[0].file, L"https://example.org/a");
  for (const ShellCall& c : g_shellCalls) {
    // Every request, whether a link or an id, goes out with the desktop window even though a null
    // window was passed, the verb open, no parameters, the Windows directory and SW_SHOWNORMAL.
    EXPECT_EQ(c.window, GetDesktopWindow());
    EXPECT_EQ(c.verb, L"open");
    EXPECT_TRUE(c.noParameters);
    EXPECT_EQ(c.directory, windows);
    EXPECT_EQ(c.show, SW_SHOWNORMAL);
  }
  for (int id = 101; id <= 105; ++id) {
    EXPECT_EQ(g_shellCalls[id - 100].file, KvUI_WebPageAddress(id));
    EXPECT_EQ(g_shellCalls[id - 100].file.rfind(L"https://", 0), 0u) << id;
  }
  EXPECT_NE(std::wstring(KvUI_WebPageAddress(101)), KvUI_WebPageAddress(102));
  // An unknown page id opens nothing.
  EXPECT_LE(reinterpret_cast<INT_PTR>(Internet_BrowseWebPage(nullptr, MAKEINTRESOURCEW(106))), 32);
  // Id 106 has no address, so the result is 32 or less and no further call is recorded.
  EXPECT_EQ(g_shellCalls.size(), 6u);
  KvUI_GetShellServices() = saved;
}

std::vector<std::pair<std::wstring, UINT>> g_sounds;
// Returns the number of calls so far, 1, 2, 3 and so on, so the test can check that KvBeep passes
// the sound call's result straight back.
BOOL WINAPI RecordSound(LPCWSTR name, UINT flags) {
  g_sounds.push_back({name, flags});
  return static_cast<BOOL>(g_sounds.size());
}

TEST_F(Services, BeepsPlaySoundEvents) {
  KvUI_ShellServices saved = KvUI_GetShellServices();
  KvUI_GetShellServices().playSound = RecordSound;
  g_sounds.clear();
  const struct {
    int kind;
    const wchar_t* event;
  } cases[] = {{1, L"SystemExclamation"}, {2, L"SystemAsterisk"}, {3, L"SystemQuestion"},
               {4, L"Wendmark_DoneProcessing"}, {0, L"SystemDefault"}, {9, L"SystemDefault"},
               {-1, L"SystemDefault"}};
  int n = 0;
  // Kinds 1 to 4 each map to their own event, while 0, 9 and -1 all fall back to SystemDefault;
  // every sound is played with SND_ASYNC.
  for (const auto& c : cases) {
    EXPECT_EQ(KvBeep(c.kind), ++n) << "the sound call's result comes back";
    EXPECT_EQ(g_sounds.back().first, c.event) << c.kind;
    EXPECT_EQ(g_sounds.back().second, static_cast<UINT>(SND_ASYNC));
  }
  KvUI_GetShellServices() = saved;
}

TEST_F(Services, VersionStrings) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t buf[64];
  const struct {
    const wchar_t* name;
    const wchar_t* want;
  } cases[] = {{L"CompanyName", L"Kv Test Makers"},
               {L"FileDescription", L"UI services test program"},
               {L"FileVersion", L"2.3.4.5"},
               {L"ProductName", L"Kv UI Services"}};
  for (const auto& c : cases) {
    EXPECT_EQ(KvVersion_GetString(self, c.name, buf, 64), S_OK) << c.name;
    EXPECT_STREQ(buf, c.want);
  }
  // A buffer of 5 characters holds "Kv T" and its terminator; the cut value still counts as S_OK.
  EXPECT_EQ(KvVersion_GetString(self, L"CompanyName", buf, 5), S_OK);
  EXPECT_STREQ(buf, L"Kv T");
  // A missing value, a module whose version strings cannot be read and a path to no file all give
  // 0x8004E00A; only a buffer of size 0 gives 0x8004E03C.
  EXPECT_EQ(KvVersion_GetString(self, L"NoSuchValue", buf, 64), static_cast<HRESULT>(0x8004E00A));
  EXPECT_EQ(KvVersion_GetString(L"kvui_mapi_standin.dll", L"CompanyName", buf, 64),
            static_cast<HRESULT>(0x8004E00A));
  EXPECT_EQ(KvVersion_GetString(L"Z:\\no\\such\\file.dll", L"CompanyName", buf, 64),
            static_cast<HRESULT>(0x8004E00A));
  EXPECT_EQ(KvVersion_GetString(self, L"CompanyName", buf, 0), static_cast<HRESULT>(0x8004E03C));
}

// Polls up to 500 times, 20 ms apart (about 10 seconds), for a visible dialog of class #32770 with
// this title, and returns null if none appears.
HWND WaitForTip() {
  for (int i = 0; i < 500; ++i) {
    HWND w = FindWindowW(L"#32770", L"Tip of the Day");
    if (w && IsWindowVisible(w)) return w;
    Sleep(20);
  }
  return nullptr;
}

TEST_F(Services, TipOfTheDay) {
  // current starts at 601, which shows the second tip; with showAtStartup FALSE and FALSE passed
  // as the third argument, the first call shows nothing and returns FALSE.
  KvTipRecord tip = {g_lang, 600, 602, 601, FALSE, nullptr};
  EXPECT_FALSE(KvTipOfDay(nullptr, &tip, FALSE));
  EXPECT_EQ(tip.current, 601u) << "not shown: nothing moves";

  std::vector<std::wstring> panelTexts, buttons;
  std::wstring title;
  COLORREF columnPixel = CLR_INVALID, bodyPixel = CLR_INVALID;
  bool bitmapWhileOpen = false;
  // The dialog runs modally on this thread, so a second thread reads it, clicks it and closes it;
  // the 300 ms sleep lets the panel paint before it is sampled from the screen.
  std::thread driver([&] {
    HWND dlg = WaitForTip();
    if (!dlg) return;
    title = vogtest::WindowText(dlg);
    for (int id : {1001, 1002, 1003}) buttons.push_back(vogtest::WindowText(GetDlgItem(dlg, id)));
    HWND panel = GetDlgItem(dlg, 1004);
    panelTexts.push_back(vogtest::WindowText(panel));
    Sleep(300);
    RECT r;
    GetWindowRect(panel, &r);
    HDC screen = GetDC(nullptr);
    // A point one sixteenth across and three quarters down falls in the panel's left column, which
    // is painted in the inactive caption colour; a point 4 pixels from the bottom right falls in
    // the window-coloured body.
    columnPixel = GetPixel(screen, r.left + (r.right - r.left) / 16, r.top + (r.bottom - r.top) * 3 / 4);
    bodyPixel = GetPixel(screen, r.right - 4, r.bottom - 4);
    ReleaseDC(nullptr, screen);
    bitmapWhileOpen = tip.panelBitmap != nullptr;
    // Next is clicked twice, moving from the second tip to the third and then wrapping to the
    // first; after that the check box (1003) is clicked, then Close (1001).
    SendMessageW(GetDlgItem(dlg, 1002), BM_CLICK, 0, 0);
    panelTexts.push_back(vogtest::WindowText(panel));
    SendMessageW(GetDlgItem(dlg, 1002), BM_CLICK, 0, 0);
    panelTexts.push_back(vogtest::WindowText(panel));
    SendMessageW(GetDlgItem(dlg, 1003), BM_CLICK, 0, 0);
    SendMessageW(GetDlgItem(dlg, 1001), BM_CLICK, 0, 0);
  });
  HWND parent = Owner();
  // Returns only after Close; current then holds 601, the tip after the first one, which was the
  // last shown.
  EXPECT_TRUE(KvTipOfDay(parent, &tip, TRUE));
  driver.join();
  DestroyWindow(parent);
  EXPECT_EQ(title, L"Tip of the Day");
  EXPECT_EQ(buttons, (std::vector<std::wstring>{L"&Close", L"&Next Tip", L"&Show tips at Startup"}));
  ASSERT_EQ(panelTexts.size(), 3u);
  EXPECT_EQ(panelTexts[0], L"Second tip.");
  EXPECT_EQ(panelTexts[1], L"Third tip, the last.");
  EXPECT_EQ(panelTexts[2], L"First tip: tabs\tare expanded.") << "Next wraps to the first tip";
  EXPECT_TRUE(tip.showAtStartup) << "the check box is stored at once";
  EXPECT_EQ(tip.current, 601u) << "afterwards the next tip is due";
  EXPECT_EQ(tip.panelBitmap, nullptr);
  EXPECT_FALSE(bitmapWhileOpen) << "this program has no library bitmap 2";
  EXPECT_EQ(columnPixel, GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(bodyPixel, GetSysColor(COLOR_WINDOW));

  // A current tip beyond the last shows the first; the startup flag alone
  // shows the dialog.
  tip.current = 9999;
  // Clicking the check box left showAtStartup TRUE, so the FALSE third argument still shows the
  // dialog; the thread posts IDCANCEL to close it.
  std::wstring shown;
  std::thread closer([&] {
    HWND dlg = WaitForTip();
    if (!dlg) return;
    shown = vogtest::WindowText(GetDlgItem(dlg, 1004));
    PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_TRUE(KvTipOfDay(nullptr, &tip, FALSE));
  closer.join();
  EXPECT_EQ(shown, L"First tip: tabs\tare expanded.");
  EXPECT_EQ(tip.current, 601u);
}

}  // namespace
