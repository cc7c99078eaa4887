// Sample-by-sample access to the audio track ('mp4a') of a box tree read with
// the box factory: sample number to byte range, media time to sample, and the
// decoder configuration. The tables are checked once by Init; a sample outside
// them is refused.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "boxes.h"
#include "boxfault.h"
#include "descriptors.h"
#include "kvportable.h"

namespace esds {

// Finds the Decoder Config descriptor and its Decoder Specific Info.
class InitTrackReader : public IDescriptorVisitor {
 public:
  void Visit(ESIDIncDescriptor&) override {}
  void Visit(InitialObjectDescriptor&) override {}
  void Visit(SLConfigDescriptor&) override {}
  void Visit(DecoderSpecificInfo& d) override { decoderSpecificInfo = &d; }
  void Visit(DecoderConfigDescriptor& d) override;
  void Visit(ElementaryStreamDescriptor& d) override;
  void Visit(UnknownDescriptor&) override {}

  DecoderSpecificInfo* decoderSpecificInfo = nullptr;
  DecoderConfigDescriptor* decoderConfig = nullptr;
};

}  // namespace esds

namespace fileutil {

// A sample larger than this is refused (an AAC access unit is a few KiB).
const uint32_t kMaxSampleSize = 1u << 20;

// The longest a unit of the time table may last, in seconds; a longer one
// makes the time table damaged (TrackReader::DescribeTimeTableFault).
const uint32_t kMaxUnitSeconds = 600;

// Collects the boxes of the first track that holds an 'mp4a' entry. Tables of
// other tracks are never mixed in. A track holds one box of each table (its
// media header, sample description, time table, sample-to-chunk runs, sizes
// and one chunk offset table, 'stco' or 'co64') and its entry one decoder
// configuration ('esds'); the first is kept, and each further one noted with
// the first of its kind. The track reader takes a further one that repeats
// the first (the same bytes; a 'co64' beside an 'stco', the same offsets) for
// that table said twice, and refuses the track as damaged for one that
// differs: a reader cannot tell which of two tables holds the track (ffmpeg
// reads the first, a reader that keeps the last another track).
class InitTrackReader : public BoxVisitor {
 public:
  uint32_t Visit(TrakBox& box) override;
  uint32_t Visit(Mpeg4AudioSampleEntry& box) override;
  uint32_t Visit(ElementaryStreamDescriptorBox& box) override;
  uint32_t Visit(SampleDescriptionBox& box) override;
  uint32_t Visit(MediaHeaderBox& box) override;
  uint32_t Visit(TimeToSampleBox& box) override;
  uint32_t Visit(SampleToChunkBox& box) override;
  uint32_t Visit(ChunkOffsetBox& box) override;
  uint32_t Visit(ChunkLargeOffsetBox& box) override;
  uint32_t Visit(SampleSizeBox& box) override;
  using BoxVisitor::Visit;

  TrakBox* trak = nullptr;
  TimeToSampleBox* stts = nullptr;
  SampleToChunkBox* stsc = nullptr;
  ChunkOffsetBox* stco = nullptr;
  ChunkLargeOffsetBox* co64 = nullptr;
  SampleSizeBox* stsz = nullptr;
  MediaHeaderBox* mdhd = nullptr;
  ElementaryStreamDescriptorBox* esds = nullptr;
  esds::DecoderSpecificInfo* decoderSpecificInfo = nullptr;
  esds::DecoderConfigDescriptor* decoderConfig = nullptr;
  Mpeg4AudioSampleEntry* mp4a = nullptr;
  SampleDescriptionBox* stsd = nullptr;
  // Each further table box of a kind the track holds (second), after the
  // first of its kind (first), in the order the walk met them.
  struct Repeated {
    const IBox* first;
    const IBox* second;
  };
  std::vector<Repeated> repeated;

 private:
  void ResetTables();
  // Keeps `box` in `kept` unless a table of its kind (`other`, the other
  // chunk offset table, counts as one) is kept already.
  template <class T> void Keep(T*& kept, T& box, const IBox* other = nullptr);
};

class ITrackReader {
 public:
  virtual uint32_t GetSampleCount() = 0;
  // Makes sample n (1-based) current; false (and no current sample) when n is
  // outside 1..count or its chunk is not in the tables.
  virtual bool SeekSample(uint32_t n) = 0;
  virtual uint32_t GetCurrentSample() = 0;
  // False when there is no current sample or its bytes cannot be read whole.
  virtual bool ReadSample(std::vector<uint8_t>& out) = 0;

