// Writes the media data of one audio track into a stream behind a reserved
// header space while filling the track's sample tables (one sample per chunk);
// Finish sets the durations and the 'mdat' header so that the tree can then be
// sized and written into the reserved space.
//
// Durations are given in output samples. The media counts in ticks of a time
// unit of output samples: 1, or 2 for an SBR stream, whose media time scale is
// its core's rate (half the output rate), as the common form of such files
// has it; the edit list's start counts in those ticks, its duration and the
// movie's in output samples.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "boxes.h"

namespace fileutil {

class ITrackWriter {
 public:
  // False when the stream did not take the access unit.
  virtual bool WriteSample(const std::vector<uint8_t>& accessUnit, uint32_t duration) = 0;

 protected:
  ~ITrackWriter() {}
};

class TrackWriter : public BoxVisitor, public ITrackWriter {
 public:
  // `timeUnit`: the output samples one tick of the media time scale stands
  // for (1 or 2).
  TrackWriter(BoxList& boxes, std::ostream& out, uint64_t reservedSpace, uint32_t timeUnit = 1);
  // The output rate, where the sample entry cannot say it: its rate is a
  // 16.16 field, which holds no rate above 65,535 Hz (88.2 and 96 kHz; such
  // an entry says 0). Without it the entry's rate is the output rate. Given
  // before Init.
  void SetSampleRate(uint32_t rate) { rate_ = rate; }
  // False when a required box is missing (nothing is written then) or the
  // reserved space could not be written. A time unit of 2 with an odd output
  // rate falls back to 1.
  bool Init();
  bool WriteSample(const std::vector<uint8_t>& accessUnit, uint32_t duration) override;
  // The part of the media a player presents: `length` samples after the
  // first `priming` ones (the encoder's delay). Finish then gives the track an
  // edit list that starts at the priming (in media ticks) and lasts that
  // length, and the movie and track durations become that length.
  void SetPresentation(uint64_t priming, uint64_t length);
  // An edit list taken over as it stands (from the file the media comes
  // from): segment durations in ticks of `movieTimescale`, media times in this
  // track's media ticks. Finish gives the track these entries and the movie
  // that time scale instead of SetPresentation's, and the movie and the track
  // last the segments' sum (their headers 64-bit past 32 bits of it; 2^64 - 1
  // for a sum past 64 bits).
  void SetEditList(const std::vector<EditListEntry>& entries, uint32_t movieTimescale);
  void Finish();
  // In output samples.
  uint64_t GetTotalDuration() const { return totalDuration_; }
  uint32_t GetTimeUnit() const { return timeUnit_; }

  uint32_t Visit(TrakBox& box) override;
  uint32_t Visit(Mpeg4AudioSampleEntry& box) override;
  uint32_t Visit(ElementaryStreamDescriptorBox& box) override;
  uint32_t Visit(MediaHeaderBox& box) override;
  uint32_t Visit(TrackHeaderBox& box) override;
  uint32_t Visit(MovieHeaderBox& box) override;
  uint32_t Visit(TimeToSampleBox& box) override;
  uint32_t Visit(SampleToChunkBox& box) override;
  uint32_t Visit(ChunkOffsetBox& box) override;
  uint32_t Visit(ChunkLargeOffsetBox& box) override;
  uint32_t Visit(SampleSizeBox& box) override;
  uint32_t Visit(MediaDataBox& box) override;
  using BoxVisitor::Visit;

 private:
  std::ostream& out_;
  BoxList& boxes_;
  uint64_t writeOffset_;
  uint32_t timeUnit_;
  uint32_t rate_ = 0;           // the output rate; 0 until Init: the sample entry's
  uint64_t totalDuration_ = 0;  // in output samples
  uint64_t mediaDuration_ = 0;  // in media ticks
  TrakBox* trak_ = nullptr;
  TimeToSampleBox* stts_ = nullptr;
  SampleToChunkBox* stsc_ = nullptr;
  ChunkOffsetBox* stco_ = nullptr;
  ChunkLargeOffsetBox* co64_ = nullptr;
  SampleSizeBox* stsz_ = nullptr;
  ElementaryStreamDescriptorBox* esds_ = nullptr;
  Mpeg4AudioSampleEntry* mp4a_ = nullptr;
  MediaDataBox* mdat_ = nullptr;
  IChunkOffsetBox* chunks_ = nullptr;
  MovieHeaderBox* mvhd_ = nullptr;
  TrackHeaderBox* tkhd_ = nullptr;
  MediaHeaderBox* mdhd_ = nullptr;
  bool presentation_ = false;
  uint64_t priming_ = 0;
  uint64_t length_ = 0;
  std::vector<EditListEntry> editList_;
  uint32_t editListTimescale_ = 0;
};

}  // namespace fileutil
