// The track reader.
#include "trackreader.h"

#include <algorithm>
#include <sstream>

#include "boxfault.h"
#include "boxreader.h"
#include "boxtree.h"
#include "configbits.h"
#include "filestream.h"
#include "kvresult.h"

namespace esds {

void InitTrackReader::Visit(DecoderConfigDescriptor& d) {
  if (d.decoderSpecificInfo) d.decoderSpecificInfo->Accept(*this);
  decoderConfig = &d;
}

void InitTrackReader::Visit(ElementaryStreamDescriptor& d) {
  for (Descriptor* child : d.children) child->Accept(*this);
}

}  // namespace esds

namespace fileutil {

void InitTrackReader::ResetTables() {
  stts = nullptr;
  stsc = nullptr;
  stco = nullptr;
  co64 = nullptr;
  stsz = nullptr;
  mdhd = nullptr;
  esds = nullptr;
  decoderSpecificInfo = nullptr;
  decoderConfig = nullptr;
  stsd = nullptr;
  repeated.clear();
}

template <class T>
void InitTrackReader::Keep(T*& kept, T& box, const IBox* other) {
  const IBox* before = kept ? static_cast<const IBox*>(kept) : other;
  if (!before)
    kept = &box;
  else
    repeated.push_back(Repeated{before, &box});
}

// Tracks are walked until one holds an 'mp4a' entry; each track starts with
// no tables, so only the audio track's own tables are kept.
uint32_t InitTrackReader::Visit(TrakBox& box) {
  if (mp4a) return 0;
  trak = &box;
  ResetTables();
  VisitChildren(box.Children());
  if (!mp4a) {
    trak = nullptr;
    ResetTables();
  }
  return 0;
}

uint32_t InitTrackReader::Visit(Mpeg4AudioSampleEntry& box) {
  if (mp4a) return 0;  // the first audio entry of the track
  mp4a = &box;
  VisitChildren(box.Children());
  return 0;
}

uint32_t InitTrackReader::Visit(ElementaryStreamDescriptorBox& box) {
  Keep(esds, box);
  if (esds != &box) return 0;
  if (box.GetDescriptor()) {
    esds::InitTrackReader finder;
    box.GetDescriptor()->Accept(finder);
    decoderSpecificInfo = finder.decoderSpecificInfo;
    decoderConfig = finder.decoderConfig;
  }
  return 0;
}

// Every description of the track is walked: the first 'mp4a' entry is the
// track's, and a second description is noted.
uint32_t InitTrackReader::Visit(SampleDescriptionBox& box) {
  Keep(stsd, box);
  VisitChildren(box.Children());
  return 0;
}

uint32_t InitTrackReader::Visit(MediaHeaderBox& box) {
  Keep(mdhd, box);
  return 0;
}
uint32_t InitTrackReader::Visit(TimeToSampleBox& box) {
  Keep(stts, box);
  return 0;
}
uint32_t InitTrackReader::Visit(SampleToChunkBox& box) {
  Keep(stsc, box);
  return 0;
}
uint32_t InitTrackReader::Visit(ChunkOffsetBox& box) {
  Keep(stco, box, co64);
  return 0;
}
uint32_t InitTrackReader::Visit(ChunkLargeOffsetBox& box) {
  Keep(co64, box, stco);
  return 0;
}
uint32_t InitTrackReader::Visit(SampleSizeBox& box) {
  Keep(stsz, box);
  return 0;
}

TrackReader::TrackReader(BoxList& boxes, std::istream& in) : in_(in), boxes_(boxes) {}

bool TrackReader::Init() {
  InitTrackReader collect;
  VisitBoxes(boxes_, collect);
  trak_ = collect.trak;
  stts_ = collect.stts;
  stsc_ = collect.stsc;
  stco_ = collect.stco;
  co64_ = collect.co64;
  stsz_ = collect.stsz;
  mdhd_ = collect.mdhd;
  dsi_ = collect.decoderSpecificInfo;
  config_ = collect.decoderConfig;
  mp4a_ = collect.mp4a;
  chunks_ = stco_ ? static_cast<IChunkOffsetBox*>(stco_) : static_cast<IChunkOffsetBox*>(co64_);
  current_ = 0;
  sampleCount_ = 0;
  missingCount_ = 0;
  runFirst_.clear();
  timedFirst_.clear();
  timedStart_.clear();
  lastRun_ = lastTimed_ = 0;
  refusal_.clear();
  if (HasUnreadEntry()) {
    std::wostringstream why;
    why << L"the AAC track's 'mp4a' entry is of version " << mp4a_->EntryVersion()
        << L", whose layout the reader does not read";
    refusal_ = why.str();
    return false;
  }
  if (!trak_ || !stts_ || !stsc_ || !chunks_ || !stsz_ || !mdhd_ || !dsi_ || !config_ || !mp4a_) {
    if (!mp4a_) return false;
    const struct {
      bool missing;
      const wchar_t* what;
    } parts[] = {{!mdhd_, L"'mdhd'"}, {!stts_, L"'stts'"}, {!stsc_, L"'stsc'"}, {!stsz_, L"'stsz'"},
                 {!chunks_, L"'stco' or 'co64'"}, {!config_, L"decoder configuration ('esds')"},
                 {config_ && !dsi_, L"decoder specific information in its 'esds'"}};
    std::wstring missing;
    for (const auto& part : parts)
      if (part.missing) missing += (missing.empty() ? L"" : L", ") + std::wstring(part.what);
    refusal_ = L"the AAC track has no " + missing;
    return false;
  }
  for (const InitTrackReader::Repeated& table : collect.repeated)
    if (!Repeats(*table.first, *table.second)) {
      refusal_ = DescribeSecondTable(*table.first, *table.second);
      return false;
    }
  refusal_ = DescribeSizesFault();
  if (!refusal_.empty()) return false;

  // The sample-to-chunk runs: first chunks strictly increasing from 1, at least
  // one sample per chunk, up to the first run past the chunks that exist. A
  // run past them describes no chunk, whatever number of units a chunk it
  // gives (some writers end the table with one of 0).
  const uint32_t chunkCount = chunks_->GetChunkCount();
  const std::vector<SampleToChunkEntry>& runs = stsc_->entries;
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool past = runs[i].firstChunk > chunkCount;
    const bool bad = (runs[i].samplesPerChunk == 0 && !past) || runs[i].firstChunk == 0 ||
                     (i == 0 && runs[i].firstChunk != 1) || (i > 0 && runs[i].firstChunk <= runs[i - 1].firstChunk);
    if (bad) {
      std::wostringstream why;
      why << L"'stsc' at byte " << GroupedNumber(stsc_->GetOffset()) << L" is damaged: its entry "
          << GroupedNumber(i + 1) << L" (first chunk " << GroupedNumber(runs[i].firstChunk) << L", "
          << GroupedNumber(runs[i].samplesPerChunk) << L" units a chunk) does not follow the one before it";
      refusal_ = why.str();
      return false;
    }
    if (past) break;
  }
  IndexTables();

