// The encoder interface: configuration, rate tables, one instance per
// stream, buffering of interleaved float input (full scale +-1.0) into
// frames, the AAC-LC core encoder, the AudioSpecificConfig, and the flush of
// the encoder's delay at the end of the stream.
#pragma once

#include <cstdint>

enum {
  kMp4EncOk = 0,
  kMp4EncUnknown = 1,
  kMp4EncBadParameter = 2,
  kMp4EncMemory = 3,
  kMp4EncInit = 4,
  kMp4EncFatal = 5,
  kMp4EncMaxUnits = 30,
};

struct mp4EncConfig {
  int32_t objectType;      // 0 = from the bitrate; 2, 4, 5, 17, 19, 29, 129, 132
  int32_t bitRate;         // bit/s of the stream; 0 = the quality mode's default
  int32_t qualityMode;     // 0-3
  int32_t channelMode;     // 1-7, 16-24, 64
  int32_t sampleRate;      // input rate, Hz
  int32_t erOption;
  int32_t sbrSignalling;   // SBR in the configuration: 0 implicit (AAC-LC at
                           // the core rate), 1 backward-compatible explicit
                           // (AAC-LC, then the sync extensions), 2
                           // hierarchical explicit (type 5 or 29 first)
};

struct mp4EncAsc {
  int32_t bits;
  uint8_t* data;  // 64 bytes
};

struct mp4EncUnits {
  int32_t count;
  int32_t* sizes;  // 30 entries, bytes
};

struct mp4EncInfo {
  float bandwidth;
  int32_t totalDelay;
  int32_t maxBytesPerFrame;
  int32_t bitRate;
  int32_t maxBitRate;
  int32_t maxBitsPerFrame;
  int32_t sampleRate;
  int32_t frameLength;
  int32_t ancillaryBytes;
  mp4EncAsc* asc;
  int32_t profileLevel;
  char version[50];
  char buildDate[12];
};

struct mp4EncInstance;
typedef mp4EncInstance* mp4EncHandle;

// True for the object types whose stream carries SBR: 5, 29 and 132 (frames
// of 2048 samples, a core at half the rate).
inline bool mp4EncObjectTypeHasSbr(int32_t objectType) {
  return objectType == 5 || objectType == 29 || objectType == 132;
}

// The priming samples a file's edit list should hide (the encoder's delay),
// or 0 for none.
inline int32_t mp4EncEditListPriming(int32_t objectType, int32_t totalDelay) {
  (void)objectType;
  return totalDelay <= 0 ? 0 : totalDelay;
}

// The samples of silence to encode after a source of `fed` samples so that the
// stream holds a unit past the one its presentation starts in (`priming`
// samples in, units of `unit` samples, all counted at the encoder's input):
// some readers (ffmpeg 5.1) present nothing of a file whose edit list starts
// in its last unit, as a source of a few hundred samples would have it. The
// edit list still ends at the source's end. 0 for a longer source.
inline int64_t mp4EncShortSourcePadding(int64_t priming, int64_t unit, int64_t fed) {
  if (priming <= 0 || unit <= 0) return 0;
  const int64_t needed = (priming / unit + 1) * unit - priming + 1;
  return fed >= needed ? 0 : needed - fed;
}

// The output samples one tick of a file's media time scale stands for: an
// SBR stream's media counts at its core's rate (half the output rate, units
// of 1024 ticks), as the common form of such files has it; other streams'
// in output samples. The edit list's start and the gapless comment count in
// the same ticks.
inline int32_t mp4EncMediaTimeUnit(int32_t objectType) { return mp4EncObjectTypeHasSbr(objectType) ? 2 : 1; }

