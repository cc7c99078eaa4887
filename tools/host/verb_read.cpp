// Verb "read": opens a file through the reader class and read file, prints
// the audio stream's format, sample count and duration, and writes the
// decoded samples to a 16-bit WAV file (more than two channels: the
// extensible form, naming the speakers of the track's configuration, the
// channels in their order: toolspeakers::DecodedSpeakersOfFile).
//
//   read IN OUT.wav [--first FRAME[,FRAME...]] [--count N] [--block N] [--remote | --remote-mapping]
//
// Several first frames read several ranges of N frames (each to the end
// without --count), one after the other, into one WAV: each range starts with
// a positioned read, as a host's reads of regions of a file do.
//
// OUT "-" writes the WAV to standard output (the stream's report then goes to
// standard error), as an OUT that is a pipe or a device is written; OUT is
// never IN itself (by any name or link). The WAV is written as the frames come
// (memory stays flat whatever the length), into a file beside OUT that takes
// its place once complete; a read past what its header can give (4 GiB) is
// refused before it is written.
//
// With --remote the samples are read into the memory of a second process
// (tokenowner.exe beside the host), named by a memory token of that process:
// plain memory, or a file mapping with --remote-mapping. The host takes each
// block back from that process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_fault.h"
#include "host_output.h"
#include "host_reader.h"
#include "host_verbs.h"
#include "kvfileio.h"
#include "owner_process.h"
#include "toolfiles.h"
#include "toolspeakers.h"
#include "toolstatus.h"
#include "toolwav.h"

namespace {

const DWORD kRecordSize = 184;
const DWORD kFormatOffset = 88;

// The fields of a format record's `_kvwaveformat` that the host prints.
struct FormatFields {
  DWORD sampleType, rate, avgBytes;
  WORD channels, blockAlign, tag, bits;
};

FormatFields ReadFormat(const BYTE* record) {
  const BYTE* f = record + kFormatOffset;
  FormatFields out;
  std::memcpy(&out.sampleType, f + 4, 4);
  std::memcpy(&out.rate, f + 8, 4);
  std::memcpy(&out.channels, f + 12, 2);
  std::memcpy(&out.blockAlign, f + 14, 2);
  std::memcpy(&out.tag, f + 24, 2);
  std::memcpy(&out.bits, f + 26, 2);
  std::memcpy(&out.avgBytes, f + 28, 4);
  return out;
}

// The WAV a read writes, as the frames come: its header first, with the data
// size the read is to give, then each block as it is read, so that memory
// stays flat whatever the file's length. A file whose read ends short has its
// header set to what it holds; standard output cannot go back, and its
// header keeps the size announced (a reader sees the data end early).
class WavOutput {
 public:
  explicit WavOutput(const std::wstring& path)
      : path_(path),
        toStdout_(toolfiles::IsStandardStream(path)),
        name_(toStdout_ ? std::string("standard output") : ToUtf8(path)),
        file_(path),
        streamed_(toStdout_ || file_.Streamed()) {}
  ~WavOutput() { Finish(); }

  const std::string& Name() const { return name_; }

  // Creates the file (or takes standard output) and writes the header of
  // `format` for `dataBytes` of samples, whose channels Add puts in the
  // order `from` gives (toolwav::ToWavOrder); empty when done, else why not
  // ("cannot write OUT: CAUSE", "writing OUT failed: CAUSE" with what became
  // of the file).
  std::string Begin(const toolwav::OutFormat& format, const std::vector<int>& from, unsigned long long dataBytes) {
    format_ = format;
    from_ = from;
    announced_ = dataBytes;
    f_ = toStdout_ ? toolfiles::BinaryStdout() : file_.Open();
    if (!f_)
      return "cannot write " + name_ + ": " + (file_.Streamed() ? file_.FailureText() : toolfiles::WhyNotCreated(path_));
    return WriteHeaderTo(f_, dataBytes) ? std::string() : Failure();
  }

