// The scope control: layout, the plot bitmap and its grid, the phosphor
// plotting of sample pairs, the message handler, the window class.
#include "kvscope.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "kvdlgutil.h"
#include "kvuifont.h"

namespace {

const float kPi = 3.14159265358979f;
const float kSqrt2 = 1.41421356237f;
// Bit flags kept in Scope::flags. kWindowless is set by ScopeInst_Init and cleared in WM_CREATE.
// While it is set, Repaint and Update do nothing and Rebuild makes its memory DC compatible with
// the screen. kEnabled is only toggled and read back by KVSCOPE_SETENABLED.
const DWORD kWindowless = 1, kEnabled = 2;
// Brighten moves a pixel's intensity a fraction of the way towards this value, so it approaches
// 220 but never passes it. From 0 with shift 1 the steps are 110, then 165, then 192.
const int kTarget = 220;  // intensity a trace pixel grows towards
const COLORREF kLightGrid = RGB(200, 200, 200), kDarkGrid = RGB(70, 70, 70);

// The four maths functions Plot calls through. ChooseMaths fills them from the FASTMATH style bit,
// so Plot never tests that bit itself.
struct Maths {
  float (*sqrt)(float);
  float (*sin)(float);
  float (*cos)(float);
  float (*atan2)(float y, float x);
};

// The instance record. It lives either in caller memory (windowless) or in the LocalAlloc block
// made in WM_CREATE, and ScopeInst_Init zeroes it first. So every handle starts null, range and
// decay start at 0, and count starts at 1.
struct Scope {
  DWORD style;
  DWORD flags;
  HWND window;
  HWND notify;
  UINT id;
  HFONT font;
  RECT control;
  int controlW, controlH;
  // plot is the square inside control that holds the picture. runs is a moveable global block of
  // {count, colour} DWORD pairs, runsSize is its size in bytes, firstRow is the top screen row of
  // the bottom-up DIB, and stride is negative.
  RECT plot;
  int plotW, plotH;
  int count;
  float range;
  COLORREF color1, color2;
  WORD value1, value2;
  HDC memDC;
  HBITMAP bitmap;
  BITMAPINFOHEADER header;
  BYTE* bits;
  BYTE* firstRow;
  int stride;
  float decay;
  HGLOBAL runs;
  DWORD runsSize;
  RECT runsRect;
  Maths maths;
};
// Callers allocate KVSCOPE_INSTANCE_SIZE bytes and Init zeroes exactly that many, so the record
// must fit inside them.
static_assert(sizeof(Scope) <= KVSCOPE_INSTANCE_SIZE, "the instance fits its record");

// Precise and fast maths.
float PreciseSqrt(float v) { return std::sqrt(v); }
float PreciseSin(float a) { return std::sin(a); }
float PreciseCos(float a) { return std::cos(a); }
float PreciseAtan2(float y, float x) { return std::atan2(y, x); }

// 512 entries cover one full turn, with entry i holding sin(i·π/256). The table is filled on the
// first call.
const float* SineTable() {
  static float table[512];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 512; ++i) table[i] = static_cast<float>(std::sin(i * 3.14159265358979 / 256.0));
    made = true;
  }
  return table;
}
// Rounds the angle to the nearest π/256 step and wraps with & 511, so negative angles wrap too.
// For example, -π/2 gives lround(-128) = -128, and -128 & 511 is 384, where the table holds
// sin(1.5π) = -1.
int TableIndex(float a) { return static_cast<int>(std::lround(a * 256.0f / kPi)) & 511; }
float FastSin(float a) { return SineTable()[TableIndex(a)]; }
// cos a equals sin(a + π/2), and π/2 is 128 table steps.
float FastCos(float a) { return SineTable()[(TableIndex(a) + 128) & 511]; }
// Inverse square root estimate (one Newton step), times the argument.
float FastSqrt(float v) {
  // Non-positive inputs return 0 before the bit manipulation, which only suits positive floats.
  if (v <= 0.0f) return 0.0f;
  DWORD i;
  std::memcpy(&i, &v, 4);
  i = 0x5F3759DF - (i >> 1);
  float y;
  std::memcpy(&y, &i, 4);
  // One Newton step refines y towards 1/√v, and v·(1/√v) is √v.
  y = y * (1.5f - 0.5f * v * y * y);
  return v * y;
}
// Quarter-circle arc-tangent estimate.
float FastAtan2(float y, float x) {
  float ay = std::fabs(y);
  // Raising |y| to 1e-10 keeps both denominators non-zero when x = ±|y|, including x = y = 0,
  // which gives π/2. For checks: (1,1) gives π/4, (-1,1) gives 3π/4, and (-1,0) gives about π.
  if (ay < 1e-10f) ay = 1e-10f;
  float a;
  if (x >= 0.0f) a = kPi / 4 - kPi / 4 * ((x - ay) / (x + ay));
  else a = 3 * kPi / 4 - kPi / 4 * ((x + ay) / (ay - x));
  return y < 0.0f ? -a : a;
}

// Called by Init and again by SETSTYLE whenever the FASTMATH bit flips.
void ChooseMaths(Scope* s) {
  if (s->style & KVSCOPE_STYLE_FASTMATH) s->maths = {FastSqrt, FastSin, FastCos, FastAtan2};
  else s->maths = {PreciseSqrt, PreciseSin, PreciseCos, PreciseAtan2};
}

