// mp4dump FILE: one line per box, "depth type offset size" (decimal, absolute
// offsets); a file cut short is listed as far as it goes, its cut named on
// stderr (status 3, a damaged or cut input, as on every tool: toolstatus.h).
// Options:
//   --factory all|meta|metawrite   the read factory (default: all, the audio side)
//   --samples                      then "samples N", "dsi HEX" and one line per
//                                  sample of the audio track: "index time duration size position"
//   --each FILE...                 lists each FILE in turn in one process, as a
//                                  list of runs (toolruns.h: each run between
//                                  "== N: FILE" and "== N status S" on both
//                                  streams); the status is the first file's
//                                  that is not 0. Tests read many files so.
// Round trips of the writing side:
//   --rewrite [--grow N] [--copy] FILE   reads FILE for a metadata rewrite and writes it
//                                        back (after adding an N-byte 'free' box to
//                                        'moov'); --copy takes the copy path
//   --remux IN OUT                       writes the access units of IN's audio track into
//                                        a new one-track file OUT (track writer), with
//                                        IN's edit list and gapless comment; OUT is never
//                                        IN itself (by any name or link)
// Both round trips take only the files the readers take (fileutil::JudgeTrackFile,
// with the decoder's answer on the track's configuration), in their words and
// with their status.
//   --runs LIST                          the runs LIST holds (one a line, arguments
//                                        split by tabs), each as the command line alone
//                                        would run it, in one process
//                                        (toolruns::RunWithEach); tests run many so
//   --help                               this usage
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "boxreader.h"
#include "boxtree.h"
#include "factories.h"
#include "filestream.h"
#include "mp4AudioDecIfc.h"
#include "textencoding.h"
#include "trackreader.h"
#include "remux.h"
#include "rewrite.h"
#include "toolfiles.h"
#include "toolruns.h"
#include "toolstatus.h"

using namespace fileutil;

