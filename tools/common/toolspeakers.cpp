#include "toolspeakers.h"

#include <algorithm>

#include "box.h"
#include "boxreader.h"
#include "configbits.h"
#include "factories.h"
#include "filestream.h"
#include "trackreader.h"

namespace toolspeakers {

namespace {

// Speaker bits of a WAV's channel mask.
enum : uint32_t {
  kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kFLC = 0x40, kFRC = 0x80, kBC = 0x100,
  kSL = 0x200, kSR = 0x400, kTC = 0x800, kTFL = 0x1000, kTFC = 0x2000, kTFR = 0x4000, kTBL = 0x8000,
  kTBC = 0x10000, kTBR = 0x20000
};

// -3 dB: a speaker shared between two channels, or folded into the front.
const float kHalfPower = 0.70710678f;

// The speakers of each stream configuration, in the order the stream holds
// its channels (index: the channel count).
const uint32_t kStreamSpeakers[9][8] = {
    {},
    {kFC},
    {kFL, kFR},
    {kFC, kFL, kFR},
    {kFC, kFL, kFR, kBC},
    {kFC, kFL, kFR, kBL, kBR},
    {kFC, kFL, kFR, kBL, kBR, kLFE},
    {},
    {kFC, kFL, kFR, kSL, kSR, kBL, kBR, kLFE},
};

// One way to place a speaker: into one or two stream speakers at a gain.
struct Choice {
  uint32_t to[2];
  float gain;
};

// The places of a speaker, nearest first: its own, then (for a side or back
// speaker) the other of the two that stand in for each other, then the
// nearest the configuration has. The first whose speakers the stream has is
// taken. An overhead speaker goes where the one beneath it goes.
int ChoicesOf(uint32_t speaker, Choice* c) {
  const float h = kHalfPower;
  switch (speaker) {
    case kFL: case kTFL: c[0] = {{kFL, 0}, 1}; c[1] = {{kFC, 0}, 1}; return 2;
    case kFR: case kTFR: c[0] = {{kFR, 0}, 1}; c[1] = {{kFC, 0}, 1}; return 2;
    case kFC: case kTFC: case kTC: c[0] = {{kFC, 0}, 1}; c[1] = {{kFL, kFR}, h}; return 2;
    case kLFE: c[0] = {{kLFE, 0}, 1}; return 1;
    case kBL: case kTBL: c[0] = {{kBL, 0}, 1}; c[1] = {{kSL, 0}, 1}; c[2] = {{kFL, 0}, h}; return 3;
    case kBR: case kTBR: c[0] = {{kBR, 0}, 1}; c[1] = {{kSR, 0}, 1}; c[2] = {{kFR, 0}, h}; return 3;
    case kSL: c[0] = {{kSL, 0}, 1}; c[1] = {{kBL, 0}, 1}; c[2] = {{kFL, 0}, h}; return 3;
    case kSR: c[0] = {{kSR, 0}, 1}; c[1] = {{kBR, 0}, 1}; c[2] = {{kFR, 0}, h}; return 3;
    case kFLC: c[0] = {{kFL, kFC}, h}; c[1] = {{kFL, 0}, 1}; return 2;
    case kFRC: c[0] = {{kFR, kFC}, h}; c[1] = {{kFR, 0}, 1}; return 2;
    case kBC: case kTBC:
      c[0] = {{kBC, 0}, 1}; c[1] = {{kBL, kBR}, h}; c[2] = {{kSL, kSR}, h}; c[3] = {{kFL, kFR}, h}; return 4;
    default: return 0;
  }
}

// The speaker a side or back speaker stands in for (its second choice).
uint32_t StandIn(uint32_t speaker) {
  switch (speaker) {
    case kBL: return kSL;
    case kBR: return kSR;
    case kSL: return kBL;
    case kSR: return kBR;
    default: return 0;
  }
}

// The short names of one speaker bit or of several.
std::string Names(uint32_t mask) { return toolwav::SpeakerNames(mask); }

void Append(std::string* list, const std::string& item, const char* separator) {
  if (item.empty()) return;
  if (!list->empty()) *list += separator;
  *list += item;
}

}  // namespace

uint32_t StreamSpeaker(int streamChannels, int k) {
  if (streamChannels < 1 || streamChannels > 8 || streamChannels == 7 || k < 0 || k >= streamChannels) return 0;
  return kStreamSpeakers[streamChannels][k];
}

Mix MixFor(const toolwav::Layout& layout, int streamChannels, bool downmix) {
  Mix m;
  m.streamChannels = streamChannels;
  m.wavChannels = layout.channels;
  const int n = streamChannels, w = layout.channels;
  if (n < 1 || n > 8 || n == 7 || w < 1) return m;
  m.gain.assign(size_t(n) * size_t(w), 0.0f);
  // The WAV's speaker of each channel, in the order of the mask's bits (0: a
  // channel past the mask's speakers).
  std::vector<uint32_t> wav(size_t(w), 0);
  const uint32_t mask = toolwav::SpeakerMask(layout);
  for (int bit = 0, c = 0; bit < 32 && c < w; ++bit)
    if (mask & (1u << bit)) wav[size_t(c++)] = 1u << bit;
  const auto streamIndex = [&](uint32_t speaker) {
    for (int k = 0; k < n; ++k)
      if (kStreamSpeakers[n][k] == speaker) return k;
    return -1;
  };
  std::vector<bool> fed(size_t(n), false);
  m.whole = true;
  if (n == 1) {
    // The mean of the channels but the low-frequency one.
    int count = 0;
    for (int c = 0; c < w; ++c) count += wav[size_t(c)] != kLFE;
    for (int c = 0; c < w; ++c)
      if (wav[size_t(c)] != kLFE) m.gain[size_t(c)] = 1.0f / float(count);
      else Append(&m.left, "LFE", " ");
    m.whole = downmix || m.left.empty();
    m.own = w == 1 && wav[0] == kFC;
    return m;
  }
  // Which WAV speakers the stream has a place of their own for: a stand-in
  // counts as the speaker's own where the WAV does not have that speaker too.
  std::vector<bool> placed(size_t(w), false);
  for (int c = 0; c < w; ++c) {
    const uint32_t s = wav[size_t(c)];
    Choice choices[4];
    const int count = s ? ChoicesOf(s, choices) : 0;
    for (int i = 0; i < count && !placed[size_t(c)]; ++i) {
      const Choice& ch = choices[i];
      const int k0 = streamIndex(ch.to[0]), k1 = ch.to[1] ? streamIndex(ch.to[1]) : -2;
      if (k0 < 0 || k1 == -1) continue;
      placed[size_t(c)] = true;
      m.gain[size_t(k0) * size_t(w) + size_t(c)] = ch.gain;
      fed[size_t(k0)] = true;
      if (k1 >= 0) {
        m.gain[size_t(k1) * size_t(w) + size_t(c)] = ch.gain;
        fed[size_t(k1)] = true;
      }
      const bool standIn = ch.to[0] == StandIn(s) && !(mask & ch.to[0]);
      if (ch.to[0] == s || standIn) {
        ++m.own;
      } else {
        std::string where = "into " + Names(ch.to[0] | ch.to[1]);
        if (ch.gain < 1.0f) where += " at -3 dB";
        Append(&m.moved, Names(s) + " " + where, ", ");
      }
    }
    if (s && !placed[size_t(c)]) {
      Append(&m.left, Names(s), " ");
      if (!(s == kLFE && downmix)) m.whole = false;
    }
  }
  // Channels past the mask's speakers: into the stream channels nothing
  // feeds, but the LFE, in their order; in a mix, once none is left, into
  // every channel but the LFE alike.
  int full = 0;
  for (int k = 0; k < n; ++k) full += kStreamSpeakers[n][k] != kLFE;
  for (int c = 0, k = 0; c < w; ++c) {
    if (wav[size_t(c)]) continue;
    while (k < n && (fed[size_t(k)] || kStreamSpeakers[n][k] == kLFE)) ++k;
    if (k < n) {
      m.gain[size_t(k) * size_t(w) + size_t(c)] = 1.0f;
      fed[size_t(k)] = true;
    } else if (downmix) {
      for (int j = 0; j < n; ++j)
        if (kStreamSpeakers[n][j] != kLFE) m.gain[size_t(j) * size_t(w) + size_t(c)] = 1.0f / float(full);
      Append(&m.moved, "channel " + std::to_string(c + 1) + " into all", ", ");
    } else {
      Append(&m.left, "channel " + std::to_string(c + 1), " ");
      m.whole = false;
    }
  }
  for (int k = 0; k < n; ++k)
    if (!fed[size_t(k)]) Append(&m.silent, Names(kStreamSpeakers[n][k]), " ");
  // One scale for the whole mix, placing or mixing down: no stream channel
  // sums past full scale, even when all its sources peak together.
  float most = 0;
  for (int k = 0; k < n; ++k) {
    float sum = 0;
    for (int c = 0; c < w; ++c) sum += m.gain[size_t(k) * size_t(w) + size_t(c)];
    most = std::max(most, sum);
  }
  if (most > 1.0f) {
    m.scale = 1.0f / most;
    for (float& g : m.gain) g *= m.scale;
  }
  return m;
}

int StreamChannelsFor(const toolwav::Layout& layout) {
  static const int kCounts[] = {1, 2, 3, 4, 5, 6, 8};
  // Channels past the mask's speakers have no place of their own.
  if (!AllNamed(layout)) return 0;
  int best = 0, bestOwn = -1;
  for (const int n : kCounts) {
    const Mix m = MixFor(layout, n, false);
    if (m.whole && m.own > bestOwn) best = n, bestOwn = m.own;
  }
  return best;
}

namespace {

// How many speakers the WAV's mask (else its count's usual layout) names.
int NamedCount(const toolwav::Layout& layout) {
  const uint32_t mask = toolwav::SpeakerMask(layout);
  int speakers = 0;
  for (int bit = 0; bit < 32; ++bit) speakers += (mask >> bit) & 1;
  return std::min(speakers, layout.channels);
}

}  // namespace

bool AllNamed(const toolwav::Layout& layout) { return NamedCount(layout) >= layout.channels; }

std::string ChannelsText(const toolwav::Layout& layout) {
  const int named = NamedCount(layout), w = layout.channels;
  if (named == 0) return std::to_string(w) + (w == 1 ? " channel" : " channels") + " (no channel mask)";
  // The speakers of the channels the mask names: its first bits.
  const uint32_t mask = toolwav::SpeakerMask(layout);
  uint32_t used = 0;
  for (int bit = 0, c = 0; bit < 32 && c < named; ++bit)
    if (mask & (1u << bit)) used |= 1u << bit, ++c;
  std::string text = "speakers " + Names(used);
  if (named == w) return text;
  text += named + 1 == w ? " and channel " + std::to_string(w)
                         : " and channels " + std::to_string(named + 1) + " to " + std::to_string(w);
  return text + " (no speaker in its mask)";
}

namespace {

using fileutil::ConfigBits;

// The object types whose configuration goes on with the general audio
// fields (and a program config element under channel configuration 0).
bool IsGeneralAudio(uint32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

// The channels of configurations 1-7 (by its number).
const int kConfigChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

// Where the decoder delivers each channel of configurations 1-7: decoded
// channel k is the configuration's channel kDecodedOrder[c][k], counted in
// the order its elements hold them (kStreamSpeakers). It gives the fronts
// before the centre (3-6), and the LFE after it (6); under 7 it gives the
// second pair (the side pair) first and the first pair (the fronts) last.
const int kDecodedOrder[8][8] = {
    {}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 3}, {1, 2, 0, 3, 4}, {1, 2, 0, 5, 3, 4}, {3, 4, 0, 7, 5, 6, 1, 2}};

// Where a list of a program config element has a single channel that stands
// alone (its channels odd): none (the side), first (the front's centre),
// last (the back's).
enum class Lone { kNone, kFirst, kLast };

// The speakers of one list of a program config element (its elements, true
// for a pair), appended to `out` in the list's order: the lone channel's
// `centre`, and ofPairs[n - 1] for n pairs (a pair element, or two single
// ones in a row); false when the list names none so.
bool ListSpeakers(const std::vector<bool>& isPair, Lone lone, uint32_t centre,
                  const std::vector<std::vector<uint32_t>>& ofPairs, std::vector<uint32_t>* out) {
  size_t first = 0, end = isPair.size();
  int channels = 0;
  for (const bool pair : isPair) channels += pair ? 2 : 1;
  const bool odd = channels % 2 != 0;
  if (odd) {
    if (lone == Lone::kNone || isPair[lone == Lone::kFirst ? 0 : end - 1]) return false;
    if (lone == Lone::kFirst) ++first;
    else --end;
  }
  size_t pairs = 0;
  for (size_t i = first; i < end; ++i, ++pairs) {
    if (isPair[i]) continue;
    if (i + 1 >= end || isPair[i + 1]) return false;
    ++i;
  }
  if (pairs > ofPairs.size()) return false;
  if (odd && lone == Lone::kFirst) out->push_back(centre);
  if (pairs) out->insert(out->end(), ofPairs[pairs - 1].begin(), ofPairs[pairs - 1].end());
  if (odd && lone == Lone::kLast) out->push_back(centre);
  return true;
}

// The speakers of a program config element's channels, in its order (none
// where it names none, or cannot be read).
std::vector<uint32_t> ProgramSpeakers(ConfigBits& b) {
  b.Read(4 + 2 + 4);  // its tag, object type and rate index
  const uint32_t front = b.Read(4), side = b.Read(4), back = b.Read(4), lfe = b.Read(2);
  b.Read(3 + 4);  // the data and coupling elements' counts
  if (b.Read(1)) b.Read(4);  // the mono mixdown's element
  if (b.Read(1)) b.Read(4);  // the stereo mixdown's element
  if (b.Read(1)) b.Read(3);  // the matrix mixdown
  std::vector<bool> lists[3];
  const uint32_t counts[3] = {front, side, back};
  for (int l = 0; l < 3; ++l)
    for (uint32_t e = 0; e < counts[l]; ++e) {
      lists[l].push_back(b.Read(1) != 0);
      b.Read(4);
    }
  std::vector<uint32_t> speakers;
  if (b.over || lfe > 1) return {};
  if (!ListSpeakers(lists[0], Lone::kFirst, kFC, {{kFL, kFR}, {kFLC, kFRC, kFL, kFR}}, &speakers) ||
      !ListSpeakers(lists[1], Lone::kNone, 0, {{kSL, kSR}}, &speakers) ||
      !ListSpeakers(lists[2], Lone::kLast, kBC, {{kBL, kBR}}, &speakers))
    return {};
  if (lfe) speakers.push_back(kLFE);
  return speakers;
}

}  // namespace

Decoded DecodedSpeakers(const std::vector<uint8_t>& config, int channels) {
  Decoded d;
  if (channels <= 2) return d;
  ConfigBits b(config);
  uint32_t type = b.ObjectType(), given = 0;
  b.RateIndex(given);
  const uint32_t configuration = b.Read(4);
  if (type == 5 || type == 29) {
    // Band extension: its rate, then the object type under it.
    b.RateIndex(given);
    type = b.ObjectType();
    if (type == 22) b.Read(4);  // its own channel configuration
  }
  if (b.over) return d;
  // The speakers of the decoded channels, in the decoder's order.
  std::vector<uint32_t> speakers;
  if (configuration >= 1 && configuration <= 7) {
    const int n = kConfigChannels[configuration];
    for (int k = 0; k < n; ++k) speakers.push_back(kStreamSpeakers[n][kDecodedOrder[configuration][k]]);
  } else if (configuration == 0 && IsGeneralAudio(type)) {
    b.Read(1);                   // the frame length flag
    if (b.Read(1)) b.Read(14);   // a core coder's delay
    b.Read(1);                   // the extension flag
    speakers = ProgramSpeakers(b);  // the units carry its elements in its order
  }
  if (int(speakers.size()) != channels) return d;
  uint32_t mask = 0;
  for (const uint32_t s : speakers) {
    if (!s || (mask & s)) return d;
    mask |= s;
  }
  // The WAV's channels in the order of the mask's bits.
  std::vector<int> from(speakers.size());
  for (size_t k = 0; k < from.size(); ++k) from[k] = int(k);
  std::sort(from.begin(), from.end(), [&](int a, int c) { return speakers[size_t(a)] < speakers[size_t(c)]; });
  d.mask = mask;
  for (size_t k = 0; k < from.size(); ++k)
    if (from[k] != int(k)) {
      d.from = from;
      break;
    }
  return d;
}

Decoded DecodedSpeakersOfFile(const std::wstring& path, int channels) {
  if (channels <= 2) return Decoded();
  // The box factories of this process's copy of the container library, made
  // for the read where no one made them (the host: the plug-in has its own).
  const bool made = !fileutil::GlobalFactoriesReady();
  if (made) fileutil::CreateGlobalFactories();
  Decoded d;
  {
    fileutil::BoxReader reader(path.c_str());
    fileutil::BoxList* boxes = reader.ReadAllBoxes();
    if (boxes) {
      fileutil::ifstream in(path.c_str(), 65536, fileutil::kGenericRead, fileutil::kReadSharing, nullptr,
                            fileutil::kOpenExisting, fileutil::kFlagsRandomAccess, nullptr);
      // The configuration as aacdec takes it: whatever the track's tables
      // say of the file, the plug-in delivered its channels.
      fileutil::TrackReader track(*boxes, in);
      track.Init();
      d = DecodedSpeakers(track.GetDecoderSpecificInfo(), channels);
    }
    if (boxes) fileutil::DeleteBoxList(boxes);
  }
  if (made) fileutil::DestroyGlobalFactories();
  return d;
}

}  // namespace toolspeakers