  // Appends whole frames of samples, put in the WAV's channel order in
  // place; empty when done, else why not (the file abandoned).
  std::string Add(BYTE* bytes, size_t n) {
    if (n == 0) return std::string();
    if (!from_.empty()) toolwav::ToWavOrder(bytes, n / format_.FrameBytes(), format_, from_);
    if (std::fwrite(bytes, 1, n, f_) != n) return Failure();
    written_ += n;
    return std::string();
  }

  // Ends the WAV: a file whose samples fall short of the header's size gets
  // its sizes set to what it holds. Empty when done, else why not.
  std::string Finish() {
    if (!f_) return std::string();
    FILE* f = f_;
    f_ = nullptr;
    if (toStdout_) {
      return std::fflush(f) == 0 ? std::string() : "writing " + name_ + " failed: " + toolfiles::WriteErrorText(errno);
    }
    bool ok = true;
    if (written_ != announced_ && !streamed_) {
      ok = _fseeki64(f, 0, SEEK_SET) == 0 && WriteHeaderTo(f, written_);
      if (!ok) file_.Failed();
    }
    if (!file_.Close()) ok = false;
    return ok ? std::string() : file_.Abandon("writing " + name_ + " failed: " + file_.FailureText());
  }

 private:
  bool WriteHeaderTo(FILE* f, unsigned long long dataBytes) {
    const std::vector<uint8_t> h = toolwav::OutHeader(format_, dataBytes);
    return std::fwrite(h.data(), 1, h.size(), f) == h.size();
  }
  // The failure of a write just made, in words; a file is closed and
  // abandoned (removed when this run made it).
  std::string Failure() {
    f_ = nullptr;
    if (toStdout_) return "writing " + name_ + " failed: " + toolfiles::WriteErrorText(errno);
    file_.Failed();
    file_.Close();
    return file_.Abandon("writing " + name_ + " failed: " + file_.FailureText());
  }

  std::wstring path_;
  bool toStdout_;
  std::string name_;
  toolfiles::OutputFile file_;
  bool streamed_;  // standard output, a pipe or a device: no step back
  FILE* f_ = nullptr;
  toolwav::OutFormat format_;
  std::vector<int> from_;
  unsigned long long announced_ = 0, written_ = 0;
};

std::wstring OwnerProgramPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n < MAX_PATH ? n : 0);
  size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"tokenowner.exe";
}

// What the plug-in's error handler says of a file that came up short
// (0x8004E008: cut in its 'moov', its media data or before it); empty for
// other results.
std::string CutFileDetails(PluginModule& plugin, HRESULT hr) {
  return hr == HRESULT(0x8004E008u) ? DetailsCause(plugin) : std::string();
}

}  // namespace

int RunReadVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  std::vector<long long> firsts;  // none given: from 0
  long long count = -1, block = 4096;  // count -1: to the end
  int remote = 0;  // 1 plain memory of another process, 2 a mapping of another process
  const std::vector<VerbOption> options = {{L"--first", "a frame number"},
                                           {L"--count", "a number of frames"},
                                           {L"--block", "a number of frames"},
                                           {L"--remote", nullptr},
                                           {L"--remote-mapping", nullptr}};
  std::vector<std::wstring> files;
  const bool parsed = ParseVerbArguments("read", argc, argv, options, 2, [&](size_t k, const std::wstring& value) {
    if (k >= 3) {
      // One kind of memory or the other: both given is refused, not settled
      // by their order.
      const int kind = k == 3 ? 1 : 2;
      if (remote && remote != kind) {
        std::fprintf(stderr, "host: read: --remote and --remote-mapping are two kinds of memory: give one\n");
        return false;
      }
      remote = kind;
      return true;
    }
    if (k == 0) {
      // A list of first frames, separated by commas; --first given again
      // takes the place of the earlier list, as any option given twice does.
      firsts.clear();
      for (size_t from = 0;;) {
        const size_t comma = value.find(L',', from);
        long long first = 0;
        const std::string why = toolfiles::ParseOptionNumber(options[k].name, value.substr(from, comma - from), 0,
                                                             toolfiles::kNoLimit, &first);
        if (!why.empty()) {
          std::fprintf(stderr, "host: read: %s\n", why.c_str());
          return false;
        }
        firsts.push_back(first);
        if (comma == std::wstring::npos) return true;
        from = comma + 1;
      }
    }
    // A block is what one read asks for: up to 2^20 frames; a count of 0
    // would read nothing.
    long long* target = k == 1 ? &count : &block;
    const std::string why = toolfiles::ParseOptionNumber(options[k].name, value, 1,
                                                         k == 2 ? 1 << 20 : toolfiles::kNoLimit, target);
    if (!why.empty()) std::fprintf(stderr, "host: read: %s\n", why.c_str());
    return why.empty();
  }, &files);
  if (!parsed) return toolstatus::kUsage;
  // An empty argument is a file named "" (refused as the input or the output
  // it stands for, as every tool refuses it), not a file left out.
  if (files.size() < 2) {
    return VerbUsage("read", files.empty() ? "two files are needed: IN and OUT.wav" : "OUT.wav is needed after IN",
                     "IN OUT.wav [--first FRAME[,FRAME...]] [--count N] [--block N] [--remote | --remote-mapping]");
  }
  const std::wstring in = files[0], out = files[1];
  const std::string inName = ToUtf8(in);
  if (toolfiles::IsStandardStream(in)) {
    std::fprintf(stderr, "host: read: the reader opens a file by its name: standard input is not read\n");
    return toolstatus::kUsage;
  }
  if (toolfiles::RefuseUnseekableInput("host: read", in)) return toolstatus::kBadInput;
  if (toolfiles::RefuseOutput("host: read", in, out, toolfiles::Written::kStreamed)) return toolstatus::kBadOutput;
  // With the WAV on standard output, the report goes to standard error.
  FILE* info = toolfiles::IsStandardStream(out) ? stderr : stdout;

  OpenedReader opened;
  if (const int refused = OpenReader(plugin, "read", in, info, &opened)) return refused;
  IKvReadFileClass* cls = opened.cls;
  IKvReadFile* file = opened.file;
  IKvReadAudioStream* audio = opened.audio;
  int status = toolstatus::kDone;
  HRESULT hr = S_OK;
  BYTE record[kRecordSize] = {};
  BYTE source[kRecordSize] = {};
  LONGLONG frames = 0, duration = 0;
  DWORD blockAlign = 0;
  hr = audio->GetStreamFormatInfo(reinterpret_cast<_KVFILESTREAMFORMATINFOv2*>(record));
  if (SUCCEEDED(hr)) hr = audio->GetSourceFormatInfo(reinterpret_cast<_KVFILESTREAMFORMATINFOv2*>(source));
  if (SUCCEEDED(hr)) hr = audio->GetSampleCount(&frames);
  if (SUCCEEDED(hr)) hr = audio->GetDuration(&duration);
  if (SUCCEEDED(hr)) hr = audio->GetBlockAlign(&blockAlign);
  if (FAILED(hr)) {
    // A file cut short is named as such, with the box it ends in, rather than
    // as one without an AAC track; the words are those of a refused open.
    ReportFault(plugin, "read", inName, hr, ReaderFault(plugin, in, hr));
    audio->Release();
    file->Release();
    cls->Release();
    return toolstatus::OfInputResult(FAILED(hr) ? hr : E_FAIL);
  }
  FormatFields pcm = ReadFormat(record), src = ReadFormat(source);
  wchar_t text[256] = {};
  file->GetStreamInfoText(text, 256, 0, 2);
  std::fprintf(info, "source tag=0x%04X channels=%u rate=%lu bits=%u avgbytes=%lu\n", src.tag, src.channels, src.rate,
              src.bits, src.avgBytes);
  std::fprintf(info, "format pcm channels=%u rate=%lu bits=%lu blockalign=%lu sampletype=%lu\n", pcm.channels, pcm.rate,
              pcm.channels ? blockAlign * 8 / pcm.channels : 0ul, blockAlign, pcm.sampleType);
  std::fprintf(info, "samples %lld\n", frames);
  // The duration in seconds, and as the reader gives it: in 100-ns ticks.
  std::fprintf(info, "duration %lld.%07lld s (%lld x 100 ns)\n", duration / 10000000, duration % 10000000, duration);
  std::fprintf(info, "text %s\n", ToUtf8(text).c_str());

  // A first frame past the stream's last would give an empty WAV: refused
  // before anything is written.
  if (firsts.empty()) firsts.push_back(0);
  for (const long long first : firsts) {
    if (first == 0 || first < frames) continue;
    std::fprintf(stderr, "host: read: --first %lld: past the end of %s (its stream has %lld frames, from 0)\n", first,
                 inName.c_str(), frames);
    audio->Release();
    file->Release();
    cls->Release();
    return toolstatus::kUsage;
  }
  // The frames the ranges are to give, and the WAV's data size: one past
  // what a WAV's header can give is refused before anything is written.
  unsigned long long expected = 0;
  for (const long long first : firsts) {
    const long long announced = frames > first ? frames - first : 0;
    expected += static_cast<unsigned long long>(count >= 0 && count < announced ? count : announced);
  }
  const unsigned long long frameBytes = blockAlign;
  // The WAV's format: the samples as the reader delivers them, the speakers
  // of more than two channels those the track's configuration gives them.
  const toolspeakers::Decoded speakers = toolspeakers::DecodedSpeakersOfFile(in, pcm.channels);
  toolwav::OutFormat wavFormat;
  wavFormat.channels = pcm.channels;
  wavFormat.rate = int(pcm.rate);
  wavFormat.mask = speakers.mask;
  const unsigned long long maxDataBytes = toolwav::MaxOutDataBytes(wavFormat);
  if (expected > maxDataBytes / (frameBytes ? frameBytes : 1)) {
    const double seconds = double(expected) / (pcm.rate ? pcm.rate : 1);
    std::fprintf(stderr,
                 "host: read: %s: the read would give %llu frames (%.0f min, %llu bytes of samples), past the "
                 "4 GiB a WAV's header can give (%llu bytes): nothing was written; read it in parts with --first "
                 "and --count\n",
                 inName.c_str(), expected, seconds / 60, expected * frameBytes, maxDataBytes);
    audio->Release();
    file->Release();
    cls->Release();
    return toolstatus::kBadOutput;
  }
  std::vector<BYTE> buffer(static_cast<size_t>(block) * blockAlign);
  OwnerProcess* owner = nullptr;
  if (remote) {
    owner = new OwnerProcess(static_cast<DWORD>(buffer.size()), remote == 2, OwnerProgramPath());
    if (!owner->ok()) {
      std::fprintf(stderr, "host: cannot start tokenowner.exe\n");
      delete owner;
      audio->Release();
      file->Release();
      cls->Release();
      return toolstatus::kFailed;
    }
    std::fprintf(info, "remote pid=%lu %s\n", owner->pid(), remote == 2 ? "mapping" : "memory");
  }
  // The WAV is begun once nothing is left to refuse.
  WavOutput wav(out);
  std::string unwritten = wav.Begin(wavFormat, speakers.from, expected * frameBytes);
  if (!unwritten.empty()) {
    std::fprintf(stderr, "host: read: %s\n", unwritten.c_str());
    delete owner;
    audio->Release();
    file->Release();
    cls->Release();
    return toolstatus::kBadOutput;
  }
  // One read of up to `want` frames at `at` into `buffer` (taken back from
  // the owner process with --remote; `ownerLost` when it did not give it).
  bool ownerLost = false;
  const auto readBlock = [&](long long at, LONG want, LONG* done) {
    _kvmemorytoken token = {};
    token.size = token.size2 = static_cast<DWORD>(buffer.size());
    if (owner) {
      token.base = owner->base();
      token.mapping = owner->mapping();
      token.isMapping = remote == 2 ? 1 : 0;
      token.ownerProcessId = owner->pid();
    } else {
      token.base = reinterpret_cast<DWORD_PTR>(buffer.data());
      token.ownerProcessId = GetCurrentProcessId();
    }
    *done = 0;
    HRESULT hr = audio->ReadSamples(at, token, want, done);
    if (SUCCEEDED(hr) && owner) {
      std::vector<unsigned char> back = owner->Dump(0, static_cast<DWORD>(*done) * blockAlign);
      if (back.size() != static_cast<size_t>(*done) * blockAlign) {
        ownerLost = true;
        return E_UNEXPECTED;
      }
      std::memcpy(buffer.data(), back.data(), back.size());
    }
    return hr;
  };
  long long total = 0;
  for (const long long first : firsts) {
    long long position = first, remaining = count >= 0 ? count : (frames > first ? frames - first : 0);
    HRESULT readResult = S_OK;
    while (remaining > 0) {
      LONG want = static_cast<LONG>(remaining < block ? remaining : block);
      LONG done = 0;
      readResult = readBlock(position, want, &done);
      if (ownerLost) {
        std::fprintf(stderr, "host: the owner process did not give its buffer back\n");
        status = toolstatus::kFailed;
        break;
      }
      if (FAILED(readResult)) {
        // A failed read gives nothing: the frames before the one the reader
        // cannot deliver are found by halving the request, so that the WAV
        // keeps them and the message names where the reader stopped.
        LONG good = 0, bad = want;
        while (bad - good > 1) {
          const LONG mid = good + (bad - good) / 2;
          LONG got = 0;
          if (SUCCEEDED(readBlock(position, mid, &got)) && !ownerLost && got == mid)
            good = mid;
          else
            bad = mid;
        }
        LONG got = 0;
        if (good > 0 && SUCCEEDED(readBlock(position, good, &got)) && !ownerLost && got == good) {
          unwritten = wav.Add(buffer.data(), static_cast<size_t>(got) * blockAlign);
          if (!unwritten.empty()) break;
          position += got;
        }
        // The reader fails a read only when it cannot decode the unit there,
        // the file being open: its data is damaged, unless the failure names
        // another cause (a file cut short there, whose details say where its
        // data ends and how much is missing; a Win32 error, memory).
        std::string why = CutFileDetails(plugin, readResult);
        if (why.empty() && readResult != E_FAIL) why = ResultWords(readResult);
        char where[160];
        std::snprintf(where, sizeof where, "the reader cannot deliver the audio at %.3f s (frame %lld): ",
                      double(position) / (pcm.rate ? pcm.rate : 1), position);
        char held[96];
        std::snprintf(held, sizeof held, " holds the %.3f s (%lld frames) read before it",
                      double(position - first) / (pcm.rate ? pcm.rate : 1), position - first);
        ReportFault(plugin, "read", inName, readResult,
                    where + (why.empty() ? std::string("the data there is damaged") : why) +
                        "; reading stopped there: " +
                        (toolfiles::IsStandardStream(out) ? std::string("standard output") : ToUtf8(out)) + held);
        // Damaged data or a cut file; another cause (memory) keeps its own.
        status = readResult == E_FAIL ? toolstatus::kDamagedInput : toolstatus::OfInputResult(readResult);
        break;
      }
      unwritten = wav.Add(buffer.data(), static_cast<size_t>(done) * blockAlign);
      if (!unwritten.empty()) {
        status = toolstatus::kBadOutput;
        break;
      }
      position += done;
      remaining -= done;
      if (readResult != S_OK || done == 0) break;
    }
    total += position - first;
    // Fewer samples than the stream announced for the range is a failure the
    // host must see, not an ordinary end.
    const long long announced = frames > first ? frames - first : 0;
    const long long wanted = count >= 0 && count < announced ? count : announced;
    if (status == 0 && position - first < wanted) {
      std::fprintf(stderr, "host: read: got %lld of the %lld samples the stream announces from %lld\n",
                   position - first, wanted, first);
      status = toolstatus::kDamagedInput;
    }
    if (status != 0) break;
  }
  delete owner;
  std::fprintf(info, "read %lld\n", total);
  if (unwritten.empty()) unwritten = wav.Finish();
  if (!unwritten.empty()) {
    std::fprintf(stderr, "host: read: %s\n", unwritten.c_str());
    status = toolstatus::kBadOutput;
  }
  audio->Release();
  file->Release();
  cls->Release();
  return status;
}
