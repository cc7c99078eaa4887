// Where a WAV's channels go in a coded stream, by their speakers: each to the
// stream channel of its own speaker where the configuration has one, else to
// the nearest it has (a back centre into both surrounds at -3 dB, a
// front-of-centre speaker between its front and the centre), the
// low-frequency channel only ever into a low-frequency channel. aacenc takes
// its channel configuration and its mix of the WAV's channels from here; and
// the way back: aacdec and the stand-in host's read take from here which
// speaker each decoded channel is, by the same speakers of each
// configuration, so that a WAV coded and decoded names the speakers it had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolwav.h"

namespace toolspeakers {

// The speaker bit of stream channel k of a stream of `streamChannels`
// channels (1-6 or 8, in the order the coded configuration of that count
// holds them: 3 centre, left, right; 4 those and the back centre; 5 centre,
// left, right and the back (surround) pair; 6 those and the low-frequency
// channel; 8 centre, left, right, the side pair, the back pair, the
// low-frequency channel); 0 for none.
uint32_t StreamSpeaker(int streamChannels, int k);

// The WAV's channels mixed into a stream's: gain[k * wavChannels + c] is the
// share of WAV channel c in stream channel k.
struct Mix {
  int streamChannels = 0;
  int wavChannels = 0;
  std::vector<float> gain;
  int own = 0;            // WAV channels at their own speaker (a side pair standing in for a back pair too)
  bool whole = false;     // every WAV channel has a place (the low-frequency channel an LFE)
  std::string moved;      // where the speakers not at their own went: "BC into BL BR at -3 dB"
  std::string left;       // what has no place: "LFE"
  std::string silent;     // stream speakers no WAV channel feeds: "FC"
  float scale = 1.0f;     // the factor every gain took so that no stream channel sums past full scale
};

// The mix of the WAV's channels (its mask's speakers, else the usual layout
// of its count; channels past those speakers fill the stream channels no
// speaker took, in their order) into a stream of `streamChannels` channels
// (1-6 or 8; in a mix, once none is left, into every channel but the LFE
// alike). `downmix` (fewer channels asked for than the WAV has) leaves the
// low-frequency channel out. Every mix is scaled alike (the factor in
// `scale`) so that no stream channel sums more than full scale: a speaker
// shared with another's channel (a back centre into the surrounds, a centre
// into the fronts) lowers them all, as a mix into fewer channels does.
// A stream of one channel takes the mean of the WAV's channels but the LFE.
Mix MixFor(const toolwav::Layout& layout, int streamChannels, bool downmix);

// The configuration (1-6 or 8 channels) that holds the WAV's speakers best:
// of those with a place for each (an LFE for its low-frequency channel),
// the one with the most at their own speaker, of those the fewest channels;
// 0 when none has a place for each.
int StreamChannelsFor(const toolwav::Layout& layout);

// True when the WAV's channel mask (else the usual layout of its count)
// names a speaker for each of its channels.
bool AllNamed(const toolwav::Layout& layout);

// The speakers of the channels the decoder delivers, and the order in which
// a WAV holds them (the order of its mask's bits).
struct Decoded {
  uint32_t mask = 0;      // 0: none named (one or two channels, or a layout that names no speakers)
  std::vector<int> from;  // WAV channel k is decoded channel from[k]; empty: the decoder's order
};

// The speakers of the `channels` channels a track of decoder configuration
// `config` (its AudioSpecificConfig) decodes to. Channel configurations 1-7
// have the speakers aacenc codes into them (3 FC FL FR; 4 with BC; 5 with
// BL BR; 6 with the LFE; 7, 7.1: FC, FL FR, SL SR, BL BR, LFE), in the
// order the decoder delivers them (its own for 3-6; for 7 the side pair
// first and the front pair last, which the order puts back). A program
// config element's lists name theirs, its elements taken in its order
// (front, side, back, LFE, as the units carry them): in front, a single
// channel first is FC where the channels are odd, then one pair FL FR, or
// two pairs FLC FRC and FL FR; at the side one pair SL SR; at the back one
// pair BL BR, and a single channel last BC; one LFE (a pair is a pair
// element or two single ones in a row). A list that holds more, or other
// elements in another order, names no speakers: mask 0. So does a count of
// channels other than the configuration's, and one or two channels (a plain
// WAV: mono, stereo).
Decoded DecodedSpeakers(const std::vector<uint8_t>& config, int channels);

// The same for the AAC track of the MP4 file at `path`, its configuration
// read through the container library (the stand-in host's read, which has
// the channels from the plug-in): mask 0 where its configuration cannot be
// read.
Decoded DecodedSpeakersOfFile(const std::wstring& path, int channels);

// The WAV's channels as messages name them: "speakers FL FR FC BC SL SR";
// "speakers FL FR FC and channels 4 to 6 (no speaker in its mask)"; "7
// channels (no channel mask)".
std::string ChannelsText(const toolwav::Layout& layout);

}  // namespace toolspeakers
