// The read road over damaged variants of the stereo 44.1 kHz fixture: tables
// that claim 0xFFFFFFFF samples where the time table lists the real ones, a
// decoder configuration that ends before the core coder delay (12 12), and a
// time table whose first entry claims 0xFFFFFFFF samples. The length announced
// is the time table's for the units the other tables list, never more; a read
// gives exactly that length, as ffmpeg decodes the whole file, and nothing
// past it. Files cut short (in the media data, in 'moov', after 'moov')
// announce the time table's length, deliver every sample the file holds and
// fail at the first one it does not (0x8004E008), the details naming the time
// and what is missing; a file without its track names the box it ends in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "read_support.h"

namespace {

struct Damaged {
  const char* name;
  LONGLONG length;  // frames announced and read; -1: the fixture's length; -2: its whole units
};

class ReadDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(reader_.cls(), nullptr) << "no reader class from vogaac2.dll";
    std::ifstream txt(ReadFixtureDir() + "lc_2ch_44100.txt");
    int channels = 0;
    DWORD rate = 0;
    txt >> channels >> rate >> length_;
    ASSERT_GT(length_, 0) << "fixture list missing";
    reference_ = ReferenceSamples(ReadFixtureDir() + "lc_2ch_44100.f32");
    ASSERT_FALSE(reference_.empty());
  }
  // Writes `bytes` to `path`, opens it through the plug-in and asks its
  // stream's length: the first failure, S_OK when both succeed.
  HRESULT OpenBytes(const std::string& path, const char* bytes, size_t size) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes, static_cast<std::streamsize>(size));
    }
    IKvReadFile* file = nullptr;
    HRESULT hr = reader_.OpenFile(WinePath(path), &file);
    IKvReadAudioStream* audio = SUCCEEDED(hr) && file ? Reader::Audio(file) : nullptr;
    LONGLONG frames = 0;
    if (audio) hr = audio->GetSampleCount(&frames);
    if (audio) audio->Release();
    if (file) file->Release();
    return hr;
  }
  Reader reader_;
  LONGLONG length_ = 0;
  std::vector<short> reference_;
};

TEST_F(ReadDamaged, LengthOfTheUnitsInTheFileReadsGiveIt) {
  const Damaged cases[] = {{"damaged_huge.m4a", -1},
                           {"damaged_asc.m4a", -1},
                           {"damaged_stts.m4a", -2}};
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    IKvReadFile* file = nullptr;
    ASSERT_EQ(reader_.OpenFile(WinePath(ReadFixtureDir() + c.name), &file), S_OK);
    IKvReadAudioStream* audio = Reader::Audio(file);
    ASSERT_NE(audio, nullptr);
    LONGLONG frames = 0, duration = 0;
    ASSERT_EQ(audio->GetSampleCount(&frames), S_OK);
    ASSERT_EQ(audio->GetDuration(&duration), S_OK);
    const LONGLONG expected = c.length == -1 ? length_ : c.length == -2 ? (length_ + 1023) / 1024 * 1024 : c.length;
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(duration, frames * 10000000 / 44100);
    const LONGLONG readable = frames;

    HRESULT last = S_OK;
    LONG total = 0;
    std::vector<short> got = Reader::ReadRange(audio, 0, static_cast<LONG>(frames) + 5000, 4096, 2, &last, &total);
    EXPECT_EQ(last, S_FALSE);
    EXPECT_EQ(total, readable);
    ASSERT_LE(got.size(), reference_.size());
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i] - reference_[i]) > 1) ++bad;
    EXPECT_EQ(bad, 0u);

    // Positioned reads past the data give nothing, at once.
    std::vector<short> buffer(2048 * 2);
    for (LONGLONG at : {readable, readable + 1500, frames - 1, frames, frames + 100000}) {
      if (at < readable) continue;
      LONG done = 7;
      HRESULT hr = audio->ReadSamples(at, LocalToken(buffer.data(), static_cast<DWORD>(buffer.size() * 2)), 1024, &done);
      EXPECT_EQ(hr, S_FALSE) << "at " << at;
      EXPECT_EQ(done, 0) << "at " << at;
    }
    audio->Release();
    file->Release();
  }
}

}  // namespace

