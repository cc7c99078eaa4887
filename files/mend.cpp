// What state a file is in against the record of a write into it, and the
// mending of a write that was interrupted.
#include "mend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sync.h"
#include "widetext.h"

namespace fileutil {
namespace records {

namespace {

// Set while this thread mends a file: the file layer's opens of the file and
// its records then pass the check by.
thread_local bool mending = false;

// Sets `mending` for as long as it lives.
struct Mending {
  bool was = mending;
  Mending() { mending = true; }
  ~Mending() { mending = was; }
};

// Says it once, not again right after: the file layer asks at every open of
// the file, and records that are left are found again at each. The next run
// of a list (kListRunVariable changed) says it again, as that run alone would.
void Report(const std::wstring& sentence) {
  static Mutex* mutex = new Mutex;
  static std::wstring* last = new std::wstring;
  static std::wstring* lastRun = new std::wstring;
  const std::wstring run = Environment(kListRunVariable);
  {
    MutexLock hold(*mutex);
    if (*last == sentence && *lastRun == run) return;
    *last = sentence;
    *lastRun = run;
  }
  std::string text;
  WideToUtf8(sentence, text);
  std::fprintf(stderr, "vog: %s\n", text.c_str());
  std::fflush(stderr);
}

// Copies `size` bytes of `from` at `at` to where `to` stands, in steps that
// begin at multiples of the page when `to` stands at one; with
// `changedOnly`, a block that `to` already holds is not written again
// (putting back what a failed write never reached writes nothing), and a
// block of zeros past `to`'s end `length` is passed over (the caller gives
// `to` its length at the end: the zeros are a hole, so that the backup of a
// sparse file costs no disk). A `to` that cannot be read is written whole.
bool CopyRange(FileHandle from, uint64_t at, uint64_t size, FileHandle to, bool changedOnly, uint64_t length) {
  uint64_t position = 0, there = 0;
  if (!FileSeek(from, int64_t(at), kSeekBegin, position)) return false;
  if (changedOnly && !FileSeek(to, 0, kSeekCurrent, there)) return false;
  std::vector<char> block(size_t(std::min<uint64_t>(size, kCopyStep))), held(changedOnly ? block.size() : 0);
  for (uint64_t left = size; left > 0;) {
    const uint32_t step = uint32_t(std::min<uint64_t>(left, block.size()));
    if (!ReadAll(from, block.data(), step)) return false;
    bool same = false;
    if (changedOnly && there >= length) {
      same = std::all_of(block.begin(), block.begin() + step, [](char c) { return c == 0; });
    } else if (changedOnly) {
      uint32_t got = 0;
      same = FileRead(to, held.data(), step, got) && got == step && std::memcmp(held.data(), block.data(), step) == 0;
      if (!FileSeek(to, int64_t(there), kSeekBegin, position)) return false;
    }
    if (!same && !WriteAll(to, block.data(), step)) return false;
    there += step;
    if (changedOnly && !FileSeek(to, int64_t(there), kSeekBegin, position)) return false;
    left -= step;
  }
  return true;
}

}  // namespace

void Say(const std::wstring& sentence) { Report(sentence); }

HRESULT CopyOver(FileHandle from, FileHandle to) {
  uint64_t size = 0, length = 0, at = 0;
  if (!FileSeek(from, 0, kSeekEnd, size) || !FileSeek(to, 0, kSeekEnd, length) || !FileSeek(to, 0, kSeekBegin, at))
    return E_FAIL;
  if (!CopyRange(from, 0, size, to, true, length)) return LastFailure();
  uint64_t now = 0;
  if (!FileSeek(to, 0, kSeekEnd, now)) return E_FAIL;
  if (now == size) return S_OK;
  if (now > size && !FileFlush(to)) return LastFailure();
  return FileTruncate(to, size) ? S_OK : E_FAIL;
}

State Judge(const Record& r, uint64_t size, bool allOld, bool allNew) {
  if (!r.Planned()) return size == r.oldSize && allOld ? State::kOld : State::kChanged;
  if (size != r.oldSize && size != r.newSize) return State::kChanged;
  if (size == r.newSize && allNew) return State::kNew;
  if (size == r.oldSize && allOld) return State::kOld;
  return State::kBetween;
}

namespace {

// True when the planned write grows the file and `size` is the one length
// the growing leaves on the way that Judge's two lengths do not cover: under
// Wine a file grows by a zero byte written just past the new end, then a cut
// to the new length. The write flushes the new length before any of its
// content, so a power cut leaves no length between the old and the new one:
// such a length is another program's (a file cut short or grown by it), whose
// change is kept.
bool GrowingLength(const Record& r, FileHandle file, uint64_t size) {
  if (!r.Planned() || r.newSize <= r.oldSize || size != r.newSize + 1) return false;
  uint64_t at = 0;
  char tail = 1;
  return FileSeek(file, int64_t(r.newSize), kSeekBegin, at) && ReadAll(file, &tail, 1) && tail == 0;
}

}  // namespace

State InPlaceStateOf(const Record& r, FileHandle file, uint64_t size) {
  bool allOld = true, allNew = true;
  std::vector<char> bytes;
  for (size_t k = 0; k < r.ranges.size(); ++k) {
    const auto& range = r.ranges[k];
    const uint64_t to = std::min(range.second, size);
    const std::string &olds = r.olds[k], &news = r.news[k];
    for (uint64_t from = range.first; from < to;) {
      const uint64_t n = std::min<uint64_t>(to - from, kCopyStep);
      bytes.resize(size_t(n));
      uint64_t at = 0;
      if (!FileSeek(file, int64_t(from), kSeekBegin, at) || !ReadAll(file, bytes.data(), uint32_t(n)))
        return State::kChanged;
      for (uint64_t p = from; p < from + n; ++p) {
        const size_t in = size_t(p - range.first);
        const char old = in < olds.size() ? olds[in] : '\0', fresh = in < news.size() ? news[in] : old,
                   held = bytes[size_t(p - from)];
        if (held != old && (!r.Planned() || held != fresh)) return State::kChanged;
        allOld = allOld && held == old;
        allNew = allNew && held == fresh;
      }
      from += n;
    }
  }
  // Wine's zero byte past the new length, every byte checked old or new.
  if (GrowingLength(r, file, size)) return State::kBetween;
  return Judge(r, size, allOld, allNew);
}

State StateOf(const Record& r, FileHandle file) {
  uint64_t size = 0;
  if (!FileSeek(file, 0, kSeekEnd, size)) return State::kChanged;
  if (r.kind == kUndoKind) return InPlaceStateOf(r, file, size);
  // Through a copy, the zero byte Wine's growing leaves past the new length
  // before its cut (the new length is flushed before any page is written):
  // the pages are checked at the new length, and the file is between.
  const bool tail = GrowingLength(r, file, size);
  if (tail) size = r.newSize;
  if (size != r.oldSize && (!r.Planned() || size != r.newSize)) return State::kChanged;
  const std::vector<uint64_t> ends = BlockEnds(r);
  std::vector<uint64_t> hashes;
  if (!HashBlocks(file, size, ends, size, hashes)) return State::kChanged;
  bool allOld = true, allNew = true;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const bool old = hashes[i] == r.oldHashes[i];
    const bool fresh = r.Planned() && hashes[i] == (i < r.newHashes.size() ? r.newHashes[i] : r.oldHashes[i]);
    if (!old && !fresh) return State::kChanged;
    allOld = allOld && old;
    allNew = allNew && fresh;
  }
  if (tail) return State::kBetween;
  return Judge(r, size, allOld, allNew);
}

bool ApplyUndo(const Record& r, FileHandle file) {
  for (size_t i = 0; i < r.ranges.size(); ++i) {
    const std::string& run = r.olds[i];
    uint64_t at = 0;
    if (run.empty()) continue;
    if (!FileSeek(file, int64_t(r.ranges[i].first), kSeekBegin, at)) return false;
    for (size_t done = 0; done < run.size();) {
      const uint32_t step = uint32_t(std::min<size_t>(run.size() - done, kCopyStep));
      if (!WriteAll(file, run.data() + done, step)) return false;
      done += step;
    }
  }
  uint64_t size = 0;
  if (!FileSeek(file, 0, kSeekEnd, size)) return false;
  if (size > r.oldSize && !FileFlush(file)) return false;
  return (size == r.oldSize || FileTruncate(file, r.oldSize)) && FileFlush(file);
}

bool BackupIsWhole(const Record& r, FileHandle backup) {
  uint64_t size = 0;
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> ends = BlockEnds(r);
  return backup != InvalidFileHandle() && FileSeek(backup, 0, kSeekEnd, size) && size == r.oldSize &&
         HashBlocks(backup, size, ends, size, hashes) && hashes.size() <= r.oldHashes.size() &&
         std::equal(hashes.begin(), hashes.end(), r.oldHashes.begin());
}

namespace {

// The backup beside a file, opened for reading when it is a plain file.
FileHandle OpenBackup(const std::wstring& backup) {
  return IsPlainFile(backup.c_str()) ? OpenForReading(backup.c_str()) : InvalidFileHandle();
}

// True when `file` holds every byte of `other` at the same offsets: removing
// `other` loses nothing.
bool FileHolds(FileHandle file, const std::wstring& other) {
  const FileHandle a = OpenForReading(other.c_str());
  if (a == InvalidFileHandle()) return false;
  uint64_t sizeA = 0, sizeB = 0, at = 0;
  bool same = file != InvalidFileHandle() && FileSeek(a, 0, kSeekEnd, sizeA) && FileSeek(file, 0, kSeekEnd, sizeB) &&
              sizeA <= sizeB && FileSeek(a, 0, kSeekBegin, at) && FileSeek(file, 0, kSeekBegin, at);
  std::vector<char> x(kCopyStep), y(kCopyStep);
  for (uint64_t left = sizeA; same && left > 0;) {
    const uint32_t step = uint32_t(std::min<uint64_t>(left, kCopyStep));
    same = ReadAll(a, x.data(), step) && ReadAll(file, y.data(), step) && std::memcmp(x.data(), y.data(), step) == 0;
    left -= step;
  }
  FileClose(a);
  return same;
}

// Where the name `path` leads now, against the open file mended
// (`identity`): to it; to another file, one renamed over the name meanwhile (a
// sync client, an editor's save), whose records these are not; or the name
// could not be opened again to tell (too many open files, a sharing
// violation, no file there), `why` then holding the system's words.
enum class NameNow { kSameFile, kOtherFile, kNotReopened };
NameNow WhereNameLeads(const wchar_t* path, const FileIdentity& identity, std::wstring& why) {
  const FileHandle now = OpenForReading(path);
  if (now == InvalidFileHandle()) {
    why = SystemErrorText(LastSystemError());
    return NameNow::kNotReopened;
  }
  FileIdentity there;
  const bool known = GetFileIdentity(now, there);
  if (!known) why = SystemErrorText(LastSystemError());
  FileClose(now);
  return !known ? NameNow::kNotReopened : SameFile(identity, there) ? NameNow::kSameFile : NameNow::kOtherFile;
}

}  // namespace

// What is said of the records beside `base` when the file cannot be written
// (`why`, in brackets when known): each is named, none applied.
std::wstring NotApplied(const std::wstring& base, const std::wstring& why) {
  std::wstring names;
  for (const std::wstring& name : RecordsBeside(base)) {
    if (!names.empty()) names += L", ";
    names += name;
  }
  std::wstring sentence = base + L" cannot be written";
  if (!why.empty()) sentence += L" (" + why + L")";
  return sentence + L": the records an interrupted write left beside it (" + names +
         L") were not applied; they were left as they are";
}

std::wstring Mend(const std::wstring& base, bool apply) {
  const Mending hold;
  const wchar_t* path = base.c_str();
  const std::wstring partial = PartialRecordPath(base), backup = BackupPath(base), check = CheckRecordPath(base),
                     undo = UndoRecordPath(base);
  std::vector<std::wstring> said;
  const auto left = [&](const std::wstring& record, const std::wstring& why) {
    said.push_back(record + L" " + why + L"; it was left as it is, and " + base +
                   L" was not changed (nothing was put back: if a write into it was interrupted, it may be "
                   L"unfinished)");
  };
  // A record made by another user (neither the running user nor the file's
  // owner), or one others may change, is applied to nothing.
  for (const std::wstring& name : RecordsBeside(base))
    if (!RecordIsTrusted(name.c_str(), path))
      left(name, L"was not made by the running user or the file's owner, or others may change it");
  if (!said.empty()) {
    std::wstring sentence;
    for (const std::wstring& s : said) sentence += (sentence.empty() ? L"" : L"; ") + s;
    return sentence;
  }
  // The file is opened once, and everything mending reads or writes of it
  // goes through that handle: the record's identity is checked on it, and
  // the bytes it puts back go into the file checked, never into whatever the
  // name holds by then. A file that cannot be written (a read-only volume, a
  // user who may not write it) is not mended, whatever its records hold:
  // every one of them is left for a program that can, and named as such
  // (read or not: a record is made for its writer alone, whom a reader of
  // another user may not be).
  const FileHandle file = apply ? OpenForWriting(path) : OpenForReading(path);
  if (apply && file == InvalidFileHandle() && FileExists(path)) return NotApplied(base, std::wstring());
  struct Closer {
    FileHandle file;
    ~Closer() {
      if (file != InvalidFileHandle()) FileClose(file);
    }
  } closer{file};
  FileIdentity identity;
  const bool known = file != InvalidFileHandle() && GetFileIdentity(file, identity);
  // A record is removed only while the name still leads to the file checked:
  // a file renamed over the name meanwhile keeps the records beside it, named,
  // and so does a name that could not be opened again to tell (`reopen`, the
  // system's words why).
  NameNow name = NameNow::kSameFile;
  std::wstring reopen;
  const auto leads = [&]() {
    const NameNow now = WhereNameLeads(path, identity, reopen);
    if (now != NameNow::kSameFile) name = now;
    return now == NameNow::kSameFile;
  };
  const auto remove = [&](const std::wstring& record) { return (!known || leads()) && RemoveRecord(record); };

  // An unfinished record: the file had not been touched. Removed when it
  // holds nothing the file does not: nothing, or the start of a record of
  // this file; anything else is someone's own file.
  if (FileExists(partial.c_str())) {
    std::string bytes;
    Record r;
    bool ours = ReadRecord(partial, bytes);
    if (ours && !bytes.empty()) {
      // The start of a record of this layout or an earlier one (the
      // earliest held the volume before the index in the identity).
      const size_t n = std::min<size_t>(8, bytes.size());
      bool withVolume = false;
      ours = std::memcmp(bytes.data(), kTag, n) == 0;
      for (int k = 0; k < kOlderLayouts && !ours; ++k) {
        ours = std::memcmp(bytes.data(), kOlderTags[k], n) == 0;
        withVolume = ours && k < kLayoutsWithVolume;
      }
      if (ours && bytes.size() >= 8 + 32) {
        Reader in{bytes, 16};
        FileIdentity made;
        ours = known && in.Get(made.runtime) && (!withVolume || in.Get(made.volume)) && in.Get(made.index) &&
               SameFile(made, identity);
      }
    }
    if (!ours)
      left(partial, L"is no unfinished record of a write of these programs into this file");
    else if (apply && !remove(partial))
      left(partial, L"could not be removed");
  }

  const bool hasUndo = FileExists(undo.c_str()), hasCheck = FileExists(check.c_str()),
             hasBackup = FileExists(backup.c_str());
  const std::wstring record = hasUndo ? undo : check;
  if (hasUndo || hasCheck) {
    std::string bytes;
    Record r;
    const bool read = ReadRecord(record, bytes);
    const bool valid = read && Decode(bytes, r) && r.kind == (hasUndo ? kUndoKind : kCheckKind);
    if (!valid) {
      left(record, !read               ? L"cannot be read (a link, a folder, or no regular file)"
                   : OlderLayout(bytes) ? L"was made by an earlier version of these programs, in a layout they no "
                                          L"longer read"
                                        : L"is cut, damaged or no record of these programs");
    } else if (!known || !SameFile(r.identity, identity)) {
      left(record, L"was made for another file");
    } else {
      const State state = file == InvalidFileHandle() ? State::kChanged : StateOf(r, file);
      const std::wstring original = hasUndo ? undo : backup;
      FileHandle kept = hasUndo || !hasBackup ? InvalidFileHandle() : OpenBackup(backup);
      const bool backupUsable = hasUndo || BackupIsWhole(r, kept);
      if (state == State::kChanged && !hasUndo && !hasBackup) {
        // The check record alone: the write had removed its backup (it had
        // ended), or another program did; the record is what is left.
        said.push_back(base + L" was changed after an interrupted write, or that write had ended: it does not "
                              L"hold what " + record + L" tells, and its backup " + backup + L" is gone; " +
                       record + L" was left as it is; nothing was put back");
      } else if (state == State::kChanged) {
        said.push_back(base + L" was changed after an interrupted write; its earlier content is in " + original +
                       L"; nothing was put back");
      } else if (state == State::kBetween && !backupUsable) {
        said.push_back(base + L" may be damaged by an interrupted write, and " + backup +
                       (hasBackup ? L" does not hold its earlier content whole" : L" is missing") +
                       L"; nothing was put back");
      } else if (apply) {
        bool ok = true, putBack = false;
        if (state == State::kBetween) {
          // Put back into the file checked, while the name still leads to it.
          ok = leads();
          if (ok && hasUndo) {
            ok = ApplyUndo(r, file);
          } else if (ok) {
            ok = SUCCEEDED(CopyOver(kept, file)) && FileFlush(file);
          }
          ok = ok && StateOf(r, file) == State::kOld;
          putBack = ok;
        }
        // The backup is closed before it is removed (Windows removes no file
        // open without sharing its removal).
        if (kept != InvalidFileHandle()) FileClose(kept);
        kept = InvalidFileHandle();
        // A backup is removed when it is whole, or holds nothing the file
        // does not.
        if (ok && hasBackup && !hasUndo && !backupUsable && !FileHolds(file, backup)) {
          left(backup, L"does not hold the file's earlier content");
        } else if (ok) {
          if (hasBackup && !hasUndo) ok = remove(backup);
          ok = ok && remove(record);
        }
        const bool both = hasBackup && !hasUndo && FileExists(backup.c_str());
        const std::wstring leftAs = record + (both ? L" and " + backup + L" were left as they are"
                                                   : std::wstring(L" was left as it is"));
        if (name == NameNow::kOtherFile)
          said.push_back(base + L" was replaced by another file while an interrupted write into it was mended; " +
                         leftAs + L", and the file now at that name was not changed");
        else if (name == NameNow::kNotReopened)
          said.push_back(base + L" could not be opened again to check that the name still leads to the file "
                                L"mended (" + reopen + L"); " +
                         (putBack ? L"its earlier content was put back from " + original + L", and "
                                  : std::wstring(L"nothing was put back, and ")) + leftAs);
        else if (putBack && ok)
          said.push_back(base + L" was left unfinished by an interrupted write; its earlier content was put back "
                                L"from " + original + L", which was then removed");
        else if (putBack)
          said.push_back(base + L" was left unfinished by an interrupted write; its earlier content was put back "
                                L"from " + original + L", which could not be removed: " +
                         (FileExists(record.c_str()) ? record : original) + L" was left");
        else if (state == State::kBetween)
          said.push_back(base + L" may be damaged by an interrupted write; its earlier content is kept in " +
                         original);
        else if (!ok && said.empty())
          said.push_back(base + L": the records of an interrupted write could not be removed");
      } else {
        said.push_back(record + L" is left from an interrupted write");
      }
      if (kept != InvalidFileHandle()) FileClose(kept);
    }
  } else if (hasBackup) {
    // A backup without its check record: a write killed before it made the
    // record (the backup goes first), the file not yet touched. Removed when
    // the file holds every byte of it (it loses nothing); anything else is
    // someone's own file.
    if (!IsPlainFile(backup.c_str()) || !FileHolds(file, backup))
      left(backup, L"has no check record beside it, and holds bytes the file does not");
    else if (apply && !remove(backup))
      left(backup, L"could not be removed");
  }
  std::wstring sentence;
  for (const std::wstring& s : said) sentence += (sentence.empty() ? L"" : L"; ") + s;
  return sentence;
}

}  // namespace records

