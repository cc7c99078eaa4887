// The surrogate process: our AAC reader, forced out of process by a
// configuration file, reads an ffmpeg-made file through the manager exactly as
// it does in process, and our renderer writes the same file bytes there as in
// process, calling back the host's source stream and progress sink; reads from
// eight threads of every apartment kind agree with the direct read; a
// surrogate that is killed (in a read or a render), a plug-in that crashes in
// it, a render the host cancels and a surrogate that never registers give the
// host clean failures and leave no file; a surrogate that takes a connection
// and never answers it fails the open within a bound, and the next open starts
// another; so does one that stops answering a class object's first load or a
// reader's path check; a connection let go holds no lock and misdirects no
// later call; a surrogate that registers late is still found; two managers
// share one surrogate, and one released without a shut-down is destroyed
// once; template edits of an out-of-process renderer run in the surrogate; a
// surrogate ends with a host that dies without shutting down; and nothing
// (process, handle, mutex) is left behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmreg.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fiomanager_util.h"
#include "kvfiodiscovery.h"
#include "kvfioenum.h"
#include "kvfiomanager.h"
#include "kvsurrogate.h"
#include "kvtemplate.h"
#include "vog_exports.h"

using namespace fiotest;

namespace {

// How long a host waits at most for a failure once its surrogate is gone.
constexpr DWORD kFailureBoundMs = 10000;
// How long a surrogate may take to end once its hosts let go (its idle time
// plus a margin for a loaded machine).
constexpr DWORD kSurrogateEndMs = 15000;

std::wstring BinDir() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash) slash[1] = 0;
  return path;
}

// The ids of the processes the system lists under the surrogate's program
// name (this prefix); false when no list could be taken.
bool SurrogateIds(std::vector<DWORD>* ids) {
  ids->clear();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, kKvSurrogateExeName) == 0) ids->push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return true;
}

// Surrogate processes running on the machine (this prefix). A process that
// has ended may stay listed while the system still holds a handle to it (Wine
// does, for a while, after the process called back into its host): it is not
// counted.
int SurrogateCount() {
  std::vector<DWORD> ids;
  if (!SurrogateIds(&ids)) return -1;
  int n = 0;
  for (DWORD id : ids) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
    const bool ended = h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    if (h) CloseHandle(h);
    if (!ended) ++n;
  }
  return n;
}

// Waits up to MS for every surrogate to end: on the listed surrogates'
// processes themselves, then lists again (one may have started meanwhile). A
// listed process that cannot be opened is counted as running, as
// SurrogateCount does, and asked again after a tenth of a second.
bool WaitForNoSurrogate(DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    std::vector<DWORD> ids;
    const bool listed = SurrogateIds(&ids);
    std::vector<HANDLE> running;
    bool unopened = !listed;
    for (DWORD id : ids) {
      HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
      if (!h) {
        unopened = true;
      } else if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0 || running.size() == static_cast<size_t>(MAXIMUM_WAIT_OBJECTS)) {
        CloseHandle(h);
      } else {
        running.push_back(h);
      }
    }
    if (!unopened && running.empty()) return true;
    const DWORD spent = GetTickCount() - start;
    if (spent > ms) {
      for (HANDLE h : running) CloseHandle(h);
      return false;
    }
    const DWORD left = ms - spent + 1;
    if (running.empty()) {
      Sleep(left < 100 ? left : 100);
    } else {
      WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE,
                             (unopened && left > 100) ? 100 : left);
      for (HANDLE h : running) CloseHandle(h);
    }
  }
}

// Ends every surrogate still running (after a failed check), so that no
// process outlives the test.
void KillSurrogates() {
  std::vector<DWORD> ids;
  SurrogateIds(&ids);
  for (DWORD id : ids) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!h) continue;
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
  }
}

