// Position text: the examples of each format, and text -> time -> text round
// trips for all twenty formats, in English and German settings.
// Measures and feet reach thousands, where their grouped numbers hold the
// locale's thousand separator.
#include <gtest/gtest.h>

#include <string>

#include "kvkernel.h"
#include "kvprintf.h"
#include "kvtimetext.h"
#include "text_locale.h"

namespace {

class TimeText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KvKernel_Initialize(GetModuleHandleW(nullptr), nullptr); }
  void SetUp() override { KvTestCheckLocale(); }
};

_kvposfmt Fmt(DWORD code) {
  _kvposfmt f = {};
  f.format = code;
  f.sampleRate = 44100;
  f.frameRate = 25.0;
  f.tempo = 120.0;
  f.origin = 0;
  f.beatUnit = 4;
  f.beatsPerMeasure = 4;
  f.ticksPerBeat = 960;
  return f;
}

std::wstring Text(const _kvposfmt& f, LONGLONG t, BOOL shortForm = FALSE) {
  wchar_t out[256];
  int n = KvNanoTimeToText(out, &f, t, shortForm);
  EXPECT_EQ(static_cast<size_t>(n), wcslen(out));
  return out;
}

const LONGLONG kSecond = 10000000;

}  // namespace

TEST_F(TimeText, Examples) {
  EXPECT_EQ(Text(Fmt(1), 36610000000LL), EnDe(L"01:01:01.000", L"01:01:01,000"));
  EXPECT_EQ(Text(Fmt(1), 36610000000LL, TRUE), L"01:01:01");
  EXPECT_EQ(Text(Fmt(19), 65 * kSecond), L"1:05");
  EXPECT_EQ(Text(Fmt(19), 600 * kSecond), L"10:00");
  EXPECT_EQ(Text(Fmt(19), 3661 * kSecond), L"1:01:01");
  EXPECT_EQ(Text(Fmt(5), 0), L"1.1.000");
  EXPECT_EQ(Text(Fmt(13), 0), L"0.0.000");
  EXPECT_EQ(Text(Fmt(2), -5 * kSecond - kSecond / 4), EnDe(L"-5.250", L"-5,250"));
  EXPECT_EQ(Text(Fmt(2), 1234 * kSecond, TRUE), EnDe(L"1,234", L"1.234"));
  EXPECT_EQ(Text(Fmt(0), kSecond), EnDe(L"44,100", L"44.100"));
  EXPECT_EQ(Text(Fmt(12), 15), L"2");
  EXPECT_EQ(Text(Fmt(8), 1800 * kSecond / 30 * 1001 / 1000), L"00:01:00;02");
  EXPECT_EQ(Text(Fmt(15), 41 * kSecond / 25), L"1+1");
  EXPECT_EQ(Text(Fmt(17), 3 * kSecond + kSecond / 75 * 74), L"00:00:03:74");
  EXPECT_EQ(Text(Fmt(20), 123), L"123");
  _kvposfmt withOrigin = Fmt(11);
  withOrigin.origin = 100;
  EXPECT_EQ(Text(withOrigin, 50), L"-50");
  wchar_t out[64];
  KvNanoTimeToTextEx(out, &withOrigin, 50, 2);  // bit 1: origin left out
  EXPECT_STREQ(out, L"50");
}

TEST_F(TimeText, Parsers) {
  _kvposfmt f = Fmt(3);
  const wchar_t* end = nullptr;
  EXPECT_EQ(KvTextToTimeToken(L"1:30", &f, FALSE, &end), 1300);
  EXPECT_EQ(KvTextToTimeToken(L"5", &f, FALSE, &end), 5000);
  EXPECT_EQ(KvTextToTimeToken(L"1:02:03.4567", &f, FALSE, &end), 3723456);
  EXPECT_EQ(KvTextToTimeToken(L"1:02:03", &f, TRUE, &end), 3723000);
  EXPECT_EQ(KvTextToTimeToken(L"12:", &f, TRUE, &end), 720000);
  EXPECT_EQ(KvTextToHMSFToken(L"10:05", &f, FALSE, &end), 10 * kSecond + 5 * kSecond / 25);
  EXPECT_EQ(KvTextToHMSFToken(L"1:00:10", &f, TRUE, &end), 3610 * kSecond);
  EXPECT_EQ(KvTextToFeetAndFramesToken(L"2+8", &f, FALSE), 40 * kSecond / 25);
  EXPECT_EQ(KvTextToTicks(L"2.3.100", &f, 1, 1), (4 * 1 + 2) * 960 + 100);
  EXPECT_EQ(KvTextToTicks(L"-2.1", &f, 0, 1), (4 * -2 + 1) * 960);
  LONGLONG beat = 0, tick = 0;
  EXPECT_EQ(KvTextToBeatsTicks(L"-3.10", &f, 2, &beat, &tick), 3 * 960 + 20);
  EXPECT_EQ(beat, 3);
  EXPECT_EQ(tick, 20);
  _kvposfmt music = Fmt(5);
  EXPECT_EQ(KvTextToMusicTimeToken(L"2.1.000", &music, 0, &end), 4 * 5000000LL);  // one measure at 120 bpm
  EXPECT_EQ(KvTextToMusicTimeToken(L"2.1", &music, 1, &end), 4 * 5000000LL);
  // Default and range.
  _kvposfmt nano = Fmt(11);
  EXPECT_EQ(KvTextToNanoTimeTokenEx(L"x", &nano, FALSE, 77, 0, 1000, &end), 77);
  EXPECT_EQ(KvTextToNanoTimeTokenEx(L"5000", &nano, FALSE, 77, 0, 1000, &end), 1000);
  EXPECT_EQ(KvTextToNanoTimeToken(L"-12", &nano, FALSE, &end), -12);
}

