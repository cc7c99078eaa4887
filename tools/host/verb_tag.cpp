// Verb "tag": writes summary fields into an existing file through the
// plug-in's render file, as a host does when the user edits a finished file's
// tags: a render file on the path, the fields as the host's metadata, then
// WriteMetadata without a render.
//
//   tag IN --tag KEY=VALUE...
//
// A KEY= with no value removes the field. A write of fields the file's
// format has no place for, or of values the file holds already, leaves the
// file as it was and says so; the words name the fields written and those
// that held their values already.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "fileio.h"
#include "host_args.h"
#include "host_fault.h"
#include "host_meta.h"
#include "host_output.h"
#include "host_verbs.h"
#include "kvfileio.h"
#include "longpath.h"
#include "metadataset.h"
#include "metaplaces.h"
#include "scratch_folder.h"
#include "toolfiles.h"
#include "toolstatus.h"

// Why a write into the existing file `path` was denied, in a few words: the
// read-only mark that stands in its way (the file's own, else its folder's,
// as the file layer answers every writer), else the system's refusal. The
// error handler's details then say what could not be made there.
static std::string DeniedCause(const std::wstring& path) {
  switch (fileutil::RefuseWrite(path.c_str(), fileutil::WriteKind::kInPlace).cause) {
    case fileutil::WriteRefusal::kReadOnlyFile: return "a read-only file";
    case fileutil::WriteRefusal::kReadOnlyFolder: return "its folder is read-only";
    case fileutil::WriteRefusal::kReadOnlyVolume: return "the volume is read-only";
    default: return "access denied";
  }
}

// The file's size and the time of its last write: every write into the file
// changes the time, and a write the plug-in finds to change nothing leaves
// both as they were. Empty when the system does not give them.
static std::string WriteStamp(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(fileutil::LongPathForm(path.c_str()).c_str(), GetFileExInfoStandard, &a)) return "";
  return std::to_string(a.nFileSizeHigh) + ":" + std::to_string(a.nFileSizeLow) + ":" +
         std::to_string(a.ftLastWriteTime.dwHighDateTime) + ":" + std::to_string(a.ftLastWriteTime.dwLowDateTime);
}