// A sample as plotted: magnitudes below about 2.3e-10 (zero, denormals) and
// values that are not finite count as 0.
float Sample(float v) {
  DWORD bits;
  std::memcpy(&bits, &v, 4);
  DWORD exponent = bits & 0x7F800000;
  if (exponent < 0x2F800000 || exponent == 0x7F800000) return 0.0f;
  return v;
}

// A NaN fails both comparisons and comes back unchanged, which is why SETFADE tests for NaN after
// clamping.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Truncation towards zero of a coordinate, kept in a range where the
// conversion is defined (points outside the plot are clipped later).
int Trunc(float v) { return static_cast<int>(Clamp(v, -1e6f, 1e6f)); }

// firstRow points at the top screen row of the bottom-up DIB and stride is negative, so larger y
// moves down the screen. Each pixel is four bytes: blue, green, red, intensity. There is no bounds
// check; callers test Inside or loop within the plot.
BYTE* Pixel(Scope* s, int x, int y) { return s->firstRow + y * s->stride + x * 4; }
bool Inside(const Scope* s, int x, int y) { return x >= 0 && y >= 0 && x < s->plotW && y < s->plotH; }

// Only byte 3 carries the trace's state; the colour is rebuilt from it as green i, blue i/4, red
// 0. Starting from 0 with shift 1 the pixel becomes {27,110,0,110}. The zero red byte is what
// RestoreGrid uses to tell traces apart from grid.
void Brighten(Scope* s, int x, int y, int shift) {
  if (!Inside(s, x, y)) return;
  BYTE* p = Pixel(s, x, y);
  int i = p[3];
  i += (kTarget - i) >> shift;
  p[0] = static_cast<BYTE>(i / 4);
  p[1] = static_cast<BYTE>(i);
  p[2] = 0;
  p[3] = static_cast<BYTE>(i);
}

// Draws a plus shape. The centre moves half the gap to kTarget and its four neighbours a quarter,
// so repeated hits glow outwards.
void Point(Scope* s, int x, int y) {
  Brighten(s, x, y, 1);
  Brighten(s, x - 1, y, 2);
  Brighten(s, x + 1, y, 2);
  Brighten(s, x, y - 1, 2);
  Brighten(s, x, y + 1, 2);
}

// y is clipped to the plot here, while x is left to Brighten's Inside test. The run is three
// pixels wide with a brighter centre.
void VerticalRun(Scope* s, int x, int y0, int y1) {
  if (y0 > y1) std::swap(y0, y1);
  if (y0 < 0) y0 = 0;
  if (y1 > s->plotH - 1) y1 = s->plotH - 1;
  for (int y = y0; y <= y1; ++y) {
    Brighten(s, x, y, 1);
    Brighten(s, x - 1, y, 2);
    Brighten(s, x + 1, y, 2);
  }
}

// Steps one pixel along the longer axis and truncates the other coordinate. The loops stop before
// the end point, so it is drawn separately. For (0,0)-(2,5), m is 2.5, so y runs 0..4 with x =
// 0,0,0,1,1, and then (2,5) is drawn.
void Line(Scope* s, int x0, int y0, int x1, int y1) {
  if (x0 == x1) {
    VerticalRun(s, x0, y0, y1);
    return;
  }
  float m = static_cast<float>(y1 - y0) / static_cast<float>(x1 - x0);
  if (std::fabs(m) > 1.0f) {
    int step = y1 > y0 ? 1 : -1;
    for (int y = y0; y != y1; y += step) Point(s, x0 + Trunc((y - y0) / m), y);
  } else {
    int step = x1 > x0 ? 1 : -1;
    for (int x = x0; x != x1; x += step) Point(s, x, y0 + Trunc((x - x0) * m));
  }
  Point(s, x1, y1);
}

// The full-scale value of the plot: a sample of this magnitude reaches the
// plot's edge. 0 (the value a new instance starts with), a negative or a
// value that is not finite means 1.
float FullScale(const Scope* s) {
  const float r = s->range;
  // The upper bound rejects infinity, and a NaN fails r > 0.
  return r > 0.0f && r <= 3.0e38f ? r : 1.0f;
}

