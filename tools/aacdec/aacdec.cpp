// aacdec: decodes the AAC track of an MP4 file with the project's decoder;
// the file is read through the container library (box reader, track reader).
//   aacdec IN OUT.wav   32-bit float WAV with every decoded frame (no
//                       edit-list trimming; full scale 1.0); OUT "-" streams
//                       the WAV to standard output, as an OUT that is a
//                       pipe or a device is written (its sizes then read
//                       0xFFFFFFFF: "to the end"); more than two
//                       channels in the order of the speakers the header
//                       names (toolspeakers::DecodedSpeakers)
//   aacdec --bench IN   decodes to nothing and prints audio seconds and
//                       frames, wall time and x real time
//   aacdec --each LIST  the runs LIST holds, one a line, in one process 
//                       (toolruns.h)
//   aacdec --help       this usage
// The output is never the input file: an OUT that reaches IN (by any name or
// link) is refused before anything is written, as is a WAV past what its
// header can give (4 GiB of samples: the track's announced length at the rate
// and in the channels its first unit decodes to). A file
// OUT is written beside it and takes its place once complete (an OUT that
// was there before stays as it was until then). "--" ends the options.
// Decoding stops at the first unit whose bytes are not in the file (a file
// cut short; the units the tables list after it are counted on stderr) or
// that the decoder refuses (damaged data: stderr names the unit and its time
// in the track). The WAV then holds what was decoded before it, its sizes
// saying so, and stderr says how much that is.
// A write that fails (a full disk) ends the run with its cause; the WAV
// written beside OUT is removed, and OUT is as it was.
// A file cut before its first unit (in its tables, its first box or a box's
// header) is a cut file too: the WAV then holds no audio, its header saying
// so.
// Exit status (toolstatus.h, the same table for every tool): 0 every unit
// decoded, 1 usage, 2 input refused, 3 a unit failed or units were missing
// (damaged or cut), 4 output refused or not written, 5 out of memory.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boxreader.h"
#include "boxtree.h"
#include "factories.h"
#include "filestream.h"
#include "kvresult.h"
#include "textencoding.h"
#include "toolfiles.h"
#include "toolruns.h"
#include "toolmain.h"
#include "toolstatus.h"
#include "tooldecode.h"
#include "toolspeakers.h"
#include "toolwav.h"
#include "trackreader.h"
#include "tracktiming.h"

namespace {

// The access units of the file's AAC track, through the container library.
class Track {
 public:
  explicit Track(const std::wstring& path)
      : reader_(path.c_str()),
        in_(path.c_str(), 65536, fileutil::kGenericRead, fileutil::kReadSharing, nullptr, fileutil::kOpenExisting,
            fileutil::kFlagsRandomAccess, nullptr),
        boxes_(reader_.ReadTrackBoxes()),
        track_(boxes_ ? *boxes_ : empty_, in_),
        file_(fileutil::FileOpen(path.c_str(), fileutil::kGenericRead, fileutil::kReadSharing,
                                 fileutil::kOpenExisting, fileutil::kFlagsSequentialScan)),
        window_(new (std::nothrow) uint8_t[kWindow]) {
    ok_ = boxes_ && track_.Init();
  }
  ~Track() {
    if (boxes_) fileutil::DeleteBoxList(boxes_);
    if (file_ != fileutil::InvalidFileHandle()) fileutil::FileClose(file_);
  }
  bool ok() const { return ok_; }
  // Units the tables list that the file does not hold.
  uint32_t missing() const { return track_.GetMissingSampleCount(); }
  // The units the tables list, the time table's length and its scale.
  uint32_t units() { return track_.GetSampleCount() + track_.GetMissingSampleCount(); }
  // The track's length and its units' places at `rate`, each unit
  // decoding to `unitFrames`: the one rule of the plug-in's reader and the
  // tools.
  fileutil::TrackTiming timing(uint32_t unitFrames, uint32_t rate) const {
    return fileutil::TimeTrack(track_, unitFrames, rate);
  }
  // Why the file is cut short, in words: where a cut track's data ends (the
  // unit and its time), or, when no track could be read, the box the file
  // ends in ('moov' running past the end of the file); empty when whole.
  std::string describeCut() const {
    return toolfiles::Utf8(fileutil::DescribeCutFile(&track_, ok_, reader_.EndFault()));
  }
  // Whether the file's track is read, and why not: the one answer of the
  // plug-in's reader, its tag write and the tools (fileutil::JudgeTrackFile),
  // the decoder asked whether it takes the configuration.
  fileutil::TrackVerdict verdict() {
    return fileutil::JudgeTrackFile(boxes_, boxes_ ? &track_ : nullptr, ok_, reader_.Faults(), reader_.EndFault(),
                                    &TakesConfig);
  }
  const std::vector<uint8_t>& asc() const { return track_.GetDecoderSpecificInfo(); }
  uint32_t index() { return track_.GetCurrentSample(); }
  // The next access unit; an unreadable one comes back empty (it then
  // decodes as a failure).
  bool next(std::vector<uint8_t>* unit) {
    if (!track_.NextSample()) return false;
    if (!readWindowed(unit) && !track_.ReadSample(*unit)) unit->clear();
    return true;
  }

