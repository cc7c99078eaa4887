// The clock of the header boxes: seconds since 1904-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>

namespace fileutil {

// Seconds between 1904-01-01 (the epoch of the header boxes) and 1970-01-01.
const uint64_t kBoxEpochOffset = 2082844800u;

// Seconds since 1904-01-01 00:00:00 UTC.
uint64_t GetCurrentBoxTime();
uint64_t UnixTimeToBoxTime(int64_t unixSeconds);

}  // namespace fileutil