TEST_F(TimeText, MeasuresAndTicks) {
  _kvposfmt f = Fmt(5);
  wchar_t out[64];
  KvMeasuresAndTicksToText(out, &f, -1, 0, 1, FALSE, 1);
  EXPECT_STREQ(out, L"-1.1.000");
  KvMeasuresAndTicksToText(out, &f, 0, 0, 1, FALSE, 1);
  EXPECT_STREQ(out, L"1.1.000");
  KvMeasuresAndTicksToText(out, &f, 3, 2 * 960 + 5, 1, TRUE, 1);
  EXPECT_STREQ(out, L"4.3");
  KvMeasuresAndTicksToText(out, &f, 3, -960, 0, FALSE, 1);
  EXPECT_STREQ(out, L"2.3.000");
  KvTicksToText(out, &f, -1, 0, FALSE, 1);
  EXPECT_STREQ(out, L"-1.3.959");
  // Zero metre fields print zeros instead of dividing by zero.
  _kvposfmt zero = {};
  zero.format = 5;
  KvMeasuresAndTicksToText(out, &zero, 2, 100, 0, FALSE, 0);
  EXPECT_STREQ(out, L"2.0.000");
  KvTicksToText(out, &zero, 100, 0, FALSE, 0);
  EXPECT_STREQ(out, L"0.0.000");
  EXPECT_EQ(Text(zero, 5 * kSecond), L"1.1.000");
  for (DWORD code = 0; code < 20; ++code) {
    zero.format = code;
    Text(zero, 123456789);  // no crash on an all-zero record
    KvTextToNanoTimeToken(L"1:2:3:4", &zero, FALSE, nullptr);
  }
}

TEST_F(TimeText, SampleConversions) {
  EXPECT_EQ(KvNanoTimeToSamples(kSecond, 44100), 44100);
  EXPECT_EQ(KvNanoTimeToSamples(113, 44100), 0);
  EXPECT_EQ(KvNanoTimeToSamples(114, 44100), 1);
  EXPECT_EQ(KvSamplesToNanoTime(44100, 44100), kSecond);
  EXPECT_EQ(KvSamplesToNanoTime(1, 0), 0);
  EXPECT_EQ(KvFramesToNanoTime(3, 29.97), 1001001);
}

// Every format: the text of a time read back gives a time whose text is the
// same. Times cover a day (the time codes wrap at 24 hours), negative values
// and an origin; a day is 43,200 measures at 120 beats a minute and 32,400 or
// 81,000 feet, so grouped numbers are read back too.
TEST_F(TimeText, RoundTripEveryFormat) {
  unsigned seed = 2024;
  for (DWORD code = 0; code < 20; ++code) {
    for (int originCase = 0; originCase < 2; ++originCase) {
      _kvposfmt f = Fmt(code);
      if (code == 3) f.frameRate = 29.97;
      if (code == 4) f.frameRate = 23.976;
      f.origin = originCase ? 123456789 : 0;
      int bad = 0;
      for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        LONGLONG span = 86399LL * kSecond;
        LONGLONG t = static_cast<LONGLONG>((static_cast<ULONGLONG>(seed) * 2654435761u) % span);
        bool smpteLike = (code >= 6 && code <= 10) || code == 17 || code == 18 || code == 1 || code == 3 ||
                         code == 19;
        if (!smpteLike && (seed & 1)) t = -t;  // negative positions, shown with a '-'
        t += f.origin;
        std::wstring text = Text(f, t);
        const wchar_t* end = nullptr;
        LONGLONG back = KvTextToNanoTimeToken(text.c_str(), &f, FALSE, &end);
        std::wstring again = Text(f, back);
        if (again != text && ++bad <= 3)
          ADD_FAILURE() << "code " << code << " time " << t << " text " << testing::PrintToString(text)
                        << " -> " << back << " -> " << testing::PrintToString(again);
      }
      EXPECT_EQ(bad, 0) << "code " << code;
    }
  }
}

