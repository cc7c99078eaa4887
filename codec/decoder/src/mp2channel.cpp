// Channel elements of the AAC-LC core: their life cycle, and the decoding of
// an SCE/LFE or a CPE from its channel streams through the spectral tools and
// the filter bank; coupling channel elements are parsed and skipped.
#include "mp2channel.h"

#include <cstring>

#include "aactables.h"
#include "channel_parts.h"

using namespace aacchannel;

namespace {

// Allocates a zero-filled channel with two DCT instances: one of frameLength points for long
// windows and one of an eighth of that for short ones (1024 gives 128, 960 gives 120). If either
// allocation fails, both are released and *out is left untouched.
int32_t createChannel(AacChannel** out, const AacChannelContext* ctx) {
  AacChannel* ch = static_cast<AacChannel*>(DEC_CALLOC(1, sizeof(AacChannel)));
  if (!ch) return AAC_ERR_OUT_OF_MEMORY;
  ch->dctLong = decDctCreate(ctx->frameLength);
  ch->dctShort = decDctCreate(ctx->frameLength / 8);
  if (!ch->dctLong || !ch->dctShort) {
    decDctDelete(&ch->dctLong);
    decDctDelete(&ch->dctShort);
    DEC_FREE(ch);
    return AAC_ERR_OUT_OF_MEMORY;
  }
  *out = ch;
  return 0;
}

void destroyChannel(AacChannel** ch) {
  // Returns early on an empty slot. This lets callers destroy both slots of an element whose
  // second slot was never filled.
  if (!*ch) return;
  decDctDelete(&(*ch)->dctLong);
  decDctDelete(&(*ch)->dctShort);
  DEC_FREE(*ch);
  *ch = nullptr;
}

}  // namespace

int32_t aacElementCreate(AacElement** element, int32_t type, int32_t tag, const AacChannelContext* ctx) {
  // Only the two frame lengths for which band tables and windows exist are accepted.
  if (ctx->frameLength != 1024 && ctx->frameLength != 960) return AAC_ERR_FRAME_LENGTH;
  AacElement* e = static_cast<AacElement*>(DEC_CALLOC(1, sizeof(AacElement)));
  if (!e) return AAC_ERR_OUT_OF_MEMORY;
  e->type = type;
  e->tag = tag;
  // A CPE gets two channels and every other type gets one. The calloc leaves ch[1] null for
  // single-channel elements.
  e->channels = type == AAC_ELEM_CPE ? 2 : 1;
  for (int i = 0; i < e->channels; ++i) {
    const int32_t r = createChannel(&e->ch[i], ctx);
    if (r) {
      // Cleans up a partly built element. This works because every slot not yet created is still
      // null.
      aacElementDestroy(&e);
      return r;
    }
  }
  *element = e;
  return 0;
}

void aacElementDestroy(AacElement** element) {
  if (!element || !*element) return;
  destroyChannel(&(*element)->ch[0]);
  destroyChannel(&(*element)->ch[1]);
  DEC_FREE(*element);
  *element = nullptr;
}

// Clearing the overlap and previous window state means the next frame starts as if it were the
// first, with nothing added from earlier audio.
void aacElementReset(AacElement* e) {
  for (int i = 0; i < 2; ++i)
    if (e->ch[i]) {
      std::memset(e->ch[i]->overlap, 0, sizeof(e->ch[i]->overlap));
      e->ch[i]->prevWindowShape = 0;
      e->ch[i]->prevWindowSequence = 0;
    }
}

int32_t aacDecodeSce(AacElement* e, AacBitstream* bs, AacChannelContext* ctx) {
  AacChannel* ch = e->ch[0];
  int32_t r = readChannelStream(ch, bs, ctx, false);
  // Prediction, reserved-codebook and TNS-order errors pass through unchanged. Any other failure
  // is reported as AAC_ERR_CHANNEL_STREAM.
  if (r) return r == AAC_ERR_PREDICTION || r == AAC_ERR_RESERVED_CODEBOOK || r == AAC_ERR_TNS_ORDER
                     ? r : AAC_ERR_CHANNEL_STREAM;
  // The spectral tools run in a fixed order before the filter bank: noise substitution first, then
  // TNS.
  noiseSubstitution(ch, nullptr, nullptr);
  if (ch->tns.present) applyTns(ch);
  filterBank(ch, ctx);
  return 0;
}