namespace {

std::string TypeText(FourCC type) {
  std::string out;
  if (type.IsPrintable()) {
    for (int i = 0; i < 4; ++i) {
      uint8_t b = type.Byte(i);
      if (b == 0xA9) {
        out += "\xC2\xA9";  // the copyright sign in UTF-8
      } else {
        out += char(b);
      }
    }
    return out;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x%02x", type.Byte(0), type.Byte(1), type.Byte(2), type.Byte(3));
  return hex;
}

const char kUsage[] =
    "usage: mp4dump [--factory all|meta|metawrite] [--samples] FILE   the box tree (and the audio samples)\n"
    "       mp4dump [--factory ...] [--samples] --each FILE...         the same for each FILE in turn\n"
    "       mp4dump --rewrite [--grow N] [--copy] FILE                 metadata rewrite round trip\n"
    "       mp4dump --remux IN OUT                                     the audio track into a new file\n"
    "       mp4dump --runs LIST          each line of LIST (arguments split by tabs) run in turn\n"
    "       -- ends the options: the names after it may begin with '-'\n";

// A command line that cannot run: what is wrong, then the usage.
int Usage(const std::string& why) {
  std::fprintf(stderr, "mp4dump: %s\n%s", why.c_str(), kUsage);
  return toolstatus::kUsage;
}

// A file cut short, named in the words every road gives (DescribeCutFile);
// false when nothing says it is cut.
bool SayCut(const std::wstring& path, const TrackReader* track, bool trackRead, const BoxFault& endFault) {
  const std::wstring cut = DescribeCutFile(track, trackRead, endFault);
  if (cut.empty()) return false;
  std::fprintf(stderr, "mp4dump: %s: %s\n", toolfiles::Utf8(path).c_str(), toolfiles::Utf8(cut).c_str());
  return true;
}

// The box reader read nothing: the file's cause in words (a file cut in its
// first box: that cut, a damaged input's status).
int NoBoxes(const std::wstring& path, const BoxReader& reader) {
  if (SayCut(path, nullptr, false, reader.EndFault())) return toolstatus::kDamagedInput;
  std::fprintf(stderr, "mp4dump: %s: %s\n", toolfiles::Utf8(path).c_str(),
               toolfiles::WhyNotReadableMp4(path, "no box could be read").c_str());
  return toolstatus::kBadInput;
}

// Why a file's boxes hold no AAC track whose samples can be listed: no
// 'moov', no track, or tracks of other sample kinds (named: "'alac'").
std::string NoAacTrackText(BoxList& boxes) {
  bool moov = false, trak = false;
  unsigned entryDepth = 0;  // the depth of a sample description's entries while in one
  std::string kinds;
  WalkBoxTree(boxes, [&](IBox& box, unsigned depth) {
    if (entryDepth && depth < entryDepth) entryDepth = 0;
    if (box.GetType() == FourCC("moov")) moov = true;
    if (box.GetType() == FourCC("trak")) trak = true;
    if (entryDepth && depth == entryDepth) {
      const std::string kind = "'" + TypeText(box.GetType()) + "'";
      if (kinds.find(kind) == std::string::npos) kinds += (kinds.empty() ? "" : ", ") + kind;
    }
    if (box.GetType() == FourCC("stsd")) entryDepth = depth + 1;
  });
  if (!moov) return "no 'moov' box: the file describes no track, so it has no AAC ('mp4a') track";
  if (!trak) return "its 'moov' box holds no track, so no AAC ('mp4a') track";
  if (!kinds.empty() && kinds.find("'mp4a'") == std::string::npos)
    return "no AAC ('mp4a') track: its tracks hold " + kinds + " samples";
  return "no readable AAC ('mp4a') track";
}

int Dump(const std::wstring& path, const std::string& factoryName, bool samples) {
  IFactory* factory = factoryName == "meta" ? static_cast<IFactory*>(GetReadMetaFactory())
                      : factoryName == "metawrite" ? static_cast<IFactory*>(GetMetaFactory())
                                                   : static_cast<IFactory*>(GetBoxFactory());
  BoxReader reader(path.c_str());
  BoxList* boxes = reader.ReadWith(factory);
  if (!boxes) return NoBoxes(path, reader);
  WalkBoxTree(*boxes, [](IBox& box, unsigned depth) {
    std::printf("%u %s %" PRIu64 " %" PRIu64 "\n", depth, TypeText(box.GetType()).c_str(), box.GetOffset(),
                box.GetSize());
  });
  int status = 0;
  // The track (read with the box factory only) answers whether the file is
  // cut, as on the other roads: its data ending before its tables do, else
  // the box the file ends in.
  ifstream in(path.c_str(), 4096, kGenericRead, kReadSharing, nullptr, kOpenExisting, kFlagsRandomAccess, nullptr);
  TrackReader track(*boxes, in);
  const bool trackRead = factory == GetBoxFactory() && track.Init();
  if (samples) {
    if (!trackRead) {
      std::printf("samples none\n");
      // A fragmented file in the words every road gives (an 'mvex' whose
      // tables list the units is not one).
      const std::wstring fragmented = DescribeFragmentedTree(*boxes);
      const std::string name = toolfiles::Utf8(path);
      if (!fragmented.empty())
        std::fprintf(stderr, "mp4dump: %s: %s\n", name.c_str(), toolfiles::Utf8(fragmented).c_str());
      else if (track.GetMissingSampleCount())
        std::fprintf(stderr, "mp4dump: %s: the file ends before the first of the track's %u samples\n", name.c_str(),
                     track.GetMissingSampleCount());
      else
        std::fprintf(stderr, "mp4dump: %s: %s\n", name.c_str(), NoAacTrackText(*boxes).c_str());
      status = track.GetMissingSampleCount() ? toolstatus::kDamagedInput : toolstatus::kBadInput;
    } else {
      std::printf("samples %u\n", track.GetSampleCount());
      if (track.GetMissingSampleCount())
        std::fprintf(stderr, "mp4dump: %u samples the tables list are not in the file\n", track.GetMissingSampleCount());
      std::printf("dsi ");
      for (uint8_t b : track.GetDecoderSpecificInfo()) std::printf("%02x", b);
      std::printf("\n");
      uint64_t time = 0;
      std::vector<uint8_t> bytes;
      for (uint32_t n = 1; n <= track.GetSampleCount(); ++n) {
        // A sample the tables list but the file does not hold: a damaged
        // or cut file.
        if (!track.SeekSample(n)) {
          status = toolstatus::kDamagedInput;
          break;
        }
        uint32_t delta = 0;
        if (!track.GetSampleDuration(n, delta)) delta = 0;
        if (!track.ReadSample(bytes)) status = toolstatus::kDamagedInput;
        std::printf("%u %" PRIu64 " %u %u %" PRIu64 "\n", n, time, delta, track.GetCurrentSampleSize(),
                    track.GetCurrentSampleOffset());
        time += delta;
      }
    }
  }
  if (SayCut(path, factory == GetBoxFactory() ? &track : nullptr, trackRead, reader.EndFault())) {
    status = toolstatus::kDamagedInput;
  } else if (factory == GetBoxFactory()) {
    // A file the readers refuse as damaged (a damaged box the track needs, a
    // time table that cannot time it, a damaged decoder configuration) is
    // listed as far as it was read, and named so with their status and
    // words; a damaged box the track does not need leaves it 0, as it leaves
    // the readers.
    const TrackVerdict verdict = JudgeTrackFile(boxes, &track, trackRead, reader.Faults(), reader.EndFault());
    if (verdict.code == KV_E_CORRUPT) {
      std::fprintf(stderr, "mp4dump: %s: %s\n", toolfiles::Utf8(path).c_str(), toolfiles::Utf8(verdict.why).c_str());
      status = toolstatus::kDamagedInput;
    }
  }
  DeleteBoxList(boxes);
  return status;
}

int Rewrite(const std::wstring& path, uint64_t grow, bool copy) {
  const std::string name = toolfiles::Utf8(path);
  // One writer at a time, from the read of the tree to the end of the write.
  const WriteLock lock(path.c_str());
  if (!lock.Held()) {
    std::fprintf(stderr, "mp4dump: %s: not rewritten: %s; the file is as it was\n", name.c_str(),
                 toolfiles::Utf8(lock.Why()).c_str());
    std::printf("failed\n");
    return toolstatus::OfWriteResult(lock.Refusal());
  }
  // Only a file the readers take is rewritten: the one judge of the plug-in's
  // reader, its tag write and the tools, in its words and with the status of
  // its code (a damaged box inside 'moov', a fragmented file, one cut before
  // its track, no 'moov', no AAC track, a damaged time table or decoder
  // configuration).
  const TrackVerdict verdict = JudgeTrackFile(path.c_str());
  if (!verdict.Taken() && verdict.code != E_FAIL) {
    const std::string why = verdict.code == KV_E_UNSUPPORTEDFILE
                                ? toolfiles::WhyNotReadableMp4(path, toolfiles::Utf8(verdict.why).c_str())
                                : toolfiles::Utf8(verdict.why);
    std::fprintf(stderr, "mp4dump: %s: not rewritten: %s; the file is as it was\n", name.c_str(), why.c_str());
    std::printf("failed\n");
    return toolstatus::OfInputResult(verdict.code);
  }
  BoxList* boxes = nullptr;
  BoxFault endFault;
  {
    // The file is closed again before it is rewritten.
    BoxReader reader(path.c_str());
    boxes = reader.ReadBoxesForMetaWrite();
    if (!boxes) return NoBoxes(path, reader);
    endFault = reader.EndFault();
  }
  if (grow >= 8) {
    FreeBox* added = new FreeBox();
    added->SetSize(grow);
    BoxList::iterator moov = boxes->begin();
    while (moov != boxes->end() && (*moov)->GetType() != FourCC("moov")) ++moov;
    BoxList* children = moov == boxes->end() ? nullptr : ChildrenOf(**moov);
    // The room goes into 'moov', whose size the rewrite writes in 32 bits:
    // what would take it past them is refused, naming what the file takes.
    const uint64_t most = 0xFFFFFFFFull;
    if (children && (*moov)->GetSize() + grow > most) {
      const uint64_t room = (*moov)->GetSize() < most ? most - (*moov)->GetSize() : 0;
      std::fprintf(stderr,
                   "mp4dump: %s: --grow %llu: its 'moov' of %llu bytes would grow past the 4,294,967,295 bytes a "
                   "box's 32-bit size holds; this file takes --grow %llu at most; the file is as it was\n",
                   name.c_str(), static_cast<unsigned long long>(grow),
                   static_cast<unsigned long long>((*moov)->GetSize()), static_cast<unsigned long long>(room));
      delete added;
      DeleteBoxList(boxes);
      return toolstatus::kUsage;
    }
    if (!children) {
      delete added;
      DeleteBoxList(boxes);
      // A 'moov' the file is cut in is a cut file's, not one missing.
      if (SayCut(path, nullptr, false, endFault)) return toolstatus::kDamagedInput;
      std::fprintf(stderr, "mp4dump: %s: no 'moov' to grow\n", name.c_str());
      return toolstatus::kBadInput;
    }
    children->push_back(added);
  }
  RewriteResult result;
  HRESULT hr = RewriteBoxFile(path.c_str(), *boxes, copy, &result, &lock);
  DeleteBoxList(boxes);
  std::string backup;
  WideToUtf8(result.backupPath, backup);
  if (FAILED(hr)) {
    // The cause: the file's own (read-only, in use, its folder closed to
    // writing), else what the rewrite answered.
    std::string cause;
    int status = toolstatus::OfWriteResult(hr);
    if (!result.refusal.empty())
      WideToUtf8(result.refusal, cause);  // the box and its fault
    else if (hr == KV_E_FILETYPENOTSUPPORTED)
      cause = "a fragmented file ('moof' boxes): its fragments hold file offsets a rewrite does not follow";
    else if (hr == KV_E_CORRUPT)
      cause = "the box tree does not hold all of the file (a box not read whole, or bytes after the last box)";
    else if (hr == E_ACCESSDENIED || hr == E_FAIL || toolfiles::ResultText(hr).compare(0, 2, "0x") == 0)
      cause = toolfiles::WhyUnwritable(path);
    // The file's own cause (read-only, its folder closed): the output's.
    if (result.refusal.empty() && !cause.empty() && (hr == E_ACCESSDENIED || hr == E_FAIL))
      status = toolstatus::kBadOutput;
    if (cause.empty()) cause = toolfiles::ResultText(hr);
    std::fprintf(stderr, "mp4dump: %s: not rewritten: %s; %s\n", name.c_str(), cause.c_str(),
                 backup.empty() ? "the file is as it was" : ("its original bytes are kept in " + backup).c_str());
    std::printf("failed%s%s\n", backup.empty() ? "" : " backup ", backup.c_str());
    return status;
  }
  // A copy's backup is given up once the new file is complete: none is named.
  std::printf("%s\n", result.inPlace ? "in place" : "copy (the original's bytes copied aside while the file was "
                                                   "rewritten from them, then removed)");
  return 0;
}

bool DecoderOpensConfig(const std::vector<uint8_t>& config) {
  return mp4AudioDecOpensConfig(config.data(), static_cast<int32_t>(config.size())) != 0;
}

int Run(const std::vector<std::wstring>& args) {
  std::string factory = "all";
  bool samples = false, rewrite = false, copy = false, remux = false, factoryGiven = false, each = false;
  long long grow = -1;
  std::vector<std::wstring> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--") {  // the names that follow may begin with '-'
      files.insert(files.end(), args.begin() + long(i) + 1, args.end());
      break;
    }
    if (toolfiles::IsHelp(args[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool hasValue = i + 1 < args.size();
    if (args[i] == L"--rewrite") {
      rewrite = true;
    } else if (args[i] == L"--copy") {
      copy = true;
    } else if (args[i] == L"--remux") {
      remux = true;
    } else if (args[i] == L"--samples") {
      samples = true;
    } else if (args[i] == L"--each") {
      each = true;
    } else if (args[i] == L"--grow" && hasValue) {
      // The added 'free' box: its 8-byte header at least, within a 32-bit size.
      const std::string why = toolfiles::ParseOptionNumber(args[i], args[i + 1], 8, 0xFFFFFFFFll, &grow,
                                                           "a 'free' box of 8 to 4294967295 bytes");
      ++i;
      if (!why.empty()) return Usage(why);
    } else if (args[i] == L"--factory" && hasValue) {
      std::string v;
      WideToUtf8(args[++i], v);
      if (v != "all" && v != "meta" && v != "metawrite") return Usage("--factory " + v + ": all, meta or metawrite");
      factory = v;
      factoryGiven = true;
    } else if (args[i] == L"--grow" || args[i] == L"--factory") {
      return Usage(toolfiles::Utf8(args[i]) + " needs a value");
    } else if (args[i].size() > 1 && args[i][0] == L'-') {
      return Usage("unknown option " + toolfiles::Utf8(args[i]));
    } else {
      files.push_back(args[i]);
    }
  }
  // Options that would mean nothing for what is asked are refused, not passed over.
  if (rewrite && remux) return Usage("--rewrite and --remux are two different round trips: give one");
  if (!rewrite && (copy || grow >= 0))
    return Usage(std::string(copy ? "--copy" : "--grow") + " goes with --rewrite");
  if ((rewrite || remux) && (samples || factoryGiven))
    return Usage(std::string(samples ? "--samples" : "--factory") + " goes with the box tree's dump, not with " +
                 (rewrite ? "--rewrite" : "--remux"));
  if ((rewrite || remux) && each)
    return Usage(std::string("--each goes with the box tree's dump, not with ") + (rewrite ? "--rewrite" : "--remux"));
  if (files.empty()) return Usage(remux ? "--remux needs IN and OUT" : "no file named");
  if (each) {
    // A list of runs (toolruns.h), each the listing of one file as this
    // command line without --each would give it for that file alone.
    if (toolruns::InList()) return Usage("--each: a run of the list cannot hold --each");
    std::vector<std::wstring> listing;
    if (factoryGiven) listing = {L"--factory", std::wstring(factory.begin(), factory.end())};
    if (samples) listing.push_back(L"--samples");
    listing.push_back(L"--");
    std::vector<std::vector<std::wstring>> runs;
    for (const std::wstring& file : files) runs.push_back({file});
    return toolruns::RunList(runs, [&listing](const std::vector<std::wstring>& run) {
      std::vector<std::wstring> one(listing);
      one.push_back(run[0]);
      return Run(one);
    });
  }
  if (files.size() > (remux ? 2u : 1u))
    return Usage(toolfiles::Utf8(files[remux ? 2 : 1]) + ": one file too many: " +
                 (remux ? "--remux takes two files, IN and OUT" : "one file only (--remux takes two)"));
  if (files.size() != (remux ? 2u : 1u)) return Usage("--remux takes two files, IN and OUT");
  const std::wstring path = files[0], out = remux ? files[1] : std::wstring();
  if (toolfiles::IsStandardStream(path) || toolfiles::IsStandardStream(out))
    return Usage("an MP4 file is read and written by seeking in it: standard input and output are not used");
  if (toolfiles::RefuseUnseekableInput("mp4dump", path)) return toolstatus::kBadInput;
  const std::string unreadable = toolfiles::WhyUnreadable(path);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "mp4dump: %s: %s\n", toolfiles::Utf8(path).c_str(), unreadable.c_str());
    return toolstatus::kBadInput;
  }
  if (remux && toolfiles::RefuseOutput("mp4dump", path, out)) return toolstatus::kBadOutput;
  CreateGlobalFactories();
  esds::CreateDescriptorFactory();
  // The rewrite and the remux take the files the readers take: the track
  // judge asks the decoder, as the readers do, whether it opens the track's
  // configuration (an xHE-AAC track's it does not).
  SetDecoderConfigCheck(&DecoderOpensConfig);
  int status = rewrite ? Rewrite(path, grow < 0 ? 0 : uint64_t(grow), copy)
               : remux ? Remux(path, out)
                       : Dump(path, factory, samples);
  SetDecoderConfigCheck(nullptr);
  esds::DestroyDescriptorFactory();
  DestroyGlobalFactories();
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  return toolruns::RunWithEach("mp4dump", args, Run, Usage, L"--runs");
}
#else
int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) {
    std::wstring w;
    Utf8ToWide(reinterpret_cast<const uint8_t*>(argv[i]), std::strlen(argv[i]), w);
    args.push_back(w);
  }
  return toolruns::RunWithEach("mp4dump", args, Run, Usage, L"--runs");
}
#endif