// Channels carried by a channel mode (0 for an unknown mode).
int32_t mp4EncChannelCount(int32_t channelMode);
// Bitrate range of a mode and object type (whole stream); 0, 2 or 4.
int mp4EncBitrateRange(int32_t channelMode, int32_t objectType, int32_t* minRate, int32_t* maxRate);
// The highest stream bit rate the mode and object type code at an encoder
// rate (Hz; an SBR type's output rate, whose core codes at half of it): the
// top of mp4EncBitrateRange, and no more than the core's largest frame
// carries at that rate (six channels' worth: 36 bits a sample from seven
// channels on, so 12 channels take at most 1728000 bit/s at 48 kHz). 0 for a
// mode or type not coded.
int32_t mp4EncHighestBitrate(int32_t channelMode, int32_t objectType, int32_t encoderRate);
// The highest bit rate, bitRate or below, at which the mode, object type and
// quality mode code a source at inputRate: each bit rate at the encoder rate
// mp4EncOpen would choose for it (codedRate when not 0, as mp4EncOpenAtRate
// and mp4EncSetEncoderRate ask, a bit rate whose rate row lacks it coding
// nothing), within the mode's range and what the largest frame carries at
// that rate. bitRate itself when it codes; 0 when no bit rate up to it
// does. The encoder refuses a higher bit rate before anything is coded,
// naming this one; these are the bit rates the encoder takes.
int32_t mp4EncHighestBitrateFor(int32_t channelMode, int32_t objectType, int32_t qualityMode, int32_t inputRate,
                                int32_t codedRate, int32_t bitRate);
// Rate row for a bitrate per coded channel; 0, or 4 when there is none.
int mp4EncRateRow(int32_t bitRatePerChannel, int32_t channelMode, int32_t objectType, int32_t* minRate,
                  int32_t* defaultRate, int32_t* maxRate);
// The encoding rate for a requested rate (0 when there is none): the
// requested rate when the row holds it and it is a standard rate; a rate the
// row holds that is not standard (44101 Hz) takes the row's nearest standard
// rate; a rate outside the row the row's standard rate sharing the largest
// common divisor with it.
int32_t mp4EncSelectRate(int32_t requested, int32_t minRate, int32_t defaultRate, int32_t maxRate,
                         int32_t qualityMode);

int mp4EncGetRateRange(int32_t bitRate, int32_t channelMode, int32_t objectType, int32_t qualityMode,
                       int32_t* minRate, int32_t* maxRate, int32_t* defaultRate);
// The bit rate nearest to bitRate that the mode and object type take and
// whose rate row holds rate (one of its rates the encoder can code at); 0
// when no bit rate the mode takes has that rate. Of two as near, the higher.
int32_t mp4EncNearestBitrateForRate(int32_t channelMode, int32_t objectType, int32_t rate, int32_t bitRate);
// The stream bit rates at which the mode and object type code rate, as spans
// of whole bit rates within the mode's range and the most the rate carries
// (mp4EncHighestBitrate) (from[i] to to[i], ascending, at
// most maxRanges filled): returns the count of spans, 0 when no bit rate codes
// the rate.
int32_t mp4EncBitratesForRate(int32_t channelMode, int32_t objectType, int32_t rate, int32_t* from, int32_t* to,
                              int32_t maxRanges);
