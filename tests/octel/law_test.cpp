// The cube law's pure helpers, tested without a host.
#include "octel~/loi.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Gains = std::array<double, OCTEL_NB_HP>;

// Corner of loudspeaker i: the signs of its direction (x, y, z).
const int kCorner[OCTEL_NB_HP][3] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                     {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};

// The layout's direction cosines, single precision as the audio paths keep
// them and double as the control rate computes them.
struct Cube {
  // Indexed by loudspeaker. c and s belong to the azimuth, cp and sp to the elevation, so a unit
  // direction reads (c * cp, s * cp, sp).
  float c[OCTEL_NB_HP], s[OCTEL_NB_HP], cp[OCTEL_NB_HP], sp[OCTEL_NB_HP];
  double cd[OCTEL_NB_HP], sd[OCTEL_NB_HP], cpd[OCTEL_NB_HP], spd[OCTEL_NB_HP];
  Cube() {
    for (int i = 0; i < OCTEL_NB_HP; ++i) {
      const float t = octel_teta_hp(i), p = octel_phi_hp(i);
      c[i] = std::cos(t), s[i] = std::sin(t), cp[i] = std::cos(p), sp[i] = std::sin(p);
      cd[i] = std::cos(double(t)), sd[i] = std::sin(double(t));
      cpd[i] = std::cos(double(p)), spd[i] = std::sin(double(p));
    }
  }
  octel_directions<float> simple() const { return {c, s, cp, sp}; }
  octel_directions<double> double_() const { return {cd, sd, cpd, spd}; }
};

// The three precisions the law runs in: control rate, 32-bit and 64-bit
// signal paths.
enum Precision { Control, Single, Double };

// Runs one instantiation of the law and widens its gains to double, so that one table of expected
// values serves all three precisions. Single narrows the position before the call, so its squares
// overflow where float squares do.
Gains gains(Precision p, double x, double y, double z, float offset) {
  static const Cube cube;
  Gains out{};
  if (p == Control) {
    float g[OCTEL_NB_HP];
    octel_gains<double, float>(x, y, z, offset, double(OCTEL_K), cube.double_(), g);
    for (int i = 0; i < OCTEL_NB_HP; ++i) out[i] = g[i];
  } else if (p == Single) {
    float g[OCTEL_NB_HP];
    octel_gains<float, float>(float(x), float(y), float(z), offset, OCTEL_K, cube.simple(), g);
    for (int i = 0; i < OCTEL_NB_HP; ++i) out[i] = g[i];
  } else {
    // The double path takes the float cosines with the double constant, so its gains match the
    // exact law only to about float precision.
    octel_gains<double, double>(x, y, z, offset, octel_k<double>(), cube.simple(), out.data());
  }
  return out;
}

TEST(OctelLayout, EveryLoudspeakerSitsOnItsCorner) {
  const Cube cube;
  const double third = 1.0 / std::sqrt(3.0);
  for (int i = 0; i < OCTEL_NB_HP; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(cube.c[i] * cube.cp[i], kCorner[i][0] * third, 1e-6);
    EXPECT_NEAR(cube.s[i] * cube.cp[i], kCorner[i][1] * third, 1e-6);
    EXPECT_NEAR(cube.sp[i], kCorner[i][2] * third, 1e-6);
  }
  // Compared exactly: the float constant must be the double one rounded, or the precisions would
  // run on different scales.
  EXPECT_EQ(octel_k<float>(), static_cast<float>(octel_k<double>()));
}

// A position and offset with the gains expected on the outputs. For (0, 1, 0) with offset 0.3, the
// corners on +y get 0.21298 * (0.707 / 1.3 + 2 * 0.57735 / 1.3) = 0.30501. On -y the second term
// is subtracted, the sum turns negative and the gain is clamped to 0.
struct Case {
  double x, y, z;
  float offset;
  Gains gains;
};

TEST(OctelGains, MatchTheCubeLawInEveryPrecision) {
  const double c = 0.50193, f = 0.30501;
  const Case cases[] = {
      {0, 0, 0, 0.3f, {c, c, c, c, c, c, c, c}},
      {0, 0, 0, 1.0f, {0.15058, 0.15058, 0.15058, 0.15058, 0.15058, 0.15058, 0.15058, 0.15058}},
      {0, 1, 0, 0.3f, {f, f, 0, 0, f, f, 0, 0}},
      {1, 1, 1, 0.3f, {0, 0.14863, 0, 0, 0.14863, 0.29768, 0.14863, 0}},
      {0, 0, 1, 0.3f, {0, 0, 0, 0, f, f, f, f}},
      {0, 0, 0.5, 0.3f, {0, 0, 0, 0, 0.41180, 0.41180, 0.41180, 0.41180}},
      {2, 0, 0, 0.3f, {0, 0.17986, 0.17986, 0, 0, 0.17986, 0.17986, 0}},
  };
  for (Precision p : {Control, Single, Double})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "precision " << p << " at " << k.x << " " << k.y << " " << k.z
                                      << " offset " << k.offset);
      const Gains g = gains(p, k.x, k.y, k.z, k.offset);
      // The table holds five decimals, so its own rounding takes up to 5e-6 of the tolerance and
      // leaves 1e-6 for the computation.
      for (int i = 0; i < OCTEL_NB_HP; ++i) EXPECT_NEAR(g[i], k.gains[i], 6e-6) << "output " << i + 1;
    }
}

