// Verb "read": opens a file through the reader class and read file, prints
// the audio stream's format, sample count and duration, and writes the
// decoded samples to a 16-bit WAV file.
//
//   read IN OUT.wav [--first FRAME[,FRAME...]] [--count N] [--block N] [--remote | --remote-mapping]
//
// Several first frames read several ranges of N frames (each to the end
// without --count), one after the other, into one WAV: each range starts with
// a positioned read, as a host's reads of regions of a file do.
//
// OUT "-" writes the WAV to standard output (the stream's report then goes to
// standard error); OUT is never IN itself (by any name or link).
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
#include "host_output.h"
#include "host_verbs.h"
#include "kvbyteorder.h"
#include "kvfileio.h"
#include "owner_process.h"
#include "toolfiles.h"
#include "toolstatus.h"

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

void Put16(std::vector<BYTE>& b, unsigned v) {
  b.resize(b.size() + 2);
  PutLE16(&b[b.size() - 2], uint16_t(v));
}
void Put32(std::vector<BYTE>& b, unsigned long v) {
  b.resize(b.size() + 4);
  PutLE32(&b[b.size() - 4], uint32_t(v));
}

// Writes the WAV to `path` ("-": standard output); empty when done, else why
// not ("cannot write OUT: CAUSE" when it cannot be created, "writing OUT
// failed: CAUSE" with what became of the file when a write failed).
std::string WriteWav(const std::wstring& path, const std::vector<BYTE>& data, WORD channels, DWORD rate) {
  std::vector<BYTE> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  Put32(header, 36 + data.size());
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(header, 16);
  Put16(header, 1);
  Put16(header, channels);
  Put32(header, rate);
  Put32(header, rate * channels * 2ul);
  Put16(header, channels * 2u);
  Put16(header, 16);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  Put32(header, data.size());
  const bool toStdout = toolfiles::IsStandardStream(path);
  const std::string name = toStdout ? std::string("standard output") : ToUtf8(path);
  toolfiles::OutputFile file(path);
  FILE* f = toStdout ? toolfiles::BinaryStdout() : file.Open();
  if (!f) return "cannot write " + name + ": " + toolfiles::WhyNotCreated(path);
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  if (ok && !data.empty()) ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (toStdout) {
    if (ok) ok = std::fflush(f) == 0;
    return ok ? std::string() : "writing " + name + " failed: " + toolfiles::WriteErrorText(errno);
  }
  if (!ok) file.Failed();
  if (!file.Close()) ok = false;
  return ok ? std::string() : file.Abandon("writing " + name + " failed: " + file.FailureText());
}

std::wstring OwnerProgramPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n < MAX_PATH ? n : 0);
  size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"tokenowner.exe";
}