  std::streampos here = in_.tellg();
  in_.clear();
  in_.seekg(0, std::ios_base::end);
  std::streamoff end = std::streamoff(in_.tellg());
  sourceSize_ = end > 0 ? uint64_t(end) : 0;
  in_.clear();
  if (here != std::streampos(-1)) in_.seekg(here);

  const uint64_t listed = CountListedSamples();
  sampleCount_ = CountSamplesInSource(listed);
  missingCount_ = uint32_t(listed - sampleCount_);
  // A track none of whose samples can be reached is refused rather than
  // offered as an empty stream: a fragmented file keeps its samples in 'moof'
  // boxes and leaves these tables empty.
  if (sampleCount_ == 0 && missingCount_ == 0) refusal_ = L"the AAC track's tables list no unit";
  return sampleCount_ != 0;
}

// Whether `second` says what `first` says: a box of the same kind with the
// same bytes after its header, or a chunk offset table of the other width
// listing the same offsets.
bool TrackReader::Repeats(const IBox& first, const IBox& second) {
  if (first.GetType() != second.GetType()) {
    const IChunkOffsetBox* a = dynamic_cast<const IChunkOffsetBox*>(&first);
    const IChunkOffsetBox* b = dynamic_cast<const IChunkOffsetBox*>(&second);
    if (!a || !b || a->GetChunkCount() != b->GetChunkCount()) return false;
    for (uint32_t i = 0; i < a->GetChunkCount(); ++i)
      if (a->GetChunkOffset(i) != b->GetChunkOffset(i)) return false;
    return true;
  }
  const uint64_t size = first.GetSize() - first.GetHeaderSize();
  if (first.IsIncomplete() || second.IsIncomplete() || second.GetSize() - second.GetHeaderSize() != size)
    return false;
  return SameBytes(first.GetOffset() + first.GetHeaderSize(), second.GetOffset() + second.GetHeaderSize(), size);
}

