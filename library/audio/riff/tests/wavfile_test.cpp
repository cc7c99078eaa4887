// Wave-file headers: byte layouts of created and inserted headers, formats of
// files written by sox, ffmpeg and Python against ffprobe's report, damaged
// headers, repairs and format changes. The files written here are decoded
// by ffmpeg and sox in wavfile_check.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iff_testutil.h"
#include "kviff.h"
#include "kvwavfile.h"
#include "vog_tools.h"

using namespace kvrifftest;

namespace {

// Derives the block align and bytes a second from the other fields, cutting bits down to whole
// bytes: Pcm(1, 2, 44100, 16) gives a 4-byte block and 176,400 bytes a second. A 20-bit request
// still gets a 2-byte sample, which is why b20 below must be refused. The value-initialised record
// leaves cbSize at 0.
WAVEFORMATEX Pcm(WORD tag, WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  w.nAvgBytesPerSec = w.nBlockAlign * rate;
  return w;
}

// The 18-byte fmt body the writers are expected to emit: the first 16 bytes of the record, then a
// cbSize of 0 from the zero-filled vector, whatever the record's own cbSize holds.
std::vector<uint8_t> Fmt18(const WAVEFORMATEX& w) {
  std::vector<uint8_t> b(18);
  memcpy(b.data(), &w, 16);
  return b;
}

// GetTempFileNameW with a unique number of 0 creates the file empty, so the returned path already
// exists; that is why CREATE_NEW on it is refused further down.
std::wstring TempPath(const wchar_t* tag) {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, tag, 0, name);
  return name;
}

// Reads a fixture list below VOG_FIXTURE_DIR and drops empty lines; a missing file gives an empty
// list, which callers treat as missing fixtures.
std::vector<std::string> Lines(const std::string& rel) {
  std::vector<std::string> out;
  std::ifstream in(std::string(VOG_FIXTURE_DIR) + "/" + rel);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

// Adds the audio after whatever header the file already has; the header writers later take their
// data size from the caller, not from this write.
void Append(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

// Opened with no sharing, so each caller closes the handle before anything else opens the path.
HANDLE OpenRW(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// ---- created and inserted headers ----------------------------------------

TEST(WavHeaders, InitializeWritesTheCanonicalHeader) {
  std::wstring path = TempPath(L"wvi");
  WAVEFORMATEX w = Pcm(1, 2, 44100, 16);
  ASSERT_EQ(S_OK, KvInitializeWav(path.c_str(), &w, CREATE_ALWAYS));
  Bytes want;
  // RIFF size 38 is the 46-byte header less the RIFF chunk's own 8 bytes: 4 for WAVE, 8 + 18 for
  // fmt and 8 for an empty data chunk.
  want.str("RIFF").le32(38).str("WAVE").str("fmt ").le32(18).raw(Fmt18(w).data(), 18).str("data").le32(0);
  EXPECT_EQ(want.v, LoadFile(path));

  // A refused format changes nothing, also not with a disposition that
  // would empty the file.
  SaveFile(path, {1, 2, 3});
  // Each refused record below leaves the {1, 2, 3} content, even with CREATE_ALWAYS: a 3-byte
  // block where 2 channels of 16 bits need 4, 20-bit samples, and a nonzero cbSize that the
  // 18-byte fmt has no room for.
  WAVEFORMATEX bad = w;
  bad.nBlockAlign = 3;
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvInitializeWav(path.c_str(), &bad, CREATE_ALWAYS));
  WAVEFORMATEX b20 = Pcm(1, 2, 44100, 20);
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvInitializeWav(path.c_str(), &b20, CREATE_ALWAYS));
  WAVEFORMATEX extra = w;
  extra.cbSize = 2;
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvInitializeWav(path.c_str(), &extra, CREATE_ALWAYS));
  EXPECT_EQ(E_INVALIDARG, KvInitializeWav(path.c_str(), nullptr, CREATE_ALWAYS));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), LoadFile(path));

  // Open-existing and open-always empty an existing file.
  ASSERT_EQ(S_OK, KvInitializeWav(path.c_str(), &w, OPEN_EXISTING));
  // The 3 old bytes are gone and only the header is left; OPEN_ALWAYS then replaces 500 bytes the
  // same way.
  EXPECT_EQ(46u, LoadFile(path).size());
  SaveFile(path, std::vector<uint8_t>(500, 7));
  ASSERT_EQ(S_OK, KvInitializeWav(path.c_str(), &w, OPEN_ALWAYS));
  EXPECT_EQ(want.v, LoadFile(path));
  // CREATE_NEW is refused because the file from TempPath still exists. After the delete,
  // OPEN_EXISTING is refused too, and so is a path in a folder that does not exist.
  EXPECT_EQ(KV_E_OPEN, KvInitializeWav(path.c_str(), &w, CREATE_NEW));
  DeleteFileW(path.c_str());
  EXPECT_EQ(KV_E_OPEN, KvInitializeWav(path.c_str(), &w, OPEN_EXISTING));
  EXPECT_EQ(KV_E_OPEN, KvInitializeWav(L"Z:\\no\\such\\folder\\x.wav", &w, CREATE_ALWAYS));
}

TEST(WavHeaders, HeadersWithJunk) {
  std::wstring path = TempPath(L"wvj");
  WAVEFORMATEX w = Pcm(3, 2, 48000, 32);
  ASSERT_EQ(S_OK, KvInitializeWavWithJunk(path.c_str(), &w, CREATE_ALWAYS, 99));
  Bytes want;
  // A request of 99 gives a 100-byte header: 38 bytes to the end of fmt, 8 for the JUNK header and
  // 8 for data leave 45, and the JUNK body is written as 46, so the RIFF size is 92.
  want.str("RIFF").le32(92).str("WAVE").str("fmt ").le32(18).raw(Fmt18(w).data(), 18);
  want.str("JUNK").le32(46).zeros(46).str("data").le32(0);
  EXPECT_EQ(want.v, LoadFile(path));
  // 54 is the smallest header with a JUNK chunk: its body is empty and its size field is 0.
  ASSERT_EQ(S_OK, KvInitializeWavWithJunk(path.c_str(), &w, CREATE_ALWAYS, 54));
  auto b = LoadFile(path);
  ASSERT_EQ(54u, b.size());
  EXPECT_EQ(0, memcmp(&b[38], "JUNK\0\0\0\0data\0\0\0\0", 16));
  // A header too small for a JUNK chunk is refused before the file is touched.
  SaveFile(path, {9, 9});
  // Every size below 54 is refused here, 46 included, though 46 is the plain header
  // KvInitializeWav writes; the file keeps its two bytes each time.
  for (DWORD h : {0u, 45u, 46u, 51u, 52u}) {
    EXPECT_EQ(E_INVALIDARG, KvInitializeWavWithJunk(path.c_str(), &w, CREATE_ALWAYS, h)) << h;
  }
  EXPECT_EQ((std::vector<uint8_t>{9, 9}), LoadFile(path));
  DeleteFileW(path.c_str());
}