 protected:
  ~ITrackReader() {}
};

class TrackReader final : public ITrackReader {
 public:
  TrackReader(BoxList& boxes, std::istream& in);
  // False when no track holds an 'mp4a' entry, a table or the decoder
  // configuration is missing or broken, a table is there twice with other
  // contents, or no sample can be reached (a fragmented file's tables are
  // empty); the reader then offers no sample.
  // The samples offered are those every table lists (sizes, chunk runs over
  // the chunks that have offsets, durations) up to the first one whose bytes
  // are not wholly inside the source. Each is read at its own offset: units
  // that overlap (a size too large runs into the units after it) are each
  // offered, for the decoder to take or refuse.
  bool Init();
  // Why Init refused an audio track it found, in words without a final full
  // stop ("the AAC track has no 'stsz'"); empty after success and when no
  // track holds an 'mp4a' entry (HasAacTrack).
  const std::wstring& DescribeRefusal() const { return refusal_; }
  bool HasAacTrack() const { return mp4a_ != nullptr; }
  // The AAC entry is of a layout the reader does not read (a sound
  // description version it does not know): a refusal of the media, not damage.
  bool HasUnreadEntry() const { return mp4a_ && mp4a_->unknownLayout; }
  // Why the time table cannot time the track, in words without a final full
  // stop; empty when it can. A unit that lasts nothing is taken only at the
  // end of the track (some writers end a track so); one before the end would
  // put two units at one time, and a track of such units has no length. A
  // unit lasting longer than kMaxUnitSeconds is damage: an AAC unit lasts at
  // most 2,048 samples at 14,700 Hz (0.14 s), and writers give a unit longer
  // only for a gap in the recording before the next (ffmpeg, for a gap in its
  // input's times), which lasts seconds, not the hours a damaged 32-bit
  // duration gives.
  std::wstring DescribeTimeTableFault() const;

  uint32_t GetSampleCount() override { return sampleCount_; }
  // Samples the tables list after the last one offered: those of a file cut
  // short (or pointing past its end).
  uint32_t GetMissingSampleCount() const { return missingCount_; }
  // Whether the file holds every sample its tables list. This is the one
  // answer to "is the track whole" that the readers, the tools and the
  // rewrite share: a cut track is read up to GetDataEndTime, and the read
  // that reaches the first missing sample fails, naming DescribeCut.
  bool IsCut() const { return missingCount_ != 0; }
  uint32_t GetListedSampleCount() const { return sampleCount_ + missingCount_; }
  bool SeekSample(uint32_t n) override;
  uint32_t GetCurrentSample() override { return current_; }
  bool ReadSample(std::vector<uint8_t>& out) override;

  bool NextSample() { return SeekSample(current_ + 1); }
  bool SeekTime(uint64_t t, uint64_t& sampleStart, uint32_t& sampleDelta);
  // The track's length by its time table, in media units: the durations of
  // the samples every table lists, whether or not the file holds their bytes
  // (a time table listing more samples than the other tables does not
  // lengthen the track).
  uint64_t GetDuration() const;
  // The media time where the samples the file holds end: the durations of
  // the samples offered (GetSampleCount). GetDuration for a whole file.
  uint64_t GetDataEndTime() const;
  // Where a cut track's data ends, in words without a final full stop ("the
  // file is cut: its data ends before unit 80 of 435, at 1.834 s of the
  // track; 356 units missing (8.266 s)"); empty for a whole track.
  std::wstring DescribeCut() const;
  uint64_t GetAverageBitrate() const;
  const std::vector<uint8_t>& GetDecoderSpecificInfo() const;
  uint16_t GetChannelCount() const {
    return mp4a_ ? uint16_t(mp4a_->SoundChannels() > 0xFFFF ? 0 : mp4a_->SoundChannels()) : 0;
  }
  uint16_t GetSampleSize() const { return mp4a_ ? mp4a_->sampleSize : 0; }
  uint32_t GetSampleRate() const { return mp4a_ ? mp4a_->SoundRate() : 0; }
  uint32_t GetTimescale() const { return mdhd_ ? mdhd_->timescale : 0; }
  // The time table's entries; null when the track has none.
  const std::vector<TimeToSampleEntry>* GetTimeTable() const { return stts_ ? &stts_->entries : nullptr; }
  uint32_t GetCurrentSampleSize() const { return currentSize_; }
  uint64_t GetCurrentSampleOffset() const { return currentOffset_; }

