// halmo~ at control rate: positions, ring messages, offset and glides, read
// as the gains a constant 1 on the source comes out with.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using patch::Box;
using testing::DoubleNear;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Gains after every glide has ended: 10 ms is 441 samples at 44.1 kHz.
std::vector<double> settled(Box& box) {
  // A constant 1 on the source makes each outlet's value equal to its gain, so the last samples
  // can be read as gains directly.
  box.connect(0, 1.0);
  // 1024 samples is more than twice the 441 of the default glide, so a glide started just before
  // this call has landed by the end.
  box.run(1024);
  return box.gains();
}

// Compares element by element within an absolute tolerance, and fails too when the number of gains
// differs. The expected values are written with four decimals, which the default 1e-4 allows for.
testing::Matcher<std::vector<double>> near(std::vector<double> want, double tol = 1e-4) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(DoubleNear(w, tol));
  return ElementsAreArray(m);
}

// The default ring of four stands at 135, 45, -45 and -135 degrees. A source at (0, 1) is midway
// between loudspeakers 1 and 2, which share it equally, while 3 and 4 lie behind it and are
// clipped to 0.
const std::vector<double> kOnY = {0.4915, 0.4915, 0, 0};
// At the centre no direction is favoured: sqrt(1/4) / 1.66 = 0.3012, times 0.707 / 0.3 for the
// default offset, gives 0.7098 everywhere.
const std::vector<double> kCentre = {0.7098, 0.7098, 0.7098, 0.7098};

// One case: the box text, the messages sent to it in order, and the gains expected once it has
// settled. There is one gain per outlet, so a box made with 8 outlets needs 8 values even after
// set_nb_hp 4.
struct Position {
  const char* box;
  std::vector<const char*> messages;
  std::vector<double> gains;
};

class HalmoPosition : public testing::TestWithParam<Position> {};

// The error check comes before the gains, so a message that was refused shows up as its error text
// and not just as a wrong number.
TEST_P(HalmoPosition, SettlesOnTheLawsGains) {
  const Position& p = GetParam();
  Box box(p.box);
  // Every message goes in before the first sample is computed, so only the state left by the last
  // one decides the settled gains.
  for (const char* m : p.messages) box.send(m);
  EXPECT_THAT(patch::error_texts(), testing::IsEmpty());
  EXPECT_THAT(settled(box), near(p.gains));
}

