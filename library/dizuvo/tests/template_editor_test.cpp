// The template editor on a display: a real manager over a copy of our plug-in
// opens it for the AAC renderer (in process) through its EditTemplate; a
// second thread finds the sheet, reads what the general page shows, edits
// the name and description and presses OK or Cancel. The template read back
// carries the edits and nothing else changed; Cancel, and OK without a
// change, answer S_FALSE.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fiomanager_util.h"
#include "kvfiomanager.h"
#include "kvformatnames.h"
#include "kvkernel.h"
#include "kvtemplate_io.h"
#include "kvui.h"

using namespace fiotest;

namespace {


std::wstring Text(HWND w) {
  wchar_t t[2048] = {};
  GetWindowTextW(w, t, 2048);
  return t;
}

HWND WaitForSheet() {
  for (int i = 0; i < 500; ++i) {
    HWND w = FindWindowW(L"#32770", L"Edit Template");
    if (w && IsWindowVisible(w)) return w;
    Sleep(20);
  }
  return nullptr;
}

// A dialog of this process that is not the editor: cancelled (so that the
// test fails instead of waiting), its caption kept for the report.
BOOL CALLBACK CancelOtherDialog(HWND w, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770") {
    wchar_t caption[256] = {};
    GetWindowTextW(w, caption, 256);
    reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(caption);
    PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND w, LPARAM lp) {
  reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(Text(w));
  return TRUE;
}

// What the driver thread saw on the general page.
struct Seen {
  bool found = false;
  std::wstring pageTitle, name, description, format;
  std::vector<std::wstring> texts;
  HWND parent = nullptr;
};

struct Case {
  const char* what;
  const wchar_t* name;         // typed into the page, or null
  const wchar_t* description;  // likewise
  int button;
  HRESULT expect;
  bool result;
};

class Editor : public ::testing::Test {
 protected:
  // The library's texts are this program's own (its English string table).
  static void SetUpTestSuite() {
    KvUI_InstallKernelHooks();
    KvKernel_Initialize(GetModuleHandleW(nullptr), nullptr);
  }
  void SetUp() override {
    std::wstring dir = ScratchFolder(L"editor-plugin");
    ASSERT_TRUE(CopyBinFile(L"vogaac2.dll", dir + L"vogaac2.dll"));
    std::wstring dll = dir + L"vogaac2.dll";
    const wchar_t* dlls[] = {dll.c_str()};
    ASSERT_EQ(KVDizuVO_CreateInstance(&mgr_, 0, dlls, 1), S_OK);
    ASSERT_EQ(mgr_->GetRendererClass(&cls_, &kAacRenderer), S_OK);
    ASSERT_EQ(cls_->GetTemplate(&current_, 1), S_OK);
    owner_ = CreateWindowExW(0, L"STATIC", L"Template editor owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                             200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (owner_) DestroyWindow(owner_);
    std::free(current_);
    if (cls_) cls_->Release();
    if (mgr_) {
      mgr_->Shutdown();
      mgr_->Release();
    }
  }

  // Opens the editor through the manager while a second thread does what the
  // case says.
  HRESULT Run(const Case& c, DWORD* flags, tagKVTEMPLATExV2** result, Seen* seen) {
    std::thread driver([&] {
      HWND sheet = WaitForSheet();
      if (!sheet) {
        EnumWindows(CancelOtherDialog, reinterpret_cast<LPARAM>(&seen->texts));
        return;
      }
      seen->found = true;
      seen->parent = GetWindow(sheet, GW_OWNER);
      HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
      wchar_t title[64] = {};
      TCITEMW item = {};
      item.mask = TCIF_TEXT;
      item.pszText = title;
      item.cchTextMax = 64;
      SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), TCM_GETITEMW, 0,
                   reinterpret_cast<LPARAM>(&item));
      seen->pageTitle = title;
      seen->name = Text(GetDlgItem(page, KV_TEMPLATE_EDITOR_NAME));
      seen->description = Text(GetDlgItem(page, KV_TEMPLATE_EDITOR_DESCRIPTION));
      seen->format = Text(GetDlgItem(page, KV_TEMPLATE_EDITOR_FORMAT));
      EnumChildWindows(page, CollectText, reinterpret_cast<LPARAM>(&seen->texts));
      if (c.name) SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_NAME, c.name);
      if (c.description)
        SendMessageW(GetDlgItem(page, KV_TEMPLATE_EDITOR_DESCRIPTION), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(c.description));
      // Posted: the sheet's message loop looks whether the sheet has ended
      // only after a message it took from the queue (a click sent from
      // this thread would leave it waiting for the next input).
      PostMessageW(GetDlgItem(sheet, c.button), BM_CLICK, 0, 0);
    });
    HRESULT hr = mgr_->EditTemplate(owner_, cls_, 0, nullptr, flags, nullptr, current_, result);
    driver.join();
    return hr;
  }

  IKvDizuVOMgrForApp* mgr_ = nullptr;
  IKvRenderFileClass* cls_ = nullptr;
  tagKVTEMPLATExV2* current_ = nullptr;
  HWND owner_ = nullptr;
};

