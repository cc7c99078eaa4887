// libFuzzer target of the decoder's random access: decodes units and jumps
// between them at positions the input chooses. Input layout: one byte n, n
// configuration bytes, then records of one kind byte each:
//  - even: a unit, as a 2-byte big-endian length followed by that many bytes;
//  - odd: a jump, 8 bytes of a big-endian signed unit index; with bit 1 of
//    the kind clear the index is taken modulo 4096 (the places a file has),
//    with it set as it is (far units, negative ones, the limit).
// A jump the decoder can hold must be taken, any other refused; every decoded
// sample must be finite.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "mp4AudioDecIfc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioSpecificConfig asc;
  size_t pos = 0;
  if (!ParseFuzzConfig(data, size, &asc, &pos)) return 0;
  Mp4AudioDec* dec = mp4AudioDecOpenStream(&asc);
  if (!dec) return 0;
  AuBuffer* au = auBufferCreate(nullptr, 0);
  CuBuffer* cu = CreateFuzzOutput(asc);
  AuBuffer* aus[1] = {au};
  int records = 0;
  while (au && cu && pos < size && records < 128) {
    const uint8_t kind = data[pos++];
    ++records;
    if (kind & 1) {
      if (size - pos < 8) break;
      uint64_t raw = 0;
      for (int i = 0; i < 8; ++i) raw = (raw << 8) | data[pos + i];
      pos += 8;
      const int64_t unit = (kind & 2) ? static_cast<int64_t>(raw) : static_cast<int64_t>(raw % 4096);
      const bool holdable = unit >= 0 && unit <= MP4AUDEC_MAX_UNIT;
      const int32_t r = mp4AudioDecRandomAccess(dec, unit);
      if (holdable ? r != MP4AUDEC_OK : r != MP4AUDEC_INVALID_ARGUMENT) __builtin_trap();
      continue;
    }
    if (size - pos < 2) break;
    const size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    const size_t n = len < size - pos ? len : size - pos;
    auBufferReset(au);
    auBufferFeed(au, data + pos, static_cast<int32_t>(n));
    cuBufferReset(cu);
    if (mp4AudioDecDecodeAu(dec, aus, cu) == 0) TrapUnlessSamplesFinite(cu);
    const int32_t inStep = mp4AudioDecInStep(dec);
    if (inStep != 0 && inStep != 1) __builtin_trap();
    pos += n;
  }
  cuBufferDestroy(&cu);
  auBufferDestroy(&au);
  mp4AudioDecClose(&dec);
  return 0;
}
