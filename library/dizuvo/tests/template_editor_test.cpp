// The template editor on a display: a real manager over a copy of our plug-in
// opens it through its EditTemplate for the AAC renderer (in process), and
// for a stand-in render class that is the AAC class with one template page
// of its own (a COM property page editing the bit rate in the AAC codec
// block). A second thread finds the sheet, reads what the pages show, edits
// and presses OK or Cancel. The template read back carries the edits and
// nothing else changed; Cancel, and OK without a change, answer S_FALSE; the
// class page is activated only when shown, applied only on OK and let go when
// the editor returns.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <ocidl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fiomanager_util.h"
#include "kvcomobject.h"
#include "kvfiomanager.h"
#include "kvformatnames.h"
#include "kvkernel.h"
#include "kvtemplate_io.h"
#include "kvui.h"
#include "vog_windows.h"

using namespace fiotest;

namespace {

// The bit rate in the AAC codec block (its preset record).
constexpr DWORD kBitRateOffset = 20;
// The bit-rate edit of the stand-in class page.
constexpr int kBitRateEdit = 2001;

DWORD BitRate(const tagKVTEMPLATExV2* t) {
  DWORD v = 0;
  std::memcpy(&v, t->abData + kBitRateOffset, sizeof v);
  return v;
}

// What the stand-in class and its page were asked, in this order of events.
struct PageLog {
  int prepared = 0;          // PrepareTemplatePages calls
  bool preparedWithObject = false;  // ... given the edit object
  int created = 0, destroyed = 0;
  int siteSet = 0, siteCleared = 0;
  int objectsSet = 0, objectsCleared = 0;
  int activated = 0, deactivated = 0;
  int applied = 0;
  std::atomic<int> refused{0};    // Apply calls refused (read by the driver thread)
  bool objectNamesClass = false;  // the edit object gives the stand-in class
};

// The stand-in class page: one edit with the template's bit rate; Apply
// writes the number into the edited template's codec block, and refuses a
// text that is no number.
class BitRatePage : public IPropertyPage {
 public:
  BitRatePage(PageLog* log, IKvRenderFileClass* cls) : log_(log), cls_(cls) { ++log_->created; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IPropertyPage* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IPropertyPage, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
    if (site_) site_->Release();
    site_ = site;
    if (site_) site_->AddRef();
    ++(site ? log_->siteSet : log_->siteCleared);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
    tagKVTEMPLATExV2* t = nullptr;
    if (!object_ || FAILED(object_->GetTemplate(&t))) return E_UNEXPECTED;
    shown_ = std::to_wstring(BitRate(t));
    KvFio_ReleaseTemplate(t);
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, L"STATIC", L"", WS_CHILD, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    CreateWindowExW(0, L"EDIT", shown_.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, 10, 10, 120, 22,
                    window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBitRateEdit)), GetModuleHandleW(nullptr),
                    nullptr);
    ++log_->activated;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Deactivate() override {
    DestroyWindow(window_);
    window_ = nullptr;
    ++log_->deactivated;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
    static const wchar_t title[] = L"Bit Rate";
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof title));
    std::memcpy(info->pszTitle, title, sizeof title);
    info->size = {240, 120};
    info->pszDocString = info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
    if (object_) object_->Release();
    object_ = nullptr;
    if (count == 0) {
      ++log_->objectsCleared;
      return S_OK;
    }
    if (count != 1 || FAILED(objects[0]->QueryInterface(IID_IKvTemplateEditObject, reinterpret_cast<void**>(&object_))))
      return E_NOINTERFACE;
    IKvRenderFileClass* cls = nullptr;
    if (SUCCEEDED(object_->GetRenderClass(&cls))) {
      log_->objectNamesClass = cls == cls_;
      cls->Release();
    }
    ++log_->objectsSet;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Show(UINT cmd) override {
    ShowWindow(window_, cmd);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Move(LPCRECT r) override {
    MoveWindow(window_, r->left, r->top, r->right - r->left, r->bottom - r->top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPageDirty() override {
    return vogtest::WindowText(GetDlgItem(window_, kBitRateEdit)) != shown_ ? S_OK : S_FALSE;
  }
  // The template is read again here: the general page's edits are not yet
  // in it, other pages' may be.
  HRESULT STDMETHODCALLTYPE Apply() override {
    const std::wstring text = vogtest::WindowText(GetDlgItem(window_, kBitRateEdit));
    wchar_t* end = nullptr;
    const DWORD rate = wcstoul(text.c_str(), &end, 10);
    if (text.empty() || *end) {
      ++log_->refused;
      return E_INVALIDARG;
    }
    tagKVTEMPLATExV2* t = nullptr;
    HRESULT hr = object_->GetTemplate(&t);
    if (FAILED(hr)) return hr;
    std::memcpy(t->abData + kBitRateOffset, &rate, sizeof rate);
    hr = object_->SetTemplate(t);
    KvFio_ReleaseTemplate(t);
    if (SUCCEEDED(hr)) {
      shown_ = text;
      ++log_->applied;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  virtual ~BitRatePage() {
    ++log_->destroyed;
    if (object_) object_->Release();
    if (site_) site_->Release();
  }
  LONG refs_ = 1;
  PageLog* log_;
  IKvRenderFileClass* cls_;
  IPropertyPageSite* site_ = nullptr;
  IKvTemplateEditObject* object_ = nullptr;
  HWND window_ = nullptr;
  std::wstring shown_;
};

// The AAC render class with one template page: every call but the three of
// the pages goes to the AAC class.
class PagedClass : public IKvRenderFileClass {
 public:
  PagedClass(IKvRenderFileClass* aac, PageLog* log) : aac_(aac), log_(log) { aac_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IKvRenderFileClass* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IKvRenderFileClass, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD i) override { return aac_->SetClassIndex(i); }
  HRESULT STDMETHODCALLTYPE GetClassIndex(DWORD* i) override { return aac_->GetClassIndex(i); }
  HRESULT STDMETHODCALLTYPE SetDizuVOManager(IKvDizuVOManager* m) override { return aac_->SetDizuVOManager(m); }
  HRESULT STDMETHODCALLTYPE GetDizuVOManager(IKvDizuVOManager** m) override { return aac_->GetDizuVOManager(m); }
  HRESULT STDMETHODCALLTYPE GetRendererGuid(GUID* id) override { return aac_->GetRendererGuid(id); }
  HRESULT STDMETHODCALLTYPE GetClassVersion(DWORD* v) override { return aac_->GetClassVersion(v); }
  HRESULT STDMETHODCALLTYPE GetFlags(DWORD* f) override { return aac_->GetFlags(f); }
  HRESULT STDMETHODCALLTYPE GetReaderClass(IKvReadFileClass** r) override { return aac_->GetReaderClass(r); }
  HRESULT STDMETHODCALLTYPE GetInfoTexts(const KVFIO_FILECLASS_INFO_TEXT* ids, ULONG count, BSTR* texts) override {
    return aac_->GetInfoTexts(ids, count, texts);
  }
  HRESULT STDMETHODCALLTYPE Reserved12(DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override {
    return aac_->Reserved12(a, b, c);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderFile(IKvRenderFile** file, const wchar_t* path, int count,
                                             IKvReadStream** streams, const tagKVTEMPLATExV2* t) override {
    return aac_->CreateRenderFile(file, path, count, streams, t);
  }
  HRESULT STDMETHODCALLTYPE GetTemplateCount(int* n) override { return aac_->GetTemplateCount(n); }
  HRESULT STDMETHODCALLTYPE GetTemplate(tagKVTEMPLATExV2** t, int i) override { return aac_->GetTemplate(t, i); }
  HRESULT STDMETHODCALLTYPE FindTemplateByGuid(const GUID* id, int* i) override {
    return aac_->FindTemplateByGuid(id, i);
  }
  HRESULT STDMETHODCALLTYPE Reserved17(DWORD_PTR a, DWORD_PTR b, DWORD* out) override {
    return aac_->Reserved17(a, b, out);
  }
  HRESULT STDMETHODCALLTYPE ConvertTemplate(void** out, DWORD_PTR a, DWORD_PTR b) override {
    return aac_->ConvertTemplate(out, a, b);
  }
  HRESULT STDMETHODCALLTYPE Reserved19(void** out, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override {
    return aac_->Reserved19(out, a, b, c);
  }
  HRESULT STDMETHODCALLTYPE GetTemplateInfo(const tagKVTEMPLATExV2* t, void* buf, DWORD cb, DWORD id) override {
    return aac_->GetTemplateInfo(t, buf, cb, id);
  }
  HRESULT STDMETHODCALLTYPE GetTemplatePageCounts(DWORD* pages, DWORD* extraPages, DWORD* flags) override {
    *pages = 1;
    *extraPages = 0;
    *flags = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateTemplatePage(DWORD index, IUnknown** page) override {
    *page = nullptr;
    if (index != 0) return E_INVALIDARG;
    *page = new BitRatePage(log_, this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PrepareTemplatePages(DWORD_PTR a) override {
    ++log_->prepared;
    IKvTemplateEditObject* object = nullptr;
    if (a && SUCCEEDED(reinterpret_cast<IUnknown*>(a)->QueryInterface(IID_IKvTemplateEditObject,
                                                                         reinterpret_cast<void**>(&object)))) {
      log_->preparedWithObject = true;
      object->Release();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved24() override { return aac_->Reserved24(); }
  HRESULT STDMETHODCALLTYPE ShowAbout(HWND parent) override { return aac_->ShowAbout(parent); }
  HRESULT STDMETHODCALLTYPE Reserved26(DWORD_PTR a, DWORD_PTR b) override { return aac_->Reserved26(a, b); }

 private:
  virtual ~PagedClass() { aac_->Release(); }
  LONG refs_ = 1;
  IKvRenderFileClass* aac_;
  PageLog* log_;
};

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
  reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(vogtest::WindowText(w));
  return TRUE;
}

// What FindControl looks for and what it found.
struct ControlSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchControlId(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<ControlSearch*>(lp);
  if (GetDlgCtrlID(w) != s->id) return TRUE;
  s->found = w;
  return FALSE;
}

// A window below `parent` (at any depth) with this control id.
HWND FindControl(HWND parent, int id) {
  ControlSearch search = {id, nullptr};
  EnumChildWindows(parent, MatchControlId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What the driver thread saw on the general page.
struct Seen {
  bool found = false;
  std::vector<std::wstring> tabs;
  std::wstring name, description, format;
  std::vector<std::wstring> texts;
  HWND parent = nullptr;
};

// Posted: the sheet's message loop looks whether the sheet has ended only
// after a message it took from the queue (a click sent from this thread
// would leave it waiting for the next input).
void Press(HWND sheet, int button) { PostMessageW(GetDlgItem(sheet, button), BM_CLICK, 0, 0); }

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
    ASSERT_EQ(ManagerOverCopies(dir, {L"vogaac2.dll"}, &mgr_), S_OK);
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
    CloseManager(mgr_);
  }

  // Opens the editor for `cls` through the manager while a second thread
  // reads the general page and hands the sheet to `drive`.
  HRESULT Run(IKvRenderFileClass* cls, const std::function<void(HWND sheet, HWND general)>& drive, DWORD* flags,
              tagKVTEMPLATExV2** result, Seen* seen) {
    std::thread driver([&] {
      HWND sheet = WaitForSheet();
      if (!sheet) {
        EnumWindows(CancelOtherDialog, reinterpret_cast<LPARAM>(&seen->texts));
        return;
      }
      seen->found = true;
      seen->parent = GetWindow(sheet, GW_OWNER);
      HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
      seen->tabs = vogtest::TabTitles(sheet);
      seen->name = vogtest::WindowText(GetDlgItem(page, KV_TEMPLATE_EDITOR_NAME));
      seen->description = vogtest::WindowText(GetDlgItem(page, KV_TEMPLATE_EDITOR_DESCRIPTION));
      seen->format = vogtest::WindowText(GetDlgItem(page, KV_TEMPLATE_EDITOR_FORMAT));
      EnumChildWindows(page, CollectText, reinterpret_cast<LPARAM>(&seen->texts));
      drive(sheet, page);
    });
    HRESULT hr = mgr_->EditTemplate(owner_, cls, 0, nullptr, flags, nullptr, current_, result);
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
  // Sized once and filled: GCC 12 takes an insert into the vector for a write
  // past its end (-Warray-bounds).
  const size_t fixed = offsetof(tagKVTEMPLATExV2, cchStrings) - 4;
  std::vector<BYTE> v(fixed + t->cbCodecBlock);
  std::memcpy(v.data(), p + 4, fixed);
  std::memcpy(v.data() + fixed, t->abData, t->cbCodecBlock);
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
    auto drive = [&](HWND sheet, HWND page) {
      if (c.name) SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_NAME, c.name);
      if (c.description)
        SendMessageW(GetDlgItem(page, KV_TEMPLATE_EDITOR_DESCRIPTION), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(c.description));
      Press(sheet, c.button);
    };
    EXPECT_EQ(Run(cls_, drive, &flags, &result, &seen), c.expect);
    ASSERT_TRUE(seen.found) << "no editor appeared; dialogs seen: " << ::testing::PrintToString(seen.texts);
    EXPECT_EQ(seen.parent, owner_) << "modal on the owner window";
    EXPECT_EQ(seen.tabs, std::vector<std::wstring>{L"General"}) << "the AAC class offers no pages";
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

// A class with a page of its own: the page follows the General page; its
// bit rate typed and OK lands in the result's codec block (with a new name
// from the General page when one is typed too); Cancel, and OK with the page
// never shown, keep the template; a page that refuses its Apply keeps the
// sheet open on it (Cancel then keeps the template). The page is hosted as a
// property page should be and let go when the editor returns.
TEST_F(Editor, TheClassPageEditsTheCodecBlock) {
  ASSERT_GE(current_->cbCodecBlock, kBitRateOffset + 4);
  const DWORD rate = BitRate(current_);
  ASSERT_NE(rate, 0u);
  const std::wstring name = KvFio_GetTemplateName(current_);
  struct ClassCase {
    const char* what;
    bool showPage;
    const wchar_t* rate;  // typed into the class page, or null
    const wchar_t* name;  // typed into the general page, or null
    int button;
    HRESULT expect;
    bool refused;  // the page refuses OK: the sheet stays, then Cancel
  } cases[] = {
      {"bit rate, OK", true, L"96000", nullptr, IDOK, S_OK, false},
      {"bit rate and name, OK", true, L"64000", L"Sixty-four", IDOK, S_OK, false},
      {"bit rate, Cancel", true, L"32000", nullptr, IDCANCEL, S_FALSE, false},
      {"page shown, unchanged, OK", true, nullptr, nullptr, IDOK, S_FALSE, false},
      {"page never shown, OK", false, nullptr, nullptr, IDOK, S_FALSE, false},
      {"no number, OK refused, then Cancel", true, L"fast", L"Not kept", IDOK, S_FALSE, true},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.what);
    PageLog log;
    PagedClass* paged = new PagedClass(cls_, &log);
    DWORD flags = 0x18;
    tagKVTEMPLATExV2* result = nullptr;
    Seen seen;
    std::wstring rateShown;
    bool stayedOnPage = false;
    auto drive = [&](HWND sheet, HWND general) {
      if (c.name) SetDlgItemTextW(general, KV_TEMPLATE_EDITOR_NAME, c.name);
      if (c.showPage) {
        SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
        HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        HWND edit = FindControl(page, kBitRateEdit);
        rateShown = edit ? vogtest::WindowText(edit) : L"(no edit)";
        if (edit && IsWindowVisible(edit) && c.rate) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.rate));
      }
      Press(sheet, c.button);
      if (!c.refused) return;
      for (int i = 0; i < 500 && log.refused == 0; ++i) Sleep(20);
      const HWND shown = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
      stayedOnPage = log.refused == 1 && IsWindowVisible(sheet) &&
                     shown == reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 1, 0));
      Press(sheet, IDCANCEL);
    };
    EXPECT_EQ(Run(paged, drive, &flags, &result, &seen), c.expect);
    ASSERT_TRUE(seen.found) << "no editor appeared; dialogs seen: " << ::testing::PrintToString(seen.texts);
    EXPECT_EQ(seen.tabs, (std::vector<std::wstring>{L"General", L"Bit Rate"}));
    EXPECT_EQ(seen.name, name);
    if (c.showPage) {
      EXPECT_EQ(rateShown, std::to_wstring(rate));
    }
    EXPECT_EQ(flags, 0x18u);
    EXPECT_EQ(stayedOnPage, c.refused) << "a refused Apply keeps the sheet open on its page";
    // OK gives a result (the current template when nothing changed).
    const bool ok = c.button == IDOK && !c.refused, typed = ok && c.rate;
    EXPECT_EQ(result != nullptr, ok);
    if (result) {
      const DWORD rateBack = typed ? wcstoul(c.rate, nullptr, 10) : rate;
      EXPECT_EQ(BitRate(result), rateBack);
      EXPECT_EQ(std::wstring(KvFio_GetTemplateName(result)), c.name ? c.name : name);
      // Nothing else changed.
      std::vector<BYTE> expected = AllButStrings(current_);
      const size_t at = offsetof(tagKVTEMPLATExV2, cchStrings) - 4 + kBitRateOffset;  // the codec block follows the body
      std::memcpy(&expected[at], &rateBack, sizeof rateBack);
      EXPECT_EQ(AllButStrings(result), expected);
      std::free(result);
    }
    EXPECT_EQ(BitRate(current_), rate) << "the current template is not touched";
    // The page's life: prepared with the edit object, one page made, given
    // its site and the edit object (which names the class), activated only
    // when shown, applied only on OK with a change, then deactivated,
    // detached and released.
    EXPECT_EQ(log.prepared, 1);
    EXPECT_TRUE(log.preparedWithObject);
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(log.siteSet, 1);
    EXPECT_EQ(log.objectsSet, 1);
    EXPECT_TRUE(log.objectNamesClass);
    EXPECT_EQ(log.activated, c.showPage ? 1 : 0);
    EXPECT_EQ(log.deactivated, log.activated);
    EXPECT_EQ(log.applied, typed ? 1 : 0);
    EXPECT_EQ(log.objectsCleared, 1);
    EXPECT_EQ(log.siteCleared, 1);
    EXPECT_EQ(paged->Release(), 0u) << "the editor holds no reference to the class";
    EXPECT_EQ(log.destroyed, 1) << "the editor holds no reference to the page";
  }
}
