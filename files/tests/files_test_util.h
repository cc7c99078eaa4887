// Helpers of the file layer's tests: bytes as strings, the scratch folder of
// these tests (below the fixture folder) and names in both string forms.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "vog_files.h"
#include "vog_paths.h"
#include "widetext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace filestest {

typedef std::string Bytes;

// A path of the build machine as the test program sees it: unchanged natively,
// on Wine's Z: drive with backslashes in the Windows build.
using vogtest::HostPath;

// A file of the tests' scratch folder ("<fixtures>/files"), made at first use.
inline std::string TempPath(const char* name) {
  static const bool made = [] {
    for (const std::string& folder : {vogtest::FixtureDir(), vogtest::FixtureDir() + "/files"}) {
#ifdef _WIN32
      CreateDirectoryW(vogtest::WinePath(folder).c_str(), nullptr);
#else
      ::mkdir(folder.c_str(), 0755);
#endif
    }
    return true;
  }();
  (void)made;
  return HostPath(vogtest::FixtureDir() + "/files/" + name);
}

inline bool LoadFile(const std::string& path, Bytes& out) { return vogtest::ReadText(path, out); }

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Words of the layer (a refusal, a mending) in UTF-8, for the messages.
inline std::string Utf8(const std::wstring& text) {
  std::string out;
  fileutil::WideToUtf8(text, out);
  return out;
}

}  // namespace filestest
