// Verb "render": renders a WAV file (16-bit PCM or 32-bit float) through the
// plug-in's render class with one of its templates into an MP4 file, serving
// the samples as the host's audio stream, and prints the result.
//
//   render IN.wav OUT.m4a [--preset N] [--tag KEY=VALUE]...
//
// Each --tag is a summary field of the host's metadata (IKvReadMeta), handed
// to the render file before it renders.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host_meta.h"
#include "host_output.h"
#include "host_verbs.h"
#include "kvbyteorder.h"
#include "kvfileio.h"
#include "kvtemplate.h"
#include "standin_host.h"
#include "toolfiles.h"

// The renderer's id, as the file-IO manager learns it when it discovers the
// module: the first item of the plug-in info object that offers rendering
// (access bit 32).
HRESULT FindRendererId(PluginModule& plugin, GUID* rendererId) {
  IKvUnsharedFIOPluginInfo* info = nullptr;
  HRESULT hr = plugin.Create(CLSID_KvUnsharedFIOPluginInfo, IID_IKvUnsharedFIOPluginInfo, reinterpret_cast<void**>(&info));
  if (FAILED(hr) || !info) return FAILED(hr) ? hr : E_FAIL;
  UINT count = 0;
  hr = info->Initialize(0, 0, 0);
  if (SUCCEEDED(hr)) hr = info->GetItemCount(&count);
  HRESULT found = E_FAIL;
  for (UINT i = 0; SUCCEEDED(hr) && i < count && FAILED(found); ++i) {
    GUID id = {};
    wchar_t name[MAX_PATH] = {};
    DWORD v[8] = {};
    if (SUCCEEDED(info->GetItem(static_cast<int>(i), &id, name, MAX_PATH, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                &v[6], &v[7])) &&
        (v[0] & 32u)) {
      *rendererId = id;
      found = S_OK;
    }
  }
  info->Release();
  return FAILED(hr) ? hr : found;
}

namespace {

// The format and sample bytes of a RIFF WAVE file ("-": standard input);
// false when it is not one with PCM or float samples.
bool LoadWav(const std::wstring& path, WAVEFORMATEX& format, std::vector<BYTE>& data, std::string& why) {
  std::vector<BYTE> bytes;
  if (toolfiles::IsStandardStream(path)) {
    // A stream has no size to read ahead: taken a block at a time.
    FILE* in = toolfiles::BinaryStdin();
    BYTE block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
  } else {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) {
      why = toolfiles::WhyUnreadable(path);
      if (why.empty()) why = "cannot be opened";
      return false;
    }
    // Read in one piece, sized from the file: a vector grown block by block
    // copies the file over and over.
    if (_fseeki64(f, 0, SEEK_END) == 0) {
      const long long size = _ftelli64(f);
      if (size > 0 && static_cast<unsigned long long>(size) < (static_cast<unsigned long long>(1) << 32)) {
        bytes.resize(static_cast<size_t>(size));
        if (_fseeki64(f, 0, SEEK_SET) != 0) bytes.clear();
        bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
      }
    }
    fclose(f);
  }
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
    why = "not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false, haveData = false;
  size_t dataAt = 0, dataSize = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const BYTE* chunk = bytes.data() + at;
    const size_t size = GetLE32(chunk + 4);
    const size_t avail = bytes.size() - at - 8;
    const size_t body = size < avail ? size : avail;
    if (!std::memcmp(chunk, "fmt ", 4) && body >= 16) {
      std::memset(&format, 0, sizeof format);
      format.wFormatTag = GetLE16(chunk + 8);
      format.nChannels = GetLE16(chunk + 10);
      format.nSamplesPerSec = GetLE32(chunk + 12);
      format.nAvgBytesPerSec = GetLE32(chunk + 16);
      format.nBlockAlign = GetLE16(chunk + 20);
      format.wBitsPerSample = GetLE16(chunk + 22);
      // An extensible format names its sample kind in its sub-format.
      if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && body >= 26) format.wFormatTag = GetLE16(chunk + 8 + 24);
      haveFormat = true;
    } else if (!std::memcmp(chunk, "data", 4)) {
      dataAt = at + 8;
      dataSize = body;
      haveData = true;
    }
    at += 8 + body + (body & 1);
  }
  // The samples stay in the file's buffer, moved to its front.
  if (haveData) {
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dataAt));
    bytes.resize(dataSize);
    data.swap(bytes);
  }
  const bool pcm16 = format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16;
  const bool float32 = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32;
  if (!haveFormat || !haveData || !(pcm16 || float32) || format.nChannels < 1 || format.nChannels > 2 ||
      format.nSamplesPerSec == 0) {
    why = "needs 16-bit PCM or 32-bit float samples, one or two channels";
    return false;
  }
  format.nBlockAlign = WORD(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  data.resize(data.size() / format.nBlockAlign * format.nBlockAlign);
  return true;
}

}  // namespace

int RunRenderVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  std::vector<std::wstring> paths;
  long long preset = 0;
  SummaryFields tags;
  for (int i = 0; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::wcscmp(argv[i], L"--tag") == 0 && hasValue) {
      if (!AddTagArgument("render", argv[++i], tags)) return 2;
    } else if (std::wcscmp(argv[i], L"--preset") == 0 && hasValue) {
      // The template's number; whether the class has it, GetTemplate says.
      const std::string why = toolfiles::ParseOptionNumber(argv[i], argv[i + 1], 0, 0x7FFFFFFF, &preset);
      ++i;
      if (!why.empty()) {
        std::fprintf(stderr, "host: render: %s: a template number\n", why.c_str());
        return 2;
      }
    } else if (std::wcscmp(argv[i], L"--preset") == 0 || std::wcscmp(argv[i], L"--tag") == 0) {
      std::fprintf(stderr, "host: render: %s needs a value (%s)\n", ToUtf8(argv[i]).c_str(),
                   std::wcscmp(argv[i], L"--tag") == 0 ? "KEY=VALUE" : "a template number");
      return 2;
    } else if (argv[i][0] == L'-' && argv[i][1] != 0) {
      std::fprintf(stderr, "host: render: unknown option %s\n", ToUtf8(argv[i]).c_str());
      return 2;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: host render IN.wav OUT.m4a [--preset N] [--tag KEY=VALUE]...\n");
    return 2;
  }
  // Refused before anything is read or rendered: an MP4 file cannot be
  // streamed, a render into its own source would replace it, and an output
  // no file can be written at (a folder, a missing or read-only folder, a
  // read-only file) would fail only once everything is rendered.
  if (toolfiles::RefuseStreamedMp4("host: render", paths[1])) return 2;
  if (toolfiles::RefuseOutput("host: render", paths[0], paths[1])) return 2;
  WAVEFORMATEX format;
  std::vector<BYTE> data;
  std::string why;
  if (!LoadWav(paths[0], format, data, why)) {
    std::fprintf(stderr, "host: render: %s: %s\n", ToUtf8(paths[0]).c_str(), why.c_str());
    return 1;
  }
  GUID rendererId = {};
  HRESULT hr = FindRendererId(plugin, &rendererId);
  if (FAILED(hr)) {
    std::fprintf(stderr, "host: the plug-in offers no renderer: %s\n", FormatResult(hr).c_str());
    return 1;
  }
  IKvRenderFileClass* cls = nullptr;
  hr = plugin.Create(rendererId, IID_IKvRenderFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) {
    std::fprintf(stderr, "host: creating the render class failed: %s\n", FormatResult(hr).c_str());
    return 1;
  }
  tagKVTEMPLATExV2* t = nullptr;
  hr = cls->GetTemplate(&t, DWORD(preset));
  if (hr != S_OK || !t) {
    std::fprintf(stderr, "host: render: no template %lld: %s\n", preset, FormatResult(hr).c_str());
    cls->Release();
    return 1;
  }
  const std::string name = ToUtf8(KvFio_GetTemplateName(t));
  const LONGLONG frames = LONGLONG(data.size() / format.nBlockAlign);
  StandInStream stream(std::move(data), format);
  IKvReadStream* source = &stream;
  IKvRenderFile* file = nullptr;
  hr = cls->CreateRenderFile(&file, paths[1].c_str(), 1, &source, t);
  std::free(t);
  if (SUCCEEDED(hr) && file) {
    ProgressSink sink;
    if (!tags.empty()) {
      HostSummaryMeta* meta = new HostSummaryMeta(std::move(tags));
      hr = file->SetSourceMeta(meta);
      meta->Release();
    }
    if (SUCCEEDED(hr)) hr = file->Render(&sink);
    file->ReleaseSources();
    file->Release();
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  cls->Release();
  if (FAILED(hr)) {
    std::fprintf(stderr, "host: render with template %lld (%s) failed: %s\n", preset, name.c_str(),
                 FormatResult(hr).c_str());
    // The cause in words, then what the module's error handler holds.
    std::string cause = toolfiles::ResultText(hr);
    if (cause.compare(0, 2, "0x") == 0 || hr == E_FAIL) {
      const std::string why = toolfiles::WhyUnwritable(paths[1]);
      if (!why.empty()) cause = why + " (" + FormatResult(hr) + ")";
    }
    std::fprintf(stderr, "host: render: %s: %s\n", ToUtf8(paths[1]).c_str(), cause.c_str());
    const std::wstring details = plugin.ErrorDetails();
    std::fprintf(stderr, "host: error handler: %s\n",
                 details.empty() ? "(no details held)" : ToUtf8(details).c_str());
    return 1;
  }
  std::printf("rendered %lld frames (%u Hz, %u channels) with template %lld (%s) into %s\n", frames,
              unsigned(format.nSamplesPerSec), unsigned(format.nChannels), preset, name.c_str(),
              ToUtf8(paths[1]).c_str());
  return 0;
}
