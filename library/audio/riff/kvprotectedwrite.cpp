// The protected write of the library's writers into existing RIFF-family
// files (through a copy beside the file).
#include "kvprotectedwrite.h"

#include "besidefile.h"
#include "safewrite.h"

namespace kvprotect {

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
  // Into the file the write opened as it began, never the name again.
  hr = safe.End(safe.CopyFrom(copy));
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
