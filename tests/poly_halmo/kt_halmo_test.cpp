// The kt_halmo engine alone: built and driven directly, its console lines
// read from the host library it reports through.
#include "embedded/loader/loader.h"
#include "poly.halmo~/kt_MSP.h"
#include "poly.halmo~/kt_halmo.h"
#include "poly.halmo~/loi.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using testing::DoubleNear;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const char* const kCountError =
    "Le nombre de haut-parleurs doit etre inferieur a 4, \n  et superieur à 2, ou egal.";
const char* const kOffsetError = "Pas d'offset negatif ou nul s'il vous plait.";
const char* const kOffsetNotFinite = "l'offset doit etre un nombre fini.";
const char* const kCoordinatesNotFinite = "les coordonnees doivent etre des nombres finis.";

class Engine : public testing::Test {
 protected:
  void SetUp() override {
    kt_MSP::max_sr = 44100.0;
    embedded::set_sample_rate(44100.0);
    embedded::console_clear();
  }
};

std::vector<std::string> errors() {
  std::vector<std::string> out;
  for (const auto& l : embedded::console_lines()) {
    EXPECT_FALSE(l.has_sender) << "engine lines name no object";
    if (l.kind == embedded::ConsoleLine::Error) out.push_back(l.text);
  }
  return out;
}

std::vector<double> targets(const kt_halmo& e) {
  return std::vector<double>(e.m_gainTarget, e.m_gainTarget + e.m_nbLoudSpeaker);
}

std::vector<double> degrees(const kt_halmo& e) {
  std::vector<double> out;
  for (int i = 0; i < e.m_nbLoudSpeaker; ++i) out.push_back(e.m_hpPhi[i] * 180.0 / 3.14159265358979);
  return out;
}

testing::Matcher<std::vector<double>> near(std::vector<double> want, double tol) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(DoubleNear(w, tol));
  return ElementsAreArray(m);
}

// Everything an engine holds that a later sample depends on.
struct State {
  std::vector<float> gain, target, step;
  std::vector<double> frame;
  bool operator==(const State&) const = default;
};
State state(const kt_halmo& e) {
  const int m = e.m_nbLoudSpeakerMax;
  return {{e.m_gain, e.m_gain + m}, {e.m_gainTarget, e.m_gainTarget + m}, {e.m_step, e.m_step + m},
          {e.m_output, e.m_output + m}};
}

TEST_F(Engine, ConstructionCorrectsItsArgumentsSilently) {
  struct Case {
    int count;
    double offset, ms;
    int n;
    double want_offset;
    int samples;
  } cases[] = {
      {4, 0.3, 10, 4, 0.3, 441},
      {1, 0.3, 10, 2, 0.3, 441},
      {0, 0.3, 10, 2, 0.3, 441},
      {-3, 0.3, 10, 2, 0.3, 441},
      {65, 0.3, 10, 64, 0.3, 441},
      {4, -0.5, 10, 4, 0.5, 441},
      {4, 0, 10, 4, 0.3, 441},
      {4, 1e-7, 10, 4, 0.3, 441},
      {4, kNaN, 10, 4, 0.3, 441},
      {4, kInf, 10, 4, 0.3, 441},
      {4, -1e300, 10, 4, 0.3, 441},
      {4, 0.3, 0, 4, 0.3, 1},
      {4, 0.3, 0.01, 4, 0.3, 1},
      {4, 0.3, 22.7, 4, 0.3, 1001},
      {4, 0.3, -5, 4, 0.3, 1},
      {4, 0.3, kNaN, 4, 0.3, 1},
      {4, 0.3, 1e30, 4, 0.3, INT32_MAX},
      {4, 0.3, kInf, 4, 0.3, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.offset << " " << c.ms);
    kt_halmo e(c.count, 1, c.offset, c.ms);
    ASSERT_TRUE(e.isReady());
    EXPECT_EQ(e.m_nbLoudSpeakerMax, c.n);
    EXPECT_EQ(e.m_nbLoudSpeaker, c.n);
    EXPECT_EQ(e.m_offset, c.want_offset);
    EXPECT_EQ(e.m_interpSamples, c.samples);
  }
  EXPECT_THAT(errors(), IsEmpty());
  kt_halmo two(1, 1, 0.3, 10);
  EXPECT_THAT(degrees(two), near({180, 0}, 1e-5));
}

