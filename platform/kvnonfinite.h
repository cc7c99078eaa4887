// Float samples that are not numbers (NaN, infinities) have no level a
// speaker could play: they are taken as silence, wherever float samples come
// in (the render's sample reader, the tools' WAV readers). An infinity taken
// as full scale would be a full-scale click in a quiet passage. Header-only
// and usable on both builds: the render's sample reader and the tools' WAV
// readers apply the one rule.
#pragma once

#include <cmath>
#include <cstddef>

// Sets every value of `values` that is NaN or infinite to 0; returns how many
// there were, and *first (when not null and there was one) the index of the
// first.
template <class T>
size_t KvAudio_SilenceNonFinite(T* values, size_t count, size_t* first = nullptr) {
  size_t found = 0;
  for (size_t i = 0; i < count; ++i) {
    if (std::isfinite(values[i])) continue;
    if (found == 0 && first) *first = i;
    values[i] = T(0);
    ++found;
  }
  return found;
}
