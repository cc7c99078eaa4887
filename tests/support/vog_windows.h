// What the tests on a display read back from windows: a window's text, the
// tab titles of a property sheet, and the screen's pixels per inch against the
// setting a run at another one asked for.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vogtest {

// The whole text of a window (a control's contents, a dialog's caption).
inline std::wstring WindowText(HWND w) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(w, &text[0], static_cast<int>(text.size()))));
  return text;
}

// The titles of a property sheet's tabs, in order.
inline std::vector<std::wstring> TabTitles(HWND sheet) {
  HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
  std::vector<std::wstring> titles;
  const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t title[64] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = title;
    item.cchTextMax = 64;
    SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
    titles.push_back(title);
  }
  return titles;
}

// The pixels per inch that tests/support/ui_at_dpi.sh set for this run
// (VOG_UI_DPI), or 0 for a run at the machine's own setting.
inline int AskedDpi() {
  const char* asked = std::getenv("VOG_UI_DPI");
  return asked ? std::atoi(asked) : 0;
}

// The screen's pixels per inch, vertical and horizontal.
inline SIZE ScreenDpi() {
  HDC dc = GetDC(nullptr);
  SIZE dpi = {GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY)};
  ReleaseDC(nullptr, dc);
  return dpi;
}

}  // namespace vogtest
