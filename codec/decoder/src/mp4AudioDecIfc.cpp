// The decoder interface: open/decode/close over the AAC-LC core, channel
// reordering into output order, parameters and diagnostics.
#include "mp4AudioDecIfc.h"

#include <cstdio>
#include <cstring>

#include "aacdecoder.h"
#include "aactables.h"
#include "decruntime.h"
#include "sbr/sbrdec.h"

// Decoder handle state. The magic word is written only as the last step of a successful open and
// is cleared by close, so valid() turns away null handles and closed handles. The layers and
// epConfig arrays each hold layerCount entries.
struct Mp4AudioDec {
  uint32_t magic;
  AacDecoderCore* core;
  SbrWrapper* sbr;  // SBR/PS wrapper, or null
  // Whether the SBR/PS wrapper is applied after the core. SetParameter can change it, and it is
  // forced to 0 when implicit signalling is off for a message type other than 5 or 29.
  int32_t sbrActive;
  int32_t psEnable;
  int32_t sbrLowPower;
  int32_t param1020;
  Mp4AudioDecLayer* layers;
  int32_t* epConfig;
  // The object type SetParameter checks: the first record's extension type when that is non-zero,
  // otherwise its base type, and 29 when PS is signalled.
  int32_t messageObjectType;
  int32_t layerCount;
  int32_t selectedLayer;
  int32_t implicitSignalling;
  // The code of the most recent call that went through store(), including 0 on success;
  // SelectLayer clears it directly.
  int32_t lastError;
  // The index of the next unit in the track, counted from its first (0): each
  // unit handed in (decoded, failed or concealed) advances it; random access
  // sets it. Substituted noise and the SBR indices follow it.
  int64_t unit;
};

