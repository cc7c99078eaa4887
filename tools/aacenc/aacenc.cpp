// aacenc: encodes a WAV file with the project's AAC encoder at the settings of
// one of the render presets (or the options below) and writes an MP4 file
// through the same writer as the plug-in's render road, or a bare AAC stream.
//   aacenc IN.wav OUT [options]          encodes; OUT ending in .aac gets an
//                                        ADTS stream, any other name an MP4 file
//   aacenc --bench IN.wav [options]      encodes to nothing and prints audio
//                                        seconds, CPU time and x real time
//                                        (of the reading and the encoding)
//   aacenc --each LIST                   the runs LIST holds, one a line, in
//                                        one process (toolruns.h)
//   aacenc --help                        this usage
// OUT is never the input file (by any name or link) and never "-": an MP4
// file cannot be streamed (its tables follow the samples); the WAV is read
// from a file, not from standard input (the reader seeks in it).
// Options:
//   --preset N     a render preset's settings, N = 0-14 (default 4: AAC-LC
//                  128 kbit/s); the options below override them
//   --aot T        object type (2 AAC-LC, 5 HE-AAC, 29 HE-AAC v2, 129 AAC-LC
//                  without temporal noise shaping, ...)
//   --bitrate B    bit/s of the whole stream
//   --channels N   channels coded: 1-6 or 8 (6 is 5.1, 8 is 7.1 with the
//                  low-frequency channel; 2 at a parametric-stereo preset
//                  stays parametric stereo); a WAV's channels go each to its
//                  speaker (its channel mask, else the usual layout of its
//                  count) or the nearest the configuration has, speakers it
//                  lacks silent; fewer channels than the WAV's are a mix
//                  that leaves out the LFE
//   --mode M       an encoder channel mode instead (e.g. 16-24: all single
//                  channel or all pair elements, up to 12 channels); with
//                  --channels, the two must agree (mode 16 codes 2 channels)
//   --rate R       the rate coded, a standard one: the
//                  encoder's converter takes a source at another rate to R.
//                  The bit rate codes R, else without --bitrate the nearest
//                  bit rate that does is taken (stderr says so); a --bitrate
//                  that does not code R is refused, naming those that do.
//                  Without --rate the encoder codes at the source's rate when
//                  the bit rate's rate range holds it and it is standard,
//                  else it converts the source to a standard rate of the
//                  range (the nearest for a rate within it)
//   --adif         a .aac stream with one ADIF header instead of ADTS
//   --crc          ADTS headers with their CRC word
// The input is 16-bit PCM or 32-bit float WAV of 1 to 12 channels, with a
// plain or an extensible format chunk, read a block at a time. Without
// --channels or --mode the source's speakers choose the mode: the
// configuration with the most of them at their own place (an LFE for its
// LFE), of those the fewest channels, each speaker it lacks at the nearest it
// has (quad: five channels, the centre silent; 6.0: five, its back centre in
// both surrounds), stderr saying where they went; a source whose mask does
// not name every channel (7 and 9 to 12 channels without a mask) codes in as
// many channels: the configuration of its count where each channel has a
// place there but the LFE (a preset's parametric stereo stays, for a mono
// source too: its one channel feeds both), else single channels of its
// count in its order (6, 8 and 12: modes 18, 19, 20); 7, 9, 10 and 11 are
// refused. A mix that would sum past full scale in a channel (6.0's back
// centre in the surrounds at -3 dB, as a mix into fewer channels) is
// lowered as a whole until none does.
// Without --bitrate, more channels than the preset's get its bitrate per
// channel (up to the most they take at the rate coded, stderr saying so:
// the largest frame, six channels' worth, caps 7 to 12 channels), and a
// mono source at a stereo preset is coded at the rate and bit rate nearest
// to the preset's that one channel has (stderr says which). A
// mono source feeds every channel of a multichannel setting; a multichannel
// source is mixed down by speaker for fewer channels (to stereo: left-side
// speakers left, right-side right, centres in both 3 dB down, the LFE left
// out; to mono the mean but the LFE).
// Exit status (toolstatus.h, the same table for every tool): 0 written,
// 1 usage, 2 input or settings refused (stderr says which rule and what would
// work), 3 the WAV ends early: its data chunk runs past the end of the file
// (what it holds is encoded and written), 4 output refused or not written,
// 5 the encoder failed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <ctime>
#include <string>
#include <vector>

#include "audiofilewriter.h"
#include "factories.h"
#include "fileio.h"
#include "filestream.h"
#include "mp4enc.h"
#include "mp4encunits.h"
#include "textencoding.h"
#include "toolfiles.h"
#include "toolruns.h"
#include "toolmain.h"
#include "toolspeakers.h"
#include "toolstatus.h"
#include "toolwav.h"

namespace {

// The encoder settings of the fifteen render presets, in template order: the
// values the plug-in's preset table hands its compressor.
struct PresetSettings {
  int32_t sampleRate, bitRate, objectType, channelMode, quality, erOption, sbrSignalling;
};

// How the stream leaves the encoder.
struct Output {
  int32_t transport = 0;  // 0 MP4 access units, 1 ADIF, 2 ADTS
  int32_t crc = 0;
  int32_t codedRate = 0;  // the rate to code at; 0: the encoder's choice
  bool mixDown = false;   // channels asked for (--channels, --mode): fewer than the WAV's are a mix
};
const PresetSettings kPresets[] = {
    {44100, 128000, 2, 2, 1, 0, 1}, {44100, 256000, 2, 2, 1, 0, 1}, {44100, 192000, 2, 2, 1, 0, 1},
    {44100, 160000, 2, 2, 1, 0, 1}, {44100, 128000, 2, 2, 1, 0, 1}, {44100, 96000, 2, 2, 1, 0, 1},
    {32000, 64000, 2, 2, 1, 0, 1},  {22050, 32000, 2, 2, 1, 0, 1},  {32000, 32000, 2, 1, 1, 0, 1},
    {44100, 96000, 5, 2, 1, 0, 1},  {44100, 64000, 5, 2, 1, 0, 1},  {44100, 48000, 5, 2, 1, 0, 1},
    {44100, 48000, 29, 64, 1, 0, 1}, {44100, 32000, 29, 64, 1, 0, 1}, {44100, 32000, 5, 2, 1, 0, 1},
};
const int kPresetCount = int(sizeof kPresets / sizeof kPresets[0]);

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// The most channels an encoder channel mode takes (modes 20 and 24: twelve
// single-channel or six pair elements).
const int kMaxWavChannels = 12;

// A WAV file's samples, read a block at a time: 16-bit PCM or 32-bit float
// (toolwav::ReadLayout reads its chunks, as the host's render does). The
// samples are those of the data chunk that the file holds; a data chunk that
// claims more than the file holds "ends early", as does a read that fails.
class WavReader {
 public:
  const char* Open(const std::wstring& path) {
    if (in_.open(path.c_str(), 65536, fileutil::kGenericRead, fileutil::kFileShareRead, nullptr,
                 fileutil::kOpenExisting, fileutil::kFlagsSequentialScan, nullptr) == fileutil::InvalidFileHandle())
      return "cannot read the input";
    in_.seekg(0, std::ios_base::end);
    const int64_t size = in_ ? int64_t(in_.tellg()) : -1;
    if (size < 0) return "cannot read the input";
    toolwav::Layout layout;
    const char* why = toolwav::ReadLayout(
        uint64_t(size), [this](uint64_t pos, void* to, size_t count) { return ReadAt(pos, to, count); }, &layout);
    if (why) return why;
    if (layout.channels > kMaxWavChannels) return "more than 12 channels";
    layout_ = layout;
    channels_ = layout.channels;
    rate_ = layout.rate;
    bits_ = layout.bits;
    float_ = layout.formatTag == 3;
    endsEarly_ = layout.endsEarly;
    frames_ = layout.frames;
    in_.clear();
    in_.seekg(std::streamoff(layout.dataAt));
    return in_ ? nullptr : "cannot read the input";
  }