int32_t aacDecodeCpe(AacElement* e, AacBitstream* bs, AacChannelContext* ctx) {
  AacChannel* l = e->ch[0];
  AacChannel* r = e->ch[1];
  e->commonWindow = rd(bs, 1);
  e->msMaskPresent = 0;
  if (e->commonWindow) {
    const int32_t res = readIcsInfo(&l->ics, bs, ctx);
    if (res == AAC_ERR_PREDICTION) return res;
    // Any ICS failure other than prediction is reported as AAC_ERR_COMMON_ICS.
    if (res) return AAC_ERR_COMMON_ICS;
    // With a common window, the right channel takes the left channel's window and grouping.
    r->ics = l->ics;
    e->msMaskPresent = rd(bs, 2);
    readMsUsed(e, bs);
  }
  int32_t res = readChannelStream(l, bs, ctx, e->commonWindow != 0);
  // The right channel is read only if the left one succeeded.
  if (!res) res = readChannelStream(r, bs, ctx, e->commonWindow != 0);
  if (res) return res == AAC_ERR_PREDICTION || res == AAC_ERR_RESERVED_CODEBOOK || res == AAC_ERR_TNS_ORDER
                       ? res : AAC_ERR_CHANNEL_STREAM;
  if (e->commonWindow && e->msMaskPresent) midSide(e);
  noiseSubstitution(l, nullptr, nullptr);
  // The right channel receives the left channel only with a common window, and the M/S mask only
  // when M/S is also signalled.
  noiseSubstitution(r, e->commonWindow ? l : nullptr, e->commonWindow && e->msMaskPresent ? e->msUsed : nullptr);
  // Intensity runs after both noise substitutions and before TNS.
  if (e->commonWindow) intensityStereo(e);
  if (l->tns.present) applyTns(l);
  if (r->tns.present) applyTns(r);
  filterBank(l, ctx);
  filterBank(r, ctx);
  return 0;
}

int32_t aacParseCce(AacElement* e, AacBitstream* bs, AacChannelContext* ctx) {
  // Counts one gain list per coupled target, plus one more for each CPE target that couples both
  // channels. For example, a field value of 1 means two targets; if the second is a CPE with both
  // flags set, the count is 3.
  const int indSw = rd(bs, 1);
  const int numCoupled = rd(bs, 3);
  int numGainLists = 0;
  for (int c = 0; c <= numCoupled; ++c) {
    ++numGainLists;
    const int isCpe = rd(bs, 1);
    rd(bs, 4);  // target tag
    if (isCpe) {
      const int cl = rd(bs, 1), cr = rd(bs, 1);
      if (cl && cr) ++numGainLists;
    }
  }
  rd(bs, 1);  // coupling domain
  rd(bs, 1);  // gain element sign
  rd(bs, 2);  // gain element scale
  AacChannel* ch = e->ch[0];
  const int32_t r = readChannelStream(ch, bs, ctx, false);
  // Unlike SCE/CPE decoding, every channel-stream error here becomes AAC_ERR_CHANNEL_STREAM.
  if (r) return AAC_ERR_CHANNEL_STREAM;
  // The first list is skipped. Each further list is read and discarded: one common gain (always
  // when indSw is set), or one value per non-zero band in every group.
  for (int c = 1; c < numGainLists; ++c) {
    const int cge = indSw ? 1 : rd(bs, 1);
    if (cge) {
      aacDecodeHuffman(bs, &kAacScalefactorBook);
    } else {
      for (int g = 0; g < ch->ics.numWindowGroups; ++g)
        for (int s = 0; s < ch->ics.maxSfb; ++s)
          if (ch->sfbCb[g][s] != AAC_ZERO_HCB) aacDecodeHuffman(bs, &kAacScalefactorBook);
    }
  }
  return 0;
}

void aacConcealChannel(AacChannel* ch, const AacChannelContext* ctx) {
  // With a zero spectrum and the previous window sequence and shape, the filter bank outputs only
  // the stored overlap. Clearing the overlap afterwards makes the next frame start from silence.
  std::memset(ch->spec, 0, sizeof(ch->spec));
  ch->ics.windowSequence = ch->prevWindowSequence;
  ch->ics.windowShape = ch->prevWindowShape;
  setupIcs(&ch->ics, ctx);
  ch->ics.maxSfb = 0;
  ch->tns.present = 0;
  filterBank(ch, ctx);
  std::memset(ch->overlap, 0, sizeof(ch->overlap));
  ch->concealed = 1;
}