namespace {

// The SBR/PS wrapper's failures as the interface reports them; 0 and anything
// else pass unchanged.
int32_t fromSbrStatus(int r) {
  switch (r) {
    case SBRDEC_ERR_MODE: return MP4AUDEC_SBR_CHANNEL_MODE;
    case SBRDEC_ERR_CU_SIZE: return MP4AUDEC_TOO_MANY_SAMPLES;
    case SBRDEC_ERR_NO_SAMPLES: return MP4AUDEC_BAD_CHANNEL_INDEX;  // as for a CU buffer without samples here
    case SBRDEC_ERR_CONFIG: return MP4AUDEC_NO_CHANNEL_MAP;
    case SBRDEC_ERR_CHANNELS: return MP4AUDEC_NOT_SUPPORTED;
    case SBRDEC_ERR_MEMORY: return MP4AUDEC_OUT_OF_MEMORY;
    default: return r;
  }
}

// Accepted as the last layer's object type, besides 2, by open and decode. It is outside the
// ranges mp4AudioDecAotName knows, so reports name it "invalid".
const int32_t kCoreOnlyObjectType = 556;

// Fails for null and for any handle whose magic was cleared by close.
bool valid(const Mp4AudioDec* d) { return d && d->magic == kMp4AudioDecMagic; }

// Diagnostic hook for refused object types; it does nothing in this system.
void mp4AudioDecReportError(int32_t, const char*) {}

// Copies the layer fields the SBR wrapper needs. Open, applySbr and parameter reconfiguration each
// build their info through this.
SbrLayerInfo sbrLayerInfo(const Mp4AudioDecLayer& l) {
  SbrLayerInfo info;
  info.objectType = l.objectType;
  info.coreSampleRate = l.samplingFrequency;
  info.frameLength = l.frameLength;
  info.channelConfig = l.channelConfiguration;
  info.channels = l.channelCount;
  info.sbrPresent = l.sbrPresent;
  info.extSampleRate = l.extensionSamplingFrequency;
  info.extObjectType = l.extensionObjectType;
  return info;
}

// The SBR step: band extension (and parametric stereo) of the decoded frame in
// the CU buffer, with the output properties and the layer record completed
// for implicit signalling.
int32_t applySbr(Mp4AudioDec* d, CuBuffer* cu, int64_t unit) {
  // Layer 0 is used when its type is 30, otherwise the selected layer. Open accepts exactly one
  // record and SelectLayer clamps to layerCount - 1, so both choices resolve to index 0.
  Mp4AudioDecLayer& l = d->layers[d->layers[0].objectType == 30 ? 0 : d->selectedLayer];
  int32_t channels = 0, samples = 0, count = 0, used = 0;
  cuBufferGetChannels(cu, &channels);
  cuBufferGetSamplesPerChannel(cu, &samples);
  cuBufferGetAncillaryInfo(cu, &count, &used);
  SbrAncillary anc[kCuMaxAncillaryEntries];
  int32_t n = 0;
  // Gathers the core's ancillary entries (SBR extension payloads among them) for the wrapper. An
  // entry whose fetch fails is skipped without using a slot, and at most kCuMaxAncillaryEntries
  // are passed.
  for (int32_t i = 0; i < count && n < kCuMaxAncillaryEntries; ++i) {
    const uint8_t* data = nullptr;
    int32_t size = 0, type = 0;
    if (cuBufferGetAncillary(cu, i, &data, &size, &type) != 0) continue;
    anc[n].type = type;
    anc[n].data = data;
    anc[n].size = size;
    ++n;
  }
  SbrCuFrame frame;
  if (cuBufferGetSamples(cu, &frame.samples) != 0 || !frame.samples) return MP4AUDEC_BAD_CHANNEL_INDEX;
  // The whole sample area of the CU buffer, so the wrapper knows its room when it raises the
  // channel or sample count of the frame.
  frame.capacity = cu->maxChannels * cu->maxSamples;
  frame.channels = channels;
  frame.samplesPerChannel = samples;
  frame.anc = anc;
  frame.numAnc = n;
  // The track position of the unit, so the wrapper's indices follow random access and skipped
  // units.
  frame.unit = unit;
  SbrLayerInfo info = sbrLayerInfo(l);
  // Pushed before every frame so the wrapper always sees the current psEnable.
  sbrDecSetPsEnable(d->sbr, d->psEnable);
  int32_t r = sbrDecApply(d->sbr, &frame, &info);
  // The layer record takes the wrapper's view of SBR presence and extension rate and type before r
  // is checked, so it is completed even for a failed frame.
  l.sbrPresent = info.sbrPresent;
  l.extensionSamplingFrequency = info.extSampleRate;
  l.extensionObjectType = info.extObjectType;
  // Output properties change only when SBR ran. The rate and channel count are already set when a
  // sample count beyond the buffer fails the unit.
  if (frame.sbrApplied) {
    cuBufferSetSampleRate(cu, frame.outSampleRate);
    cuBufferSetChannels(cu, frame.outChannels);
    if (cuBufferSetSamplesPerChannel(cu, frame.outSamplesPerChannel) != 0) return MP4AUDEC_TOO_MANY_SAMPLES;
    cuBufferSetFlag(cu, CU_PROP_SBR_APPLIED);
    if (frame.psApplied) cuBufferSetFlag(cu, CU_PROP_PS_APPLIED);
  }
  // The SBR library's own failure codes (12, 14) fail the unit; the next one decodes normally.
  if (r > 0) return MP4AUDEC_FAILURE;
  return fromSbrStatus(r);
}

// Codes lower than MP4AUDEC_FAILURE are raised to it. Every path through here also records the
// result, so lastError always reflects the latest call.
int32_t store(Mp4AudioDec* d, int32_t r) {
  if (r < MP4AUDEC_FAILURE) r = MP4AUDEC_FAILURE;
  d->lastError = r;
  return r;
}

// Also receives a handle from a failed open whose members may still be zero from DEC_CALLOC.
void freeHandle(Mp4AudioDec* d) {
  if (!d) return;
  sbrDecClose(&d->sbr);
  aacDecoderDestroy(&d->core);
  DEC_FREE(d->layers);
  DEC_FREE(d->epConfig);
  DEC_FREE(d);
}

}  // namespace