TEST(WavHeaders, InsertRewritesTheHeaderOfAnOpenFile) {
  WAVEFORMATEX w = Pcm(1, 2, 44100, 16);
  TempFile f(std::vector<uint8_t>(300, 0xEE));
  // The position is set to 123 so the check below shows that the insertion puts it back.
  f.Seek(123);
  ASSERT_EQ(S_OK, KvInsertWavHeader(f.handle(), &w, 200, 54));
  EXPECT_EQ(123u, f.Position());
  auto b = f.Bytes();
  // The given data size is written as is, though the file holds 300 bytes: 200 + 54 - 8 = 246 for
  // RIFF, and 200 in the data size field at offset 50.
  EXPECT_EQ(200u + 54 - 8, GetLE32(b, 4));
  EXPECT_EQ(0, memcmp(&b[38], "JUNK\0\0\0\0data", 12));
  EXPECT_EQ(200u, GetLE32(b, 50));
  // The first audio byte after the 54-byte header is left as it was.
  EXPECT_EQ(0xEE, b[54]);

  // Header sizes with their results. 46 is the plain header and 56 a JUNK chunk with a 2-byte
  // body; 48 to 52 fall between the plain header and the 54-byte minimum with JUNK, 47 is odd, and
  // 44 and 0 are too small. Whatever the result, the position stays at 7, and a refusal leaves all
  // 100 bytes.
  struct {
    DWORD header;
    HRESULT hr;
  } sizes[] = {{46, S_OK}, {48, KV_E_BADLENGTH}, {50, KV_E_BADLENGTH}, {52, KV_E_BADLENGTH},
               {47, KV_E_BADLENGTH}, {44, KV_E_BADLENGTH}, {56, S_OK}, {0, KV_E_BADLENGTH}};
  for (auto& s : sizes) {
    TempFile g(std::vector<uint8_t>(100, 0xEE));
    g.Seek(7);
    EXPECT_EQ(s.hr, KvInsertWavHeader(g.handle(), &w, 10, s.header)) << s.header;
    EXPECT_EQ(7u, g.Position());
    if (s.hr != S_OK) {
      EXPECT_EQ(std::vector<uint8_t>(100, 0xEE), g.Bytes());
    }
  }
  // A file shorter than the header.
  TempFile small(std::vector<uint8_t>(45, 0));
  // A 45-byte file cannot hold a 46-byte header, even with a data size of 0.
  EXPECT_EQ(KV_E_BADLENGTH, KvInsertWavHeader(small.handle(), &w, 0, 46));
  // The RIFF size field cannot pass 0xFFFFFFF7: nothing is written.
  TempFile big(std::vector<uint8_t>(100, 0xEE));
  // The RIFF size is data + header - 8: (0xFFFFFFF7 - 38) + 46 - 8 gives exactly 0xFFFFFFF7, the
  // largest accepted.
  EXPECT_EQ(S_OK, KvInsertWavHeader(big.handle(), &w, 0xFFFFFFF7u - 38, 46));
  EXPECT_EQ(0xFFFFFFF7u, GetLE32(big.Bytes(), 4));
  TempFile big2(std::vector<uint8_t>(100, 0xEE));
  // One byte more gives 0xFFFFFFF8 and is refused. So is 0xFFFFFFF0 with a 100-byte header, whose
  // sum would pass 32 bits. Neither call writes anything.
  EXPECT_EQ(KV_E_TOOBIG, KvInsertWavHeader(big2.handle(), &w, 0xFFFFFFF7u - 37, 46));
  EXPECT_EQ(KV_E_TOOBIG, KvInsertWavHeader(big2.handle(), &w, 0xFFFFFFF0u, 100));
  EXPECT_EQ(std::vector<uint8_t>(100, 0xEE), big2.Bytes());
}

TEST(WavHeaders, Wave64Layouts) {
  std::wstring path = TempPath(L"w64");
  WAVEFORMATEX w = Pcm(1, 2, 44100, 16);
  ASSERT_EQ(S_OK, KvInitializeWav64(path.c_str(), &w, CREATE_ALWAYS));
  Bytes want;
  // Each Wave64 chunk header is a 16-byte GUID and an 8-byte size that counts the header too. The
  // RIFF header takes 40 bytes; fmt takes 24 + 18, padded by 6 to a multiple of 8, ending at 88;
  // an empty data chunk takes 24. That makes 112 for the whole file, 42 for fmt and 24 for data.
  want.raw(&KVRIFF64_RIFF, 16).le64(112).raw(&KVRIFF64_WAVE, 16);
  want.raw(&KVRIFF64_FMT, 16).le64(42).raw(Fmt18(w).data(), 18).zeros(6);
  want.raw(&KVRIFF64_DATA, 16).le64(24);
  EXPECT_EQ(want.v, LoadFile(path));
  DeleteFileW(path.c_str());

  TempFile f(std::vector<uint8_t>(400, 0xEE));
  // 400 bytes, 240 of them data, behind a 160-byte header. RIFF 400 covers the file; a JUNK chunk
  // at 88 fills 48 bytes (24 of header, 24 of body) up to 136; the data chunk there counts 24 +
  // 240 = 264.
  ASSERT_EQ(S_OK, KvInsertW64Header(f.handle(), &w, 240, 160));
  auto b = f.Bytes();
  uint64_t riff, junk, data;
  memcpy(&riff, &b[16], 8);
  memcpy(&junk, &b[88 + 16], 8);
  memcpy(&data, &b[136 + 16], 8);
  EXPECT_EQ(400u, riff);
  EXPECT_EQ(0, memcmp(&b[88], &KVRIFF64_JUNK, 16));
  EXPECT_EQ(24u + 24, junk);
  EXPECT_EQ(0, memcmp(&b[136], &KVRIFF64_DATA, 16));
  EXPECT_EQ(264u, data);
  // Refused sizes: 104 and 0 are below 112, 113 is not a multiple of 8, and 120 and 128 lie
  // between 112 and 136, the smallest size with a JUNK chunk. The file keeps every byte.
  for (uint64_t h : {104ull, 113ull, 120ull, 128ull, 0ull}) {
    TempFile g(std::vector<uint8_t>(200, 0xEE));
    EXPECT_EQ(KV_E_BADLENGTH, KvInsertW64Header(g.handle(), &w, 8, h)) << h;
    EXPECT_EQ(std::vector<uint8_t>(200, 0xEE), g.Bytes());
  }
  TempFile small(std::vector<uint8_t>(111, 0));
  // A 111-byte file is shorter than the 112-byte header.
  EXPECT_EQ(KV_E_BADLENGTH, KvInsertW64Header(small.handle(), &w, 0, 112));
}