bool MutexExists(const std::wstring& key) {
  wchar_t name[MAX_PATH];
  KvFio_AccessMutexName(key.c_str(), name, MAX_PATH);
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

// A Win32 thread running `body`, so that the test can wait for it with a bound.
struct Body {
  std::function<void()> run;
};
DWORD WINAPI BodyMain(void* body) {
  static_cast<Body*>(body)->run();
  return 0;
}
HANDLE StartThread(Body* body) { return CreateThread(nullptr, 0, BodyMain, body, 0, nullptr); }

// Watches for surrogates while a manager is made (it connects to its
// surrogate then): a thread lists the processes every few milliseconds and
// holds each surrogate it finds until the watch ends. Report says what became
// of them (ids, and the exit codes of those that ended), so that a failed
// connection tells a surrogate that never started from one that ended before
// it registered or one that ran on without answering.
class SurrogateWatch {
 public:
  SurrogateWatch() : start_(GetTickCount()) { thread_ = StartThread(&body_); }
  ~SurrogateWatch() {
    Stop();
    for (const Seen& s : seen_) CloseHandle(s.process);
  }
  std::string Report() {
    Stop();
    char line[160];
    snprintf(line, sizeof line, "after %lu ms, the process's surrogate id is %lu",
             static_cast<unsigned long>(GetTickCount() - start_),
             static_cast<unsigned long>(KVDizuVO_GetSurrogateProcessID()));
    std::string text = line;
    if (seen_.empty()) text += "; no surrogate process was seen";
    for (const Seen& s : seen_) {
      DWORD code = 0;
      if (WaitForSingleObject(s.process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(s.process, &code))
        snprintf(line, sizeof line, "; surrogate %lu (seen at %lu ms) ended with exit code %lu",
                 static_cast<unsigned long>(s.id), static_cast<unsigned long>(s.at), static_cast<unsigned long>(code));
      else
        snprintf(line, sizeof line, "; surrogate %lu (seen at %lu ms) runs", static_cast<unsigned long>(s.id),
                 static_cast<unsigned long>(s.at));
      text += line;
    }
    return text;
  }

 private:
  struct Seen {
    DWORD id;
    HANDLE process;
    DWORD at;  // ms after the watch started
  };
  void Stop() {
    stop_ = true;
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
  }
  void Watch() {
    std::vector<DWORD> ids;
    while (!stop_) {
      SurrogateIds(&ids);
      for (DWORD id : ids) {
        if (std::any_of(seen_.begin(), seen_.end(), [id](const Seen& s) { return s.id == id; })) continue;
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (h) seen_.push_back({id, h, GetTickCount() - start_});
      }
      Sleep(5);
    }
  }

  const DWORD start_;
  std::atomic<bool> stop_{false};
  std::vector<Seen> seen_;  // the thread's until Stop
  Body body_{[this] { Watch(); }};
  HANDLE thread_ = nullptr;
};

// A manager over our plug-in DLL, scanned afresh (no cache): in process, or
// forced out of process by a configuration file (as a host's set-up would).
// `surrogates`, when given, receives what a SurrogateWatch saw meanwhile: for
// the message of a check that fails when the connection did. `made`, when
// given, is the new manager to set up (of a class of the test's). Without
// `preload` no class object is made yet.
CKvDizuVOManager* MakeManager(const std::wstring& key, bool outOfProcess, std::string* surrogates = nullptr,
                              CKvDizuVOManager* made = nullptr, bool preload = true) {
  std::unique_ptr<SurrogateWatch> watch(surrogates ? new SurrogateWatch() : nullptr);
  CKvDizuVOManager* m = made ? made : new CKvDizuVOManager();
  if (FAILED(m->Initialize(0, key.c_str()))) {
    m->Release();
    return nullptr;
  }
  tKVLIST* list = nullptr;
  const std::wstring dll = BinDir() + L"vogaac2.dll";
  if (outOfProcess) {
    const std::wstring dir = ScratchFolder(L"surrogate-config");
    const std::wstring conf = dir + L"aac.Duv2007-Config";
    WritePrivateProfileStringW(L"DizuVO Plug-Ins", L"Aac", dll.c_str(), conf.c_str());
    WritePrivateProfileStringW(L"Aac", L"ForceOutOfProcess", L"1", conf.c_str());
    KvFio_FindPluginConfigFilesIn(&list, dir.c_str());
  } else {
    KvFio_CreatePluginList(&list);
    KvFio_AddPluginCandidate(list, dll.c_str(), nullptr);
  }
  if (!list || FAILED(m->RegisterPlugins(list, 0x84)) || FAILED(m->CreateEnumerators(list, 0, nullptr, 0))) {
    m->Release();
    return nullptr;
  }
  if (preload) m->PreloadPlugins();
  if (watch) *surrogates = watch->Report();
  return m;
}

void Close(CKvDizuVOManager* m) {
  if (!m) return;
  m->Shutdown();
  m->Release();
}

// One opened file's audio.
struct Audio {
  IKvReadFile* file = nullptr;
  IKvReadAudioStream* audio = nullptr;
  LONGLONG frames = 0;
  DWORD blockAlign = 0;
  ~Audio() { Reset(); }
  void Reset() {
    if (audio) audio->Release();
    if (file) file->Release();
    audio = nullptr;
    file = nullptr;
  }
};

HRESULT OpenAudio(IKvDizuVOManager* m, const std::wstring& path, Audio* a) {
  HRESULT hr = m->OpenFile(path.c_str(), &a->file, 0);
  if (FAILED(hr)) return hr;
  IKvReadStream* stream = nullptr;
  hr = a->file->GetStreamByType(&stream, 1, 0, 0, 0);
  if (FAILED(hr)) return hr;
  hr = stream->QueryInterface(IID_IKvReadAudioStream, reinterpret_cast<void**>(&a->audio));
  stream->Release();
  if (FAILED(hr)) return hr;
  hr = a->audio->GetSampleCount(&a->frames);
  if (SUCCEEDED(hr)) hr = a->audio->GetBlockAlign(&a->blockAlign);
  return hr;
}

HRESULT Read(IKvReadAudioStream* audio, LONGLONG first, LONG count, DWORD blockAlign, std::vector<BYTE>* out) {
  out->assign(static_cast<size_t>(count) * blockAlign, 0xCD);
  _kvmemorytoken token = {};
  token.size = token.size2 = static_cast<DWORD>(out->size());
  token.base = reinterpret_cast<DWORD_PTR>(out->data());
  token.ownerProcessId = GetCurrentProcessId();
  LONG done = 0;
  HRESULT hr = audio->ReadSamples(first, token, count, &done);
  if (SUCCEEDED(hr)) out->resize(static_cast<size_t>(done) * blockAlign);
  return hr;
}

std::vector<BYTE> SummaryBytes(IKvReadFile* file) {
  std::vector<BYTE> bytes;
  IKvReadMeta* meta = nullptr;
  if (FAILED(file->GetReadMeta(&meta)) || !meta) return bytes;
  IStream* summary = nullptr;
  if (SUCCEEDED(meta->GetSummaryStream(&summary)) && summary) {
    LARGE_INTEGER zero = {};
    summary->Seek(zero, STREAM_SEEK_SET, nullptr);
    BYTE chunk[512];
    ULONG got = 0;
    // The stream's end is any answer other than S_OK, or a short read.
    for (;;) {
      got = 0;
      HRESULT hr = summary->Read(chunk, sizeof chunk, &got);
      if (hr != S_OK || got == 0 || got > sizeof chunk) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
      if (got < sizeof chunk || bytes.size() > (1u << 20)) break;
    }
    summary->Release();
  }
  wchar_t text[256] = {};
  HRESULT hr = meta->GetSummaryText(0x54465349 /* "ISFT" */, text, 256);
  bytes.push_back(static_cast<BYTE>(SUCCEEDED(hr)));
  for (const wchar_t* p = text; *p; ++p) bytes.push_back(static_cast<BYTE>(*p));
  meta->Release();
  return bytes;
}

// The host's source of a render: 1.5 s of a 440 Hz tone with a little noise,
// interleaved float stereo at 44.1 kHz. A render that runs in another process
// hands in buffers of that process: a read then writes there.
class SourceStream final : public IKvReadAudioStream {
 public:
  static constexpr DWORD kRate = 44100;
  static constexpr WORD kChannels = 2;
  SourceStream() : samples_(kRate * 3 / 2 * kChannels) {
    uint32_t seed = 12345;
    for (size_t i = 0; i < samples_.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double t = static_cast<double>(i / kChannels) / kRate;
      samples_[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * t)) +
                    (static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f) * 0.01f;
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IKvReadStream) &&
        !IsEqualGUID(iid, IID_IKvReadAudioStream))
      return E_NOINTERFACE;
    *out = static_cast<IKvReadAudioStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE GetReadFileClass(IKvReadFileClass**) override { return E_NOTIMPL; }
  IKvReadFile* STDMETHODCALLTYPE GetReadFile() override { return nullptr; }
  HRESULT STDMETHODCALLTYPE GetStreamFlags(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamType(DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetUserValue(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSampleCount(LONGLONG* frames) override {
    if (!frames) return E_POINTER;
    *frames = static_cast<LONGLONG>(samples_.size() / kChannels);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBlockAlign(DWORD* blockAlign) override {
    if (!blockAlign) return E_POINTER;
    *blockAlign = kChannels * sizeof(float);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamFormatInfo(_KVFILESTREAMFORMATINFOv2* info) override {
    return GetSourceFormatInfo(info);
  }
  HRESULT STDMETHODCALLTYPE GetSourceFormatInfo(_KVFILESTREAMFORMATINFOv2* info) override {
    const WAVEFORMATEX format = {WAVE_FORMAT_IEEE_FLOAT, kChannels, kRate, kRate * 4u * kChannels,
                                 WORD(4 * kChannels), 32, 0};
    return KvFio_SetStreamFormatInfo(info, &format, nullptr, static_cast<LONGLONG>(samples_.size() / kChannels));
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const _KVFILESTREAMFORMATINFOv2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadSamples(LONGLONG first, _kvmemorytoken token, LONG count, LONG* done) override {
    if (!done) return E_POINTER;
    *done = 0;
    const DWORD align = kChannels * sizeof(float);
    const LONGLONG total = static_cast<LONGLONG>(samples_.size() / kChannels);
    if (count < 0 || first < 0 || token.isMapping || static_cast<ULONGLONG>(count) * align > token.size)
      return E_INVALIDARG;
    LONG n = first >= total ? 0 : static_cast<LONG>(std::min<LONGLONG>(count, total - first));
    const void* from = samples_.data() + first * kChannels;
    void* to = reinterpret_cast<void*>(static_cast<UINT_PTR>(token.base) + token.offset);
    const SIZE_T bytes = static_cast<SIZE_T>(n) * align;
    if (token.ownerProcessId == GetCurrentProcessId()) {
      std::memcpy(to, from, bytes);
    } else if (bytes) {
      HANDLE owner = OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, token.ownerProcessId);
      SIZE_T written = 0;
      const BOOL ok = owner && WriteProcessMemory(owner, to, from, bytes, &written) && written == bytes;
      if (owner) CloseHandle(owner);
      if (!ok) return E_FAIL;
      ++remoteReads;
    }
    *done = n;
    return n < count ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved17(DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved18(DWORD_PTR) override { return E_NOTIMPL; }

  std::atomic<int> remoteReads{0};

 private:
  ~SourceStream() = default;
  LONG refs_ = 1;
  std::vector<float> samples_;
};

// The host's progress sink (slots 3 and 6; no interface id of its own). At
// call `actAt` of slot 6 it runs `act`; from call `cancelAt` on it refuses
// (the user's cancel).
struct Sink : public IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  virtual HRESULT STDMETHODCALLTYPE Begin(DWORD, LONGLONG total) {
    ++begins;
    this->total = total;
    return S_OK;
  }
  virtual HRESULT STDMETHODCALLTYPE Slot4() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Slot5() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Position(LONGLONG position) {
    const int n = ++positions;
    last = position;
    if (n == actAt && act) act();
    return n >= cancelAt ? E_ABORT : S_OK;
  }
  std::atomic<int> begins{0}, positions{0};
  std::atomic<LONGLONG> total{0}, last{0};
  int cancelAt = 1 << 30;
  int actAt = -1;
  std::function<void()> act;
};

std::vector<BYTE> FileBytes(const std::wstring& path) {
  std::vector<BYTE> bytes;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size = {};
  GetFileSizeEx(h, &size);
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() && (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    bytes.clear();
  CloseHandle(h);
  return bytes;
}


// Runs the copy of this program in `dir` (host.exe) with the child test
// `filter`, its output into a file there: only this program's own summary
// reaches the test log, so a run that ends early cannot pass on a child's.
// The child's exit code, or -1 when it did not end within `limitMs` (a
// minute unless given); `output` receives what it printed.
int RunChild(const std::wstring& dir, const wchar_t* filter, std::string* output, DWORD limitMs = 60000) {
  const std::wstring log = dir + L"child.log";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  std::wstring command = L"\"" + dir + L"host.exe\" --gtest_filter=" + filter;
  SetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", L"1");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = startup.hStdError = out;
  PROCESS_INFORMATION child = {};
  const BOOL started =
      CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, BinDir().c_str(), &startup, &child);
  SetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr);
  CloseHandle(out);
  if (!started) return -1;
  const bool ended = WaitForSingleObject(child.hProcess, limitMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(child.hProcess, 1);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // (A surrogate that the child started may still hold the file.)
  output->clear();
  HANDLE in = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (in != INVALID_HANDLE_VALUE) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(in, chunk, sizeof chunk, &got, nullptr) && got) output->append(chunk, got);
    CloseHandle(in);
  }
  return ended ? static_cast<int>(code) : -1;
}

// The file's bytes with the times a render stamps into its movie, track and
// media headers (when the file was made) set to zero: two renders of the same
// source and template differ in nothing else.
std::vector<BYTE> WithoutTimes(std::vector<BYTE> bytes) {
  struct Walk {
    static void Boxes(std::vector<BYTE>& b, size_t at, size_t end) {
      while (at + 8 <= end) {
        const size_t size = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
        if (size < 8 || at + size > end) return;
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (type == "moov" || type == "trak" || type == "mdia") {
          Boxes(b, at + 8, at + size);
        } else if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= 12) {
          // Version 1 holds two 64-bit times, version 0 two 32-bit ones.
          const size_t bytesOfTimes = b[at + 8] == 1 ? 16 : 8;
          if (at + 12 + bytesOfTimes <= at + size) std::fill(b.begin() + at + 12, b.begin() + at + 12 + bytesOfTimes, 0);
        }
        at += size;
      }
    }
  };
  Walk::Boxes(bytes, 0, bytes.size());
  return bytes;
}

// The files in `folder` (names only).
std::vector<std::wstring> FolderFiles(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

// Renders the source with our renderer's template `preset` into `path`,
// through whatever class object the manager hands out; `templateBytes`
// receives the template the class gave.
HRESULT RenderThrough(IKvDizuVOManager* m, int preset, const std::wstring& path, Sink* sink,
                      std::vector<BYTE>* templateBytes) {
  IKvRenderFileClass* cls = nullptr;
  HRESULT hr = m->GetRendererClass(&cls, &kAacRenderer);
  if (FAILED(hr)) return hr;
  tagKVTEMPLATExV2* t = nullptr;
  hr = cls->GetTemplate(&t, preset);
  if (SUCCEEDED(hr) && !t) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    cls->Release();
    return hr;
  }
  if (templateBytes) templateBytes->assign(reinterpret_cast<BYTE*>(t), reinterpret_cast<BYTE*>(t) + t->cbSize);
  SourceStream* source = new SourceStream();
  IKvReadStream* streams[1] = {source};
  IKvRenderFile* file = nullptr;
  hr = cls->CreateRenderFile(&file, path.c_str(), 1, streams, t);
  std::free(t);
  if (SUCCEEDED(hr)) {
    // The file keeps the template it was made with.
    tagKVTEMPLATExV2* kept = nullptr;
    if (templateBytes && SUCCEEDED(file->GetTemplate(&kept, 0)) && kept) {
      if (kept->cbSize != templateBytes->size() || std::memcmp(kept, templateBytes->data(), kept->cbSize) != 0)
        templateBytes->clear();
      std::free(kept);
    }
    hr = file->Render(sink);
    file->ReleaseSources();
    file->Release();
  }
  source->Release();
  cls->Release();
  return hr;
}

class Surrogate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitForNoSurrogate(kSurrogateEndMs)) << "a surrogate of an earlier test is still running";
    mp4_ = FixtureDir() + L"aac.mp4";
  }
  void TearDown() override {
    if (HasFailure()) KillSurrogates();
    for (HANDLE h : ended_) CloseHandle(h);
    ended_.clear();
  }

  // Ends a surrogate as a crash would. A surrogate that was killed never
  // revoked its class registrations, and under Wine a later surrogate given
  // the same process id would be handed them (and its COM objects would
  // collide with the dead one's), so the case holds the ended process's
  // handle until it is over: no process started meanwhile gets its id.
  bool Kill(DWORD processId) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (!h) return false;
    TerminateProcess(h, 9);
    WaitForSingleObject(h, 5000);
    ended_.push_back(h);
    return true;
  }
  // The same hold on a surrogate that ended by itself without revoking
  // anything (it crashed).
  void HoldId(DWORD processId) {
    HANDLE h = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr;
    if (h) ended_.push_back(h);
  }

  std::wstring mp4_;
  std::vector<HANDLE> ended_;
};

}  // namespace

