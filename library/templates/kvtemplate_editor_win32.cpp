// The template editor of the file-IO manager: a modal property sheet on the
// edit record's owner window. Its general page shows the template's name and
// description for editing and the template's format (its audio and video
// settings, KvFio_MakeTemplateDescription) read-only. The page is built in
// memory from the library's dialog description records, its texts come from
// the library's string tables.
//
// After it come the render class's own pages (GetTemplatePageCounts,
// PrepareTemplatePages, CreateTemplatePage): COM property pages, each hosted
// in a sheet page of its own whose dialog is an empty child the page's
// window fills. The object they edit is an IKvTemplateEditObject of the
// editor's: the render class and a working copy of the template, which a
// page's Apply replaces. The editor's page site reports a dirty page to the
// sheet and answers the user's locale; it has no container.
//
// OK applies the pages in order: the general page takes note of the name and
// description, each activated class page that is dirty applies its changes
// to the working copy. The result is the working copy under the general
// page's name and description (everything else as the class pages left it,
// the template GUID included), handed to the record with flag 32: the caller
// owns it. Cancel leaves the record without a result and answers S_FALSE.
// Flags 8 and 16 pass through unchanged; the record's value, placement and
// template list are not used.
#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "kvdlgtemplate.h"
#include "kvdlgutil.h"
#include "kvformatnames.h"
#include "kvkernel.h"
#include "kvcomobject.h"
#include "kvlang.h"
#include "kvmemblock.h"
#include "kvtemplate_internal.h"
#include "kvtemplate_io.h"