int mp4EncOpen(mp4EncHandle* handle, const mp4EncConfig* config);
// mp4EncOpen with the rate the stream is to be coded at given from the start
// (0: the encoder's choice, as mp4EncOpen makes it): the settings are judged
// at that rate, the bit rates that code it (mp4EncBitratesForRate: the rate
// rows that hold it, within the mode's range and the most the largest frame
// carries there) among them, so that a bit rate too high for the input's
// rate but within what the coded rate carries is taken. A bit rate the rate
// does not code is refused (4) naming the least or the most that codes it
// at that rate, each one the same open takes, or "no bit rate codes N
// channels of object type T at that rate" when none does. The statuses of
// mp4EncOpen; 2 for a rate that is not a standard one.
int mp4EncOpenAtRate(mp4EncHandle* handle, const mp4EncConfig* config, int32_t codedRate);
int mp4EncInit(mp4EncHandle* handle, int32_t* inputSamplesPerFrame);
// The stream's transport, between open and init: 0 bare access units (the
// MP4 road, the default), 1 an ADIF header in front of the first unit, 2 an
// ADTS header in front of every unit, with its CRC word when withCrc is set.
// 2 for bad values, 4 once the encoder is initialised. The error-resilient
// types (17, 19) have no transport header: with one, mp4EncInit gives 4.
int mp4EncSetTransport(mp4EncHandle handle, int32_t transport, int32_t withCrc);
// The encoder's delay in samples at the rate the stream is coded at (what an
// edit list skips), the input converter's fraction of a sample rounded: the
// source's first sample decodes within half a sample of it. It is
// mp4EncInfo's totalDelay when no converter is in front (that one counts at
// the input rate, rounded up). 0 before init.
int32_t mp4EncGetCodedDelay(mp4EncHandle handle);
// The rate the stream is coded at, between open and init: a rate of the
// configured bit rate's rate row, to which a converter takes the input when
// it is at another; 0 (the default) leaves the choice to the encoder (the
// input's rate when the row holds it and it is standard, else the row's standard rate nearest to
// it). 2 for a bad handle or a rate that is not a standard one (the input's
// included); 4 once initialised or for a rate outside the row
// (mp4EncGetRefusal names the row's rates). The rate stays for a later
// configuration before init, which refuses a bit rate whose row lacks it.
// It cannot take back a refusal of mp4EncOpen, which judges the most the
// largest frame carries at its own choice of rate (a refused open's handle
// takes mp4EncGetRefusal and mp4EncClose only): a caller that means to code
// at another rate gives it to mp4EncOpenAtRate.
int mp4EncSetEncoderRate(mp4EncHandle handle, int32_t rate);
// The input channel that carries each channel of the stream, in the stream's
// element order: centre, the pairs front to back (left before right), the
// low-frequency channel last. count must be the mode's channel count and the
// list a permutation (2 otherwise). The default is the input in that order.
// A 5.1 WAV (L R C LFE Ls Rs) takes {2, 0, 1, 4, 5, 3}.
int mp4EncSetChannelOrder(mp4EncHandle handle, int32_t count, const int32_t* inputChannels);
// Configures again from a host record of at least 23 words: word 0 object
// type, 7 bitrate, 8 quality mode, 5 channel mode, 1 input rate, 22
// error-resilience option, 10 SBR signalling. Before mp4EncInit the
// instance is configured anew (the statuses of mp4EncOpen). Once it runs,
// only the bitrate of a stream without SBR may change, from the next frame
// on, and only where the new bitrate keeps the encoder rate; anything else
// gives 4 and leaves the stream as it was.
int mp4EncReconfigure(mp4EncHandle handle, const int32_t* record);
// Ancillary data for the stream: every frame takes up to its share
// (mp4EncInfo::ancillaryBytes) from bytes, in order, carries them in a data
// stream element after its channel elements, and takes them off *count. Both
// stay the caller's until the count reaches 0 or another call replaces them.
// 2 for null arguments or a negative count.
int mp4EncSetUserData(mp4EncHandle handle, const uint8_t* bytes, int32_t* count);
int mp4EncGetInfo(mp4EncHandle handle, mp4EncInfo* info);
// sampleCount counts all interleaved samples; 0 flushes, one frame a call.
int mp4EncEncode(mp4EncHandle handle, const float* input, int32_t sampleCount, int32_t* consumed,
                 int32_t* nextFrameSamples, uint8_t* out, int32_t outSize, int32_t* outBytes, mp4EncUnits** units);
// Frees everything and clears the handle; a null or cleared handle is
// accepted. Always 0.
int mp4EncClose(mp4EncHandle* handle);
const char* mp4EncGetErrorText(int code);
// Why mp4EncOpen (or mp4EncReconfigure before mp4EncInit) refused the
// settings: the rule and what it asks for, e.g. "6 channels need at least
// 160000 bit/s; asked 128000". "" when it did not refuse them. The text
// belongs to the handle.
const char* mp4EncGetRefusal(mp4EncHandle handle);
// The frequency range (Hz) that SBR codes: from the crossover (the core's
// bandwidth) to the stop frequency; both 0 without SBR. 0, or 2 for a bad
// handle.
int mp4EncGetSbrRange(mp4EncHandle handle, int32_t* crossoverHz, int32_t* stopHz);
