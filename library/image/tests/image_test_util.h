// Helpers of the image tests: fixture paths (Unix paths seen from Wine) and
// reading whitespace-separated number tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvdib.h"
#include "kvpixeltype.h"
#include "vog_files.h"
#include "vog_paths.h"

namespace kvimagetest {

using vogtest::FixturePath;

// Rows of `columns` numbers; empty when the file is missing or malformed.
inline std::vector<std::vector<double>> ReadTable(const std::string& name, size_t columns) {
  std::vector<std::vector<double>> rows;
  FILE* f = std::fopen(FixturePath(name).c_str(), "r");
  if (!f) return rows;
  for (;;) {
    std::vector<double> row(columns);
    size_t i = 0;
    for (; i < columns; ++i)
      if (std::fscanf(f, "%lf", &row[i]) != 1) break;
    if (i == 0) break;
    if (i != columns) {
      rows.clear();
      break;
    }
    rows.push_back(row);
  }
  std::fclose(f);
  return rows;
}

// A DIB of the library's allocator, freed on scope exit.
struct Dib {
  BITMAPINFOHEADER* h = nullptr;
  Dib(int32_t code, int w, int ht, const RGBQUAD* pal = nullptr, int colours = 0) {
    EXPECT_EQ(KvDibAlloc(&h, code, w, ht, pal, colours, KVDIB_ZEROINIT), S_OK) << code;
  }
  ~Dib() { KvDibFree(h, 0); }
  BYTE* Bits() { return KvDibGetBitsPtr(h); }
  BYTE* Row(int y) { return Bits() + size_t(h->biHeight - 1 - y) * KvDibGetStride(h); }  // y from the top
  DWORD Size() { return h->biSizeImage; }
};

// The scaling tests' arrays and the YUV tests' raw frames, made by the
// fixture script.
template <typename T>
bool ReadScale(const std::string& name, std::vector<T>& out) {
  return vogtest::ReadArray(FixturePath("image/scale/" + name), out);
}
inline bool ReadYuv(const std::string& name, std::vector<uint8_t>& out) {
  return vogtest::ReadBytes(FixturePath("image/yuv/" + name), out);
}

}  // namespace kvimagetest
