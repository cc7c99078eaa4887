// The one-track file: 'ftyp', 'moov' (with 'iods' and one sound track whose
// 'esds' carries the source's decoder configuration), a 'free' box and 'mdat',
// media data behind 102400 reserved bytes, then the rewrite of the header boxes
// in place or through a copy. The source's presentation comes along: its
// track's edit list and its gapless comment.
#include "remux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boxreader.h"
#include "factories.h"
#include "filestream.h"
#include "gaplesscomment.h"
#include "fileio.h"
#include "rewrite.h"
#include "textencoding.h"
#include "toolfiles.h"
#include "toolstatus.h"
#include "trackreader.h"
#include "tracktiming.h"
#include "trackwriter.h"
#include "tooldecode.h"

using namespace fileutil;

namespace {

const uint64_t kReservedSpace = 102400;

// A box tree deleted on every way out.
struct OwnedBoxes {
  explicit OwnedBoxes(BoxList* boxes) : list(boxes) {}
  OwnedBoxes(const OwnedBoxes&) = delete;
  OwnedBoxes& operator=(const OwnedBoxes&) = delete;
  ~OwnedBoxes() { DeleteBoxList(list); }
  BoxList* const list;
};

template <class T>
T* Add(ChildBoxes& parent) {
  T* box = new T();
  parent.AddChild(box);
  return box;
}

class FindConfig : public BoxVisitor {
 public:
  uint32_t Visit(ElementaryStreamDescriptorBox& box) override {
    if (!config && box.GetDescriptor()) {
      esds::InitTrackReader finder;
      box.GetDescriptor()->Accept(finder);
      config = finder.decoderConfig;
    }
    return 0;
  }
  using BoxVisitor::Visit;
  esds::DecoderConfigDescriptor* config = nullptr;
};

// The audio reading side's boxes and the edit list, which that side passes
// over (its reader delivers every sample of the time table).
class SourceFactory : public BoxFactory {
 public:
  void RegisterBoxes() override {
    BoxFactory::RegisterBoxes();
    Add(new (std::nothrow) EdtsBox());
    Add(new (std::nothrow) EditListBox());
  }
};

// The edit list of the track: the first 'elst' in its 'edts', or null.
EditListBox* EditListOf(TrakBox* trak) {
  for (IBox* a : trak ? trak->Children() : BoxList())
    if (EdtsBox* edts = dynamic_cast<EdtsBox*>(a))
      for (IBox* b : edts->Children())
        if (EditListBox* elst = dynamic_cast<EditListBox*>(b)) return elst;
  return nullptr;
}

// The movie's time scale, read from the bytes of its 'mvhd' box (which the
// reading side passes over): after the version and flags come the creation
// and modification times, 4 bytes each (8 in version 1), then the scale. 0
// when there is none.
uint32_t MovieTimescale(BoxList& boxes, std::istream& in) {
  for (IBox* a : boxes) {
    MoovBox* moov = dynamic_cast<MoovBox*>(a);
    for (IBox* b : moov ? moov->Children() : BoxList()) {
      if (b->GetType() != FourCC(FCC("mvhd"))) continue;
      uint8_t head[28] = {0};
      in.clear();
      in.seekg(std::streamoff(b->GetOffset() + b->GetHeaderSize()));
      in.read(reinterpret_cast<char*>(head), sizeof head);
      if (in.gcount() != std::streamsize(sizeof head)) return 0;
      const uint8_t* scale = head + (head[0] == 1 ? 20 : 12);
      return uint32_t(scale[0]) << 24 | uint32_t(scale[1]) << 16 | uint32_t(scale[2]) << 8 | scale[3];
    }
  }
  return 0;
}

}  // namespace