 private:
  // The unit's bytes from a window of the file read ahead in one piece
  // (units follow each other in the file), so that a unit costs no seek and
  // no read of its own; false leaves the unit to the track reader (a unit
  // past the window's reach, the end of the file, or a read error).
  bool readWindowed(std::vector<uint8_t>* unit) {
    const uint64_t at = track_.GetCurrentSampleOffset(), size = track_.GetCurrentSampleSize();
    if (!window_ || file_ == fileutil::InvalidFileHandle() || size == 0 || size > kWindow / 2) return false;
    if (at < windowAt_ || at + size > windowAt_ + windowFill_) {
      uint64_t pos = 0;
      uint32_t got = 0;
      windowFill_ = 0;
      if (!fileutil::FileSeek(file_, static_cast<int64_t>(at), fileutil::kSeekBegin, pos) || pos != at ||
          !fileutil::FileRead(file_, window_.get(), kWindow, got))
        return false;
      windowAt_ = at;
      windowFill_ = got;
      if (at + size > windowAt_ + windowFill_) return false;
    }
    const uint8_t* p = window_.get() + (at - windowAt_);
    unit->assign(p, p + size);
    return true;
  }

  static bool TakesConfig(const std::vector<uint8_t>& config) {
    return mp4AudioDecOpensConfig(config.data(), static_cast<int32_t>(config.size())) != 0;
  }