// The surrogate's manager made through the DLL's export, as the surrogate
// program makes it (here in this process): it carries the application's value
// and the metrics given, answers the surrogate manager's interface with this
// process's id, and registers a plug-in DLL added to it, listing its reader
// and renderer as the application value's levels select them (readers by its
// low half, renderers by its high half; 0 selects all).
TEST(SurrogateParts, SurrogateManagerMadeThroughTheExport) {
  HMODULE dll = LoadLibraryW((BinDir() + L"vogaac2.dll").c_str());
  ASSERT_NE(dll, nullptr);
  typedef HRESULT(__stdcall * Create)(IKvDizuVOMgrForApp**, DWORD, const _KVFIO_INITIALIZATION_METRICS*,
                                      const wchar_t*, const wchar_t*, DWORD, DWORD);
  auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
      GetProcAddress(dll, VogExportName("_KVDizuVO_CreateSurrogateManagerInstance@28").c_str())));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(nullptr, 0, nullptr, nullptr, nullptr, 0, 0), E_POINTER);
  _KVFIO_INITIALIZATION_METRICS metrics = {};
  metrics.maskLow = 1u << 3 | 1u << 9;
  metrics.values[3] = 77;
  metrics.values[9] = 0xBEEF;
  struct Case {
    const _KVFIO_INITIALIZATION_METRICS* metrics;
    DWORD appValue;
    ULONG readers, renderers;
  } cases[] = {{&metrics, 0, 1, 1}, {nullptr, 0xFFFF0000u, 0, 1}, {&metrics, 0x0000FFFFu, 1, 0}};
  for (const Case& c : cases) {
    IKvDizuVOMgrForApp* m = nullptr;
    ASSERT_EQ(create(&m, 0, c.metrics, (BinDir() + L"host.exe").c_str(), L"H37 Host", 3, c.appValue), S_OK);
    ASSERT_NE(m, nullptr);
    DWORD value = 0;
    EXPECT_EQ(m->GetAppValue(&value), S_OK);
    EXPECT_EQ(value, c.appValue);
    if (c.metrics) {
      EXPECT_EQ(m->GetMetric(3, &value), S_OK);
      EXPECT_EQ(value, 77u);
      EXPECT_EQ(m->GetMetric(9, &value), S_OK);
      EXPECT_EQ(value, 0xBEEFu);
    }
    IKvSurrogateManager* face = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKvSurrogateManager, reinterpret_cast<void**>(&face)), S_OK);
    DWORD pid = 0;
    EXPECT_EQ(face->GetProcessId(&pid), S_OK);
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_EQ(face->AddPluginDLL((BinDir() + L"vogaac2.dll").c_str()), S_OK);
    EXPECT_EQ(face->FinishRegistration(), S_OK);
    IKvDizuVOTypeEnum *readers = nullptr, *renderers = nullptr;
    ASSERT_EQ(m->GetReaderEnum(&readers), S_OK);
    ASSERT_EQ(m->GetRendererEnum(&renderers), S_OK);
    ASSERT_TRUE(readers && renderers);
    EXPECT_EQ(readers->GetCount(), c.readers) << std::hex << c.appValue;
    EXPECT_EQ(renderers->GetCount(), c.renderers) << std::hex << c.appValue;
    readers->Release();
    renderers->Release();
    face->Release();
    m->Shutdown();
    EXPECT_EQ(m->Release(), 0u);
  }
  FreeLibrary(dll);
}

TEST(SurrogateParts, HandleDuplicationIntoAProcess) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_EQ(DuplicateHandleToProcessId(event, GetCurrentProcessId(), &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the copy names the same event";
  CloseHandle(copy);
  struct Case {
    HANDLE handle;
    DWORD process;
  } failing[] = {{reinterpret_cast<HANDLE>(0x7ff8), GetCurrentProcessId()}, {event, 0x7FFFFFFC}};
  for (const Case& c : failing) {
    copy = reinterpret_cast<HANDLE>(1);
    HRESULT hr = DuplicateHandleToProcessId(c.handle, c.process, &copy);
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32) << std::hex << hr;
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_EQ(DuplicateHandleToProcessId(event, GetCurrentProcessId(), nullptr), E_POINTER);
  // A failure that leaves no error code is still a failure.
  SetLastError(0);
  EXPECT_EQ(KvFio_LastErrorResult(), E_FAIL);
  CloseHandle(event);
}

namespace {
DWORD __stdcall ThreadIdPlus(DWORD_PTR add) { return GetCurrentThreadId() + static_cast<DWORD>(add); }
CKvWorkerThread* g_worker = nullptr;
DWORD __stdcall Nested(DWORD_PTR) {
  DWORD inner = 0;
  return SUCCEEDED(g_worker->Run(&ThreadIdPlus, 0, &inner)) ? inner : 0;
}
}  // namespace

TEST(SurrogateParts, WorkerThreadRunsCallsOneAtATime) {
  CKvWorkerThread worker;
  g_worker = &worker;
  DWORD result = 0;
  ASSERT_EQ(worker.Run(&ThreadIdPlus, 1, &result), S_OK);
  ASSERT_TRUE(worker.Running());
  EXPECT_EQ(result, worker.ThreadId() + 1);
  EXPECT_NE(worker.ThreadId(), GetCurrentThreadId());
  // A call that runs another on the worker from the worker itself.
  ASSERT_EQ(worker.Run(&Nested, 0, &result), S_OK);
  EXPECT_EQ(result, worker.ThreadId());
  worker.Stop();
  EXPECT_FALSE(worker.Running());
  g_worker = nullptr;
}

namespace {
// A worker call that waits until its gate opens (a minute at most), notes
// whether its caller stopped waiting for it, and gives its thread's id.
struct Gate {
  HANDLE open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool openWhenLate = false;  // what the late call "ends" lets the call go
  int lateCallsToOpen = 0;    // or: the late call ends nothing, and opens at this call
  std::atomic<int> lateCalls{0};
  std::atomic<int> abandoned{-1};
  std::atomic<int> mayWriteResults{-1};  // what BeginResults said after the gate
  ~Gate() { CloseHandle(open); }
};
DWORD __stdcall WaitAtGate(DWORD_PTR gate) {
  Gate* g = reinterpret_cast<Gate*>(gate);
  WaitForSingleObject(g->open, 60000);
  g->abandoned = CKvWorkerThread::CallAbandoned() ? 1 : 0;
  const bool may = CKvWorkerThread::BeginResults();
  if (may) CKvWorkerThread::EndResults();
  g->mayWriteResults = may ? 1 : 0;
  return GetCurrentThreadId();
}
bool __stdcall LateAtGate(DWORD_PTR gate) {
  Gate* g = reinterpret_cast<Gate*>(gate);
  const int n = ++g->lateCalls;
  if (g->openWhenLate || n == g->lateCallsToOpen) SetEvent(g->open);
  return g->lateCallsToOpen == 0;
}
}  // namespace

// A call that is late: when what it waits on is ended it comes back, and Run
// gives its result (the call says how it went: it may have been answered
// just before the end); while it waits on nothing that can be ended the wait
// goes on; one that does not come back even then is let go with its thread
// (which sees that, may no longer write results, and ends once the call
// returns), and the next call runs on a new thread.
TEST(SurrogateParts, AWorkerCallThatIsLateIsEndedOrLetGo) {
  CKvWorkerThread worker;
  DWORD result = 0;
  Gate ended;
  ended.openWhenLate = true;
  EXPECT_EQ(worker.Run(&WaitAtGate, reinterpret_cast<DWORD_PTR>(&ended), &result, 50, &LateAtGate,
                       reinterpret_cast<DWORD_PTR>(&ended)),
            S_OK);
  EXPECT_EQ(result, worker.ThreadId());
  EXPECT_EQ(ended.lateCalls.load(), 1);
  EXPECT_EQ(ended.abandoned.load(), 0);
  EXPECT_EQ(ended.mayWriteResults.load(), 1);

  Gate nothingToEnd;
  nothingToEnd.lateCallsToOpen = 3;
  result = 0;
  EXPECT_EQ(worker.Run(&WaitAtGate, reinterpret_cast<DWORD_PTR>(&nothingToEnd), &result, 50, &LateAtGate,
                       reinterpret_cast<DWORD_PTR>(&nothingToEnd)),
            S_OK);
  EXPECT_EQ(result, worker.ThreadId());
  EXPECT_EQ(nothingToEnd.lateCalls.load(), 3);

  Gate stuck;
  const DWORD first = worker.ThreadId();
  HANDLE firstThread = OpenThread(SYNCHRONIZE, FALSE, first);
  ASSERT_NE(firstThread, nullptr);
  result = 0;
  EXPECT_EQ(worker.Run(&WaitAtGate, reinterpret_cast<DWORD_PTR>(&stuck), &result, 50, &LateAtGate,
                       reinterpret_cast<DWORD_PTR>(&stuck)),
            RPC_E_TIMEOUT);
  EXPECT_EQ(result, 0u) << "a call that did not come back gives no result";
  EXPECT_EQ(stuck.lateCalls.load(), 1);
  EXPECT_FALSE(worker.Running());
  ASSERT_EQ(worker.Run(&ThreadIdPlus, 0, &result), S_OK);
  EXPECT_NE(result, first) << "the next call runs on a new thread";
  SetEvent(stuck.open);
  const bool firstEnded = WaitForSingleObject(firstThread, 10000) == WAIT_OBJECT_0;
  CloseHandle(firstThread);
  ASSERT_TRUE(firstEnded) << "the thread let go ends once its call returns";
  EXPECT_EQ(stuck.abandoned.load(), 1);
  EXPECT_EQ(stuck.mayWriteResults.load(), 0) << "a call let go writes no results";
  EXPECT_TRUE(CKvWorkerThread::BeginResults()) << "off a worker thread results are always written";
  CKvWorkerThread::EndResults();
}

TEST(SurrogateParts, ALoadFromAThreadThatHoldsTheAccessMutexDoesNotDeadlock) {
  CKvDizuVOManager* m = MakeManager(L"Vog\\SurrogateTest\\Mutex", false);
  ASSERT_NE(m, nullptr);
  ASSERT_GT(m->Plugins()->count, 0);
  KvFioPluginRecord* record = KvFio_RecordAt(m->Plugins(), 0);
  std::atomic<HRESULT> result{E_PENDING};
  Body body{[&] {
    m->LockAccess();
    result = m->RunOnWorkerThread(record, false);
    m->UnlockAccess();
  }};
  HANDLE h = StartThread(&body);
  ASSERT_NE(h, nullptr);
  const bool ended = WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
  ASSERT_TRUE(ended) << "the load waits for its own caller";
  CloseHandle(h);
  EXPECT_EQ(result.load(), S_OK);
  Close(m);
}

TEST_F(Surrogate, OurReaderOutOfProcessReadsWhatItReadsInProcess) {
  const std::wstring key = L"Vog\\SurrogateTest\\Read";
  CKvDizuVOManager* in = MakeManager(key + L"In", false);
  ASSERT_NE(in, nullptr);
  Audio direct;
  ASSERT_EQ(OpenAudio(in, mp4_, &direct), S_OK);
  std::vector<BYTE> expected;
  ASSERT_EQ(Read(direct.audio, 0, static_cast<LONG>(direct.frames), direct.blockAlign, &expected), S_OK);
  const std::vector<BYTE> expectedMeta = SummaryBytes(direct.file);
  std::vector<BYTE> expectedPart;
  ASSERT_EQ(Read(direct.audio, 4321, 1000, direct.blockAlign, &expectedPart), S_OK);
  direct.Reset();
  Close(in);
  EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), 0u) << "in process no surrogate runs";

  const LONG users = KvFio_SurrogateUserCount();
  std::string surrogates;
  CKvDizuVOManager* out = MakeManager(key, true, &surrogates);
  ASSERT_NE(out, nullptr);
  const KvFioPluginRecord* record = KvFio_RecordAt(out->Plugins(), 0);
  EXPECT_EQ(record->state & (KVFIO_PLUGIN_FORCED_OUT | KVFIO_PLUGIN_IN_SURROGATE | KVFIO_PLUGIN_UNUSABLE),
            KVFIO_PLUGIN_FORCED_OUT | KVFIO_PLUGIN_IN_SURROGATE);
  const DWORD surrogate = KVDizuVO_GetSurrogateProcessID();
  EXPECT_NE(surrogate, 0u) << surrogates;
  EXPECT_NE(surrogate, GetCurrentProcessId());
  EXPECT_EQ(out->SurrogateProcessId(), surrogate);
  EXPECT_EQ(KvFio_SurrogateUserCount(), users + 1);
  EXPECT_EQ(SurrogateCount(), 1);
  {
    Audio remote;
    ASSERT_EQ(OpenAudio(out, mp4_, &remote), S_OK) << surrogates;
    EXPECT_EQ(remote.frames, direct.frames);
    EXPECT_EQ(remote.blockAlign, direct.blockAlign);
    std::vector<BYTE> got;
    ASSERT_EQ(Read(remote.audio, 0, static_cast<LONG>(remote.frames), remote.blockAlign, &got), S_OK);
    EXPECT_TRUE(got == expected) << "the whole file, sample for sample";
    // A read in pieces from the middle.
    const LONG piece = 1000;
    std::vector<BYTE> part;
    ASSERT_EQ(Read(remote.audio, 4321, piece, remote.blockAlign, &part), S_OK);
    ASSERT_EQ(part.size(), static_cast<size_t>(piece) * remote.blockAlign);
    EXPECT_TRUE(part == expectedPart);
    EXPECT_EQ(SummaryBytes(remote.file), expectedMeta) << "the metadata reads the same";
  }
  Close(out);
  EXPECT_EQ(KvFio_SurrogateUserCount(), users);
  EXPECT_FALSE(MutexExists(key));
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs)) << "the surrogate ends once its host lets go";
}

