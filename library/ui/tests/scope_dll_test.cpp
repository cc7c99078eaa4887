// The scope control as a program outside the DLL drives it: every function
// from vogaac2.dll's exports, on a display (xvfb-run). The full-scale range,
// the grid colour and the tick colour and spacing are read back from the
// pixels the scope draws (windowless: into a DIB section of ours; window:
// from the window's own device context), and a windowless instance forwards
// its context menu to the owner given to it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "vog_exports.h"

namespace {

struct KvScopeBlock {
  const float* samples;
  int frames, first, second, stride;
};

HMODULE Dll() {
  static HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  return dll;
}

template <class F>
F Fn(const char* name) {
  FARPROC p = GetProcAddress(Dll(), VogExportName(name).c_str());
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

typedef LRESULT(__stdcall* InstFloat)(void*, const float*);
typedef LRESULT(__stdcall* InstColor)(void*, WORD, COLORREF);
typedef LRESULT(__stdcall* WinFloat)(HWND, const float*);
typedef LRESULT(__stdcall* WinColor)(HWND, WORD, COLORREF);

// A windowless scope of 101 x 101 (plot 95 x 95 at (2, 2)) drawn into a DIB.
struct Windowless {
  std::vector<BYTE> mem;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = nullptr;
  DWORD* bits = nullptr;
  Windowless() {
    mem.assign(static_cast<size_t>(Fn<int(__stdcall*)()>("_ScopeInst_GetSize@0")()), 0xCD);
    RECT r = {0, 0, 101, 101};
    EXPECT_TRUE((Fn<BOOL(__stdcall*)(void*, DWORD, const RECT*, HWND, UINT)>("_ScopeInst_Init@20")(mem.data(), 0, &r,
                                                                                                   nullptr, 5)));
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 101, -101, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    SelectObject(dc, bmp);
  }
  ~Windowless() {
    Fn<void(__stdcall*)(void*)>("_ScopeInst_Deinit@4")(mem.data());
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  void* get() { return mem.data(); }
  void Feed(std::vector<float> pairs) {
    KvScopeBlock b = {pairs.data(), static_cast<int>(pairs.size() / 2), 0, 1, 2};
    Fn<LRESULT(__stdcall*)(void*, const KvScopeBlock*)>("_ScopeInst_SetPos@8")(get(), &b);
  }
  // The drawn plot pixel (x, y) as 0x00RRGGBB.
  DWORD At(int x, int y) {
    Fn<void(__stdcall*)(void*, HDC, void*, LPARAM)>("_ScopeInst_Draw@16")(get(), dc, nullptr, 0);
    GdiFlush();
    return bits[(2 + y) * 101 + 2 + x] & 0xFFFFFF;
  }
  // The brightest trace pixel of the plot (green, red 0).
  POINT Brightest() {
    Fn<void(__stdcall*)(void*, HDC, void*, LPARAM)>("_ScopeInst_Draw@16")(get(), dc, nullptr, 0);
    GdiFlush();
    POINT best = {-1, -1};
    int g = 0;
    for (int y = 0; y < 95; ++y)
      for (int x = 0; x < 95; ++x) {
        DWORD p = bits[(2 + y) * 101 + 2 + x];
        int green = (p >> 8) & 0xFF;
        if (((p >> 16) & 0xFF) == 0 && green > g) g = green, best = {x, y};
      }
    return best;
  }
};

const DWORD kGrey = 0xC8C8C8, kDark = 0x464646;

}  // namespace

// Full scale: the point of a pair lands at the column and row the range
// gives: trunc((W + W x / range) / 2), trunc((H - H y / range) / 2).
TEST(ScopeDll, RangeScalesThePlot) {
  ASSERT_NE(Dll(), nullptr);
  auto setRange = Fn<InstFloat>("_ScopeInst_SetRange@8");
  struct Case {
    float range, x, y;
    int col, row;
  } cases[] = {
      {0.0f, 0.5f, 0.25f, 71, 35},     // a new instance's range: 1
      {1.0f, 0.5f, 0.25f, 71, 35},     //
      {2.0f, 0.5f, 0.25f, 59, 41},     // half the excursion
      {0.5f, 0.25f, 0.125f, 71, 35},   // twice
      {0.25f, -0.2f, -0.1f, 9, 66},    //
      {-3.0f, 0.5f, 0.25f, 71, 35},    // not a range: 1
  };
  for (const Case& c : cases) {
    Windowless s;
    if (c.range != 0.0f) {
      EXPECT_EQ(setRange(s.get(), &c.range), 0);
    }
    s.Feed({c.x, c.y});
    POINT p = s.Brightest();
    EXPECT_EQ(p.x, c.col) << "range " << c.range;
    EXPECT_EQ(p.y, c.row) << "range " << c.range;
  }
  // A null range is ignored.
  Windowless s;
  EXPECT_EQ(setRange(s.get(), nullptr), 0);
  s.Feed({0.5f, 0.25f});
  EXPECT_EQ(s.Brightest().x, 71);
}

// Grid colour (value 1 non-zero) on the centre cross, the diagonals kept
// dark; tick colour and smallest spacing (value 2) on the tick marks of the
// horizontal axis at 47 +- 23, 11, 5 (two pixels above and below the axis).
TEST(ScopeDll, ColoursAndTicksShowInTheGrid) {
  auto setColors = Fn<InstColor>("_ScopeInst_SetColors@12");
  auto setTicks = Fn<InstColor>("_ScopeInst_SetTicks@12");
  Windowless s;
  EXPECT_EQ(s.At(10, 47), kGrey);
  EXPECT_EQ(s.At(10, 10), kDark);
  EXPECT_EQ(s.At(30, 20), 0u);
  struct Case {
    WORD value;
    COLORREF color;
    DWORD cross;
  } colours[] = {{1, RGB(200, 0, 0), 0xC80000}, {7, RGB(0, 90, 250), 0x005AFA}, {0, RGB(200, 0, 0), kGrey}};
  for (const Case& c : colours) {
    EXPECT_EQ(setColors(s.get(), c.value, c.color), 0);
    EXPECT_EQ(s.At(10, 47), c.cross) << c.value;
    EXPECT_EQ(s.At(47, 80), c.cross) << c.value;
    EXPECT_EQ(s.At(10, 10), kDark) << c.value;
  }
  struct Ticks {
    WORD value;
    COLORREF color;
    DWORD at24, at36, at42;  // tick pixels at columns 24, 36 and 42, row 45
  } ticks[] = {
      {3, RGB(0, 0, 255), 0x0000FF, 0x0000FF, 0x0000FF},  // spacing 3: halves 23, 11 and 5
      {12, RGB(0, 0, 255), 0x0000FF, 0, 0},               // 12: 23 only
      {6, RGB(255, 255, 0), 0xFFFF00, 0xFFFF00, 0},       // 6: 23 and 11
      {30, RGB(255, 255, 0), 0, 0, 0},                    // none
  };
  for (const Ticks& t : ticks) {
    EXPECT_EQ(setTicks(s.get(), t.value, t.color), 0);
    EXPECT_EQ(s.At(24, 45), t.at24) << t.value;
    EXPECT_EQ(s.At(70, 49), t.at24) << t.value;  // the mirror tick, below the axis
    EXPECT_EQ(s.At(36, 45), t.at36) << t.value;
    EXPECT_EQ(s.At(42, 45), t.at42) << t.value;
    EXPECT_EQ(s.At(10, 47), kGrey) << t.value;    // the cross keeps its colour
  }
  // Back to the default: grey ticks at the font's spacing.
  EXPECT_EQ(setTicks(s.get(), 0, 0), 0);
  EXPECT_EQ(s.At(24, 45), kGrey);
}

// Fade and reset through the exports: a fade of 0.25 halves a trace between
// blocks; a reset fills the plot with a colour and lays the grid back.
TEST(ScopeDll, FadeAndReset) {
  auto setFade = Fn<InstFloat>("_ScopeInst_SetFade@8");
  auto reset = Fn<LRESULT(__stdcall*)(void*, COLORREF, WORD)>("_ScopeInst_Reset@12");
  Windowless s;
  float fade = 0.25f;
  EXPECT_EQ(setFade(s.get(), &fade), 0);
  s.Feed({0.5f, 0.25f});
  EXPECT_EQ(s.At(71, 35), static_cast<DWORD>(110 << 8 | 27));
  s.Feed({});
  EXPECT_EQ(s.At(71, 35), static_cast<DWORD>(55 << 8 | 14));
  EXPECT_EQ(reset(s.get(), RGB(10, 20, 30), 0), 0);
  EXPECT_EQ(s.At(30, 20), 0x0A141Eu);
  EXPECT_EQ(s.At(71, 35), 0x0A141Eu);
  EXPECT_EQ(s.At(47, 10) >> 8 & 0xFF, static_cast<DWORD>(20 + 200 * 255 / 256));
}

namespace {
std::vector<UINT> g_forwarded;
LRESULT CALLBACK Owner(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CONTEXTMENU || msg == WM_ENTERIDLE) {
    g_forwarded.push_back(msg);
    return 77;
  }
  return DefWindowProcW(w, msg, wp, lp);
}
}  // namespace

// The owner given to a windowless instance receives its context menu and
// idle notices.
TEST(ScopeDll, OwnerOfAWindowlessInstance) {
  auto setOwner = Fn<void*(__stdcall*)(void*, HWND)>("_ScopeInst_SetOwnerHwnd@8");
  auto message = Fn<LRESULT(__stdcall*)(void*, UINT, WPARAM, LPARAM)>("_ScopeInst_Message@16");
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Owner;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"H37ScopeOwner";
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND owner = CreateWindowExW(0, L"H37ScopeOwner", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  Windowless s;
  EXPECT_EQ(message(s.get(), WM_CONTEXTMENU, 0, 0), 0) << "no owner yet";
  EXPECT_TRUE(g_forwarded.empty());
  EXPECT_EQ(setOwner(s.get(), owner), s.get());
  EXPECT_EQ(message(s.get(), WM_CONTEXTMENU, 0, MAKELPARAM(5, 6)), 77);
  EXPECT_EQ(message(s.get(), WM_ENTERIDLE, 0, 0), 77);
  EXPECT_EQ(g_forwarded, (std::vector<UINT>{WM_CONTEXTMENU, WM_ENTERIDLE}));
  // Windowless still: settings do not invalidate the owner.
  RECT upd = {};
  ValidateRect(owner, nullptr);
  float range = 2.0f;
  Fn<InstFloat>("_ScopeInst_SetRange@8")(s.get(), &range);
  EXPECT_FALSE(GetUpdateRect(owner, &upd, FALSE));
  EXPECT_EQ(setOwner(nullptr, owner), nullptr);
  DestroyWindow(owner);
  UnregisterClassW(L"H37ScopeOwner", GetModuleHandleW(nullptr));
}

// The window form: the same settings by message, read from the pixels the
// window paints.
TEST(ScopeDll, WindowShowsRangeColoursTicksFadeAndReset) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  ASSERT_TRUE((Fn<BOOL(__stdcall*)(HINSTANCE, const wchar_t*)>("_ScopeInitialize@8")(inst, L"H37Scope")));
  HWND scope = CreateWindowExW(0, L"H37Scope", L"", WS_POPUP | WS_VISIBLE, 0, 0, 101, 101, nullptr, nullptr, inst,
                               nullptr);
  ASSERT_NE(scope, nullptr);
  auto setRange = Fn<WinFloat>("_KvScope_SetRange@8");
  auto setColors = Fn<WinColor>("_KvScope_SetColors@12");
  auto setTicks = Fn<WinColor>("_KvScope_SetTicks@12");
  auto setFade = Fn<WinFloat>("_KvScope_SetFade@8");
  auto reset = Fn<LRESULT(__stdcall*)(HWND, COLORREF, WORD)>("_KvScope_Reset@12");
  auto setPos = Fn<LRESULT(__stdcall*)(HWND, const KvScopeBlock*)>("_KvScope_SetPos@8");
  auto pixel = [&](int x, int y) {
    UpdateWindow(scope);
    HDC dc = GetDC(scope);
    COLORREF c = GetPixel(dc, 2 + x, 2 + y);
    ReleaseDC(scope, dc);
    return static_cast<DWORD>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
  };
  auto feed = [&](std::vector<float> pairs) {
    KvScopeBlock b = {pairs.data(), static_cast<int>(pairs.size() / 2), 0, 1, 2};
    EXPECT_EQ(setPos(scope, &b), 0);
  };
  // Each setting repaints: the window has something to update afterwards.
  RECT upd;
  ValidateRect(scope, nullptr);
  EXPECT_EQ(setColors(scope, 1, RGB(0, 200, 0)), 0);
  EXPECT_TRUE(GetUpdateRect(scope, &upd, FALSE));
  EXPECT_EQ(pixel(10, 47), 0x00C800u);
  EXPECT_EQ(setTicks(scope, 3, RGB(255, 0, 255)), 0);
  EXPECT_EQ(pixel(42, 45), 0xFF00FFu);
  float range = 2.0f;
  ValidateRect(scope, nullptr);
  EXPECT_EQ(setRange(scope, &range), 0);
  EXPECT_TRUE(GetUpdateRect(scope, &upd, FALSE));
  feed({0.5f, 0.25f});
  EXPECT_EQ(pixel(59, 41), static_cast<DWORD>(110 << 8 | 27));
  float fade = 0.25f;
  EXPECT_EQ(setFade(scope, &fade), 0);
  feed({});
  EXPECT_EQ(pixel(59, 41), static_cast<DWORD>(55 << 8 | 14));
  EXPECT_EQ(reset(scope, RGB(10, 20, 30), 1), 0);
  EXPECT_EQ(pixel(59, 41), 0x0A141Eu);
  DestroyWindow(scope);
  EXPECT_TRUE((Fn<BOOL(__stdcall*)(HINSTANCE, const wchar_t*)>("_ScopeTerminate@8")(inst, L"H37Scope")));
}