namespace {

// Library strings of the editor.
const UINT kStrTitle = 48940;
const UINT kStrGeneral = 48941;
const UINT kStrName = 48942;
const UINT kStrDescription = 48943;
const UINT kStrFormat = 48944;

constexpr DWORD kFlagResultHandedOver = 32;
constexpr int kFormatTextChars = 2048;

const wchar_t* Id(UINT id) { return MAKEINTRESOURCEW(id); }
const wchar_t* const kEdit = MAKEINTRESOURCEW(0x81);
const wchar_t* const kStatic = MAKEINTRESOURCEW(0x82);

constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;
constexpr DWORD kTextStyle = kEditStyle | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL;

// The general page: a child dialog of the sheet (dialog units).
const _kvdlghdrcreate& GeneralHeader() {
  static const _kvdlghdrcreate header = {
      DS_SETFONT | DS_3DLOOK | WS_CHILD | WS_CAPTION | WS_DISABLED, 0, 6, 0, 0, 252, 156, 0, 0, 0, Id(kStrGeneral), 8, 0,
      nullptr};
  return header;
}

const _kvdlgctrlcreate* GeneralControls() {
  static const _kvdlgctrlcreate controls[6] = {
      {kStatic, Id(kStrName), 0xFFFF, 7, 9, 58, 8, 0, 0, kLabelStyle},
      {kEdit, nullptr, KV_TEMPLATE_EDITOR_NAME, 68, 7, 177, 13, 0, 0, kEditStyle | ES_AUTOHSCROLL},
      {kStatic, Id(kStrDescription), 0xFFFF, 7, 28, 58, 8, 0, 0, kLabelStyle},
      {kEdit, nullptr, KV_TEMPLATE_EDITOR_DESCRIPTION, 68, 26, 177, 40, 0, 0, kTextStyle | ES_WANTRETURN},
      {kStatic, Id(kStrFormat), 0xFFFF, 7, 75, 58, 8, 0, 0, kLabelStyle},
      {kEdit, nullptr, KV_TEMPLATE_EDITOR_FORMAT, 68, 73, 177, 76, 0, 0, kTextStyle | ES_READONLY},
  };
  return controls;
}

// The object the class pages edit: the render class and the working copy of
// the template.
class EditObject final : public IKvTemplateEditObject {
 public:
  static HRESULT Create(IKvRenderFileClass* cls, const tagKVTEMPLATExV2* current, EditObject** out) {
    *out = nullptr;
    tagKVTEMPLATExV2* copy = nullptr;
    const HRESULT hr = KvFio_CopyTemplate(&copy, current);
    if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    *out = new (std::nothrow) EditObject(cls, copy);
    if (*out) return S_OK;
    KvFio_ReleaseTemplate(copy);
    return E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IKvTemplateEditObject* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IKvTemplateEditObject, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return kvcom::AddRefCount(refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return kvcom::ReleaseRef(this, refs_); }
  HRESULT STDMETHODCALLTYPE GetRenderClass(IKvRenderFileClass** cls) override {
    if (!cls) return E_POINTER;
    *cls = cls_;
    cls_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTemplate(tagKVTEMPLATExV2** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    return KvFio_CopyTemplate(copy, tmpl_);
  }
  HRESULT STDMETHODCALLTYPE SetTemplate(const tagKVTEMPLATExV2* tmpl) override {
    if (!tmpl || (tmpl->dwVersion >> 24) != 2 ||
        !kvtemplate::V2LayoutIsSound(tmpl, tmpl->cbSize, kKvTemplateBasicSize))
      return E_INVALIDARG;
    tagKVTEMPLATExV2* copy = nullptr;
    const HRESULT hr = KvFio_CopyTemplate(&copy, tmpl);
    if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    KvFio_ReleaseTemplate(tmpl_);
    tmpl_ = copy;
    return S_OK;
  }
  const tagKVTEMPLATExV2* Template() const { return tmpl_; }
  // Only through Release.
  ~EditObject() {
    KvFio_ReleaseTemplate(tmpl_);
    cls_->Release();
  }

 private:
  EditObject(IKvRenderFileClass* cls, tagKVTEMPLATExV2* tmpl) : cls_(cls), tmpl_(tmpl) { cls_->AddRef(); }
  volatile LONG refs_ = 1;
  IKvRenderFileClass* cls_;
  tagKVTEMPLATExV2* tmpl_;
};

// The site of one class page: a page that reports a change marks its sheet
// page changed.
class PageSite final : public IPropertyPageSite {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IPropertyPageSite* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IPropertyPageSite, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return kvcom::AddRefCount(refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return kvcom::ReleaseRef(this, refs_); }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    if ((flags & (PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE)) && host_)
      SendMessageW(GetParent(host_), PSM_CHANGED, reinterpret_cast<WPARAM>(host_), 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
    if (!locale) return E_POINTER;
    *locale = GetUserDefaultLCID();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  void SetHost(HWND host) { host_ = host; }

 private:
  volatile LONG refs_ = 1;
  HWND host_ = nullptr;
};

// What the sheet's pages share. OK sets `applied` (the general page, applied
// first) and a class page whose Apply fails clears it again.
struct EditorState {
  EditObject* object;
  std::wstring name, description;
  bool applied;
};

// One class page and the sheet page that hosts it.
struct ClassPage {
  IPropertyPage* page;
  PageSite* site;
  std::wstring title;
  SIZE size;  // pixels, as the page asks
  EditorState* state;
  bool active;
};

constexpr DWORD kMaxClassPages = 32;

std::wstring ControlText(HWND page, int id) {
  HWND control = GetDlgItem(page, id);
  const int length = control ? GetWindowTextLengthW(control) : 0;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  if (length > 0) GetWindowTextW(control, &text[0], length + 1);
  text.resize(std::wcslen(text.c_str()));
  return text;
}

INT_PTR CALLBACK GeneralPageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<EditorState*>(reinterpret_cast<const PROPSHEETPAGEW*>(lp)->lParam);
      SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      const tagKVTEMPLATExV2* current = state->object->Template();
      SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_NAME, KvFio_GetTemplateName(current));
      SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_DESCRIPTION, KvFio_GetTemplateDescription(current));
      std::vector<wchar_t> format(kFormatTextChars, L'\0');
      if (FAILED(KvFio_MakeTemplateDescription(current, 0, format.data(), kFormatTextChars))) format[0] = 0;
      SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_FORMAT, format.data());
      return TRUE;
    }
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lp);
      if (header->code != static_cast<UINT>(PSN_APPLY)) return FALSE;
      auto* state = reinterpret_cast<EditorState*>(GetWindowLongPtrW(page, DWLP_USER));
      state->name = ControlText(page, KV_TEMPLATE_EDITOR_NAME);
      state->description = ControlText(page, KV_TEMPLATE_EDITOR_DESCRIPTION);
      state->applied = true;
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void DeactivateClassPage(ClassPage* cp) {
  if (cp->active) cp->page->Deactivate();
  cp->active = false;
  cp->site->SetHost(nullptr);
}