// What the plug-in's error handler says of a file that came up short
// (0x8004E008: cut in its 'moov', its media data or before it), without the
// file's name it starts with and the final full stop; empty for other results.
std::string CutFileDetails(PluginModule& plugin, HRESULT hr) {
  if (hr != HRESULT(0x8004E008u)) return std::string();
  std::string text = ToUtf8(plugin.ErrorDetails());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  const size_t named = text.size() > 1 && text[0] == '"' ? text.find("\": ") : std::string::npos;
  if (named != std::string::npos) text.erase(0, named + 3);
  return text;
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
      // A list of first frames, separated by commas.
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
  const std::wstring in = files.size() > 0 ? files[0] : std::wstring();
  const std::wstring out = files.size() > 1 ? files[1] : std::wstring();
  if (in.empty() || out.empty()) {
    return VerbUsage("read", in.empty() ? "two files are needed: IN and OUT.wav" : "OUT.wav is needed after IN",
                     "IN OUT.wav [--first FRAME[,FRAME...]] [--count N] [--block N] [--remote | --remote-mapping]");
  }
  const std::string inName = ToUtf8(in);
  if (toolfiles::IsStandardStream(in)) {
    std::fprintf(stderr, "host: read: the reader opens a file by its name: standard input is not read\n");
    return toolstatus::kUsage;
  }
  if (toolfiles::RefuseOutput("host: read", in, out)) return toolstatus::kBadOutput;
  // With the WAV on standard output, the report goes to standard error.
  FILE* info = toolfiles::IsStandardStream(out) ? stderr : stdout;

  IKvReadFileClass* cls = nullptr;
  HRESULT hr = plugin.Create(CLSID_NULL, IID_IKvReadFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) {
    std::fprintf(stderr, "host: creating the reader class failed: %s\n", FormatResult(hr).c_str());
    return toolstatus::kFailed;
  }
  hr = cls->IsFileSupported(in.c_str());
  std::fprintf(info, "identify %s\n", FormatResult(hr).c_str());
  IKvReadFile* file = nullptr;
  hr = cls->OpenReadFile(&file, INVALID_HANDLE_VALUE, GetCurrentProcessId(), in.c_str(), TRUE);
  if (FAILED(hr) || !file) {
    const std::string cut = CutFileDetails(plugin, hr);
    std::fprintf(stderr, "host: read: %s: %s (OpenReadFile: %s)\n", inName.c_str(),
                 !cut.empty() ? cut.c_str() : toolfiles::WhyNotReadableMp4(in, "no AAC track the reader reads").c_str(),
                 FormatResult(hr).c_str());
    cls->Release();
    return toolstatus::OfInputResult(hr);
  }
  int status = toolstatus::kDone;
  IKvReadStream* stream = nullptr;
  IKvReadAudioStream* audio = nullptr;
  hr = file->GetStreamByType(&stream, 1, 0, 0, 0);
  if (SUCCEEDED(hr) && stream) {
    hr = stream->QueryInterface(IID_IKvReadAudioStream, reinterpret_cast<void**>(&audio));
    stream->Release();
  }
  BYTE record[kRecordSize] = {};
  BYTE source[kRecordSize] = {};
  LONGLONG frames = 0, duration = 0;
  DWORD blockAlign = 0;
  if (SUCCEEDED(hr) && audio) hr = audio->GetStreamFormatInfo(reinterpret_cast<_KVFILESTREAMFORMATINFOv2*>(record));
  if (SUCCEEDED(hr)) hr = audio->GetSourceFormatInfo(reinterpret_cast<_KVFILESTREAMFORMATINFOv2*>(source));
  if (SUCCEEDED(hr)) hr = audio->GetSampleCount(&frames);
  if (SUCCEEDED(hr)) hr = audio->GetDuration(&duration);
  if (SUCCEEDED(hr)) hr = audio->GetBlockAlign(&blockAlign);
  if (FAILED(hr) || !audio) {
    // A file cut short is named as such, with the box it ends in, rather than
    // as one without an AAC track.
    const std::string cut = CutFileDetails(plugin, hr);
    std::fprintf(stderr, "host: read: %s: %s (audio stream: %s)\n", inName.c_str(),
                 !cut.empty() ? cut.c_str() : toolfiles::WhyNotReadableMp4(in, "no AAC track the reader reads").c_str(),
                 FormatResult(FAILED(hr) ? hr : E_FAIL).c_str());
    if (audio) audio->Release();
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
  std::fprintf(info, "duration %lld\n", duration);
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
  std::vector<BYTE> data;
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
          data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<size_t>(got) * blockAlign);
          position += got;
        }
        // The reader fails a read only when it cannot decode the unit there,
        // the file being open: its data is damaged, unless the failure names
        // another cause (a file cut short there, whose details say where its
        // data ends and how much is missing; a Win32 error, memory).
        const std::string cut = CutFileDetails(plugin, readResult);
        const std::string result = !cut.empty() ? cut : toolfiles::ResultText(readResult);
        const bool named = !cut.empty() || (readResult != E_FAIL && result.compare(0, 2, "0x") != 0);
        std::fprintf(stderr,
                     "host: read: %s: the reader cannot deliver the audio at %.3f s (frame %lld): %s (ReadSamples: "
                     "%s); reading stopped there: %s holds the %.3f s (%lld frames) read before it\n",
                     inName.c_str(), double(position) / (pcm.rate ? pcm.rate : 1), position,
                     named ? result.c_str() : "the data there is damaged", FormatResult(readResult).c_str(),
                     toolfiles::IsStandardStream(out) ? "standard output" : ToUtf8(out).c_str(),
                     double(position - first) / (pcm.rate ? pcm.rate : 1), position - first);
        // Damaged data or a cut file; another cause (memory) keeps its own.
        status = readResult == E_FAIL ? toolstatus::kDamagedInput : toolstatus::OfInputResult(readResult);
        break;
      }
      data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<size_t>(done) * blockAlign);
      position += done;
      remaining -= done;
      if (readResult != S_OK || done == 0) break;
    }
    total += position - first;
    // Fewer samples than the stream announced for the range is a failure the
    // host must see, not an ordinary end.
    const long long announced = frames > first ? frames - first : 0;
    const long long expected = count >= 0 && count < announced ? count : announced;
    if (status == 0 && position - first < expected) {
      std::fprintf(stderr, "host: read: got %lld of the %lld samples the stream announces from %lld\n",
                   position - first, expected, first);
      status = toolstatus::kDamagedInput;
    }
    if (status != 0) break;
  }
  delete owner;
  std::fprintf(info, "read %lld\n", total);
  const std::string unwritten = WriteWav(out, data, pcm.channels, pcm.rate);
  if (!unwritten.empty()) {
    std::fprintf(stderr, "host: read: %s\n", unwritten.c_str());
    status = toolstatus::kBadOutput;
  }
  audio->Release();
  file->Release();
  cls->Release();
  return status;
}