// Whether the `size` bytes of the source at `a` and at `b` are the same,
// read block by block; false when the source does not hold them.
bool TrackReader::SameBytes(uint64_t a, uint64_t b, uint64_t size) {
  const size_t kBlock = 1 << 16;
  std::vector<char> x(size_t(std::min<uint64_t>(size, kBlock))), y(x.size());
  const auto read = [this](uint64_t at, std::vector<char>& into, size_t n) {
    in_.clear();
    in_.seekg(std::streamoff(at), std::ios_base::beg);
    in_.read(into.data(), std::streamsize(n));
    return uint64_t(in_.gcount()) == n;
  };
  const std::streampos here = in_.tellg();
  bool same = true;
  for (uint64_t done = 0; same && done < size;) {
    const size_t n = size_t(std::min<uint64_t>(size - done, kBlock));
    same = read(a + done, x, n) && read(b + done, y, n) && std::equal(x.begin(), x.begin() + n, y.begin());
    done += n;
  }
  in_.clear();
  if (here != std::streampos(-1)) in_.seekg(here);
  return same;
}

// "the AAC track is damaged: it has a second 'stsc', at byte 2,345 (its
// first at byte 1,234), and which of the two holds the track is not known";
// "... it has a 'co64', at byte 2,345, beside its 'stco' at byte 1,234, ...".
std::wstring TrackReader::DescribeSecondTable(const IBox& first, const IBox& second) const {
  std::wostringstream why;
  why << L"the AAC track is damaged: it has ";
  if (first.GetType() == second.GetType())
    why << L"a second '" << second.GetType() << L"', at byte " << GroupedNumber(second.GetOffset())
        << L" (its first at byte " << GroupedNumber(first.GetOffset()) << L")";
  else
    why << (second.GetType() == FourCC("stco") ? L"an '" : L"a '") << second.GetType() << L"', at byte "
        << GroupedNumber(second.GetOffset()) << L", beside its '" << first.GetType() << L"' at byte "
        << GroupedNumber(first.GetOffset());
  why << L", and which of the two holds the track is not known";
  return why.str();
}

// A sizes table that gives every unit one size and lists sizes as well: the
// list is taken for the same sizes said twice where each entry it has for a
// unit gives that size or 0 (no unit is empty: zeros, or padding of zeros,
// after the one size describe nothing), and for damage where one gives
// another (which of the two gives the units' bytes is not known: ffmpeg
// takes the one size).
std::wstring TrackReader::DescribeSizesFault() const {
  const uint32_t fixed = stsz_->sampleSize;
  const size_t listed = std::min<size_t>(stsz_->sizes.size(), stsz_->sampleCount);
  if (fixed == 0) return std::wstring();
  for (size_t i = 0; i < listed; ++i) {
    if (stsz_->sizes[i] == fixed || stsz_->sizes[i] == 0) continue;
    std::wostringstream why;
    why << L"'stsz' at byte " << GroupedNumber(stsz_->GetOffset()) << L" gives every unit a size of "
        << GroupedNumber(fixed) << L" bytes and lists other sizes as well (unit " << GroupedNumber(i + 1) << L": "
        << GroupedNumber(stsz_->sizes[i]) << L" bytes): the sizes table is damaged";
    return why.str();
  }
  return std::wstring();
}