  int Channels() const { return channels_; }
  int Rate() const { return rate_; }
  // The format and data chunks as read (the speakers of the channels).
  const toolwav::Layout& Layout() const { return layout_; }
  // Float samples that were no numbers, taken as silence: how many, and the
  // first's frame and channel.
  uint64_t NonFinite() const { return nonFinite_; }
  uint64_t FirstNonFiniteFrame() const { return firstNonFinite_ / uint64_t(channels_); }
  int FirstNonFiniteChannel() const { return 1 + int(firstNonFinite_ % uint64_t(channels_)); }  // from 1
  // Sample frames the file holds.
  uint64_t Frames() const { return frames_; }
  bool EndsEarly() const { return endsEarly_; }

  // Up to `frames` interleaved sample frames into out (full scale 1.0);
  // returns the frames read. A read error ends the samples early.
  size_t Read(float* out, size_t frames) {
    frames = size_t(std::min<uint64_t>(frames, frames_ - done_));
    const size_t samples = frames * size_t(channels_);
    const size_t width = size_t(bits_ / 8);
    raw_.resize(samples * width);
    const size_t got = Take(raw_.data(), raw_.size()) / (width * size_t(channels_));
    if (got < frames) {
      endsEarly_ = true;
      frames_ = done_ + got;
    }
    const size_t n = got * size_t(channels_);
    if (float_) {
      std::memcpy(out, raw_.data(), n * 4);
      size_t first = 0;
      const size_t bad = toolwav::SilenceNonFinite(out, n, &first);
      if (bad && nonFinite_ == 0) firstNonFinite_ = done_ * uint64_t(channels_) + first;
      nonFinite_ += bad;
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = float(int16_t(le16(&raw_[2 * i]))) / 32768.0f;
    }
    done_ += got;
    return got;
  }

 private:
  // Reads up to count bytes at pos; returns those read.
  size_t ReadAt(uint64_t pos, void* to, size_t count) {
    in_.clear();
    in_.seekg(std::streamoff(pos));
    return Take(to, count);
  }
  // Reads up to count bytes from the position; returns those read.
  size_t Take(void* to, size_t count) {
    in_.read(static_cast<char*>(to), std::streamsize(count));
    return size_t(in_.gcount());
  }

  fileutil::ifstream in_;
  toolwav::Layout layout_;
  uint64_t nonFinite_ = 0, firstNonFinite_ = 0;
  int channels_ = 0, rate_ = 0, bits_ = 0;
  bool float_ = false;
  bool endsEarly_ = false;
  uint64_t frames_ = 0, done_ = 0;
  std::vector<uint8_t> raw_;
};

// One sample frame of the source (in WAV order) into the encoder's channels
// where no speakers place it (the mix by speakers, toolspeakers::MixFor,
// takes every source of two or more channels into a channel configuration):
// a mono source feeds every channel; the program-configuration modes take
// the channels in the WAV's order, fewer as the mean of all, more repeating
// them.
void mixFrame(const float* s, int from, float* d, int to) {
  if (from == 1) {
    for (int k = 0; k < to; ++k) d[k] = s[0];
  } else if (from > to) {
    float sum = 0;
    for (int k = 0; k < from; ++k) sum += s[k];
    for (int k = 0; k < to; ++k) d[k] = sum / float(from);
  } else {
    for (int k = 0; k < to; ++k) d[k] = s[k % from];
  }
}

// The speakers of a stream of n channels by their short names: "FC FL FR".
std::string streamNames(int n) {
  std::string names;
  for (int k = 0; k < n; ++k) names += (k ? " " : "") + toolwav::SpeakerNames(toolspeakers::StreamSpeaker(n, k));
  return names;
}

// Channels that carry bits in a channel mode: the low-frequency channel of
// 5.1 and 7.1 takes few, parametric stereo codes one channel of two.
int codedChannels(int32_t mode) {
  const int32_t n = mp4EncChannelCount(mode);
  if (mode == 64) return 1;
  if (mode == 6 || mode == 7) return int(n) - 1;
  return int(n);
}

// The units of the last encode call that are still to be handed on: where
// each lies in the encoder's output buffer, which the next call overwrites
// only once all of them are taken. A unit is copied into the caller's vector,
// whose room serves the next one, so that encoding allocates nothing a unit:
// a run of hours frees no memory a unit for an allocator to hold on to.
class PendingUnits {
 public:
  // The units to come are those split from `base` (none yet).
  void Reset(const uint8_t* base) {
    base_ = base;
    spans_.clear();
    next_ = 0;
  }
  // mp4EncSplitUnits' queue: a unit of the buffer, [first, last).
  void emplace_back(const uint8_t* first, const uint8_t* last) {
    spans_.push_back({size_t(first - base_), size_t(last - first)});
  }
  bool empty() const { return next_ == spans_.size(); }
  // The next unit's bytes into `unit`.
  void TakeNext(std::vector<uint8_t>* unit) {
    const Span& s = spans_[next_++];
    unit->assign(base_ + s.at, base_ + s.at + s.size);
  }

 private:
  struct Span {
    size_t at, size;
  };
  const uint8_t* base_ = nullptr;
  std::vector<Span> spans_;
  size_t next_ = 0;
};

// The encoder of one preset, as the file writer sees it: it reads the source
// a block at a time as the writer asks for units.
class Encoder : public fileutil::IAudioTrackDescription, public fileutil::IAccessUnitSource {
 public:
  ~Encoder() { mp4EncClose(&enc_); }

