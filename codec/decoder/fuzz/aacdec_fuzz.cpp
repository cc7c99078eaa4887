// libFuzzer target of the decoder: an AudioSpecificConfig, then a sequence
// of access units. Input layout: one byte n, n configuration bytes, then
// units as a 2-byte big-endian length followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "mp4AudioDecIfc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioSpecificConfig asc;
  size_t pos = 0;
  if (!ParseFuzzConfig(data, size, &asc, &pos)) return 0;
  char text[2048];
  ascPrint(&asc, text);
  AudioSpecificConfig* recs[1] = {&asc};
  Mp4AudioDec* dec = mp4AudioDecOpen(recs, 1);
  if (!dec) return 0;
  AuBuffer* au = auBufferCreate(nullptr, 0);
  CuBuffer* cu = CreateFuzzOutput(asc);
  AuBuffer* aus[1] = {au};
  int units = 0;
  while (au && cu && pos + 2 <= size && units < 64) {
    const size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    const size_t n = len < size - pos ? len : size - pos;
    auBufferReset(au);
    auBufferFeed(au, data + pos, static_cast<int32_t>(n));
    cuBufferReset(cu);
    if (mp4AudioDecDecodeAu(dec, aus, cu) == 0) TrapUnlessSamplesFinite(cu);
    if (units == 10) mp4AudioDecConcealAu(dec, cu);
    pos += n;
    ++units;
  }
  cuBufferDestroy(&cu);
  auBufferDestroy(&au);
  mp4AudioDecClose(&dec);
  return 0;
}