// Names 0..40 come from the table, 41..95 are reserved and 128..134 are virtual types. Negative
// values, 96..127 and anything above 134 give "invalid".
const char* mp4AudioDecAotName(int32_t aot) {
  static const char* const names[41] = {
      "NULL_OBJECT", "AAC_MAIN", "AAC_LC", "AAC_SSR", "AAC_LTP", "SBR", "AAC_SCAL", "TWIN_VQ", "CELP", "HVXC",
      "RSVD_10", "RSVD_11", "TTSI", "MAIN_SYNTH", "WAV_TAB_SYNTH", "GEN_MIDI", "ALG_SYNTH_AUD_FX", "ER_AAC_LC",
      "RSVD_18", "ER_AAC_LTP", "ER_AAC_SCAL", "ER_TWIN_VQ", "ER_BSAC", "ER_AAC_LD", "ER_CELP", "ER_HVXC", "ER_HILN",
      "ER_PARA", "SSC", "PS", "MPEG surround", "<escape>", "MP3ONMP4_L1", "MP3ONMP4_L2", "MP3ONMP4_L3", "DST?",
      "ALS?", "SLS", "SLSnc", "ER_AAC_ELD", "<reserved>"};
  static const char* const virtualNames[7] = {
      "virtual AOT: MPEG-2 AAC Main Profile", "virtual AOT: MPEG-2 AAC LC Profile",
      "virtual AOT: MPEG-2 AAC SSR Profile",  "virtual AOT: MPEG-1/2 Layer 1",
      "virtual AOT: MPEG-1/2 Layer 2",        "virtual AOT: MPEG-1/2 Layer 3",
      "virtual AOT: MPEG-1/2 Layer 2 (DAB)"};
  if (aot >= 0 && aot <= 40) return names[aot];
  if (aot >= 41 && aot <= 95) return "<reserved>";
  if (aot >= 128 && aot <= 134) return virtualNames[aot - 128];
  return "invalid";
}

// Mode 1 rounds up to a table frequency. A value above entry 1 gives index 0; otherwise the scan
// runs from index 11 down and returns the first entry at or above f. Other modes use the rate
// table lookup, with negative f treated as 0.
int32_t mp4AudioDecSamplingFrequencyIndex(int32_t f, int32_t mode) {
  if (mode == 1) {
    // The index of the lowest nominal frequency (7350 Hz aside) at or above f.
    if (f > static_cast<int32_t>(kAacSamplingFrequencies[1])) return 0;
    for (int i = 11; i >= 0; --i)
      if (static_cast<int32_t>(kAacSamplingFrequencies[i]) >= f) return i;
    return 0;
  }
  return aacRateTableIndex(f < 0 ? 0u : static_cast<uint32_t>(f));
}

// Open turns PS on whenever the wrapper opens, so a config that signals SBR but no PS has it
// switched off again here.
Mp4AudioDec* mp4AudioDecOpenStream(AudioSpecificConfig* asc) {
  if (!asc) return nullptr;
  AudioSpecificConfig* records[1] = {asc};
  Mp4AudioDec* dec = mp4AudioDecOpen(records, 1);
  if (dec && asc->sbrPresent == 1 && asc->psPresent == 0) mp4AudioDecSetParameter(dec, MP4AUDEC_PARAM_PS_ENABLE, 0.0f);
  return dec;
}

// Probes a config: returns 1 if it parses and a decoder opens (the decoder is closed at once),
// otherwise 0. The record is zeroed so fields the parser leaves unset read as 0.
int32_t mp4AudioDecOpensConfig(const uint8_t* bytes, int32_t count) {
  if (!bytes || count <= 0) return 0;
  AudioSpecificConfig asc;
  std::memset(&asc, 0, sizeof asc);
  if (mp4AudioDecParseAsc(bytes, count, &asc) != 0) return 0;
  Mp4AudioDec* dec = mp4AudioDecOpenStream(&asc);
  if (!dec) return 0;
  mp4AudioDecClose(&dec);
  return 1;
}