TEST_F(Engine, TimeFollowsTheSharedRate) {
  kt_MSP::max_sr = 48000.0;
  EXPECT_EQ(kt_halmo(4, 1, 0.3, 10).m_interpSamples, 480);
}

TEST_F(Engine, FreshEngineFadesInOnItsTargets) {
  for (int type : {1, 0}) {
    SCOPED_TRACE(type);
    kt_halmo e(4, type, 0.3, 10);
    EXPECT_THAT(targets(e), near({0.4915, 0.4915, 0, 0}, 1e-4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.m_gain[i], 0.0f);
    // Steps of target/T summed in single precision land on the target
    // after T samples, or one more when the sum falls short by a rounding.
    int samples = 0;
    const double* frame = nullptr;
    while (e.m_gain[0] != e.m_gainTarget[0] && samples < 1000) frame = e.outputCTRL(1.0), ++samples;
    EXPECT_GE(samples, 441);
    EXPECT_LE(samples, 442);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(e.m_gain[i], e.m_gainTarget[i]);
      EXPECT_EQ(frame[i], e.m_gainTarget[i]);
    }
  }
}

TEST_F(Engine, GainsFollowTheLaw) {
  struct Case {
    int n;
    double x, y;
    std::vector<double> gains;
  } cases[] = {
      {4, 0, 1, {0.4915, 0.4915, 0, 0}},
      {4, 1, 0, {0, 0.4915, 0.4915, 0}},
      {4, 0, 0, {0.7098, 0.7098, 0.7098, 0.7098}},
      {4, 0, 10, {0.0631, 0.0631, 0, 0}},
      {8, 0, 1, {0.4186, 0.4186, 0.2412, 0, 0, 0, 0, 0.2412}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " (" << c.x << ", " << c.y << ")");
    kt_halmo e(c.n, 1, 0.3, 10);
    e.setX(c.x);
    e.setY(c.y);
    EXPECT_THAT(targets(e), near(c.gains, 1e-4));
    // The per-sample law agrees with the control-rate one within the
    // single-precision rounding of the latter.
    const double* frame = e.output(1.0, c.x, c.y);
    EXPECT_THAT(std::vector<double>(frame, frame + c.n), near(targets(e), 1e-6));
  }
}

