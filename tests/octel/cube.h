// The cube law in words, in double precision, as the oracle of the patch
// tests: g_i = K max(0, 0.707/(|p| + offset) + 2 (p . u_i)/(|p|^2 + offset)),
// u_i the unit direction of the corner that outlet i + 1 feeds.
#pragma once

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

namespace cube {

constexpr double kK = 0.21298397;

inline std::vector<double> law(double x, double y, double z, double offset = 0.3) {
  static const int corner[8][3] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                   {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
  const double r2 = x * x + y * y + z * z, r = std::sqrt(r2);
  std::vector<double> g;
  for (const auto& u : corner) {
    const double dot = (u[0] * x + u[1] * y + u[2] * z) / std::sqrt(3.0);
    g.push_back(std::max(0.0, kK * (0.707 / (r + offset) + 2 * dot / (r2 + offset))));
  }
  return g;
}

// Every loudspeaker at the centre.
inline std::vector<double> centre(double offset = 0.3) { return law(0, 0, 0, offset); }

inline testing::Matcher<std::vector<double>> near(const std::vector<double>& want, double tol = 1e-5) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(testing::DoubleNear(w, tol));
  return testing::ElementsAreArray(m);
}

// Degrees as the cosine table resolves them: whole steps of 360/4096
// towards zero.
inline double table_angle(double degrees) { return std::trunc(degrees * 4096 / 360) * 360 / 4096; }
inline double rad(double degrees) { return degrees * M_PI / 180; }

}  // namespace cube