TEST(WavHeaders, RecordOverloads) {
  std::wstring path = TempPath(L"wvr");
  _kvwaveformat rec;
  // The record comes out as tag 1 at offset 20, 6-byte blocks at 32 and 24 bits at 34, in a
  // 46-byte file.
  rec.Init(44100, KVST_S24, 2, 0, 40);
  ASSERT_EQ(S_OK, KvInitializeWav(path.c_str(), rec, CREATE_ALWAYS));
  auto b = LoadFile(path);
  ASSERT_EQ(46u, b.size());
  EXPECT_EQ(1, GetLE16(b, 20));
  EXPECT_EQ(24, GetLE16(b, 34));
  EXPECT_EQ(6, GetLE16(b, 32));
  // A layout that needs the extensible header is refused: the header
  // written here has no room for it.
  _kvwaveformat side;
  // All three writers refuse this record and the one-byte file stays. The next record, which
  // differs only in its fourth argument, goes into a 112-byte Wave64 header.
  side.Init(48000, KVST_S16, 6, 0x60F, 40);
  SaveFile(path, {5});
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvInitializeWav(path.c_str(), side, CREATE_ALWAYS));
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvInitializeWav64(path.c_str(), side, CREATE_ALWAYS));
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvInitializeWavWithJunk(path.c_str(), side, CREATE_ALWAYS, 100));
  EXPECT_EQ((std::vector<uint8_t>{5}), LoadFile(path));
  // Six channels with the default layout go into the plain header.
  _kvwaveformat six;
  six.Init(48000, KVST_S16, 6, 0, 40);
  EXPECT_EQ(S_OK, KvInitializeWav64(path.c_str(), six, CREATE_ALWAYS));
  EXPECT_EQ(112u, LoadFile(path).size());
  DeleteFileW(path.c_str());
}

// Headers for ffmpeg and sox: a header made first with size 0 and completed
// by insertion after the data, or inserted into reserved room.
void WriteForCheck(const std::string& name, const WAVEFORMATEX& w, DWORD frames, bool w64, DWORD header) {
  // Writes the file into wavfile/out, with its audio (seeded by the frame count) in a .raw beside
  // it. The smallest sizes, 112 for Wave64 and 46 for wave, start from the initializers, which
  // write a header with data size 0. Other sizes start as reserved zeros (Wave64) or a JUNK header
  // (wave). In every case the audio follows the header, and the insertion then writes the real
  // sizes.
  std::wstring path = FixtureW("wavfile/out/" + name);
  auto pcm = Pattern(static_cast<size_t>(w.nBlockAlign) * frames, frames);
  if (w64) {
    if (header == 112) {
      ASSERT_EQ(S_OK, KvInitializeWav64(path.c_str(), &w, CREATE_ALWAYS));
    } else {
      SaveFile(path, std::vector<uint8_t>(header, 0));
    }
    Append(path, pcm);
    HANDLE h = OpenRW(path);
    ASSERT_EQ(S_OK, KvInsertW64Header(h, &w, pcm.size(), header));
    CloseHandle(h);
  } else {
    if (header == 46) {
      ASSERT_EQ(S_OK, KvInitializeWav(path.c_str(), &w, CREATE_ALWAYS));
    } else {
      ASSERT_EQ(S_OK, KvInitializeWavWithJunk(path.c_str(), &w, CREATE_ALWAYS, header));
    }
    Append(path, pcm);
    HANDLE h = OpenRW(path);
    ASSERT_EQ(S_OK, KvInsertWavHeader(h, &w, static_cast<DWORD>(pcm.size()), header));
    CloseHandle(h);
  }
  ASSERT_TRUE(SaveFile(FixtureW("wavfile/out/" + name + ".raw"), pcm));
}

TEST(WavHeaders, FilesForFfmpegAndSox) {
  if (!FixtureExists("wavfile/out")) VOG_TOOL_MISSING("ffmpeg/sox") << "fixture folder missing";
  WriteForCheck("ours_s16.wav", Pcm(1, 2, 44100, 16), 4410, false, 46);
  // 9,601 and, below, 19,201 frames of 3-byte samples make odd data sizes; 4096 leaves a large
  // JUNK chunk before the audio.
  WriteForCheck("ours_s24.wav", Pcm(1, 1, 96000, 24), 9601, false, 100);
  WriteForCheck("ours_f32.wav", Pcm(3, 2, 48000, 32), 4800, false, 54);
  WriteForCheck("ours_u8.wav", Pcm(1, 1, 22050, 8), 2205, false, 4096);
  WriteForCheck("ours_6ch.wav", Pcm(1, 6, 48000, 16), 4800, false, 46);
  WriteForCheck("ours_s16.w64", Pcm(1, 2, 44100, 16), 4410, true, 112);
  WriteForCheck("ours_s24.w64", Pcm(1, 1, 192000, 24), 19201, true, 160);
  WriteForCheck("ours_f64.w64", Pcm(3, 2, 44100, 64), 1000, true, 4096);
}

// ---- identification and formats ------------------------------------------

TEST(WavIdentify, FilesOfOtherWritersMatchFfprobe) {
  // Each line of cases.txt holds name, kind, tag, channels, rate, bits, frames and offset; a tag
  // of "-" marks a file the probe must refuse.
  auto lines = Lines("wavfile/cases.txt");
  if (lines.empty()) VOG_TOOL_MISSING("ffmpeg/sox") << "fixtures missing";
  // At least 19 cases must be present, so a truncated list fails instead of passing on a few
  // files.
  EXPECT_GE(lines.size(), 19u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    std::string name, kind, tag;
    unsigned channels, rate, bits;
    uint64_t frames, offset;
    in >> name >> kind >> tag >> channels >> rate >> bits >> frames >> offset;
    std::wstring path = FixtureW("wavfile/" + name);
    const bool accepted = tag != "-";
    // With FALSE a file counts only when its kind matches and it is accepted; with TRUE the kind
    // alone decides.
    EXPECT_EQ(kind == "wav" && accepted, !!KvFileIsWave(path.c_str(), FALSE));
    EXPECT_EQ(kind == "wav", !!KvFileIsWave(path.c_str(), TRUE));
    EXPECT_EQ(kind == "w64" && accepted, !!KvFileIsWave64(path.c_str(), FALSE));
    EXPECT_EQ(kind == "w64", !!KvFileIsWave64(path.c_str(), TRUE));
    // "fl32" is AIFC, but not one that is identified.
    EXPECT_EQ(kind == "aiff" && accepted, !!KvFileIsAiff(path.c_str()));

    // Seeded with 77 so that a refused file shows the outputs are left untouched.
    uint64_t gotFrames = 77, gotOffset = 77;
    WAVEFORMATEX* wfx = KvGetFileWfx(path.c_str(), &gotFrames, &gotOffset);
    if (!accepted) {
      EXPECT_EQ(nullptr, wfx);
      EXPECT_EQ(77u, gotFrames);
      EXPECT_EQ(77u, gotOffset);
      free(wfx);
      continue;
    }
    ASSERT_NE(nullptr, wfx);
    // The tag column is read with base 0, so it may be written in hex or in decimal.
    EXPECT_EQ(strtoul(tag.c_str(), nullptr, 0), wfx->wFormatTag);
    EXPECT_EQ(channels, wfx->nChannels);
    EXPECT_EQ(rate, wfx->nSamplesPerSec);
    EXPECT_EQ(bits, wfx->wBitsPerSample);
    EXPECT_EQ(channels * bits / 8, wfx->nBlockAlign);
    if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(22, wfx->cbSize);
    } else {
      EXPECT_EQ(0, wfx->cbSize);  // also for 16-byte fmt chunks
    }
    EXPECT_EQ(frames, gotFrames);
    EXPECT_EQ(offset, gotOffset);
    free(wfx);
  }
  // Missing files and a null path give null or false rather than failing.
  EXPECT_EQ(nullptr, KvGetFileWfx(L"Z:\\no\\such\\file.wav", nullptr, nullptr));
  EXPECT_FALSE(KvFileIsWave(L"Z:\\no\\such\\file.wav", TRUE));
  EXPECT_FALSE(KvFileIsWave64(nullptr, TRUE));
  EXPECT_FALSE(KvFileIsAiff(L"Z:\\no\\such\\file.aif"));
}