  // 0 when the encoder took the settings, else its status; error() says why.
  // `sourceRate` stands in for the WAV's rate when not 0 (a probe of what
  // another source rate would do).
  int Open(const PresetSettings& p, const Output& o, WavReader* wav, int sourceRate = 0) {
    const int rate = sourceRate ? sourceRate : wav->Rate();
    mp4EncConfig c;
    std::memset(&c, 0, sizeof c);
    c.objectType = p.objectType;
    objectType_ = p.objectType;
    c.bitRate = p.bitRate;
    c.qualityMode = p.quality;
    c.channelMode = p.channelMode;
    c.sampleRate = rate;
    c.erOption = p.erOption;
    c.sbrSignalling = p.sbrSignalling;
    channels_ = mp4EncChannelCount(p.channelMode);
    if (channels_ == 0) {
      error_ = "channel mode " + std::to_string(p.channelMode) + " is unknown";
      return kMp4EncBadParameter;
    }
    int32_t block = 0;
    // Opened at the rate it is coded at, so that the settings (the most the
    // largest frame carries among them) are judged at that rate, not at the
    // source's.
    int r = mp4EncOpenAtRate(&enc_, &c, o.codedRate);
    if (r != kMp4EncOk) {
      error_ = mp4EncGetRefusal(enc_);
      return r;
    }
    r = mp4EncSetTransport(enc_, o.transport, o.crc);
    // The channel configurations (modes below 16, and parametric stereo's
    // pair) hold speakers: a source of two or more channels goes into them
    // by its speakers; the all-single and all-pair modes take the channels in
    // the WAV's order.
    mix_.clear();
    if ((p.channelMode < 16 || p.channelMode == 64) && wav->Channels() > 1) {
      const toolspeakers::Mix m =
          toolspeakers::MixFor(wav->Layout(), channels_, o.mixDown && channels_ < wav->Channels());
      if (!m.whole) {
        error_ = "the WAV's " + m.left + " has no place in " + std::to_string(channels_) + " channels (" +
                 streamNames(channels_) + ")" + (m.left == "LFE" ? "; 6 and 8 channels have an LFE" : "");
        return kMp4EncBadParameter;
      }
      mix_ = m.gain;
    }
    if (r == kMp4EncOk) r = mp4EncInit(&enc_, &block);
    if (r == kMp4EncOk) r = mp4EncGetInfo(enc_, &info_);
    if (r == kMp4EncOk && (block <= 0 || block % channels_ != 0)) r = kMp4EncFatal;
    if (r != kMp4EncOk) {
      error_ = mp4EncGetErrorText(r);
      return r;
    }
    block_ = block;
    inputRate_ = rate;
    // The test switch VOG_ENCODER_FAIL=N: the encoder's Nth call fails, as a
    // failure of its own would.
    failAt_ = std::wcstoll(fileutil::Environment(L"VOG_ENCODER_FAIL").c_str(), nullptr, 10);
    wav_ = wav;
    if (wav->Channels() != channels_ || !mix_.empty())
      source_.resize(size_t(block_ / channels_) * size_t(wav->Channels()));
    input_.resize(size_t(block_));
    return kMp4EncOk;
  }

  const std::string& error() const { return error_; }
  // Why encoding stopped: "the encoder failed at access unit 12 (Fatal
  // error)"; empty while it has not failed.
  const std::string& failure() const { return failure_; }
  int Channels() const { return channels_; }
  uint32_t Rate() const { return uint32_t(info_.sampleRate); }
  uint64_t SourceFrames() const { return wav_->Frames(); }

  HRESULT SetProfileLevels(fileutil::ISetInitialObjectDescriptor* iod) override {
    iod->Set(0xFF, 0xFF, uint8_t(info_.profileLevel), 0xFF, 0xFF);
    return S_OK;
  }
  HRESULT FillDecoderConfig(fileutil::ISetElementaryStreamInfo* es) override {
    std::vector<uint8_t> asc(info_.asc->data, info_.asc->data + (info_.asc->bits + 7) / 8);
    const uint32_t bufferBytes = uint32_t(info_.maxBitsPerFrame + 7) / 8;
    return es->Set(0x40, 5, bufferBytes, uint32_t(info_.maxBitRate), uint32_t(info_.bitRate), 0, asc) ? S_OK
                                                                                                      : E_OUTOFMEMORY;
  }

  // One access unit a call: the source in blocks, then the flushed delay.
  HRESULT NextAccessUnit(std::vector<uint8_t>* unit, uint32_t* duration) override {
    unit->clear();
    *duration = 0;
    while (pending_.empty()) {
      if (ended_) return S_FALSE;
      int32_t consumed = 0, next = 0, bytes = 0;
      mp4EncUnits* units = nullptr;
      buffer_.resize(8000);
      // A source in the encoder's channels is read straight into its block.
      const int from = wav_->Channels();
      float* read = from == channels_ && mix_.empty() ? input_.data() : source_.data();
      size_t frames = sourceEnded_ ? 0 : wav_->Read(read, size_t(block_ / channels_));
      if (frames < size_t(block_ / channels_) && !sourceEnded_) {
        // A short source is followed by silence, so that readers present it
        // (at another coded rate, counted with a frame to spare).
        sourceEnded_ = true;
        padding_ = uint64_t(mp4EncShortSourcePadding(mp4EncEditListPriming(objectType_, info_.totalDelay),
                                                     block_ / channels_, int64_t(wav_->Frames())));
        if (padding_ > 0 && inputRate_ != info_.sampleRate) ++padding_;
      }
      if (frames == 0 && padding_ > 0) {
        frames = size_t(std::min<uint64_t>(padding_, uint64_t(block_ / channels_)));
        padding_ -= frames;
        std::fill(read, read + frames * size_t(from), 0.0f);
      }
      int r;
      if (frames > 0) {
        if (!mix_.empty()) {
          for (size_t i = 0; i < frames; ++i) {
            const float* in = &source_[i * size_t(from)];
            for (int k = 0; k < channels_; ++k) {
              const float* g = &mix_[size_t(k) * size_t(from)];
              float sum = 0;
              for (int c = 0; c < from; ++c) sum += g[c] * in[c];
              input_[i * size_t(channels_) + size_t(k)] = sum;
            }
          }
        } else if (from != channels_) {
          for (size_t i = 0; i < frames; ++i)
            mixFrame(&source_[i * size_t(from)], from, &input_[i * size_t(channels_)], channels_);
        }
        const int32_t n = int32_t(frames) * channels_;
        r = mp4EncEncode(enc_, input_.data(), n, &consumed, &next, buffer_.data(), int32_t(buffer_.size()), &bytes,
                         &units);
        if (r == kMp4EncOk && consumed != n) r = kMp4EncFatal;
      } else {
        r = mp4EncEncode(enc_, nullptr, 0, &consumed, &next, buffer_.data(), int32_t(buffer_.size()), &bytes, &units);
        if (r == kMp4EncOk && bytes == 0) ended_ = true;
      }
      if (++calls_ == failAt_) r = kMp4EncFatal;
      pending_.Reset(buffer_.data());
      if (r == kMp4EncOk && (bytes < 0 || bytes > int32_t(buffer_.size()) ||
                             !mp4EncSplitUnits(buffer_.data(), bytes, units, &pending_)))
        r = kMp4EncFatal;
      if (r != kMp4EncOk) {
        failure_ = "the encoder failed at access unit " + std::to_string(units_ + 1) + " (" +
                   mp4EncGetErrorText(r) + ")";
        return E_FAIL;
      }
    }
    pending_.TakeNext(unit);
    *duration = uint32_t(info_.frameLength);
    bytes_ += unit->size();
    ++units_;
    return S_OK;
  }