  // The duration of sample n (1-based) by the time table, in media units (0
  // for a unit that lasts nothing, as some writers end a track); false when
  // the table lists no sample n.
  bool GetSampleDuration(uint32_t n, uint32_t& delta) const;

  // The chunk of sample s and the chunk's first sample, by the sample-to-chunk
  // runs Init took (those up to the last chunk that has an offset).
  bool FindChunkForSample(uint32_t s, uint32_t& chunk, uint32_t& descriptionIndex, uint32_t& firstSampleOfChunk) const;
  bool FindSampleForTime(uint64_t t, uint32_t& sample, uint64_t& sampleStart, uint32_t& sampleDelta) const;

 private:
  uint32_t SizeOf(uint32_t n) const;
  uint64_t CountListedSamples() const;
  uint32_t CountSamplesInSource(uint64_t listed) const;
  uint64_t DurationOf(uint64_t samples) const;
  void IndexTables();
  bool Repeats(const IBox& first, const IBox& second);
  bool SameBytes(uint64_t a, uint64_t b, uint64_t size);
  std::wstring DescribeSecondTable(const IBox& first, const IBox& second) const;
  std::wstring DescribeSizesFault() const;

  std::istream& in_;
  BoxList& boxes_;
  uint32_t current_ = 0;
  uint32_t currentSize_ = 0;
  uint64_t currentOffset_ = 0;
  uint32_t currentChunk_ = 0;
  uint32_t sampleCount_ = 0;
  uint32_t missingCount_ = 0;
  uint64_t sourceSize_ = 0;
  TrakBox* trak_ = nullptr;
  TimeToSampleBox* stts_ = nullptr;
  SampleToChunkBox* stsc_ = nullptr;
  ChunkOffsetBox* stco_ = nullptr;
  ChunkLargeOffsetBox* co64_ = nullptr;
  SampleSizeBox* stsz_ = nullptr;
  MediaHeaderBox* mdhd_ = nullptr;
  esds::DecoderSpecificInfo* dsi_ = nullptr;
  esds::DecoderConfigDescriptor* config_ = nullptr;
  Mpeg4AudioSampleEntry* mp4a_ = nullptr;
  IChunkOffsetBox* chunks_ = nullptr;
  // Where each table entry begins, worked out once by Init so that no lookup
  // walks a table from its start: the first sample of each sample-to-chunk
  // run (the runs Init took), and the first sample and start time of each
  // time table entry, each ending with the sample (and time) after the last.
  // A unit is found by a search over them, or, as units are read in order,
  // in the entry of the one before or the next (the entries last found).
  std::vector<uint64_t> runFirst_;
  std::vector<uint64_t> timedFirst_;
  std::vector<uint64_t> timedStart_;
  mutable size_t lastRun_ = 0;
  mutable size_t lastTimed_ = 0;
  std::wstring refusal_;
};

// The leading fields of a decoder configuration (the stream's
// AudioSpecificConfig), read as far as the reader needs them to tell a
// damaged one: the object type, the rate index, the channel configuration,
// and for a configuration that signals band extension its extension rate
// index and the object type under it.
struct DecoderConfigFields {
  uint32_t objectType = 0;  // the outer object type (5 or 29 for band extension)
  uint32_t coreObjectType = 0;  // the object type under band extension, else objectType
  // The rates given explicitly (rate index 15, then 24 bits); 0 where an
  // index gives the rate.
  uint32_t givenRate = 0;
  uint32_t givenExtensionRate = 0;
  // Why the fields are no configuration any decoder can open (a reserved
  // rate index, a rate of 0, a reserved channel configuration, an object type
  // of 0, too few bytes), in words without a final full stop; empty when
  // they are sound.
  std::wstring fault;
};
DecoderConfigFields ReadDecoderConfigFields(const std::vector<uint8_t>& config);

// The words of a decoder configuration whose leading fields are sound but
// which the decoder does not open (an object type it does not take, such as
// 42, a rate given explicitly it does not decode, or a damaged field further
// on), naming its object type and the rates it gives explicitly: "the decoder
// does not open the AAC track's decoder configuration (object type 42)", "...
// (object type 2, its sampling rate given as 200,000 Hz)". The one answer
// every road gives a configuration the decoder does not open.
std::wstring DescribeUntakenConfig(const std::vector<uint8_t>& config);

// Whether an MP4 file's AAC track can be read, and why not: the one answer
// the plug-in's reader, its tag write, aacdec and mp4dump's rewrite give a
// file. `code` is S_OK for a file they take (a track cut short included:
// it is read up to the cut), else the refusal's code with its words in `why`
// (without a final full stop):
//   KV_E_UNSUPPORTEDFILE  no MP4 file (empty, text, another format);
//   KV_E_READ             cut before the track can be read (DescribeCutFile);
//   KV_E_CORRUPT          a damaged box inside 'moov' (the first the reader
//                         refused, named), no 'moov' (DescribeMissingMovie),
//                         a damaged header where the walk stopped, a track
//                         whose tables do not hold together, a time table
//                         that cannot time it, or a damaged decoder
//                         configuration (its field named);
//   KV_E_FILETYPENOTSUPPORTED  a fragmented file (DescribeFragmentedTree);
//   KV_E_UNSUPPORTEDMEDIA no AAC ('mp4a') track, or an object type the
//                         decoder does not take (`takesConfig`, when given,
//                         answers for the decoder).
// The checks go in that order but for a damaged box, which comes before the
// fragments, as in the rewrite. `boxes` is the tree read with ReadAllBoxes
// (null when no box could be read), `track` the track reader on it after
// Init (`trackRead` its answer), `faults` and `endFault` the box reader's.
struct TrackVerdict {
  HRESULT code = S_OK;
  std::wstring why;
  bool Taken() const { return code == S_OK; }
};
typedef bool (*DecoderConfigCheck)(const std::vector<uint8_t>& config);
TrackVerdict JudgeTrackFile(BoxList* boxes, const TrackReader* track, bool trackRead,
                            const std::vector<BoxFault>& faults, const BoxFault& endFault,
                            DecoderConfigCheck takesConfig = nullptr);
// The same for the file at `path`, read here as a reader of the track alone
// reads it (TrackBoxFactory).
TrackVerdict JudgeTrackFile(const wchar_t* path, DecoderConfigCheck takesConfig = nullptr);

// The decoder check the plug-in and the tools register once (the library
// itself holds no decoder): JudgeTrackFile(path) uses it when none is given.
void SetDecoderConfigCheck(DecoderConfigCheck check);

// Why a file is cut short, in words without a final full stop; empty when
// nothing says it is. The track's own words (DescribeCut) come first; else,
// when the track could not be read (`trackRead` false; `track` null when no
// box could be read), those of the box the file ends in, when that box runs
// past the end of the file or the file ends in its header (a 'moov' cut off
// holds the track; a file cut in its first box holds no whole box).
// `endFault` is the box reader's EndFault. The plug-in's reader and the tools
// name a cut file by this one rule.
std::wstring DescribeCutFile(const TrackReader* track, bool trackRead, const BoxFault& endFault);

// Why a file whose boxes were read holds no movie, in words without a final
// full stop; empty when its top level has a 'moov'. The words name the boxes
// the file holds and, where the reader's walk stopped short of the end
// (`endFault`, the box reader's EndFault), the box header that stopped it:
// "the file has no 'moov' box, which holds its tracks (its boxes: 'ftyp' of
// 8 bytes; the bytes after the last box, at byte 8, are not a box)". The
// plug-in's reader and its tag write name such a file by this one rule.
std::wstring DescribeMissingMovie(const BoxList& boxes, const BoxFault& endFault);

}  // namespace fileutil