// Builds a RIFF WAVE file around a fmt body, adding a pad byte after an odd body. The RIFF size is
// everything after the 8-byte RIFF header: a 16-byte fmt with a 408-byte data chunk gives 4 + 8 +
// 16 + 408 = 436.
Bytes Wav(const Bytes& fmtBody, const Bytes& rest) {
  Bytes body;
  body.str("WAVE").str("fmt ").le32(static_cast<uint32_t>(fmtBody.size())).bytes(fmtBody);
  if (fmtBody.size() & 1) body.u8(0);
  body.bytes(rest);
  Bytes file;
  file.str("RIFF").le32(static_cast<uint32_t>(body.size())).bytes(body);
  return file;
}

// A 16-byte fmt body whose bytes a second are rate times block align, so cases can make align and
// bits disagree.
Bytes FmtBody(WORD tag, WORD ch, DWORD rate, WORD align, WORD bits) {
  Bytes b;
  b.le16(tag).le16(ch).le32(rate).le32(rate * align).le16(align).le16(bits);
  return b;
}

TEST(WavIdentify, DamagedHeadersGiveNullOrBoundedCounts) {
  Bytes data;
  // 400 bytes of data: 100 frames of 4 bytes, or 66 frames of 6 with the last 4 bytes dropped.
  data.str("data").le32(400).zeros(400);
  struct Case {
    const char* what;
    Bytes file;
    bool ok;
    uint64_t frames;
    WORD bits, align;
  } cases[] = {
      {"16-byte fmt", Wav(FmtBody(1, 2, 44100, 4, 16), data), true, 100, 16, 4},
      {"fmt of 10 bytes", Wav(Bytes().le16(1).le16(2).le32(44100).le16(0), data), false, 0, 0, 0},
      {"cbSize past the chunk", Wav(FmtBody(1, 2, 44100, 4, 16).le16(200), data), true, 100, 16, 4},
      {"extensible without its fields", Wav(FmtBody(0xFFFE, 2, 44100, 4, 16).le16(22), data), false, 0, 0, 0},
      {"fmt larger than 4 KiB", Wav(FmtBody(1, 2, 44100, 4, 16).le16(0).zeros(5000), data), false, 0, 0, 0},
      {"no channels", Wav(FmtBody(1, 0, 44100, 0, 16), data), false, 0, 0, 0},
      {"20-bit PCM read as 24", Wav(FmtBody(1, 2, 44100, 6, 20), data), true, 66, 24, 6},
      {"20-bit PCM with a 5-byte block", Wav(FmtBody(1, 2, 44100, 5, 20), data), false, 0, 0, 0},
      {"inconsistent block align", Wav(FmtBody(1, 2, 44100, 4, 24), data), false, 0, 0, 0},
      {"compressed tag", Wav(FmtBody(0x55, 2, 44100, 1, 0), data), false, 0, 0, 0},
      {"data size past the end", Wav(FmtBody(1, 1, 8000, 2, 16), Bytes().str("data").le32(0xFFFFFF00u).zeros(33)),
       true, 16, 16, 2},
      {"no data chunk", Wav(FmtBody(1, 2, 44100, 4, 16), Bytes()), false, 0, 0, 0},
      {"truncated fmt", Bytes().str("RIFF").le32(100).str("WAVEfmt ").le32(16).le16(1), false, 0, 0, 0},
  };
  // Each damaged file is either refused or gives counts that stay inside the file. The 33 bytes
  // behind a data size of 0xFFFFFF00 give 16 frames of 2 bytes, and 20-bit PCM in 6-byte blocks is
  // reported as 24 bits.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.file.v);
    // The handle is closed before the probe opens the file by its path.
    f.Close();
    uint64_t frames = 0, offset = 0;
    WAVEFORMATEX* w = KvGetFileWfx(f.path().c_str(), &frames, &offset);
    EXPECT_EQ(c.ok, w != nullptr);
    if (w) {
      EXPECT_EQ(c.frames, frames);
      EXPECT_EQ(c.bits, w->wBitsPerSample);
      EXPECT_EQ(c.align, w->nBlockAlign);
      // Whatever the header claims, the reported frames end no later than the end of the file.
      EXPECT_LE(offset + frames * w->nBlockAlign, c.file.size());
    }
    free(w);
  }
}

// ---- repair -------------------------------------------------------------

struct Repaired {
  // The result of one repair run: its HRESULT and all the file's bytes afterwards.
  HRESULT hr;
  std::vector<uint8_t> bytes;
};

// Runs the wave or Wave64 repair on a temporary copy whose position is set to 5. It checks that
// the repair puts the position back, and it returns the bytes whether or not the repair succeeded.
Repaired Fix(const std::vector<uint8_t>& in, const WAVEFORMATEX* fallback, DWORD limit, bool w64 = false) {
  TempFile f(in);
  f.Seek(5);
  Repaired r;
  r.hr = w64 ? KvFixTrashedW64(f.handle(), fallback, limit) : KvFixTrashedWav(f.handle(), fallback, limit);
  EXPECT_EQ(5u, f.Position());
  r.bytes = f.Bytes();
  return r;
}