  // Players start after the encoder's delay and stop at the source's end,
  // as in the plug-in's renders.
  // The track counts at the encoder's rate, and so does the delay skipped
  // (a converter's fraction of a sample rounded there). The source's length
  // is known before its samples are read (the writer asks for it when the
  // last unit is in).
  bool GetPresentation(uint64_t* priming, uint64_t* length) override {
    const int32_t primingSamples = mp4EncEditListPriming(objectType_, mp4EncGetCodedDelay(enc_));
    if (primingSamples <= 0 || inputRate_ <= 0) return false;
    *priming = uint64_t(primingSamples);
    *length = (SourceFrames() * uint64_t(info_.sampleRate) + uint64_t(inputRate_) / 2) / uint64_t(inputRate_);
    return true;
  }
  uint32_t GetMediaTimeUnit() override { return uint32_t(mp4EncMediaTimeUnit(objectType_)); }

  uint64_t Bytes() const { return bytes_; }
  uint64_t Units() const { return units_; }
  int32_t Delay() const { return info_.totalDelay; }
  int32_t FrameLength() const { return info_.frameLength; }
  void SbrRange(int32_t* crossover, int32_t* stop) const { mp4EncGetSbrRange(enc_, crossover, stop); }
  int32_t BitRate() const { return info_.bitRate; }

