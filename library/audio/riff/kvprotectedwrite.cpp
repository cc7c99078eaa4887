// The protected write of the library's writers into existing RIFF-family
// files (through a copy beside the file), and the ranges of a
// file such a write may change.
#include "kvprotectedwrite.h"

#include <string.h>

#include "kvbyteorder.h"
#include "besidefile.h"
#include "kvriff_io.h"
#include "kvwave64.h"
#include "safewrite.h"

namespace kvprotect {

namespace {

const uint64_t kToEnd = UINT64_MAX;

constexpr uint32_t Four(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// {74636166-ACF3-11D3-8CD1-00C04F8EDB8A}: Wave64's "fact" chunk.
constexpr GUID kW64Fact = {0x74636166, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};

// Where a walk over the top-level chunks found the audio data chunk's body,
// and whether a chunk other than a format chunk comes before it.
struct Audio {
  bool found = false;
  uint64_t from = 0, to = 0;
  bool removableBefore = false;
};

bool ReadAt(HANDLE file, uint64_t at, void* out, DWORD n) {
  return kvriffio::SetPos(file, at) && kvriffio::ReadAll(file, out, n);
}

// RIFF "WAVE" (and sidecars), AIFF/AIFC and Wave64: the chunk headers from
// the first on, within the form's size and the file's length.
Audio FindAudio(HANDLE file) {
  Audio audio;
  uint64_t length = 0;
  uint8_t head[40];
  if (!kvriffio::GetLength(file, &length) || length < 12 || !ReadAt(file, 0, head, 12)) return audio;
  enum { kRiff, kAiff, kW64 } form;
  uint64_t end = 0, at = 0;
  const uint32_t id = GetLE32(head);
  if (id == Four("RIFF")) {
    form = kRiff;
    end = 8 + uint64_t(GetLE32(head + 4));
    at = 12;
  } else if (id == Four("FORM")) {
    form = kAiff;
    end = 8 + uint64_t(GetBE32(head + 4));
    at = 12;
  } else {
    GUID riff;
    if (length < 40 || !ReadAt(file, 0, head, 40)) return audio;
    memcpy(&riff, head, sizeof(riff));
    if (!KvGuidEquals(riff, KVRIFF64_RIFF)) return audio;
    form = kW64;
    end = GetLE64(head + 16);
    at = 40;
  }
  if (end > length) end = length;
  const uint64_t header = form == kW64 ? 24 : 8;
  while (at + header <= end) {
    if (!ReadAt(file, at, head, DWORD(header))) return audio;
    uint64_t body = 0, next = 0;
    bool isAudio = false, isFormat = false;
    if (form == kW64) {
      GUID g;
      memcpy(&g, head, sizeof(g));
      const uint64_t size = GetLE64(head + 16);
      if (size < 24 || size > end - at) {
        // The audio chunk may claim more than the file holds; anything else
        // that does ends the walk.
        if (!KvGuidEquals(g, KVRIFF64_DATA) || size < 24) return audio;
      }
      body = size - 24;
      next = kvriffio::RoundUp8(size);
      isAudio = KvGuidEquals(g, KVRIFF64_DATA);
      isFormat = KvGuidEquals(g, KVRIFF64_FMT) || KvGuidEquals(g, kW64Fact);
    } else {
      const uint32_t chunk = GetLE32(head);
      body = form == kAiff ? GetBE32(head + 4) : GetLE32(head + 4);
      next = header + body + (body & 1);
      if (form == kAiff) {
        isAudio = chunk == Four("SSND");
        isFormat = chunk == Four("COMM") || chunk == Four("FVER");
      } else {
        isAudio = chunk == Four("data");
        isFormat = chunk == Four("fmt ") || chunk == Four("fact");
      }
    }
    if (isAudio) {
      audio.found = true;
      audio.from = at + header;
      audio.to = body > end - audio.from ? end : audio.from + body;
      return audio;
    }
    if (!isFormat) audio.removableBefore = true;
    if (next > end - at) return audio;
    at += next;
  }
  return audio;
}

}  // namespace

Ranges RangesOf(HANDLE file, Reach reach) {
  const Ranges whole = {{0, kToEnd}};
  if (reach == Reach::kWhole || reach == Reach::kAnew) return whole;
  const Audio audio = FindAudio(file);
  if (!audio.found || (reach == Reach::kMovesChunks && audio.removableBefore)) return whole;
  return {{0, audio.from}, {audio.to, kToEnd}};
}

namespace {

// The write through a copy: the file's content copied beside it piece by
// piece (nothing for a write that empties it), `write` run on that copy, and
// the result then put into the file itself (its bytes, so that it stays the
// user's file: its mode, owner and links) as a write through a copy whose
// record tells that new content. Nothing of the file changes before `write`
// succeeded; a copy left by a kill is never read (the file never depended on
// it).
HRESULT ThroughCopy(const wchar_t* path, const fileutil::WriteLock& lock, Reach reach, HRESULT readOnlyFile,
                    const Writer& write) {
  // A file this program may not write is refused before anything is copied,
  // as the writer's own open of it would have been.
  const HANDLE probe = kvfile::Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    OPEN_EXISTING);
  if (probe == INVALID_HANDLE_VALUE) return readOnlyFile;
  kvfile::Close(probe);
  fileutil::FileBeside beside(path);
  HRESULT hr = beside.Create();
  if (FAILED(hr)) return hr;
  const wchar_t* copy = beside.Path().c_str();
  if (reach != Reach::kAnew) {
    hr = fileutil::CopyFileOver(path, copy);
    if (FAILED(hr)) return hr;
  }
  const HRESULT written = write(copy);
  if (FAILED(written)) return written;
  fileutil::SafeWrite safe(path, &lock);
  hr = safe.BeginCopyOf(copy);
  if (FAILED(hr)) return hr;
  hr = safe.End(fileutil::CopyFileOver(copy, path));
  return SUCCEEDED(hr) ? written : hr;
}

HRESULT Protected(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const Writer& write) {
  if (!path) return write(path);
  // No file is made in a folder marked read-only, whoever runs the program.
  // Nor is an existing one changed there: neither the copy beside it nor the
  // record and backup of the write can be made there.
  if (fileutil::FolderIsReadOnly(path)) return E_ACCESSDENIED;
  if (!fileutil::FileExists(path)) return write(path);
  if (fileutil::FileIsReadOnly(path)) return readOnlyFile;
  // One writer from the copy of the file to the end of the write; taking the
  // lock first mends what an interrupted write left.
  const fileutil::WriteLock lock(path);
  if (!lock.Held()) return lock.Refusal();
  // Always through a copy: the writers write through their own handles, so
  // their new bytes are known only once written. Run on the copy first, they
  // give the write its plan (the copy itself), and an interrupted write is
  // mended by the exact rule of a planned write: every page old or new. In
  // place, a killed write's new bytes could not be told from another
  // program's, and it could never be put back.
  return ThroughCopy(path, lock, reach, readOnlyFile, write);
}

}  // namespace

HRESULT Write(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const Writer& write) {
  return NoThrow([&] { return Protected(path, reach, readOnlyFile, write); });
}

}  // namespace kvprotect