// A loudspeaker's distance multiplies its gain: ra_setpos 2 135 leaves loudspeaker 1 at its angle
// and doubles 0.4915 to 0.9830, and xy_setpos -1 1 puts it at distance sqrt 2, giving 0.4915 *
// 1.4142 = 0.6951. Lowering the count with set_nb_hp lays the default ring for the new count and
// leaves the remaining outlets at 0.
INSTANTIATE_TEST_SUITE_P(
    Ring, HalmoPosition,
    testing::Values(
        Position{"halmo~", {}, kOnY},  // starts on +y at distance 1
        Position{"halmo~ 4 p", {}, kOnY},
        Position{"halmo~", {"list 1 0"}, {0, 0.4915, 0.4915, 0}},
        Position{"halmo~", {"list 0 0"}, kCentre},
        Position{"halmo~", {"list 0 10"}, {0.0631, 0.0631, 0, 0}},
        Position{"halmo~", {"list 0 -1"}, {0, 0, 0.4915, 0.4915}},
        Position{"halmo~ 8", {}, {0.4186, 0.4186, 0.2412, 0, 0, 0, 0, 0.2412}},
        Position{"halmo~ 4 p", {"list 1 450"}, kOnY},
        Position{"halmo~ 4 p", {"list 1 -90"}, {0, 0, 0.4915, 0.4915}},
        Position{"halmo~ 4 p", {"list 0.5"}, {0.6534, 0.6534, 0, 0}},  // the angle is kept
        Position{"halmo~ 4 p", {"list -1 270"}, kOnY},  // a negative distance points the other way
        Position{"halmo~", {"list 0.5"}, {0.2876, 0.5624, 0.0128, 0}},  // x moves, y is kept
        Position{"halmo~", {"list foo 1"}, kOnY},  // a symbol counts as 0
        Position{"halmo~", {"set_offset 1"}, {0.3195, 0.3195, 0, 0}},
        Position{"halmo~", {"list 0 0", "set_offset 1"}, {0.2130, 0.2130, 0.2130, 0.2130}},
        Position{"halmo~", {"set_nb_hp 3"}, {0.4567, 0.4567, 0, 0}},
        Position{"halmo~ 8", {"set_nb_hp 4"}, {0.4915, 0.4915, 0, 0, 0, 0, 0, 0}},
        Position{"halmo~", {"ra_setpos 2 135"}, {0.9830, 0.4915, 0, 0}},
        Position{"halmo~", {"ra_setpos 2"}, {0.9830, 0.4915, 0, 0}},  // the angle stays
        Position{"halmo~", {"a_setpos 90 90 90 90"}, {0.6272, 0.6272, 0.6272, 0.6272}},
        Position{"halmo~", {"ra_setpos 2 90", "a_setpos 135"}, kOnY},  // by angle: distance back to 1
        Position{"halmo~", {"xy_setpos 0 0"}, {0, 0.4915, 0, 0}},  // at the centre: silent
        Position{"halmo~", {"xy_setpos -1 1"}, {0.6951, 0.4915, 0, 0}},
        // A missing ordinate repeats the previous pair's: both at (0, 1).
        Position{"halmo~", {"xy_setpos 0 1 0"}, {0.6272, 0.6272, 0, 0}},
        Position{"halmo~", {"set_nb_hp 3", "set_nb_hp 4"}, kOnY}),
    [](const auto& info) {
      // Test names must be unique within the suite, and many cases share the box text "halmo~", so
      // the messages are made part of the name.
      std::string text = info.param.box;
      for (const char* m : info.param.messages) text += std::string(" ") + m;
      return patch::name_of(text);
    });

TEST(HalmoPosition, FloatsMoveOneCoordinateAndInletZeroIgnoresThem) {
  Box box("halmo~");
  box.connect(0, 1.0);
  box.send("1", 1);  // an integer reaches the float method
  // x is already 1, so y going to 0 puts the source on (1, 0), between loudspeakers 2 and 3.
  box.send("0", 2);
  box.run(1024);
  EXPECT_THAT(box.gains(), near({0, 0.4915, 0.4915, 0}));
  // Had this 5 been taken as a coordinate, the source would have moved away and the gains would
  // have dropped. The full run that follows would let such a glide finish.
  box.send("5", 0);
  box.run(1024);
  EXPECT_THAT(box.gains(), near({0, 0.4915, 0.4915, 0}));
}

// The source stays where it is while its two stored numbers change meaning: (1, 1) becomes
// distance sqrt 2 and angle 45. Sending 90 and then 45 to inlet 2 shows that the distance was
// converted and not left at 1.
TEST(HalmoPosition, ChangeTypeKeepsThePositionAndRereadsTheInlets) {
  Box box("halmo~");
  box.send("list 1 1");
  const auto at11 = settled(box);
  box.send("change_type p");
  box.run(1024);
  EXPECT_EQ(box.gains(), at11);  // no re-targeting
  box.send("90", 2);  // now an angle, at distance sqrt 2
  box.run(1024);
  Box ref("halmo~");
  // The same place written in cartesian form, (0, sqrt 2). The two boxes reach it by different
  // arithmetic, hence a small tolerance instead of equality.
  ref.send("list 0 1.4142135");
  EXPECT_THAT(box.gains(), near(settled(ref), 1e-6));
  box.send("45", 2);
  box.run(1024);
  EXPECT_THAT(box.gains(), near(at11, 1e-6));
  patch::clear_console();
  // An unknown type is refused, and the help text read afterwards still speaks of a distance, so
  // the polar type remains in force.
  box.send("change_type q");
  EXPECT_THAT(patch::error_texts(), ElementsAre("type de repere inconnu."));
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Distance of the Source");
}