 private:
  mp4EncHandle enc_ = nullptr;
  mp4EncInfo info_{};
  int channels_ = 0;
  int32_t objectType_ = 0;
  int32_t block_ = 0;
  std::string error_;
  std::string failure_;
  long long failAt_ = 0, calls_ = 0;  // the test switch's call, and the calls made
  int32_t inputRate_ = 0;
  WavReader* wav_ = nullptr;
  std::vector<float> mix_;     // the share of each source channel in each encoder channel; empty: none mixed
  std::vector<float> source_;  // one block in the source's channels
  std::vector<float> input_;   // the block in the encoder's channels
  bool sourceEnded_ = false;
  uint64_t padding_ = 0;  // frames of silence still to follow a short source
  std::vector<uint8_t> buffer_;
  PendingUnits pending_;
  bool ended_ = false;
  uint64_t bytes_ = 0, units_ = 0;
};

const char kUsage[] =
    "usage: aacenc IN.wav OUT.m4a|OUT.aac [options]   encode a 16-bit or float WAV\n"
    "       aacenc --bench IN.wav [options]           encode to nothing and print the speed\n"
    "       aacenc --each LIST                        each line of LIST (arguments split by tabs) run in turn\n"
    "options: --preset N (0-14, default 4)  --aot T  --bitrate B  --channels N (1-6, 8)  --mode M  --rate R\n"
    "         --adif  --crc (for OUT.aac)  -- (the names that follow may begin with '-')\n";

// A command line that cannot run: what is wrong, then the usage.
int usage(const std::string& why) {
  std::fprintf(stderr, "aacenc: %s\n%s", why.c_str(), kUsage);
  return toolstatus::kUsage;
}

bool endsWith(const std::wstring& s, const wchar_t* tail) {
  const size_t n = std::wcslen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (wchar_t(std::towlower(wint_t(s[s.size() - n + i]))) != tail[i]) return false;
  return true;
}

int32_t modeOfChannels(long n) {
  switch (n) {
    case 1: case 2: case 3: case 4: case 5: return int32_t(n);
    case 6: return 6;
    case 8: return 7;
    default: return 0;
  }
}

// The channel mode of `n` single channels (2, 4, 6, 8 and 12: a program
// configuration lists them, in the source's order); 0 for other counts.
int32_t singleChannelsMode(int n) {
  switch (n) {
    case 2: return 16;
    case 4: return 17;
    case 6: return 18;
    case 8: return 19;
    case 12: return 20;
    default: return 0;
  }
}

// Encodes inName into the stream file `path` (written beside it and put in its
// place, or a pipe or device written directly): empty when every unit reached
// it, else why not, and what became of the file (toolfiles::OutputFile), with
// the exit status in `status` (the output's, or the encoder's failure).
std::string writeStream(const std::string& inName, const std::wstring& path, Encoder& enc, int* status) {
  const std::string name = toolfiles::Utf8(path);
  toolfiles::OutputFile out(path);
  FILE* f = out.Open();
  *status = toolstatus::kBadOutput;
  if (!f)
    return "cannot write " + name + ": " + (out.Streamed() ? out.FailureText() : toolfiles::WhyNotCreated(path));
  std::vector<uint8_t> unit;
  uint32_t duration = 0;
  HRESULT hr = S_OK;
  bool written = true;
  while (written && (hr = enc.NextAccessUnit(&unit, &duration)) == S_OK) {
    if (!unit.empty() && std::fwrite(unit.data(), 1, unit.size(), f) != unit.size()) {
      out.Failed();
      written = false;
    }
  }
  if (FAILED(hr) && written) {
    *status = toolstatus::kFailed;
    return out.Abandon("encoding " + inName + " into " + name + " failed: " +
                       (enc.failure().empty() ? toolfiles::ResultText(hr) : enc.failure()));
  }
  if (!written || !out.Close()) return out.Abandon("writing " + name + " failed: " + out.FailureText());
  *status = toolstatus::kDone;
  return std::string();
}

// Why the encoder refused the settings, and what would work. Its open
// names the rule (a bitrate range, a mode, a type); a refusal at its init is
// a combination it does not code, which other settings tried on the encoder
// itself narrow down.
std::string refusal(const Encoder& enc, const PresetSettings& settings, const Output& output, WavReader& wav) {
  if (enc.error() != mp4EncGetErrorText(kMp4EncInit)) return enc.error();
  char text[200];
  const auto opens = [&](const PresetSettings& p, const Output& o) {
    Encoder probe;
    return probe.Open(p, o, &wav) == kMp4EncOk;
  };
  if (output.transport != 0) {
    Output mp4 = output;
    mp4.transport = 0;
    mp4.crc = 0;
    if (opens(settings, mp4)) {
      std::snprintf(text, sizeof text, "object type %d streams carry no ADTS or ADIF header; an MP4 file (.m4a) "
                    "holds them", int(settings.objectType));
      return text;
    }
  }
  // A source rate the encoder does not take at all (the same settings code a
  // source at the preset's rate).
  if (wav.Rate() != settings.sampleRate) {
    Encoder probe;
    if (probe.Open(settings, output, &wav, settings.sampleRate) == kMp4EncOk) {
      std::snprintf(text, sizeof text, "a source at %d Hz is not coded (the same settings code a %d Hz source)",
                    wav.Rate(), int(settings.sampleRate));
      return text;
    }
  }
  const int count = int(mp4EncChannelCount(settings.channelMode));
  std::snprintf(text, sizeof text, "object type %d is not coded with %d channel%s (channel mode %d)",
                int(settings.objectType), count, count == 1 ? "" : "s", int(settings.channelMode));
  std::string why = text;
  PresetSettings lc = settings;
  lc.objectType = 2;
  if (settings.objectType != 2 && opens(lc, output)) why += "; AAC-LC (--aot 2) codes them";
  return why;
}

// A mono source at a preset of two channels, coded in one channel: at the
// rate the preset gives a stereo source of the WAV's rate (or the rate asked
// for, `asked`) and at the preset's
// bit rate where one channel has them; else at that rate and the nearest bit
// rate one channel codes it at (the most one channel takes, or a little less
// where the preset's bit rate would code one channel at another rate); else,
// where no bit rate of one channel codes that rate, at the nearest bit rate
// one channel takes and the rate the encoder picks for it. Says so when the
// rate or the bit rate differs from the preset's.
void monoChoice(int preset, int32_t presetMode, int32_t asked, WavReader& wav, PresetSettings* settings,
                Output* output) {
  if (wav.Channels() != 1 || settings->channelMode != 1 || mp4EncChannelCount(presetMode) != 2) return;
  int32_t lo = 0, hi = 0, minRate = 0, maxRate = 0, defRate = 0;
  if (mp4EncBitrateRange(1, settings->objectType, &lo, &hi) != kMp4EncOk || hi <= 0 ||
      mp4EncGetRateRange(settings->bitRate, presetMode, settings->objectType, settings->quality, &minRate, &maxRate,
                         &defRate) != kMp4EncOk)
    return;  // settings the encoder refuses, and says why
  const int32_t rate = asked ? asked : mp4EncSelectRate(wav.Rate(), minRate, defRate, maxRate, settings->quality);
  // The rate, named by where it came from.
  const std::string rateWords = (asked ? "--rate's " : "the preset's ") + std::to_string(rate) + " Hz";
  const int32_t presetBitRate = settings->bitRate;
  const int32_t forRate = mp4EncNearestBitrateForRate(1, settings->objectType, rate, presetBitRate);
  settings->bitRate = forRate ? forRate : std::max(lo, std::min(hi, presetBitRate));
  output->codedRate = forRate ? rate : 0;
  // What one channel at that bit rate codes at unasked.
  int32_t monoRate = rate;
  if (mp4EncGetRateRange(settings->bitRate, 1, settings->objectType, settings->quality, &minRate, &maxRate, &defRate) ==
      kMp4EncOk)
    monoRate = mp4EncSelectRate(wav.Rate(), minRate, defRate, maxRate, settings->quality);
  const int32_t coded = forRate ? rate : monoRate;
  if (settings->bitRate != presetBitRate || coded != rate)
    std::fprintf(stderr,
                 "aacenc: a mono source at preset %d: one channel at %d Hz and %d bit/s, the nearest one channel has "
                 "to %s and %d bit/s\n",
                 preset, int(coded), int(settings->bitRate), rateWords.c_str(), int(presetBitRate));
  else if (monoRate != rate)
    std::fprintf(stderr, "aacenc: a mono source at preset %d: one channel at %s (%d bit/s alone would "
                         "code it at %d Hz)\n", preset, rateWords.c_str(), int(settings->bitRate), int(monoRate));
}

// --rate R: the stream is coded at R, the encoder's converter taking a source
// at another rate there. The settings' bit rate (the preset's, or as adapted
// to the WAV) codes R when its rate row holds R; else, without --bitrate, the
// nearest bit rate that codes R is taken and stderr says so. Empty when the
// settings code R, or when the encoder is to refuse their bit rate itself:
// one outside the mode's range, or past what the largest frame carries at R,
// which it refuses naming the least or the most that codes R (from the same
// bit rates that code R as named here). Else why not: no bit rate codes R,
// or a --bitrate whose row does not hold R, with the bit rates that code R.
std::string rateChoice(int preset, bool bitRateGiven, int32_t rate, PresetSettings* s, Output* output) {
  output->codedRate = rate;
  int32_t lo = 0, hi = 0, minRate = 0, maxRate = 0, defRate = 0;
  if (mp4EncBitrateRange(s->channelMode, s->objectType, &lo, &hi) != kMp4EncOk || hi <= 0) return std::string();
  const bool ranged = s->bitRate >= lo && s->bitRate <= hi &&
                      mp4EncGetRateRange(s->bitRate, s->channelMode, s->objectType, s->quality, &minRate, &maxRate,
                                         &defRate) == kMp4EncOk;
  if (ranged && rate >= minRate && rate <= maxRate) return std::string();
  const int32_t kSpans = 4;
  int32_t from[kSpans], to[kSpans];
  const int32_t spans = std::min(kSpans, mp4EncBitratesForRate(s->channelMode, s->objectType, rate, from, to, kSpans));
  const int count = int(mp4EncChannelCount(s->channelMode));
  const std::string what = std::to_string(count) + (count == 1 ? " channel" : " channels") + " of object type " +
                           std::to_string(s->objectType);
  const std::string codes =
      !ranged ? std::string()
              : std::to_string(s->bitRate) + " bit/s codes " +
                    (minRate == maxRate ? std::to_string(minRate) + " Hz only"
                                        : std::to_string(minRate) + " to " + std::to_string(maxRate) + " Hz");
  if (spans == 0)
    return "--rate " + std::to_string(rate) + ": no bit rate codes " + what + " at that rate" +
           (ranged ? "; " + codes : std::string());
  if (!ranged) return std::string();
  std::string bitRates;
  for (int32_t i = 0; i < spans; ++i)
    bitRates += (i == 0 ? "" : i + 1 == spans ? " or " : ", ") + std::to_string(from[i]) + " to " +
                std::to_string(to[i]);
  bitRates += " bit/s";
  if (bitRateGiven)
    return "--rate " + std::to_string(rate) + " is coded at " + bitRates + " (" + what + "); " + codes;
  const int32_t nearest = mp4EncNearestBitrateForRate(s->channelMode, s->objectType, rate, s->bitRate);
  std::fprintf(stderr, "aacenc: --rate %d at preset %d: %d bit/s, the nearest to %d that codes %d Hz (%s do; %s)\n",
               int(rate), preset, int(nearest), int(s->bitRate), int(rate), bitRates.c_str(), codes.c_str());
  s->bitRate = nearest;
  return std::string();
}

// The rate written, named on stderr whenever it is not the WAV's: --rate's,
// the nearest standard rate for a WAV at a rate no stream names (44101 Hz),
// or the encoder's choice where the bit rate's rate range does not hold the
// WAV's rate (of that range's standard rates, the one sharing the largest
// common divisor with the WAV's rate, the simplest ratio for the converter;
// of two alike, the nearer: 11025 Hz at 32 to 48 kHz becomes 44100 Hz,
// 64000 Hz becomes 32000 Hz).
void sayRateConverted(const PresetSettings& s, bool rateGiven, int wavRate, int32_t coded) {
  if (coded == wavRate || coded <= 0) return;
  int32_t minRate = 0, maxRate = 0, defRate = 0;
  const bool rowKnown = !rateGiven && mp4EncGetRateRange(s.bitRate, s.channelMode, s.objectType, s.quality,
                                                          &minRate, &maxRate, &defRate) == kMp4EncOk &&
                        coded >= minRate && coded <= maxRate;
  const bool ranged = rowKnown && (wavRate < minRate || wavRate > maxRate);
  std::string why;
  if (rateGiven)
    why = ", the rate asked for";
  else if (rowKnown && !ranged && mp4EncSelectRate(wavRate, 8000, 8000, 96000, 1) != wavRate)
    why = ": a stream names standard rates only, and of those " + std::to_string(coded) + " Hz is the nearest";
  else if (ranged)
    why = ": " + std::to_string(s.bitRate) + " bit/s codes " +
          (minRate == maxRate ? std::to_string(minRate) + " Hz only"
                              : std::to_string(minRate) + " to " + std::to_string(maxRate) +
                                    " Hz, and of the standard rates there " + std::to_string(coded) +
                                    " Hz is in the simplest ratio to the WAV's");
  std::fprintf(stderr, "aacenc: the WAV's %d Hz is converted to %d Hz%s\n", wavRate, int(coded), why.c_str());
}

// Where the WAV's speakers go, on stderr, when not each to its own (a
// configuration of other channels, a speaker mixed into others, the LFE left
// out of a mix, channels silent, the mix lowered to stay within full scale):
// "in.wav: the WAV's speakers FL FR FC BC SL SR are coded in 5 channels (FC FL
// FR BL BR); BC into BL BR at -3 dB; the mix at -4.6 dB so that no channel
// passes full scale". A WAV of channels its mask does not all name, coded in
// single channels of its count (`byCount`), is said to be so.
void saySpeakers(const std::string& inName, WavReader& wav, int32_t channelMode, bool mixDown, bool byCount) {
  if (wav.Channels() < 2) return;
  const std::string channels = toolspeakers::ChannelsText(wav.Layout());
  if (channelMode >= 16 && channelMode != 64) {
    if (byCount)
      std::fprintf(stderr, "aacenc: %s: the WAV's %s are coded in %d single channels (channel mode %d), in the "
                           "WAV's order\n",
                   inName.c_str(), channels.c_str(), int(mp4EncChannelCount(channelMode)),
                   int(channelMode));
    return;
  }
  const int n = int(mp4EncChannelCount(channelMode));
  const toolspeakers::Mix m = toolspeakers::MixFor(wav.Layout(), n, mixDown && n < wav.Channels());
  if (n == wav.Channels() && m.moved.empty() && m.silent.empty() && m.left.empty() && m.own == n) return;
  std::string text = "the WAV's " + channels + (n < wav.Channels() && mixDown ? " are mixed into " : " are coded in ") +
                     std::to_string(n) + (n == 1 ? " channel (" : " channels (") + streamNames(n) + ")";
  if (!m.silent.empty()) text += ", " + m.silent + " silent";
  if (!m.moved.empty()) text += "; " + m.moved;
  if (!m.left.empty()) text += "; " + m.left + " left out";
  if (m.scale < 1.0f) {
    char level[80];
    std::snprintf(level, sizeof level, "; the mix at %.1f dB so that no channel passes full scale",
                  20.0 * std::log10(double(m.scale)));
    text += level;
  }
  std::fprintf(stderr, "aacenc: %s: %s\n", inName.c_str(), text.c_str());
}

// Where the settings the encoder refused came from, as the user can change
// them: the options given, by name and value, then the values a preset set
// (or adapted to the WAV: its bit rate per channel, a mono source's choice),
// then a channel mode the WAV's channel count chose. "--bitrate 1; object
// type 2 and channel mode 2 from preset 4".
std::string origins(const PresetSettings& s, int preset, long aot, long bitrate, long channels, long mode, long rate,
                    int wavChannels) {
  std::vector<std::string> given, fromPreset;
  if (aot >= 0) given.push_back("--aot " + std::to_string(aot));
  else fromPreset.push_back("object type " + std::to_string(s.objectType));
  if (bitrate >= 0) given.push_back("--bitrate " + std::to_string(bitrate));
  else fromPreset.push_back(std::to_string(s.bitRate) + " bit/s");
  std::string fromWav;
  if (channels >= 0) given.push_back("--channels " + std::to_string(channels));
  if (mode >= 0) given.push_back("--mode " + std::to_string(mode));
  const bool modeGiven = mode >= 0 || channels >= 0;
  if (!modeGiven && s.channelMode == kPresets[preset].channelMode) {
    fromPreset.push_back("channel mode " + std::to_string(s.channelMode));
  } else if (!modeGiven) {
    fromWav = "channel mode " + std::to_string(s.channelMode) + " from the WAV's " + std::to_string(wavChannels) +
              " channel" + (wavChannels == 1 ? "" : "s");
  }
  if (rate >= 0) given.push_back("--rate " + std::to_string(rate));
  std::string text;
  const auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
      out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
  };
  const auto add = [&text](const std::string& part) {
    if (!part.empty()) text += (text.empty() ? "" : "; ") + part;
  };
  add(join(given));
  if (!fromPreset.empty()) add(join(fromPreset) + " from preset " + std::to_string(preset));
  add(fromWav);
  return text;
}

