// The clock of the header boxes.
#include "boxtime.h"

#include <ctime>

namespace fileutil {

uint64_t UnixTimeToBoxTime(int64_t unixSeconds) { return uint64_t(unixSeconds) + kBoxEpochOffset; }

uint64_t GetCurrentBoxTime() { return UnixTimeToBoxTime(int64_t(std::time(nullptr))); }

}  // namespace fileutil