BoxList* BuildAudioTrackTree(const AudioTrackParams& track) {
  BoxList* boxes = new BoxList();
  FileTypeBox* ftyp = new FileTypeBox();
  ftyp->majorBrand = FourCC("mp42");
  for (const char* b : {"isom", "3gp4", "3gp5", "3gp6", "3gp7"}) ftyp->AddBrand(FourCC(b));
  boxes->push_back(ftyp);
  MoovBox* moov = new MoovBox();
  boxes->push_back(moov);
  Add<MovieHeaderBox>(*moov)->nextTrackId = 2;
  InitialObjectDescriptorBox* iods = Add<InitialObjectDescriptorBox>(*moov);
  esds::InitialObjectDescriptor* iod = new esds::InitialObjectDescriptor();
  esds::ESIDIncDescriptor* inc = new esds::ESIDIncDescriptor();
  inc->trackId = 1;
  iod->children.push_back(inc);
  iod->Set(0xFF, 0xFF, 0x29, 0xFF, 0xFF);
  iods->SetDescriptor(iod);
  TrakBox* trak = Add<TrakBox>(*moov);
  Add<TrackHeaderBox>(*trak);
  MdiaBox* mdia = Add<MdiaBox>(*trak);
  Add<MediaHeaderBox>(*mdia);
  Add<MediaHandlerReferenceBox>(*mdia)->InitSoundHandler();
  MinfBox* minf = Add<MinfBox>(*mdia);
  Add<SoundMediaInfoHeaderBox>(*minf);
  Add<UrlBox>(*Add<DataReferenceBox>(*Add<DinfBox>(*minf)));
  StblBox* stbl = Add<StblBox>(*minf);
  Add<TimeToSampleBox>(*stbl);
  SampleDescriptionBox* stsd = Add<SampleDescriptionBox>(*stbl);
  Mpeg4AudioSampleEntry* mp4a = Add<Mpeg4AudioSampleEntry>(*stsd);
  mp4a->dataReferenceIndex = 1;
  mp4a->channelCount = track.channelCount;
  mp4a->sampleSize = 16;
  // A 16.16 field: a rate above 65,535 Hz does not fit, and the entry says 0
  // (the track writer is given the rate, and the media's time scale says it).
  mp4a->sampleRate = track.sampleRate <= 0xFFFF ? track.sampleRate << 16 : 0;
  ElementaryStreamDescriptorBox* esdsBox = Add<ElementaryStreamDescriptorBox>(*mp4a);
  esds::ElementaryStreamDescriptor* es = new esds::ElementaryStreamDescriptor();
  es->Set(track.objectTypeIndication, track.streamType, track.bufferSizeDB, track.maxBitrate, track.avgBitrate, 0,
          track.decoderSpecificInfo);
  esdsBox->SetDescriptor(es);
  Add<SampleSizeBox>(*stbl);
  Add<SampleToChunkBox>(*stbl);
  Add<ChunkOffsetBox>(*stbl);
  FreeBox* free = new FreeBox();
  free->SetSize(8);
  boxes->push_back(free);
  boxes->push_back(new MediaDataBox());
  return boxes;
}