TEST_F(Engine, PolarPositionsUseDegreesWithoutWrapping) {
  kt_halmo e(4, 0, 0.3, 10);
  e.setX(2);
  struct Case {
    double degrees, x, y;
  } cases[] = {{90, 0, 2}, {-90, 0, -2}, {450, 0, 2}, {180, -2, 0}, {45, std::sqrt(2.0), std::sqrt(2.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    e.setY(c.degrees);
    EXPECT_NEAR(e.m_x, c.x, 1e-5);
    EXPECT_NEAR(e.m_y, c.y, 1e-5);
    EXPECT_EQ(e.m_r, 2.0f);
  }
}

TEST_F(Engine, ChangingTheTypeDerivesDistanceAndAngle) {
  kt_halmo e(4, 1, 0.3, 10);
  e.setX(1);
  e.setY(-1);
  const std::vector<double> before = targets(e);
  e.setRepereType(0);
  EXPECT_NEAR(e.m_r, std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(e.m_phi, -0.785398, 1e-6);
  EXPECT_EQ(targets(e), before);  // no retarget
  e.setRepereType(2);
  EXPECT_EQ(e.m_repereType, 0);
  e.setRepereType(1);
  e.setX(0);
  e.setY(0);
  e.setRepereType(0);
  EXPECT_EQ(e.m_r, 0.0f);
  EXPECT_EQ(e.m_phi, 0.0f);
  // Far beyond single precision the distance is held at the largest float,
  // so re-applying it keeps the position finite.
  e.setRepereType(1);
  e.setX(3e38);
  e.setY(3e38);
  e.setRepereType(0);
  EXPECT_EQ(e.m_r, std::numeric_limits<float>::max());
  e.setOffset(0.5);
  EXPECT_TRUE(std::isfinite(e.m_x) && std::isfinite(e.m_y));
  for (double g : targets(e)) EXPECT_TRUE(std::isfinite(g));
}

TEST_F(Engine, LoudspeakerCountRebuildsTheRingOrIsRefused) {
  kt_halmo e(4, 1, 0.3, 10);
  for (int s = 0; s < 100; ++s) e.outputCTRL(1.0);
  for (long refused : {5L, 1L}) {
    SCOPED_TRACE(refused);
    embedded::console_clear();
    e.setNbLoudSpeaker(refused);
    EXPECT_THAT(errors(), ElementsAre(kCountError));
    EXPECT_EQ(e.m_nbLoudSpeaker, 4);
    // The ramp under way starts afresh: a full T from the gains reached.
    for (int i = 0; i < 2; ++i)
      EXPECT_FLOAT_EQ(e.m_step[i], (e.m_gainTarget[i] - e.m_gain[i]) / 441.0f);
  }
  e.setNbLoudSpeaker(3);
  EXPECT_THAT(degrees(e), near({150, 30, -90}, 1e-4));
  for (int s = 0; s < 500; ++s) EXPECT_EQ(e.outputCTRL(1.0)[3], 0.0);
}

TEST_F(Engine, RefusedValuesChangeNothing) {
  kt_halmo e(4, 0, 0.3, 10);
  e.setY(30);
  for (int s = 0; s < 100; ++s) e.outputCTRL(1.0);
  const State before = state(e);
  const float x = e.m_x, y = e.m_y, r = e.m_r, phi = e.m_phi;
  struct Case {
    void (kt_halmo::*setter)(double);
    double value;
    const char* error;
  } cases[] = {
      {&kt_halmo::setOffset, 0, kOffsetError},
      {&kt_halmo::setOffset, -1, kOffsetError},
      {&kt_halmo::setOffset, 1e-6, kOffsetError},
      {&kt_halmo::setOffset, kNaN, kOffsetNotFinite},
      {&kt_halmo::setOffset, kInf, kOffsetNotFinite},
      {&kt_halmo::setOffset, 1e300, kOffsetNotFinite},
      {&kt_halmo::setX, kNaN, kCoordinatesNotFinite},
      {&kt_halmo::setX, -kInf, kCoordinatesNotFinite},
      {&kt_halmo::setY, kNaN, kCoordinatesNotFinite},
      {&kt_halmo::setY, 1e39, kCoordinatesNotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    embedded::console_clear();
    (e.*c.setter)(c.value);
    EXPECT_THAT(errors(), ElementsAre(c.error));
    EXPECT_EQ(e.m_offset, 0.3);
    EXPECT_TRUE(state(e) == before);
    EXPECT_EQ(e.m_x, x);
    EXPECT_EQ(e.m_y, y);
    EXPECT_EQ(e.m_r, r);
    EXPECT_EQ(e.m_phi, phi);
  }
}

TEST_F(Engine, OffsetReappliesThePositionWithoutMovingIt) {
  kt_halmo e(4, 0, 0.3, 10);
  e.setX(0.5);
  e.setY(60);
  const float r = e.m_r, phi = e.m_phi;
  const std::vector<double> before = targets(e);
  e.setOffset(0.5);
  EXPECT_EQ(e.m_offset, 0.5);
  EXPECT_EQ(e.m_r, r);
  EXPECT_EQ(e.m_phi, phi);
  EXPECT_NE(targets(e), before);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(Engine, HugeFiniteCoordinatesGiveFiniteGains) {
  kt_halmo e(8, 1, 1e-5, 10);
  for (double v : {3e38, -3e38, 1e20, 1e-30}) {
    SCOPED_TRACE(v);
    e.setX(v);
    e.setY(-v);
    for (double g : targets(e)) EXPECT_TRUE(std::isfinite(g));
    const double* frame = e.output(1.0, v, -v);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(frame[i]));
  }
}

TEST_F(Engine, OutputLooksPolarAnglesUpInTheTable) {
  kt_halmo polar(4, 0, 0.3, 10), cartesian(4, 1, 0.3, 10);
  const float* table = polar.m_cosTable;
  struct Case {
    double degrees;
    int jx, jy;
  } cases[] = {{90, 1024, 0}, {-90, 3072, 2048}, {450, 1024, 0}, {-10, 3983, 1137}, {1e30, 0, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const double* got = polar.output(0.5, 1.0, c.degrees);
    const std::vector<double> frame(got, got + 4);
    const double* want = cartesian.output(0.5, double(table[c.jx]), double(table[c.jy]));
    EXPECT_EQ(frame, std::vector<double>(want, want + 4));
  }
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_NEAR(table[1024], 0.0, 1e-7);
  EXPECT_EQ(table[2048], -1.0f);
}

TEST_F(Engine, OutputOfANonFinitePositionIsSilentAndKeepsState) {
  kt_halmo e(4, 1, 0.3, 10);
  e.output(1.0, 0.2, 0.4);
  for (int s = 0; s < 50; ++s) e.outputCTRL(1.0);
  const State glide = state(e);
  for (double bad : {kNaN, kInf, 1e39}) {
    SCOPED_TRACE(bad);
    for (auto [a, b] : {std::pair{bad, 0.5}, std::pair{0.5, bad}}) {
      const double* frame = e.output(1.0, a, b);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(frame[i], 0.0);
      EXPECT_EQ(e.m_xSig, 0.2f);
      EXPECT_EQ(e.m_ySig, 0.4f);
    }
  }
  std::vector<float> gains(e.m_gain, e.m_gain + 4);
  EXPECT_EQ(gains, glide.gain);  // output never touches the glide
}

TEST_F(Engine, ReportsItsSettingsAndRing) {
  kt_halmo e(4, 1, 0.3, 10);
  embedded::console_clear();
  e.getInfo();
  std::vector<std::string> lines;
  for (const auto& l : embedded::console_lines()) {
    EXPECT_FALSE(l.has_sender);
    lines.push_back(l.text);
  }
  EXPECT_THAT(lines, ElementsAre("Info Halmo~ : ", "   coordonnees cartesiennes,", "   offset = 0.300000,",
                                 "   temps d'interpolation (pour le controle)  = 10 ms,",
                                 "   nombre de haut-parleurs = 4,", "   position des haut-parleurs:",
                                 "      hp n°1: -0.707107.x + 0.707107.y,", "      hp n°2: 0.707107.x + 0.707107.y,",
                                 "      hp n°3: 0.707107.x + -0.707107.y,",
                                 "      hp n°4: -0.707107.x + -0.707107.y.", "      ***"));
  // The time uses the host's rate at the time of the report, saturated.
  embedded::set_sample_rate(22050.0);
  embedded::console_clear();
  e.getInfo();
  EXPECT_EQ(embedded::console_lines()[3].text, "   temps d'interpolation (pour le controle)  = 20 ms,");
  embedded::set_sample_rate(0.0);
  embedded::console_clear();
  e.getInfo();
  EXPECT_EQ(embedded::console_lines()[3].text, "   temps d'interpolation (pour le controle)  = 2147483647 ms,");
}

// The targets the law gives for a source at (x, y), the ring's angles
// turned to directions in double precision.
std::vector<double> law_targets(const kt_halmo& e, double x, double y) {
  const polyHalmo_termes<float> t = polyHalmo_encoder<float>(x, y, e.m_offset);
  std::vector<double> out;
  for (int i = 0; i < e.m_nbLoudSpeaker; ++i) {
    const double phi = e.m_hpPhi[i];
    out.push_back(polyHalmo_gain<float>(std::cos(phi), std::sin(phi), e.m_hpR[i], t,
                                        polyHalmo_normalisation(e.m_nbLoudSpeaker)));
  }
  return out;
}

// Both coordinates at once leave the engine, and the console, as setX
// then setY do, in both modes, a refused coordinate included; a ramp under
// way keeps its current gains. In cartesian mode the targets are the law's
// at the coordinate given, in double precision when given alone, and at
// the stored one otherwise.
TEST_F(Engine, BothCoordinatesAtOnceEqualOneSetterAfterTheOther) {
  const double x0 = 0.4, y0 = 0.9;
  struct Case {
    bool with_x;
    double x;
    bool with_y;
    double y;
    double want_x, want_y;  // cartesian: where the law is evaluated
  } cases[] = {
      {true, 0.7, true, -1.3, 0.7f, -1.3},
      {true, 1e39, true, 0.4, float(x0), 0.4},
      {true, 0.2, true, 1e39, 0.2, float(y0)},
      {true, 1e39, true, kNaN, kNaN, kNaN},
      {false, 0, false, 0, kNaN, kNaN},
      // Values whose single-precision copies give other targets.
      {true, 1.3597961698734649, false, 0, 1.3597961698734649, float(y0)},
      {false, 0, true, 0.77929462906048608, float(x0), 0.77929462906048608},
  };
  for (int type : {1, 0})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << type << " " << c.with_x << " " << c.x << " " << c.with_y << " " << c.y);
      kt_halmo once(5, type, 0.3, 0.1), twice(5, type, 0.3, 0.1);
      for (kt_halmo* e : {&once, &twice}) {
        e->setX(x0), e->setY(y0);
        for (int s = 0; s < 2; ++s) e->outputCTRL(1.0);
      }
      const std::vector<double> before = targets(once);
      embedded::console_clear();
      once.setXY(c.with_x, c.x, c.with_y, c.y);
      const std::vector<std::string> once_errors = errors();
      embedded::console_clear();
      if (c.with_x) twice.setX(c.x);
      if (c.with_y) twice.setY(c.y);
      EXPECT_EQ(once_errors, errors());
      EXPECT_TRUE(state(once) == state(twice));
      EXPECT_EQ(std::vector<float>({once.m_x, once.m_y, once.m_r, once.m_phi}),
                std::vector<float>({twice.m_x, twice.m_y, twice.m_r, twice.m_phi}));
      if (type == 1) {
        EXPECT_EQ(targets(once), std::isnan(c.want_x) ? before : law_targets(once, c.want_x, c.want_y));
      }
    }
}

// The block form the perform routines use must leave the engine, and add
// to the sums, exactly what one outputCTRL call per sample does.
template <class T>
void check_block_matches_samples(int n_max, int n_active) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  kt_halmo block(n_max, 1, 0.3, 0.1), sample(n_max, 1, 0.3, 0.1);  // T = 4
  if (n_active != n_max) {
    block.setNbLoudSpeaker(n_active);
    sample.setNbLoudSpeaker(n_active);
  }
  constexpr int kStride = 70;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    if (round % 3 == 0) {  // a new target now and then; settled rounds between
      const double x = u(rng), y = u(rng);
      block.setX(x), block.setY(y);
      sample.setX(x), sample.setY(y);
    }
    const int len = 1 + round % 9;
    std::vector<T> in(static_cast<std::size_t>(len));
    for (T& v : in) v = static_cast<T>(u(rng));
    std::vector<T> acc(static_cast<std::size_t>(len * kStride)), want;
    for (T& v : acc) v = static_cast<T>(u(rng));
    want = acc;
    block.accumulateCTRL(in.data(), len, acc.data(), kStride);
    for (int s = 0; s < len; ++s) {
      const double* frame = sample.outputCTRL(static_cast<double>(in[static_cast<std::size_t>(s)]));
      for (int k = 0; k < n_max; ++k) want[static_cast<std::size_t>(s * kStride + k)] += static_cast<T>(frame[k]);
    }
    ASSERT_EQ(acc, want);
    ASSERT_TRUE(state(block) == state(sample));
  }
}

// A move so small that some gain's step is below half a unit in its last
// place (gain + step == gain in single precision): every form of the glide
// still lands each gain exactly on its target within T + 1 samples.
TEST_F(Engine, AStepTooSmallToMoveItsGainStillLands) {
  constexpr int T = 441;
  const std::vector<std::pair<const char*, std::function<void(kt_halmo&, int)>>> forms = {
      {"per sample", [](kt_halmo& e, int n) { for (int s = 0; s < n; ++s) e.outputCTRL(1.0); }},
      {"block, double", [](kt_halmo& e, int n) {
         std::vector<double> in(static_cast<std::size_t>(n), 1.0), acc(static_cast<std::size_t>(n) * 8);
         e.accumulateCTRL(in.data(), n, acc.data(), 8);
       }},
      {"block, float", [](kt_halmo& e, int n) {
         std::vector<float> in(static_cast<std::size_t>(n), 1.0f), acc(static_cast<std::size_t>(n) * 8);
         e.accumulateCTRL(in.data(), n, acc.data(), 8);
       }},
  };
  for (const auto& [name, run] : forms)
    for (int n : {8, 6}) {  // eight lanes of a vector; the loudspeakers one by one
      SCOPED_TRACE(testing::Message() << name << ", " << n << " loudspeakers");
      kt_halmo e(n, 1, 0.3, 10);
      e.setX(1.2), e.setY(0.1);
      run(e, 4 * T);
      e.setY(0.100001);
      bool stuck = false;
      for (int i = 0; i < n; ++i) stuck |= e.m_gain[i] != e.m_gainTarget[i] && e.m_gain[i] + e.m_step[i] == e.m_gain[i];
      ASSERT_TRUE(stuck) << "the move must leave a step that does not move its gain";
      for (int s = 0; s < T + 1; s += 64) run(e, std::min(64, T + 1 - s));
      for (int i = 0; i < n; ++i) EXPECT_EQ(e.m_gain[i], e.m_gainTarget[i]) << "loudspeaker " << i;
    }
}

TEST_F(Engine, BlockFormEqualsOneCallPerSample) {
  for (auto [n_max, n_active] : {std::pair{8, 8}, std::pair{7, 5}, std::pair{64, 64}, std::pair{64, 3}}) {
    SCOPED_TRACE(testing::Message() << n_max << " " << n_active);
    check_block_matches_samples<double>(n_max, n_active);
    check_block_matches_samples<float>(n_max, n_active);
  }
}

}  // namespace