TEST_F(Surrogate, EightThreadsOfEveryKindReadThroughTheBlankets) {
  // The host opens the file eight times through the manager (a manager
  // belongs to the thread that made it); then eight threads read at once,
  // each through its own file's blankets, its own ranges in its own order. A
  // decoder's output at a position depends on the reads before it, so the
  // direct read of each thread's ranges is made in process, in the same
  // order, on a freshly opened file.
  const int kReads = 12;
  auto range = [](int t, int i, LONGLONG frames, LONGLONG* first, LONG* count) {
    *first = (static_cast<LONGLONG>(t) * 977 + i * 1531) % (frames - 600);
    *count = 200 + (t * 37 + i * 53) % 400;
  };
  CKvDizuVOManager* in = MakeManager(L"Vog\\SurrogateTest\\ThreadsIn", false);
  ASSERT_NE(in, nullptr);
  std::vector<std::vector<BYTE>> expected(8 * kReads);
  for (int t = 0; t < 8; ++t) {
    Audio direct;
    ASSERT_EQ(OpenAudio(in, mp4_, &direct), S_OK);
    for (int i = 0; i < kReads; ++i) {
      LONGLONG first = 0;
      LONG count = 0;
      range(t, i, direct.frames, &first, &count);
      ASSERT_EQ(Read(direct.audio, first, count, direct.blockAlign, &expected[t * kReads + i]), S_OK);
    }
  }
  Close(in);

  std::string surrogates;
  CKvDizuVOManager* out = MakeManager(L"Vog\\SurrogateTest\\Threads", true, &surrogates);
  ASSERT_NE(out, nullptr);
  enum Kind { kMta, kSta, kNoCom };
  const Kind kinds[8] = {kMta, kSta, kNoCom, kMta, kSta, kNoCom, kMta, kSta};
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<Audio> remotes(8);
  for (Audio& remote : remotes) ASSERT_EQ(OpenAudio(out, mp4_, &remote), S_OK) << surrogates;
  std::vector<Body> bodies(8);
  std::vector<HANDLE> threads;
  for (int t = 0; t < 8; ++t) {
    bodies[t].run = [&, t] {
      const Kind kind = kinds[t];
      if (kind != kNoCom) CoInitializeEx(nullptr, kind == kMta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
      const Audio& remote = remotes[t];
      for (int i = 0; i < kReads; ++i) {
        LONGLONG first = 0;
        LONG count = 0;
        range(t, i, remote.frames, &first, &count);
        std::vector<BYTE> got;
        if (FAILED(Read(remote.audio, first, count, remote.blockAlign, &got))) ++failures;
        else if (got != expected[t * kReads + i]) ++mismatches;
      }
      if (kind != kNoCom) CoUninitialize();
    };
    threads.push_back(StartThread(&bodies[t]));
  }
  const bool ended =
      WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 120000) == WAIT_OBJECT_0;
  for (HANDLE h : threads) CloseHandle(h);
  if (!ended) KillSurrogates();
  ASSERT_TRUE(ended);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  for (Audio& remote : remotes) remote.Reset();
  Close(out);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

TEST_F(Surrogate, AKilledSurrogateFailsTheReadCleanlyAndTheNextOpenStartsAnother) {
  std::string surrogates;
  CKvDizuVOManager* m = MakeManager(L"Vog\\SurrogateTest\\Killed", true, &surrogates);
  ASSERT_NE(m, nullptr);
  Audio remote;
  ASSERT_EQ(OpenAudio(m, mp4_, &remote), S_OK) << surrogates;
  const DWORD first = m->SurrogateProcessId();
  ASSERT_NE(first, 0u);
  std::vector<BYTE> expected;
  ASSERT_EQ(Read(remote.audio, 0, static_cast<LONG>(remote.frames), remote.blockAlign, &expected), S_OK);

  // A reader thread reads on and on; the surrogate is killed under it.
  // Set once the reader has read (its first read done): the kill comes then.
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(started, nullptr);
  std::atomic<HRESULT> failure{S_OK};
  std::atomic<DWORD> failedAt{0};
  Body body{[&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < 100000; ++i) {
      std::vector<BYTE> got;
      HRESULT hr = Read(remote.audio, (i * 257) % (remote.frames - 300), 256, remote.blockAlign, &got);
      if (i == 0) SetEvent(started);
      if (FAILED(hr)) {
        failedAt = GetTickCount();
        failure = hr;
        break;
      }
    }
    CoUninitialize();
  }};
  HANDLE rh = StartThread(&body);
  ASSERT_NE(rh, nullptr);
  // (A surrogate that stopped answering would withhold the first read.)
  const bool reading = WaitForSingleObject(started, kKvSurrogateAnswerMs) == WAIT_OBJECT_0;
  CloseHandle(started);
  if (!reading) KillSurrogates();
  ASSERT_TRUE(reading) << "the first read did not come back";
  Sleep(50);
  const DWORD killedAt = GetTickCount();
  ASSERT_TRUE(Kill(first));
  const bool ended = WaitForSingleObject(rh, kFailureBoundMs) == WAIT_OBJECT_0;
  if (!ended) KillSurrogates();
  ASSERT_TRUE(ended) << "the read did not come back within " << kFailureBoundMs << " ms";
  CloseHandle(rh);
  EXPECT_TRUE(FAILED(failure.load())) << std::hex << failure.load();
  EXPECT_LE(failedAt.load() - killedAt, kFailureBoundMs);
  remote.Reset();

  // The next open starts a new surrogate and reads correctly.
  Audio again;
  ASSERT_EQ(OpenAudio(m, mp4_, &again), S_OK);
  EXPECT_NE(m->SurrogateProcessId(), first);
  EXPECT_NE(m->SurrogateProcessId(), 0u);
  std::vector<BYTE> got;
  ASSERT_EQ(Read(again.audio, 0, static_cast<LONG>(again.frames), again.blockAlign, &got), S_OK);
  EXPECT_TRUE(got == expected);
  again.Reset();
  Close(m);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

TEST_F(Surrogate, APlugInThatCrashesInTheSurrogateDoesNotTakeTheHostDown) {
  CKvDizuVOManager* m = MakeManager(L"Vog\\SurrogateTest\\Crash", true);
  ASSERT_NE(m, nullptr);
  KvFioPluginRecord crash = {};
  crash.size = sizeof crash;
  wcscpy(crash.dllPath, (BinDir() + L"crashplugin.dll").c_str());
  crash.pluginId = kAacPlugin;
  IUnknown* object = nullptr;
  const DWORD start = GetTickCount();
  HRESULT hr = m->CreateInSurrogate(&crash, nullptr, IID_IKvReadFileClass, reinterpret_cast<void**>(&object));
  HoldId(m->SurrogateProcessId());
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(object, nullptr);
  EXPECT_LE(GetTickCount() - start, kFailureBoundMs);
  // The host lives on, and its next open is served by a new surrogate.
  Audio again;
  ASSERT_EQ(OpenAudio(m, mp4_, &again), S_OK);
  std::vector<BYTE> got;
  EXPECT_EQ(Read(again.audio, 0, 1024, again.blockAlign, &got), S_OK);
  again.Reset();
  Close(m);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

// Run in a copy of this program beside a surrogate stand-in that never
// registers (see the next test); skipped otherwise.
TEST(SurrogateChild, ASurrogateThatNeverRegistersFailsTheConnection) {
  if (!GetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr, 0)) GTEST_SKIP() << "run by NeverRegisters";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CKvDizuVOManager* m = new CKvDizuVOManager();
  ASSERT_EQ(m->Initialize(0, L"Vog\\SurrogateTest\\Child"), S_OK);
  const LONG users = KvFio_SurrogateUserCount();
  const DWORD start = GetTickCount();
  HRESULT hr = m->ConnectSurrogate();
  const DWORD took = GetTickCount() - start;
  // Not registered under its own id; the fallback id answers "not
  // registered", or "unavailable" when a surrogate that was killed earlier
  // left its registration behind.
  EXPECT_TRUE(hr == REGDB_E_CLASSNOTREG || KvFio_IsProcessGone(hr)) << std::hex << hr;
  EXPECT_GE(took, 900u) << "ten tries, 100 ms apart";
  EXPECT_EQ(KvFio_SurrogateUserCount(), users) << "the user count is rolled back";
  EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), 0u);
  EXPECT_FALSE(m->SurrogateConnected());
  EXPECT_EQ(SurrogateCount(), 0) << "the stand-in that never answered was ended";
  m->Shutdown();
  m->Release();
  CoUninitialize();
}

