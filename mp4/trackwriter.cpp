// The track writer.
#include "trackwriter.h"

#include <new>

namespace fileutil {

TrackWriter::TrackWriter(BoxList& boxes, std::ostream& out, uint64_t reservedSpace, uint32_t timeUnit)
    : out_(out), boxes_(boxes), writeOffset_(reservedSpace), timeUnit_(timeUnit == 2 ? 2 : 1) {}

uint32_t TrackWriter::Visit(TrakBox& box) {
  if (!trak_) trak_ = &box;
  VisitChildren(box.Children());
  return 0;
}
uint32_t TrackWriter::Visit(Mpeg4AudioSampleEntry& box) {
  if (!mp4a_) mp4a_ = &box;
  VisitChildren(box.Children());
  return 0;
}
uint32_t TrackWriter::Visit(ElementaryStreamDescriptorBox& box) {
  if (!esds_) esds_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(MediaHeaderBox& box) {
  mdhd_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(TrackHeaderBox& box) {
  tkhd_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(MovieHeaderBox& box) {
  mvhd_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(TimeToSampleBox& box) {
  stts_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(SampleToChunkBox& box) {
  stsc_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(ChunkOffsetBox& box) {
  stco_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(ChunkLargeOffsetBox& box) {
  co64_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(SampleSizeBox& box) {
  stsz_ = &box;
  return 0;
}
uint32_t TrackWriter::Visit(MediaDataBox& box) {
  mdat_ = &box;
  return 0;
}

bool TrackWriter::Init() {
  totalDuration_ = mediaDuration_ = 0;
  VisitBoxes(boxes_, *this);
  chunks_ = stco_ ? static_cast<IChunkOffsetBox*>(stco_) : static_cast<IChunkOffsetBox*>(co64_);
  if (!trak_ || !stts_ || !stsc_ || !chunks_ || !stsz_ || !mp4a_ || !mdat_ || !mvhd_) return false;
  if (!rate_) rate_ = mp4a_->GetIntegerSampleRate();
  if (rate_ % timeUnit_ != 0) timeUnit_ = 1;
  stsc_->entries.push_back(SampleToChunkEntry{1, 1, 1});
  ++stsc_->entryCount;
  static const char zeros[4096] = {0};
  for (uint64_t left = writeOffset_; left > 0;) {
    uint64_t step = left < sizeof(zeros) ? left : sizeof(zeros);
    out_.write(zeros, std::streamsize(step));
    left -= step;
  }
  mdat_->payloadOffset = writeOffset_;
  return bool(out_);
}

bool TrackWriter::WriteSample(const std::vector<uint8_t>& accessUnit, uint32_t duration) {
  if (!chunks_) return false;
  totalDuration_ += duration;
  const uint32_t delta = duration / timeUnit_;
  mediaDuration_ += delta;
  if (!accessUnit.empty()) out_.write(reinterpret_cast<const char*>(accessUnit.data()), std::streamsize(accessUnit.size()));
  if (!stts_->entries.empty() && stts_->entries.back().sampleDelta == delta) {
    ++stts_->entries.back().sampleCount;
  } else {
    stts_->entries.push_back(TimeToSampleEntry{1, delta});
    ++stts_->entryCount;
  }
  stsz_->sizes.push_back(uint32_t(accessUnit.size()));
  ++stsz_->sampleCount;
  mdat_->payloadLength += accessUnit.size();
  chunks_->AddChunkOffset(writeOffset_);
  writeOffset_ += accessUnit.size();
  return bool(out_);
}

void TrackWriter::SetPresentation(uint64_t priming, uint64_t length) {
  presentation_ = true;
  priming_ = priming;
  length_ = length;
}

void TrackWriter::SetEditList(const std::vector<EditListEntry>& entries, uint32_t movieTimescale) {
  editList_ = entries;
  editListTimescale_ = movieTimescale;
}

namespace {

// The track's edit list ('edts' with one 'elst'), placed after its header box;
// an earlier one is replaced.
bool PutEditList(TrakBox& trak, const std::vector<EditListEntry>& entries) {
  BoxList& children = trak.Children();
  for (auto it = children.begin(); it != children.end();) {
    if ((*it)->GetType() == FourCC(FCC("edts"))) {
      delete *it;
      it = children.erase(it);
    } else {
      ++it;
    }
  }
  EdtsBox* edts = new (std::nothrow) EdtsBox();
  EditListBox* elst = new (std::nothrow) EditListBox();
  if (!edts || !elst) {
    delete edts;
    delete elst;
    return false;
  }
  elst->entries = entries;
  elst->entryCount = uint32_t(entries.size());
  edts->AddChild(elst);
  auto at = children.begin();
  if (at != children.end() && (*at)->GetType() == FourCC(FCC("tkhd"))) ++at;
  children.insert(at, edts);
  return true;
}

}  // namespace

void TrackWriter::Finish() {
  if (!mdat_) return;
  uint32_t header = (mdat_->payloadLength + 8 > 0xFFFFFFFFull) ? 16 : 8;
  mdat_->SetOffset(mdat_->payloadOffset - header);
  mdat_->SetWriteOffset(mdat_->payloadOffset - header);
  mdat_->SetHeaderSize(header);
  mdat_->SetSize(mdat_->payloadLength + header);
  mdat_->SetWriteSize(mdat_->payloadLength + header);
  const uint32_t rate = rate_;
  // Without an edit list the movie and the track last as long as the media:
  // counted in output samples, exact; a length past 32 bits of them (27 hours
  // at 44.1 kHz) at 600 ticks a second, rounded up. Without a rate they stay 0.
  uint32_t movieTimescale = rate ? rate : 600;
  uint64_t movieDuration = totalDuration_;
  if (!rate) movieDuration = 0;
  else if (totalDuration_ > 0xFFFFFFFFull) {
    movieTimescale = 600;
    movieDuration = (totalDuration_ * 600 + rate - 1) / rate;
  }
  if (!editList_.empty() && editListTimescale_ && trak_) {
    // The segments' sum, held at 2^64 - 1 (a length no header can give; the
    // value of a length not known) where 64 bits cannot hold it.
    uint64_t shown = 0;
    for (const EditListEntry& e : editList_)
      shown = e.segmentDuration > UINT64_MAX - shown ? UINT64_MAX : shown + e.segmentDuration;
    if (PutEditList(*trak_, editList_)) {
      movieTimescale = editListTimescale_;
      movieDuration = shown;
    }
  } else if (presentation_ && rate && trak_ && priming_ < totalDuration_) {
    // The presentation skips the priming samples and ends with the source. The
    // movie counts in output samples so that the edit is exact to the sample;
    // its start counts in media ticks (an odd priming of an SBR stream starts
    // one sample early).
    const uint64_t shown = priming_ + length_ > totalDuration_ ? totalDuration_ - priming_ : length_;
    const EditListEntry entry{shown, int64_t(priming_ / timeUnit_), 1, 0};
    if (PutEditList(*trak_, std::vector<EditListEntry>(1, entry))) {
      movieTimescale = rate;
      movieDuration = shown;
    }
  }
  // A movie lasting past 32 bits of its ticks (an edit list taken over)
  // takes the headers' 64-bit layout.
  const uint32_t version = movieDuration > 0xFFFFFFFFull ? 1u << 24 : 0;
  if (mvhd_) {
    mvhd_->timescale = movieTimescale;
    mvhd_->duration = movieDuration;
    mvhd_->versionAndFlags = version | (mvhd_->versionAndFlags & 0xFFFFFFu);
  }
  if (tkhd_) {
    tkhd_->duration = movieDuration;
    tkhd_->versionAndFlags = version | (tkhd_->versionAndFlags & 0xFFFFFFu);
    tkhd_->trackId = 1;
  }
  if (mdhd_) {
    mdhd_->timescale = rate / timeUnit_;
    mdhd_->duration = mediaDuration_;
    // A duration past 32 bits (27 hours at 44.1 kHz) takes the 64-bit layout.
    if (mediaDuration_ > 0xFFFFFFFFull) mdhd_->versionAndFlags = (1u << 24) | (mdhd_->versionAndFlags & 0xFFFFFFu);
  }
}

}  // namespace fileutil