TEST(OctelGains, ExtremePositionsAndOffsetsStayFinite) {
  const float big = FLT_MAX;
  // 1.8e19 and 1.9e19 stand on either side of the float limit: their squares are 3.24e38 and
  // 3.61e38, while FLT_MAX is about 3.40e38. The squares of the tiny positions underflow to 0 in
  // float.
  const double positions[][3] = {{3e38, 0, 0},       {-big, big, big}, {1.8e19, 0, 0},
                                 {0, 0, -1.9e19},    {1e-30, 0, 0},    {-1e-38, 1e-38, 0}};
  for (Precision p : {Control, Single, Double})
    for (float offset : {1.0000001e-6f, 0.3f, 3e38f})
      for (const auto& pos : positions) {
        SCOPED_TRACE(testing::Message() << p << " " << pos[0] << " " << pos[1] << " " << pos[2] << " " << offset);
        for (double g : gains(p, pos[0], pos[1], pos[2], offset)) {
          EXPECT_TRUE(std::isfinite(g));
          EXPECT_GE(g, 0.0);
        }
      }
  // Beyond r^2's range the source is silent rather than NaN.
  for (double g : gains(Single, 3e38, 0, 0, 0.3f)) EXPECT_EQ(g, 0.0);
}

TEST(OctelConversion, AnglesGoThroughTheTable) {
  std::vector<float> table(T_COS);
  octel_remplir_table_cos(table.data());
  EXPECT_EQ(table[0], 1.0f);
  // An angle of -10 degrees reads entry 3983: -113 steps of 360/4096.
  const double step = 2 * M_PI / 4096;
  // Type 0 reads a, b, c as distance, azimuth and height, type 2 as distance, azimuth and zenith
  // angle; type 1 passes them through. The -10 degree row expects the angle of its table step,
  // -9.93 degrees: the exact angle would put y off by about 2e-3, far beyond the tolerance.
  struct Case {
    int type;
    double a, b, c;
    double x, y, z;
  } cases[] = {
      {0, 1, 90, 0.25, 0, 1, 0.25},
      {0, 2, -10, 0, 2 * std::cos(-113 * step), 2 * std::sin(-113 * step), 0},
      {2, 1, 90, 90, 0, 1, 0},
      {2, 2, 30, 0, 0, 0, 2},  // straight up whatever the azimuth
      {2, 1, 0, 180, 0, 0, -1},
      {1, 0.5, -3, 7, 0.5, -3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << ": " << c.a << " " << c.b << " " << c.c);
    float xf, yf, zf;
    octel_convertir<float>(c.type, float(c.a), float(c.b), float(c.c), table.data(), xf, yf, zf);
    double xd, yd, zd;
    octel_convertir<double>(c.type, c.a, c.b, c.c, table.data(), xd, yd, zd);
    for (auto [got, want] : {std::pair{double(xf), c.x}, {double(yf), c.y}, {double(zf), c.z}, {xd, c.x},
                             {yd, c.y}, {zd, c.z}})
      EXPECT_NEAR(got, want, 1e-6);
  }
}

TEST(OctelGlide, EndsOnItsTargetWithoutPassingIt) {
  for (float target : {0.30501f, 0.0f, 1e-7f}) {
    SCOPED_TRACE(target);
    float courant = 0.2f;
    // The step is fixed for the whole glide, so the rounding of each addition builds up; hence the
    // count below may be one off 441.
    const float pas = (target - courant) / 441.0f;
    int n = 0;
    for (; courant != target && n < 1000; ++n) {
      const float suivant = octel_lisser(courant, target, pas);
      ASSERT_LE(std::fabs(target - suivant), std::fabs(target - courant));
      courant = suivant;
    }
    EXPECT_EQ(courant, target);
    EXPECT_NEAR(n, 441, 1);
  }
  // A step too small to move the gain (below half a unit in its last place)
  // lands it instead of leaving it short for ever.
  EXPECT_EQ(octel_lisser(0.707106769f, 0.707104683f, (0.707104683f - 0.707106769f) / 441.0f), 0.707104683f);
}

TEST(OctelAngles, EveryFiniteAngleConvertsToAFiniteOne) {
  EXPECT_FLOAT_EQ(octel_radians(90.0), 1.5707964f);
  EXPECT_FLOAT_EQ(octel_degres(Pi), 180.0f);
  for (float d : {FLT_MAX, -FLT_MAX, 1.9e36f}) {
    SCOPED_TRACE(d);
    // FLT_MAX times Pi overflows a float, so that product cannot be formed in single precision
    // before the division by 180. Converting back lands near FLT_MAX again, where rounding upwards
    // would give infinity.
    const float r = octel_radians(d);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_TRUE(std::isfinite(octel_degres(r)));
    EXPECT_TRUE(std::isfinite(octel_radians(octel_degres(r))));
  }
  // NaN has to come through as NaN: whatever keeps huge angles finite must not turn it into an
  // ordinary angle.
  EXPECT_TRUE(std::isnan(octel_radians(std::nanf(""))));
}

}  // namespace
