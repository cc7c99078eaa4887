// How a track's time maps to frames: the time scale and rates a file gives,
// edge values among them, never a division by 0 nor an absurd ratio.
#include <gtest/gtest.h>

#include <cstdint>

#include "tracktiming.h"

using fileutil::TimeRatio;
using fileutil::TrackTimeScale;

TEST(TrackTiming, RatioNeverDividesByZeroAndSaturates) {
  const struct {
    uint64_t frames, ticks, t, want;
  } rows[] = {
      {44100, 44100, 1024, 1024},            // one to one
      {44100, 22050, 1024, 2048},            // an SBR stream timed at its core rate
      {48000, 90000, 1920, 1024},            // a video-like time scale
      {44100, 0, 1024, 0},                   // no time scale: maps to nothing, no division
      {0, 44100, 1024, 0},                   // no rate
      {0xFFFFFFFF, 1, UINT64_MAX, UINT64_MAX},  // past 64 bits: saturates
      {3, 7, 0xFFFFFFFFFFull, 0xFFFFFFFFFFull / 7 * 3 + (0xFFFFFFFFFFull % 7) * 3 / 7},
  };
  for (const auto& r : rows) {
    const TimeRatio ratio = {r.frames, r.ticks};
    EXPECT_EQ(r.want, ratio.FramesOf(r.t)) << r.frames << "/" << r.ticks << " of " << r.t;
  }
}

TEST(TrackTiming, TimeScaleGivesWayWhereItCannotTimeTheRate) {
  const struct {
    uint32_t timescale, entryRate, rate, want;
  } rows[] = {
      {44100, 44100, 44100, 44100},
      {22050, 44100, 44100, 22050},       // the core rate times an SBR stream
      {0, 44100, 44100, 44100},           // no time scale: the entry's rate
      {0, 0, 44100, 44100},               // nor a rate: the decoded rate
      {1, 0, 44100, 1},                   // 1 tick a second is within reach of 44,100 (the time table judges it)
      {0xFFFFFFFF, 0, 44100, 44100},      // 97,391 times the rate: absurd
      {0x80000000, 1, 44100, 0x80000000}, // 48,695 times the rate: within reach
      {0x7FFFFFFF, 0, 44100, 0x7FFFFFFF}, // 48,695 times: still within reach
      {0, 0, 0, 0},                       // no rate at all: nothing times it
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.want, TrackTimeScale(r.timescale, r.entryRate, r.rate))
        << r.timescale << " " << r.entryRate << " " << r.rate;
}