// The centre has no direction of its own, so the conversion gives it angle 0. If the starting
// angle of 90 had survived, distance 1 would lead back to (0, 1) and to kOnY.
TEST(HalmoPosition, PolarCentreHasDistanceAndAngleZero) {
  Box box("halmo~");
  box.send("list 0 0").send("change_type p");
  box.send("1", 1);  // angle 0: the source goes to (1, 0)
  EXPECT_THAT(settled(box), near({0, 0.4915, 0.4915, 0}));
}

// The box has 4 outlets, so 1 is below the accepted count and 6 above it; an offset must be
// greater than 0.
TEST(HalmoRing, RefusedMessagesSayWhyAndKeepTheRing) {
  const std::string count =
      "Le nombre de haut-parleurs doit etre inferieur a 4, \n  et superieur \x88 2, ou egal.";
  const std::string offset = "Pas d'offset negatif ou nul s'il vous plait.";
  for (const char* m : {"set_nb_hp 1", "set_nb_hp 6", "set_offset -0.5", "set_offset 0"}) {
    SCOPED_TRACE(m);
    Box box("halmo~");
    // Loudspeaker 1 is moved off its default place first, so a refused message that laid the
    // default ring again would be noticed.
    box.send("a_setpos 30");
    const auto before = settled(box);
    const auto info = box.info();
    patch::clear_console();
    box.send(m);
    // The fifth character tells the messages apart: 'n' in set_nb_hp, 'o' in set_offset.
    EXPECT_THAT(patch::error_texts(), ElementsAre(m[4] == 'n' ? count : offset));
    EXPECT_EQ(box.info(), info);
    box.run(1024);
    EXPECT_EQ(box.gains(), before);
  }
}