namespace {

// A lane of a glide: its gain, target and step.
struct Lane {
  float c, t, p;
};

template <class T>
auto bits(const std::vector<T>& v) {
  using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  std::vector<U> out;
  for (T x : v) out.push_back(std::bit_cast<U>(x));
  return out;
}

// Three slices of n samples of eight gains, lane 3 the case and the others
// gliding far from their targets (so that the group's path is the case's),
// through the mix's glide against polyHalmo_lisser per sample and one
// addition per sum: gains and sums the same bits.
template <class S>
void expect_glide_follows_the_rule(const Lane& lane, int n) {
  constexpr int kLanes = 8, kStride = 11;
  std::vector<float> g(kLanes, 0.25f), t(kLanes, 0.75f), p(kLanes, 1e-3f);
  g[3] = lane.c, t[3] = lane.t, p[3] = lane.p;
  std::vector<float> want_g = g;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int slice = 0; slice < 3; ++slice) {
    SCOPED_TRACE(testing::Message() << "slice " << slice);
    std::vector<S> in(static_cast<std::size_t>(n)), acc(static_cast<std::size_t>(n * kStride));
    for (S& v : in) v = static_cast<S>(u(rng));
    for (S& v : acc) v = static_cast<S>(u(rng));
    std::vector<S> want = acc;
    kt_halmo::glisserTranche(acc.data(), kStride, g.data(), t.data(), p.data(), kLanes, in.data(), n);
    for (int s = 0; s < n; ++s)
      for (std::size_t i = 0; i < kLanes; ++i) {
        want_g[i] = polyHalmo_lisser(want_g[i], t[i], p[i]);
        want[static_cast<std::size_t>(s * kStride) + i] += static_cast<S>(want_g[i]) * in[static_cast<std::size_t>(s)];
      }
    ASSERT_EQ(bits(g), bits(want_g));
    ASSERT_EQ(bits(acc), bits(want));
  }
}

