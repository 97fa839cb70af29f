// orvel~ at control rate: positions, ring messages and glides, read as the
// gains a constant 1 on the source comes out with.
#include "embedded/hostcore/hostcore.h"
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using patch::Box;
using testing::DoubleNear;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

constexpr double kTol = 1e-6;
const double kHalfRoot2 = std::sqrt(0.5);

// Gains after every glide has ended: 10 ms is 441 samples at 44.1 kHz.
std::vector<double> settled(Box& box) {
  // A constant 1 on the source makes every outlet sample equal to its gain, so the last samples
  // can be read as gains. The connection stays, so a test can keep running the same box
  // afterwards.
  box.connect(0, 1.0);
  // More than twice the 441 samples of a default glide, so a glide started by the last message is
  // over even if it lands a sample late.
  box.run(1024);
  return box.gains();
}

// Compares element by element and also by length, so a box with the wrong number of outlets fails
// even when the gains it has are right.
testing::Matcher<std::vector<double>> near(std::vector<double> want, double tol = kTol) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(DoubleNear(w, tol));
  return ElementsAreArray(m);
}

// One row of the table: the box text, the messages sent in order before any audio runs, and one
// expected gain per outlet, silent ones included.
struct Position {
  const char* box;
  std::vector<const char*> messages;
  std::vector<double> gains;
};

class OrvelPosition : public testing::TestWithParam<Position> {};

TEST_P(OrvelPosition, SettlesOnTheLawsGains) {
  const Position& p = GetParam();
  Box box(p.box);
  for (const char* m : p.messages) box.send(m);
  EXPECT_THAT(settled(box), near(p.gains));
}