std::wstring TrackReader::DescribeTimeTableFault() const {
  if (!stts_) return std::wstring();
  const uint64_t listed = GetListedSampleCount();
  // The longest unit taken, in media units: kMaxUnitSeconds at the track's
  // time scale (the sample entry's rate where the media header gives none).
  const uint64_t scale = GetTimescale() ? GetTimescale() : GetSampleRate();
  const uint64_t longest = scale * kMaxUnitSeconds;
  uint64_t first = 1;
  for (const TimeToSampleEntry& e : stts_->entries) {
    if (first > listed) break;
    std::wostringstream why;
    why << L"'stts' at byte " << GroupedNumber(stts_->GetOffset()) << L" gives unit " << GroupedNumber(first)
        << L" of " << GroupedNumber(listed) << L" a duration of ";
    // A unit of no length is taken only as the last the tables list.
    if (e.sampleDelta == 0 && e.sampleCount != 0 && (first < listed || GetDuration() == 0)) {
      why << L"0: the time table cannot time the track";
      return why.str();
    }
    if (longest && e.sampleDelta > longest && e.sampleCount != 0) {
      const double seconds = double(e.sampleDelta) / double(scale);
      why.setf(std::ios::fixed);
      why.precision(1);
      why << GroupedNumber(e.sampleDelta) << L" (" << (seconds >= 3600 ? seconds / 3600 : seconds / 60)
          << (seconds >= 3600 ? L" hours" : L" minutes") << L" at the track's time scale of " << GroupedNumber(scale)
          << L"), longer than the " << kMaxUnitSeconds / 60
          << L" minutes the reader takes for one unit: the time table is damaged";
      return why.str();
    }
    first += e.sampleCount;
  }
  return std::wstring();
}

// The samples every table agrees on: the sizes table's count (and its entries),
// the samples the chunk runs give the chunks that have offsets, and the
// samples the time table gives durations. Never more than 2^32 - 1.
uint64_t TrackReader::CountListedSamples() const {
  uint64_t count = stsz_->sampleCount;
  if (stsz_->sampleSize == 0 && stsz_->sizes.size() < count) count = stsz_->sizes.size();

  const uint64_t mapped = runFirst_.back() - 1, timed = timedFirst_.back() - 1;
  return std::min(count, std::min(mapped, timed));
}

