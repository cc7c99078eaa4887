// Parametric-stereo decoder: turns the QMF slots of a mono SBR channel into
// two channels (20-band configuration).
#pragma once

#include "sbr_int.h"

struct PsDec;

// The parameter chains a block codes as differences over frames.
enum : unsigned { kPsChainIid = 1u, kPsChainIcc = 2u, kPsChainPhase = 4u, kPsChainsAll = 7u };

// 0 on success, 1 on failure (nothing left allocated).
int psDecoderCreate(PsDec** out, int channels, int slotsPerFrame);
void psDecoderDelete(PsDec** ps);
// Parses one ps_data() block; returns the bits consumed (at most bitsAvail).
int psReadData(PsDec* ps, SbrBitReader* br, int bitsAvail);
// 1 when a valid PS block arrived since the last parameter decoding.
int psHasNewData(const PsDec* ps);
void psDecodeParameters(PsDec* ps);
// Processes slots [firstSlot, firstSlot + slotsPerFrame) of the left matrices
// into left and right. QMF bands 0..2 are also read in the 6 slots after
// them (the matrices must hold them). noPsData: right becomes a copy of left.
void psApply(PsDec* ps, int noPsData, float** lRe, float** lIm, float** rRe, float** rIm, int firstSlot);
void psReset(PsDec* ps);
// The chains the last block read codes without reference to an earlier frame
// (or switches off); 0 when it brought no new data. Asked before
// psDecodeParameters.
unsigned psRestartedChains(const PsDec* ps);
// Random access: the signal state and the parameters of earlier frames are
// cleared (psReset); the header fields, which later blocks may rely on, stay.
void psRandomAccess(PsDec* ps);
