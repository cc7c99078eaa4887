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
#include "sparse_wave.h"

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

using sparsewave::SparseWave;

// `n` bytes of the file at `path` from `at` (fewer where it ends), read
// without the file layer (nothing is mended).
inline Bytes ReadAt(const std::wstring& path, uint64_t at, size_t n) {
  Bytes out(n);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Bytes();
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(at);
  DWORD got = 0;
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !ReadFile(h, out.data(), DWORD(n), &got, nullptr)) got = 0;
  CloseHandle(h);
  out.resize(got);
  return out;
}

inline uint64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// What an interrupted write may leave beside `path`, that is still there.
inline std::string RecordsBeside(const std::wstring& path) {
  std::string out;
  for (const std::wstring& r : {fileutil::PartialRecordPath(path), fileutil::BackupPath(path),
                                 fileutil::UndoRecordPath(path), fileutil::CheckRecordPath(path)})
    if (Exists(r)) out += " " + std::string(r.begin() + r.rfind(L'.'), r.end());
  return out;
}

// The copies a write through a copy makes beside a file ("~vog" and more) in
// the folder `dir` (ending in a separator) that are still there; with
// `remove`, they go.
inline int CopiesBeside(const std::wstring& dir, bool remove) {
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((dir + L"~vog*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    ++n;
    if (remove) DeleteFileW((dir + found.cFileName).c_str());
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return n;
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

// The child's side, called first by the test that StartChild names: in a child
// the write named by VOG_STEP_CASE runs on VOG_STEP_PATH and the process ends
// (status 0 after success, 1 after a failure); elsewhere nothing happens.
inline void ChildMain(const std::function<HRESULT(const std::wstring& name, const std::wstring& path)>& run) {
  const std::wstring name = Env(L"VOG_STEP_CASE");
  if (name.empty()) return;
  const HRESULT hr = run(name, Env(L"VOG_STEP_PATH"));
  ExitProcess(SUCCEEDED(hr) ? 0 : 1);
}

// Starts this program's test `test` as a child doing the write `name` on
// `path`, stopped before its `fault`th change of the disk (0: never), listing
// the changes in `log` (empty: no list): the child's process, or null.
inline HANDLE StartChild(const std::string& test, const std::wstring& name, const std::wstring& path, long fault,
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
  if (!started) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Waits for a child: its exit status (86 when stopped by the switch).
inline DWORD EndOf(HANDLE child) {
  if (!child) return 0xFFFFFFFFu;
  WaitForSingleObject(child, INFINITE);
  DWORD status = 0xFFFFFFFFu;
  GetExitCodeProcess(child, &status);
  CloseHandle(child);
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
// cut needs: the record (an undo record in place, a check record through a
// copy) flushed, named and its folder flushed before the file's first change,
// and through a copy the backup flushed before it too; the file flushed after
// it and before the record goes, and the folder after that.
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
  const bool copy = find(0, "rename", file + ".vog-partial -> " + file + ".vog-check") < lines.size();
  const std::string record = file + (copy ? ".vog-check" : ".vog-undo");
  const size_t flushed = find(0, "flush", file + ".vog-partial");
  const size_t named = find(0, "rename", file + ".vog-partial -> " + record);
  const size_t folder = findKind(named, "flushdir");
  const size_t changed = find(0, "write", file);
  const size_t done = find(changed, "flush", file);
  const size_t removed = find(done, "delete", record);
  const size_t after = findKind(removed, "flushdir");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_LT(flushed, named) << all;
  EXPECT_LT(named, folder) << all;
  EXPECT_LT(folder, changed) << all;
  if (copy) {
    EXPECT_LT(find(0, "flush", file + ".vog-backup"), changed) << all;
  }
  EXPECT_LT(changed, done) << all;
  EXPECT_LT(done, removed) << all;
  EXPECT_LT(after, lines.size()) << all;
}

// The write `name` (run by the child test `test`) on `path` holding
// `original`: run whole, its steps checked, then stopped before each step,
// each stop on a copy of `original` of its own beside `path` (the stops run
// at the same time); after each stop and the next open the copy holds the
// old bytes or the new ones, with no record left beside it.
inline void KillEach(const std::string& test, const std::wstring& name, const std::wstring& path,
                     const Bytes& original) {
  SCOPED_TRACE(std::string(name.begin(), name.end()));
  const std::wstring log = path + L".steps";
  DeleteFileW(log.c_str());
  ASSERT_TRUE(Put(path, original));
  ASSERT_EQ(0u, EndOf(StartChild(test, name, path, 0, log)));
  const Bytes written = Read(path);
  ASSERT_NE(original, written) << "the write changed nothing";
  const std::wstring dir = path.substr(0, path.find_last_of(L"\\/") + 1);
  EXPECT_EQ(0, CopiesBeside(dir, true)) << "a copy was left beside the file after the write";
  const std::vector<std::string> lines = Lines(log);
  DeleteFileW(log.c_str());
  std::string file;
  for (wchar_t c : path) file += char(c);
  CheckOrder(lines, file);
  // Stop n on "<path>.<n>.wav"; past the last step the write runs whole.
  const size_t stops = lines.size() + 1;
  std::vector<std::wstring> copies;
  std::vector<HANDLE> children;
  for (size_t n = 1; n <= stops; ++n) {
    copies.push_back(path + L"." + std::to_wstring(n) + L".wav");
    ASSERT_TRUE(Put(copies.back(), original));
    children.push_back(StartChild(test, name, copies.back(), long(n), L""));
  }
  for (size_t n = 1; n <= stops; ++n) {
    const std::string step = n <= lines.size() ? lines[n - 1] : "past the last step";
    const std::wstring& copy = copies[n - 1];
    EXPECT_EQ(n <= lines.size() ? 86u : 0u, EndOf(children[n - 1])) << step;
    // The next open mends what the stopped write left.
    const fileutil::FileHandle h = fileutil::FileOpen(copy.c_str(), fileutil::kGenericRead, fileutil::kFileShareRead,
                                                      fileutil::kOpenExisting, fileutil::kFlagsNormal);
    ASSERT_NE(h, fileutil::InvalidFileHandle()) << step;
    fileutil::FileClose(h);
    const Bytes now = Read(copy);
    EXPECT_TRUE(now == original || (now == written && n > 1)) << "stopped at " << step << ": " << now.size()
                                                             << " bytes, neither the old file nor the new";
    if (n == stops) {
      EXPECT_EQ(written, now);
    }
    EXPECT_EQ("", RecordsBeside(copy)) << "stopped at " << step;
    DeleteFileW(copy.c_str());
  }
  // What the stops left of the copies beside (a kill's leftovers, which the
  // files never depend on).
  CopiesBeside(dir, true);
}

// The child's side of HeldElsewhere: holds the write lock of `path`, says so
// with "<path>.held" and keeps it until "<path>.release" appears (60 s at
// most).
inline HRESULT HoldLock(const std::wstring& path) {
  const fileutil::WriteLock lock(path.c_str());
  if (!lock.Held() || !Put(path + L".held", Bytes())) return E_FAIL;
  for (int i = 0; i < 6000 && !Exists(path + L".release"); ++i) Sleep(10);
  return S_OK;
}

// Runs `write` while a child (the test `test`, whose write "hold" is
// HoldLock) holds the write lock of `path`: true when that lock reaches
// across processes and `write` ran, false when this build's lock does not
// (`write` then does not run).
inline bool HeldElsewhere(const std::string& test, const std::wstring& path, const std::function<void()>& write) {
  DeleteFileW((path + L".held").c_str());
  DeleteFileW((path + L".release").c_str());
  const HANDLE child = StartChild(test, L"hold", path, 0, L"");
  for (int i = 0; i < 6000 && child && !Exists(path + L".held"); ++i) Sleep(10);
  bool across = false;
  if (Exists(path + L".held")) {
    const fileutil::WriteLock probe(path.c_str());
    across = !probe.Held();
  }
  if (across) write();
  Put(path + L".release", Bytes());
  EndOf(child);
  DeleteFileW((path + L".held").c_str());
  DeleteFileW((path + L".release").c_str());
  return across;
}

// Marks the folder read-only or makes it writable again: under Wine its mode
// loses or gets back its write bits (chmod, run as a program of the host
// system: Wine keeps no read-only attribute of a folder of its own). False
// where that cannot be done.
inline bool MarkFolder(const std::wstring& dir, bool readOnly) {
  typedef char*(CDECL * UnixName)(const wchar_t*);
  const UnixName unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  char* name = unixName(dir.c_str());
  if (!name) return false;
  std::string line = std::string("chmod ") + (readOnly ? "555 " : "755 ") + name;
  HeapFree(GetProcessHeap(), 0, name);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA("Z:\\bin\\chmod", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A program of the host system runs on its own (its handle is no process
  // to wait for): the mode is looked at until it has changed, for 10 s at
  // most.
  for (int i = 0; i < 1000; ++i) {
    if (fileutil::FolderIsReadOnly((dir + L"x").c_str()) == readOnly) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace writesteps
