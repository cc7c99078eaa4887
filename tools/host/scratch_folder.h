// A folder of the host's own for a scratch file, in the system's temporary
// folder: "~vogfields" and a number no folder there has, beside a marker of
// the same name with ".owner" added, made first, whose write lock
// (fileutil::WriteLock: seen by every program, of every Wine server and
// natively) the host holds while the folder lives. The host removes the
// folder, what is in it and the marker when it is done with them; what a host
// killed before that leaves, a later host removes once its owner is gone (its
// marker's lock can then be taken). A folder without such a marker is not the
// host's, and is never touched.
#pragma once

#include <memory>
#include <string>

namespace fileutil {
class WriteLock;
}

class ScratchFolder {
 public:
  // Makes the folder, after removing those whose owners are gone; Path() is
  // empty when none could be made (also where the system refuses the
  // marker's lock: no later host could tell such a folder from a live one).
  ScratchFolder();
  // Removes the folder with every file in it, then its marker.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Path() const { return folder_; }

 private:
  std::wstring folder_, marker_;
  std::unique_ptr<fileutil::WriteLock> lock_;
};

// Removes, from the system's temporary folder, the scratch folders whose
// owners are gone: each marker whose lock can be taken, its folder with every
// file in it, then the marker. Once a process (the verbs that make scratch
// folders ask first, and so does the first ScratchFolder): a marker another
// program holds costs the lock's wait for a writer that has just ended.
void SweepScratchFolders();
