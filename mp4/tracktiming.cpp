// How an audio track's media time maps to the frames its decoder delivers.
#include "tracktiming.h"

#include <algorithm>
#include <vector>

#include "trackreader.h"

namespace fileutil {

namespace {

// The most ticks a second a time table's own ratio may stand for (a table
// whose units last minutes gives billions): beyond it the table's most common
// duration times no unit.
const uint64_t kMaxTicksPerSecond = 1u << 20;

// Whether every unit but the last of `listed` lasts exactly `unitFrames`
// frames at `ratio`.
bool TimesEveryUnit(const std::vector<TimeToSampleEntry>& entries, uint32_t listed, uint32_t unitFrames,
                    const TimeRatio& ratio) {
  if (!ratio.Usable()) return false;
  uint64_t first = 1;
  for (const TimeToSampleEntry& e : entries) {
    if (first >= listed) break;
    if (e.sampleCount != 0 && uint64_t(e.sampleDelta) * ratio.frames != uint64_t(unitFrames) * ratio.ticks)
      return false;
    first += e.sampleCount;
  }
  return true;
}

// The duration of unit n by the table; 0 when it lists none.
uint32_t DurationOfUnit(const std::vector<TimeToSampleEntry>& entries, uint32_t n) {
  uint64_t first = 1;
  for (const TimeToSampleEntry& e : entries) {
    if (n < first + e.sampleCount) return e.sampleDelta;
    first += e.sampleCount;
  }
  return 0;
}

// The duration most of the first `listed` units have (the first such on a tie).
uint32_t MostCommonDuration(const std::vector<TimeToSampleEntry>& entries, uint32_t listed) {
  uint64_t first = 1, most = 0;
  uint32_t common = 0;
  for (const TimeToSampleEntry& e : entries) {
    if (first > listed) break;
    const uint64_t n = std::min<uint64_t>(e.sampleCount, uint64_t(listed) - first + 1);
    if (n > most) {
      most = n;
      common = e.sampleDelta;
    }
    first += e.sampleCount;
  }
  return common;
}

}  // namespace

uint64_t TimeRatio::FramesOf(uint64_t t) const {
  if (!Usable()) return 0;
  const uint64_t whole = t / ticks;
  if (whole > UINT64_MAX / frames) return UINT64_MAX;
  // frames and ticks stay below 2^32 wherever they come from a file (a rate,
  // a time scale, a unit's duration), so the remainder's product fits.
  const uint64_t part = (t % ticks) * frames / ticks;
  return whole * frames > UINT64_MAX - part ? UINT64_MAX : whole * frames + part;
}

bool TimesRate(uint64_t scale, uint64_t rate) {
  return scale != 0 && rate != 0 && scale <= rate * kMaxTimeRatio && rate <= scale * kMaxTimeRatio;
}

uint32_t TrackTimeScale(uint32_t timescale, uint32_t entryRate, uint32_t rate) {
  if (TimesRate(timescale, rate)) return timescale;
  if (TimesRate(entryRate, rate)) return entryRate;
  return rate;
}

TrackTiming TimeTrack(const TrackReader& track, uint32_t unitFrames, uint32_t rate) {
  TrackTiming timing;
  timing.unitFrames = unitFrames;
  timing.lastFrames = unitFrames;
  const uint32_t listed = track.GetListedSampleCount(), held = listed - track.GetMissingSampleCount();
  timing.unitsFrames = uint64_t(listed) * unitFrames;
  const TimeRatio atScale = {rate, TrackTimeScale(track.GetTimescale(), track.GetSampleRate(), rate)};
  timing.tableFrames = atScale.FramesOf(track.GetDuration());
  const std::vector<TimeToSampleEntry>* entries = track.GetTimeTable();
  if (unitFrames && rate && entries && listed) {
    TimeRatio byUnits;
    const uint32_t common = MostCommonDuration(*entries, listed);
    if (common && uint64_t(common) * rate <= kMaxTicksPerSecond * unitFrames) byUnits = {unitFrames, common};
    for (const TimeRatio& ratio : {atScale, byUnits}) {
      if (!TimesEveryUnit(*entries, listed, unitFrames, ratio)) continue;
      timing.byTable = true;
      timing.ratio = ratio;
      timing.lastFrames = uint32_t(std::min<uint64_t>(unitFrames, ratio.FramesOf(DurationOfUnit(*entries, listed))));
      break;
    }
  }
  if (timing.byTable)
    timing.frames = timing.unitsFrames - unitFrames + timing.lastFrames;
  else
    timing.frames = std::max(timing.unitsFrames, timing.tableFrames);
  timing.heldFrames = held < listed ? uint64_t(held) * unitFrames : timing.frames;
  return timing;
}

}  // namespace fileutil
