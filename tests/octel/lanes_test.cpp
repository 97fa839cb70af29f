// The cube law on vector lanes against the same law on one value at a
// time, bit for bit, at every width the signal paths use: eight or four
// floats, four or two doubles. The module only runs the widths of the
// processor it loads on; this runs them all.
//
// Vectors pass by value to the law's inlined functions, so the compilers'
// note on the vector calling convention does not apply here.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "octel~/loi.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef double v2d __attribute__((vector_size(16)));

// Positions that reach every branch of the law: the centre, -0, ordinary
// points, tiny ones, sources whose r^2 leaves float range (silent there),
// and the largest floats.
const double kPositions[][3] = {
    {0, 0, 0},        {-0.0, 0, -0.0},   {0, 1, 0},       {1, 1, 1},      {-2, 0.5, 3},
    {0.3, -0.4, 0.8}, {1e-30, 0, -1e-38}, {1.9e19, 0, 0},  {0, -3e38, 0},  {-FLT_MAX, FLT_MAX, FLT_MAX},
    {2e19, 1e19, 0},  {-7, 0, 1e-3},
};
constexpr int kCount = sizeof kPositions / sizeof kPositions[0];

template <class T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Lane l of each vector holds position first + l (cyclically); every gain
// of every loudspeaker, and every term, must be that of the scalar law.
template <class V>
void check(int first, float offset, const char* name) {
  using T = std::remove_cvref_t<decltype(V{}[0])>;
  constexpr int L = sizeof(V) / sizeof(T);
  V px, py, pz;
  for (int l = 0; l < L; ++l) {
    const double* p = kPositions[(first + l) % kCount];
    px[l] = T(p[0]), py[l] = T(p[1]), pz[l] = T(p[2]);
  }
  const V o = noyau::diffuser<V>(T(offset)), k = noyau::diffuser<V>(octel_k<T>());
  const octel_termes<V> tv = octel_encoder<V, V>(px, py, pz, o);
  for (int l = 0; l < L; ++l) {
    SCOPED_TRACE(testing::Message() << name << " lane " << l << " at " << px[l] << " " << py[l] << " " << pz[l]
                                    << " offset " << offset);
    const octel_termes<T> ts = octel_encoder<T, T>(px[l], py[l], pz[l], T(offset));
    EXPECT_TRUE(same_bits(tv.X[l], ts.X) && same_bits(tv.Y[l], ts.Y) && same_bits(tv.Z[l], ts.Z) &&
                same_bits(tv.W[l], ts.W))
        << "terms " << tv.X[l] << " " << tv.Y[l] << " " << tv.Z[l] << " " << tv.W[l] << ", scalar " << ts.X << " "
        << ts.Y << " " << ts.Z << " " << ts.W;
    for (int i = 0; i < OCTEL_NB_HP; ++i) {
      const float t = octel_teta_hp(i), p = octel_phi_hp(i);
      const T c = std::cos(t), s = std::sin(t), cp = std::cos(p), sp = std::sin(p);
      const V g = octel_gain_hp<V, V>(tv, k, noyau::diffuser<V>(c), noyau::diffuser<V>(s), noyau::diffuser<V>(cp),
                                      noyau::diffuser<V>(sp));
      const T want = octel_gain_hp<T, T>(ts, octel_k<T>(), c, s, cp, sp);
      EXPECT_TRUE(same_bits(g[l], want)) << "loudspeaker " << i << ": " << g[l] << ", scalar " << want;
    }
  }
  // Where every r^2 is finite the caller may leave the test out: the same
  // terms.
  bool proches = true;
  for (int l = 0; l < L; ++l) proches = proches && std::isfinite(octel_r2<T, T>(px[l], py[l], pz[l]));
  if (proches) {
    const octel_termes<V> tp = octel_encoder<V, V, true>(px, py, pz, o);
    for (int l = 0; l < L; ++l)
      EXPECT_TRUE(same_bits(tp.X[l], tv.X[l]) && same_bits(tp.W[l], tv.W[l])) << name << " lane " << l;
  }
}

TEST(OctelLanes, TheLawOnVectorsIsTheLawOnEachLane) {
  for (float offset : {0.3f, 1.0000001e-6f, 1.0f, 3e38f})
    for (int first = 0; first < kCount; ++first) {
      check<noyau::v8f>(first, offset, "8 floats");
      check<v4f>(first, offset, "4 floats");
      check<noyau::v4d>(first, offset, "4 doubles");
      check<v2d>(first, offset, "2 doubles");
    }
}

// The clamp at zero keeps -0 and NaN as the scalar law does, lane by lane.
TEST(OctelLanes, ClampKeepsNegativeZeroAndNaN) {
  const float in[4] = {-0.0f, std::nanf(""), -1.0f, 2.5f};
  v4f v;
  for (int l = 0; l < 4; ++l) v[l] = in[l];
  const v4f g = octel_positif(v);
  for (int l = 0; l < 4; ++l) {
    SCOPED_TRACE(in[l]);
    EXPECT_EQ(std::bit_cast<uint32_t>(g[l]), std::bit_cast<uint32_t>(octel_positif(in[l])));
  }
}

}  // namespace
