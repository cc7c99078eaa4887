// The form of a path that Windows opens past the 260 characters a plain path
// is held to: "\\?\" before the full path.
#pragma once

#include <string>

namespace fileutil {

// On Windows, a path whose full form has 260 characters or more: that full
// form (made absolute, "." and ".." resolved, '/' made '\') behind "\\?\"
// ("\\?\UNC\server\share\..." for a share). A shorter path, and one already
// in the long or the device form ("\\?\", "\\.\"), is given back as it is, so
// that every name the system opens plainly is opened as before. Natively the
// path as it is.
std::wstring LongPathForm(const wchar_t* path);

}  // namespace fileutil