// Outlets 1 to 4 stand at 135, 45, -45 and -135 degrees. Outside the disc the gains fall as radius
// over distance: with the default radius 0.5, distance 1 gives 0.5 / 1 = 0.5 and distance 2 gives
// 0.25, reaching 1 on the edge. In polar form 450 degrees wraps to 90, and distance -1 at 270 is
// the same point as distance 1 at 90. For the disc of radius 2 the sum is 0.125 + 0.088388 =
// 0.213388.
INSTANTIATE_TEST_SUITE_P(
    DefaultRing, OrvelPosition,
    testing::Values(
        Position{"orvel~", {}, {0.5, 0.5, 0, 0}},  // starts on +y at distance 1
        Position{"orvel~", {"list 0 1"}, {0.5, 0.5, 0, 0}},
        Position{"orvel~", {"list 0 2"}, {0.25, 0.25, 0, 0}},
        Position{"orvel~", {"list 0 0.5"}, {1, 1, 0, 0}},  // on the disc's edge
        Position{"orvel~", {"list 0 0"}, {kHalfRoot2, kHalfRoot2, kHalfRoot2, kHalfRoot2}},
        Position{"orvel~", {"list 1 0"}, {0, 0.5, 0.5, 0}},
        Position{"orvel~", {"list 0 -1"}, {0, 0, 0.5, 0.5}},
        Position{"orvel~ 4 p", {"list 1 450"}, {0.5, 0.5, 0, 0}},
        Position{"orvel~ 4 p", {"list -1 270"}, {0.5, 0.5, 0, 0}},
        Position{"orvel~ 4 p", {"list 2"}, {0.25, 0.25, 0, 0}},  // angle kept
        // A symbol in a list counts as 0.
        Position{"orvel~", {"list foo 1"}, {0.5, 0.5, 0, 0}},
        // set_disc 2 at distance 1: pair part d/R^2 plus half the disc gains.
        Position{"orvel~", {"set_disc 2"}, {0.213388, 0.213388, 0.088388, 0.088388}},
        Position{"orvel~", {"set_disc 0"}, {0.5, 0.5, 0, 0}},
        // Loudspeakers beyond the active count are silent.
        Position{"orvel~ 8", {"set_nb_hp 4"}, {0.5, 0.5, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) {
      // Many rows share the same box text, so the messages are added to it: googletest needs a
      // distinct name for each row.
      std::string text = info.param.box;
      for (const char* m : info.param.messages) text += std::string(" ") + m;
      return patch::name_of(text);
    });

// Every ring size, as the object reports its loudspeakers: loudspeaker 1 at
// 90 + 180/n degrees, the others clockwise in steps of 360/n, at distance 1.
TEST(OrvelRing, DefaultRingStartsAt90Plus180OverN) {
  const double deg = 3.14159265358979 / 180.0;
  for (int n = 3; n <= 64; ++n) {
    SCOPED_TRACE(n);
    Box box("orvel~ " + std::to_string(n));
    const auto info = embedded::inspect(box.instance());
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->speakers.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      const double a = (90.0 + 180.0 / n - 360.0 * k / n) * deg;
      EXPECT_NEAR(info->speakers[k].x, std::cos(a), 1.5e-6) << k;
      EXPECT_NEAR(info->speakers[k].y, std::sin(a), 1.5e-6) << k;
    }
  }
}

// The source at (1, 0.2) lies about 11 degrees up, between loudspeaker 1, moved to 0 degrees, and
// loudspeaker 2, still at 45. Only the distance of loudspeaker 1 differs between the two boxes, so
// only its gain may change.
TEST(OrvelRing, DistantLoudspeakerDoublesItsGain) {
  Box near_ring("orvel~");
  near_ring.send("xy_setpos 1 0").send("list 1 0.2");
  Box far_ring("orvel~");
  far_ring.send("xy_setpos 2 0").send("list 1 0.2");
  const auto g1 = settled(near_ring), g2 = settled(far_ring);
  // Without this check the doubling below would also hold for two gains of zero.
  EXPECT_GT(g1[0], 0.1);
  EXPECT_NEAR(g2[0], 2 * g1[0], 1e-6);
  EXPECT_NEAR(g2[1], g1[1], 1e-6);
}

// Each message moves loudspeakers from the first on, and those it does not reach stay where they
// were: two angles leave number 3 at -45 degrees.
TEST(OrvelRing, LoudspeakersMoveByAngleDistanceOrPosition) {
  Box box("orvel~");
  box.send("a_setpos 30 -30");
  auto info = box.info();
  EXPECT_EQ(info[7], "      hp n\xA1" "1: 0.866025.x + 0.500000.y,");
  EXPECT_EQ(info[8], "      hp n\xA1" "2: 0.866026.x + -0.500000.y,");
  EXPECT_EQ(info[9], "      hp n\xA1" "3: 0.707107.x + -0.707107.y,");
  box.send("ra_setpos 2");  // distance only: the angle stays
  EXPECT_EQ(box.info()[7], "      hp n\xA1" "1: 1.732051.x + 1.000000.y,");
  box.send("ra_setpos 1 90 1 -90");
  info = box.info();
  // The lines are compared as text, so even the sign of a coordinate that rounds to zero counts.
  EXPECT_EQ(info[7], "      hp n\xA1" "1: -0.000000.x + 1.000000.y,");
  EXPECT_EQ(info[8], "      hp n\xA1" "2: 0.000000.x + -1.000000.y,");
  EXPECT_THAT(patch::error_texts(), testing::IsEmpty());
}

// Neighbours are taken in order of angle, with the last paired to the first. At 0, 90 and 180 the
// gaps are 90, 90 and 180, so one pair is aligned. At 10, 10, 200 and 300 they are 0, 190, 100 and
// 70, so a gap of zero counts as aligned too. The matcher wants exactly one line for each ring.
TEST(OrvelRing, AlignedNeighboursAreReportedOncePerPair) {
  const std::string aligned =
      "deux haut-parleurs adjacents sont alignes, \n  la configuration actuelle n'est pas possible.";
  Box three("orvel~ 3");
  patch::clear_console();
  three.send("a_setpos 0 90 180");  // the wrap-around pair spans 180 degrees
  EXPECT_THAT(patch::error_texts(), ElementsAre(aligned));
  Box four("orvel~");
  patch::clear_console();
  four.send("a_setpos 10 10 200 300");
  EXPECT_THAT(patch::error_texts(), ElementsAre(aligned));
}

TEST(OrvelRing, BadCountKeepsTheRing) {
  const std::string refused =
      "Le nombre de haut-parleurs doit \x90" "tre inf\x8E" "rieur \x88 4, \n  et sup\x8E" "rieur \x88 3, ou \x8E" "gal.";
  // One count below the minimum of 3 and one above the 4 loudspeakers the box was created with:
  // the upper limit is the creation count, as the message says.
  for (const char* m : {"set_nb_hp 2", "set_nb_hp 5"}) {
    SCOPED_TRACE(m);
    Box box("orvel~");
    // Takes loudspeaker 1 off its default place, so that a ring reset by the refused count would
    // show in the report.
    box.send("a_setpos 30");
    patch::clear_console();
    box.send(m);
    EXPECT_THAT(patch::error_texts(), ElementsAre(refused));
    EXPECT_EQ(box.info()[7], "      hp n\xA1" "1: 0.866025.x + 0.500000.y,");
  }
}

// Members ahead of the symbol are applied, but only as whole positions. In "xy_setpos 1 0 foo 1"
// the pair (1, 0) is complete and moves loudspeaker 1; in "xy_setpos 1 foo" the ordinate is
// lacking, so it keeps its default place.
TEST(OrvelRing, SymbolMemberStopsTheMessageAndKeepsTheOldGains) {
  struct Case {
    const char* message;
    const char* error;
    const char* first_line;
  } cases[] = {
      {"a_setpos 30 foo 90", "les membres de la liste doivent etre des nombres.",
       "      hp n\xA1" "1: 0.866025.x + 0.500000.y,"},
      {"xy_setpos 1 0 foo 1", "les membres de la liste doivent \x90" "tre des nombres.",
       "      hp n\xA1" "1: 1.000000.x + 0.000000.y,"},
      {"xy_setpos 1 foo", "les membres de la liste doivent etre des nombres.",
       "      hp n\xA1" "1: -0.707107.x + 0.707107.y,"},
      {"ra_setpos 1 0 1 foo", "les membres de la liste doivent etre des nombres.",
       "      hp n\xA1" "1: 1.000000.x + 0.000000.y,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Box box("orvel~");
    const auto before = settled(box);
    patch::clear_console();
    box.send(c.message);
    EXPECT_THAT(patch::error_texts(), ElementsAre(c.error));
    EXPECT_EQ(box.info()[7], c.first_line);
    box.run(1024);
    // Exact equality is possible because a finished glide no longer alters its gain; a recomputed
    // target would start a new one.
    EXPECT_EQ(box.gains(), before);  // no new targets until the next change
  }
}

// From the starting point (0, 1) the two floats lead through (1, 1) to (1, 0), each leaving the
// other coordinate alone.
TEST(OrvelPosition, FloatsMoveOneCoordinate) {
  Box box("orvel~");
  box.connect(0, 1.0);
  box.send("1", 1);  // an integer on a class with a float method
  box.send("0", 2);
  box.run(1024);
  EXPECT_THAT(box.gains(), near({0, 0.5, 0.5, 0}));
  box.send("5", 0);  // the audio inlet takes no number
  box.run(1024);
  EXPECT_THAT(box.gains(), near({0, 0.5, 0.5, 0}));
}

TEST(OrvelPosition, ChangeTypeKeepsThePositionAndRereadsTheInlets) {
  Box box("orvel~");
  box.send("list 3 4");
  const auto at34 = settled(box);
  box.send("change_type p");
  box.run(1024);
  EXPECT_EQ(box.gains(), at34);  // no re-targeting
  box.send("1", 1);  // now a distance: (0.6, 0.8)
  box.run(1024);
  Box ref("orvel~");
  ref.send("list 0.6 0.8");
  EXPECT_THAT(box.gains(), near(settled(ref)));
  // A ring has no spherical type, which octel~'s change_type shares with it.
  for (const char* refused : {"change_type q", "change_type s"}) {
    patch::clear_console();
    box.send(refused);
    EXPECT_THAT(patch::error_texts(), ElementsAre("type de repere inconnu.")) << refused;
  }
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Distance of the Source");
}

TEST(OrvelGlide, EndsOnItsTargetAfterTheInterpolationTime) {
  Box box("orvel~ 4 c 0.5 10");  // 441 samples
  // Blocks of one sample let the later runs stop at any sample of a glide.
  box.connect(0, 1.0).block(1);
  box.run(441 + 8);
  const auto& g = box.out(0);
  const double target = g.back();
  EXPECT_NEAR(target, 0.5, 1e-6);
  // Eleven samples before the end the gain must still be short of the target, which rules out a
  // jump or a shorter glide.
  EXPECT_LT(g[430], target);
  // Single-precision steps may reach the target one sample early or late.
  EXPECT_EQ(g[441], target);
  for (std::size_t s = 1; s < g.size(); ++s) ASSERT_LE(g[s], target) << s;  // never passes
  // A second move 200 samples in starts a fresh glide from where it stands.
  box.send("list 1 0");
  // Outlet 1 is silent for a source at (1, 0), so it is on its way from 0.5 to 0. After 200 of 441
  // steps it stands near 0.5 * 241 / 441 = 0.273.
  box.run(200);
  const double mid = box.out(0).back();
  box.send("list 0 1");
  box.run(1);
  // A single sample already rises: the old downward step is dropped as soon as the new target is
  // set.
  EXPECT_GT(box.out(0).back(), mid);
  box.run(441);
  EXPECT_EQ(box.last(0), target);
}

// An interpolation time of 0 ms still counts as one step, so the very first sample is on the
// target.
TEST(OrvelGlide, OneSampleInterpolationJumps) {
  Box box("orvel~ 4 c 0.5 0");
  box.connect(0, 1.0).block(1);
  box.run(1);
  EXPECT_THAT(box.gains(), near({0.5, 0.5, 0, 0}));
}

// Hostile numbers: refused with an error line and nothing changes.
TEST(OrvelHostile, NonFiniteNumbersAreRefused) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* what;
    embedded::Message message;
    int inlet;
    const char* error;
  } cases[] = {
      {"nan x", patch::float_message(nan), 1, "les coordonnees doivent etre des nombres finis."},
      {"inf y", patch::float_message(-inf), 2, "les coordonnees doivent etre des nombres finis."},
      {"list", patch::list_message({embedded::make_float(inf), embedded::make_long(1)}), 0,
       "les coordonnees doivent etre des nombres finis."},
      {"a_setpos", patch::list_message({embedded::make_long(1), embedded::make_float(nan)}, "a_setpos"), 0,
       "les positions des haut-parleurs doivent etre des nombres finis."},
      {"xy_setpos", patch::list_message({embedded::make_float(inf), embedded::make_long(1)}, "xy_setpos"), 0,
       "les positions des haut-parleurs doivent etre des nombres finis."},
      {"ra_setpos", patch::list_message({embedded::make_long(1), embedded::make_float(-inf)}, "ra_setpos"), 0,
       "les positions des haut-parleurs doivent etre des nombres finis."},
      {"set_disc nan", patch::list_message({embedded::make_float(nan)}, "set_disc"), 0,
       "le rayon doit etre un nombre fini."},
      {"set_disc inf", patch::list_message({embedded::make_float(inf)}, "set_disc"), 0,
       "le rayon doit etre un nombre fini."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box("orvel~");
    // The gains show the position and the report shows the ring and the radius, so both are kept
    // for the comparison after the message.
    const auto before = settled(box);
    const auto info_before = box.info();
    patch::clear_console();
    box.send(c.message, c.inlet);
    EXPECT_THAT(patch::error_texts(), ElementsAre(c.error));
    box.run(1024);
    EXPECT_EQ(box.gains(), before);
    // For a_setpos and ra_setpos the bad number comes after a good one, yet the ring must be
    // untouched. Numbers are thus checked before any is applied, unlike a symbol, which keeps the
    // positions ahead of it.
    EXPECT_EQ(box.info(), info_before);
  }
}

// Finite but extreme inputs terminate and give finite outlets.
TEST(OrvelHostile, ExtremeFiniteInputsGiveFiniteGains) {
  // Each row is a box and two messages. The last row puts the source at 1.5 times the radius of a
  // tiny disc, just outside its edge.
  const char* sequences[][3] = {
      {"orvel~ 4 p", "list 1 1e30", "list 1 -3e38"},
      {"orvel~", "list 3e38 3e38", "list -3e38 1e-38"},
      {"orvel~", "xy_setpos 0 0", "list 0.1 0.1"},      // a loudspeaker at the centre
      {"orvel~", "xy_setpos 3e38 3e38", "list 1 0"},    // beyond float range
      {"orvel~", "a_setpos 0 0 0 0", "list 0 0"},       // every pair degenerate
      {"orvel~", "a_setpos 1e30 -1e30 3e38", "list 1 1"},
      {"orvel~ 4 c 1e-5", "xy_setpos 1e38 0", "list 1.5e-5 0"},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(std::string(seq[0]) + " | " + seq[1] + " | " + seq[2]);
    Box box(seq[0]);
    box.connect(0, 1.0);
    box.send(seq[1]);
    // Longer than a glide of 441 samples, so the gains of the first message are reached before the
    // second arrives.
    box.run(512);
    box.send(seq[2]);
    box.run(512);
    // Looks at every sample, not just the settled gains, so a value that overflows during a glide
    // is caught as well.
    for (int k = 0; k < box.outlets(); ++k)
      for (double v : box.out(k)) ASSERT_TRUE(std::isfinite(v)) << "outlet " << k;
  }
}

}  // namespace