// Reads samples[n·stride + first] and samples[n·stride + second] without bounds checks, so the
// block must cover every such index. The style bits are tested in order METER, BARS, ROTATE/POLAR,
// so METER wins if several are set.
void Plot(Scope* s, const KvScopeBlock* block) {
  if (!block->samples || block->frames <= 0) return;
  const float W = static_cast<float>(s->plotW), H = static_cast<float>(s->plotH);
  const Maths& m = s->maths;
  const float scale = 1.0f / FullScale(s);
  for (int n = 0; n < block->frames; ++n) {
    float x = Sample(block->samples[n * block->stride + block->first]) * scale;
    float y = Sample(block->samples[n * block->stride + block->second]) * scale;
    if (s->style & KVSCOPE_STYLE_METER) {
      x = Clamp(x, -1, 1), y = Clamp(y, -1, 1);
      // The needle pivot sits at half the width and 17/32 of the height. For a plot height of 93
      // that is row 49.
      const int cx = s->plotW / 2, cy = s->plotH * 17 / 32;
      // Silence draws just a dot at the pivot.
      if (x == 0.0f && y == 0.0f) {
        Point(s, cx, cy);
        continue;
      }
      // The π/4 shift points in-phase input (x = y) straight up. (1,-1) lies along 0 (right) and
      // (-1,1) along π (left). (-1,-1) becomes -π/2 and is skipped.
      float a = m.atan2(y, x) + kPi / 4;
      if (a > kPi) a -= 2 * kPi;
      if (a < 0.0f) continue;  // the lower half is not shown
      float r2 = x * x + y * y;
      float k = Clamp(r2 * 0.49497473f + 0.1f, 0.1f, 0.8f);
      // When k is 0.8 the needle reaches 0.9 of the half-width, the radius of DrawGrid's arc. For
      // W = 93 that is 41.85 px; at k = 0.1 it is about 5.2 px.
      float length = 0.9f * (W / 2) * k / 0.8f;
      // Screen y grows downwards, so the sine is subtracted.
      Line(s, cx, cy, cx + Trunc(length * m.cos(a)), cy - Trunc(length * m.sin(a)));
    } else if (s->style & KVSCOPE_STYLE_BARS) {
      x = Clamp(x, -1, 1), y = Clamp(y, -1, 1);
      if (x == 0.0f && y == 0.0f) continue;
      // Subtracting π/4 and dividing by π puts (1,1) and (-1,-1) at u = 0, the middle column.
      // (1,-1) lands at -0.5, column 0, and (-1,1) at 0.5, column W-1.
      float u = (m.atan2(y, x) - kPi / 4) / kPi;
      while (u > 0.5f) u -= 1.0f;
      while (u < -0.5f) u += 1.0f;
      float r = Clamp(m.sqrt(x * x + y * y), 0, 1);
      int column = Trunc((u + 0.5f) * (W - 1));
      // Each bar rises from the bottom row by r·(H-1) pixels.
      VerticalRun(s, column, s->plotH - 1, s->plotH - 1 - Trunc(r * (H - 1)));
    } else if (s->style & (KVSCOPE_STYLE_ROTATE | KVSCOPE_STYLE_POLAR)) {
      float r = m.sqrt(x * x + y * y);
      float t = m.atan2(y, x);
      if ((s->style & KVSCOPE_STYLE_POLAR) && ((t > 3 * kPi / 4 && t <= kPi) || (t >= -kPi && t < -kPi / 4)))
        t = kPi / 2 - t;
      if (s->style & KVSCOPE_STYLE_ROTATE) t += kPi / 4;
      float u = r * m.cos(t), v = r * m.sin(t);
      // Dividing by √2 lets a radius of √2 reach the edge. For example, (1,1) rotated becomes t =
      // π/2, v = √2, and lands on row 0.
      Point(s, Trunc((W + W * u / kSqrt2) / 2), Trunc((H - H * v / kSqrt2) / 2));
    } else {
      // Full scale maps x = -1 to column 0 and y = 1 to row 0.
      Point(s, Trunc((W + W * x) / 2), Trunc((H - H * y) / 2));
    }
  }
}

// A decay of 0 (fade 0) wipes the plot before every block. Otherwise every byte of a pixel with
// non-zero intensity is scaled: at decay 0.5, {27,110,0,110} becomes {14,55,0,55}. Grid-only
// pixels have intensity 0 and are left as they are.
void Decay(Scope* s) {
  const int rowBytes = s->plotW * 4;
  if (s->decay <= 0.0f) {
    for (int y = 0; y < s->plotH; ++y) std::memset(Pixel(s, 0, y), 0, rowBytes);
    return;
  }
  for (int y = 0; y < s->plotH; ++y) {
    BYTE* p = Pixel(s, 0, y);
    for (int x = 0; x < s->plotW; ++x, p += 4) {
      if (!p[3]) continue;
      for (int c = 0; c < 4; ++c) p[c] = static_cast<BYTE>(std::lround(p[c] * s->decay));
    }
  }
}

// Lays the grid's runs back over the plot.
void RestoreGrid(Scope* s, bool decayed) {
  if (!s->runs) return;
  // The runs are walked in the same row-major order BuildRuns wrote them, so x and y are recovered
  // from the counts alone. Colour-0 runs are background and skipped. The y bound stops a list
  // longer than the plot.
  const DWORD* runs = static_cast<const DWORD*>(GlobalLock(s->runs));
  if (!runs) return;
  const DWORD n = s->runsSize / 8;
  int x = 0, y = 0;
  for (DWORD i = 0; i < n && y < s->plotH; ++i) {
    DWORD count = runs[2 * i], color = runs[2 * i + 1];
    const int gb = color & 0xFF, gg = (color >> 8) & 0xFF, gr = (color >> 16) & 0xFF;
    for (DWORD k = 0; k < count; ++k) {
      if (color) {
        BYTE* p = Pixel(s, x, y);
        // After decay, a pixel no brighter than the grid in any channel takes the grid colour back
        // with intensity 0. A brighter pixel with red 0 gets grid added in proportion to 255 minus
        // its intensity. For example, grid blue 200 over intensity 110 adds 200·145/256 = 113 to
        // blue.
        if (decayed && p[0] <= gb && p[1] <= gg && p[2] <= gr) {
          p[0] = static_cast<BYTE>(gb), p[1] = static_cast<BYTE>(gg), p[2] = static_cast<BYTE>(gr), p[3] = 0;
        } else if (!decayed || p[2] == 0) {
          const int w = 255 - p[3];
          const int add[3] = {gb * w / 256, gg * w / 256, gr * w / 256};
          for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>(p[c] + add[c] > 255 ? 255 : p[c] + add[c]);
        }
      }
      if (++x == s->plotW) x = 0, ++y;
    }
  }
  GlobalUnlock(s->runs);
}