// Elements ahead of the symbol are applied and those after it are dropped, but the gains keep
// their old targets because the message ends before new ones are set.
TEST(HalmoRing, SymbolMemberStopsTheMessageAndKeepsTheOldTargets) {
  const char* plain = "les membres de la liste doivent etre des nombres.";
  const char* accent = "les membres de la liste doivent \x90" "tre des nombres.";
  struct Case {
    const char* message;
    const char* error;
    // In "ra_setpos 2 foo" the distance is applied alone at the kept angle of 135, giving 2 * cos
    // 135 = -1.414214. In "xy_setpos 1 foo" the abscissa has no ordinate yet, so the loudspeaker
    // does not move. Loudspeaker 2 stays at 45 degrees in every case.
    const char* first, *second;  // loudspeakers 1 and 2 in get_info
  } cases[] = {
      {"a_setpos 30 foo 90", plain, "0.866025.x + 0.500000.y,", "0.707107.x + 0.707107.y,"},
      {"ra_setpos 2 foo", accent, "-1.414214.x + 1.414214.y,", "0.707107.x + 0.707107.y,"},
      {"ra_setpos 1 0 foo 0", accent, "1.000000.x + 0.000000.y,", "0.707107.x + 0.707107.y,"},
      {"xy_setpos 1 0 foo 1", accent, "1.000000.x + 0.000000.y,", "0.707107.x + 0.707107.y,"},
      {"xy_setpos 1 foo", accent, "-0.707107.x + 0.707107.y,", "0.707107.x + 0.707107.y,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Box box("halmo~");
    const auto before = settled(box);
    patch::clear_console();
    box.send(c.message);
    EXPECT_THAT(patch::error_texts(), ElementsAre(c.error));
    const auto info = box.info();
    // The literal is split after \xA1 because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it.
    EXPECT_EQ(info[7], std::string("      hp n\xA1" "1: ") + c.first);
    EXPECT_EQ(info[8], std::string("      hp n\xA1" "2: ") + c.second);
    box.run(1024);
    EXPECT_EQ(box.gains(), before);  // no new targets until the next change
  }
  // The placement applied before the symbol counts from the next change on.
  Box box("halmo~");
  // The source is already at (0, 1), so the list changes nothing but the targets: loudspeaker 1,
  // now at 0 degrees, falls from 0.4915 to 0.1638.
  box.send("a_setpos 0 foo").send("list 0 1");
  EXPECT_THAT(settled(box), near({0.1638, 0.4915, 0, 0}));
}

TEST(HalmoRing, ExtraElementsAreIgnoredAndMissingOnesKeepTheirLoudspeakers) {
  Box two("halmo~ 4");
  two.send("set_nb_hp 2").send("a_setpos 0 180 90 90");
  auto info = two.info();
  // Seven heading lines, two loudspeakers and the closing line. The check is fatal because the
  // lines are indexed next.
  ASSERT_EQ(info.size(), 10u);
  EXPECT_EQ(info[7], "      hp n\xA1" "1: 1.000000.x + 0.000000.y,");
  // The last loudspeaker's line ends in a full stop, the others in a comma. The ordinate for 180
  // degrees rounds to zero but keeps its minus sign in print.
  EXPECT_EQ(info[8], "      hp n\xA1" "2: -1.000000.x + -0.000000.y.");
  Box four("halmo~ 4");
  four.send("a_setpos 0");
  info = four.info();
  EXPECT_EQ(info[7], "      hp n\xA1" "1: 1.000000.x + 0.000000.y,");
  EXPECT_EQ(info[8], "      hp n\xA1" "2: 0.707107.x + 0.707107.y,");
  EXPECT_EQ(info[10], "      hp n\xA1" "4: -0.707107.x + -0.707107.y.");
}

TEST(HalmoGlide, FadesInThenEndsOnItsTargetAfterTheInterpolationTime) {
  Box box("halmo~");  // 441 samples
  // Blocks of one sample let the ramp be followed sample by sample.
  box.connect(0, 1.0).block(1);
  box.run(441 + 8);
  const auto& g = box.out(0);
  // Sample 448 lies past the 441 steps, so it holds the landed gain and the other checks can be
  // relative to it.
  const double target = g.back();
  EXPECT_NEAR(target, 0.4915, 1e-4);
  EXPECT_NEAR(g[0], target / 441, 1e-8);  // a new object fades in from silence
  EXPECT_NEAR(g[219], target * 220 / 441, 1e-6);
  EXPECT_LT(g[438], target);
  EXPECT_EQ(g[441], target);  // single-precision steps may land one sample late
  // The ramp may land late but must never overshoot.
  for (std::size_t s = 1; s < g.size(); ++s) ASSERT_LE(g[s], target) << s;
  // A second change 200 samples in starts a fresh 441-sample ramp from the
  // gain reached then.
  box.clear_outlets();
  // On (1, 0) loudspeaker 1 has target 0, so its gain falls by target / 441 a sample. After 200
  // samples it is 0.4915 * 241 / 441 = 0.2686.
  box.send("list 1 0");
  box.run(200);
  const double mid = box.last(0);
  EXPECT_NEAR(mid, target * (1 - 200.0 / 441), 1e-6);
  box.send("list 0 1");
  box.run(441 + 2);
  const auto& h = box.out(0);
  EXPECT_NEAR(h[200], mid + (target - mid) / 441, 1e-6);
  EXPECT_NEAR(h[200 + 219], mid + (target - mid) * 220 / 441, 1e-5);  // float steps add up
  EXPECT_EQ(h.back(), target);
}

// A time of 0 ms still means a glide of one sample, so a single computed sample is enough to reach
// each new target.
TEST(HalmoGlide, OneSampleInterpolationJumps) {
  Box box("halmo~ 4 c 0.3 0");
  box.connect(0, 1.0).block(1);
  box.run(1);
  EXPECT_THAT(box.gains(), near(kOnY));
  box.send("list 0 0");
  box.run(1);
  EXPECT_THAT(box.gains(), near(kCentre));
}

// Hostile numbers: refused with an error line and nothing changes.
TEST(HalmoHostile, NonFiniteNumbersAreRefused) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const char* coords = "les coordonnees doivent etre des nombres finis.";
  const char* ring = "les positions des haut-parleurs doivent etre des nombres finis.";
  const char* offset = "l'offset doit etre un nombre fini.";
  using embedded::make_float;
  using embedded::make_long;
  using patch::list_message;
  // The messages are built from atoms instead of text, so the exact non-finite value reaches the
  // method.
  struct Case {
    const char* what;
    embedded::Message message;
    int inlet;
    const char* error;
  } cases[] = {
      {"nan x", patch::float_message(nan), 1, coords},
      {"inf y", patch::float_message(-inf), 2, coords},
      {"list", list_message({make_float(inf), make_long(1)}), 0, coords},
      {"list y", list_message({make_long(1), make_float(nan)}), 0, coords},
      {"a_setpos", list_message({make_long(1), make_float(nan)}, "a_setpos"), 0, ring},
      {"ra_setpos", list_message({make_long(1), make_float(-inf)}, "ra_setpos"), 0, ring},
      {"xy_setpos", list_message({make_float(inf), make_long(1)}, "xy_setpos"), 0, ring},
      {"set_offset nan", list_message({make_float(nan)}, "set_offset"), 0, offset},
      {"set_offset inf", list_message({make_float(inf)}, "set_offset"), 0, offset},
  };
  for (const Case& c : cases) {
    for (const char* type : {"c", "p"}) {
      SCOPED_TRACE(std::string(c.what) + " " + type);
      Box box(std::string("halmo~ 4 ") + type);
      const auto before = settled(box);
      const auto info_before = box.info();
      patch::clear_console();
      box.send(c.message, c.inlet);
      EXPECT_THAT(patch::error_texts(), ElementsAre(c.error));
      box.run(1024);
      // A NaN gain would fail here too, since NaN is not equal to itself.
      EXPECT_EQ(box.gains(), before);
      EXPECT_EQ(box.info(), info_before);
      // The held value of inlet 1 is still 0: on (0, 1) or at the centre,
      // not silent.
      box.connect(2, 1.0).run(64);
      // 0.4 is below both possible answers, 0.4915 on (0, 1) in cartesian form and 0.7098 at the
      // centre in polar form, and a NaN fails the comparison.
      EXPECT_GT(box.last(0), 0.4);
    }
  }
}