Mp4AudioDec* mp4AudioDecOpen(AudioSpecificConfig* const* records, int32_t count) {
  // Exactly one record is accepted. Any other count, or a null record, is reported under object
  // type 0.
  if (!records || count != 1 || !records[0]) {
    mp4AudioDecReportError(0, mp4AudioDecAotName(0));
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i)
    if (ascValidate(records[i]) != 0) {
      mp4AudioDecReportError(records[i]->objectType, mp4AudioDecAotName(records[i]->objectType));
      return nullptr;
    }
  // Zeroed memory also leaves magic at 0, so the handle stays invalid until the last step below.
  Mp4AudioDec* d = static_cast<Mp4AudioDec*>(DEC_CALLOC(1, sizeof(Mp4AudioDec)));
  if (!d) return nullptr;
  d->layers = static_cast<Mp4AudioDecLayer*>(DEC_CALLOC(static_cast<size_t>(count), sizeof(Mp4AudioDecLayer)));
  d->epConfig = static_cast<int32_t*>(DEC_CALLOC(static_cast<size_t>(count), sizeof(int32_t)));
  if (!d->layers || !d->epConfig) {
    freeHandle(d);
    return nullptr;
  }
  const AudioSpecificConfig* first = records[0];
  d->layerCount = count;
  d->selectedLayer = count - 1;
  // SetParameter uses this type to decide which of SBR and PS survive when implicit signalling is
  // off.
  d->messageObjectType = first->extensionObjectType ? first->extensionObjectType : first->objectType;
  if (first->psPresent == 1) d->messageObjectType = 29;
  d->lastError = 0;
  d->implicitSignalling = 1;
  d->unit = 0;
  int32_t mode = 0;
  // Mode 1 needs a type 8 or 24 record followed by a later type 6 or 20 record. With the single
  // record open accepts, mode stays 0.
  for (int32_t i = 0; i < count; ++i)
    if (records[i]->objectType == 8 || records[i]->objectType == 24)
      for (int32_t j = i + 1; j < count; ++j)
        if (records[j]->objectType == 6 || records[j]->objectType == 20) mode = 1;
  for (int32_t i = 0; i < count; ++i) {
    const AudioSpecificConfig* a = records[i];
    Mp4AudioDecLayer& l = d->layers[i];
    l.streamParam = a->streamParam1;
    l.samplingFrequencyIndex = mp4AudioDecSamplingFrequencyIndex(a->samplingFrequency, mode);
    l.samplingFrequency = a->samplingFrequency;
    l.one = 1;
    l.channelConfiguration = a->channelConfiguration;
    l.channelCount = a->channelCount;
    l.frameLength = a->frameLength;
    l.eight = 8;
    // Integer division: for example, 1024 gives 128 and 960 gives 120.
    l.frameLengthDiv8 = a->frameLength / 8;
    l.hcr = a->ga.hcr;
    l.vcb11 = a->ga.vcb11;
    l.rvlc = a->ga.rvlc;
    l.sbrPresent = a->sbrPresent;
    l.psPresent = a->psPresent;
    l.extensionObjectType = a->extensionObjectType;
    l.extensionSamplingFrequencyIndex = a->extensionSamplingFrequencyIndex;
    l.extensionSamplingFrequency = a->extensionSamplingFrequency;
    l.objectType = a->objectType;
    l.predictionKind = 0;
    d->epConfig[i] = a->epConfig;
  }
  // Decode repeats this check on every unit.
  const int32_t lastAot = d->layers[count - 1].objectType;
  if (lastAot != 2 && lastAot != kCoreOnlyObjectType) {
    mp4AudioDecReportError(lastAot, mp4AudioDecAotName(lastAot));
    freeHandle(d);
    return nullptr;
  }
  // The core is built from layer 0 and fills no more of the layer record than it is given.
  if (aacDecoderCreate(&d->core, &d->layers[0]) != 0) {
    mp4AudioDecReportError(lastAot, mp4AudioDecAotName(lastAot));
    freeHandle(d);
    return nullptr;
  }
  d->sbr = nullptr;
  d->sbrActive = 0;
  d->psEnable = 0;
  d->sbrLowPower = 0;
  d->param1020 = 0;
  // lastAot has passed the check above, so of these types only 2 can match here; type 556 always
  // runs core-only.
  if (lastAot == 2 || lastAot == 4 || lastAot == 6 || lastAot == 17 || lastAot == 19 || lastAot == 20) {
    // A wrapper that fails to open leaves the decoder core-only.
    SbrLayerInfo info = sbrLayerInfo(d->layers[0]);
    if (sbrDecOpen(&d->sbr, &info) == 0) {
      // PS would stay off for the core types 23 and 39, which never reach here.
      d->sbrActive = 1;
      d->psEnable = 1;
      sbrDecSetPsEnable(d->sbr, d->psEnable);
    }
  }
  decVecInit();
  // The handle becomes valid only here, after every member is set.
  d->magic = kMp4AudioDecMagic;
  return d;
}