void FreeRuns(Scope* s) {
  if (s->runs) GlobalFree(s->runs);
  s->runs = nullptr;
  s->runsSize = 0;
  SetRectEmpty(&s->runsRect);
}

// Run-length list of the grid picture: {count, colour} per run, rows one
// after another.
HRESULT BuildRuns(Scope* s) {
  // Two passes over the bitmap: one counts the runs and one fills them. Colours are compared
  // without byte 3, and x == 0 always opens a new run, so no run crosses a row. A row A A B gives
  // {2,A},{1,B}. Rebuild calls this right after DrawGrid, when only grid is in the bitmap.
  FreeRuns(s);
  DWORD runs = 0;
  for (int y = 0; y < s->plotH; ++y) {
    const DWORD* row = reinterpret_cast<const DWORD*>(Pixel(s, 0, y));
    for (int x = 0; x < s->plotW; ++x)
      if (x == 0 || (row[x] & 0xFFFFFF) != (row[x - 1] & 0xFFFFFF)) ++runs;
  }
  // Eight bytes per run. Rebuild only calls this with a plot of at least one pixel, so there is at
  // least one run.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, runs * 8);
  DWORD* out = block ? static_cast<DWORD*>(GlobalLock(block)) : nullptr;
  if (!out) {
    if (block) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  DWORD i = 0;
  for (int y = 0; y < s->plotH; ++y) {
    const DWORD* row = reinterpret_cast<const DWORD*>(Pixel(s, 0, y));
    for (int x = 0; x < s->plotW; ++x) {
      DWORD color = row[x] & 0xFFFFFF;
      if (x == 0 || color != (row[x - 1] & 0xFFFFFF)) {
        out[2 * i] = 0;
        out[2 * i + 1] = color;
        ++i;
      }
      // Adds one pixel to the current run. i - 1 is valid because the first pixel of every row
      // opens a run.
      ++out[2 * (i - 1)];
    }
  }
  GlobalUnlock(block);
  s->runs = block;
  s->runsSize = runs * 8;
  s->runsRect = s->plot;
  return S_OK;
}

// Draws pairs of ticks at centre ± half, halving half from span/2 while it stays at or above the
// minimum. The outermost pair is 4 px long on each side and the rest are 2 px. For span 93 and
// minimum 6, half takes 46, 23, 11 and 6. The +1 is there because LineTo leaves out its end point.
void DrawTicks(HDC dc, int centre, int span, int minimum, int across, bool vertical) {
  if (minimum < 1) minimum = 1;
  for (int half = span / 2; half >= minimum && half > 0; half /= 2) {
    int length = half >= span / 2 ? 4 : 2;
    for (int sign : {-1, 1}) {
      int at = centre + sign * half;
      if (vertical) {
        MoveToEx(dc, across - length, at, nullptr);
        LineTo(dc, across + length + 1, at);
      } else {
        MoveToEx(dc, at, across - length, nullptr);
        LineTo(dc, at, across + length + 1);
      }
    }
  }
}

void DrawGrid(Scope* s) {
  HDC dc = s->memDC;
  const int W = s->plotW, H = s->plotH;
  const SIZE* zero = KvGetUIFontSize(KV_UIFONT_SMALL);
  // The smallest tick spacing is the small UI font's height when that is 7 or more, and 6
  // otherwise.
  int minimum = zero && zero->cy >= 7 ? zero->cy : 6;
  // Colour 1 (with a non-zero value 1) replaces the light grey of the lines;
  // colour 2 (with a non-zero value 2) is the tick lines' colour and value 2
  // their smallest spacing in pixels.
  const COLORREF lightColor = s->value1 ? s->color1 : kLightGrid;
  const COLORREF tickColor = s->value2 ? s->color2 : lightColor;
  if (s->value2) minimum = s->value2;
  HPEN light = CreatePen(PS_SOLID, 1, lightColor), dark = CreatePen(PS_SOLID, 1, kDarkGrid);
  HPEN tick = CreatePen(PS_SOLID, 1, tickColor);
  HGDIOBJ old = SelectObject(dc, light);
  if (s->style & KVSCOPE_STYLE_METER) {
    // The arc is written straight into the DIB bits, so pending GDI drawing is flushed first.
    GdiFlush();
    const float cx = W / 2.0f, cy = H * 17.0f / 32.0f, r = 0.9f * W / 2.0f;
    for (int y = 0; y < H && y <= static_cast<int>(cy); ++y)
      for (int x = 0; x < W; ++x) {
        float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        // Brightness falls off linearly with the distance from radius r and reaches 0 about 0.9 px
        // away. The square root widens the bright core. A pixel keeps whichever is brighter by
        // channel sum, the arc or what is already there.
        float b = Clamp(1.0f - std::fabs(d - r) * 1.1111f, 0, 1);
        if (b <= 0.0f) continue;
        const float k = std::sqrt(b);
        const BYTE nb = static_cast<BYTE>(std::lround(GetBValue(lightColor) * k)),
                   ng = static_cast<BYTE>(std::lround(GetGValue(lightColor) * k)),
                   nr = static_cast<BYTE>(std::lround(GetRValue(lightColor) * k));
        BYTE* p = Pixel(s, x, y);
        if (p[0] + p[1] + p[2] < nb + ng + nr) p[0] = nb, p[1] = ng, p[2] = nr;
      }
    // The horizontal diameter closes the half-dial. Only rows down to cy were drawn above.
    MoveToEx(dc, static_cast<int>(cx - r), static_cast<int>(cy), nullptr);
    LineTo(dc, static_cast<int>(cx + r) + 1, static_cast<int>(cy));
  } else if (s->style & KVSCOPE_STYLE_BARS) {
    MoveToEx(dc, 0, H / 2, nullptr);
    LineTo(dc, W, H / 2);
    SelectObject(dc, tick);
    DrawTicks(dc, W / 2, W, minimum, H / 2, false);
  } else {
    const bool rotated = (s->style & KVSCOPE_STYLE_ROTATE) != 0;
    // The diagonals use the light pen in ROTATE mode, where they become the axes, and the dark pen
    // otherwise. LineTo(W, -1) runs exactly through (W-1, 0) because Layout keeps the plot square.
    SelectObject(dc, rotated ? light : dark);
    MoveToEx(dc, 0, H - 1, nullptr);
    LineTo(dc, W, -1);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, W, H);
    SelectObject(dc, light);
    MoveToEx(dc, 0, H / 2, nullptr);
    LineTo(dc, W, H / 2);
    MoveToEx(dc, W / 2, 0, nullptr);
    LineTo(dc, W / 2, H);
    SelectObject(dc, tick);
    DrawTicks(dc, W / 2, W, minimum, H / 2, false);
    DrawTicks(dc, H / 2, H, minimum, W / 2, true);
  }
  SelectObject(dc, old);
  DeleteObject(light);
  DeleteObject(dark);
  DeleteObject(tick);
  // BuildRuns reads the bits right after this, so GDI's line drawing must have landed in them.
  GdiFlush();
}

