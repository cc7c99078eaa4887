// Verb "render": renders a WAV file (16-bit PCM or 32-bit float) through the
// plug-in's render class with one of its templates into an MP4 file, serving
// the samples as the host's audio stream, and prints the result.
//
//   render IN.wav OUT.m4a [--preset N] [--tag KEY=VALUE]...
//
// Each --tag is a summary field of the host's metadata (IKvReadMeta), handed
// to the render file before it renders. --preset names one of the render
// class's templates (GetTemplateCount of them, from 0); a number it lacks is
// refused as a usage fault. A WAV whose data chunk runs past the end of the
// file is rendered as far as it goes, and says so with a damaged input's
// status (toolstatus.h), as aacenc does.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_meta.h"
#include "host_output.h"
#include "host_verbs.h"
#include "kvfileio.h"
#include "kvtemplate.h"
#include "longpath.h"
#include "standin_host.h"
#include "toolfiles.h"
#include "toolstatus.h"
#include "toolwav.h"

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

// The format and sample bytes of a WAV file ("-": standard input) of 16-bit
// PCM or 32-bit float samples (toolwav::ReadLayout reads its chunks, as
// aacenc does); false, with why, when it is none. *layout: its chunks as
// read (whether it ends early, whether its sizes said 0). Float samples that
// are no numbers are made silence, as the renderer would: *nonFinite counts
// them, *firstNonFinite is the first's index.
bool LoadWav(const std::wstring& path, WAVEFORMATEX& format, std::vector<BYTE>& data, toolwav::Layout* loaded,
             size_t* nonFinite, size_t* firstNonFinite, std::string& why) {
  std::vector<BYTE> bytes;
  if (toolfiles::IsStandardStream(path)) {
    // A stream has no size to read ahead: taken a block at a time.
    FILE* in = toolfiles::BinaryStdin();
    BYTE block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
  } else {
    FILE* f = _wfopen(fileutil::LongPathForm(path.c_str()).c_str(), L"rb");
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
  toolwav::Layout layout;
  const char* bad = toolwav::ReadLayout(
      bytes.size(),
      [&bytes](uint64_t pos, void* to, size_t count) {
        const size_t n = pos < bytes.size() ? std::min<size_t>(count, size_t(bytes.size() - pos)) : 0;
        if (n) std::memcpy(to, bytes.data() + pos, n);
        return n;
      },
      &layout);
  if (bad) {
    why = bad;
    return false;
  }
  if (layout.channels > 2) {
    why = "has " + std::to_string(layout.channels) + " channels: the renderer takes one or two";
    return false;
  }
  std::memset(&format, 0, sizeof format);
  format.wFormatTag = WORD(layout.formatTag == 3 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
  format.nChannels = WORD(layout.channels);
  format.nSamplesPerSec = DWORD(layout.rate);
  format.wBitsPerSample = WORD(layout.bits);
  format.nBlockAlign = WORD(layout.FrameBytes());
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  // The samples stay in the file's buffer, moved to its front.
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataAt));
  bytes.resize(size_t(layout.frames) * layout.FrameBytes());
  *nonFinite = layout.formatTag == 3 ? toolwav::SilenceNonFinite(reinterpret_cast<float*>(bytes.data()),
                                                                  bytes.size() / 4, firstNonFinite)
                                     : 0;
  data.swap(bytes);
  *loaded = layout;
  return true;
}

// Renders `source` into `path` with the template `t` (freed here), the host's
// summary fields handed over as its metadata where there are any; the
// result of the first step that failed.
HRESULT RenderInto(IKvRenderFileClass* cls, const std::wstring& path, IKvReadStream* source,
                   tagKVTEMPLATExV2* t, const SummaryFields& tags) {
  IKvRenderFile* file = nullptr;
  HRESULT hr = cls->CreateRenderFile(&file, path.c_str(), 1, &source, t);
  std::free(t);
  if (FAILED(hr)) return hr;
  if (!file) return E_FAIL;
  ProgressSink sink;
  if (!tags.empty()) {
    HostSummaryMeta* meta = new HostSummaryMeta(tags);
    hr = file->SetSourceMeta(meta);
    meta->Release();
  }
  if (SUCCEEDED(hr)) hr = file->Render(&sink);
  file->ReleaseSources();
  file->Release();
  return hr;
}

