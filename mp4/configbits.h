// A reader of the bits of an AAC decoder configuration, most significant
// first, for the readers that look into one (the track's judge, the tools'
// speaker map).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fileutil {

class ConfigBits {
 public:
  explicit ConfigBits(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // The next n bits (n at most 32); reading past the end sets `over` and
  // gives 0.
  uint32_t Read(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++at_) {
      if (at_ >= bytes_.size() * 8) {
        over = true;
        return 0;
      }
      v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
    }
    return v;
  }
  // An object type: five bits, 31 escaping to 32 and six more.
  uint32_t ObjectType() {
    const uint32_t type = Read(5);
    return type == 31 ? 32 + Read(6) : type;
  }
  // A rate index, and the 24-bit rate that index 15 gives (else 0).
  uint32_t RateIndex(uint32_t& given) {
    const uint32_t index = Read(4);
    given = index == 15 ? Read(24) : 0;
    return index;
  }
  bool over = false;

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace fileutil