// The DC is deleted before the bitmap selected into it, because GDI won't delete an object that is
// still selected. The header is zeroed so the next Rebuild makes a new DIB.
void ReleaseBitmap(Scope* s) {
  if (s->memDC) DeleteDC(s->memDC);
  if (s->bitmap) DeleteObject(s->bitmap);
  s->memDC = nullptr;
  s->bitmap = nullptr;
  s->bits = s->firstRow = nullptr;
  std::memset(&s->header, 0, sizeof s->header);
  FreeRuns(s);
}

// The control's shorter side is made odd, and two pixels are taken off it and then two more on
// each side, so the plot has a centre pixel. For a 120×100 control: side 99, inner 97, plot 93×93
// at offset 2, or at (13,3) with CENTER set. An inner of 2 gives a negative plot, which Rebuild
// releases.
void Layout(Scope* s) {
  s->controlW = s->control.right - s->control.left;
  s->controlH = s->control.bottom - s->control.top;
  int side = s->controlW < s->controlH ? s->controlW : s->controlH;
  if (side % 2 == 0) --side;
  int inner = side - 2;
  if (inner < 2) inner = 2;
  int ox = 0, oy = 0;
  if (s->style & KVSCOPE_STYLE_CENTER) {
    ox = (s->controlW - inner) / 2;
    oy = (s->controlH - inner) / 2;
  }
  const int left = s->control.left + ox, top = s->control.top + oy;
  SetRect(&s->plot, left + 2, top + 2, left - 2 + inner, top - 2 + inner);
  s->plotW = s->plot.right - s->plot.left;
  s->plotH = s->plot.bottom - s->plot.top;
}

// A new DIB section only when the size changed; then cleared, the grid drawn
// and its run list rebuilt. A plot of no pixels shows nothing.
void Rebuild(Scope* s) {
  if (s->plotW <= 0 || s->plotH <= 0) {
    ReleaseBitmap(s);
    return;
  }
  if (!s->memDC) {
    // The memory DC is made once, compatible with the window's DC when there is a window, or with
    // the screen when windowless.
    HDC like = s->window && !(s->flags & kWindowless) ? GetDC(s->window) : nullptr;
    s->memDC = CreateCompatibleDC(like);
    if (like) ReleaseDC(s->window, like);
  }
  if (!s->bitmap || s->header.biWidth != s->plotW || s->header.biHeight != s->plotH) {
    BITMAPINFO bi;
    std::memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = s->plotW;
    bi.bmiHeader.biHeight = s->plotH;  // bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = static_cast<DWORD>(s->plotW) * s->plotH * 4;
    void* bits = nullptr;
    HBITMAP bmp = s->memDC ? CreateDIBSection(s->memDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!bmp) {
      ReleaseBitmap(s);
      return;
    }
    HGDIOBJ old = SelectObject(s->memDC, bmp);
    // Selecting the new bitmap unselects the previous one, which may then be deleted.
    if (s->bitmap && old == s->bitmap) DeleteObject(s->bitmap);
    s->bitmap = bmp;
    s->header = bi.bmiHeader;
    s->bits = static_cast<BYTE*>(bits);
    // In a bottom-up DIB the last row in memory is the top of the picture. For a 93×93 plot,
    // firstRow is bits + 92·372, and stepping by -372 goes down the screen.
    s->stride = -s->plotW * 4;
    s->firstRow = s->bits + (s->plotH - 1) * s->plotW * 4;
  }
  std::memset(s->bits, 0, static_cast<size_t>(s->plotW) * s->plotH * 4);
  DrawGrid(s);
  // A failed run list releases everything, so bits becomes null and SETPOS stops plotting.
  if (FAILED(BuildRuns(s))) ReleaseBitmap(s);
}