// Handwritten texts of each format read and printed back unchanged.
TEST_F(TimeText, HandwrittenTexts) {
  struct Case {
    DWORD code;
    const wchar_t* en;
    const wchar_t* de;
  } cases[] = {
      {0, L"1,234,567", L"1.234.567"},
      {1, L"01:01:01.000", L"01:01:01,000"},
      {2, L"3,661.125", L"3.661,125"},
      {3, L"10:20:30.24", L"10:20:30,24"},
      {4, L"1,500.000", L"1.500,000"},
      {5, L"12.3.480", L"12.3.480"},
      {6, L"01:02:03:29", L"01:02:03:29"},
      {7, L"23:59:59:29", L"23:59:59:29"},
      {8, L"00:10:00;00", L"00:10:00;00"},
      {9, L"12:00:00:24", L"12:00:00:24"},
      {10, L"00:00:01:23", L"00:00:01:23"},
      {11, L"-98,765", L"-98.765"},
      {12, L"5,000", L"5.000"},
      {13, L"0.0.001", L"0.0.001"},
      {14, L"16.500", L"16,500"},
      {15, L"12+39", L"12+39"},
      {15, L"1,234+5", L"1.234+5"},
      {5, L"1,234.2.480", L"1.234.2.480"},
      {13, L"12,345.3.959", L"12.345.3.959"},
      {16, L"999+15", L"999+15"},
      {17, L"00:59:59:74", L"00:59:59:74"},
      {18, L"01:00:00:23", L"01:00:00:23"},
      {19, L"2:03:04", L"2:03:04"},
  };
  for (const Case& c : cases) {
    _kvposfmt f = Fmt(c.code);
    std::wstring text = EnDe(c.en, c.de);
    LONGLONG t = KvTextToNanoTimeToken(text.c_str(), &f, FALSE, nullptr);
    EXPECT_EQ(Text(f, t), text) << "code " << c.code << " time " << t;
  }
}

// The position formats' building blocks called directly: a caller's own format
// string, the origin flag, and the split into hours, minutes, seconds and
// frames or into measures, beats and ticks, against hand-worked values.
TEST_F(TimeText, TextFormatWithCallersFormat) {
  struct Case {
    DWORD code;
    LONGLONG origin;
    LONGLONG time;
    const wchar_t* format;
    DWORD flags;
    const wchar_t* en;
    const wchar_t* de;
  } cases[] = {
      // "$.0f" is rounded down, any other format prints the value as it is.
      {2, 0, 29 * kSecond / 10, L"$.0f", 0, L"2", L"2"},
      {2, 0, 29 * kSecond / 10, L"$.2f", 0, L"2.90", L"2,90"},
      {2, 0, 12345 * kSecond / 10, L"$.1f", 0, L"1,234.5", L"1.234,5"},
      {4, 0, 3 * kSecond + kSecond / 25, L"$.0f", 0, L"76", L"76"},  // 76 frames at 25
      {14, 0, 3 * kSecond, L"$.3f", 0, L"6.000", L"6,000"},          // 6 beats at 120
      // Clock time: hours, minutes, seconds and frames into the caller's text.
      {1, 0, 3723 * kSecond + 4560000, L"%u-%u-%u-%u", 0, L"1-2-3-456", L"1-2-3-456"},
      {3, 0, 3723 * kSecond + 4 * kSecond / 25, L"%02u$:%02u$:%02u$*%02u", 0, L"01:02:03.04", L"01:02:03,04"},
      {9, 0, 61 * kSecond + 12 * kSecond / 25, L"%u/%u/%u/%u", 0, L"0/1/1/12", L"0/1/1/12"},
      // The origin is subtracted unless flag 2 asks otherwise; a negative
      // time prints its magnitude after '-'.
      {11, 1000, 250, L"$I64d", 0, L"-750", L"-750"},
      {11, 1000, 250, L"$I64d", 2, L"250", L"250"},
      {0, kSecond, 3 * kSecond, L"%I64d samples", 0, L"88200 samples", L"88200 samples"},
      {12, 0, -25, L"$I64d", 0, L"-3", L"-3"},
      // Measures: counted from 1 (code 5) unless flag 2, from 0 (code 13).
      // 2.75 s at 120 beats a minute is 5.5 beats: measure 1, beat 1, tick 480.
      {5, 0, 275 * kSecond / 100, L"$u$&:%u$&.%03u", 0, L"2.2.480", L"2.2.480"},
      {5, 0, 275 * kSecond / 100, L"$u$&:%u$&.%03u", 2, L"1.1.480", L"1.1.480"},
      {13, 0, 275 * kSecond / 100, L"%u|%u|%u", 0, L"1|1|480", L"1|1|480"},
      {5, kSecond, 275 * kSecond / 100, L"%u|%u|%u", 0, L"1|4|480", L"1|4|480"},  // 1.75 s = 3.5 beats
      // Feet and frames: 41 frames at 25 is one foot and one frame of 35 mm
      // film, two feet and nine frames of 16 mm.
      {15, 0, 41 * kSecond / 25, L"$I64d ft $I64d", 0, L"1 ft 1", L"1 ft 1"},
      {16, 0, 41 * kSecond / 25, L"$I64d+$I64d", 0, L"2+9", L"2+9"},
  };
  for (const Case& c : cases) {
    _kvposfmt f = Fmt(c.code);
    f.origin = c.origin;
    wchar_t out[128] = L"";
    int n = KvNanoTimeToTextFormat(out, &f, c.time, c.format, c.flags);
    std::wstring want = EnDe(c.en, c.de);
    EXPECT_EQ(out, want) << "code " << c.code << " format " << testing::PrintToString(std::wstring(c.format));
    EXPECT_EQ(static_cast<size_t>(n), wcslen(out)) << "code " << c.code;
  }
}

