// octel~ at control rate: positions in the three coordinate types, offset
// and type changes, glides, hostile numbers; read as the gains a constant 1
// on the source comes out with.
#include "tests/octel/cube.h"
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using patch::Box;
using testing::ElementsAre;

namespace {

const std::string kOffset = "Pas d'offset negatif ou nul s'il vous plait.";
const std::string kOffsetNotFinite = "l'offset doit etre un nombre fini.";
const std::string kNotFinite = "les coordonnees doivent etre des nombres finis.";
const double kHalfRoot2 = std::sqrt(0.5);

// Gains after every glide has ended: 10 ms is 441 samples at 44.1 kHz.
std::vector<double> settled(Box& box) {
  box.connect(0, 1.0);
  box.run(1024);
  return box.gains();
}

struct Sent {
  const char* text;
  int inlet = 0;
};

struct Position {
  const char* box;
  std::vector<Sent> messages;
  std::vector<double> gains;
  std::vector<std::string> errors = {};
};

class OctelPosition : public testing::TestWithParam<Position> {};

TEST_P(OctelPosition, SettlesOnTheLawsGains) {
  const Position& p = GetParam();
  Box box(p.box);
  patch::clear_console();
  for (const Sent& m : p.messages) box.send(m.text, m.inlet);
  EXPECT_EQ(patch::error_texts(), p.errors);
  EXPECT_THAT(settled(box), cube::near(p.gains));
}

const double f = 0.30501, c = 0.50193;

INSTANTIATE_TEST_SUITE_P(
    Cartesian, OctelPosition,
    testing::Values(
        Position{"octel~", {}, {f, f, 0, 0, f, f, 0, 0}},  // starts on +y at distance 1
        Position{"octel~", {{"list 1 1 1"}}, {0, 0.14863, 0, 0, 0.14863, 0.29768, 0.14863, 0}},
        Position{"octel~", {{"list 0 0 1"}}, {0, 0, 0, 0, f, f, f, f}},
        Position{"octel~", {{"list 0 0 0.5"}}, {0, 0, 0, 0, 0.41180, 0.41180, 0.41180, 0.41180}},
        Position{"octel~", {{"list 2 0 0"}}, {0, 0.17986, 0.17986, 0, 0, 0.17986, 0.17986, 0}},
        Position{"octel~", {{"list 0 0 0"}}, {c, c, c, c, c, c, c, c}},
        Position{"octel~", {{"0.5", 1}, {"-1", 2}, {"0.25", 3}}, cube::law(0.5, -1, 0.25)},
        Position{"octel~", {{"2", 1}}, cube::law(2, 1, 0)},  // an int reaches the float method
        Position{"octel~", {{"5", 0}, {"list 1 0 0", 0}, {"0.5", 0}}, cube::law(1, 0, 0)},  // inlet 0 takes no float
        Position{"octel~", {{"list 1"}}, cube::law(1, 1, 0)},                  // y and z kept
        Position{"octel~", {{"list -1 0.5"}}, cube::law(-1, 0.5, 0)},
        Position{"octel~", {{"list 1 0 0 5 6"}}, cube::law(1, 0, 0)},          // extra elements ignored
        Position{"octel~", {{"list foo 1 bar"}}, cube::law(0, 1, 0)},          // a symbol counts as 0
        Position{"octel~", {{"list 1 1 1"}, {"list"}}, cube::law(1, 1, 1)},    // an empty list is ignored
        Position{"octel~", {{"list 1 1 1"}, {"set_offset 1"}}, cube::law(1, 1, 1, 1)},  // at the same position
        Position{"octel~", {{"set_offset 0"}, {"set_offset -1"}}, cube::law(0, 1, 0), {kOffset, kOffset}},
        Position{"octel~", {{"change_type q"}, {"list 0 0 1"}}, cube::law(0, 0, 1), {"type de repere inconnu."}}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    PolarAndSpherical, OctelPosition,
    testing::Values(
        Position{"octel~ p", {{"list 1 90 0"}}, cube::law(0, 1, 0)},
        Position{"octel~ p", {{"list 2"}}, cube::law(0, 2, 0)},         // azimuth and height kept
        Position{"octel~ p", {{"0.5", 3}}, cube::law(0, 1, 0.5)},       // the height moves z only
        Position{"octel~ p", {{"-135", 2}}, cube::law(-kHalfRoot2, -kHalfRoot2, 0)},
        Position{"octel~ p", {{"list 1.5 -135 0.3"}}, cube::law(-1.5 * kHalfRoot2, -1.5 * kHalfRoot2, 0.3)},
        Position{"octel~ p", {{"list 1 450 0"}}, cube::law(0, 1, 0)},  // angles need no wrapping
        Position{"octel~ p", {{"list 2 -45 0.5"}, {"set_offset 0.8"}}, cube::law(std::sqrt(2), -std::sqrt(2), 0.5, 0.8)},
        // The new type converts nothing: the zenith angle applies to the
        // stored distance and azimuth.
        Position{"octel~ p", {{"change_type s"}, {"45", 3}}, cube::law(0, kHalfRoot2, kHalfRoot2)},
        Position{"octel~ s", {{"1", 1}}, cube::law(0, 1, 0)},  // from the centre onto +y, level
        Position{"octel~ s", {{"list 1 90 90"}}, cube::law(0, 1, 0)},
        Position{"octel~ s", {{"list 1.5 30 0"}}, cube::law(0, 0, 1.5)},  // straight up
        Position{"octel~ s", {{"list 1 0 135"}}, cube::law(kHalfRoot2, 0, -kHalfRoot2)},
        Position{"octel~ s", {{"list 2 180"}}, cube::law(-2, 0, 0)},  // the zenith angle kept
        Position{"octel~ s", {{"set_offset 1"}}, cube::centre(1)},  // gains change, position does not
        Position{"octel~ s", {{"2", 1}, {"-90", 2}, {"180", 3}}, cube::law(0, 0, -2)},
        Position{"octel~", {{"change_type s"}, {"2", 1}}, cube::law(0, 2, 0)},
        Position{"octel~", {{"change_type p"}, {"list 1 0"}}, cube::law(1, 0, 0)},
        Position{"octel~ p", {{"change_type c"}, {"2", 2}}, cube::law(0, 2, 0)}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(OctelGlide, EndsOnItsTargetAndRestartsFromWhereItStands) {
  Box box("octel~");  // 441 samples
  box.connect(0, 1.0).block(1);
  box.run(441 + 8);
  const auto& g = box.out(0);
  const double target = g.back();
  EXPECT_NEAR(target, f, 1e-5);
  EXPECT_LT(g[430], target);
  // Single-precision steps may reach the target one sample early or late.
  EXPECT_EQ(g[441], target);
  for (std::size_t s = 1; s < g.size(); ++s) ASSERT_LE(g[s], target) << s;  // never passes
  for (int k : {2, 3, 6, 7}) EXPECT_EQ(box.last(k), 0.0);
  // A move 200 samples into a new glide starts a fresh ramp of 441 samples
  // from wherever each gain stands.
  box.send("list 1 1 1");
  box.run(200);
  const double mid = box.last(5);
  box.send("list 0 0 1");
  box.run(1);
  EXPECT_NEAR(box.last(5) - mid, (f - mid) / 441, 1e-7);
  box.run(438);
  EXPECT_LT(box.last(5), f);
  EXPECT_GT(box.last(0), 0.0);
  box.run(4);
  EXPECT_EQ(box.last(0), 0.0);
  EXPECT_NEAR(box.last(5), f, 1e-6);
}

// Hostile numbers: refused with an error line, and nothing changes.
TEST(OctelHostile, NonFiniteNumbersAreRefused) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* box;
    embedded::Message message;
    int inlet;
    std::string error;
  } cases[] = {
      {"octel~", patch::float_message(nan), 1, kNotFinite},
      {"octel~ p", patch::float_message(-inf), 2, kNotFinite},
      {"octel~ s", patch::float_message(nan), 3, kNotFinite},
      {"octel~ s", patch::float_message(inf), 1, kNotFinite},
      {"octel~", patch::list_message({embedded::make_float(inf), embedded::make_long(1)}), 0, kNotFinite},
      {"octel~ s", patch::list_message({embedded::make_long(1), embedded::make_long(1), embedded::make_float(nan)}),
       0, kNotFinite},
      {"octel~", patch::list_message({embedded::make_float(nan)}, "set_offset"), 0, kOffsetNotFinite},
      {"octel~", patch::list_message({embedded::make_float(inf)}, "set_offset"), 0, kOffsetNotFinite},
      {"octel~", patch::list_message({embedded::make_float(-inf)}, "set_offset"), 0, kOffset},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.box << " " << k.message.selector->s_name << " on " << k.inlet);
    Box box(k.box);
    box.send("list 1 1 1");
    const auto before = settled(box);
    patch::clear_console();
    box.send(k.message, k.inlet);
    EXPECT_THAT(patch::error_texts(), ElementsAre(k.error));
    box.run(1024);
    EXPECT_EQ(box.gains(), before);
    // A later partial list still finds the position as it was.
    box.send("list 1");
    box.run(1024);
    EXPECT_THAT(box.gains(), cube::near(before, 1e-6));
  }
}

// Finite but extreme inputs give finite gains.
TEST(OctelHostile, ExtremeFiniteInputsGiveFiniteGains) {
  const std::vector<std::vector<const char*>> sequences = {
      {"octel~", "list 3e38 3e38 3e38", "list 1e-38 0 -1e-38"},
      {"octel~", "list -3.4e38 0 0", "set_offset 1e-5"},
      {"octel~ p", "list 3e38 1e38 3e38", "list 1 -3e38"},
      {"octel~ p", "list 1 3.4e38", "list 2"},  // the azimuth back in degrees for a partial list
      {"octel~ s", "list 1 0 3.4e38", "list 2"},
      {"octel~ s", "list 1e30 3.4e38 -3.4e38", "set_offset 3e38"},
      {"octel~ c 1.1e-6", "list 0 0 0", "list 1e-20 0 0"},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(testing::PrintToString(seq));
    Box box(seq[0]);
    patch::clear_console();
    box.connect(0, 1.0);
    for (std::size_t i = 1; i < seq.size(); ++i) {
      box.send(seq[i]);
      box.run(512);
    }
    EXPECT_TRUE(patch::error_texts().empty());
    for (int k = 0; k < box.outlets(); ++k)
      for (double v : box.out(k)) ASSERT_TRUE(std::isfinite(v)) << "outlet " << k;
  }
}

}  // namespace