using namespace records;

std::wstring RecoverInterruptedWrite(const wchar_t* path) {
  if (!path || mending) return std::wstring();
  const std::wstring base = RecordBase(path);
  if (IsRecordName(base) || RecordsBeside(base).empty()) return std::wstring();
  // A write of this process's own is under way: its records are no leftovers.
  if (WriteLock::HeldHere(base.c_str())) return std::wstring();
  // The lock mends the file as it is taken (MendInterruptedWrite); another
  // program that holds it is writing, and its records are no leftovers.
  const WriteLock lock(base.c_str());
  if (lock.Held() || lock.Refusal() == KV_E_SHARINGVIOLATION) return lock.Mended();
  // A file that cannot be locked for writing (a read-only volume) cannot be
  // mended either: its records stay for a program that can.
  const std::wstring sentence = NotApplied(base, lock.Why());
  Report(sentence);
  return sentence;
}

std::wstring MendInterruptedWrite(const wchar_t* path) {
  if (!path || mending) return std::wstring();
  const std::wstring base = RecordBase(path);
  if (IsRecordName(base) || RecordsBeside(base).empty()) return std::wstring();
  const std::wstring sentence = Mend(base, true);
  if (!sentence.empty()) Report(sentence);
  return sentence;
}

}  // namespace fileutil
