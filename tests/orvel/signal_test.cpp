// orvel~ at audio rate: position signals, held values, muting, hostile
// samples.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>

using patch::Box;
using patch::Chain;
using testing::DoubleNear;
using testing::ElementsAreArray;

namespace {

// Feeds constant or sampled position signals to an orvel~ box through the embedded host and checks
// the gains that come out. Most tests connect a source of 1.0 to inlet 0, so an outlet sample can
// be read directly as that loudspeaker's gain. Inlets 1 and 2 carry the position, either as a
// signal or as a number sent beforehand; in send() the second argument is the inlet. Tests that
// depend on the sample type run on both the 64-bit and the 32-bit chain.
const double kHalfRoot2 = std::sqrt(0.5);

// The match is by position and count, so a box with too many or too few outlets fails as well as
// one with a wrong gain.
testing::Matcher<std::vector<double>> near(std::vector<double> want, double tol = 1e-6) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(DoubleNear(w, tol));
  return ElementsAreArray(m);
}

std::vector<double> first_sample(const Box& box) {
  std::vector<double> g;
  for (int k = 0; k < box.outlets(); ++k) g.push_back(box.out(k).at(0));
  return g;
}

struct SignalCase {
  const char* box;
  double a, b;  // constant signals on inlets 1 and 2
  std::vector<double> gains;
};

class OrvelSignal : public testing::TestWithParam<std::tuple<SignalCase, Chain>> {};

// Sample 0 must already equal the final gains; a glide from the starting gains would pass the
// second check but fail the first.
TEST_P(OrvelSignal, GainsFromTheFirstSampleWithoutGlide) {
  const auto& [c, chain] = GetParam();
  Box box(c.box);
  box.chain(chain).connect(0, 1.0).connect(1, c.a).connect(2, c.b);
  box.run(64);
  EXPECT_THAT(first_sample(box), near(c.gains));
  EXPECT_THAT(box.gains(), near(c.gains));
}

// Distance beyond 1 divides the gain: y = 2 gives 0.5 / 2 = 0.25. Angles wrap, so 450 acts as 90,
// and a distance of -1 at 270 lands on the opposite side, again 90.
INSTANTIATE_TEST_SUITE_P(
    Positions, OrvelSignal,
    testing::Combine(
        testing::Values(SignalCase{"orvel~", 0, 1, {0.5, 0.5, 0, 0}},
                        SignalCase{"orvel~", 0, 0, {kHalfRoot2, kHalfRoot2, kHalfRoot2, kHalfRoot2}},
                        SignalCase{"orvel~", 0, 2, {0.25, 0.25, 0, 0}},
                        SignalCase{"orvel~ 4 p", 1, 90, {0.5, 0.5, 0, 0}},
                        SignalCase{"orvel~ 4 p", 1, 450, {0.5, 0.5, 0, 0}},
                        SignalCase{"orvel~ 4 p", 1, -90, {0, 0, 0.5, 0.5}},
                        SignalCase{"orvel~ 4 p", -1, 270, {0.5, 0.5, 0, 0}},
                        SignalCase{"orvel~ 8", 0, 1, {0.5, 0.5, 0, 0, 0, 0, 0, 0}}),
        testing::Values(Chain::Bits64, Chain::Bits32)),
    [](const auto& info) {
      const SignalCase& c = std::get<0>(info.param);
      // Test names must be unique, and each position runs on both chains, hence the suffix.
      return patch::name_of(std::string(c.box) + " " + std::to_string(c.a) + " " + std::to_string(c.b)) +
             (std::get<1>(info.param) == Chain::Bits64 ? "_64" : "_32");
    });

TEST(OrvelSignal, UnconnectedInletReadsItsHeldValue) {
  Box box("orvel~ 4 p");
  box.send("2", 1);  // distance held for the signal path
  box.connect(0, 1.0).connect(2, 90.0);
  box.run(64);
  EXPECT_THAT(box.gains(), near({0.25, 0.25, 0, 0}));
  box.send("list 1 0");  // a list leaves held values alone
  box.run(64);
  EXPECT_THAT(box.gains(), near({0.25, 0.25, 0, 0}));
}