TEST_F(TimeText, HoursMinutesSecondsFrames) {
  struct Case {
    LONGLONG time;
    DWORD smpte;  // 0: plain fields at the given rate; 1-6: a time code
    double rate;
    DWORD h, m, s, f;
  } cases[] = {
      // Rounded to the nearest frame: 0.52 s is frame 13 at 25; 0.99 s is
      // nearer to the next second than to frame 24.
      {3723 * kSecond + 5200000, 0, 25.0, 1, 2, 3, 13},
      {9900000, 0, 25.0, 0, 0, 1, 0},
      {9700000, 0, 25.0, 0, 0, 0, 24},
      // Milliseconds as 1,000 frames a second; 75 frames a second of CD time.
      {12344000, 0, 1000.0, 0, 0, 1, 234},
      {59 * kSecond + 74 * kSecond / 75, 0, 75.0, 0, 0, 59, 74},
      // Hours are kept within a day.
      {25 * 3600 * kSecond + 61 * kSecond, 0, 25.0, 1, 1, 1, 0},
      // Below 0.01 frames a second nothing is rounded and no frame counts.
      {5 * kSecond + 9999999, 0, 0.0, 0, 0, 5, 0},
      // Time codes: one hour at 30, and 29.97 drop frame, where frame 1,800
      // is labelled two frames into the second minute.
      {3600 * kSecond, 1, 0.0, 1, 0, 0, 0},
      {1800 * kSecond / 30 * 1001 / 1000, 2, 0.0, 0, 1, 0, 2},
      {2 * kSecond, 3, 0.0, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    _smpteval v = {};
    v.format = c.smpte;
    KvNanoTimeToHMSF(c.time, &v, c.rate);
    EXPECT_EQ(v.format, c.smpte) << c.time;
    EXPECT_EQ(v.hours, c.h) << c.time;
    EXPECT_EQ(v.minutes, c.m) << c.time;
    EXPECT_EQ(v.seconds, c.s) << c.time;
    EXPECT_EQ(v.frames, c.f) << c.time;
  }

  // Fields to time, and back to the same fields.
  struct Back {
    _smpteval v;
    double rate;
    LONGLONG time;
  } backs[] = {
      {{0, 1, 2, 3, 13}, 25.0, 3723 * kSecond + 5200000},
      {{0, 0, 0, 0, 1}, 29.97, 333667},  // 1 / 29.97 s, rounded
      {{0, 0, 0, 1, 74}, 75.0, 19866667},  // 1 + 74 / 75 s, rounded
      {{0, 23, 59, 59, 0}, 0.0, 86399 * kSecond},
      {{0, 0, 0, 7, 5}, 0.0, 7 * kSecond},  // no rate: the frames do not count
      {{1, 0, 1, 0, 15}, 0.0, 60 * kSecond + kSecond / 2},
      {{3, 10, 0, 0, 0}, 0.0, 36000 * kSecond},
  };
  for (const Back& b : backs) {
    LONGLONG t = KvHMSFToNanoTime(&b.v, b.rate);
    EXPECT_EQ(t, b.time) << b.v.format << " " << b.v.hours << ":" << b.v.minutes << ":" << b.v.seconds << ":"
                         << b.v.frames;
    if (b.rate == 0.0 && b.v.format == 0) continue;
    _smpteval again = {};
    again.format = b.v.format;
    KvNanoTimeToHMSF(t, &again, b.rate);
    EXPECT_EQ(again.hours, b.v.hours);
    EXPECT_EQ(again.minutes, b.v.minutes);
    EXPECT_EQ(again.seconds, b.v.seconds);
    EXPECT_EQ(again.frames, b.v.frames);
  }
}

TEST_F(TimeText, MeasuresBeatsTicks) {
  struct Case {
    double tempo;
    WORD beatsPerMeasure;
    DWORD ticksPerBeat;
    LONGLONG time;
    DWORD measure, beat, tick;
  } cases[] = {
      {120, 4, 960, 0, 0, 0, 0},
      {120, 4, 960, 275 * kSecond / 100, 1, 1, 480},  // 5.5 beats
      {120, 4, 960, 2 * kSecond, 1, 0, 0},            // exactly one measure
      {90, 3, 480, 10 * kSecond, 5, 0, 0},            // 15 beats
      {90, 3, 480, kSecond, 0, 1, 240},               // 1.5 beats
      {60, 6, 96, 7 * kSecond + kSecond / 4, 1, 1, 24},
      {120, 0, 960, 5 * kSecond, 0, 0, 0},  // no metre: no musical time
  };
  for (const Case& c : cases) {
    _kvposfmt f = Fmt(13);
    f.tempo = c.tempo;
    f.beatsPerMeasure = c.beatsPerMeasure;
    f.ticksPerBeat = c.ticksPerBeat;
    DWORD m = 99, b = 99, k = 99;
    KvNanoTimeToMeasures(c.time, &f, &m, &b, &k);
    EXPECT_EQ(m, c.measure) << c.time << " at " << c.tempo;
    EXPECT_EQ(b, c.beat) << c.time << " at " << c.tempo;
    EXPECT_EQ(k, c.tick) << c.time << " at " << c.tempo;
  }

  // Text to measures, beats and ticks at 4/4 and 960 ticks a beat.
  struct Text {
    const wchar_t* en;
    const wchar_t* de;
    int oneBased;
    DWORD tickScale;
    LONGLONG measure, beat, tick, ticks;
  } texts[] = {
      {L"3.2.100", L"3.2.100", 1, 1, 2, 1, 100, (4 * 2 + 1) * 960 + 100},
      {L"3.2.100", L"3.2.100", 0, 2, 3, 2, 200, (4 * 3 + 2) * 960 + 200},
      {L"-2.3.10", L"-2.3.10", 1, 1, -2, 2, 10, (4 * -2 + 2) * 960 + 10},  // a negative measure keeps its value
      {L"5", L"5", 1, 1, 4, 0, 0, 4 * 4 * 960},
      {L"0.0.5", L"0.0.5", 1, 1, 0, 0, 5, 5},  // fields of 0 stay 0
      {L"  7:1", L"  7:1", 0, 1, 7, 1, 0, (4 * 7 + 1) * 960},
      {L"1,234.2.480", L"1.234.2.480", 1, 1, 1233, 1, 480, (4 * 1233 + 1) * 960 + 480},
  };
  for (const Text& t : texts) {
    _kvposfmt f = Fmt(5);
    std::wstring text = EnDe(t.en, t.de);
    LONGLONG m = 99, b = 99, k = 99;
    EXPECT_EQ(KvTextToMeasuresBeatsTicks(text.c_str(), &f, t.oneBased, t.tickScale, &m, &b, &k), t.ticks)
        << testing::PrintToString(text);
    EXPECT_EQ(m, t.measure) << testing::PrintToString(text);
    EXPECT_EQ(b, t.beat) << testing::PrintToString(text);
    EXPECT_EQ(k, t.tick) << testing::PrintToString(text);
    EXPECT_EQ(KvTextToMeasuresBeatsTicks(text.c_str(), &f, t.oneBased, t.tickScale, nullptr, nullptr, nullptr),
              t.ticks);
  }
}