TEST_F(Surrogate, NeverRegisters) {
  const std::wstring dir = ScratchFolder(L"silent-surrogate");
  ASSERT_TRUE(CopyBinFile(L"kvsurrogate_tests.exe", dir + L"host.exe"));
  ASSERT_TRUE(CopyBinFile(L"silent_surrogate.exe", dir + kKvSurrogateExeName));
  std::string output;
  EXPECT_EQ(RunChild(dir, L"SurrogateChild.ASurrogateThatNeverRegisters*", &output), 0)
      << "the child's checks failed:\n" << output;
}

// Run in a copy of this program beside a surrogate that leaves the connection
// it is given unanswered while a marker file lies beside it (see the next
// test); skipped otherwise. The manager is served by a first surrogate, which
// is killed; the open that follows starts a second, which never answers: the
// open fails once the manager has ended it, and the next open is served by a
// third surrogate and reads as the first read.
TEST(SurrogateChild, AnUnansweredConnectionFailsTheOpenAndTheNextOpenStartsAnother) {
  if (!GetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr, 0)) GTEST_SKIP() << "run by UnansweredConnection";
  // Holds every surrogate that runs meanwhile, so that no later one is
  // given an ended one's id (see Surrogate::Kill).
  SurrogateWatch watch;
  std::string surrogates;
  CKvDizuVOManager* m = MakeManager(L"Vog\\SurrogateTest\\Unanswered", true, &surrogates);
  ASSERT_NE(m, nullptr);
  const std::wstring mp4 = FixtureDir() + L"aac.mp4";
  std::vector<BYTE> expected;
  {
    Audio first;
    ASSERT_EQ(OpenAudio(m, mp4, &first), S_OK) << surrogates;
    ASSERT_EQ(Read(first.audio, 0, 4096, first.blockAlign, &expected), S_OK);
  }
  const DWORD first = m->SurrogateProcessId();
  ASSERT_NE(first, 0u);
  HANDLE firstProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
  ASSERT_NE(firstProcess, nullptr);
  TerminateProcess(firstProcess, 9);
  WaitForSingleObject(firstProcess, 5000);

  const std::wstring marker = BinDir() + L"hang-next";
  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const DWORD start = GetTickCount();
  Audio unanswered;
  const HRESULT hr = OpenAudio(m, mp4, &unanswered);
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "no surrogate was left unanswered";
  EXPECT_EQ(hr, RPC_E_TIMEOUT) << std::hex << hr;
  EXPECT_EQ(unanswered.file, nullptr);
  EXPECT_LE(took, 2 * kKvSurrogateAnswerMs) << "the open waited past its bound";
  EXPECT_EQ(SurrogateCount(), 0) << "the surrogate that did not answer was ended";
  EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), 0u);
  EXPECT_FALSE(m->SurrogateConnected());

  Audio again;
  ASSERT_EQ(OpenAudio(m, mp4, &again), S_OK);
  EXPECT_NE(m->SurrogateProcessId(), first);
  EXPECT_NE(m->SurrogateProcessId(), 0u);
  EXPECT_EQ(SurrogateCount(), 1);
  std::vector<BYTE> got;
  ASSERT_EQ(Read(again.audio, 0, 4096, again.blockAlign, &got), S_OK);
  EXPECT_TRUE(got == expected);
  again.Reset();
  Close(m);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
  CloseHandle(firstProcess);
}

namespace {

// Whether no thread of any process holds the access mutex of `key` (a
// thread that held it and ended leaves it free too).
bool AccessMutexFree(const std::wstring& key) {
  wchar_t name[MAX_PATH];
  KvFio_AccessMutexName(key.c_str(), name, MAX_PATH);
  HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
  if (!h) return true;
  const DWORD waited = WaitForSingleObject(h, 0);
  const bool free = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (free) ReleaseMutex(h);
  CloseHandle(h);
  return free;
}

// A call on a thread of its own, waited for up to a limit. One that does not
// come back keeps its thread (and what it reaches) for good.
struct BoundedCall {
  std::atomic<HRESULT> hr{E_PENDING};
  std::atomic<DWORD> took{0};
  HANDLE thread = nullptr;
  Body body;
  // Starts `call` (on a thread in the multithreaded apartment).
  void Start(std::function<HRESULT()> call) {
    body.run = [this, call] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const DWORD start = GetTickCount();
      hr = call();
      took = GetTickCount() - start;
      CoUninitialize();
    };
    thread = StartThread(&body);
  }
  // Whether it came back within `limitMs`.
  bool Wait(DWORD limitMs) {
    const bool ended = thread && WaitForSingleObject(thread, limitMs) == WAIT_OBJECT_0;
    if (thread) CloseHandle(thread);
    thread = nullptr;
    return ended;
  }
};

