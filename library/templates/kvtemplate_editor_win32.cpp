// The template editor of the file-IO manager: a modal property sheet on the
// edit record's owner window. Its general page shows the template's name and
// description for editing and the template's format (its audio and video
// settings, KvFio_MakeTemplateDescription) read-only. The page is built in
// memory from the library's dialog description records, its texts come from
// the library's string tables.
//
// OK hands a new template to the record (the current one renamed, everything
// else kept, the template GUID included) and marks the record with flag 32:
// the caller owns the result. Cancel leaves the record without a result and
// answers S_FALSE. Flags 8 and 16 pass through unchanged; the record's value,
// placement and template list are not used.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "kvdlgtemplate.h"
#include "kvdlgutil.h"
#include "kvformatnames.h"
#include "kvkernel.h"
#include "kvlang.h"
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

// What the sheet's pages share.
struct EditorState {
  const tagKVTEMPLATExV2* current;
  tagKVTEMPLATExV2* result;
  HRESULT hr;
};

std::wstring ControlText(HWND page, int id) {
  HWND control = GetDlgItem(page, id);
  const int length = control ? GetWindowTextLengthW(control) : 0;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  if (length > 0) GetWindowTextW(control, &text[0], length + 1);
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// OK: the result is the current template under the page's name and
// description.
void ApplyGeneralPage(HWND page, EditorState* state) {
  const std::wstring name = ControlText(page, KV_TEMPLATE_EDITOR_NAME);
  const std::wstring description = ControlText(page, KV_TEMPLATE_EDITOR_DESCRIPTION);
  KvFio_ReleaseTemplate(state->result);
  state->result = KvFio_CopyTemplateRenamed(state->current, name.c_str(), description.c_str());
  state->hr = state->result ? S_OK : E_OUTOFMEMORY;
}

INT_PTR CALLBACK GeneralPageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<EditorState*>(reinterpret_cast<const PROPSHEETPAGEW*>(lp)->lParam);
      SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_NAME, KvFio_GetTemplateName(state->current));
      SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_DESCRIPTION, KvFio_GetTemplateDescription(state->current));
      std::vector<wchar_t> format(kFormatTextChars, L'\0');
      if (FAILED(KvFio_MakeTemplateDescription(state->current, 0, format.data(), kFormatTextChars))) format[0] = 0;
      SetDlgItemTextW(page, KV_TEMPLATE_EDITOR_FORMAT, format.data());
      return TRUE;
    }
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lp);
      if (header->code != static_cast<UINT>(PSN_APPLY)) return FALSE;
      ApplyGeneralPage(page, reinterpret_cast<EditorState*>(GetWindowLongPtrW(page, DWLP_USER)));
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void FreeDialogTemplate(const DLGTEMPLATE* t) {
  if (!t) return;
  HGLOBAL block = GlobalHandle(t);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace

HRESULT KVAPI KvFioMgr_EditTemplate(IKvDizuVOManager* manager, _FIOEDITTEMPLATE* edit) {
  if (!manager || !edit) return E_INVALIDARG;
  edit->result = nullptr;
  if (!edit->renderClass || !edit->current || !edit->owner || !IsWindow(edit->owner)) return E_INVALIDARG;

  HKVLANG lang = KvLang_GetLibraryHandle();
  const DLGTEMPLATE* general = KvCreateDialogTemplate(lang, &GeneralHeader(), GeneralControls());
  if (!general) return E_OUTOFMEMORY;
  EditorState state = {edit->current, nullptr, S_FALSE};

  PROPSHEETPAGEW page = {};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_DLGINDIRECT;
  page.hInstance = KvKernel_GetModule();
  page.pResource = general;
  page.pfnDlgProc = GeneralPageProc;
  page.lParam = reinterpret_cast<LPARAM>(&state);

  PROPSHEETHEADERW sheet = {};
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP;
  sheet.hwndParent = edit->owner;
  sheet.hInstance = KvKernel_GetModule();
  sheet.pszCaption = KvGetString(lang, kStrTitle);
  sheet.nPages = 1;
  sheet.ppsp = &page;
  INT_PTR shown;
  {
    KvUI_ActivationScope scope;
    shown = PropertySheetW(&sheet);
  }
  FreeDialogTemplate(general);
  if (shown < 0) {
    KvFio_ReleaseTemplate(state.result);
    return E_FAIL;
  }
  if (FAILED(state.hr) || !state.result) return state.hr;
  edit->result = state.result;
  edit->flags |= kFlagResultHandedOver;
  return S_OK;
}