// The bytes of a template outside its strings: the header and body after the
// size word, and the codec block.
std::vector<BYTE> AllButStrings(const tagKVTEMPLATExV2* t) {
  const BYTE* p = reinterpret_cast<const BYTE*>(t);
  std::vector<BYTE> v(p + 4, p + offsetof(tagKVTEMPLATExV2, cchStrings));
  v.insert(v.end(), t->abData, t->abData + t->cbCodecBlock);
  return v;
}

}  // namespace

TEST_F(Editor, OkKeepsTheEditsAndCancelNothing) {
  const std::vector<BYTE> before(reinterpret_cast<BYTE*>(current_),
                                 reinterpret_cast<BYTE*>(current_) + current_->cbSize);
  const std::wstring name = KvFio_GetTemplateName(current_);
  const std::wstring description = KvFio_GetTemplateDescription(current_);
  ASSERT_FALSE(name.empty());
  wchar_t format[2048];
  ASSERT_EQ(KvFio_MakeTemplateDescription(current_, 0, format, 2048), S_OK);
  ASSERT_NE(format[0], 0);

  const Case cases[] = {
      {"renamed, OK", L"Renamed by the test", L"Line one\r\nline two", IDOK, S_OK, true},
      {"unchanged, OK", nullptr, nullptr, IDOK, S_FALSE, true},
      {"renamed, Cancel", L"Not kept", L"Not kept either", IDCANCEL, S_FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD flags = 0x1B;
    tagKVTEMPLATExV2* result = nullptr;
    Seen seen;
    EXPECT_EQ(Run(c, &flags, &result, &seen), c.expect);
    ASSERT_TRUE(seen.found) << "no editor appeared; dialogs seen: " << ::testing::PrintToString(seen.texts);
    EXPECT_EQ(seen.parent, owner_) << "modal on the owner window";
    EXPECT_EQ(seen.pageTitle, L"General");
    EXPECT_EQ(seen.name, name);
    EXPECT_EQ(seen.description, description);
    EXPECT_EQ(seen.format, format);
    for (const wchar_t* label : {L"&Name:", L"&Description:", L"Format:"})
      EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), label), seen.texts.end()) << label;
    EXPECT_EQ(flags, 0x1Bu) << "flags 8 and 16 come back as they went";
    EXPECT_EQ(std::memcmp(current_, before.data(), before.size()), 0) << "the current template is not touched";
    EXPECT_EQ(result != nullptr, c.result);
    if (!result) continue;
    EXPECT_EQ(std::wstring(KvFio_GetTemplateName(result)), c.name ? c.name : name);
    EXPECT_EQ(std::wstring(KvFio_GetTemplateDescription(result)), c.description ? c.description : description);
    EXPECT_EQ(AllButStrings(result), AllButStrings(current_)) << "only the strings change";
    std::free(result);
  }
}