// The marker files that the test build of the surrogate reads beside itself.
void PutMarker(const wchar_t* name) {
  HANDLE h = CreateFileW((BinDir() + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
bool MarkerThere(const wchar_t* name) {
  return GetFileAttributesW((BinDir() + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// How long a bounded call into a surrogate that never answers may take: its
// bound, the ending of the surrogate, and a margin for a loaded machine.
constexpr DWORD kBoundedCallMs = kKvSurrogateAnswerMs + 15000;
// How long one that is let go may take: a second bound for the ended
// surrogate's call to come back, and the margin.
constexpr DWORD kLetGoCallMs = 2 * kKvSurrogateAnswerMs + 15000;

// After `call` into a surrogate that never answered (named `what`, waited for
// up to a let-go call's time and more): it failed as given up on within its
// bound, the surrogate was ended, the access mutex of `key` is free, and the
// next open of `mp4` connects anew and reads `expected`.
void ExpectGivenUpAndNextOpenReads(BoundedCall* call, const char* what, CKvDizuVOManager* m, const std::wstring& key,
                                   const std::wstring& mp4, const std::vector<BYTE>& expected) {
  const bool back = call->Wait(kLetGoCallMs + 30000);
  if (!back) KillSurrogates();
  ASSERT_TRUE(back) << what << " did not come back";
  EXPECT_EQ(call->hr.load(), RPC_E_TIMEOUT) << std::hex << call->hr.load();
  EXPECT_LE(call->took.load(), kBoundedCallMs);
  EXPECT_EQ(SurrogateCount(), 0) << "the surrogate that did not answer was ended";
  EXPECT_TRUE(AccessMutexFree(key));
  Audio again;
  ASSERT_EQ(OpenAudio(m, mp4, &again), S_OK);
  EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), m->SurrogateProcessId());
  std::vector<BYTE> got;
  ASSERT_EQ(Read(again.audio, 0, 4096, again.blockAlign, &got), S_OK);
  EXPECT_TRUE(got == expected);
}

}  // namespace

// Run in a copy of this program beside the surrogate build that stops
// answering at the first call on a reader class object once a marker lies
// beside it (see UnansweredConnection); skipped otherwise. The surrogate
// freezes in a call that no earlier bound covered: the questions a class
// object's first load asks it after making it, and a reader's check of a
// path. The call fails within its bound, the frozen surrogate is ended, the
// access mutex is free, and the next open reads as the first read.
TEST(SurrogateChild, ASurrogateThatNeverAnswersFailsEachBoundedCall) {
  if (!GetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr, 0)) GTEST_SKIP() << "run by UnansweredConnection";
  SurrogateWatch watch;  // no surrogate's id is given out again meanwhile
  const std::wstring mp4 = FixtureDir() + L"aac.mp4";
  struct Case {
    const char* name;
    bool freshLoad;  // the class object is made anew (its surrogate was killed) in the frozen call
    std::function<HRESULT(CKvDizuVOManager*)> call;
  } cases[] = {
      {"an open whose first load asks the new class object", true,
       [&](CKvDizuVOManager* m) {
         Audio a;
         return OpenAudio(m, mp4, &a);
       }},
      {"a reader's check of a path", false,
       [&](CKvDizuVOManager* m) {
         int index = -1;
         return m->FindReaderForPath(mp4.c_str(), &index);
       }},
  };
  const std::wstring key = L"Vog\\SurrogateTest\\NeverAnswers";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKvDizuVOManager* m = MakeManager(key, true);
    ASSERT_NE(m, nullptr);
    std::vector<BYTE> expected;
    {
      Audio first;
      ASSERT_EQ(OpenAudio(m, mp4, &first), S_OK);
      ASSERT_EQ(Read(first.audio, 0, 4096, first.blockAlign, &expected), S_OK);
    }
    if (c.freshLoad) {
      HANDLE killed = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, m->SurrogateProcessId());
      ASSERT_NE(killed, nullptr);
      TerminateProcess(killed, 9);
      WaitForSingleObject(killed, 5000);
      CloseHandle(killed);
    }
    PutMarker(L"freeze-reader");
    BoundedCall call;
    call.Start([&] { return c.call(m); });
    ExpectGivenUpAndNextOpenReads(&call, "the call", m, key, mp4, expected);
    EXPECT_FALSE(MarkerThere(L"freeze-reader")) << "the surrogate was not asked";
    if (HasFatalFailure()) return;
    Close(m);
    EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
    DeleteFileW((BinDir() + L"freeze-reader").c_str());
  }
}

// Run in a copy of this program like the last (see ConnectionLetGo);
// skipped otherwise. A connection that does not come back even once the
// surrogate it dialled was ended: the surrogate started is one that never
// registers, and the fallback id is held by another surrogate that takes the
// connection and never answers it. The open (the first load of the reader's
// class object) is let go within two bounds, and leaves nothing that holds up
// or misdirects what comes later: the access mutex is free, the next open's
// surrogate that never answers is the one ended (also when the connection
// let go comes back meanwhile), and the one after that reads as in process.
TEST(SurrogateChild, AConnectionLetGoLeavesNothingBehind) {
  if (!GetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr, 0)) GTEST_SKIP() << "run by ConnectionLetGo";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SurrogateWatch watch;
  const std::wstring mp4 = FixtureDir() + L"aac.mp4";
  const std::wstring key = L"Vog\\SurrogateTest\\LetGo";
  const std::wstring surrogateExe = BinDir() + kKvSurrogateExeName;
  std::vector<BYTE> expected;
  {
    CKvDizuVOManager* in = MakeManager(key + L"In", false);
    ASSERT_NE(in, nullptr);
    Audio direct;
    ASSERT_EQ(OpenAudio(in, mp4, &direct), S_OK);
    ASSERT_EQ(Read(direct.audio, 0, 4096, direct.blockAlign, &expected), S_OK);
    direct.Reset();
    Close(in);
  }
  // Registered, with no class object made yet, and let go of the surrogate
  // (which ends, taking back its registrations).
  CKvDizuVOManager* m = MakeManager(key, true, nullptr, nullptr, false);
  ASSERT_NE(m, nullptr);
  m->DisconnectSurrogate();
  ASSERT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));

  // The next surrogate never registers; another takes the fallback id and
  // will leave the connection unanswered.
  ASSERT_TRUE(CopyBinFile(L"silent_surrogate.exe", surrogateExe));
  ASSERT_TRUE(CopyBinFile(L"hung_surrogate.exe", BinDir() + L"other_surrogate.exe"));
  std::wstring command = L"\"" + BinDir() + L"other_surrogate.exe\" /Embedding";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION other = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &other));
  CloseHandle(other.hThread);
  // Held until the end, so that the other surrogate stays (it ends once no
  // host holds it).
  IUnknown* held = nullptr;
  CLSID otherId = CLSID_KvSurrogateManagerFallback;
  otherId.Data1 ^= other.dwProcessId;
  for (int i = 0; i < 300 && !held; ++i)
    if (FAILED(CoCreateInstance(otherId, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&held))))
      Sleep(100);
  ASSERT_NE(held, nullptr) << "the other surrogate did not register";
  PutMarker(L"hang-next");

  BoundedCall letGo;
  letGo.Start([&] {
    Audio a;
    return OpenAudio(m, mp4, &a);
  });
  bool back = letGo.Wait(kLetGoCallMs + 30000);
  if (!back) TerminateProcess(other.hProcess, 9);
  ASSERT_TRUE(back) << "the open did not come back";
  EXPECT_FALSE(MarkerThere(L"hang-next")) << "the other surrogate was not dialled";
  EXPECT_EQ(letGo.hr.load(), RPC_E_TIMEOUT) << std::hex << letGo.hr.load();
  EXPECT_LE(letGo.took.load(), kLetGoCallMs);
  EXPECT_TRUE(AccessMutexFree(key)) << "the connection let go holds the access mutex";

  // The next surrogate takes the connection and never answers; meanwhile the
  // connection let go comes back (the other surrogate is ended).
  ASSERT_TRUE(CopyBinFile(L"hung_surrogate.exe", surrogateExe));
  PutMarker(L"hang-next");
  BoundedCall unanswered;
  unanswered.Start([&] {
    Audio a;
    return OpenAudio(m, mp4, &a);
  });
  for (int i = 0; i < 200 && MarkerThere(L"hang-next"); ++i) Sleep(100);
  EXPECT_FALSE(MarkerThere(L"hang-next")) << "the next open did not dial";
  const LONG users = KvFio_SurrogateUserCount();
  TerminateProcess(other.hProcess, 9);
  WaitForSingleObject(other.hProcess, 5000);
  for (int i = 0; i < 100 && KvFio_SurrogateUserCount() == users; ++i) Sleep(100);
  EXPECT_EQ(KvFio_SurrogateUserCount(), users - 1) << "the connection let go did not come back";
  EXPECT_NE(KVDizuVO_GetSurrogateProcessID(), 0u) << "the connection let go forgot the surrogate a newer one started";
  ExpectGivenUpAndNextOpenReads(&unanswered, "the open of the surrogate that never answers", m, key, mp4, expected);
  if (HasFatalFailure()) return;
  Close(m);
  EXPECT_EQ(KvFio_SurrogateUserCount(), 0);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
  held->Release();
  CloseHandle(other.hProcess);
  CoUninitialize();
}

namespace {
// Runs `children` in a copy of this program in `folder` beside the surrogate
// build that leaves calls unanswered (each child waits out a bound or two).
void RunHungChildren(const wchar_t* folder, const wchar_t* children, DWORD limitMs) {
  const std::wstring dir = ScratchFolder(folder);
  ASSERT_TRUE(CopyBinFile(L"kvsurrogate_tests.exe", dir + L"host.exe"));
  ASSERT_TRUE(CopyBinFile(L"hung_surrogate.exe", dir + kKvSurrogateExeName));
  ASSERT_TRUE(CopyBinFile(L"vogaac2.dll", dir + L"vogaac2.dll"));
  std::string output;
  const int code = RunChild(dir, children, &output, limitMs);
  if (code < 0) KillSurrogates();
  EXPECT_EQ(code, 0) << "the child's checks failed:\n" << output;
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}
}  // namespace

TEST_F(Surrogate, UnansweredConnection) {
  RunHungChildren(L"hung-surrogate",
                  L"SurrogateChild.AnUnansweredConnection*:SurrogateChild.ASurrogateThatNeverAnswers*",
                  7 * kKvSurrogateAnswerMs);
}

// In a Wine session of its own: a killed surrogate's fallback registration,
// which outlives it in the session, would take the place of the one that
// takes the connection and hangs.
TEST_F(Surrogate, ConnectionLetGo) {
  RunHungChildren(L"letgo-surrogate", L"SurrogateChild.AConnectionLetGo*", 6 * kKvSurrogateAnswerMs);
}

TEST_F(Surrogate, NothingIsLeftBehind) {
  // Handles the first round may keep for the life of the process (COM's own)
  // are counted after it; further rounds must not add any.
  const std::wstring key = L"Vog\\SurrogateTest\\Leaks";
  DWORD handles[2] = {};
  for (int round = 0; round < 4; ++round) {
    std::string surrogates;
    CKvDizuVOManager* m = MakeManager(key, true, &surrogates);
    ASSERT_NE(m, nullptr);
    {
      Audio remote;
      ASSERT_EQ(OpenAudio(m, mp4_, &remote), S_OK) << surrogates;
      std::vector<BYTE> got;
      ASSERT_EQ(Read(remote.audio, 0, 2048, remote.blockAlign, &got), S_OK);
    }
    EXPECT_TRUE(MutexExists(key));
    Close(m);
    EXPECT_FALSE(MutexExists(key)) << "the access mutex is gone with the manager";
    EXPECT_EQ(KvFio_SurrogateUserCount(), 0);
    EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), 0u);
    ASSERT_TRUE(WaitForNoSurrogate(kSurrogateEndMs)) << "round " << round;
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    if (round == 0) handles[0] = count;
    handles[1] = count;
  }
  EXPECT_LE(handles[1], handles[0] + 2) << "handles grow with every round: " << handles[0] << " -> " << handles[1];
  // The host's exceptions still work once COM let go of the proxy DLL: debug
  // output is raised as one (a handler left in an unloaded DLL ended the
  // process here, half-way, so that it never finished).
  OutputDebugStringW(L"surrogate rounds done\n");
}