TEST(WavRepair, FormatFieldsAreMadePlausible) {
  // 0 Hz, 7 channels, tag 0x55, 0 bits, no fallback.
  Bytes file;
  file.str("RIFF").le32(0).str("WAVE").str("fmt ").le32(18).le16(0x55).le16(7).le32(0).le32(0).le16(0).le16(0).le16(0);
  file.str("data").le32(0).bytes(Bytes().raw(Pattern(1001, 3).data(), 1001));
  // With no fallback, the format becomes 16-bit stereo PCM at 44,100 Hz.
  Repaired r = Fix(file.v, nullptr, 4096);
  ASSERT_EQ(S_OK, r.hr);
  WAVEFORMATEX want = Pcm(1, 2, 44100, 16);
  EXPECT_EQ(0, memcmp(&r.bytes[20], &want, 16));
  // Bytes a second follow from it, 44,100 × 4 = 176,400, and cbSize at 36 becomes 0.
  EXPECT_EQ(176400u, GetLE32(r.bytes, 28));
  EXPECT_EQ(0, GetLE16(r.bytes, 36));
  EXPECT_EQ(1000u, GetLE32(r.bytes, 42));  // 1,001 bytes, block 4
  // The RIFF size comes from whole frames: 1,000 + 46 - 8 = 1,038. The odd trailing byte stays,
  // and the file's length is unchanged.
  EXPECT_EQ(1000u + 46 - 8, GetLE32(r.bytes, 4));
  EXPECT_EQ(file.size(), r.bytes.size());

  // Each row gives the stored tag, channels, rate and bits, a fallback, and the result. Plausible
  // fields stay, as in the first row. 16-bit float becomes 32 bits, or the fallback's 64 when the
  // fallback is float. Rate 1,999 and 12 bits take the fallback's 22,050 and 24. Rate 192,001
  // takes 8,000 while 24 bits stay. Tag 2 with 9 channels and 11 bits gives mono 32-bit PCM at
  // 96,000 Hz, not the fallback's 64 bits.
  struct {
    WORD tag, ch;
    DWORD rate;
    WORD bits;
    WAVEFORMATEX fallback;
    WORD wantTag, wantCh;
    DWORD wantRate;
    WORD wantBits;
  } cases[] = {
      {3, 1, 48000, 32, Pcm(1, 2, 44100, 16), 3, 1, 48000, 32},
      {3, 1, 48000, 16, Pcm(1, 2, 44100, 16), 3, 1, 48000, 32},
      {3, 1, 48000, 16, Pcm(3, 2, 44100, 64), 3, 1, 48000, 64},
      {1, 2, 1999, 12, Pcm(1, 1, 22050, 24), 1, 2, 22050, 24},
      {1, 2, 192001, 24, Pcm(1, 1, 8000, 64), 1, 2, 8000, 24},
      {2, 9, 96000, 11, Pcm(1, 1, 8000, 64), 1, 1, 96000, 32},
  };
  for (auto& c : cases) {
    Bytes g;
    // Block align and bytes a second are stored as 0, so the block check below shows the repair
    // derives the block from channels and bits.
    g.str("RIFF").le32(0).str("WAVE").str("fmt ").le32(18).le16(c.tag).le16(c.ch).le32(c.rate).le32(0).le16(0);
    g.le16(c.bits).le16(0).str("data").le32(0).zeros(64);
    Repaired rr = Fix(g.v, &c.fallback, 4096);
    ASSERT_EQ(S_OK, rr.hr);
    EXPECT_EQ(c.wantTag, GetLE16(rr.bytes, 20));
    EXPECT_EQ(c.wantCh, GetLE16(rr.bytes, 22));
    EXPECT_EQ(c.wantRate, GetLE32(rr.bytes, 24));
    EXPECT_EQ(c.wantBits, GetLE16(rr.bytes, 34));
    EXPECT_EQ(c.wantCh * (c.wantBits / 8), GetLE16(rr.bytes, 32));
  }
}

TEST(WavRepair, DataThatCannotBeLocatedIsNotTouched) {
  // No "data" anywhere and audio-like bytes in the header room: refused.
  Bytes noData;
  // A 16-byte fmt of random bytes, then 3,000 bytes that look like audio, with no data chunk
  // anywhere and a search limit of 1,000.
  noData.str("RIFF").le32(0).str("WAVE").str("fmt ").le32(16).raw(Pattern(16, 1).data(), 16);
  noData.raw(Pattern(3000, 9).data(), 3000);
  Repaired r = Fix(noData.v, nullptr, 1000);
  EXPECT_EQ(KV_E_NOTFOUND, r.hr);
  // A refused repair leaves every byte of the file.
  EXPECT_EQ(noData.v, r.bytes);
  Repaired r64 = Fix(noData.v, nullptr, 1000, true);
  EXPECT_EQ(KV_E_NOTFOUND, r64.hr);
  EXPECT_EQ(noData.v, r64.bytes);
  // Too short for a format body.
  Repaired tiny = Fix(std::vector<uint8_t>(30, 0), nullptr, 1000);
  // 30 bytes end before a fmt body could: the read fails and nothing changes.
  EXPECT_EQ(KV_E_READ, tiny.hr);
  EXPECT_EQ(std::vector<uint8_t>(30, 0), tiny.bytes);
  // Room reserved for a header and never written: the audio starts at the
  // limit.
  Bytes reserved;
  reserved.zeros(512).raw(Pattern(2000, 4).data(), 2000);
  Repaired res = Fix(reserved.v, nullptr, 512);
  ASSERT_EQ(S_OK, res.hr);
  // The data chunk header is placed at 504, so its 8 bytes end at the 512-byte limit; its size of
  // 2,000 covers the audio behind it.
  EXPECT_EQ(0, memcmp(&res.bytes[504], "data", 4));
  EXPECT_EQ(2000u, GetLE32(res.bytes, 508));
  EXPECT_EQ(0, memcmp(&res.bytes[512], reserved.v.data() + 512, 2000));
  Repaired res64 = Fix(reserved.v, nullptr, 515, true);  // the limit is taken down to 512
  ASSERT_EQ(S_OK, res64.hr);
  // In Wave64 the 24-byte data header ends at the limit of 512, so its GUID starts at 488.
  EXPECT_EQ(0, memcmp(&res64.bytes[488], &KVRIFF64_DATA, 16));
  EXPECT_EQ(0, memcmp(&res64.bytes[512], reserved.v.data() + 512, 2000));
}

// Damaged copies of sox/ffmpeg files and of our own, repaired into
// wavfile/out for wavfile_check.sh; the expected samples go next to them.
void Damage(std::vector<uint8_t>& b, bool w64, uint64_t dataOffset) {
  if (w64) {
    memset(&b[16], 0, 8);
    memset(&b[dataOffset - 8], 0, 8);
  } else {
    memset(&b[4], 0, 4);
    memset(&b[dataOffset - 4], 0xFF, 4);  // a stale size past the end
  }
}

// Probes the source for its block align and data offset, cuts the copy to cut bytes when cut is
// nonzero, damages it, and saves as expected audio only the whole frames after the offset. Cutting
// at 44 + 4,000 + 3 with a 4-byte block gives (4,047 - 44) / 4 × 4 = 4,000 bytes. After the
// repair, which has no fallback, the probe must report exactly those frames, 1,000 here.
void RepairForCheck(const std::string& src, const std::string& name, bool w64, uint64_t cut, DWORD limit) {
  std::wstring in = FixtureW("wavfile/" + src);
  uint64_t frames = 0, offset = 0;
  WAVEFORMATEX* w = KvGetFileWfx(in.c_str(), &frames, &offset);
  ASSERT_NE(nullptr, w) << src;
  const WORD align = w->nBlockAlign;
  free(w);
  auto bytes = LoadFile(in);
  if (cut) bytes.resize(static_cast<size_t>(cut));
  Damage(bytes, w64, offset);
  uint64_t whole = (bytes.size() - offset) / align * align;
  std::vector<uint8_t> pcm(bytes.begin() + static_cast<ptrdiff_t>(offset),
                           bytes.begin() + static_cast<ptrdiff_t>(offset + whole));
  std::wstring out = FixtureW("wavfile/out/" + name);
  ASSERT_TRUE(SaveFile(out, bytes));
  HANDLE h = OpenRW(out);
  HRESULT hr = w64 ? KvFixTrashedW64(h, nullptr, limit) : KvFixTrashedWav(h, nullptr, limit);
  CloseHandle(h);
  ASSERT_EQ(S_OK, hr) << name;
  ASSERT_TRUE(SaveFile(out + L".raw", pcm));
  // Read back through the probe.
  WAVEFORMATEX* back = KvGetFileWfx(out.c_str(), &frames, &offset);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(whole / align, frames) << name;
  free(back);
}

