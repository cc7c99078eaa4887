// A file that replaces another without ever leaving it empty or half
// written: the new content is written into a file of its own beside the
// target (in the target's folder, "~vog", eight hexadecimal digits and the
// target's extension, the render's name), flushed, and only then put in the
// target's place. A new target takes the file's name (a rename, then the
// folder flushed); an existing one takes its bytes into itself through a
// safe write (CopyIntoFile), so that it stays the user's file (its mode,
// owner, group and links) and its earlier bytes are kept beside it until the
// new ones are on the disk. A process killed at any point leaves the target
// as it was or with its whole new content (and at worst the file beside,
// which the target never depended on).
#pragma once

#include <string>

#include "kvportable.h"

namespace fileutil {

class FileBeside {
 public:
  explicit FileBeside(const std::wstring& target) : target_(target) {}
  // Removes the file beside when it was not placed.
  ~FileBeside() { Discard(); }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;

  // Makes the file beside, empty. Beside an existing target it is made for the
  // running user alone and (natively) takes the target's owner, group and
  // mode (FileCreatePrivate): it is never readable by more people than the
  // target. A target reached through a symbolic link has it made
  // beside the file the link leads to. S_OK, or the system's failure.
  HRESULT Create();
  // The file beside (empty before Create).
  const std::wstring& Path() const { return path_; }
  const std::wstring& Target() const { return target_; }
  // Puts the complete file beside in the target's place (see above). On
  // failure the target is as it was: `why` gives the words of a refusal before
  // it was touched (another writer, a record of an interrupted write in the
  // way), `kept` the record that still holds its earlier bytes where they
  // could not be put back. KV_E_DISKFULL when the volume is full.
  HRESULT Place(std::wstring* kept = nullptr, std::wstring* why = nullptr);
  // Removes the file beside (nothing is done once it was placed).
  void Discard();

 private:
  std::wstring target_, path_;
};

}  // namespace fileutil