// Labels the channels of the CU buffer and reorders its interleaved samples into output order.
// Configuration 0 marks every channel unspecified; 100 labels exactly six channels without moving
// samples; 1..7 must match the configuration's channel count.
int32_t mp4AudioDecMapChannels(int32_t cc, CuBuffer* cu) {
  if (cuBufferCheck(cu)) return MP4AUDEC_INVALID_CU_BUFFER;
  int32_t channels = 0, samples = 0;
  cuBufferGetChannels(cu, &channels);
  cuBufferGetSamplesPerChannel(cu, &samples);
  // Output channel c takes decoded channel kPerm[cc][c]. For cc 3 the output is decoded (1, 2, 0),
  // labelled front left, front right, front centre, so the decoded stream carries the centre
  // first.
  static const int kPerm[8][8] = {
      {0}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 3}, {1, 2, 0, 3, 4}, {1, 2, 0, 5, 3, 4}, {3, 4, 0, 7, 5, 6, 1, 2}};
  static const int kTypes[8][8] = {
      {0},
      {MP4AUDEC_CH_FRONT_CENTRE},
      {MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT},
      {MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT, MP4AUDEC_CH_FRONT_CENTRE},
      {MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT, MP4AUDEC_CH_FRONT_CENTRE, MP4AUDEC_CH_BACK_CENTRE},
      {MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT, MP4AUDEC_CH_FRONT_CENTRE, MP4AUDEC_CH_SURROUND_LEFT,
       MP4AUDEC_CH_SURROUND_RIGHT},
      {MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT, MP4AUDEC_CH_FRONT_CENTRE, MP4AUDEC_CH_LFE,
       MP4AUDEC_CH_SURROUND_LEFT, MP4AUDEC_CH_SURROUND_RIGHT},
      {MP4AUDEC_CH_OUTER_FRONT_LEFT, MP4AUDEC_CH_OUTER_FRONT_RIGHT, MP4AUDEC_CH_FRONT_CENTRE, MP4AUDEC_CH_LFE,
       MP4AUDEC_CH_SURROUND_LEFT, MP4AUDEC_CH_SURROUND_RIGHT, MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT}};
  if (cc == 0) {
    for (int32_t c = 0; c < channels; ++c) cuBufferSetChannelType(cu, c, MP4AUDEC_CH_UNSPECIFIED);
    return 0;
  }
  if (cc == 100) {
    if (channels != 6) return MP4AUDEC_BAD_CHANNEL_CONFIG;
    static const int order[6] = {MP4AUDEC_CH_FRONT_LEFT, MP4AUDEC_CH_FRONT_RIGHT, MP4AUDEC_CH_FRONT_CENTRE,
                                 MP4AUDEC_CH_LFE, MP4AUDEC_CH_SURROUND_LEFT, MP4AUDEC_CH_SURROUND_RIGHT};
    for (int c = 0; c < 6; ++c) cuBufferSetChannelType(cu, c, order[c]);
    return 0;
  }
  // Any configuration other than 0, 100 and 1..7 is refused with the buffer untouched.
  if (cc < 1 || cc > 7) return MP4AUDEC_BAD_CHANNEL_CONFIG;
  const int n = kAacChannelConfigurationChannels[cc];
  if (channels != n) return MP4AUDEC_BAD_CHANNEL_CONFIG;
  float* pcm = nullptr;
  cuBufferGetSamples(cu, &pcm);
  // Configurations 1 and 2 keep their order. For the others each sample frame is permuted in place
  // through a copy, since a source channel may already have been overwritten.
  if (cc >= 3) {
    float frame[8];
    for (int32_t i = 0; i < samples; ++i) {
      float* f = pcm + static_cast<size_t>(i) * n;
      for (int c = 0; c < n; ++c) frame[c] = f[kPerm[cc][c]];
      for (int c = 0; c < n; ++c) f[c] = frame[c];
    }
  }
  for (int c = 0; c < n; ++c) cuBufferSetChannelType(cu, c, kTypes[cc][c]);
  return 0;
}