// The sheet page of a class page: the class page's window fills it; OK
// applies the page when it says it is dirty.
INT_PTR CALLBACK ClassPageProc(HWND host, UINT msg, WPARAM, LPARAM lp) {
  auto* cp = reinterpret_cast<ClassPage*>(GetWindowLongPtrW(host, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      cp = reinterpret_cast<ClassPage*>(reinterpret_cast<const PROPSHEETPAGEW*>(lp)->lParam);
      SetWindowLongPtrW(host, DWLP_USER, reinterpret_cast<LONG_PTR>(cp));
      cp->site->SetHost(host);
      RECT rc;
      GetClientRect(host, &rc);
      cp->active = SUCCEEDED(cp->page->Activate(host, &rc, TRUE));
      if (cp->active) cp->page->Show(SW_SHOWNORMAL);
      return TRUE;
    }
    case WM_SIZE:
      if (cp && cp->active) {
        RECT rc;
        GetClientRect(host, &rc);
        cp->page->Move(&rc);
      }
      return FALSE;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lp);
      if (!cp || header->code != static_cast<UINT>(PSN_APPLY)) return FALSE;
      LONG_PTR answer = PSNRET_NOERROR;
      if (cp->active && cp->page->IsPageDirty() == S_OK && FAILED(cp->page->Apply())) {
        cp->state->applied = false;
        answer = PSNRET_INVALID;
      }
      SetWindowLongPtrW(host, DWLP_MSGRESULT, answer);
      return TRUE;
    }
    case WM_DESTROY:
      if (cp) DeactivateClassPage(cp);
      return FALSE;
    default:
      return FALSE;
  }
}

// Detaches a class page from its site and object and lets it go.
void ReleaseClassPage(ClassPage* cp) {
  DeactivateClassPage(cp);
  cp->page->SetObjects(0, nullptr);
  cp->page->SetPageSite(nullptr);
  cp->page->Release();
  cp->site->Release();
}

// The render class's pages, each with its site and the edit object; a page
// that cannot be made, is no property page or gives no information is left
// out.
std::vector<ClassPage> CreateClassPages(IKvRenderFileClass* cls, EditorState* state) {
  std::vector<ClassPage> pages;
  DWORD count = 0, extra = 0, flags = 0;
  if (FAILED(cls->GetTemplatePageCounts(&count, &extra, &flags))) return pages;
  const DWORD total = count + extra < count || count + extra > kMaxClassPages ? kMaxClassPages : count + extra;
  IUnknown* object = state->object;
  if (total == 0 || FAILED(cls->PrepareTemplatePages(reinterpret_cast<DWORD_PTR>(object)))) return pages;
  for (DWORD i = 0; i < total; ++i) {
    IUnknown* made = nullptr;
    if (FAILED(cls->CreateTemplatePage(i, &made)) || !made) continue;
    ClassPage cp = {nullptr, nullptr, std::wstring(), {0, 0}, state, false};
    HRESULT hr = made->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&cp.page));
    made->Release();
    if (FAILED(hr) || !cp.page) continue;
    cp.site = new (std::nothrow) PageSite();
    PROPPAGEINFO info = {};
    info.cb = sizeof info;
    hr = cp.site ? cp.page->SetPageSite(cp.site) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = cp.page->SetObjects(1, &object);
    if (SUCCEEDED(hr)) hr = cp.page->GetPageInfo(&info);
    if (SUCCEEDED(hr)) {
      cp.title = info.pszTitle ? info.pszTitle : L"";
      cp.size = info.size;
    }
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    if (SUCCEEDED(hr)) {
      pages.push_back(cp);
    } else if (cp.site) {
      ReleaseClassPage(&cp);
    } else {
      cp.page->Release();
    }
  }
  return pages;
}