// The optional error-report module (a stand-in loaded here) is told of the
// surrogate this process starts, by its process id, and told again when the
// last manager lets go of it.
TEST_F(Surrogate, TheErrorReportModuleWatchesTheSurrogate) {
  HMODULE report = LoadLibraryW((BinDir() + L"ErrorReport.dll").c_str());
  ASSERT_NE(report, nullptr);
  typedef void(__stdcall * Calls)(LONG*, DWORD*, LONG*, DWORD*);
  auto calls = reinterpret_cast<Calls>(reinterpret_cast<void*>(GetProcAddress(report, "ErrorReportCalls")));
  ASSERT_NE(calls, nullptr);
  LONG starts = 0, stops = 0;
  DWORD started[8] = {}, stopped[8] = {};
  std::string surrogates;
  CKvDizuVOManager* m = MakeManager(L"Vog\\SurrogateTest\\ErrorReport", true, &surrogates);
  ASSERT_NE(m, nullptr);
  DWORD surrogate = 0;
  {
    Audio remote;
    ASSERT_EQ(OpenAudio(m, mp4_, &remote), S_OK) << surrogates;
    surrogate = KVDizuVO_GetSurrogateProcessID();
    ASSERT_NE(surrogate, 0u);
    calls(&starts, started, &stops, stopped);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(started[0], surrogate);
    EXPECT_EQ(stops, 0);
  }
  Close(m);
  calls(&starts, started, &stops, stopped);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(stopped[0], surrogate);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
  FreeLibrary(report);
}

TEST_F(Surrogate, ARenderOutOfProcessWritesTheBytesOfTheRenderInProcess) {
  const std::wstring dir = ScratchFolder(L"surrogate-render");
  // An AAC-LC and an HE-AAC preset; first in process, then out of process.
  const int presets[2] = {0, 9};
  Sink inSinks[2], outSinks[2];
  std::vector<BYTE> inTemplates[2];
  CKvDizuVOManager* in = MakeManager(L"Vog\\SurrogateTest\\RenderIn", false);
  ASSERT_NE(in, nullptr);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(RenderThrough(in, presets[i], dir + L"in" + std::to_wstring(presets[i]) + L".m4a", &inSinks[i],
                            &inTemplates[i]),
              S_OK);
  Close(in);
  CKvDizuVOManager* out = MakeManager(L"Vog\\SurrogateTest\\Render", true);
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 2; ++i) {
    const int preset = presets[i];
    SCOPED_TRACE("preset " + std::to_string(preset));
    const std::wstring inPath = dir + L"in" + std::to_wstring(preset) + L".m4a";
    const std::wstring outPath = dir + L"out" + std::to_wstring(preset) + L".m4a";
    Sink& inSink = inSinks[i];
    Sink& outSink = outSinks[i];
    const std::vector<BYTE>& inTemplate = inTemplates[i];
    std::vector<BYTE> outTemplate;
    ASSERT_EQ(RenderThrough(out, preset, outPath, &outSink, &outTemplate), S_OK);
    EXPECT_EQ(KvFio_RecordAt(out->Plugins(), 0)->state & KVFIO_PLUGIN_IN_SURROGATE, KVFIO_PLUGIN_IN_SURROGATE);
    ASSERT_FALSE(inTemplate.empty());
    EXPECT_TRUE(outTemplate == inTemplate) << "the templates cross whole, both ways";
    const std::vector<BYTE> expected = FileBytes(inPath);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(WithoutTimes(FileBytes(outPath)) == WithoutTimes(expected))
        << "the same file, byte for byte but for the times it was made";
    // The host's sink heard the render from the other process as it hears
    // one in its own.
    EXPECT_EQ(outSink.begins.load(), 1);
    EXPECT_EQ(outSink.total.load(), inSink.total.load());
    EXPECT_EQ(outSink.positions.load(), inSink.positions.load());
    EXPECT_EQ(outSink.last.load(), inSink.last.load());
  }
  EXPECT_EQ(FolderFiles(dir).size(), 4u) << "the renders left no temporary file";
  Close(out);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

TEST_F(Surrogate, ARenderCancelledOrCutOffFailsCleanly) {
  const std::wstring dir = ScratchFolder(L"surrogate-render-fail");
  CKvDizuVOManager* m = MakeManager(L"Vog\\SurrogateTest\\RenderFail", true);
  ASSERT_NE(m, nullptr);
  const std::wstring whole = dir + L"whole.m4a";
  Sink wholeSink;
  ASSERT_EQ(RenderThrough(m, 0, whole, &wholeSink, nullptr), S_OK);
  const std::vector<BYTE> expected = FileBytes(whole);
  ASSERT_FALSE(expected.empty());
  ASSERT_GT(wholeSink.positions.load(), 4);

  struct Case {
    const char* name;
    bool kill;  // the surrogate is killed at the third progress call; else the host cancels there
  } cases[] = {{"cancelled by the host", false}, {"surrogate killed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring target = dir + L"cut.m4a";
    const DWORD surrogate = m->SurrogateProcessId();
    ASSERT_NE(surrogate, 0u);
    Sink sink;
    std::atomic<DWORD> actedAt{0};
    if (c.kill) {
      sink.actAt = 3;
      sink.act = [&] {
        // The time of the kill, taken before it: the progress call runs on a
        // thread of its own, and the render may come back before that thread
        // is through the kill's wait (under load it did, and the check read
        // the time as 0).
        actedAt = GetTickCount();
        Kill(surrogate);
      };
    } else {
      sink.cancelAt = 3;
    }
    std::atomic<HRESULT> result{E_PENDING};
    std::atomic<DWORD> endedAt{0};
    Body body{[&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      result = RenderThrough(m, 0, target, &sink, nullptr);
      endedAt = GetTickCount();
      CoUninitialize();
    }};
    HANDLE h = StartThread(&body);
    ASSERT_NE(h, nullptr);
    const bool ended = WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
    if (!ended) KillSurrogates();
    ASSERT_TRUE(ended) << "the render did not come back";
    CloseHandle(h);
    EXPECT_TRUE(FAILED(result.load())) << std::hex << result.load();
    if (c.kill) {
      EXPECT_TRUE(KvFio_IsProcessGone(result.load())) << std::hex << result.load();
      EXPECT_LE(endedAt.load() - actedAt.load(), kFailureBoundMs);
    } else {
      EXPECT_EQ(sink.positions.load(), 3) << "the render stops at the cancel";
    }
    EXPECT_FALSE(Exists(target));
    const std::vector<std::wstring> left = FolderFiles(dir);
    EXPECT_EQ(left.size(), 1u) << "a temporary file is left beside the target";
    // The next render is whole (in a new surrogate after the kill).
    Sink again;
    ASSERT_EQ(RenderThrough(m, 0, target, &again, nullptr), S_OK);
    EXPECT_TRUE(WithoutTimes(FileBytes(target)) == WithoutTimes(expected));
    if (c.kill) EXPECT_NE(m->SurrogateProcessId(), surrogate);
    else EXPECT_EQ(m->SurrogateProcessId(), surrogate) << "a cancel leaves the surrogate serving";
    DeleteFileW(target.c_str());
  }
  Close(m);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

// The first manager of a thread ends the thread's apartment when it shuts
// down; the second then lets go of the surrogate from its worker thread.
TEST_F(Surrogate, TwoManagersShareOneSurrogateAndLeaveNothingBehind) {
  // Two managers of one host with one application key (one access mutex).
  const std::wstring key = L"Vog\\SurrogateTest\\Two";
  const LONG users = KvFio_SurrogateUserCount();
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  std::string surrogates;
  CKvDizuVOManager* first = MakeManager(key, true, &surrogates);
  ASSERT_NE(first, nullptr);
  CKvDizuVOManager* second = MakeManager(key, true);
  ASSERT_NE(second, nullptr);
  const DWORD surrogate = KVDizuVO_GetSurrogateProcessID();
  ASSERT_NE(surrogate, 0u) << surrogates;
  EXPECT_EQ(first->SurrogateProcessId(), surrogate);
  EXPECT_EQ(second->SurrogateProcessId(), surrogate);
  EXPECT_EQ(SurrogateCount(), 1) << "the second manager starts no surrogate of its own";
  EXPECT_EQ(KvFio_SurrogateUserCount(), users + 2);
  std::vector<BYTE> expected;
  {
    Audio a, b;
    ASSERT_EQ(OpenAudio(first, mp4_, &a), S_OK) << surrogates;
    ASSERT_EQ(OpenAudio(second, mp4_, &b), S_OK);
    std::vector<BYTE> got;
    ASSERT_EQ(Read(a.audio, 0, 4096, a.blockAlign, &expected), S_OK);
    ASSERT_EQ(Read(b.audio, 0, 4096, b.blockAlign, &got), S_OK);
    EXPECT_TRUE(got == expected);
  }
  // The first lets go: the surrogate serves the second on.
  Close(first);
  EXPECT_EQ(KvFio_SurrogateUserCount(), users + 1);
  EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), surrogate);
  EXPECT_TRUE(MutexExists(key)) << "the second manager still holds the access mutex";
  Sleep(3000);  // longer than the surrogate's idle time
  EXPECT_EQ(SurrogateCount(), 1) << "the surrogate ended while a manager still held it";
  {
    Audio b;
    ASSERT_EQ(OpenAudio(second, mp4_, &b), S_OK);
    EXPECT_EQ(second->SurrogateProcessId(), surrogate);
    std::vector<BYTE> got;
    ASSERT_EQ(Read(b.audio, 0, 4096, b.blockAlign, &got), S_OK);
    EXPECT_TRUE(got == expected);
  }
  Close(second);
  EXPECT_EQ(KvFio_SurrogateUserCount(), users);
  EXPECT_EQ(KVDizuVO_GetSurrogateProcessID(), 0u);
  EXPECT_FALSE(MutexExists(key));
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
  DWORD after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &after);
  EXPECT_LE(after, handles + 8) << "handles before " << handles << ", after " << after;
}

