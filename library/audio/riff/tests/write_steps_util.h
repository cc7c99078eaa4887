// Writes by path into an existing file stopped at each of their steps, for
// the tests of the library's writers. The test program runs one of its own
// tests again as a child process that does one write (named in VOG_STEP_CASE,
// on the file VOG_STEP_PATH) with the file layer's fault switch set
// (VOG_FILE_FAULT=N ends it before its Nth change of the disk, as a kill
// would; VOG_FILE_LOG lists the changes). After each stop the next open of
// the file (the file layer's, which mends what an interrupted write left)
// must find the old content or the new one, and nothing left beside it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fileio.h"
#include "safewrite.h"

namespace writesteps {

typedef std::vector<char> Bytes;

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
}

inline void Chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  Put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

inline Bytes Pattern(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = char(i * 31 + seed);
  return b;
}

// A RIFF "WAVE" file: an 18-byte "fmt " chunk, the chunks of `before`, 4,000
// bytes of audio, the chunks of `after`.
inline Bytes Wave(const std::vector<std::pair<const char*, Bytes>>& before = {},
           const std::vector<std::pair<const char*, Bytes>>& after = {}) {
  Bytes body = {'W', 'A', 'V', 'E'};
  // PCM, 1 channel, 8,000 Hz, 16 bits.
  const Bytes fmt = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, char(0x80), 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
  Chunk(body, "fmt ", fmt);
  for (const auto& c : before) Chunk(body, c.first, c.second);
  Chunk(body, "data", Pattern(4000, 1));
  for (const auto& c : after) Chunk(body, c.first, c.second);
  Bytes file = {'R', 'I', 'F', 'F'};
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

inline Bytes Read(const std::wstring& path) {
  Bytes out;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(h, block, sizeof(block), &got, nullptr) && got) out.insert(out.end(), block, block + got);
  CloseHandle(h);
  return out;
}

inline bool Put(const std::wstring& path, const Bytes& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size());
  CloseHandle(h);
  return ok;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// What an interrupted write may leave beside `path`, that is still there.
inline std::string RecordsBeside(const std::wstring& path) {
  std::string out;
  for (const std::wstring& r :
       {fileutil::PartialRecordPath(path), fileutil::BackupPath(path), fileutil::UndoRecordPath(path)})
    if (Exists(r)) out += " " + std::string(r.begin() + r.rfind(L'.'), r.end());
  return out;
}

// A new empty folder under the temporary folder, named after `tag`.
inline std::wstring ScratchFolder(const wchar_t* tag) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + tag + std::to_wstring(GetCurrentProcessId());
  for (int i = 0; !CreateDirectoryW(dir.c_str(), nullptr); ++i) dir += L"x";
  return dir + L"\\";
}

