// Where a WAV's channels go in a coded stream, by their speakers: each to the
// stream channel of its own speaker where the configuration has one, else to
// the nearest it has (a back centre into both surrounds at -3 dB, a
// front-of-centre speaker between its front and the centre), the
// low-frequency channel only ever into a low-frequency channel. aacenc takes
// its channel configuration and its mix of the WAV's channels from here.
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

// The WAV's channels as messages name them: "speakers FL FR FC BC SL SR";
// "speakers FL FR FC and channels 4 to 6 (no speaker in its mask)"; "7
// channels (no channel mask)".
std::string ChannelsText(const toolwav::Layout& layout);

}  // namespace toolspeakers
