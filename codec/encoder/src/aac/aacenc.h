// The AAC-LC core encoder: frames of 1024 samples per channel (in the scale
// of 16-bit sample values) to one raw_data_block each, with the channel
// elements of the channel configuration, the psychoacoustic model one frame
// ahead of quantisation, threshold adjustment, the rate loop and a bit
// reservoir whose overflow is written as fill elements.
#pragma once

#include <cstdint>

enum {
  kAacCoreDelay = 2624,
  kAacCoreOk = 0,
  kAacCoreFailed = 1,
  kAacCoreWriterFailed = 2,
  kAacCoreWrongLength = 6,
  kAacCoreOutputTooSmall = 7,
};

// The 22-word core configuration.
struct AacCoreConfig {
  int32_t sampleRate;
  int32_t bitRate;        // 0: the default of the quality mode
  int32_t nChannels;      // 1-12
  int32_t reserved3;
  int32_t qualityMode;    // 0-2
  int32_t channelVariant; // 0 configurations 1-7 (6 channels: 5.1, 8: 7.1, the
                          // low-frequency channel last), 1 all single-channel
                          // elements, 2 all pairs
  int32_t toolOption;
  int32_t psyOption;
  int32_t ltpFlag;
  int32_t crcOption;      // with ADTS: each header carries the CRC word
  int32_t ancillaryOption;  // bit/s of ancillary data: -1 a twentieth of the
                            // sample rate, 0 none, else below 22500 and at
                            // most half the sample rate
  int32_t transportType;  // 0 raw data blocks only, 1 ADIF header first, 2 ADTS headers
  int32_t writerOption;
  int32_t bandwidth;      // Hz coded; 0: from the bitrate per channel
  int32_t reservedRate;   // bit/s the stream carries beside the channel elements
                          // (SBR side information): the core is tuned for the
                          // bitrate without it, and each frame's actual
                          // payload comes off that frame's share
  int32_t erFlag;
  int32_t erTools[3];
  int32_t channelMapping; // 0: the order of the channel count's layout; else
                          // the caller sets the order (AacCoreSetChannelOrder),
                          // which needs quality mode 0, no writer option and
                          // no error resilience
  int32_t reserved20[2];
  int32_t sbrCore;        // the core of an SBR stream: pairs may code intensity bands at low rates
};

struct AacCoreInfo {
  float bandwidth;
  int32_t delay;
  int32_t maxBytesPerFrame;
  int32_t ancillaryBytes;
  char version[8];
  char buildDate[16];
};

struct AacCore;

// Default bitrate (bit/s) for a quality mode (0-2) and channel count.
int32_t AacCoreMaxBitrate(int32_t qualityMode, int32_t channels, int32_t variant);
// The most bits a frame of `channels` channels takes: 6144 per channel, and
// never more than six channels' worth (36864 bits, 4608 bytes with its
// transport header): decoders size their frame buffer for six channels (faad
// reads a twelve-channel ADTS frame of 4604 bytes, and fails on one of 4619).
int32_t AacCoreMaxFrameBits(int32_t channels);
// The highest bitrate (bit/s, a reserved rate included) that `channels`
// channels code at sampleRate: frames of 1024 samples whose mean is the
// largest frame (AacCoreMaxFrameBits), 6 bits a sample and channel up to six
// channels, 36 bits a sample from seven on. AacCoreOpen and
// AacCoreSetBitrate refuse a higher one; 0 for no channels or no rate.
int32_t AacCoreHighestBitrate(int32_t channels, int32_t sampleRate);
// Audio bandwidth (Hz) coded at a bitrate per channel and sample rate.
int32_t AacCoreBandwidth(int32_t bitRatePerChannel, int32_t sampleRate);

int AacCoreOpen(AacCore** core, const AacCoreConfig* config);
// input: channels x 1024 interleaved samples (sampleCount counts them all).
int AacCoreEncodeFrame(AacCore* core, const float* input, int32_t sampleCount, uint8_t* out, int32_t outSize,
                       int32_t* outBytes);
void AacCoreClose(AacCore* core);
int AacCoreGetInfo(const AacCore* core, AacCoreInfo* info);
// The decoder's output, as the encoder's copy of the decoder rebuilds it from
// the coded units (the long-term prediction reads it): the prediction types
// keep it always, other plain streams from AacCoreKeepOutput on (called before
// the first frame; not for the cores of SBR streams, whose intensity bands it
// does not rebuild). AacCoreGetOutput gives a channel's 1024 samples of the
// unit coded last, in the input's scale; kAacCoreFailed when not kept.
int AacCoreKeepOutput(AacCore* core);
int AacCoreGetOutput(const AacCore* core, int32_t channel, float* out);
// How many channel streams of the unit coded last carry prediction data.
int32_t AacCoreLastPredicted(const AacCore* core);
// The SBR payload of the next frame for the first channel element (bits MSB
// first, copied): written in a fill element right after that element, its
// bits taken off that frame's budget. A payload that cannot be carried is
// refused (failure); 0 bits clears it.
int AacCoreSetSbrPayload(AacCore* core, const uint8_t* payload, int32_t bits);
// The same for channel element `element` (0-based, in stream order: centre,
// pairs front to back, low-frequency element last). The low-frequency
// element carries no SBR: a payload for it is refused, as is an element the
// layout does not have.
int AacCoreSetElementSbrPayload(AacCore* core, int32_t element, const uint8_t* payload, int32_t bits);
// The input channel of each stream channel (count = the core's channels, a
// permutation; failure otherwise, and the order stays). Takes effect from the
// next frame's analysis.
int AacCoreSetChannelOrder(AacCore* core, int32_t count, const int32_t* inputChannels);
// The caller's ancillary bytes: each frame takes up to its ancillary share
// (AacCoreInfo::ancillaryBytes) from bytes, in order, writes them in a data
// stream element after the channel elements and takes them off *count. The
// record stays the caller's; a new call starts again at bytes. Null clears.
int AacCoreSetUserData(AacCore* core, const uint8_t* bytes, int32_t* count);
// A new bitrate from the next frame on (the same checks as at open); the
// bandwidth and the band layout stay, the reservoir keeps its fill up to its
// new size.
int AacCoreSetBitrate(AacCore* core, int32_t bitRate);