int runOne(const std::vector<std::wstring>& args) {
  bool bench = false, adif = false, crc = false;
  int preset = 4;
  long aot = -1, bitrate = -1, channels = -1, mode = -1, rate = -1;
  std::vector<std::wstring> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--") {  // the names that follow may begin with '-'
      files.insert(files.end(), args.begin() + long(i) + 1, args.end());
      break;
    }
    const bool hasValue = i + 1 < args.size();
    const std::string arg = toolfiles::Utf8(args[i]);
    long long v = 0;
    if (toolfiles::IsHelp(args[i])) {
      std::fputs(kUsage, stdout);
      return toolstatus::kDone;
    } else if (args[i] == L"--bench") {
      bench = true;
    } else if (args[i] == L"--adif") {
      adif = true;
    } else if (args[i] == L"--crc") {
      crc = true;
    } else if (args[i] == L"--preset" && hasValue) {
      const std::string range = "presets are numbered 0 to " + std::to_string(kPresetCount - 1);
      const std::string why = toolfiles::ParseOptionNumber(args[i], args[i + 1], 0, kPresetCount - 1, &v,
                                                           range.c_str());
      ++i;
      if (!why.empty()) return usage(why);
      preset = int(v);
    } else if ((args[i] == L"--aot" || args[i] == L"--bitrate" || args[i] == L"--channels" || args[i] == L"--mode" ||
                args[i] == L"--rate") &&
               hasValue) {
      // Each a positive 32-bit number: 0 would leave the choice to the
      // encoder's defaults unseen (a bit rate of 0 is its quality mode's).
      const std::wstring& name = args[i];
      const std::string why = toolfiles::ParseOptionNumber(name, args[i + 1], 1, 0x7FFFFFFF, &v);
      ++i;
      if (!why.empty()) return usage(why);
      if (name == L"--aot") aot = v;
      else if (name == L"--bitrate") bitrate = v;
      else if (name == L"--channels") channels = v;
      else if (name == L"--mode") mode = v;
      else rate = v;
    } else if (args[i].size() > 1 && args[i][0] == L'-') {
      const bool takesValue = arg == "--preset" || arg == "--aot" || arg == "--bitrate" || arg == "--channels" ||
                              arg == "--mode" || arg == "--rate";
      return usage((takesValue ? "option needs a value: " : "unknown option ") + arg);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() > (bench ? 1u : 2u))
    return usage(toolfiles::Utf8(files[bench ? 1 : 2]) + ": one file too many: " +
                 (bench ? "--bench takes one file, the WAV" : "two files are taken, the WAV and the output"));
  if (files.size() != (bench ? 1u : 2u))
    return usage(bench ? "--bench takes one file: the WAV" : "two files are needed: the WAV and the output");
  if (channels >= 0 && modeOfChannels(channels) == 0)
    return usage("--channels " + std::to_string(channels) + ": 1 to 6 or 8 channels are coded (--mode for others)");
  // Both given: the mode codes that many channels (mode 16 two single
  // channels), whichever comes first; a pair that disagrees is refused, not
  // settled by their order.
  if (channels >= 0 && mode >= 0 && mp4EncChannelCount(int32_t(mode)) != channels) {
    const int count = int(mp4EncChannelCount(int32_t(mode)));
    return usage("--channels " + std::to_string(channels) + " and --mode " + std::to_string(mode) + " disagree: " +
                 (count == 0 ? "mode " + std::to_string(mode) + " is no channel mode"
                             : "mode " + std::to_string(mode) + " codes " + std::to_string(count) +
                                   (count == 1 ? " channel" : " channels")) +
                 "; give one of them, or both alike");
  }
  Output output;
  const bool stream = !bench && endsWith(files[1], L".aac");
  if ((adif || crc) && !stream) return usage("--adif and --crc are for an ADTS or ADIF stream (OUT.aac)");
  if (adif && crc) return usage("--adif and --crc do not go together (an ADIF stream has no CRC words)");
  const std::string inName = toolfiles::Utf8(files[0]);
  if (toolfiles::IsStandardStream(files[0])) {
    std::fprintf(stderr, "aacenc: the WAV is read from a file, not from standard input (the reader seeks in it); "
                         "name the file\n");
    return toolstatus::kUsage;
  }
  if (!bench && toolfiles::RefuseStreamedMp4("aacenc", files[1])) return toolstatus::kUsage;
  if (toolfiles::RefuseUnseekableInput("aacenc", files[0])) return toolstatus::kBadInput;
  const std::string unreadable = toolfiles::WhyUnreadable(files[0]);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "aacenc: %s: %s\n", inName.c_str(), unreadable.c_str());
    return toolstatus::kBadInput;
  }
  // An ADTS or ADIF stream is written from its start to its end, which a
  // pipe or a device takes (not "-": that name is no .aac); an MP4 file is
  // written by seeking in it.
  if (!bench && toolfiles::RefuseOutput("aacenc", files[0], files[1],
                                        stream ? toolfiles::Written::kStreamedNamed : toolfiles::Written::kSeeking))
    return toolstatus::kBadOutput;
  output.transport = stream ? (adif ? 1 : 2) : 0;
  output.crc = crc ? 1 : 0;
  WavReader wav;
  if (const char* e = wav.Open(files[0])) {
    std::fprintf(stderr, "aacenc: %s: %s\n", inName.c_str(), e);
    return toolstatus::kBadInput;
  }
  PresetSettings settings = kPresets[preset];
  const int32_t presetMode = settings.channelMode;
  if (aot >= 0) settings.objectType = int32_t(aot);
  if (bitrate >= 0) settings.bitRate = int32_t(bitrate);
  // The channels asked for: a mix may leave out the WAV's LFE (saying so).
  output.mixDown = mode >= 0 || channels >= 0;
  const int presetCount = int(mp4EncChannelCount(presetMode));
  // A source of two or more channels whose speakers all have a place takes
  // the configuration that holds most of them at their own, of those the
  // fewest channels (a quad source five: the centre silent; 6.0 five: its
  // back centre in both surrounds).
  const int held = wav.Channels() >= 2 ? toolspeakers::StreamChannelsFor(wav.Layout()) : 0;
  // A source of two or more channels that its mask does not all name (or
  // of 7 or 9 to 12 channels without one) is coded in as many channels: the
  // configuration of its count where every channel has a place there (the
  // named ones at their speakers, the others in the channels left, never
  // the LFE), else single channels of its count, in its order; 0 where no
  // channel mode codes its count.
  int32_t countMode = 0;
  const bool unnamed = wav.Channels() >= 2 && held == 0;
  if (unnamed) {
    const int n = wav.Channels();
    countMode = modeOfChannels(n) != 0 && toolspeakers::MixFor(wav.Layout(), n, false).whole ? modeOfChannels(n)
                                                                                              : singleChannelsMode(n);
  }
  bool byCount = false;
  if (mode >= 0) {
    settings.channelMode = int32_t(mode);
  } else if (channels >= 0) {
    // Two channels at a parametric-stereo preset stay parametric stereo.
    settings.channelMode = channels == 2 && presetMode == 64 && settings.objectType == 29
                               ? presetMode
                               : modeOfChannels(channels);
  } else if (wav.Channels() != presetCount || (held != 0 && held != presetCount) ||
             (unnamed && countMode != modeOfChannels(wav.Channels()))) {
    // The source's speakers (else its channel count) choose the mode.
    settings.channelMode = held ? modeOfChannels(held) : unnamed ? countMode : modeOfChannels(wav.Channels());
    byCount = unnamed;
    if (settings.channelMode == 0) {
      std::fprintf(stderr,
                   "aacenc: %s: the WAV's %s would be coded in as many channels (its mask does not name them "
                   "all), and no channel mode codes %d (1-6, 8 and 12 channels have one); --channels N mixes them "
                   "into N, --mode M codes them in mode M\n",
                   inName.c_str(), toolspeakers::ChannelsText(wav.Layout()).c_str(), wav.Channels());
      return toolstatus::kBadInput;
    }
  }
  // A mono source at a parametric-stereo preset feeds both channels: the
  // core codes the one channel, as it would code the mix of two, and the
  // stereo parameters say the channels are alike, so the file is the
  // preset's HE-AAC v2 and decodes to the source in both channels.
  if (mode < 0 && channels < 0 && wav.Channels() == 1 && presetMode == 64 && settings.objectType == 29) {
    settings.channelMode = presetMode;
    std::fprintf(stderr, "aacenc: a mono source at preset %d: HE-AAC v2, its one channel coded as the core of "
                         "parametric stereo with both channels alike\n", preset);
  }
  // More channels than the preset's: its bitrate per coded channel, within
  // what the encoder takes for them: the mode's range, and at most what the
  // largest frame carries at the rate the WAV is coded at (--rate's), which
  // stderr names.
  if (bitrate < 0 && codedChannels(settings.channelMode) > codedChannels(presetMode)) {
    int64_t grown = int64_t(settings.bitRate) * codedChannels(settings.channelMode) / codedChannels(presetMode);
    int32_t lo = 0, hi = 0;
    if (mp4EncBitrateRange(settings.channelMode, settings.objectType, &lo, &hi) == kMp4EncOk && hi > 0) {
      grown = std::max<int64_t>(lo, std::min<int64_t>(hi, grown));
      const int32_t highest = mp4EncHighestBitrateFor(settings.channelMode, settings.objectType, settings.quality,
                                                      wav.Rate(), rate > 0 ? int32_t(rate) : 0, int32_t(grown));
      if (highest >= lo && highest < grown) {
        // The rate it is coded at: --rate's, else the encoder's choice.
        int32_t coded = rate > 0 ? int32_t(rate) : wav.Rate(), minRate = 0, maxRate = 0, defRate = 0;
        if (rate <= 0 && mp4EncGetRateRange(highest, settings.channelMode, settings.objectType, settings.quality,
                                            &minRate, &maxRate, &defRate) == kMp4EncOk)
          coded = mp4EncSelectRate(wav.Rate(), minRate, defRate, maxRate, settings.quality);
        const int n = int(mp4EncChannelCount(settings.channelMode));
        std::fprintf(stderr,
                     "aacenc: %s: preset %d for %d channels: %d bit/s, the most %d channels take at %d Hz (the "
                     "preset's bit rate per channel would make %lld)\n",
                     inName.c_str(), preset, n, int(highest), n, int(coded), static_cast<long long>(grown));
        grown = highest;
      }
    }
    settings.bitRate = int32_t(grown);
  }
  if (bitrate < 0 && mode < 0 && channels < 0)
    monoChoice(preset, presetMode, rate > 0 ? int32_t(rate) : 0, wav, &settings, &output);
  if (rate > 0) {
    const std::string why = rateChoice(preset, bitrate >= 0, int32_t(rate), &settings, &output);
    if (!why.empty()) {
      std::fprintf(stderr, "aacenc: %s: the encoder refused the settings (%s): %s\n", inName.c_str(),
                   origins(settings, preset, aot, bitrate, channels, mode, rate, wav.Channels()).c_str(), why.c_str());
      return toolstatus::kBadInput;
    }
  }
  Encoder enc;
  if (enc.Open(settings, output, &wav) != kMp4EncOk) {
    std::fprintf(stderr, "aacenc: %s: the encoder refused the settings (%s): %s\n", inName.c_str(),
                 origins(settings, preset, aot, bitrate, channels, mode, rate, wav.Channels()).c_str(),
                 refusal(enc, settings, output, wav).c_str());
    return toolstatus::kBadInput;
  }
  const double seconds = double(enc.SourceFrames()) / wav.Rate();
  saySpeakers(inName, wav, settings.channelMode, output.mixDown, byCount);
  sayRateConverted(settings, rate > 0, wav.Rate(), int32_t(enc.Rate()));
  if (wav.Layout().toEnd)
    std::fprintf(stderr, "aacenc: %s: %s\n", inName.c_str(), toolwav::ToEndText(wav.Layout(), seconds).c_str());
  int status = toolstatus::kDone;
  if (bench) {
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> unit;
    uint32_t duration = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK) hr = enc.NextAccessUnit(&unit, &duration);
    const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (FAILED(hr)) {
      std::fprintf(stderr, "aacenc: encoding %s failed: %s\n", inName.c_str(),
                   enc.failure().empty() ? "the encoder failed" : enc.failure().c_str());
      return toolstatus::kFailed;
    }
    std::printf("preset %d: %.3f audio seconds, %.3f s CPU, %.3f s wall, %.1f x real time, %.1f kbit/s\n", preset,
                seconds, cpu, wall, cpu > 0 ? seconds / cpu : 0.0,
                seconds > 0 ? enc.Bytes() * 8.0 / seconds / 1000.0 : 0.0);
  } else if (stream) {
    int written = toolstatus::kDone;
    const std::string why = writeStream(inName, files[1], enc, &written);
    if (!why.empty()) {
      std::fprintf(stderr, "aacenc: %s\n", why.c_str());
      return written;
    }
    std::fprintf(stderr, "aacenc: %s stream, %.3f s, %llu units, %d Hz, %d bit/s, %d channel(s)\n",
                 adif ? "ADIF" : "ADTS", seconds, static_cast<unsigned long long>(enc.Units()), int(enc.Rate()),
                 int(enc.BitRate()), enc.Channels());
  } else {
    // The file is written beside OUT and takes its place once complete: a
    // failed or killed run leaves OUT as it was.
    toolfiles::OutputFile out(files[1]);
    fileutil::BoxList boxes;
    HRESULT hr = fileutil::BuildAudioFileTree(boxes, uint16_t(enc.Channels()), enc.Rate(), &enc);
    // Files of the iTunes family also carry the presentation as the gapless
    // comment those players read, as the plug-in's renders do.
    const bool itunes = endsWith(files[1], L".m4a") || endsWith(files[1], L".m4b") || endsWith(files[1], L".m4v") ||
                        endsWith(files[1], L".m4p");
    if (SUCCEEDED(hr) && !out.Create()) {
      std::fprintf(stderr, "aacenc: %s\n",
                   out.Abandon("cannot write " + toolfiles::Utf8(files[1]) + ": " + out.FailureText()).c_str());
      fileutil::DeleteBoxes(boxes);
      return toolstatus::kBadOutput;
    }
    std::wstring refused;
    if (SUCCEEDED(hr))
      hr = fileutil::WriteAudioFile(out.WritePath().c_str(), boxes, enc,
                                    itunes ? fileutil::GaplessComment::kWrite : fileutil::GaplessComment::kNone,
                                    &refused);
    fileutil::DeleteBoxes(boxes);
    if (SUCCEEDED(hr) && !out.Place()) {
      std::fprintf(stderr, "aacenc: %s\n",
                   out.Abandon("writing " + toolfiles::Utf8(files[1]) + " failed: " + out.FailureText()).c_str());
      return toolstatus::kBadOutput;
    }
    if (FAILED(hr) && !enc.failure().empty()) {
      // The encoder's failure, not the file's.
      std::fprintf(stderr, "aacenc: %s\n",
                   out.Abandon("encoding " + inName + " into " + toolfiles::Utf8(files[1]) + " failed: " +
                               enc.failure()).c_str());
      return toolstatus::kFailed;
    }
    if (FAILED(hr)) {
      const std::string why = "writing " + toolfiles::Utf8(files[1]) + " failed: " +
                              (!refused.empty() ? toolfiles::Utf8(refused)
                               : hr == E_FAIL   ? toolfiles::WhyNotCreated(files[1])
                                                : toolfiles::ResultText(hr));
      std::fprintf(stderr, "aacenc: %s\n", out.Abandon(why).c_str());
      return hr == E_FAIL ? toolstatus::kBadOutput : toolstatus::OfWriteResult(hr);
    }
    int32_t crossover = 0, stop = 0;
    enc.SbrRange(&crossover, &stop);
    std::fprintf(stderr,
                 "aacenc: preset %d, %.3f s, %llu units, %d Hz, delay %d, sbr %d-%d Hz, %d bit/s, %d channel(s)\n",
                 preset, seconds, static_cast<unsigned long long>(enc.Units()), int(enc.Rate()), enc.Delay(),
                 int(crossover), int(stop),
                 int(enc.BitRate()), enc.Channels());
  }
  if (wav.NonFinite())
    std::fprintf(stderr, "aacenc: %s: %s\n", inName.c_str(),
                 toolwav::NonFiniteText(wav.NonFinite(), double(wav.FirstNonFiniteFrame()) / wav.Rate(),
                                        wav.FirstNonFiniteChannel())
                     .c_str());
  if (wav.EndsEarly()) {
    std::fprintf(stderr, "aacenc: %s: %s\n", inName.c_str(), toolwav::EndsEarlyText(seconds).c_str());
    status = toolstatus::kDamagedInput;
  }
  return status;
}

int run(const std::vector<std::wstring>& args) { return toolruns::RunWithEach("aacenc", args, runOne, usage); }

}  // namespace

VOG_TOOL_MAIN(run)
