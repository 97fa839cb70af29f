// Conversions of numbers that the C++ conversions leave undefined, free of
// host types. Each module compiles its own copy.
#pragma once

#include <cmath>
#include <cstdint>

namespace noyau {

// trunc(v) as an int32, saturated at both ends of the range; si_nan for
// NaN. The plain conversion is undefined outside the range.
inline int32_t tronquer(double v, int32_t si_nan) {
  if (std::isnan(v)) return si_nan;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace noyau
