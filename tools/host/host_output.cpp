// Text output of the stand-in host.
#include "host_output.h"

#include <cstdio>

#include "toolfiles.h"

std::string ToUtf8(const std::wstring& text) { return toolfiles::Utf8(text); }

// Prints the GUID in braces as 8-4-4-4-12 lowercase hex digits: 38 characters and the NUL fit in
// the 40-byte buffer.
std::string FormatGuid(const GUID& id) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return buf;
}

// Always "0x" and eight capital hex digits, zero-padded; through FormatResult a failure such as
// E_FAIL prints as 0x80004005, not as a negative number.
std::string FormatHex(DWORD value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(value));
  return buf;
}

std::string FormatResult(HRESULT hr) { return FormatHex(static_cast<DWORD>(hr)); }