TEST(WavRepair, RepairedFilesForFfmpegAndSox) {
  if (!FixtureExists("wavfile/sox_s16.wav")) VOG_TOOL_MISSING("ffmpeg/sox") << "fixtures missing";
  RepairForCheck("sox_s16.wav", "fix_sox_s16.wav", false, 0, 4096);               // 44-byte header
  RepairForCheck("sox_s16.wav", "fix_sox_cut.wav", false, 44 + 4 * 1000 + 3, 4096);  // cut mid-frame
  RepairForCheck("ff_s16.wav", "fix_ff_s16.wav", false, 0, 4096);                 // LIST before data
  RepairForCheck("sox_f32.wav", "fix_sox_f32.wav", false, 0, 4096);
  RepairForCheck("sox_s16.w64", "fix_sox_s16.w64", true, 0, 4096);
  RepairForCheck("ff_s16.w64", "fix_ff_s16.w64", true, 0, 4096);
  // These two sources are files that FilesForFfmpegAndSox writes into wavfile/out, so they are
  // repaired only when that test has run.
  if (FixtureExists("wavfile/out/ours_s24.w64")) {
    RepairForCheck("out/ours_s24.w64", "fix_ours_s24.w64", true, 0, 4096);
    RepairForCheck("out/ours_s24.wav", "fix_ours_s24.wav", false, 0, 4096);
  }
  // A recorder that crashed right after its 46-byte header: sizes still 0.
  std::wstring path = FixtureW("wavfile/out/fix_crash.wav");
  WAVEFORMATEX w = Pcm(1, 2, 44100, 16);
  ASSERT_EQ(S_OK, KvInitializeWav(path.c_str(), &w, CREATE_ALWAYS));
  // 3,000 frames of 4 bytes, 12,000 bytes, follow a header whose sizes still say 0.
  auto pcm = Pattern(4 * 3000, 11);
  Append(path, pcm);
  HANDLE h = OpenRW(path);
  ASSERT_EQ(S_OK, KvFixTrashedWav(h, nullptr, 0xFFFFFFFFu));
  CloseHandle(h);
  ASSERT_TRUE(SaveFile(path + L".raw", pcm));
}

// ---- format changes -----------------------------------------------------

TEST(WavSetFormat, ReplacesTheFormatOfWaveAndAiff) {
  if (!FixtureExists("wavfile/sox_s24.wav")) VOG_TOOL_MISSING("ffmpeg/sox") << "fixtures missing";
  // A 40-byte extensible fmt becomes 18 bytes and a JUNK chunk of the rest.
  std::wstring ext = FixtureW("wavfile/out/set_ext.wav");
  auto src = LoadFile(FixtureW("wavfile/sox_s24.wav"));
  ASSERT_TRUE(SaveFile(ext, src));
  WAVEFORMATEX w = Pcm(1, 3, 32000, 16);  // 6 bytes a frame, as before
  ASSERT_EQ(S_OK, KvSetFileWfx(ext.c_str(), &w));
  auto b = LoadFile(ext);
  ASSERT_EQ(src.size(), b.size());
  // The 40-byte fmt body from offset 20 to 60 is rewritten as an 18-byte body ending at 38, a JUNK
  // header to 46 and a 14-byte JUNK body to 60. The file keeps its size and every byte from 60 on.
  EXPECT_EQ(18u, GetLE32(b, 16));
  EXPECT_EQ(0, memcmp(&b[20], &w, 16));
  EXPECT_EQ(0, memcmp(&b[38], "JUNK", 4));
  EXPECT_EQ(14u, GetLE32(b, 42));
  EXPECT_EQ(0, memcmp(&b[60], &src[60], src.size() - 60));
  uint64_t frames = 0, offset = 0;
  WAVEFORMATEX* got = KvGetFileWfx(ext.c_str(), &frames, &offset);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(3, got->nChannels);
  // The frame count is unchanged at 9,601, because the block stays at 6 bytes.
  EXPECT_EQ(9601u * 6 / 6, frames);
  free(got);

  // A 16-byte fmt has no room for the new one: refused, nothing written.
  std::wstring s16 = FixtureW("wavfile/out/set_fmt16.wav");
  auto src16 = LoadFile(FixtureW("wavfile/sox_s16.wav"));
  ASSERT_TRUE(SaveFile(s16, src16));
  // A 16-byte fmt body cannot hold the 18 bytes the writer puts in, so the file is refused whole.
  EXPECT_EQ(KV_E_UNSUPPORTEDFILE, KvSetFileWfx(s16.c_str(), &w));
  EXPECT_EQ(src16, LoadFile(s16));

  // AIFF: the COMM chunk takes the new channels, bits and rate; frames stay.
  std::wstring aiff = FixtureW("wavfile/out/set.aiff");
  auto srcA = LoadFile(FixtureW("wavfile/sox_s16.aiff"));
  ASSERT_TRUE(SaveFile(aiff, srcA));
  WAVEFORMATEX mono = Pcm(1, 1, 22050, 32);  // 4 bytes a frame, as before
  ASSERT_EQ(S_OK, KvSetFileWfx(aiff.c_str(), &mono));
  got = KvGetFileWfx(aiff.c_str(), &frames, nullptr);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(1, got->nChannels);
  EXPECT_EQ(22050u, got->nSamplesPerSec);
  EXPECT_EQ(32, got->wBitsPerSample);
  EXPECT_EQ(4410u, frames);
  free(got);
  WAVEFORMATEX flt = Pcm(3, 1, 22050, 32);
  // A float format is refused for the AIFF copy.
  EXPECT_EQ(KV_E_UNSUPPORTEDFILE, KvSetFileWfx(aiff.c_str(), &flt));

  // Neither WAVE nor AIFF; refused formats; missing files.
  TempFile other(Bytes().str("OggS").zeros(100).v);
  other.Close();
  // An Ogg signature is neither WAVE nor AIFF; next, a 5-byte block is refused whatever the file
  // holds, and a missing file fails to open.
  EXPECT_EQ(KV_E_CORRUPT, KvSetFileWfx(other.path().c_str(), &w));
  WAVEFORMATEX bad = w;
  bad.nBlockAlign = 5;
  EXPECT_EQ(KV_E_UNSUPPORTEDMEDIA, KvSetFileWfx(ext.c_str(), &bad));
  EXPECT_EQ(KV_E_OPEN, KvSetFileWfx(L"Z:\\no\\such\\file.wav", &w));
}