// Finite but extreme inputs give finite outlets.
TEST(HalmoHostile, ExtremeFiniteInputsGiveFiniteGains) {
  // Each row holds the box text and two messages. Every number fits in a float, but squares and
  // products of them may not.
  const char* sequences[][3] = {
      {"halmo~ 4 p", "list 1 1e30", "list 3e38 -3e38"},
      {"halmo~", "list 3e38 3e38", "list -3e38 1e-38"},
      {"halmo~ 4 c 0.0000011", "ra_setpos 3e38 0", "list 0 0"},
      {"halmo~", "xy_setpos 3e38 3e38 1e20 0", "list 1 0"},
      {"halmo~", "xy_setpos 1e-20 0 -1e-20 0", "list 1 0"},
      {"halmo~", "a_setpos 1e30 -1e30 3e38", "list 1 1"},
      {"halmo~", "set_offset 3e38", "list 0 0"},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(std::string(seq[0]) + " | " + seq[1] + " | " + seq[2]);
    Box box(seq[0]);
    box.connect(0, 1.0);
    box.send(seq[1]);
    // 512 samples end the 441-sample glide, so the second one starts from the gains the first
    // message led to.
    box.run(512);
    box.send(seq[2]);
    box.run(512);
    EXPECT_THAT(patch::error_texts(), testing::IsEmpty());
    // Every recorded sample is checked, not just the last, so a bad value in the middle of a glide
    // is caught as well.
    for (int k = 0; k < box.outlets(); ++k)
      for (double v : box.out(k)) ASSERT_TRUE(std::isfinite(v)) << "outlet " << k;
    for (const std::string& line : box.info()) EXPECT_EQ(line.find("nan"), std::string::npos) << line;
  }
}

}  // namespace