namespace {

// The top-level boxes of a file: type, first byte, size.
struct TopBox {
  std::string type;
  size_t offset, size;
};
std::vector<TopBox> TopBoxes(const std::vector<char>& d) {
  std::vector<TopBox> out;
  for (size_t at = 0; at + 8 <= d.size();) {
    const size_t size = (size_t(uint8_t(d[at])) << 24) | (size_t(uint8_t(d[at + 1])) << 16) |
                        (size_t(uint8_t(d[at + 2])) << 8) | uint8_t(d[at + 3]);
    if (size < 8) break;
    out.push_back(TopBox{std::string(&d[at + 4], 4), at, size});
    at += size;
  }
  return out;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// "24,136".
std::string Grouped(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// The stereo fixture cut halfway through unit 21 (in its media data), and the
// 88.2 kHz one cut in its third unit: the time table's length is announced;
// the frames before the cut read as the whole file's; a read that reaches the
// cut, from before it or at it, fails with 0x8004E008 and gives nothing, the
// details naming the file, the unit and time where the data ends and what is
// missing; reads at and past the track's end give S_FALSE.
TEST_F(ReadDamaged, CutMediaDataReadsUpToTheCutThenFailsNamingIt) {
  const struct {
    const char* name;
    const char* whole;  // the fixture it was cut from
    LONGLONG dataEnd;   // frames the file holds
    const wchar_t* words;
  } cases[] = {
      {"damaged_cut.m4a", "lc_2ch_44100.m4a", 20 * 1024, L"the file is cut: its data ends before unit 21 of "},
      {"damaged_88200_cut.m4a", "lc_2ch_88200.m4a", 2 * 1024, L"the file is cut: its data ends before unit 3 of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LONGLONG wholeFrames = 0;
    std::vector<short> whole;
    WORD channels = 0;
    {
      IKvReadFile* file = nullptr;
      ASSERT_EQ(reader_.OpenFile(WinePath(ReadFixtureDir() + c.whole), &file), S_OK);
      IKvReadAudioStream* audio = Reader::Audio(file);
      ASSERT_NE(audio, nullptr);
      BYTE record[184] = {};
      DWORD rate = 0;
      ASSERT_EQ(audio->GetStreamFormatInfo(reinterpret_cast<_KVFILESTREAMFORMATINFOv2*>(record)), S_OK);
      RecordFormat(record, &channels, &rate);
      ASSERT_EQ(audio->GetSampleCount(&wholeFrames), S_OK);
      whole = Reader::ReadRange(audio, 0, static_cast<LONG>(c.dataEnd), 1000, channels);
      audio->Release();
      file->Release();
    }
    ASSERT_EQ(whole.size(), static_cast<size_t>(c.dataEnd) * channels);

    IKvReadFile* file = nullptr;
    ASSERT_EQ(reader_.OpenFile(WinePath(ReadFixtureDir() + c.name), &file), S_OK);
    IKvReadAudioStream* audio = Reader::Audio(file);
    ASSERT_NE(audio, nullptr);
    LONGLONG frames = 0;
    ASSERT_EQ(audio->GetSampleCount(&frames), S_OK);
    EXPECT_EQ(frames, wholeFrames) << "the time table's length";

    // Up to the cut in blocks that end on it: every frame, as the whole file's.
    HRESULT last = S_OK;
    LONG total = 0;
    std::vector<short> got = Reader::ReadRange(audio, 0, static_cast<LONG>(c.dataEnd), 1024, channels, &last, &total);
    EXPECT_EQ(last, S_OK);
    EXPECT_EQ(total, c.dataEnd);
    EXPECT_TRUE(got == whole) << "the frames before the cut differ from the whole file's";

    // Reads that reach the cut: from before it, at it, inside the missing part.
    std::vector<short> buffer(4096 * channels);
    for (LONGLONG at : {c.dataEnd - 100, c.dataEnd, c.dataEnd + 1500, frames - 1}) {
      SCOPED_TRACE(at);
      LONG done = 7;
      const HRESULT hr =
          audio->ReadSamples(at, LocalToken(buffer.data(), static_cast<DWORD>(buffer.size() * 2)), 1024, &done);
      EXPECT_EQ(hr, static_cast<HRESULT>(0x8004E008)) << std::hex << hr;
      EXPECT_EQ(done, 0);
      const std::wstring details = reader_.ErrorDetails();
      EXPECT_NE(details.find(Wide(c.name)), std::wstring::npos) << std::string(details.begin(), details.end());
      EXPECT_NE(details.find(c.words), std::wstring::npos) << std::string(details.begin(), details.end());
      EXPECT_NE(details.find(L" units missing ("), std::wstring::npos) << std::string(details.begin(), details.end());
    }
    for (LONGLONG at : {frames, frames + 100000}) {
      LONG done = 7;
      EXPECT_EQ(audio->ReadSamples(at, LocalToken(buffer.data(), static_cast<DWORD>(buffer.size() * 2)), 1024, &done),
                S_FALSE);
      EXPECT_EQ(done, 0);
    }
    audio->Release();
    file->Release();
  }
}

// The stereo fixture (ffmpeg's layout: its media data, then 'moov') cut
// inside 'moov', with its 'moov' running past the end of the whole file, and
// cut in its media data so that no 'moov' follows: the stream cannot be
// opened, with 0x8004E008 and details that name the box the file ends in,
// not a file without an AAC track.
TEST_F(ReadDamaged, FileCutInOrBeforeMoovIsNamedCut) {
  std::vector<char> d;
  {
    std::ifstream in(ReadFixtureDir() + "lc_2ch_44100.m4a", std::ios::binary);
    d.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::vector<TopBox> boxes = TopBoxes(d);
  const TopBox* moov = nullptr;
  const TopBox* mdat = nullptr;
  const TopBox* beforeMdat = nullptr;
  for (const TopBox& b : boxes) {
    if (b.type == "moov") moov = &b;
    if (b.type == "mdat") mdat = &b;
    if (!mdat) beforeMdat = &b;
  }
  ASSERT_NE(moov, nullptr);
  ASSERT_NE(mdat, nullptr);
  ASSERT_TRUE(beforeMdat && boxes[0].type == "ftyp");
  ASSERT_LT(mdat->offset, moov->offset) << "the fixture keeps its 'moov' after its media";
  std::vector<char> past = d;
  const size_t longer = d.size() - moov->offset + 50;
  for (int i = 0; i < 4; ++i) past[moov->offset + i] = char(longer >> (24 - 8 * i));
  const size_t inMoov = moov->offset + moov->size / 2, inMdat = mdat->offset + mdat->size / 2;
  const struct {
    const char* name;
    std::vector<char> bytes;
    std::string words;
  } cases[] = {
      {"cut_in_moov_tmp.m4a", std::vector<char>(d.begin(), d.begin() + inMoov),
       "'moov' at byte " + Grouped(moov->offset) + " runs " + Grouped(moov->offset + moov->size - inMoov) +
           " bytes past the end of the file: the file is cut"},
      {"moov_past_end_tmp.m4a", past,
       "'moov' at byte " + Grouped(moov->offset) + " runs 50 bytes past the end of the file: the file is cut"},
      {"cut_in_mdat_tmp.m4a", std::vector<char>(d.begin(), d.begin() + inMdat),
       "'mdat' at byte " + Grouped(mdat->offset) + " runs " + Grouped(mdat->offset + mdat->size - inMdat) +
           " bytes past the end of the file: the file is cut"},
      // In its first box, and in the header of its media data box.
      {"cut_in_ftyp_tmp.m4a", std::vector<char>(d.begin(), d.begin() + 14),
       "'ftyp' at byte 0 runs " + Grouped(boxes[0].size - 14) + " bytes past the end of the file: the file is cut"},
      {"cut_in_mdat_header_tmp.m4a", std::vector<char>(d.begin(), d.begin() + mdat->offset + 4),
       "the file ends 4 bytes into the header of the box at byte " + Grouped(mdat->offset) + ", after '" +
           beforeMdat->type + "': the file is cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ReadFixtureDir() + c.name;
    const HRESULT hr = OpenBytes(path, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8004E008)) << std::hex << hr;
    const std::wstring details = reader_.ErrorDetails();
    EXPECT_NE(details.find(Wide(c.words)), std::wstring::npos) << std::string(details.begin(), details.end());
    EXPECT_NE(details.find(Wide(c.name)), std::wstring::npos) << std::string(details.begin(), details.end());
    std::remove(path.c_str());
  }
}

// Bytes that are no MP4 file at all (a text file, whose first letters read as
// a box running far past its end, a box name among them too) are refused as
// such (0x8004E016, a format the reader does not take), not as a cut file.
TEST_F(ReadDamaged, TextIsNotACutFile) {
  const std::string path = ReadFixtureDir() + "some_text_tmp.m4a";
  for (const char* text : {"some text, written by hand, that is no MP4 file at all\n",
                           "The free software foundation\n", "See meta data for the details\n", "Use skip lists\n"}) {
    SCOPED_TRACE(text);
    const HRESULT hr = OpenBytes(path, text, std::strlen(text));
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8004E016)) << std::hex << hr;
  }
  std::remove(path.c_str());
}

}  // namespace
