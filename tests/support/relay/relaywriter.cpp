// relaywriter: a short Windows program for the Wine output relay's stress
// test (relay_stress.py). It writes a known pattern of given lengths to its
// standard output and error, in turns of varying chunk sizes, and exits with
// a given status.
//
//   relaywriter SEED OUT_BYTES ERR_BYTES STATUS
//
// Byte k of a stream is byte k % 4 (little-endian) of word k / 4 of
// Mix(SEED * 2 + STREAM, k / 4), STREAM 0 for output and 1 for error: a
// byte lost, repeated, moved or taken from the other stream shows. The chunk
// sizes come from the same mix, from 1 byte to 96 KiB, so that chunks meet
// the pipe's capacity at every offset. The writes go straight to the
// standard handles (no C runtime buffering, no text mode); the exit follows
// the last write at once. Status 99 and nothing written when a write fails.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

uint32_t Mix(uint32_t key, uint32_t index) {
  uint32_t x = key * 0x9E3779B1u ^ index * 0x85EBCA77u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

struct Stream {
  HANDLE handle;
  uint32_t key;
  uint32_t size;
  uint32_t done = 0;
};

bool WriteChunk(Stream& s, uint32_t length, std::vector<unsigned char>& buffer) {
  buffer.resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t k = s.done + i;
    buffer[i] = static_cast<unsigned char>(Mix(s.key, k / 4) >> (8 * (k % 4)));
  }
  DWORD offset = 0;
  while (offset < length) {
    DWORD written = 0;
    if (!WriteFile(s.handle, buffer.data() + offset, length - offset, &written, nullptr) || written == 0) return false;
    offset += written;
  }
  s.done += length;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 98;
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  Stream streams[2] = {
      {GetStdHandle(STD_OUTPUT_HANDLE), seed * 2, static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))},
      {GetStdHandle(STD_ERROR_HANDLE), seed * 2 + 1, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))}};
  const UINT status = static_cast<UINT>(std::strtoul(argv[4], nullptr, 10));
  std::vector<unsigned char> buffer;
  for (uint32_t turn = 0; streams[0].done < streams[0].size || streams[1].done < streams[1].size; ++turn) {
    Stream& s = streams[turn % 2];
    const uint32_t left = s.size - s.done;
    if (left == 0) continue;
    uint32_t chunk = 1 + Mix(seed ^ 0xC0FFEEu, turn) % (96 * 1024);
    if (chunk > left) chunk = left;
    if (!WriteChunk(s, chunk, buffer)) ExitProcess(99);
  }
  ExitProcess(status);
}