// The dialog of a sheet page hosting a class page: empty, at least the
// general page's size, larger where the class pages ask for more.
const DLGTEMPLATE* CreateHostTemplate(HKVLANG lang, const std::vector<ClassPage>& pages) {
  _kvdlghdrcreate header = GeneralHeader();
  header.count = 0;
  header.title = nullptr;
  header.exStyle = WS_EX_CONTROLPARENT;
  _kvdlghdrcreate measured = header;
  measured.face = L"MS Shell Dlg";
  SIZE pixels = {0, 0};
  KvGetDialogSize(lang, &measured, &pixels);
  for (const ClassPage& cp : pages) {
    if (pixels.cx > 0 && cp.size.cx > pixels.cx)
      header.cx = static_cast<short>(std::min<LONG>(1000, MulDiv(cp.size.cx, measured.cx, pixels.cx) + 1));
    if (pixels.cy > 0 && cp.size.cy > pixels.cy)
      header.cy = static_cast<short>(std::min<LONG>(1000, MulDiv(cp.size.cy, measured.cy, pixels.cy) + 1));
  }
  return KvCreateDialogTemplate(lang, &header, nullptr);
}

// A dialog template from KvCreateDialogTemplate: a locked global block.
void FreeDialogTemplate(const DLGTEMPLATE* t) { kvblock::Free(const_cast<DLGTEMPLATE*>(t)); }

PROPSHEETPAGEW SheetPage(const DLGTEMPLATE* dialog, DLGPROC proc, LPARAM param) {
  PROPSHEETPAGEW page = {};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_DLGINDIRECT;
  page.hInstance = KvKernel_GetModule();
  page.pResource = dialog;
  page.pfnDlgProc = proc;
  page.lParam = param;
  return page;
}

}  // namespace

HRESULT KVAPI KvFioMgr_EditTemplate(IKvDizuVOManager* manager, _FIOEDITTEMPLATE* edit) {
  if (!manager || !edit) return E_INVALIDARG;
  edit->result = nullptr;
  if (!edit->renderClass || !edit->current || !edit->owner || !IsWindow(edit->owner)) return E_INVALIDARG;

  EditorState state = {nullptr, std::wstring(), std::wstring(), false};
  HRESULT hr = EditObject::Create(edit->renderClass, edit->current, &state.object);
  if (FAILED(hr)) return hr;
  HKVLANG lang = KvLang_GetLibraryHandle();
  std::vector<ClassPage> classPages = CreateClassPages(edit->renderClass, &state);
  const DLGTEMPLATE* general = KvCreateDialogTemplate(lang, &GeneralHeader(), GeneralControls());
  const DLGTEMPLATE* host = classPages.empty() ? nullptr : CreateHostTemplate(lang, classPages);
  if (!general || (!host && !classPages.empty())) hr = E_OUTOFMEMORY;

  if (SUCCEEDED(hr)) {
    std::vector<PROPSHEETPAGEW> pages;
    pages.push_back(SheetPage(general, GeneralPageProc, reinterpret_cast<LPARAM>(&state)));
    for (ClassPage& cp : classPages) {
      pages.push_back(SheetPage(host, ClassPageProc, reinterpret_cast<LPARAM>(&cp)));
      pages.back().dwFlags |= PSP_USETITLE;
      pages.back().pszTitle = cp.title.c_str();
    }
    PROPSHEETHEADERW sheet = {};
    sheet.dwSize = sizeof sheet;
    sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP;
    sheet.hwndParent = edit->owner;
    sheet.hInstance = KvKernel_GetModule();
    sheet.pszCaption = KvGetString(lang, kStrTitle);
    sheet.nPages = static_cast<UINT>(pages.size());
    sheet.ppsp = pages.data();
    INT_PTR shown;
    {
      KvUI_ActivationScope scope;
      shown = PropertySheetW(&sheet);
    }
    if (shown < 0) {
      hr = E_FAIL;
    } else if (!state.applied) {
      hr = S_FALSE;
    } else {
      edit->result = KvFio_CopyTemplateRenamed(state.object->Template(), state.name.c_str(),
                                               state.description.c_str());
      hr = edit->result ? S_OK : E_OUTOFMEMORY;
    }
  }
  for (ClassPage& cp : classPages) ReleaseClassPage(&cp);
  FreeDialogTemplate(host);
  FreeDialogTemplate(general);
  state.object->Release();
  if (hr == S_OK) edit->flags |= kFlagResultHandedOver;
  return hr;
}