namespace {
// A manager that counts its destructions.
class CountedManager final : public CKvDizuVOManager {
 public:
  explicit CountedManager(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~CountedManager() override { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};
}  // namespace

// Two managers of one thread, the second released without a shut-down: in
// either order it is destroyed once, and lets go of the surrogate (which then
// ends). Released after the first shut down, it finds the thread out of COM
// (the first ended the apartment both used) and lets go from its worker
// thread.
TEST_F(Surrogate, AManagerReleasedWithoutAShutDownIsDestroyedOnce) {
  struct Case {
    const char* name;
    bool firstShutsDownBefore;  // the thread has left COM when the second is released
  } cases[] = {{"after the thread left COM", true}, {"while the thread is in COM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LONG users = KvFio_SurrogateUserCount();
    std::atomic<int> destroyed{0};
    std::atomic<ULONG> lastCount{~0u};
    std::vector<BYTE> got;
    std::atomic<DWORD> blockAlign{0};
    Body body{[&] {
      CKvDizuVOManager* first = MakeManager(L"Vog\\SurrogateTest\\OnceFirst", true);
      CKvDizuVOManager* second = MakeManager(L"Vog\\SurrogateTest\\Once", true, nullptr, new CountedManager(&destroyed));
      if (!first || !second) return;
      {
        Audio a;
        if (SUCCEEDED(OpenAudio(second, mp4_, &a))) Read(a.audio, 0, 1024, a.blockAlign, &got);
        blockAlign = a.blockAlign;
      }
      if (c.firstShutsDownBefore) Close(first);
      lastCount = second->Release();
      if (!c.firstShutsDownBefore) Close(first);
    }};
    HANDLE h = StartThread(&body);
    ASSERT_NE(h, nullptr);
    const bool ended = WaitForSingleObject(h, 2 * kKvSurrogateAnswerMs) == WAIT_OBJECT_0;
    CloseHandle(h);
    if (!ended) KillSurrogates();
    ASSERT_TRUE(ended) << "the release did not come back";
    EXPECT_EQ(got.size(), 1024u * blockAlign.load()) << "the second manager read through the surrogate";
    EXPECT_EQ(lastCount.load(), 0u);
    EXPECT_EQ(destroyed.load(), 1) << "the manager was destroyed " << destroyed.load() << " times";
    EXPECT_EQ(KvFio_SurrogateUserCount(), users);
    EXPECT_FALSE(MutexExists(L"Vog\\SurrogateTest\\Once"));
    EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs)) << "the surrogate was not let go";
  }
}

TEST_F(Surrogate, TemplateEditsOfAnOutOfProcessRendererGoToTheSurrogate) {
  struct Edit {
    HRESULT hr = E_PENDING;
    DWORD flags = 0x7;
    tagKVTEMPLATExV2* result = nullptr;
  };
  auto edit = [](CKvDizuVOManager* m, Edit* e) {
    IKvRenderFileClass* cls = nullptr;
    ASSERT_EQ(m->GetRendererClass(&cls, &kAacRenderer), S_OK);
    tagKVTEMPLATExV2* current = nullptr;
    ASSERT_EQ(cls->GetTemplate(&current, 1), S_OK);
    const DWORD placement[7] = {1, 2, 3, 4, 5, 6, 7};
    e->result = reinterpret_cast<tagKVTEMPLATExV2*>(1);
    e->hr = m->EditTemplate(nullptr, cls, 0, placement, &e->flags, nullptr, current, &e->result);
    std::free(current);
    cls->Release();
  };
  Edit local, remote;
  CKvDizuVOManager* in = MakeManager(L"Vog\\SurrogateTest\\EditIn", false);
  ASSERT_NE(in, nullptr);
  edit(in, &local);
  Close(in);
  CKvDizuVOManager* out = MakeManager(L"Vog\\SurrogateTest\\Edit", true);
  ASSERT_NE(out, nullptr);
  edit(out, &remote);
  // Without an owner window the editor refuses the edit: its answer comes back
  // from the surrogate as it does in process.
  EXPECT_EQ(local.hr, E_INVALIDARG);
  EXPECT_EQ(remote.hr, local.hr);
  EXPECT_EQ(remote.flags, local.flags);
  EXPECT_EQ(local.result, nullptr);
  EXPECT_EQ(remote.result, nullptr);
  // The edit is the surrogate's: with the surrogate gone it fails as a lost
  // connection, not with the editor's answer.
  ASSERT_TRUE(Kill(out->SurrogateProcessId()));
  IKvRenderFileClass* cls = nullptr;
  KvFioPluginRecord* record = KvFio_RecordAt(out->Plugins(), 0);
  ASSERT_NE(record->renderer.classObject, nullptr);
  ASSERT_EQ(record->renderer.classObject->QueryInterface(IID_IKvRenderFileClass, reinterpret_cast<void**>(&cls)),
            S_OK);
  tagKVTEMPLATExV2* result = nullptr;
  DWORD flags = 0;
  HRESULT hr = out->EditTemplate(nullptr, cls, 0, nullptr, &flags, nullptr, nullptr, &result);
  EXPECT_TRUE(KvFio_IsProcessGone(hr)) << std::hex << hr;
  EXPECT_EQ(result, nullptr);
  cls->Release();
  Close(out);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

// Run in a copy of this program beside a surrogate that registers only after
// 300 ms and only under its per-process id (see the next test); skipped
// otherwise.
TEST(SurrogateChild, ASurrogateThatRegistersLateIsFoundByTheTries) {
  if (!GetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr, 0)) GTEST_SKIP() << "run by RegistersLate";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CKvDizuVOManager* m = new CKvDizuVOManager();
  ASSERT_EQ(m->Initialize(0, L"Vog\\SurrogateTest\\LateChild"), S_OK);
  const LONG users = KvFio_SurrogateUserCount();
  const DWORD start = GetTickCount();
  HRESULT hr = m->ConnectSurrogate();
  const DWORD took = GetTickCount() - start;
  ASSERT_EQ(hr, S_OK) << std::hex << hr;
  EXPECT_GE(took, 300u) << "the class was there before it registered";
  EXPECT_LE(took, 10000u);
  EXPECT_EQ(KvFio_SurrogateUserCount(), users + 1);
  IKvSurrogateManager* link = nullptr;
  ASSERT_EQ(m->GetSurrogateManager(&link), S_OK);
  DWORD id = 0;
  EXPECT_EQ(link->GetProcessId(&id), S_OK);
  link->Release();
  EXPECT_EQ(id, KVDizuVO_GetSurrogateProcessID()) << "the surrogate this host started answered";
  EXPECT_EQ(SurrogateCount(), 1);
  m->Shutdown();
  m->Release();
  EXPECT_EQ(KvFio_SurrogateUserCount(), users);
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
  CoUninitialize();
}

TEST_F(Surrogate, RegistersLate) {
  const std::wstring dir = ScratchFolder(L"late-surrogate");
  ASSERT_TRUE(CopyBinFile(L"kvsurrogate_tests.exe", dir + L"host.exe"));
  ASSERT_TRUE(CopyBinFile(L"late_surrogate.exe", dir + kKvSurrogateExeName));
  ASSERT_TRUE(CopyBinFile(L"vogaac2.dll", dir + L"vogaac2.dll"));
  std::string output;
  const int code = RunChild(dir, L"SurrogateChild.ASurrogateThatRegistersLate*", &output);
  if (code < 0) KillSurrogates();
  EXPECT_EQ(code, 0) << "the child's checks failed:\n" << output;
  EXPECT_TRUE(WaitForNoSurrogate(kSurrogateEndMs));
}

// Run in a copy of this program beside the surrogate program (see the next
// test); skipped otherwise. It connects, says which surrogate serves it, and
// ends at once with code 3, shutting nothing down, as a host that crashes.
TEST(SurrogateChild, AHostThatEndsWithoutShuttingDown) {
  if (!GetEnvironmentVariableW(L"VOG_SURROGATE_CHILD", nullptr, 0)) GTEST_SKIP() << "run by ASurrogateEndsWithAHostThatDies";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CKvDizuVOManager* m = new CKvDizuVOManager();
  ASSERT_EQ(m->Initialize(0, L"Vog\\SurrogateTest\\HostGone"), S_OK);
  ASSERT_EQ(m->ConnectSurrogate(), S_OK);
  ASSERT_NE(KVDizuVO_GetSurrogateProcessID(), 0u);
  printf("surrogate %lu\n", static_cast<unsigned long>(KVDizuVO_GetSurrogateProcessID()));
  fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
}

TEST_F(Surrogate, ASurrogateEndsWithAHostThatDies) {
  const std::wstring dir = ScratchFolder(L"host-gone");
  ASSERT_TRUE(CopyBinFile(L"kvsurrogate_tests.exe", dir + L"host.exe"));
  ASSERT_TRUE(CopyBinFile(kKvSurrogateExeName, dir + kKvSurrogateExeName));
  ASSERT_TRUE(CopyBinFile(L"vogaac2.dll", dir + L"vogaac2.dll"));
  std::string output;
  const int code = RunChild(dir, L"SurrogateChild.AHostThatEndsWithoutShuttingDown", &output);
  ASSERT_EQ(code, 3) << "the child did not connect:\n" << output;
  unsigned long surrogate = 0;
  const size_t at = output.find("surrogate ");
  ASSERT_NE(at, std::string::npos) << output;
  surrogate = std::strtoul(output.c_str() + at + 10, nullptr, 10);
  ASSERT_NE(surrogate, 0ul);
  // The surrogate sees its host end and ends too: nothing is left running.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, surrogate);
  const bool ended = !h || WaitForSingleObject(h, kSurrogateEndMs) == WAIT_OBJECT_0;
  if (h) CloseHandle(h);
  if (!ended) KillSurrogates();
  EXPECT_TRUE(ended) << "the surrogate outlived its host by " << kSurrogateEndMs << " ms";
}