TEST(WavSetFormat, FmtChunksOfOddSizes) {
  WAVEFORMATEX w = Pcm(1, 2, 8000, 16);
  Bytes data;
  data.str("data").le32(8).zeros(8);
  // 18 bytes: replaced in place.
  {
    // An 18-byte fmt body with cbSize 0 takes the new record in place, so data still starts at 38.
    TempFile f(Wav(FmtBody(1, 1, 44100, 2, 16).le16(0), data).v);
    f.Close();
    ASSERT_EQ(S_OK, KvSetFileWfx(f.path().c_str(), &w));
    f.Open();
    auto b = f.Bytes();
    EXPECT_EQ(18u, GetLE32(b, 16));
    EXPECT_EQ(0, memcmp(&b[20], &w, 16));
    EXPECT_EQ(0, memcmp(&b[38], "data", 4));
  }
  // 21 bytes (22 with the pad): the size stays, the tail is zeroed.
  {
    TempFile f(Wav(FmtBody(1, 1, 44100, 2, 16).le16(3).u8(1).u8(2).u8(3), data).v);
    f.Close();
    ASSERT_EQ(S_OK, KvSetFileWfx(f.path().c_str(), &w));
    f.Open();
    auto b = f.Bytes();
    EXPECT_EQ(21u, GetLE32(b, 16));
    EXPECT_EQ(0, GetLE16(b, 36));
    // Offsets 38 to 40 held the three extra bytes, and 41 the pad.
    EXPECT_EQ(0, b[38] | b[39] | b[40] | b[41]);
    EXPECT_EQ(0, memcmp(&b[42], "data", 4));
    f.Close();
    uint64_t frames = 0;
    WAVEFORMATEX* got = KvGetFileWfx(f.path().c_str(), &frames, nullptr);
    ASSERT_NE(nullptr, got);
    // The 8 data bytes make 2 frames of the new 4-byte stereo block.
    EXPECT_EQ(2u, frames);
    free(got);
  }
}

}  // namespace

// ---- record forms ---------------------------------------------------------

// The record forms of insertion, repair and format change write the same
// file as the header forms given the plain header of the same format; the
// record-form files in wavfile/out are read by ffprobe and sox in
// wavfile_check.sh.
TEST(WavRecordForms, WriteTheSameFilesAsTheHeaderForms) {
  // Each case pairs a record with the plain header of the same format, and every expected file is
  // made from that header.
  struct Case {
    KVSAMPLETYPE type;
    WORD channels;
    DWORD rate;
    WAVEFORMATEX header;
  } cases[] = {{KVST_S16, 2, 44100, Pcm(1, 2, 44100, 16)},
               {KVST_S24, 1, 96000, Pcm(1, 1, 96000, 24)},
               {KVST_FLOAT, 2, 48000, Pcm(3, 2, 48000, 32)},
               {KVST_U8, 1, 22050, Pcm(1, 1, 22050, 8)}};
  for (const Case& c : cases) {
    _kvwaveformat rec;
    rec.Init(c.rate, c.type, c.channels, 0, 40);
    const WAVEFORMATEX& w = c.header;
    // 300 frames seeded with the rate, so each case's audio differs.
    const auto pcm = Pattern(static_cast<size_t>(w.nBlockAlign) * 300, c.rate);
    // Inserted headers, wave and Wave64, at the smallest size and with room.
    for (DWORD header : {46u, 100u}) {
      std::vector<uint8_t> in(header, 0);
      in.insert(in.end(), pcm.begin(), pcm.end());
      // Two identical files, one written through the header form and one through the record form;
      // both start at position 9 to show the position comes back.
      TempFile a(in), b(in);
      a.Seek(9);
      b.Seek(9);
      ASSERT_EQ(S_OK, KvInsertWavHeader(a.handle(), &w, static_cast<DWORD>(pcm.size()), header));
      ASSERT_EQ(S_OK, KvInsertWavHeader(b.handle(), rec, static_cast<DWORD>(pcm.size()), header));
      EXPECT_EQ(9u, b.Position());
      EXPECT_EQ(a.Bytes(), b.Bytes()) << c.type << " header " << header;
      EXPECT_EQ(0, memcmp(&b.Bytes()[20], &w, 16)) << c.type;
    }
    for (uint64_t header : {112ull, 160ull}) {
      std::vector<uint8_t> in(static_cast<size_t>(header), 0);
      in.insert(in.end(), pcm.begin(), pcm.end());
      TempFile a(in), b(in);
      ASSERT_EQ(S_OK, KvInsertW64Header(a.handle(), &w, pcm.size(), header));
      ASSERT_EQ(S_OK, KvInsertW64Header(b.handle(), rec, pcm.size(), header));
      EXPECT_EQ(a.Bytes(), b.Bytes()) << c.type << " w64 header " << header;
      // In Wave64 the fmt body starts at 64, after the 40-byte RIFF header and the 24-byte fmt
      // chunk header.
      EXPECT_EQ(0, memcmp(&b.Bytes()[64], &w, 16)) << c.type;
    }
    // Repair of room reserved for a header and never written: the fallback
    // format is the file's format.
    std::vector<uint8_t> reserved(512, 0);
    reserved.insert(reserved.end(), pcm.begin(), pcm.end());
    // The same 512 reserved bytes are repaired with the header as fallback here and with the
    // record in a second file; the two files must match.
    Repaired byHeader = Fix(reserved, &w, 512);
    TempFile f(reserved);
    f.Seek(5);
    ASSERT_EQ(S_OK, KvFixTrashedWav(f.handle(), rec, 512)) << c.type;
    EXPECT_EQ(5u, f.Position());
    ASSERT_EQ(S_OK, byHeader.hr);
    EXPECT_EQ(byHeader.bytes, f.Bytes()) << c.type;
    Repaired byHeader64 = Fix(reserved, &w, 512, true);
    TempFile f64(reserved);
    ASSERT_EQ(S_OK, KvFixTrashedW64(f64.handle(), rec, 512)) << c.type;
    ASSERT_EQ(S_OK, byHeader64.hr);
    EXPECT_EQ(byHeader64.bytes, f64.Bytes()) << c.type;
    // Format change of a file with an 18-byte fmt: from 8 kHz 16-bit mono
    // to the case's format, same bytes as through the header.
    const WAVEFORMATEX old = Pcm(1, 1, 8000, 16);
    std::wstring pa = TempPath(L"wsa"), pb = TempPath(L"wsb");
    // Both files get the same start: a header for 8 kHz mono written with size 0, then the audio,
    // then the header again with the real data size.
    for (const std::wstring& p : {pa, pb}) {
      ASSERT_EQ(S_OK, KvInitializeWav(p.c_str(), &old, CREATE_ALWAYS));
      Append(p, pcm);
      HANDLE h = OpenRW(p);
      ASSERT_EQ(S_OK, KvInsertWavHeader(h, &old, static_cast<DWORD>(pcm.size()), 46));
      CloseHandle(h);
    }
    ASSERT_EQ(S_OK, KvSetFileWfx(pa.c_str(), &w));
    ASSERT_EQ(S_OK, KvSetFileWfx(pb.c_str(), rec)) << c.type;
    const auto sa = LoadFile(pa), sb = LoadFile(pb);
    EXPECT_EQ(sa, sb) << c.type;
    uint64_t frames = 0, offset = 0;
    WAVEFORMATEX* got = KvGetFileWfx(pb.c_str(), &frames, &offset);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(w.wFormatTag, got->wFormatTag);
    EXPECT_EQ(c.rate, got->nSamplesPerSec);
    EXPECT_EQ(c.channels, got->nChannels);
    // The frame count follows the new block: 300 frames of the case's format.
    EXPECT_EQ(pcm.size() / w.nBlockAlign, frames);
    free(got);
    DeleteFileW(pa.c_str());
    DeleteFileW(pb.c_str());
  }

  // Hand-worked: stereo 16-bit at 44.1 kHz, 1,200 data bytes after a
  // 46-byte header: RIFF size 1,238, fmt tag 1, 176,400 bytes a second,
  // frames of 4 bytes, data size 1,200.
  _kvwaveformat s16;
  s16.Init(44100, KVST_S16, 2, 0, 40);
  TempFile h(std::vector<uint8_t>(46 + 1200, 0x33));
  ASSERT_EQ(S_OK, KvInsertWavHeader(h.handle(), s16, 1200, 46));
  const auto hb = h.Bytes();
  EXPECT_EQ(0, memcmp(&hb[0], "RIFF", 4));
  EXPECT_EQ(1238u, GetLE32(hb, 4));
  EXPECT_EQ(0, memcmp(&hb[8], "WAVEfmt ", 8));
  EXPECT_EQ(18u, GetLE32(hb, 16));
  EXPECT_EQ(1, GetLE16(hb, 20));
  EXPECT_EQ(2, GetLE16(hb, 22));
  EXPECT_EQ(44100u, GetLE32(hb, 24));
  EXPECT_EQ(176400u, GetLE32(hb, 28));
  EXPECT_EQ(4, GetLE16(hb, 32));
  EXPECT_EQ(16, GetLE16(hb, 34));
  EXPECT_EQ(0, memcmp(&hb[38], "data", 4));
  EXPECT_EQ(1200u, GetLE32(hb, 42));
  EXPECT_EQ(0x33, hb[46]);
  // A layout that needs the extensible header has no room in 46 bytes.
  _kvwaveformat side;
  side.Init(48000, KVST_S16, 6, 0x60F, 40);
  TempFile n(std::vector<uint8_t>(100, 0xEE));
  // Only a refusal is required here, not a particular code, and the file keeps all 100 bytes.
  EXPECT_NE(S_OK, KvInsertWavHeader(n.handle(), side, 12, 46));
  EXPECT_EQ(std::vector<uint8_t>(100, 0xEE), n.Bytes());
}

