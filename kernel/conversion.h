// Block conversions between a host's float samples and the 64-bit chain's
// doubles, for the hosts that carry floats (Pd, LV2): four at a time in
// vectors (AVX2 where the processor has it), each lane the same conversion
// as a scalar cast, so the bits are those of a plain loop.
#pragma once

#include "kernel/lanes.h"
#include "kernel/optimisation.h"

#include <cstring>

namespace noyau {

NOYAU_PEUT_SERVIR static NOYAU_CLONES void elargir_bloc(const float* from, double* to, int n) {
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    v4f f;
    std::memcpy(&f, from + s, sizeof f);
    const v4d d = __builtin_convertvector(f, v4d);
    std::memcpy(to + s, &d, sizeof d);
  }
  for (; s < n; ++s) to[s] = static_cast<double>(from[s]);
}

NOYAU_PEUT_SERVIR static NOYAU_CLONES void arrondir_bloc(const double* from, float* to, int n) {
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    v4d d;
    std::memcpy(&d, from + s, sizeof d);
    const v4f f = __builtin_convertvector(d, v4f);
    std::memcpy(to + s, &f, sizeof f);
  }
  for (; s < n; ++s) to[s] = static_cast<float>(from[s]);
}

}  // namespace noyau