int32_t mp4AudioDecDecodeAu(Mp4AudioDec* d, AuBuffer* const* aus, CuBuffer* cu) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  int32_t r = cuBufferCheck(cu);
  if (r) return store(d, r);
  if (!aus) return store(d, MP4AUDEC_INVALID_AU_BUFFER);
  // Every layer's AU buffer is checked, but only aus[0] is decoded.
  for (int32_t i = 0; i < d->layerCount; ++i)
    if (auBufferCheck(aus[i])) return store(d, MP4AUDEC_INVALID_AU_BUFFER);
  const int32_t lastAot = d->layers[d->layerCount - 1].objectType;
  if (lastAot != 2 && lastAot != kCoreOnlyObjectType) {
    mp4AudioDecReportError(lastAot, mp4AudioDecAotName(lastAot));
    return store(d, MP4AUDEC_NOT_SUPPORTED);
  }
  // The unit index advances before decoding, so a unit that fails still takes its place in the
  // track.
  const int64_t unit = d->unit++;
  if (aacDecodeRawDataBlock(d->core, aus[0], cu, &d->layers[0], unit) != 0) return store(d, MP4AUDEC_DECODE_ERROR);
  const Mp4AudioDecLayer& first = d->layers[0];
  // The wrapper runs for an explicit SBR extension (type 5 with sbrPresent 1) or when no extension
  // type is known. In the second case applySbr copies what the wrapper reports back into the layer
  // record.
  if (d->sbr && d->sbrActive &&
      ((first.sbrPresent == 1 && first.extensionObjectType == 5) || first.extensionObjectType == 0)) {
    r = applySbr(d, cu, unit);
    if (r) return store(d, r);
  }
  int32_t cc = d->layers[d->layerCount - 1].channelConfiguration;
  int32_t outChannels = 0;
  cuBufferGetChannels(cu, &outChannels);
  // Parametric stereo turns a mono stream into two channels.
  if (cc == 1 && outChannels == 2) cc = 2;
  r = mp4AudioDecMapChannels(cc, cu);
  return store(d, r);
}

