// How an audio track's media time maps to the frames its decoder delivers:
// the one answer of the plug-in's reader, aacdec and mp4dump's remux. A time
// scale or a rate read from a file is used only through these functions,
// which never divide by 0 and give no ratio a damaged field makes absurd.
#pragma once

#include <cstdint>

namespace fileutil {

class TrackReader;

// Frames per tick of a time table, as a fraction. Both parts are nonzero in a
// usable ratio; an unusable one maps every time to 0.
struct TimeRatio {
  uint64_t frames = 0;
  uint64_t ticks = 0;
  bool Usable() const { return frames != 0 && ticks != 0; }
  // t * frames / ticks rounded down, without overflow (saturating at
  // UINT64_MAX); 0 when the ratio is not usable.
  uint64_t FramesOf(uint64_t t) const;
};

// The furthest a time scale may stand from the rate it times, either way: a
// time scale of 0x7FFFFFFF, or of 1, for 44,100 Hz audio times nothing.
const uint64_t kMaxTimeRatio = 1u << 16;

// Whether `scale` ticks a second can time audio of `rate` frames a second:
// both nonzero and within kMaxTimeRatio of each other.
bool TimesRate(uint64_t scale, uint64_t rate);

// The ticks a second that time a track whose audio plays at `rate`: the
// media header's time scale where it can time that rate, else the sample
// entry's rate (its 16.16 field or its version-2 float, as the entry reads
// it: 0 for no number, a negative or a fraction), else the rate itself (the
// track read at the decoded rate). 0 only for a rate of 0.
uint32_t TrackTimeScale(uint32_t timescale, uint32_t entryRate, uint32_t rate);

// The frames a track delivers and where each unit starts, by one rule for
// every road. Every unit decodes to `unitFrames` frames at `rate`, and unit
// n (1-based) starts at frame (n - 1) * unitFrames. The time table times the
// track when, at a ratio of frames to ticks, every unit but the last lasts
// exactly its frames: the ratio of the rate to the time scale
// (TrackTimeScale), else that of the units to the table's most common
// duration (a damaged time scale, or a table counting at the configuration's
// rate where the units decode at another). The last unit then delivers the
// frames the table gives it, never more than it decodes to (a short last
// entry cuts the encoder's padding). Where no ratio times every unit (a unit
// of 1 tick among units of 1,024), the units time the track: it lasts the
// frames they decode to, the larger of that and the time table's length at
// the time scale (a time table of units lasting minutes announces its length,
// which the units do not fill: the read of it ends short, with status 3).
struct TrackTiming {
  uint32_t unitFrames = 0;
  bool byTable = false;     // the time table times every unit but the last
  TimeRatio ratio;          // its ratio, when byTable
  uint64_t unitsFrames = 0; // the frames of every unit the tables list
  uint64_t tableFrames = 0; // the time table's length at the time scale
  uint64_t frames = 0;      // the track's length, announced and delivered
  uint64_t heldFrames = 0;  // where the units the file holds end (frames for a whole file)
  uint32_t lastFrames = 0;  // what the last unit the tables list delivers
  // The frames unit n (1-based) delivers: unitFrames, lastFrames for the last.
  uint32_t FramesOfUnit(uint32_t n, uint32_t listed) const { return n == listed ? lastFrames : unitFrames; }
  // Whether the units deliver what the track announces.
  bool Filled() const { return frames <= unitsFrames; }
};
TrackTiming TimeTrack(const TrackReader& track, uint32_t unitFrames, uint32_t rate);

}  // namespace fileutil