void Repaint(Scope* s) {
  // FALSE asks for no erase; WM_PAINT's blit covers the plot.
  if (!(s->flags & kWindowless) && s->window) InvalidateRect(s->window, &s->control, FALSE);
}
void Update(Scope* s) {
  if (!(s->flags & kWindowless) && s->window) UpdateWindow(s->window);
}

RECT Normalised(const RECT& r) {
  RECT out = r;
  if (out.right - out.left < 1) out.right = out.left + 7;
  if (out.bottom - out.top < 1) out.bottom = out.top + 7;
  return out;
}

LRESULT Handle(Scope* s, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case KVSCOPE_SETPOS:
      if (!lp) return 0;
      // The order matters. The old traces fade, the block is plotted over them, and then the grid
      // is laid back on top. A non-zero decay picks RestoreGrid's compare-and-replace mode.
      // Without a bitmap, only an invalidation happens.
      if (s->bits) {
        Decay(s);
        Plot(s, reinterpret_cast<const KvScopeBlock*>(lp));
        RestoreGrid(s, s->decay > 0.0f);
      }
      Repaint(s);
      return 0;
    case KVSCOPE_SETRANGE:
      if (!lp) return 0;
      // The value is stored unchecked; FullScale interprets it on every Plot.
      s->range = *reinterpret_cast<const float*>(lp);
      Repaint(s);
      return 0;
    case KVSCOPE_SETCOLORS:
    case KVSCOPE_SETTICKS: {
      // The grid is drawn anew in the new colours (the traces go with it).
      COLORREF& color = msg == KVSCOPE_SETCOLORS ? s->color1 : s->color2;
      WORD& value = msg == KVSCOPE_SETCOLORS ? s->value1 : s->value2;
      const bool changed = color != static_cast<COLORREF>(lp) || value != HIWORD(wp);
      color = static_cast<COLORREF>(lp);
      value = HIWORD(wp);
      if (changed && s->bits) Rebuild(s);
      Repaint(s);
      return 0;
    }
    case KVSCOPE_GETSTYLE:
      return s->style & 0xFFFF;
    case KVSCOPE_SETSTYLE: {
      // lParam non-zero sets the low-word bits of wParam, and zero clears them. For example, style
      // 0x01 with wParam 0x04 and lParam 1 becomes 0x05. Higher style bits, such as
      // CreateWindow's, are kept but are hidden by GETSTYLE and by the return value.
      const DWORD bits = wp & 0xFFFF;
      const DWORD style = lp ? s->style | bits : s->style & ~bits;
      if (style != s->style) {
        const bool maths = ((style ^ s->style) & KVSCOPE_STYLE_FASTMATH) != 0;
        s->style = style;
        if (maths) ChooseMaths(s);
        Layout(s);
        Rebuild(s);
        Repaint(s);
        Update(s);
      }
      return s->style & 0xFFFF;
    }
    case KVSCOPE_GETCOUNT:
      return s->count;
    case KVSCOPE_SETCOUNT:
      // An invalidation happens only when the count changes. A non-zero low word of wParam also
      // forces an immediate update; the senders' bit 16 does not affect LOWORD.
      if (s->count != static_cast<int>(lp)) {
        s->count = static_cast<int>(lp);
        Repaint(s);
      }
      if (LOWORD(wp)) Update(s);
      return 0;
    case KVSCOPE_SETFADE: {
      if (!lp) return 0;
      // A fade beyond 1 would brighten the picture past a byte: kept within 0..1.
      float fade = Clamp(*reinterpret_cast<const float*>(lp), 0.0f, 1.0f);
      // Clamp lets a NaN through, and only a NaN compares unequal to itself.
      if (fade != fade) fade = 0.0f;
      // The square root is the per-block multiplier used by Decay. A fade of 0.25 gives 0.5, a
      // fade of 1 keeps traces unchanged, and 0 clears the plot every block.
      s->decay = std::sqrt(fade);
      Repaint(s);
      return 0;
    }
    case KVSCOPE_SETENABLED: {
      const bool was = (s->flags & kEnabled) != 0;
      // Only bit 0 of lParam counts. The call returns -1 if the control was enabled before and 0
      // otherwise.
      s->flags = (s->flags & ~kEnabled) | ((lp & 1) ? kEnabled : 0);
      return was ? -1 : 0;
    }
    case KVSCOPE_RESET:
      if (s->bits) {
        // Fills the plot with the given colour at intensity 0, then adds the grid back in additive
        // mode.
        const BYTE b = GetBValue(lp), g = GetGValue(lp), r = GetRValue(lp);
        for (int y = 0; y < s->plotH; ++y) {
          BYTE* p = Pixel(s, 0, y);
          for (int x = 0; x < s->plotW; ++x, p += 4) p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
        }
        RestoreGrid(s, false);
      }
      Repaint(s);
      if (LOWORD(wp)) Update(s);
      return 0;
    case WM_ERASEBKGND:
      return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
      // DrawGrid reads the UI font's size for tick spacing, so settings changes rebuild the grid,
      // which also clears the traces.
      Layout(s);
      Rebuild(s);
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_CONTEXTMENU:
    case WM_ENTERIDLE: {
      // The message goes to notify if it is set, otherwise to the window's parent; without either,
      // it returns 0.
      HWND to = s->notify ? s->notify : (s->window ? GetParent(s->window) : nullptr);
      return to ? SendMessageW(to, msg, wp, lp) : 0;
    }
    case WM_NCHITTEST:
      // Mouse hits pass through to the window underneath.
      return HTTRANSPARENT;
    default:
      return 0;
  }
}