// Resets both buffers, then feeds the bytes and decodes them as a single-layer AU. An empty unit
// or a failed feed still advances the unit index and returns the feed error or
// MP4AUDEC_DECODE_ERROR.
int32_t mp4AudioDecDecodeUnit(Mp4AudioDec* d, AuBuffer* au, const uint8_t* bytes, int32_t size, CuBuffer* cu) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  int32_t r = auBufferReset(au);
  if (r) return store(d, r);
  r = cuBufferReset(cu);
  if (r) return store(d, r);
  if (size > 0) r = auBufferFeed(au, bytes, size);
  if (size <= 0 || r != 0) {
    // Nothing to decode, but the unit takes its place in the track.
    ++d->unit;
    return store(d, r != 0 ? r : MP4AUDEC_DECODE_ERROR);
  }
  AuBuffer* aus[1] = {au};
  return mp4AudioDecDecodeAu(d, aus, cu);
}

// Concealment is offered only when layer 0 is type 2. The unit index advances before concealing,
// as in decode.
int32_t mp4AudioDecConcealAu(Mp4AudioDec* d, CuBuffer* cu) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  int32_t r = cuBufferCheck(cu);
  if (r) return store(d, r);
  if (d->layers[0].objectType != 2) return store(d, MP4AUDEC_NOT_SUPPORTED);
  ++d->unit;
  if (aacDecoderConceal(d->core, cu, &d->layers[0]) != 0) return store(d, MP4AUDEC_DECODE_ERROR);
  r = mp4AudioDecMapChannels(d->layers[d->layerCount - 1].channelConfiguration, cu);
  return store(d, r);
}

int32_t mp4AudioDecSetParameter(Mp4AudioDec* d, int32_t id, float value) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  // Values outside the int32 range, and NaN (which fails both comparisons), are refused. The cast
  // truncates, so 0.9 sets 0.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return store(d, MP4AUDEC_INVALID_ARGUMENT);
  const int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case MP4AUDEC_PARAM_IMPLICIT_SIGNALLING: d->implicitSignalling = v; break;
    case MP4AUDEC_PARAM_SBR_ACTIVE: d->sbrActive = v; break;
    case MP4AUDEC_PARAM_PS_ENABLE: d->psEnable = v; break;
    case MP4AUDEC_PARAM_SBR_LOW_POWER: d->sbrLowPower = v; break;
    case MP4AUDEC_PARAM_1020: d->param1020 = v; break;
    default: return store(d, MP4AUDEC_INVALID_ARGUMENT);
  }
  // Reapplied after every parameter change. With implicit signalling off, SBR survives only for
  // message types 5 and 29, and PS only for 29; a plain type 2 stream loses both.
  if (d->messageObjectType != 5 && d->messageObjectType != 29 && d->implicitSignalling == 0) d->sbrActive = 0;
  if (d->messageObjectType != 29 && d->implicitSignalling == 0) d->psEnable = 0;
  if (d->sbr) sbrDecSetPsEnable(d->sbr, d->psEnable);
  // Low power and parameter 1020 reconfigure the wrapper for the SBR-capable types. Low power
  // together with PS is refused and low power is reset to 0.
  if (id == MP4AUDEC_PARAM_SBR_LOW_POWER || id == MP4AUDEC_PARAM_1020) {
    const int32_t aot = d->layers[d->selectedLayer].objectType;
    if (aot == 2 || aot == 4 || aot == 6 || aot == 17 || aot == 19 || aot == 20) {
      if (!d->sbr) return store(d, MP4AUDEC_INVALID_ARGUMENT);
      if (d->sbrLowPower && d->psEnable) {
        d->sbrLowPower = 0;
        return store(d, MP4AUDEC_NOT_SUPPORTED);
      }
      SbrLayerInfo info = sbrLayerInfo(d->layers[d->selectedLayer]);
      return store(d, fromSbrStatus(sbrDecReconfigure(d->sbr, &info, d->sbrLowPower)));
    }
  }
  return store(d, 0);
}

// The id is ignored; every query succeeds with 0.
int32_t mp4AudioDecGetParameter(Mp4AudioDec* d, int32_t, int32_t* value) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  if (!value) return store(d, MP4AUDEC_NULL_POINTER);
  *value = 0;
  return store(d, 0);
}