inline std::wstring Env(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

// The child's side, called first by the test that RunChild names: in a child
// the write named by VOG_STEP_CASE runs on VOG_STEP_PATH and the process ends
// (status 0 after success, 1 after a failure); elsewhere nothing happens.
inline void ChildMain(const std::function<HRESULT(const std::wstring& name, const std::wstring& path)>& run) {
  const std::wstring name = Env(L"VOG_STEP_CASE");
  if (name.empty()) return;
  const HRESULT hr = run(name, Env(L"VOG_STEP_PATH"));
  ExitProcess(SUCCEEDED(hr) ? 0 : 1);
}

// Runs this program's test `test` as a child doing the write `name` on
// `path`, stopped before its `fault`th change of the disk (0: never), listing
// the changes in `log` (empty: no list): its exit status (86 when stopped).
inline DWORD RunChild(const std::string& test, const std::wstring& name, const std::wstring& path, long fault,
                      const std::wstring& log) {
  // This process reads the fault switch once, at its first change: off.
  fileutil::NoteFileChange("none", L"");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_brief=1 --gtest_filter=" +
                      std::wstring(test.begin(), test.end());
  SetEnvironmentVariableW(L"VOG_STEP_CASE", name.c_str());
  SetEnvironmentVariableW(L"VOG_STEP_PATH", path.c_str());
  SetEnvironmentVariableW(L"VOG_FILE_FAULT", fault ? std::to_wstring(fault).c_str() : nullptr);
  SetEnvironmentVariableW(L"VOG_FILE_LOG", log.empty() ? nullptr : log.c_str());
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  for (const wchar_t* v : {L"VOG_STEP_CASE", L"VOG_STEP_PATH", L"VOG_FILE_FAULT", L"VOG_FILE_LOG"})
    SetEnvironmentVariableW(v, nullptr);
  if (!started) return 0xFFFFFFFFu;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0xFFFFFFFFu;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return status;
}

inline std::vector<std::string> Lines(const std::wstring& path) {
  std::vector<std::string> out;
  const Bytes text = Read(path);
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return out;
}

// The order of the full write's changes (lines "N KIND PATH") that a power
// cut needs: the record flushed, named and its folder flushed before the
// file's first change; the file flushed after it and before the record goes,
// and the folder after that.
inline void CheckOrder(const std::vector<std::string>& lines, const std::string& file) {
  auto find = [&](size_t from, const std::string& kind, const std::string& path) {
    for (size_t i = from; i < lines.size(); ++i) {
      const size_t a = lines[i].find(' ');
      if (a != std::string::npos && lines[i].compare(a + 1, std::string::npos, kind + " " + path) == 0) return i;
    }
    return lines.size();
  };
  auto findKind = [&](size_t from, const std::string& kind) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(" " + kind + " ") != std::string::npos) return i;
    return lines.size();
  };
  const size_t flushed = find(0, "flush", file + ".vog-partial");
  const size_t named = find(0, "rename", file + ".vog-partial -> " + file + ".vog-undo");
  const size_t folder = findKind(named, "flushdir");
  const size_t changed = find(0, "write", file);
  const size_t done = find(changed, "flush", file);
  const size_t removed = find(done, "delete", file + ".vog-undo");
  const size_t after = findKind(removed, "flushdir");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_LT(flushed, named) << all;
  EXPECT_LT(named, folder) << all;
  EXPECT_LT(folder, changed) << all;
  EXPECT_LT(changed, done) << all;
  EXPECT_LT(done, removed) << all;
  EXPECT_LT(after, lines.size()) << all;
}

// The write `name` (run by the child test `test`) on `path` holding
// `original`: run whole, its steps checked, then stopped before each step
// from a fresh copy of `original`; after each stop and the next open the file
// holds the old bytes or the new ones, with no record left beside it.
inline void KillEach(const std::string& test, const std::wstring& name, const std::wstring& path,
                     const Bytes& original) {
  SCOPED_TRACE(std::string(name.begin(), name.end()));
  const std::wstring log = path + L".steps";
  DeleteFileW(log.c_str());
  ASSERT_TRUE(Put(path, original));
  ASSERT_EQ(0u, RunChild(test, name, path, 0, log));
  const Bytes written = Read(path);
  ASSERT_NE(original, written) << "the write changed nothing";
  const std::vector<std::string> lines = Lines(log);
  DeleteFileW(log.c_str());
  std::string file;
  for (wchar_t c : path) file += char(c);
  CheckOrder(lines, file);
  for (size_t n = 1; n <= lines.size(); ++n) {
    ASSERT_TRUE(Put(path, original));
    EXPECT_EQ(86u, RunChild(test, name, path, long(n), L"")) << lines[n - 1];
    // The next open mends what the stopped write left.
    const fileutil::FileHandle h = fileutil::FileOpen(path.c_str(), fileutil::kGenericRead, fileutil::kFileShareRead,
                                                      fileutil::kOpenExisting, fileutil::kFlagsNormal);
    ASSERT_NE(h, fileutil::InvalidFileHandle()) << lines[n - 1];
    fileutil::FileClose(h);
    const Bytes now = Read(path);
    EXPECT_TRUE(now == original || now == written) << "stopped at " << lines[n - 1] << ": " << now.size()
                                                   << " bytes, neither the old file nor the new";
    EXPECT_EQ("", RecordsBeside(path)) << "stopped at " << lines[n - 1];
  }
  // Past the last step the write runs whole.
  ASSERT_TRUE(Put(path, original));
  EXPECT_EQ(0u, RunChild(test, name, path, long(lines.size() + 1), L""));
  EXPECT_EQ(written, Read(path));
}

// Marks the folder read-only (under Wine: its mode loses its write bits) or
// makes it writable again.
inline bool MarkFolder(const std::wstring& dir, bool readOnly) {
  const DWORD a = GetFileAttributesW(dir.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(dir.c_str(), readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~FILE_ATTRIBUTE_READONLY)) &&
         ((GetFileAttributesW(dir.c_str()) & FILE_ATTRIBUTE_READONLY) != 0) == readOnly;
}

}  // namespace writesteps
