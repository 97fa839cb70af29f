// What every plug-in of the family owes its host, run against each class:
// silence in gives silence out, block size and buffer layout do not change
// the output, a disabled object leaves its outlets alone, outlets stay
// finite, a control-rate glide lands on its target.
#include "patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

using patch::Box;
using patch::Chain;

namespace {

// A box, the messages that set it up, and the position signals that put it
// on its signal path (none: control path only).
struct Subject {
  const char* name;
  const char* box;
  std::vector<const char*> messages;
  std::vector<std::pair<int, embedded::Source>> positions;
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
  };
}

embedded::Source music() {
  return [](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = std::sin(0.05 * static_cast<double>(at + i)) * 0.8;
  };
}

using Outlets = std::vector<std::vector<double>>;

struct Layout {
  Chain chain;
  int block;
  bool in_place;
};

Outlets render(const Subject& s, const Layout& l, long samples, embedded::Source source = music()) {
  Box box(s.box);
  for (const char* m : s.messages) box.send(m);
  box.chain(l.chain).block(l.block).in_place(l.in_place).connect(0, source);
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
  const Outlets out = render(subject(), {chain(), 64, false}, 1024, embedded::constant(0.0));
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
  box.chain(chain()).connect(0, music());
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

// A glide whose step is below half a unit in the last place of a current
// gain: c + step == c in single precision, so the rule "step while the step
// is smaller than what remains" alone would leave that gain short of its
// target for ever. Each move is small enough to leave at least one such
// step among gains whose steps still move them. `immediate` is the same
// box with a one-sample glide: its gains are the targets.
struct Glide {
  const char* name;
  const char* box;
  const char* immediate;
  int source;
  const char* from;
  const char* to;
};

const Glide kGlides[] = {
    {"orvel_polar", "orvel~ 8 p", "orvel~ 8 p 0.5 0", 0, "list 1 292.49", "list 1 292.6"},
    {"orvel_16_in_disc", "orvel~ 16 p", "orvel~ 16 p 0.5 0", 0, "list 0.3 100.1", "list 0.3 100.11"},
    {"halmo", "halmo~ 8", "halmo~ 8 c 0.3 0", 0, "list 1.2 0.1", "list 1.20003 0.1"},
    {"halmo_16", "halmo~ 16", "halmo~ 16 c 0.3 0", 0, "list 1.2 0.1", "list 1.200001 0.1"},
    {"octel", "octel~", "octel~ c 0.3 0", 0, "list 0.3 0.4 0.2", "list 0.300001 0.4 0.2"},
    {"poly_halmo", "poly.halmo~ 1 8", "poly.halmo~ 1 8 c 0.3 0", 1, "list 1 1.2 0.1", "list 1 1.2 0.100001"},
    {"poly_halmo_6", "poly.halmo~ 1 6", "poly.halmo~ 1 6 c 0.3 0", 1, "list 1 1.2 0.1", "list 1 1.200001 0.1"},
};

class GlideLands : public testing::TestWithParam<std::tuple<std::size_t, Chain>> {};

// With a constant 1 on the source every outlet reads its gain; from the
// (T + 1)th sample after the move on (T = 441, 10 ms), each equals its
// target exactly, on blocks that the kernels take whole and in pieces.
TEST_P(GlideLands, WithinOneSampleOfTheInterpolationTime) {
  const Glide& g = kGlides[std::get<0>(GetParam())];
  const Chain chain = std::get<1>(GetParam());
  constexpr int T = 441;
  Box immediate(g.immediate);
  immediate.chain(chain).connect(g.source, 1.0).send(g.to).run(64);
  const std::vector<double> target = immediate.gains();
  for (int block : {64, 7}) {
    SCOPED_TRACE(block);
    Box box(g.box);
    box.chain(chain).block(block).connect(g.source, 1.0).send(g.from).run(4 * T);
    const std::size_t moved = box.out(0).size();
    box.send(g.to).run(2 * T);
    for (int k = 0; k < box.outlets(); ++k) {
      const std::vector<double>& o = box.out(k);
      for (std::size_t s = moved + T; s < o.size(); ++s)
        ASSERT_EQ(o[s], target[static_cast<std::size_t>(k)]) << "outlet " << k << ", sample " << s - moved + 1;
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
