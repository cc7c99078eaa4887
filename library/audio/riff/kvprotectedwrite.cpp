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
// it). One writer from the copy of the file to the end of the write: the
// protected write's lock, taken first (which mends what an interrupted write
// left), and its refusal answered before anything is copied; the copy is read
// from the file the write locked, never by its name.
HRESULT ThroughCopy(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const Writer& write) {
  fileutil::SafeWrite safe(path);
  HRESULT hr = safe.Check(fileutil::WriteKind::kThroughCopy);
  // A file marked read-only, or one this program may not write, is refused
  // as the writer's own open of it would have been.
  const fileutil::WriteRefusal::Cause cause = safe.Refused();
  if (cause == fileutil::WriteRefusal::kReadOnlyFile || cause == fileutil::WriteRefusal::kNotAFile ||
      (SUCCEEDED(hr) && !safe.Writable()))
    return readOnlyFile;
  if (FAILED(hr)) return hr;
  fileutil::FileBeside beside(path);
  hr = beside.Create();
  if (FAILED(hr)) return hr;
  const wchar_t* copy = beside.Path().c_str();
  // The file's bytes, from the handle the write opened (for kAnew the write
  // only opens the file again as it begins).
  hr = reach != Reach::kAnew ? safe.CopyTo(copy) : S_OK;
  if (FAILED(hr)) return hr;
  const HRESULT written = write(copy);
  if (FAILED(written)) return written;
  hr = safe.BeginCopyOf(copy);
  if (FAILED(hr)) return hr;
  // Into the file the write opened as it began, never the name again.
  hr = safe.End(safe.CopyFrom(copy));
  return SUCCEEDED(hr) ? written : hr;
}

HRESULT Protected(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const Writer& write) {
  if (!path) return write(path);
  if (!fileutil::FileExists(path)) {
    // A new file is the writer's own, made by the system's open: the file
    // layer's answer first (no file is made in a folder marked read-only,
    // whoever runs the program).
    const fileutil::WriteRefusal no = fileutil::RefuseWrite(path, fileutil::WriteKind::kNewFile);
    return no ? HRESULT(no.status) : write(path);
  }
  // Always through a copy: the writers write through their own handles, so
  // their new bytes are known only once written. Run on the copy first, they
  // give the write its plan (the copy itself), and an interrupted write is
  // mended by the exact rule of a planned write: every page old or new. In
  // place, a killed write's new bytes could not be told from another
  // program's, and it could never be put back.
  return ThroughCopy(path, reach, readOnlyFile, write);
}

}  // namespace

HRESULT Write(const wchar_t* path, Reach reach, HRESULT readOnlyFile, const Writer& write) {
  return NoThrow([&] { return Protected(path, reach, readOnlyFile, write); });
}

}  // namespace kvprotect
