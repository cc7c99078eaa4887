// Verb "render": renders a WAV file (16-bit PCM or 32-bit float) through the
// plug-in's render class with one of its templates into an MP4 file, serving
// the samples as the host's audio stream, and prints the result.
//
//   render IN.wav OUT.m4a [--preset N] [--tag KEY=VALUE]...
//
// Each --tag is a summary field of the host's metadata (IKvReadMeta), handed
// to the render file before it renders. --preset names one of the render
// class's templates (GetTemplateCount of them, from 0); a number it lacks is
// refused as a usage fault. The WAV is read as the renderer asks for its
// samples, never held whole: an hour costs the memory of a minute. A WAV
// whose data chunk runs past the end of the file is rendered as far as it
// goes, and says so with a damaged input's status (toolstatus.h), as aacenc
// does; one whose data size gives no length is read to its end, saying so.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_fault.h"
#include "host_meta.h"
#include "host_output.h"
#include "host_verbs.h"
#include "kvfileio.h"
#include "kvrendertemp.h"
#include "kvtemplate.h"
#include "longpath.h"
#include "scratch_folder.h"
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

// The host's audio stream for a render: the samples of a WAV file ("-":
// standard input) of 16-bit PCM or 32-bit float samples, read from it as the
// plug-in's reader asks for them, so that the host's memory stays the same
// whatever the WAV's length. toolwav::ReadLayout reads its chunks, as aacenc
// does. Float samples that are no numbers are served as silence, as the
// renderer would take them, and counted.
class WavSource : public IKvReadAudioStream {
 public:
  WavSource() { std::memset(&format_, 0, sizeof format_); }
  ~WavSource() {
    if (file_ && !stream_) fclose(file_);
  }
  WavSource(const WavSource&) = delete;
  WavSource& operator=(const WavSource&) = delete;