// Hands `tags` to a render file made on the existing file `path` as the
// host's metadata, and has it write them into the file (WriteMetadata without
// a render). The result of the first step that failed.
static HRESULT WriteFields(IKvRenderFileClass* cls, const std::wstring& path, const SummaryFields& tags) {
  IKvRenderFile* file = nullptr;
  HRESULT hr = cls->CreateRenderFile(&file, path.c_str(), 0, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (!file) return E_FAIL;
  HostSummaryMeta* meta = new HostSummaryMeta(tags);
  hr = file->SetSourceMeta(meta);
  meta->Release();
  // The rate only scales markers, which these fields do not carry.
  if (SUCCEEDED(hr)) hr = file->WriteMetadata(0, 0);
  file->Release();
  return hr;
}

// Which of the fields `alike`, each asked with the value the file gives
// already, the plug-in's writer writes all the same (a value held in a form
// some reader does not show as that text, which it writes as one every
// reader reads): each asked alone of the writer's own answer
// (TagWriteChangesFile), the fields handed over as the host's metadata
// hands them to the plug-in. WriteMetadata answers S_OK either way, and a
// write of several fields changes the file when any one of them changes it.
// Nothing is copied or written. False when the file's tag boxes could not be
// read: nothing is known then.
static bool FindRewrites(const std::wstring& path, const SummaryFields& alike, std::vector<bool>& rewritten) {
  rewritten.assign(alike.size(), false);
  for (size_t i = 0; i < alike.size(); ++i) {
    fileutil::MetaDataSet set;
    HostSummaryMeta* meta = new HostSummaryMeta(SummaryFields{alike[i]});
    IStream* stream = nullptr;
    const HRESULT hr = meta->GetSummaryStream(&stream);
    meta->Release();
    if (FAILED(hr) || !stream) return false;
    set.LoadSummaryStream(stream);
    stream->Release();
    bool changes = false;
    if (!fileutil::TagWriteChangesFile(path, set, &changes)) return false;
    rewritten[i] = changes;
  }
  return true;
}

// "title", "title, artist": the names of the fields.
static std::string FieldNames(const SummaryFields& fields) {
  std::string names;
  for (const auto& field : fields) names += (names.empty() ? "" : ", ") + SummaryKeyName(field.first);
  return names;
}

int RunTagVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  SummaryFields tags;
  std::vector<std::wstring> files;
  if (!ParseVerbArguments("tag", argc, argv, {{L"--tag", "KEY=VALUE"}}, 1,
                          [&](size_t, const std::wstring& value) { return AddTagArgument("tag", value, tags); },
                          &files))
    return toolstatus::kUsage;
  // An empty argument is a file named "" (refused below, as every verb
  // refuses it), not a file left out.
  if (files.empty() || tags.empty())
    return VerbUsage("tag", files.empty() ? "the file IN is needed" : "at least one --tag KEY=VALUE is needed",
                     "IN --tag KEY=VALUE...");
  // What hosts killed before left in the temporary folder goes first.
  SweepScratchFolders();
  const std::wstring path = files[0];
  if (toolfiles::IsStandardStream(path)) {
    std::fprintf(stderr, "host: tag: -: the tags are written into a file, named: standard input is not read\n");
    return toolstatus::kUsage;
  }
  const std::string unreadable = toolfiles::WhyUnreadable(path);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "host: tag: %s: %s\n", ToUtf8(path).c_str(), unreadable.c_str());
    return toolstatus::kBadInput;
  }
  GUID rendererId = {};
  HRESULT hr = FindRendererId(plugin, &rendererId);
  IKvRenderFileClass* cls = nullptr;
  if (SUCCEEDED(hr)) hr = plugin.Create(rendererId, IID_IKvRenderFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) {
    ReportFault(plugin, "tag", "creating the render class failed", FAILED(hr) ? hr : E_FAIL, std::string());
    return toolstatus::kFailed;
  }
  // The fields the file gives before the write: a removal of one it does not
  // give removes nothing, and is named so.
  SummaryFields before;
  const bool readBefore = SUCCEEDED(ReadSummaryFields(plugin, path.c_str(), before));
  int status = toolstatus::kDone;
  // A file the write cannot change (a read-only file, folder or volume: the
  // file layer's one answer) goes straight to the write, which refuses it in
  // the plug-in's words: nothing is made for it before (no scratch render).
  const bool writable = !fileutil::RefuseWrite(path.c_str(), fileutil::WriteKind::kInPlace);
  // What the file cannot hold is refused before anything is written: the
  // fields it does not give now (one it gives has its place there, such as a
  // title in a .mov's user data) that a file of its kind does not keep (a
  // summary id no item stands for), as a scratch render of them shows.
  if (readBefore && writable) {
    SummaryFields placeless;
    for (const auto& tag : tags) {
      bool given = false;
      for (const auto& field : before) given = given || (field.first == tag.first && !field.second.empty());
      if (!given && !tag.second.empty()) placeless.push_back(tag);
    }
    FieldsKept probe;
    if (!placeless.empty() && SUCCEEDED(ProbeHeldFields(plugin, cls, path, placeless, &probe)) &&
        !probe.unheld.empty()) {
      std::fprintf(stderr, "host: tag: %s: the file's format cannot hold: %s: nothing was written\n",
                   ToUtf8(path).c_str(), probe.unheld.c_str());
      cls->Release();
      return toolstatus::kBadInput;
    }
  }
  // The fields asked with the value the file gives already (`alike`), and
  // how many other fields the write may change the file for: a new value,
  // or the removal of a field the file gives. When the write changes the
  // file, a field of `alike` was written only where the writer writes it
  // even alone: with no other field, the change is its own; else it is told
  // by asking the writer of each alone first (FindRewrites).
  SummaryFields alike;
  size_t changing = 0;
  if (readBefore)
    for (const auto& tag : tags) {
      bool same = false, given = false;
      for (const auto& field : before)
        if (field.first == tag.first && !field.second.empty()) {
          given = true;
          same = same || field.second == tag.second;
        }
      if (same && !tag.second.empty())
        alike.push_back(tag);
      else if (!tag.second.empty() || given)
        ++changing;
    }
  std::vector<bool> rewritten(alike.size(), changing == 0);
  const bool rewritesKnown = alike.size() + changing < 2 || FindRewrites(path, alike, rewritten);
  // The error handler holds the write's details alone, not those of the
  // reads and the probes above.
  plugin.ForgetErrorDetails();
  const std::string stamp = WriteStamp(path);
  hr = WriteFields(cls, path, tags);
  if (SUCCEEDED(hr)) {
    // The read-back: a format keeps only the fields it has a place for (none
    // for a summary id no item stands for), and another tag of the file may
    // still give an earlier value. A field the file gives no
    // value back for is one its format cannot hold, or, given an empty
    // value, one removed; one it gives another value back for was not
    // written (or removed) either.
    const size_t valued = FieldsWithValue(tags);
    SummaryFields back;
    FieldsKept kept;
    if (SUCCEEDED(ReadSummaryFields(plugin, path.c_str(), back))) {
      kept = CompareReadBack(tags, back, readBefore ? &before : nullptr);
    } else {
      kept.written = valued;
      for (const auto& tag : tags)
        if (tag.second.empty())
          kept.removed += (kept.removedCount++ ? ", " : "") + SummaryKeyName(tag.first);
    }
    const std::string name = ToUtf8(path);
    if (kept.written == 0 && kept.removedCount == 0 && kept.other.empty() && kept.notRemoved.empty() &&
        !kept.unheld.empty()) {
      // The writer wrote nothing: the file is as it was.
      std::fprintf(stderr, "host: tag: %s: the file's format cannot hold: %s: nothing was written\n", name.c_str(),
                   kept.unheld.c_str());
      cls->Release();
      return toolstatus::kBadInput;
    }
    // The fields that read back as asked from a file the write left as it
    // was held those values already: nothing was written. From a file it
    // changed, those asked with a value the file gave already held it
    // unless the writer wrote them (above); the others were written.
    const bool unchanged = !stamp.empty() && WriteStamp(path) == stamp;
    SummaryFields written, held, unsure;
    for (const auto& tag : tags) {
      bool readsBack = false;
      for (const auto& field : back) readsBack = readsBack || (field.first == tag.first && field.second == tag.second);
      if (tag.second.empty() || !readsBack) continue;
      size_t i = 0;
      while (i < alike.size() && alike[i].first != tag.first) ++i;
      if (i == alike.size() || (!unchanged && rewritesKnown && rewritten[i]))
        written.push_back(tag);
      else if (unchanged || rewritesKnown)
        held.push_back(tag);
      else
        unsure.push_back(tag);
    }
    const std::string heldWords =
        FieldNames(held) + (held.size() == 1 ? " already has that value" : " already have those values");
    if (unchanged && kept.written > 0)
      std::printf("nothing to write: %s already %s in %s\n", kept.held.c_str(),
                  kept.written == 1 ? "has that value" : "have those values", name.c_str());
    else if (!held.empty() || !unsure.empty()) {
      // "wrote title into IN; album already has that value".
      if (!written.empty())
        std::printf("wrote %s into %s%s\n", FieldNames(written).c_str(), name.c_str(),
                    held.empty() ? "" : ("; " + heldWords).c_str());
      else if (!held.empty())
        std::printf("%s in %s\n", heldWords.c_str(), name.c_str());
      if (!unsure.empty())
        std::printf("%s read as asked before the write too: whether the write changed %s is not known\n",
                    FieldNames(unsure).c_str(), unsure.size() == 1 ? "it" : "them");
    } else if (valued > 0 && kept.written == valued)
      std::printf("wrote %s into %s\n", FieldCount(valued).c_str(), name.c_str());
    else if (valued > 0)
      std::printf("wrote %u of %s into %s\n", unsigned(kept.written), FieldCount(valued).c_str(), name.c_str());
    if (kept.removedCount) std::printf("removed %s from %s\n", kept.removed.c_str(), name.c_str());
    if (!kept.unheld.empty()) std::printf("the file's format cannot hold: %s\n", kept.unheld.c_str());
    if (!kept.other.empty())
      std::printf("not written, the file reads back another value: %s\n", kept.other.c_str());
    if (!kept.notRemoved.empty())
      std::printf("not removed, the file still gives: %s\n", kept.notRemoved.c_str());
    // Removals of fields the file did not give: nothing was removed.
    if (!kept.absent.empty())
      std::printf("nothing to remove: %s %s not in %s\n", kept.absent.c_str(),
                  kept.absent.find(',') == std::string::npos ? "is" : "are", name.c_str());
    // Status 0 only when every field reads back as asked: a field the file
    // gives another value for (or still gives) is a write that did not do
    // what was asked (4); one its format cannot hold is refused (2).
    if (!kept.other.empty() || !kept.notRemoved.empty())
      status = toolstatus::kBadOutput;
    else if (!kept.unheld.empty())
      status = toolstatus::kBadInput;
  }
  cls->Release();
  // The cause, by the result: the refusals that leave the file as it was
  // (0x8004E033, a fragmented file; 0x8004E00B, a damaged one; 0x8004E008, a
  // cut one; 0x8004E0A9, a field another place of the file's tags would still
  // give otherwise; 0x80070005, access denied, whose cause the file layer's one
  // answer names: a read-only file, or a read-only folder, where the record
  // or the backup the write makes beside the file cannot be made, or the
  // system's refusal), each with the fault the plug-in's error handler names
  // (the box, where the file is cut); else what the file is when it is no
  // plain MP4 file (0x8004E016: text, a WAV, an empty file...); else the
  // error handler's cause (0x8004E000: no AAC track, a place that cannot take
  // a field, a field the XMP packet holds too). ReportFault puts it on the
  // first line, the error handler's details whole after it.
  if (FAILED(hr)) {
    const toolfiles::FileKind kind = toolfiles::Sniff(path);
    std::string refusal;
    if (hr == HRESULT(0x8004E033u))
      refusal = "a fragmented MP4 file";
    else if (hr == HRESULT(0x8004E00Bu))
      refusal = "a damaged file";
    else if (hr == HRESULT(0x8004E008u))
      refusal = "a cut file";
    else if (hr == HRESULT(0x80070005u))
      refusal = DeniedCause(path);
    else if (hr == HRESULT(0x8004E0A9u))
      refusal = "the file would give a field back otherwise than asked";
    else if (kind == toolfiles::FileKind::kFragmented)
      refusal = "a fragmented MP4 file";
    std::string cause;
    if (refusal.empty() && kind != toolfiles::FileKind::kMp4) {
      cause = toolfiles::WhyNotReadableMp4(path, "");
    } else if (!refusal.empty()) {
      const std::string details = DetailsCause(plugin);
      if (details.empty())
        cause = refusal + ": tags are not written into it";
      else if (details.compare(0, refusal.size(), refusal) == 0)
        cause = details;
      else
        cause = refusal + ": " + details;
    }
    ReportFault(plugin, "tag", "writing into " + ToUtf8(path) + " failed", hr, cause, FaultDetails::kAlsoWhole);
    // The status by the result's cause; a file that is no MP4 file is a
    // refused input whatever the writer answered. A write the plug-in
    // refused because a field would read back otherwise is the output's.
    if (hr == HRESULT(0x8004E0A9u)) return toolstatus::kBadOutput;
    status = toolstatus::OfWriteResult(hr);
    return status == toolstatus::kFailed && kind != toolfiles::FileKind::kMp4 ? toolstatus::kBadInput : status;
  }
  return status;
}
