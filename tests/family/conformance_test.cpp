// What every plug-in of the family owes its host, run against each class:
// silence in gives silence out, block size and buffer layout do not change
// the output, a disabled object leaves its outlets alone, outlets stay
// finite, a control-rate glide lands on its target on time.
#include "tests/support/patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

using patch::Box;
using patch::Chain;

namespace {

// A box, the messages that set it up, the position signals that put it on
// its signal path (none: control path only) and the inlets that carry its
// sound sources.
struct Subject {
  const char* name;
  const char* box;
  std::vector<const char*> messages;
  std::vector<std::pair<int, embedded::Source>> positions;
  std::vector<int> sources = {0};
};

std::vector<Subject> subjects() {
  auto turning = [](double start, double step) {
    return [=](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = start + step * static_cast<double>(at + i);
    };
  };
  return {
      {"orvel_control", "orvel~ 8", {"list 0.3 -0.4", "set_disc 0.7"}, {}},
      {"orvel_polar_signal", "orvel~ 8 p", {}, {{1, turning(0.2, 0.003)}, {2, turning(-50, 1.7)}}},
      {"orvel_cartesian_signal", "orvel~ 6 c 0.4", {}, {{1, turning(-1.5, 0.004)}, {2, turning(0.9, -0.003)}}},
      {"halmo_control", "halmo~ 8", {"list 0.3 -0.4", "set_offset 0.5", "ra_setpos 1.5 100"}, {}},
      {"halmo_polar_signal", "halmo~ 8 p", {}, {{1, turning(0.2, 0.003)}, {2, turning(-50, 1.7)}}},
      {"halmo_cartesian_signal", "halmo~ 6 c 0.4", {}, {{1, turning(-1.5, 0.004)}, {2, turning(0.9, -0.003)}}},
      {"octel_control", "octel~", {"list 0.3 -0.4 0.8", "set_offset 0.5"}, {}},
      {"octel_cartesian_signal", "octel~ c 0.4", {},
       {{1, turning(-1.5, 0.004)}, {2, turning(0.9, -0.003)}, {3, turning(-0.6, 0.002)}}},
      {"octel_polar_signal", "octel~ p", {}, {{1, turning(0.2, 0.003)}, {2, turning(-50, 1.7)}, {3, turning(0.5, -0.001)}}},
      {"octel_spherical_signal", "octel~ s", {},
       {{1, turning(1.2, -0.002)}, {2, turning(30, -1.3)}, {3, turning(-20, 0.9)}}},
      // Sources mixed: every one connected, then one left out of the mix.
      {"poly_halmo_cartesian", "poly.halmo~ 3 8", {"list 1 0.3 -0.4", "list 2 -1 0.5", "list 3 0 2"}, {}, {1, 2, 3}},
      {"poly_halmo_polar_two_of_three", "poly.halmo~ 3 6 p 0.5", {"list 1 1 45", "list 3 0.5 200"}, {}, {1, 3}},
      {"poly_orvel_cartesian", "poly.orvel~ 3 8", {"list 1 0.3 -0.4", "list 2 -1 0.5", "list 3 0 0.2", "set_disc 0.7"},
       {}, {1, 2, 3}},
      {"poly_orvel_polar_two_of_three", "poly.orvel~ 3 6 p 0.5", {"list 1 1 45", "list 3 0.5 200", "a_setpos 10 70"},
       {}, {1, 3}},
  };
}

// A different phase on each source inlet, so that a mix of them is no
// multiple of one.
embedded::Source music(int inlet = 0) {
  return [inlet](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = std::sin(0.05 * static_cast<double>(at + i) + inlet) * 0.8;
  };
}

void connect_sources(Box& box, const Subject& s, bool silent = false) {
  for (int inlet : s.sources) box.connect(inlet, silent ? embedded::constant(0.0) : music(inlet));
}

using Outlets = std::vector<std::vector<double>>;

struct Layout {
  Chain chain;
  int block;
  bool in_place;
};

Outlets render(const Subject& s, const Layout& l, long samples, bool silent = false) {
  Box box(s.box);
  for (const char* m : s.messages) box.send(m);
  box.chain(l.chain).block(l.block).in_place(l.in_place);
  connect_sources(box, s, silent);
  for (const auto& [inlet, src] : s.positions) box.connect(inlet, src);
  box.run(samples);
  Outlets out;
  for (int k = 0; k < box.outlets(); ++k) {
    out.push_back(box.out(k));
    out.back().resize(static_cast<std::size_t>(samples));
  }
  return out;
}

class Conformance : public testing::TestWithParam<std::tuple<std::size_t, Chain>> {
 protected:
  Subject subject() const { return subjects()[std::get<0>(GetParam())]; }
  Chain chain() const { return std::get<1>(GetParam()); }
};

TEST_P(Conformance, SilenceInGivesSilenceOut) {
  const Outlets out = render(subject(), {chain(), 64, false}, 1024, true);
  for (const auto& o : out)
    for (double v : o) ASSERT_EQ(v, 0.0);
}

TEST_P(Conformance, BlockSizeDoesNotChangeTheOutput) {
  const Outlets one_block = render(subject(), {chain(), 64, false}, 1024);
  for (int block : {1, 7, 256}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(render(subject(), {chain(), block, false}, 1024), one_block);
  }
}

TEST_P(Conformance, InPlaceBuffersGiveTheSameOutput) {
  EXPECT_EQ(render(subject(), {chain(), 64, true}, 1024), render(subject(), {chain(), 64, false}, 1024));
}

TEST_P(Conformance, OutletsStayFinite) {
  for (const auto& o : render(subject(), {chain(), 64, false}, 4096))
    for (double v : o) ASSERT_TRUE(std::isfinite(v));
}

TEST_P(Conformance, DisabledObjectLeavesItsOutletsAsTheyWere) {
  const Subject s = subject();
  Box box(s.box);
  box.chain(chain());
  connect_sources(box, s);
  for (const auto& [inlet, src] : s.positions) box.connect(inlet, src);
  box.run(64);
  std::vector<double> before;
  for (int k = 0; k < box.outlets(); ++k) before.push_back(box.runtime().outlet(k, 17));
  box.disabled(true).run(64);
  for (int k = 0; k < box.outlets(); ++k) EXPECT_EQ(box.runtime().outlet(k, 17), before[static_cast<std::size_t>(k)]);
  box.disabled(false).run(64);
  bool moved = false;
  for (int k = 0; k < box.outlets(); ++k) moved |= box.runtime().outlet(k, 17) != before[static_cast<std::size_t>(k)];
  EXPECT_TRUE(moved);
}

TEST_P(Conformance, UnconnectedSourceSilencesEveryOutlet) {
  const Subject s = subject();
  Box box(s.box);
  box.chain(chain());
  for (const auto& [inlet, src] : s.positions) box.connect(inlet, src);
  box.run(256);
  for (int k = 0; k < box.outlets(); ++k)
    for (double v : box.out(k)) ASSERT_EQ(v, 0.0);
}

// A glide from one settled position to another. `immediate` is the same box
// with a one-sample glide: its gains are the targets. An ordinary move
// steps every changing gain all the way, so none may land before sample
// T - 1. A small move leaves a step below half a unit in the last place of
// some current gain: c + step == c in single precision, so the rule "step
// while the step is smaller than what remains" alone would leave that gain
// short of its target for ever. Each such move is small enough to leave at
// least one such step among gains whose steps still move them (by whole
// units in the last place, hence early).
struct Glide {
  const char* name;
  const char* box;
  const char* immediate;
  std::vector<int> sources;
  const char* from;
  const char* to;
  bool ordinary;
};

const Glide kGlides[] = {
    {"orvel_polar_far", "orvel~ 8 p", "orvel~ 8 p 0.5 0", {0}, "list 1 30", "list 2 200", true},
    {"halmo_far", "halmo~ 8", "halmo~ 8 c 0.3 0", {0}, "list 1.2 0.1", "list -0.5 -1", true},
    {"octel_far", "octel~", "octel~ c 0.3 0", {0}, "list 0.3 0.4 0.2", "list -0.8 0.1 -0.5", true},
    // Source 1 stays where it started while source 2 moves in the mix.
    {"poly_halmo_far_in_a_mix", "poly.halmo~ 2 8", "poly.halmo~ 2 8 c 0.3 0", {1, 2}, "list 2 1.2 0.1",
     "list 2 -0.5 -1", true},
    {"poly_orvel_far_in_a_mix", "poly.orvel~ 2 8 p", "poly.orvel~ 2 8 p 0.5 0", {1, 2}, "list 2 1 30",
     "list 2 2 200", true},
    {"orvel_polar", "orvel~ 8 p", "orvel~ 8 p 0.5 0", {0}, "list 1 292.49", "list 1 292.6", false},
    {"orvel_16_in_disc", "orvel~ 16 p", "orvel~ 16 p 0.5 0", {0}, "list 0.3 100.1", "list 0.3 100.11", false},
    {"halmo", "halmo~ 8", "halmo~ 8 c 0.3 0", {0}, "list 1.2 0.1", "list 1.20003 0.1", false},
    {"halmo_16", "halmo~ 16", "halmo~ 16 c 0.3 0", {0}, "list 1.2 0.1", "list 1.200001 0.1", false},
    {"octel", "octel~", "octel~ c 0.3 0", {0}, "list 0.3 0.4 0.2", "list 0.300001 0.4 0.2", false},
    {"poly_orvel_16_in_disc", "poly.orvel~ 1 16 p", "poly.orvel~ 1 16 p 0.5 0", {1}, "list 1 0.3 100.1",
     "list 1 0.3 100.11", false},
    {"poly_halmo", "poly.halmo~ 1 8", "poly.halmo~ 1 8 c 0.3 0", {1}, "list 1 1.2 0.1", "list 1 1.2 0.100001", false},
    {"poly_halmo_6", "poly.halmo~ 1 6", "poly.halmo~ 1 6 c 0.3 0", {1}, "list 1 1.2 0.1", "list 1 1.200001 0.1",
     false},
};

class GlideLands : public testing::TestWithParam<std::tuple<std::size_t, Chain>> {};

// With a constant 1 on the sources every outlet reads its gain (or the mix
// of them); from the (T + 1)th sample after the move on (T = 441, 10 ms),
// each equals its target exactly, on blocks that the kernels take whole and
// in pieces. On an ordinary move a changing gain is still short of its
// target on sample T - 2: rounding may save one sample, no more.
TEST_P(GlideLands, WithinOneSampleOfTheInterpolationTime) {
  const Glide& g = kGlides[std::get<0>(GetParam())];
  const Chain chain = std::get<1>(GetParam());
  constexpr int T = 441;
  Box immediate(g.immediate);
  immediate.chain(chain);
  for (int inlet : g.sources) immediate.connect(inlet, 1.0);
  immediate.send(g.to).run(64);
  const std::vector<double> target = immediate.gains();
  for (int block : {64, 7}) {
    SCOPED_TRACE(block);
    Box box(g.box);
    box.chain(chain).block(block);
    for (int inlet : g.sources) box.connect(inlet, 1.0);
    box.send(g.from).run(4 * T);
    const std::vector<double> before = box.gains();
    const std::size_t moved = box.out(0).size();
    box.send(g.to).run(2 * T);
    for (int k = 0; k < box.outlets(); ++k) {
      const std::vector<double>& o = box.out(k);
      const double t = target[static_cast<std::size_t>(k)];
      if (g.ordinary && before[static_cast<std::size_t>(k)] != t) {
        EXPECT_NE(o[moved + T - 3], t) << "outlet " << k << " landed before sample " << T - 1;
      }
      for (std::size_t s = moved + T; s < o.size(); ++s)
        ASSERT_EQ(o[s], t) << "outlet " << k << ", sample " << s - moved + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Family, GlideLands,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(kGlides)),
                                          testing::Values(Chain::Bits64, Chain::Bits32)),
                         [](const testing::TestParamInfo<GlideLands::ParamType>& info) {
                           return std::string(kGlides[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) == Chain::Bits64 ? "_64" : "_32");
                         });

std::string name(const testing::TestParamInfo<Conformance::ParamType>& info) {
  return std::string(subjects()[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == Chain::Bits64 ? "_64" : "_32");
}

INSTANTIATE_TEST_SUITE_P(Family, Conformance,
                         testing::Combine(testing::Range<std::size_t>(0, subjects().size()),
                                          testing::Values(Chain::Bits64, Chain::Bits32)),
                         name);

}  // namespace
