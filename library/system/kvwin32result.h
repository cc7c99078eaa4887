// A Win32 error code as a result of the Win32 facility, for the system
// services that report the system's own errors (paths, registry).
#pragma once

#include <windows.h>

// 0x8007xxxx with the code's low 16 bits; 0 (no error) gives S_OK.
inline HRESULT KvResultFromWin32(DWORD error) {
  return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}