// Only flags 0 is accepted. The core and wrapper are cleared and the unit index restarts at 0.
int32_t mp4AudioDecReset(Mp4AudioDec* d, int32_t flags) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  if (flags != 0) return store(d, MP4AUDEC_NOT_SUPPORTED);
  if (aacDecoderReset(d->core) != 0) return store(d, MP4AUDEC_FAILURE);
  if (d->sbr) sbrDecReset(d->sbr);
  d->unit = 0;
  return store(d, 0);
}

// Positions the decoder at unit, which must lie in 0..MP4AUDEC_MAX_UNIT. The core is reset and the
// wrapper is told of the jump before the index moves.
int32_t mp4AudioDecRandomAccess(Mp4AudioDec* d, int64_t unit) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  if (unit < 0 || unit > MP4AUDEC_MAX_UNIT) return store(d, MP4AUDEC_INVALID_ARGUMENT);
  if (aacDecoderReset(d->core) != 0) return store(d, MP4AUDEC_FAILURE);
  if (d->sbr) sbrDecRandomAccess(d->sbr);
  d->unit = unit;
  return store(d, 0);
}

// Returns 0 for an invalid handle and 1 without a wrapper; otherwise the wrapper decides.
int32_t mp4AudioDecInStep(const Mp4AudioDec* d) {
  if (!valid(d)) return 0;
  return d->sbr ? sbrDecInStep(d->sbr) : 1;
}

// Clamps the layer into 0..layerCount - 1: with one layer, -3 and 5 both select 0.
int32_t mp4AudioDecSelectLayer(Mp4AudioDec* d, int32_t layer) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  if (layer < 0) layer = 0;
  d->selectedLayer = layer >= d->layerCount ? d->layerCount - 1 : layer;
  d->lastError = 0;
  return 0;
}

// Reports the last layer's frameLength as read from the config.
int32_t mp4AudioDecGetFrameSize(Mp4AudioDec* d, int32_t* out) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  if (!out) return store(d, MP4AUDEC_NULL_POINTER);
  *out = d->layers[d->layerCount - 1].frameLength;
  return store(d, 0);
}

int32_t mp4AudioDecGetLastError(Mp4AudioDec* d) {
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  return d->lastError;
}

// Needs no handle. The caller's buffer must hold at least 356 bytes; it is zeroed and then filled
// with three NUL-terminated fields of 80, 20 and 256 bytes at offsets 0, 80 and 100.
int32_t mp4AudioDecGetLibInfo(char* info) {
  if (!info) return MP4AUDEC_NULL_POINTER;
  std::memset(info, 0, 356);
  std::snprintf(info, 80, "%s (%s)", "Dec  7 2007", "11:11:21");
  std::snprintf(info + 80, 20, "%s.%s%s", "1.565.11", "1", "");
  info[99] = 0;
  std::snprintf(info + 100, 256, "%s", "AAC-lc SBR PS mc-core vc1400 ");
  info[355] = 0;
  return 0;
}

// Magic is cleared before freeing and the caller's pointer is nulled, so a second close of the
// same pointer returns MP4AUDEC_INVALID_HANDLE.
int32_t mp4AudioDecClose(Mp4AudioDec** pd) {
  if (!pd) return MP4AUDEC_NULL_POINTER;
  Mp4AudioDec* d = *pd;
  if (!valid(d)) return MP4AUDEC_INVALID_HANDLE;
  d->magic = 0;
  freeHandle(d);
  *pd = nullptr;
  return 0;
}

// Returns null for an invalid handle or an index outside 0..layerCount - 1. The pointer refers
// into the handle's own array and stays usable until close.
const Mp4AudioDecLayer* mp4AudioDecGetLayer(const Mp4AudioDec* d, int32_t layer) {
  if (!valid(d) || layer < 0 || layer >= d->layerCount) return nullptr;
  return &d->layers[layer];
}