  // Opens the WAV and reads its chunks, up to its first sample; false, with
  // why, when it is none the renderer takes.
  bool Open(const std::wstring& path, std::string& why) {
    uint64_t size = toolwav::kStreamSize;
    if (toolfiles::IsStandardStream(path)) {
      // A stream is read forward only: its chunks as they come, its samples
      // to their end.
      stream_ = true;
      file_ = toolfiles::BinaryStdin();
    } else {
      // A pipe, a device or a file of no size is refused as every tool
      // refuses such an input, before it is opened (opening a named pipe
      // waits for its writer); "-" is the road of a stream.
      why = toolfiles::WhyUnseekable(path);
      if (!why.empty()) return false;
      file_ = _wfopen(fileutil::LongPathForm(path.c_str()).c_str(), L"rb");
      if (!file_) {
        why = toolfiles::WhyUnreadable(path);
        if (why.empty()) why = "cannot be opened";
        return false;
      }
      const long long end = _fseeki64(file_, 0, SEEK_END) == 0 ? _ftelli64(file_) : -1;
      if (end < 0) {
        why = "cannot be read";
        return false;
      }
      size = uint64_t(end);
    }
    const char* bad = toolwav::ReadLayout(
        size, [this](uint64_t pos, void* to, size_t count) { return ReadAt(pos, to, count); }, &layout_,
        [this](uint64_t pos) {
          keeping_ = true;
          holdAt_ = pos;
        });
    if (bad) {
      why = bad;
      return false;
    }
    if (layout_.channels > 2) {
      why = "has " + std::to_string(layout_.channels) + " channels: the renderer takes one or two";
      return false;
    }
    if (!stream_ && _fseeki64(file_, static_cast<long long>(layout_.dataAt), SEEK_SET) != 0) {
      why = "cannot be read";
      return false;
    }
    format_.wFormatTag = WORD(layout_.formatTag == 3 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    format_.nChannels = WORD(layout_.channels);
    format_.nSamplesPerSec = DWORD(layout_.rate);
    format_.wBitsPerSample = WORD(layout_.bits);
    format_.nBlockAlign = WORD(layout_.FrameBytes());
    format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
    return true;
  }

  const toolwav::Layout& Layout() const { return layout_; }
  const WAVEFORMATEX& Format() const { return format_; }
  // The frames served: once the render has read them all, the WAV's.
  uint64_t Served() const { return served_; }
  // The samples ended before the data chunk's size said they would (a file
  // cut short, a read that failed).
  bool EndsEarly() const { return layout_.endsEarly || endedEarly_; }
  // Float samples that were no numbers, served as silence: how many, and the
  // first's index among the samples.
  uint64_t NonFinite() const { return nonFinite_; }
  uint64_t FirstNonFinite() const { return firstNonFinite_; }

  // Lives on the caller's stack: references are not counted.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IKvReadAudioStream) || IsEqualGUID(riid, IID_IKvReadStream) ||
        IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IKvReadAudioStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetReadFileClass(IKvReadFileClass**) override { return E_NOTIMPL; }
  IKvReadFile* STDMETHODCALLTYPE GetReadFile() override { return nullptr; }
  HRESULT STDMETHODCALLTYPE GetStreamFlags(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamType(DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetUserValue(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  // The frames the data chunk holds; 0 for a stream read to its end, whose
  // length is known only there.
  HRESULT STDMETHODCALLTYPE GetSampleCount(LONGLONG* frames) override {
    if (!frames) return E_INVALIDARG;
    *frames = stream_ && layout_.toEnd ? 0 : LONGLONG(layout_.frames);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBlockAlign(DWORD* blockAlign) override {
    if (!blockAlign) return E_INVALIDARG;
    *blockAlign = format_.nBlockAlign;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamFormatInfo(_KVFILESTREAMFORMATINFOv2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSourceFormatInfo(_KVFILESTREAMFORMATINFOv2* info) override {
    LONGLONG frames = 0;
    GetSampleCount(&frames);
    return KvFio_SetStreamFormatInfo(info, &format_, nullptr, frames);
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const _KVFILESTREAMFORMATINFOv2*) override { return E_NOTIMPL; }
  // Up to `count` frames from frame `first` into the caller's memory: S_FALSE
  // with fewer at the end. A stream is read in order; a file anywhere.
  HRESULT STDMETHODCALLTYPE ReadSamples(LONGLONG first, _kvmemorytoken token, LONG count, LONG* done) override {
    if (!done) return E_INVALIDARG;
    *done = 0;
    if (token.ownerProcessId != GetCurrentProcessId() || token.isMapping || token.size != token.size2) return E_FAIL;
    const size_t frameBytes = format_.nBlockAlign;
    if (count < 0 || uint64_t(count) * frameBytes > token.size) return E_INVALIDARG;
    if (count == 0) return S_OK;
    if (first < 0) return E_INVALIDARG;
    if (uint64_t(first) != position_) {
      if (stream_ || _fseeki64(file_, static_cast<long long>(layout_.dataAt + uint64_t(first) * frameBytes),
                               SEEK_SET) != 0)
        return E_FAIL;
      position_ = uint64_t(first);
    }
    const uint64_t left = layout_.frames > position_ ? layout_.frames - position_ : 0;
    const size_t wanted = size_t(std::min<uint64_t>(uint64_t(count), left));
    BYTE* to = reinterpret_cast<BYTE*>(UINT_PTR(token.base) + token.offset);
    const size_t got = wanted ? Take(to, wanted * frameBytes) / frameBytes : 0;
    // Fewer than the data chunk holds: its end where its size gave none,
    // else a file cut short or a read that failed.
    if (got < wanted && !layout_.toEnd) endedEarly_ = true;
    if (format_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && got > 0) {
      size_t firstBad = 0;
      const size_t bad = toolwav::SilenceNonFinite(reinterpret_cast<float*>(to), got * format_.nChannels, &firstBad);
      if (bad && nonFinite_ == 0) firstNonFinite_ = position_ * format_.nChannels + firstBad;
      nonFinite_ += bad;
    }
    position_ += got;
    served_ = std::max(served_, position_);
    *done = LONG(got);
    return got < size_t(count) ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved17(DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved18(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  // The chunk reader's reads: a file's anywhere, a stream's forward only
  // (the bytes before `pos` read past), but from where the chunk reader asked
  // to keep them: those are kept as they are read, and read from what is kept.
  size_t ReadAt(uint64_t pos, void* to, size_t count) {
    if (!stream_) return _fseeki64(file_, static_cast<long long>(pos), SEEK_SET) == 0 ? fread(to, 1, count, file_) : 0;
    if (keeping_) {
      if (pos < holdAt_) return 0;
      const uint64_t need = pos - holdAt_ + count;
      while (hold_.size() < need) {
        const size_t had = hold_.size();
        const size_t n = size_t(std::min<uint64_t>(need - had, 65536));
        hold_.resize(had + n);
        const size_t got = fread(hold_.data() + had, 1, n, file_);
        hold_.resize(had + got);
        streamAt_ += got;
        if (got < n) break;
      }
      const uint64_t from = pos - holdAt_;
      if (from >= hold_.size()) return 0;
      const size_t n = size_t(std::min<uint64_t>(count, hold_.size() - from));
      std::memcpy(to, hold_.data() + from, n);
      return n;
    }
    if (pos < streamAt_) return 0;
    BYTE skip[4096];
    while (streamAt_ < pos) {
      const size_t n = fread(skip, 1, size_t(std::min<uint64_t>(sizeof skip, pos - streamAt_)), file_);
      if (n == 0) return 0;
      streamAt_ += n;
    }
    const size_t got = fread(to, 1, count, file_);
    streamAt_ += got;
    return got;
  }

  // The samples' next `bytes` bytes: a stream's kept bytes first (the
  // samples read when its chunks were), then those it goes on with.
  size_t Take(BYTE* to, size_t bytes) {
    size_t n = 0;
    if (stream_ && keeping_) {
      const uint64_t from = layout_.dataAt - holdAt_ + taken_;
      if (from < hold_.size()) {
        n = size_t(std::min<uint64_t>(bytes, hold_.size() - from));
        std::memcpy(to, hold_.data() + from, n);
        taken_ += n;
      }
      if (n < bytes) std::vector<BYTE>().swap(hold_);  // all given: the memory goes
    }
    return n < bytes ? n + fread(to + n, 1, bytes - n, file_) : n;
  }

  FILE* file_ = nullptr;
  bool stream_ = false;
  uint64_t streamAt_ = 0;  // the bytes of the stream read
  // A stream's bytes kept from holdAt_ on (when its chunk reader asked);
  // taken_ of them given as samples.
  bool keeping_ = false;
  uint64_t holdAt_ = 0, taken_ = 0;
  std::vector<BYTE> hold_;
  toolwav::Layout layout_;
  WAVEFORMATEX format_;
  uint64_t position_ = 0, served_ = 0;
  bool endedEarly_ = false;
  uint64_t nonFinite_ = 0, firstNonFinite_ = 0;
};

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
// of tags by it), a tenth of a second of silence in a scratch folder of the
// system's temporary folder (ScratchFolder), then read back; the folder and
// what is in it are removed. S_OK with *kept set, else the failure of the
// scratch render.
HRESULT ProbeKeptFields(PluginModule& plugin, IKvRenderFileClass* cls, DWORD preset, const WAVEFORMATEX& format,
                        const std::wstring& out, const SummaryFields& tags, FieldsKept* kept) {
  std::wstring outFolder, ending;
  kvrendertemp::SplitTarget(out, outFolder, ending);
  const ScratchFolder folder;
  if (folder.Path().empty()) return E_FAIL;
  const std::wstring scratch = folder.Path() + L"\\fields" + ending;
  tagKVTEMPLATExV2* t = nullptr;
  HRESULT hr = cls->GetTemplate(&t, preset);
  if (hr != S_OK || !t) return FAILED(hr) ? hr : E_FAIL;
  const size_t frames = format.nSamplesPerSec / 10 + 1;
  StandInStream stream(std::vector<BYTE>(frames * format.nBlockAlign), format);
  hr = RenderInto(cls, scratch, &stream, t, tags);
  SummaryFields back;
  if (SUCCEEDED(hr)) hr = ReadSummaryFields(plugin, scratch.c_str(), back);
  if (FAILED(hr)) return hr;
  *kept = CompareReadBack(tags, back);
  return S_OK;
}

}  // namespace

HRESULT ProbeHeldFields(PluginModule& plugin, IKvRenderFileClass* cls, const std::wstring& path,
                        const SummaryFields& tags, FieldsKept* kept) {
  // Template 0's format: 16-bit stereo at 44.1 kHz.
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 44100 * 4;
  return ProbeKeptFields(plugin, cls, 0, format, path, tags, kept);
}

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
  // What hosts killed before left in the temporary folder goes first.
  SweepScratchFolders();
  // Refused before anything is read or rendered: an MP4 file cannot be
  // streamed, a render into its own source would replace it, and an output
  // no file can be written at (a folder, a missing or read-only folder, a
  // read-only file) would fail only once everything is rendered.
  if (toolfiles::RefuseStreamedMp4("host: render", paths[1])) return toolstatus::kUsage;
  if (toolfiles::RefuseOutput("host: render", paths[0], paths[1])) return toolstatus::kBadOutput;
  GUID rendererId = {};
  HRESULT hr = FindRendererId(plugin, &rendererId);
  if (FAILED(hr)) {
    ReportFault(plugin, "render", "the plug-in offers no renderer", hr, std::string());
    return toolstatus::kFailed;
  }
  IKvRenderFileClass* cls = nullptr;
  hr = plugin.Create(rendererId, IID_IKvRenderFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) {
    ReportFault(plugin, "render", "creating the render class failed", FAILED(hr) ? hr : E_FAIL, std::string());
    return toolstatus::kFailed;
  }
  // The templates the class has are numbered from 0; --preset names one.
  int templates = 0;
  hr = cls->GetTemplateCount(&templates);
  if (FAILED(hr) || templates <= 0) {
    ReportFault(plugin, "render", "the render class has no templates", hr, std::string());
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
  WavSource source;
  std::string why;
  if (!source.Open(paths[0], why)) {
    std::fprintf(stderr, "host: render: %s: %s\n", ToUtf8(paths[0]).c_str(), why.c_str());
    cls->Release();
    return toolstatus::kBadInput;
  }
  const WAVEFORMATEX& format = source.Format();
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
    ReportFault(plugin, "render", "no template " + std::to_string(preset), FAILED(hr) ? hr : E_FAIL, std::string());
    cls->Release();
    return toolstatus::kFailed;
  }
  const std::string name = ToUtf8(KvFio_GetTemplateName(t));
  hr = RenderInto(cls, paths[1], &source, t, tags);
  cls->Release();
  // What the WAV held, known once it is read.
  const LONGLONG frames = LONGLONG(source.Served());
  const double seconds = double(frames) / format.nSamplesPerSec;
  if (FAILED(hr)) {
    // The cause in words: the result's own (a full disk), else why the
    // output cannot be written, else what the module's error handler holds
    // (a source rate the renderer does not convert from); then the error
    // handler's details whole. A refused source names the WAV rather than
    // the output.
    std::string cause = ResultWords(hr);
    int status = toolstatus::OfWriteResult(hr);
    if (cause.empty() || hr == E_FAIL) {
      const std::string why = toolfiles::WhyUnwritable(paths[1]);
      if (!why.empty()) cause = why;
      if (!why.empty()) status = toolstatus::kBadOutput;
    }
    ReportFault(plugin, "render", ToUtf8(paths[status == toolstatus::kBadInput ? 0 : 1]), hr, cause,
                FaultDetails::kAlsoWhole);
    std::fprintf(stderr, "host: render: the template was %lld (%s)\n", preset, name.c_str());
    return status;
  }
  const std::string inName = ToUtf8(paths[0]);
  if (source.Layout().toEnd)
    std::fprintf(stderr, "host: render: %s: %s\n", inName.c_str(), toolwav::ToEndText(source.Layout(), seconds).c_str());
  if (source.NonFinite())
    std::fprintf(stderr, "host: render: %s: %s\n", inName.c_str(),
                 toolwav::NonFiniteText(source.NonFinite(),
                                        double(source.FirstNonFinite() / format.nChannels) / format.nSamplesPerSec,
                                        int(source.FirstNonFinite() % format.nChannels) + 1)
                     .c_str());
  std::printf("rendered %lld frames (%u Hz, %u channels) with template %lld (%s) into %s\n", frames,
              unsigned(format.nSamplesPerSec), unsigned(format.nChannels), preset, name.c_str(),
              ToUtf8(paths[1]).c_str());
  if (source.EndsEarly()) {
    std::fprintf(stderr, "host: render: %s: %s\n", inName.c_str(), toolwav::EndsEarlyText(seconds).c_str());
    return toolstatus::kDamagedInput;
  }
  return toolstatus::kDone;
}