Scope* Of(void* instance) { return static_cast<Scope*>(instance); }

LRESULT CALLBACK ScopeProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  // The record pointer is kept in GWLP_USERDATA. It is null before WM_CREATE and after WM_DESTROY,
  // and those messages fall through to DefWindowProcW.
  Scope* s = reinterpret_cast<Scope*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // LPTR memory is zeroed. The window gets a full instance-size block of its own.
      s = static_cast<Scope*>(LocalAlloc(LPTR, KVSCOPE_INSTANCE_SIZE));
      if (!s) return -1;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
      RECT client;
      GetClientRect(window, &client);
      // For a child window, hMenu carries the control id. Returning -1 makes window creation fail.
      if (!ScopeInst_Init(s, static_cast<DWORD>(cs->style), &client, window,
                          static_cast<UINT>(reinterpret_cast<UINT_PTR>(cs->hMenu)))) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        LocalFree(s);
        return -1;
      }
      // Init left the record windowless, with window and notify set to the window. Clearing the
      // flag lets Repaint and Update act on it.
      if (cs->hwndParent != window) s->flags &= ~kWindowless;
      // notify keeps the creation parent only when it differs from GetParent, so otherwise
      // WM_CONTEXTMENU and WM_ENTERIDLE go to GetParent.
      s->notify = cs->hwndParent != GetParent(window) ? cs->hwndParent : nullptr;
      return 0;
    }
    case WM_DESTROY:
      if (s) {
        ScopeInst_Deinit(s);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        LocalFree(s);
      }
      return 0;
    default:
      break;
  }
  if (!s) return DefWindowProcW(window, msg, wp, lp);
  switch (msg) {
    case WM_SIZE: {
      RECT client;
      GetClientRect(window, &client);
      client = Normalised(client);
      // Only a real size change rebuilds, because Rebuild wipes the traces.
      if (!EqualRect(&client, &s->control)) {
        s->control = client;
        Layout(s);
        Rebuild(s);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      ScopeInst_Draw(s, dc, nullptr, 0);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
      // For windows these two messages are answered here, so Handle's rebuild is reached only
      // through ScopeInst_Message.
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_ERASEBKGND:
    case WM_SETFONT:
    case WM_GETFONT:
    case WM_CONTEXTMENU:
    case WM_ENTERIDLE:
    case WM_NCHITTEST:
      return Handle(s, msg, wp, lp);
    default:
      // Private messages from 0x600 go to Handle, which returns 0 for any it does not know.
      if (msg >= 0x600) return Handle(s, msg, wp, lp);
      return DefWindowProcW(window, msg, wp, lp);
  }
}

}  // namespace

extern "C" BOOL KVAPI ScopeInitialize(HINSTANCE instance, const wchar_t* className) {
  WNDCLASSW wc;
  std::memset(&wc, 0, sizeof wc);
  // CS_GLOBALCLASS lets other modules in the process create this class by name.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = ScopeProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = className;
  return KvRegisterClass(&wc) != 0;
}

extern "C" BOOL KVAPI ScopeTerminate(HINSTANCE instance, const wchar_t* className) {
  return KvUnregisterClass(className, instance);
}

extern "C" int KVAPI ScopeInst_GetSize(void) { return KVSCOPE_INSTANCE_SIZE; }

// With the record zeroed, range 0 means full scale 1 and decay 0 means each block starts from a
// blank plot. The call returns TRUE once past the null checks even if no bitmap could be made;
// bits then stays null and drawing does nothing.
extern "C" BOOL KVAPI ScopeInst_Init(void* instance, DWORD style, const RECT* rect, HWND owner, UINT id) {
  if (!instance || !rect) return FALSE;
  std::memset(instance, 0, KVSCOPE_INSTANCE_SIZE);
  Scope* s = Of(instance);
  s->style = style;
  s->flags = kWindowless;
  s->window = s->notify = owner;
  s->id = id;
  s->count = 1;
  ChooseMaths(s);
  s->control = Normalised(*rect);
  Layout(s);
  Rebuild(s);
  return TRUE;
}