int Remux(const std::wstring& input, const std::wstring& output) {
  const std::string in8 = toolfiles::Utf8(input), out8 = toolfiles::Utf8(output);
  // A source refused before anything is written, in the readers' words.
  const auto refuse = [&](int code, const std::string& why) {
    std::fprintf(stderr, "mp4dump: %s: %s: not remuxed, %s not written\n", in8.c_str(), why.c_str(), out8.c_str());
    return code;
  };
  // Only a file the readers take is remuxed: the one judge of the plug-in's
  // reader, its tag write and the tools, in its words and with the status of
  // its code (no 'moov', a damaged box or time table, a fragmented file, no
  // AAC track, an object type the decoder does not open).
  const TrackVerdict verdict = JudgeTrackFile(input.c_str());
  if (!verdict.Taken() && verdict.code != E_FAIL)
    return refuse(toolstatus::OfInputResult(verdict.code),
                  verdict.code == KV_E_UNSUPPORTEDFILE
                      ? toolfiles::WhyNotReadableMp4(input, toolfiles::Utf8(verdict.why).c_str())
                      : toolfiles::Utf8(verdict.why));
  SourceFactory factory;
  factory.RegisterBoxes();
  BoxReader reader(input.c_str());
  const OwnedBoxes source_(reader.ReadWith(&factory));
  BoxList* sourceBoxes = source_.list;
  ifstream in(input.c_str(), 4096, kGenericRead, kReadSharing, nullptr, kOpenExisting, kFlagsRandomAccess, nullptr);
  // A source cut short is refused before anything is written: the units it
  // holds would go out under its edit list and gapless comment, which present
  // the whole track. Its 'moov' running past the end leaves no track at all,
  // a cut in its first box no box.
  if (!sourceBoxes || !in.is_open()) {
    const std::wstring cut = in.is_open() ? DescribeCutFile(nullptr, false, reader.EndFault()) : std::wstring();
    if (!cut.empty()) return refuse(toolstatus::kDamagedInput, toolfiles::Utf8(cut));
    std::fprintf(stderr, "mp4dump: %s: %s\n", in8.c_str(),
                 toolfiles::WhyNotReadableMp4(input, "no box could be read").c_str());
    return toolstatus::kBadInput;
  }
  TrackReader source(*sourceBoxes, in);
  FindConfig find;
  VisitBoxes(*sourceBoxes, find);
  InitTrackReader tables;
  VisitBoxes(*sourceBoxes, tables);
  const bool usable = source.Init() && find.config;
  const std::wstring cut = DescribeCutFile(&source, usable, reader.EndFault());
  if (!cut.empty()) return refuse(toolstatus::kDamagedInput, toolfiles::Utf8(cut));
  if (!usable) {
    std::fprintf(stderr, "mp4dump: %s: %s\n", in8.c_str(),
                 toolfiles::WhyNotReadableMp4(input, "no AAC ('mp4a') track whose samples can be read").c_str());
    return toolstatus::kBadInput;
  }
  // The gapless comment is copied: one not read whole is refused, named, as
  // the writers refuse a box they would copy, before anything is written.
  if (IBox* comment = FindGaplessComment(*sourceBoxes)) {
    BoxList one(1, comment);
    const std::wstring damaged = DescribeUnreadBoxes(one, reader.Faults());
    if (!damaged.empty())
      return refuse(toolstatus::kDamagedInput,
                    toolfiles::Utf8(L"its gapless comment, which the remux copies, is damaged: " + damaged));
  }
  // Every unit copied is one the decoder takes, decoded in order as the
  // readers decode it: a unit they stop at (the configuration not matching
  // the stream, a chunk offset into other bytes, a size of 0) is refused
  // here, with their status and words, and OUT is not written.
  tooldecode::UnitDecoder decoder;
  const tooldecode::UnitDecoder::Opened opened = decoder.Parse(source.GetDecoderSpecificInfo())
                                                     ? decoder.Open()
                                                     : tooldecode::UnitDecoder::Opened::kNotTaken;
  if (opened == tooldecode::UnitDecoder::Opened::kNotTaken)
    return refuse(toolstatus::kBadInput, toolfiles::Utf8(DescribeUntakenConfig(source.GetDecoderSpecificInfo())));
  if (opened == tooldecode::UnitDecoder::Opened::kOutOfMemory) return refuse(toolstatus::kFailed, "out of memory");
  const uint32_t units = source.GetSampleCount();
  std::vector<uint8_t> unit;
  if (!source.SeekSample(1) || !source.ReadSample(unit)) unit.clear();
  if (!decoder.Decode(unit))
    return refuse(toolstatus::kDamagedInput, tooldecode::DescribeUnitFault(1, 0, decoder.Fault()));
  // The track is timed as the readers time it: each unit lasts the frames
  // the first decodes to, at the rate the decoder delivers, the last unit
  // what the time table gives it (TimeTrack), whatever the media's time
  // scale says. A time table the units do not fill is refused as the readers
  // end their read of it short.
  const tooldecode::Format format = decoder.Decoded();
  const uint32_t rate = uint32_t(format.rate);
  const TrackTiming timing = TimeTrack(source, format.unitFrames, rate);
  if (!timing.Filled())
    return refuse(toolstatus::kDamagedInput,
                  tooldecode::DescribeUnfilledTrack(timing.frames, format.rate, units, timing.unitsFrames));
  AudioTrackParams params;
  params.channelCount = source.GetChannelCount();
  params.sampleRate = rate;
  params.objectTypeIndication = find.config->objectTypeIndication;
  params.streamType = find.config->streamType;
  params.bufferSizeDB = find.config->GetBufferSizeDB();
  params.maxBitrate = find.config->maxBitrate;
  params.avgBitrate = find.config->avgBitrate;
  params.decoderSpecificInfo = source.GetDecoderSpecificInfo();
  // The media counts at the output rate, or at half of it where the source's
  // table does (an SBR stream's core rate). The edit list's media times are
  // brought from the source's ticks to the output's by the ratio that times
  // the source's units (else the rate's to the time scale the readers take).
  const TimeRatio sourceTicks =
      timing.byTable ? timing.ratio
                     : TimeRatio{rate, TrackTimeScale(source.GetTimescale(), source.GetSampleRate(), rate)};
  const uint32_t timeUnit = timing.byTable && timing.ratio.frames == 2 * timing.ratio.ticks ? 2 : 1;

  const OwnedBoxes built(BuildAudioTrackTree(params));
  BoxList* boxes = built.list;
  // A failed write of OUT is the output's status; an unreadable unit of IN
  // the damaged input's.
  int status = toolstatus::kDone;
  std::string why;
  uint64_t presented = 0;
  uint32_t movieScale = 0;
  bool keptEditList = false, keptComment = false;
  // The file is written beside OUT and takes its place once complete: a
  // failed or killed run leaves OUT as it was.
  toolfiles::OutputFile made(output);
  if (!made.Create()) {
    std::fprintf(stderr, "mp4dump: %s\n", made.Abandon("cannot write " + out8 + ": " + made.FailureText()).c_str());
    return toolstatus::kBadOutput;
  }
  const std::wstring written = made.WritePath();
  {
    ofstream out(written.c_str(), 65536, kGenericWrite, 0, nullptr, kOpenExisting, kFlagsNormal, nullptr);
    TrackWriter writer(*boxes, out, kReservedSpace, timeUnit);
    writer.SetSampleRate(rate);
    if (!out.is_open()) {
      status = toolstatus::kBadOutput;
      why = "cannot write " + out8 + ": " + toolfiles::WhyNotCreated(output);
    } else if (!writer.Init()) {
      status = toolstatus::kBadOutput;
    } else {
      // Unit 1 is decoded already; each next one is read and decoded before
      // it is written.
      for (uint32_t n = 1; n <= units && status == 0; ++n) {
        if (n > 1) {
          if (!source.SeekSample(n) || !source.ReadSample(unit)) unit.clear();
          if (!decoder.Decode(unit)) {
            status = toolstatus::kDamagedInput;
            why = in8 + ": " +
                  tooldecode::DescribeUnitFault(n, double(uint64_t(n - 1) * format.unitFrames) / rate,
                                                decoder.Fault()) +
                  ": not remuxed";
            break;
          }
        }
        if (!writer.WriteSample(unit, timing.FramesOfUnit(n, units))) status = toolstatus::kBadOutput;
      }
      // The source's edit list, its media times in the new track's ticks (the
      // writer's unit: 1 where an odd rate cannot count at half); its segments
      // keep the source's movie time scale.
      EditListBox* elst = EditListOf(tables.trak);
      movieScale = MovieTimescale(*sourceBoxes, in);
      if (status == 0 && elst && !elst->entries.empty() && movieScale) {
        std::vector<EditListEntry> entries = elst->entries;
        for (EditListEntry& e : entries) {
          if (e.mediaTime > 0)
            e.mediaTime = int64_t(
                std::min<uint64_t>(sourceTicks.FramesOf(uint64_t(e.mediaTime)) / writer.GetTimeUnit(), INT64_MAX));
          presented = e.segmentDuration > UINT64_MAX - presented ? UINT64_MAX : presented + e.segmentDuration;
        }
        writer.SetEditList(entries, movieScale);
        keptEditList = true;
      }
      writer.Finish();
      if (status == 0 && !(out && out.GetBuffer() && !out.GetBuffer()->HadError())) status = toolstatus::kBadOutput;
    }
    if (out.is_open() && !out.close()) status = status ? status : toolstatus::kBadOutput;
    if (status == toolstatus::kBadOutput && why.empty())
      why = "writing " + out8 + " failed: " +
            (out.HadDiskFull() ? std::string(toolfiles::DiskFullText()) : toolfiles::WhyNotCreated(output));
  }
  if (status == 0) {
    if (IBox* comment = FindGaplessComment(*sourceBoxes)) {
      keptComment = PutGaplessCommentItem(*boxes, BoxCloner::Clone(*comment));
      if (!keptComment) {
        status = toolstatus::kFailed;
        why = "the gapless comment could not be copied (out of memory)";
      }
    }
  }
  RewriteResult result;
  if (status == 0) {
    const HRESULT hr = RewriteBoxFile(written.c_str(), *boxes, false, &result);
    if (FAILED(hr)) {
      status = hr == E_OUTOFMEMORY ? toolstatus::kFailed : toolstatus::kBadOutput;
      why = "writing the header of " + out8 + " failed: " + toolfiles::ResultText(hr);
    }
  }
  if (status == 0 && !made.Place()) {
    status = toolstatus::kBadOutput;
    why = "writing " + out8 + " failed: " + made.FailureText();
  }
  if (status == 0) {
    const double seconds = keptEditList ? double(presented) / movieScale : double(timing.frames) / double(rate);
    std::printf("wrote %s: %u units, %.3f s presented (%s), %s; %s\n", out8.c_str(), units, seconds,
                keptEditList ? "the source's edit list" : "every sample: the source has no edit list",
                keptComment ? "gapless comment kept" : "the source has no gapless comment",
                result.inPlace ? "the header fits the space reserved before the media data"
                                : "the header outgrew its reserved space: the file was rewritten through a copy");
  } else {
    // What was written is no MP4 file: the file beside OUT goes, OUT is as
    // it was, and the message says which.
    if (why.empty()) why = "writing " + out8 + " failed";
    std::fprintf(stderr, "mp4dump: %s\n", made.Abandon(why).c_str());
  }
  return status;
}