TEST(MixGlide, EachGainFollowsTheRuleBitForBit) {
  const float ulp1 = 0x1p-23f, tiny = 0x1p-149f;
  const struct {
    const char* name;
    Lane lane;
  } cases[] = {
      {"lands at the slice's last sample", {0.0f, 1.0f, 1.0f / 32}},
      {"lands one sample after the slice", {0.0f, 1.0f, 1.0f / 33}},
      {"lands one sample after, downwards", {1.0f, 0.0f, -1.0f / 33}},
      {"far from its target", {0.1f, 0.9f, 1e-3f}},
      {"one unit in the last place a step", {1.0f, 1.0f + 40 * ulp1, ulp1}},
      {"a step and a half that rounds either way", {1.0f, 1.0f + 60 * 1.5f * ulp1, 1.5f * ulp1}},
      {"half a unit: stalls, so lands", {1.0f, 1.5f, 0.5f * ulp1}},
      {"through a power of two, downwards", {1.0f + 8 * ulp1, 0.5f, -0.75f * ulp1}},
      {"on its target with a stale step", {0.5f, 0.5f, 0.01f}},
      {"-0 on +0", {-0.0f, 0.0f, 0.01f}},
      {"+0 on -0", {0.0f, -0.0f, -0.01f}},
      {"-0 on -0, step -0", {-0.0f, -0.0f, -0.0f}},
      {"from -0", {-0.0f, 0.5f, 0.01f}},
      {"to -0", {0.5f, -0.0f, -0.01f}},
      {"subnormal steps", {1e-40f, 1e-39f, 1e-42f}},
      {"the least step, landing at the last sample", {0.0f, 32 * tiny, tiny}},
      {"the least step, far", {0.0f, 1e-38f, tiny}},
      {"huge", {-3e38f, 3e38f, 1e37f}},
  };
  for (int n : {32, 31, 7, 64})  // 64: longer than the free path vouches for
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << n << " samples");
      expect_glide_follows_the_rule<double>(c.lane, n);
      expect_glide_follows_the_rule<float>(c.lane, n);
    }
}

// Targets a few units in the last place either side of k steps away, k
// around a slice's length, both ways, at steps from coarse to near a stall
// (2.75 units in the last place: each sum rounds up by a quarter).
TEST(MixGlide, TargetsNearTheSlicesEndFollowTheRule) {
  const std::pair<float, float> starts[] = {{0.0f, 0.01f}, {0.2f, 0.3f}, {1.0f, 1.5f * 0x1p-23f},
                                            {1.0f, 2.75f * 0x1p-23f}, {3.0f, 2.75f * 0x1p-22f}, {0x1p-140f, 0x1p-146f}};
  for (auto [c, p] : starts)
    for (float sens : {1.0f, -1.0f})
      for (int k = 29; k <= 36; ++k)
        for (int nudge = -3; nudge <= 3; ++nudge) {
          float t = c + static_cast<float>(k) * sens * p;
          for (int i = 0; i < std::abs(nudge); ++i) t = std::nextafter(t, nudge > 0 ? 1e30f : -1e30f);
          SCOPED_TRACE(testing::Message() << c << " " << t << " " << sens * p);
          expect_glide_follows_the_rule<float>({c, t, sens * p}, 32);
          expect_glide_follows_the_rule<double>({c, t, sens * p}, 32);
        }
}

}  // namespace
