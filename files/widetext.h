// Conversions between UTF-8 byte strings and wide strings, which hold UTF-16
// code units on both builds: the file layer's names (native paths are UTF-8)
// and its sentences on the standard error stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileutil {

// Own converters (no platform code page service). Invalid UTF-8 becomes U+FFFD.
void Utf8ToWide(const uint8_t* bytes, size_t count, std::wstring& out);
void WideToUtf8(const std::wstring& text, std::string& out);

}  // namespace fileutil