// Record-form files for ffprobe and sox: inserted, repaired and
// format-changed.
TEST(WavRecordForms, FilesForFfmpegAndSox) {
  if (!FixtureExists("wavfile/sox_s24.wav")) VOG_TOOL_MISSING("ffmpeg/sox") << "fixtures missing";
  // Inserted: 24-bit mono at 96 kHz behind a 100-byte header; float stereo
  // at 48 kHz behind a 160-byte Wave64 header.
  {
    _kvwaveformat r;
    r.Init(96000, KVST_S24, 1, 0, 40);
    std::wstring path = FixtureW("wavfile/out/rec_s24.wav");
    // 9,601 frames of 3 bytes make an odd data size of 28,803 bytes.
    auto pcm = Pattern(3 * 9601, 21);
    std::vector<uint8_t> file(100, 0);
    file.insert(file.end(), pcm.begin(), pcm.end());
    ASSERT_TRUE(SaveFile(path, file));
    HANDLE h = OpenRW(path);
    ASSERT_EQ(S_OK, KvInsertWavHeader(h, r, static_cast<DWORD>(pcm.size()), 100));
    CloseHandle(h);
    ASSERT_TRUE(SaveFile(path + L".raw", pcm));
  }
  {
    _kvwaveformat r;
    r.Init(48000, KVST_FLOAT, 2, 0, 40);
    std::wstring path = FixtureW("wavfile/out/rec_f32.w64");
    // 4,800 stereo float frames of 8 bytes. Each sample steps up by 1/128 from -100/128 and starts
    // over every 200 samples, so every value lies between -1 and 1.
    std::vector<uint8_t> pcm(8 * 4800);
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
      float v = static_cast<float>((static_cast<int>(i % 200) - 100) / 128.0);
      memcpy(&pcm[i * 4], &v, 4);
    }
    std::vector<uint8_t> file(160, 0);
    file.insert(file.end(), pcm.begin(), pcm.end());
    ASSERT_TRUE(SaveFile(path, file));
    HANDLE h = OpenRW(path);
    ASSERT_EQ(S_OK, KvInsertW64Header(h, r, pcm.size(), 160));
    CloseHandle(h);
    ASSERT_TRUE(SaveFile(path + L".raw", pcm));
  }
  // Repaired with a record fallback: room reserved and never written.
  for (bool w64 : {false, true}) {
    _kvwaveformat r;
    r.Init(32000, KVST_S16, 2, 0, 40);
    std::wstring path = FixtureW(w64 ? "wavfile/out/fix_rec_s16.w64" : "wavfile/out/fix_rec_s16.wav");
    // 3,200 frames of 4 bytes behind 512 reserved zeros, as in the repair tests above.
    auto pcm = Pattern(4 * 3200, 5);
    std::vector<uint8_t> file(512, 0);
    file.insert(file.end(), pcm.begin(), pcm.end());
    ASSERT_TRUE(SaveFile(path, file));
    HANDLE h = OpenRW(path);
    ASSERT_EQ(S_OK, w64 ? KvFixTrashedW64(h, r, 512) : KvFixTrashedWav(h, r, 512));
    CloseHandle(h);
    ASSERT_TRUE(SaveFile(path + L".raw", pcm));
  }
  // Format changed through a record: the 40-byte extensible fmt of sox's
  // 24-bit file becomes 16-bit three-channel 32 kHz, as set_ext.wav.
  std::wstring ext = FixtureW("wavfile/out/set_rec_ext.wav");
  ASSERT_TRUE(SaveFile(ext, LoadFile(FixtureW("wavfile/sox_s24.wav"))));
  _kvwaveformat three;
  three.Init(32000, KVST_S16, 3, 0, 40);
  ASSERT_EQ(S_OK, KvSetFileWfx(ext.c_str(), three));
}