// The block of 3 ends on the sample 4, which becomes the held distance: 0.5 / 4 = 0.125.
TEST(OrvelSignal, HeldValueFollowsTheLastSampleOfADisconnectedSignal) {
  Box box("orvel~ 4 p");
  box.connect(0, 1.0).connect(1, embedded::samples({1, 1, 4})).connect(2, 90.0);
  box.block(3).run(3);
  box.disconnect(1);
  box.run(3);
  EXPECT_THAT(box.gains(), near({0.125, 0.125, 0, 0}));
  // While a signal is connected a float moves the control gains only.
  box.connect(1, 1.0).run(3);
  // The float 3 arrives while the signal is connected, so the distance after the disconnect is the
  // signal's 1; a held 3 would give about 0.167.
  box.send("3", 1).disconnect(1);
  box.run(3);
  EXPECT_THAT(box.gains(), near({0.5, 0.5, 0, 0}));
}

TEST(OrvelSignal, MutedSignalsLeaveTheControlGainsInCharge) {
  Box box("orvel~ 4 c 0.5 0");  // one-sample glides
  box.send("list 1 0").send("mute_sig 1");
  box.connect(0, 1.0).connect(1, 0.0).connect(2, 1.0);
  box.run(64);
  // These are the gains of the list position (1, 0), although the connected signals say (0, 1).
  EXPECT_THAT(box.gains(), near({0, 0.5, 0.5, 0}));
  box.send("mute_sig 0");
  box.run(64);
  EXPECT_THAT(box.gains(), near({0.5, 0.5, 0, 0}));
  // Back on the control path the glide resumes where it stood.
  box.send("mute_sig 1");
  box.run(64);
  EXPECT_THAT(box.gains(), near({0, 0.5, 0.5, 0}));
}

TEST(OrvelSignal, NonFinitePositionSampleIsSilentAndKeepsNoState) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    Box box("orvel~");
    box.send("1", 2);  // held y before any signal
    std::vector<double> y(64, 1.0);
    y[10] = std::nan("");
    y[63] = HUGE_VAL;  // the last sample would become the held value
    box.chain(chain).connect(0, 1.0).connect(1, 0.0).connect(2, embedded::samples(y));
    box.run(64);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(box.out(k)[10], 0.0);
      EXPECT_EQ(box.out(k)[63], 0.0);
    }
    // The sample after the NaN is right again, so nothing computed from it is carried forward.
    EXPECT_NEAR(box.out(0)[11], 0.5, 1e-6);
    box.disconnect(2).clear_outlets();
    box.run(64);  // held y is still 1: the infinite last sample was not kept
    EXPECT_THAT(box.gains(), near({0.5, 0.5, 0, 0}));
  }
}

TEST(OrvelSignal, NoSourceMeansSilenceWhateverThePosition) {
  Box box("orvel~");
  box.connect(1, 0.0).connect(2, 1.0);
  box.run(64);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(box.last(k), 0.0);
}

TEST(OrvelSignal, ChainsAgreeWithinSinglePrecision) {
  auto render = [](Chain chain) {
    Box box("orvel~ 8 p");
    std::vector<double> angle(512);
    // The angles run from -100 to 359.9, covering the full circle and the crossing of zero.
    for (int i = 0; i < 512; ++i) angle[static_cast<std::size_t>(i)] = i * 0.9 - 100;
    box.chain(chain).connect(0, embedded::samples(std::vector<double>(512, 0.7)));
    box.connect(1, 1.3).connect(2, embedded::samples(angle));
    box.run(512);
    std::vector<std::vector<double>> outs;
    for (int k = 0; k < 8; ++k) outs.push_back(box.out(k));
    return outs;
  };
  const auto a = render(Chain::Bits64), b = render(Chain::Bits32);
  for (int k = 0; k < 8; ++k)
    for (std::size_t s = 0; s < a[static_cast<std::size_t>(k)].size(); ++s)
      ASSERT_NEAR(a[static_cast<std::size_t>(k)][s], b[static_cast<std::size_t>(k)][s], 1e-5) << k << " " << s;
}

}  // namespace