namespace {

// a + b, held at UINT64_MAX where it would pass it.
uint64_t SaturatedSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The entry i of `firsts` (ascending, its last element where the last entry
// ends) that holds x: firsts[i] <= x < firsts[i + 1]; firsts.size() - 1 when
// none does. The entry `hint` and the one after it are tried before a search,
// so that a walk in order costs a step per entry; `hint` becomes the entry
// found.
size_t EntryHolding(const std::vector<uint64_t>& firsts, uint64_t x, size_t& hint) {
  const size_t none = firsts.size() - 1;
  for (size_t i = hint; i < hint + 2 && i < none; ++i)
    if (firsts[i] <= x && x < firsts[i + 1]) return hint = i;
  const size_t i = size_t(std::upper_bound(firsts.begin(), firsts.end(), x) - firsts.begin());
  if (i == 0 || i > none) return none;
  return hint = i - 1;
}

}  // namespace

// The first sample of each sample-to-chunk run Init took (those whose first
// chunk has an offset; the last of them runs to the last chunk), and the first
// sample and the start time of each time table entry, each list closed by
// where its last entry ends.
void TrackReader::IndexTables() {
  const uint32_t chunkCount = chunks_->GetChunkCount();
  const std::vector<SampleToChunkEntry>& runs = stsc_->entries;
  size_t taken = 0;
  while (taken < runs.size() && runs[taken].firstChunk <= chunkCount) ++taken;
  runFirst_.assign(1, 1);
  runFirst_.reserve(taken + 1);
  for (size_t i = 0; i < taken; ++i) {
    const uint64_t end = i + 1 < taken ? runs[i + 1].firstChunk : uint64_t(chunkCount) + 1;
    runFirst_.push_back(runFirst_.back() + (end - runs[i].firstChunk) * uint64_t(runs[i].samplesPerChunk));
  }
  const std::vector<TimeToSampleEntry>& entries = stts_->entries;
  timedFirst_.assign(1, 1);
  timedStart_.assign(1, 0);
  timedFirst_.reserve(entries.size() + 1);
  timedStart_.reserve(entries.size() + 1);
  for (const TimeToSampleEntry& e : entries) {
    timedFirst_.push_back(timedFirst_.back() + e.sampleCount);
    timedStart_.push_back(SaturatedSum(timedStart_.back(), uint64_t(e.sampleCount) * e.sampleDelta));
  }
}

// Of the first `listed` samples, those before the first one whose bytes do not
// lie wholly inside the source. Each sample is judged by its own range, at its
// own offset: samples that overlap (a size that runs into the samples after
// it, chunks over one range) all lie in the source, and the file is cut only
// where a sample's bytes pass its end. The walk goes chunk by chunk: a run of
// equal-sized samples costs one step per chunk, not one per sample.
uint32_t TrackReader::CountSamplesInSource(uint64_t listed) const {
  const uint32_t chunkCount = chunks_->GetChunkCount();
  const std::vector<SampleToChunkEntry>& runs = stsc_->entries;
  const uint32_t fixedSize = stsz_->sampleSize;
  uint64_t counted = 0;
  for (size_t i = 0; i < runs.size() && runs[i].firstChunk <= chunkCount && counted < listed; ++i) {
    const uint64_t last = i + 1 < runs.size() ? uint64_t(runs[i + 1].firstChunk) - 1 : chunkCount;
    for (uint64_t c = runs[i].firstChunk; c <= last && c <= chunkCount && counted < listed; ++c) {
      const uint64_t inChunk = std::min<uint64_t>(runs[i].samplesPerChunk, listed - counted);
      const uint64_t offset = chunks_->GetChunkOffset(uint32_t(c - 1));
      if (offset > sourceSize_) return uint32_t(counted);
      const uint64_t room = sourceSize_ - offset;
      if (fixedSize) {
        const uint64_t fit = std::min<uint64_t>(inChunk, room / fixedSize);
        counted += fit;
        if (fit < inChunk) return uint32_t(counted);
        continue;
      }
      // The chunk's bytes added up first (a tight loop); only a chunk that
      // passes the end is walked unit by unit to where it is cut.
      const uint32_t* sizes = stsz_->sizes.data() + counted;
      uint64_t bytes = 0;
      for (uint64_t k = 0; k < inChunk; ++k) bytes += sizes[k];
      if (bytes <= room) {
        counted += inChunk;
        continue;
      }
      uint64_t used = 0;
      for (uint64_t k = 0; k < inChunk; ++k) {
        const uint32_t size = stsz_->sizes[size_t(counted)];
        if (size > room - used) return uint32_t(counted);
        used += size;
        ++counted;
      }
    }
  }
  return uint32_t(counted);
}

uint32_t TrackReader::SizeOf(uint32_t n) const {
  return stsz_->sampleSize ? stsz_->sampleSize : stsz_->sizes[n - 1];
}

bool TrackReader::FindChunkForSample(uint32_t s, uint32_t& chunk, uint32_t& descriptionIndex,
                                     uint32_t& firstSampleOfChunk) const {
  if (runFirst_.size() < 2) return false;
  const size_t i = EntryHolding(runFirst_, s, lastRun_);
  if (i + 1 >= runFirst_.size()) return false;
  const SampleToChunkEntry& run = stsc_->entries[i];
  const uint64_t inRun = (s - runFirst_[i]) / run.samplesPerChunk;
  chunk = uint32_t(run.firstChunk + inRun);
  descriptionIndex = run.sampleDescriptionIndex;
  firstSampleOfChunk = uint32_t(runFirst_[i] + inRun * run.samplesPerChunk);
  return true;
}

bool TrackReader::SeekSample(uint32_t n) {
  const uint32_t previous = current_, previousSize = currentSize_, previousChunk = currentChunk_;
  const uint64_t previousOffset = currentOffset_;
  current_ = 0;
  currentSize_ = 0;
  if (n == 0 || n > sampleCount_ || !chunks_) return false;
  uint32_t chunk = 0, index = 0, first = 0;
  if (!FindChunkForSample(n, chunk, index, first)) return false;
  if (chunk == 0 || chunk > chunks_->GetChunkCount()) return false;
  uint64_t inChunk = 0;
  if (stsz_->sampleSize) {
    inChunk = uint64_t(n - first) * stsz_->sampleSize;
  } else if (previous != 0 && n == previous + 1 && chunk == previousChunk) {
    // The next sample of the same chunk follows the previous one.
    inChunk = previousOffset + previousSize - chunks_->GetChunkOffset(chunk - 1);
  } else {
    for (uint32_t k = first; k < n; ++k) inChunk += stsz_->sizes[k - 1];
  }
  current_ = n;
  currentChunk_ = chunk;
  currentSize_ = SizeOf(n);
  currentOffset_ = chunks_->GetChunkOffset(chunk - 1) + inChunk;
  return true;
}

bool TrackReader::ReadSample(std::vector<uint8_t>& out) {
  out.clear();
  if (current_ == 0 || currentSize_ > kMaxSampleSize) return false;
  if (currentOffset_ > sourceSize_ || currentSize_ > sourceSize_ - currentOffset_) return false;
  if (currentSize_ == 0) return true;
  out.resize(currentSize_);
  in_.clear();
  in_.seekg(std::streamoff(currentOffset_), std::ios_base::beg);
  in_.read(reinterpret_cast<char*>(out.data()), std::streamsize(currentSize_));
  if (uint64_t(in_.gcount()) != currentSize_) {
    out.clear();
    return false;
  }
  return true;
}

bool TrackReader::FindSampleForTime(uint64_t t, uint32_t& sample, uint64_t& sampleStart, uint32_t& sampleDelta) const {
  if (timedStart_.size() < 2) return false;
  // Entries of no length (no units, or units lasting 0) hold no time.
  const size_t i = EntryHolding(timedStart_, t, lastTimed_);
  if (i + 1 >= timedStart_.size()) return false;
  const TimeToSampleEntry& e = stts_->entries[i];
  const uint64_t k = (t - timedStart_[i]) / e.sampleDelta;
  if (timedFirst_[i] + k > UINT32_MAX) return false;
  sample = uint32_t(timedFirst_[i] + k);
  sampleStart = timedStart_[i] + k * e.sampleDelta;
  sampleDelta = e.sampleDelta;
  return true;
}

bool TrackReader::GetSampleDuration(uint32_t n, uint32_t& delta) const {
  if (timedFirst_.size() < 2) return false;
  const size_t i = EntryHolding(timedFirst_, n, lastTimed_);
  if (i + 1 >= timedFirst_.size()) return false;
  delta = stts_->entries[i].sampleDelta;
  return true;
}

bool TrackReader::SeekTime(uint64_t t, uint64_t& sampleStart, uint32_t& sampleDelta) {
  current_ = 0;
  uint32_t sample = 0;
  if (!FindSampleForTime(t, sample, sampleStart, sampleDelta)) return false;
  return SeekSample(sample);
}

// The durations of the first `samples` samples: a time table that lists more
// samples (or longer ones) than the other tables does not lengthen the track.
uint64_t TrackReader::DurationOf(uint64_t samples) const {
  if (timedFirst_.size() < 2 || samples == 0) return 0;
  size_t hint = 0;
  const size_t i = EntryHolding(timedFirst_, samples, hint);
  if (i + 1 >= timedFirst_.size()) return timedStart_.back();
  return SaturatedSum(timedStart_[i], (samples - timedFirst_[i] + 1) * stts_->entries[i].sampleDelta);
}

uint64_t TrackReader::GetDuration() const { return DurationOf(uint64_t(sampleCount_) + missingCount_); }

uint64_t TrackReader::GetDataEndTime() const { return DurationOf(sampleCount_); }

std::wstring TrackReader::DescribeCut() const {
  if (!IsCut()) return std::wstring();
  const uint64_t end = GetDataEndTime(), length = GetDuration();
  const double scale = GetTimescale() ? double(GetTimescale()) : 1.0;
  std::wostringstream text;
  text.setf(std::ios::fixed);
  text.precision(3);
  text << L"the file is cut: its data ends before unit " << GroupedNumber(uint64_t(sampleCount_) + 1) << L" of "
       << GroupedNumber(GetListedSampleCount()) << L", at " << double(end) / scale << L" s of the track; "
       << GroupedNumber(missingCount_) << (missingCount_ == 1 ? L" unit" : L" units") << L" missing ("
       << double(length - end) / scale << L" s)";
  return text.str();
}

std::wstring DescribeCutFile(const TrackReader* track, bool trackRead, const BoxFault& endFault) {
  if (track && track->IsCut()) return track->DescribeCut();
  if (!trackRead && IsCutFileFault(endFault)) return DescribeBoxFault(endFault);
  return std::wstring();
}

std::wstring DescribeMissingMovie(const BoxList& boxes, const BoxFault& endFault) {
  for (const IBox* box : boxes)
    if (box->GetType() == FourCC("moov")) return std::wstring();
  std::wostringstream text;
  text << L"the file has no 'moov' box, which holds its tracks (its boxes: ";
  size_t listed = 0;
  for (const IBox* box : boxes) {
    if (listed == 4) {
      text << L", ...";
      break;
    }
    text << (listed++ ? L", '" : L"'") << box->GetType() << L"' of " << GroupedNumber(box->GetSize()) << L" bytes";
  }
  if (!listed) text << L"none";
  if (endFault.kind != BoxFault::Kind::kNone) {
    text << L"; " << DescribeBoxFault(endFault);
    if (endFault.kind != BoxFault::Kind::kNoBox) text << L": the boxes after it cannot be found";
  }
  text << L")";
  return text.str();
}

uint64_t TrackReader::GetAverageBitrate() const { return config_ ? config_->avgBitrate : 0; }

const std::vector<uint8_t>& TrackReader::GetDecoderSpecificInfo() const {
  static const std::vector<uint8_t> kEmpty;
  return dsi_ ? dsi_->bytes : kEmpty;
}

namespace {

// A rate index, or 15 and a 24-bit rate (into `given`); the rate's fault,
// if any.
std::wstring ReadRate(ConfigBits& bits, const wchar_t* which, uint32_t& given) {
  const uint32_t index = bits.RateIndex(given);
  std::wostringstream why;
  if (index == 13 || index == 14)
    why << L"its " << which << L" rate index is " << index << L", a reserved value";
  else if (index == 15 && given == 0 && !bits.over)
    why << L"its " << which << L" rate is given as 0 Hz";
  return why.str();
}

DecoderConfigCheck registeredCheck = nullptr;

}  // namespace

DecoderConfigFields ReadDecoderConfigFields(const std::vector<uint8_t>& config) {
  DecoderConfigFields fields;
  ConfigBits bits(config);
  std::wstring fault;
  fields.objectType = fields.coreObjectType = bits.ObjectType();
  if (fields.objectType == 0) fault = L"its object type is 0, which names no coding";
  if (fault.empty()) fault = ReadRate(bits, L"sampling", fields.givenRate);
  const uint32_t channels = bits.Read(4);
  // Configurations 1 to 7 name a layout; 0 leaves it to the stream's own
  // element list. The values above are not taken.
  if (fault.empty() && !bits.over && channels > 7)
    fault = L"its channel configuration is " + std::to_wstring(channels) + L", which names no layout the reader takes";
  if (fault.empty() && (fields.objectType == 5 || fields.objectType == 29)) {
    fault = ReadRate(bits, L"extension sampling", fields.givenExtensionRate);
    fields.coreObjectType = bits.ObjectType();
    if (fault.empty() && !bits.over && fields.coreObjectType == 0)
      fault = L"its object type under band extension is 0, which names no coding";
  }
  if (fault.empty() && bits.over)
    fault = L"its " + std::to_wstring(config.size()) + (config.size() == 1 ? L" byte" : L" bytes") +
            L" end before its fields do";
  if (!fault.empty()) fields.fault = L"the AAC track's decoder configuration is damaged: " + fault;
  return fields;
}

std::wstring DescribeUntakenConfig(const std::vector<uint8_t>& config) {
  const DecoderConfigFields fields = ReadDecoderConfigFields(config);
  std::wstring words =
      L"the decoder does not open the AAC track's decoder configuration (object type " + std::to_wstring(fields.objectType);
  // A rate given explicitly, which the decoder may not decode, is named.
  if (fields.givenRate) words += L", its sampling rate given as " + GroupedNumber(fields.givenRate) + L" Hz";
  if (fields.givenExtensionRate)
    words += L", its extension sampling rate given as " + GroupedNumber(fields.givenExtensionRate) + L" Hz";
  return words + L")";
}

void SetDecoderConfigCheck(DecoderConfigCheck check) { registeredCheck = check; }

namespace {

// The first box the reader refused inside 'moov'; null when none.
const BoxFault* FaultInMovie(const BoxList& boxes, const std::vector<BoxFault>& faults) {
  for (const IBox* box : boxes) {
    if (box->GetType() != FourCC("moov")) continue;
    const uint64_t start = box->GetOffset(), size = box->GetSize();
    for (const BoxFault& fault : faults)
      if (fault.offset >= start && fault.offset - start < size) return &fault;
  }
  return nullptr;
}

// The sample entries of the file's tracks, for the words of a file with no
// AAC track: "'alac', 'mp4v'".
std::wstring SampleEntryTypes(BoxList& boxes) {
  std::wstring types;
  size_t listed = 0;
  WalkBoxTree(boxes, [&](IBox& box, unsigned) {
    if (box.GetType() != FourCC("stsd") || listed >= 4) return;
    if (BoxList* entries = ChildrenOf(box))
      for (IBox* entry : *entries) {
        if (listed++ >= 4) break;
        std::wostringstream name;
        name << (types.empty() ? L"'" : L", '") << entry->GetType() << L"'";
        types += name.str();
      }
  });
  return types;
}

}  // namespace

TrackVerdict JudgeTrackFile(BoxList* boxes, const TrackReader* track, bool trackRead,
                            const std::vector<BoxFault>& faults, const BoxFault& endFault,
                            DecoderConfigCheck takesConfig) {
  TrackVerdict verdict;
  const auto refuse = [&](HRESULT code, const std::wstring& why) {
    verdict.code = code;
    verdict.why = why;
    return verdict;
  };
  if (!boxes) {
    // No whole box: cut in its first box, no MP4 file, or a damaged first box.
    if (IsCutFileFault(endFault)) return refuse(KV_E_READ, DescribeBoxFault(endFault));
    if (IsNotMp4FileFault(endFault))
      return refuse(KV_E_UNSUPPORTEDFILE, endFault.kind == BoxFault::Kind::kNone
                                              ? std::wstring(L"an empty file, not an MP4 file")
                                              : L"not an MP4 file: " + DescribeBoxFault(endFault));
    return refuse(KV_E_CORRUPT, DescribeBoxFault(endFault));
  }
  const std::wstring fragmented = DescribeFragmentedTree(*boxes);
  if (!trackRead || !fragmented.empty()) {
    if (const BoxFault* fault = FaultInMovie(*boxes, faults)) return refuse(KV_E_CORRUPT, DescribeBoxFault(*fault));
    if (!fragmented.empty()) return refuse(KV_E_FILETYPENOTSUPPORTED, fragmented);
    const std::wstring cut = DescribeCutFile(track, false, endFault);
    if (!cut.empty()) return refuse(KV_E_READ, cut);
    const std::wstring missing = DescribeMissingMovie(*boxes, endFault);
    if (!missing.empty()) return refuse(KV_E_CORRUPT, missing);
    if (track && track->HasUnreadEntry()) return refuse(KV_E_UNSUPPORTEDMEDIA, track->DescribeRefusal());
    if (track && track->HasAacTrack())
      return refuse(KV_E_CORRUPT, track->DescribeRefusal().empty() ? std::wstring(L"the AAC track cannot be read")
                                                                  : track->DescribeRefusal());
    const std::wstring entries = SampleEntryTypes(*boxes);
    return refuse(KV_E_UNSUPPORTEDMEDIA, L"no AAC track the reader reads: the file has no AAC ('mp4a') track" +
                                             (entries.empty() ? std::wstring(L" (it holds no track)")
                                                              : L" (its tracks hold " + entries + L")"));
  }
  if (!track) return refuse(E_FAIL, L"the AAC track cannot be read");
  const std::wstring timing = track->DescribeTimeTableFault();
  if (!timing.empty()) return refuse(KV_E_CORRUPT, timing);
  const DecoderConfigFields fields = ReadDecoderConfigFields(track->GetDecoderSpecificInfo());
  if (!fields.fault.empty()) return refuse(KV_E_CORRUPT, fields.fault);
  if (takesConfig && !takesConfig(track->GetDecoderSpecificInfo()))
    return refuse(KV_E_UNSUPPORTEDMEDIA, DescribeUntakenConfig(track->GetDecoderSpecificInfo()));
  return verdict;
}

TrackVerdict JudgeTrackFile(const wchar_t* path, DecoderConfigCheck takesConfig) {
  ifstream in(path, 65536, kGenericRead, kReadSharing, nullptr, kOpenExisting, kFlagsRandomAccess, nullptr);
  if (!in.is_open()) {
    TrackVerdict verdict;
    verdict.code = E_FAIL;
    verdict.why = L"the file cannot be opened";
    return verdict;
  }
  BoxReader reader(in);
  BoxList* boxes = reader.ReadTrackBoxes();
  BoxList none;
  TrackReader track(boxes ? *boxes : none, in);
  const bool read = boxes && track.Init();
  const TrackVerdict verdict = JudgeTrackFile(boxes, boxes ? &track : nullptr, read, reader.Faults(),
                                              reader.EndFault(), takesConfig ? takesConfig : registeredCheck);
  if (boxes) DeleteBoxList(boxes);
  return verdict;
}

}  // namespace fileutil