  static const uint32_t kWindow = 1u << 18;
  fileutil::BoxReader reader_;
  fileutil::ifstream in_;
  fileutil::BoxList empty_;
  fileutil::BoxList* boxes_;
  fileutil::TrackReader track_;
  fileutil::FileHandle file_;
  std::unique_ptr<uint8_t[]> window_;  // not zeroed: only bytes read are used
  uint64_t windowAt_ = 0;
  uint32_t windowFill_ = 0;
  bool ok_ = false;
};

const char kUsage[] =
    "usage: aacdec IN.m4a OUT.wav   decode the AAC track to a 32-bit float WAV (OUT - : standard output)\n"
    "       aacdec --bench IN.m4a   decode to nothing and print the speed\n"
    "       aacdec --each LIST      each line of LIST (arguments split by tabs) run in turn\n"
    "       aacdec -- IN OUT        names that begin with '-' after --\n";

// A command line that cannot run: what is wrong, then the usage.
int usage(const std::string& why) {
  std::fprintf(stderr, "aacdec: %s\n%s", why.c_str(), kUsage);
  return toolstatus::kUsage;
}

int runOne(const std::vector<std::wstring>& args) {
  bool bench = false, options = true;
  std::vector<std::wstring> files;
  for (const std::wstring& a : args) {
    if (!options) {
      files.push_back(a);
    } else if (a == L"--") {
      options = false;  // the names that follow may begin with '-'
    } else if (toolfiles::IsHelp(a)) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == L"--bench") {
      bench = true;
    } else if (a.size() > 1 && a[0] == L'-') {
      return usage("unknown option " + toolfiles::Utf8(a));
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != (bench ? 1u : 2u)) {
    const size_t taken = bench ? 1 : 2;
    const std::string why =
        files.size() > taken ? toolfiles::Utf8(files[taken]) + ": one file too many: " +
                                   (bench ? "--bench takes one file, the MP4 file" : "two files only, the MP4 file and the WAV")
        : bench              ? "--bench needs the MP4 file"
                             : "two files are needed: the MP4 file and the WAV";
    return usage(why);
  }
  const std::wstring win = files[0], wout = bench ? std::wstring() : files[1];
  const std::string in = toolfiles::Utf8(win), out = toolfiles::Utf8(wout);
  if (toolfiles::IsStandardStream(win)) {
    std::fprintf(stderr, "aacdec: standard input is not read: an MP4 file is read by seeking in it; name the file\n");
    return toolstatus::kUsage;
  }
  if (toolfiles::RefuseUnseekableInput("aacdec", win)) return toolstatus::kBadInput;
  const std::string unreadable = toolfiles::WhyUnreadable(win);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "aacdec: %s: %s\n", in.c_str(), unreadable.c_str());
    return toolstatus::kBadInput;
  }
  const bool toStdout = !bench && toolfiles::IsStandardStream(wout);
  if (!bench && toolfiles::RefuseOutput("aacdec", win, wout, toolfiles::Written::kStreamed))
    return toolstatus::kBadOutput;
  Track track(win);
  // A file cut before its first unit (in its tables, its first box or a
  // box's header) is a cut file like one cut later: its WAV holds no audio,
  // its header saying so, in the format its tables give where they were read
  // (else two channels at 44.1 kHz).
  // Every other refusal is the judge's, in its words and with the status of
  // its code: the plug-in's reader says the same of the same file.
  const fileutil::TrackVerdict verdict = track.verdict();
  const bool cutEarly = !track.ok() && verdict.code == KV_E_READ;
  if (!verdict.Taken() && !cutEarly) {
    // A file that is no MP4 file at all is named by what it is (text, a WAV).
    const std::string why = verdict.code == KV_E_UNSUPPORTEDFILE
                                ? toolfiles::WhyNotReadableMp4(win, toolfiles::Utf8(verdict.why).c_str())
                                : toolfiles::Utf8(verdict.why);
    std::fprintf(stderr, "aacdec: %s: %s\n", in.c_str(), why.c_str());
    return toolstatus::OfInputResult(verdict.code);
  }
  tooldecode::UnitDecoder decoder;
  const bool parsed = decoder.Parse(track.asc());
  if (!cutEarly) {
    const tooldecode::UnitDecoder::Opened opened =
        parsed ? decoder.Open() : tooldecode::UnitDecoder::Opened::kNotTaken;
    if (opened == tooldecode::UnitDecoder::Opened::kNotTaken) {
      std::fprintf(stderr, "aacdec: %s: %s\n", in.c_str(),
                   toolfiles::Utf8(fileutil::DescribeUntakenConfig(track.asc())).c_str());
      return toolstatus::kBadInput;
    }
    if (opened == tooldecode::UnitDecoder::Opened::kOutOfMemory) {
      std::fprintf(stderr, "aacdec: out of memory\n");
      return toolstatus::kFailed;
    }
  }
  // The WAV's format is what the decoder delivers (band extension doubles
  // the rate, parametric stereo makes two channels of one, a program config
  // element may announce more channels than the units hold): the first unit
  // is decoded before anything is written, and the header written first is
  // the one written last, of the same size. A first unit that does not
  // decode leaves the format the configuration announces, decoding stopping
  // at it; a file cut before its first unit, the configuration's format
  // where it was read, else two channels at 44.1 kHz.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> unit;
  const bool first = !cutEarly && track.next(&unit);
  const bool firstDecoded = first && decoder.Decode(unit);
  tooldecode::Format format = decoder.Decoded();
  if (format.channels <= 0 || format.rate <= 0) {
    format.channels = 2;
    format.rate = 44100;
  }
  const int channels = format.channels, rate = format.rate;
  // The speakers of the decoded channels, in the order the WAV holds them
  // (more than two: an extensible header naming them).
  const toolspeakers::Decoded speakers = toolspeakers::DecodedSpeakers(track.asc(), channels);
  toolwav::OutFormat wavFormat;
  wavFormat.channels = channels;
  wavFormat.rate = rate;
  wavFormat.isFloat = true;
  wavFormat.mask = speakers.mask;
  // A WAV's sizes are 32-bit: a track announcing more frames than they can
  // give, at the rate and in the channels the decoder delivers, is refused
  // before anything is written, as the host's read refuses it (the track's
  // length by the rule the plug-in's reader follows, the first unit telling
  // the frames of every unit).
  if (!bench && !cutEarly) {
    const uint64_t announced = track.timing(firstDecoded ? format.unitFrames : 0, uint32_t(rate)).frames;
    const uint64_t limit = toolwav::MaxOutDataBytes(wavFormat) / wavFormat.FrameBytes();
    if (announced > limit) {
      std::fprintf(stderr,
                   "aacdec: %s: its WAV would hold %llu frames (%.0f min, %llu bytes of samples), past the 4 GiB a "
                   "WAV's header can give (%llu bytes): nothing was written\n",
                   in.c_str(), static_cast<unsigned long long>(announced), double(announced) / rate / 60,
                   static_cast<unsigned long long>(announced * channels * 4),
                   static_cast<unsigned long long>(toolwav::MaxOutDataBytes(wavFormat)));
      return toolstatus::kBadOutput;
    }
  }
  toolfiles::OutputFile file(wout);
  // A pipe or a device is written as standard output is: from its start to
  // its end, its sizes saying "to the end".
  const bool streamed = toStdout || (!bench && file.Streamed());
  const std::string outName = toStdout ? std::string("standard output") : out;
  FILE* f = nullptr;
  if (toStdout) {
    f = toolfiles::BinaryStdout();
  } else if (!bench) {
    f = file.Open();
    if (!f) {
      std::fprintf(stderr, "aacdec: cannot write %s: %s\n", out.c_str(),
                   file.Streamed() ? file.FailureText().c_str() : toolfiles::WhyNotCreated(wout).c_str());
      return toolstatus::kBadOutput;
    }
  }
  // A failed write into the WAV ends the run with its cause (errno of the
  // failed call), and, for a file, what became of it.
  const auto writeFailed = [&]() {
    if (toStdout) {
      std::fprintf(stderr, "aacdec: writing standard output failed: %s\n", toolfiles::WriteErrorText(errno).c_str());
    } else {
      file.Failed();
      std::fprintf(stderr, "aacdec: %s\n", file.Abandon("writing " + out + " failed: " + file.FailureText()).c_str());
    }
    return toolstatus::kBadOutput;
  };
  if (f) {
    // A stream cannot go back to fill in the sizes: it says "to the end"
    // (a file cut before its first unit: no audio, known now).
    const std::vector<uint8_t> h = toolwav::OutHeader(wavFormat, streamed && !cutEarly ? 0xFFFFFFFFull : 0);
    if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) return writeFailed();
  }
  std::vector<float> pcm;
  uint64_t frames = 0;
  bool damaged = false;
  // The first unit is decoded already; each next one is decoded as it comes.
  for (bool more = first, decoded = firstDecoded; more;
       more = track.next(&unit), decoded = more && decoder.Decode(unit)) {
    if (!decoded) {
      // Decoding stops at the first unit the decoder refuses: what follows
      // would be silence or garbage passed off as the file's audio. The WAV
      // keeps what was decoded before it, with sizes that say so.
      const double at = static_cast<double>(frames) / rate;
      std::fprintf(stderr, "aacdec: %s: %s; decoding stopped there", in.c_str(),
                   tooldecode::DescribeUnitFault(track.index(), at, decoder.Fault()).c_str());
      if (f)
        std::fprintf(stderr, ": %s holds the %.3f s (%llu frames) decoded before it\n",
                     outName.c_str(), at, static_cast<unsigned long long>(frames));
      else
        std::fprintf(stderr, "\n");
      damaged = true;
      break;
    }
    const size_t n = decoder.Frames();
    if (!bench) {
      pcm.assign(decoder.Samples(), decoder.Samples() + n * channels);
      for (float& v : pcm) v *= 1.0f / 32768.0f;
      toolwav::ToWavOrder(pcm.data(), n, wavFormat, speakers.from);
    }
    frames += n;
    if (f && std::fwrite(pcm.data(), sizeof(float), pcm.size(), f) != pcm.size()) return writeFailed();
  }
  // A cut file: decoding stops where its data ends, named as a damaged
  // unit is (the unit and its time), with what the WAV holds.
  if (cutEarly) {
    std::fprintf(stderr, "aacdec: %s: %s; no unit decoded", in.c_str(), track.describeCut().c_str());
    if (f)
      std::fprintf(stderr, ": %s holds no audio (0 frames)\n", outName.c_str());
    else
      std::fprintf(stderr, "\n");
  } else if (track.missing() && !damaged) {
    std::fprintf(stderr, "aacdec: %s: %s; decoding stopped there", in.c_str(), track.describeCut().c_str());
    if (f)
      std::fprintf(stderr, ": %s holds the %.3f s (%llu frames) decoded before it\n",
                   outName.c_str(), static_cast<double>(frames) / rate,
                   static_cast<unsigned long long>(frames));
    else
      std::fprintf(stderr, "\n");
  }
  // A time table longer than the units (units lasting minutes, timed by no
  // ratio of frames to ticks) announces a length they do not fill: the WAV
  // holds what they decode to, and the run says so, as the host's read does.
  bool unfilled = false;
  if (!cutEarly && !damaged && !track.missing()) {
    const uint64_t units = track.units();
    const fileutil::TrackTiming timing =
        track.timing(units && frames ? uint32_t(frames / units) : format.unitFrames, uint32_t(rate));
    if (!timing.Filled()) {
      std::fprintf(stderr, "aacdec: %s: %s: %s holds those\n", in.c_str(),
                   tooldecode::DescribeUnfilledTrack(timing.frames, rate, units, frames).c_str(),
                   f ? outName.c_str() : "the run decoded");
      unfilled = true;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (f && toStdout) {
    if (std::fflush(f) != 0) return writeFailed();
  } else if (f && streamed) {
    if (!file.Close()) {
      std::fprintf(stderr, "aacdec: %s\n", file.Abandon("writing " + out + " failed: " + file.FailureText()).c_str());
      return toolstatus::kBadOutput;
    }
  } else if (f) {
    const std::vector<uint8_t> h = toolwav::OutHeader(wavFormat, frames * wavFormat.FrameBytes());
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), f) != h.size()) return writeFailed();
    if (!file.Close()) {
      std::fprintf(stderr, "aacdec: %s\n", file.Abandon("writing " + out + " failed: " + file.FailureText()).c_str());
      return toolstatus::kBadOutput;
    }
  }
  if (bench) {
    const double secs = static_cast<double>(frames) / rate;
    std::printf("audio %.3f s (%llu frames), wall %.3f s, %.1f x real time\n", secs,
                static_cast<unsigned long long>(frames), wall, wall > 0 ? secs / wall : 0.0);
  }
  return cutEarly || damaged || unfilled || track.missing() ? toolstatus::kDamagedInput : toolstatus::kDone;
}

int run(const std::vector<std::wstring>& args) { return toolruns::RunWithEach("aacdec", args, runOne, usage); }

}  // namespace

VOG_TOOL_MAIN(run)