extern "C" void* KVAPI ScopeInst_SetOwnerHwnd(void* instance, HWND owner) {
  Scope* s = Of(instance);
  // Only a windowless instance takes a new owner; the instance is returned as given.
  if (s && (s->flags & kWindowless)) s->window = s->notify = owner;
  return instance;
}

extern "C" BOOL KVAPI ScopeInst_Move(void* instance, const RECT* rect) {
  if (!instance || !rect) return FALSE;
  Scope* s = Of(instance);
  // The rectangle is normalised first, so an empty one becomes 7 px wide or high, and only a
  // changed rectangle rebuilds.
  RECT r = Normalised(*rect);
  if (!EqualRect(&r, &s->control)) {
    s->control = r;
    Layout(s);
    Rebuild(s);
  }
  return TRUE;
}

extern "C" void KVAPI ScopeInst_Draw(void* instance, HDC dc, KvScopePaintCallback callback, LPARAM user) {
  Scope* s = Of(instance);
  if (!s || !dc || s->controlW < 1 || s->controlH < 1) return;
  // The callback paints the whole control rectangle as part 1 before the plot is blitted over it.
  if (callback) callback(instance, dc, &s->control, 1, user);
  if (!s->bitmap || s->plotW <= 0 || s->plotH <= 0) return;
  RECT edge = s->plot;
  // The sunken edge sits in the 2-px margin that Layout leaves round the plot.
  InflateRect(&edge, 2, 2);
  DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  GdiFlush();
  BitBlt(dc, s->plot.left, s->plot.top, s->plotW, s->plotH, s->memDC, 0, 0, SRCCOPY);
}

extern "C" LRESULT KVAPI ScopeInst_Message(void* instance, UINT msg, WPARAM wParam, LPARAM lParam) {
  return instance ? Handle(Of(instance), msg, wParam, lParam) : 0;
}

// Releases only the GDI objects and the run list; the record's memory stays the caller's.
extern "C" void KVAPI ScopeInst_Deinit(void* instance) {
  if (instance) ReleaseBitmap(Of(instance));
}

// Expands to the same eleven senders twice, once for windows through SendMessageW and once for
// instances through ScopeInst_Message. Values are packed into wParam's high word to match Handle's
// HIWORD.
#define KV_SCOPE_SENDERS(Name, Target, Send)                                                                   \
  extern "C" LRESULT KVAPI Name##_SetPos(Target t, const KvScopeBlock* block) {                                \
    return Send(t, KVSCOPE_SETPOS, 0, reinterpret_cast<LPARAM>(block));                                         \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_SetRange(Target t, const float* range) {                                     \
    return Send(t, KVSCOPE_SETRANGE, 0, reinterpret_cast<LPARAM>(range));                                       \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_SetColors(Target t, WORD value, COLORREF color) {                            \
    return Send(t, KVSCOPE_SETCOLORS, static_cast<WPARAM>(value) << 16, static_cast<LPARAM>(color));            \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_SetTicks(Target t, WORD value, COLORREF color) {                             \
    return Send(t, KVSCOPE_SETTICKS, static_cast<WPARAM>(value) << 16, static_cast<LPARAM>(color));             \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_GetStyle(Target t) { return Send(t, KVSCOPE_GETSTYLE, 0, 0); }               \
  extern "C" LRESULT KVAPI Name##_SetStyle(Target t, DWORD bits, BOOL set) {                                   \
    return Send(t, KVSCOPE_SETSTYLE, bits & 0xFFFF, set);                                                      \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_GetCount(Target t) { return Send(t, KVSCOPE_GETCOUNT, 0, 0); }               \
  extern "C" LRESULT KVAPI Name##_SetCount(Target t, int count, WORD update) {                                 \
    return Send(t, KVSCOPE_SETCOUNT, update | 0x10000, count);                                                  \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_SetFade(Target t, const float* fade) {                                       \
    return Send(t, KVSCOPE_SETFADE, 0, reinterpret_cast<LPARAM>(fade));                                         \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_SetEnabled(Target t, BOOL enabled) {                                         \
    return Send(t, KVSCOPE_SETENABLED, 0, enabled);                                                            \
  }                                                                                                            \
  extern "C" LRESULT KVAPI Name##_Reset(Target t, COLORREF color, WORD update) {                               \
    return Send(t, KVSCOPE_RESET, update, static_cast<LPARAM>(color));                                          \
  }

KV_SCOPE_SENDERS(KvScope, HWND, SendMessageW)
KV_SCOPE_SENDERS(ScopeInst, void*, ScopeInst_Message)

bool KvScope_GetPlot(const void* instance, KvScope_PlotView* view) {
  // Returns false without a bitmap. The flush makes pending GDI drawing visible in the bits. The
  // pointers stay valid only until the next Rebuild or ReleaseBitmap.
  const Scope* s = static_cast<const Scope*>(instance);
  if (!s || !view || !s->bits) return false;
  GdiFlush();
  view->plot = s->plot;
  view->width = s->plotW;
  view->height = s->plotH;
  view->firstRow = s->firstRow;
  view->stride = s->stride;
  return true;
}