// The fields a render into `out` would not keep, judged as "tag" judges its
// write (CompareReadBack): the fields rendered with the same template into a
// scratch file whose name ends as `out`'s does (the writer chooses the kind
// of tags by it), a tenth of a second of silence in the system's temporary
// folder, then read back; the scratch file is removed. S_OK with *kept set,
// else the failure of the scratch render.
HRESULT ProbeKeptFields(PluginModule& plugin, IKvRenderFileClass* cls, DWORD preset, const WAVEFORMATEX& format,
                        const std::wstring& out, const SummaryFields& tags, FieldsKept* kept) {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return E_FAIL;
  const size_t slash = out.find_last_of(L"\\/");
  const size_t dot = out.find_last_of(L'.');
  const std::wstring ending = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)
                                  ? out.substr(dot)
                                  : std::wstring();
  const std::wstring scratch =
      std::wstring(folder) + L"~vogfields" + std::to_wstring(GetCurrentProcessId()) + ending;
  tagKVTEMPLATExV2* t = nullptr;
  HRESULT hr = cls->GetTemplate(&t, preset);
  if (hr != S_OK || !t) return FAILED(hr) ? hr : E_FAIL;
  const size_t frames = format.nSamplesPerSec / 10 + 1;
  StandInStream stream(std::vector<BYTE>(frames * format.nBlockAlign), format);
  hr = RenderInto(cls, scratch, &stream, t, tags);
  SummaryFields back;
  if (SUCCEEDED(hr)) hr = ReadSummaryFields(plugin, scratch.c_str(), back);
  DeleteFileW(scratch.c_str());
  if (FAILED(hr)) return hr;
  *kept = CompareReadBack(tags, back);
  return S_OK;
}

}  // namespace

int RunRenderVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  std::vector<std::wstring> paths;
  bool presetGiven = false;
  std::wstring presetText;  // the template's number, checked against the render class's templates
  SummaryFields tags;
  const std::vector<VerbOption> options = {{L"--preset", "a template number"}, {L"--tag", "KEY=VALUE"}};
  if (!ParseVerbArguments("render", argc, argv, options, 2, [&](size_t k, const std::wstring& value) {
        if (k == 1) return AddTagArgument("render", value, tags);
        presetGiven = true;
        presetText = value;
        return true;
      }, &paths))
    return toolstatus::kUsage;
  // A field given an empty value is no field: a new file has none to remove.
  for (auto it = tags.begin(); it != tags.end();) it = it->second.empty() ? tags.erase(it) : it + 1;
  if (paths.size() != 2) {
    return VerbUsage("render", paths.empty() ? "two files are needed: IN.wav and OUT.m4a" : "OUT.m4a is needed after IN.wav",
                     "IN.wav OUT.m4a [--preset N] [--tag KEY=VALUE]...");
  }
  // Refused before anything is read or rendered: an MP4 file cannot be
  // streamed, a render into its own source would replace it, and an output
  // no file can be written at (a folder, a missing or read-only folder, a
  // read-only file) would fail only once everything is rendered.
  if (toolfiles::RefuseStreamedMp4("host: render", paths[1])) return toolstatus::kUsage;
  if (toolfiles::RefuseOutput("host: render", paths[0], paths[1])) return toolstatus::kBadOutput;
  GUID rendererId = {};
  HRESULT hr = FindRendererId(plugin, &rendererId);
  if (FAILED(hr)) {
    std::fprintf(stderr, "host: the plug-in offers no renderer: %s\n", FormatResult(hr).c_str());
    return toolstatus::kFailed;
  }
  IKvRenderFileClass* cls = nullptr;
  hr = plugin.Create(rendererId, IID_IKvRenderFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) {
    std::fprintf(stderr, "host: creating the render class failed: %s\n", FormatResult(hr).c_str());
    return toolstatus::kFailed;
  }
  // The templates the class has are numbered from 0; --preset names one.
  int templates = 0;
  hr = cls->GetTemplateCount(&templates);
  if (FAILED(hr) || templates <= 0) {
    std::fprintf(stderr, "host: render: the render class has no templates: %s\n", FormatResult(hr).c_str());
    cls->Release();
    return toolstatus::kFailed;
  }
  long long preset = 0;
  if (presetGiven) {
    const std::string range = "templates are numbered 0 to " + std::to_string(templates - 1);
    const std::string why =
        toolfiles::ParseOptionNumber(L"--preset", presetText, 0, templates - 1, &preset, range.c_str());
    if (!why.empty()) {
      std::fprintf(stderr, "host: render: %s\n", why.c_str());
      cls->Release();
      return toolstatus::kUsage;
    }
  }
  WAVEFORMATEX format;
  std::vector<BYTE> data;
  toolwav::Layout layout;
  size_t nonFinite = 0, firstNonFinite = 0;
  std::string why;
  if (!LoadWav(paths[0], format, data, &layout, &nonFinite, &firstNonFinite, why)) {
    std::fprintf(stderr, "host: render: %s: %s\n", ToUtf8(paths[0]).c_str(), why.c_str());
    cls->Release();
    return toolstatus::kBadInput;
  }
  // Fields the file would not keep are refused before anything is
  // rendered, in the words "tag" names them with; a field kept with another
  // value (a date the format holds as its year) is named, and rendered.
  if (!tags.empty()) {
    FieldsKept kept;
    hr = ProbeKeptFields(plugin, cls, DWORD(preset), format, paths[1], tags, &kept);
    if (SUCCEEDED(hr) && !kept.unheld.empty()) {
      std::fprintf(stderr,
                   "host: render: %s: the file's format cannot hold: %s: nothing was rendered\n",
                   ToUtf8(paths[1]).c_str(), kept.unheld.c_str());
      cls->Release();
      return toolstatus::kBadInput;
    }
    if (SUCCEEDED(hr) && !kept.other.empty())
      std::printf("the file's format keeps another value: %s\n", kept.other.c_str());
  }
  tagKVTEMPLATExV2* t = nullptr;
  hr = cls->GetTemplate(&t, DWORD(preset));
  if (hr != S_OK || !t) {
    std::fprintf(stderr, "host: render: no template %lld: %s\n", preset, FormatResult(hr).c_str());
    cls->Release();
    return toolstatus::kFailed;
  }
  const std::string name = ToUtf8(KvFio_GetTemplateName(t));
  const LONGLONG frames = LONGLONG(data.size() / format.nBlockAlign);
  const double seconds = double(frames) / format.nSamplesPerSec;
  const std::string inName = ToUtf8(paths[0]);
  if (layout.sizesZero)
    std::fprintf(stderr, "host: render: %s: %s\n", inName.c_str(), toolwav::SizesZeroText(seconds).c_str());
  if (nonFinite)
    std::fprintf(stderr, "host: render: %s: %s\n", inName.c_str(),
                 toolwav::NonFiniteText(nonFinite, double(firstNonFinite / format.nChannels) / format.nSamplesPerSec,
                                        int(firstNonFinite % format.nChannels) + 1)
                     .c_str());
  StandInStream stream(std::move(data), format);
  hr = RenderInto(cls, paths[1], &stream, t, tags);
  cls->Release();
  if (FAILED(hr)) {
    std::fprintf(stderr, "host: render with template %lld (%s) failed: %s\n", preset, name.c_str(),
                 FormatResult(hr).c_str());
    // The cause in words, then what the module's error handler holds.
    std::string cause = toolfiles::ResultText(hr);
    int status = toolstatus::OfWriteResult(hr);
    if (cause.compare(0, 2, "0x") == 0 || hr == E_FAIL) {
      const std::string why = toolfiles::WhyUnwritable(paths[1]);
      if (!why.empty()) cause = why + " (" + FormatResult(hr) + ")";
      if (!why.empty()) status = toolstatus::kBadOutput;
    }
    const std::wstring details = plugin.ErrorDetails();
    // A code with no words of its own takes the error handler's (a source
    // rate the renderer does not convert from), and a refused source names
    // the WAV rather than the output.
    if (cause.compare(0, 2, "0x") == 0 && !details.empty()) {
      std::string text = ToUtf8(details);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
      if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
      cause = text + " (" + cause + ")";
    }
    std::fprintf(stderr, "host: render: %s: %s\n", ToUtf8(paths[status == toolstatus::kBadInput ? 0 : 1]).c_str(),
                 cause.c_str());
    std::fprintf(stderr, "host: error handler: %s\n",
                 details.empty() ? "(no details held)" : ToUtf8(details).c_str());
    return status;
  }
  std::printf("rendered %lld frames (%u Hz, %u channels) with template %lld (%s) into %s\n", frames,
              unsigned(format.nSamplesPerSec), unsigned(format.nChannels), preset, name.c_str(),
              ToUtf8(paths[1]).c_str());
  if (layout.endsEarly) {
    std::fprintf(stderr, "host: render: %s: %s\n", inName.c_str(), toolwav::EndsEarlyText(seconds).c_str());
    return toolstatus::kDamagedInput;
  }
  return toolstatus::kDone;
}
