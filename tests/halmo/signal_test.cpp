// halmo~ at audio rate: position signals, held values, muting, hostile
// samples, on both chains.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>

using patch::Box;
using patch::Chain;
using testing::DoubleNear;
using testing::ElementsAreArray;

namespace {

// ElementsAreArray also compares lengths, so four expected gains cannot match a box with eight
// outlets. The default tolerance suits the constants written to four decimals; comparisons with
// law() pass a tighter one.
testing::Matcher<std::vector<double>> near(std::vector<double> want, double tol = 1e-4) {
  std::vector<testing::Matcher<double>> m;
  for (double w : want) m.push_back(DoubleNear(w, tol));
  return ElementsAreArray(m);
}

// One instant across the outlets, in outlet order. at() throws when s lies past the recorded
// samples, so a run that was too short fails the test instead of reading stray memory.
std::vector<double> sample(const Box& box, std::size_t s) {
  std::vector<double> g;
  for (int k = 0; k < box.outlets(); ++k) g.push_back(box.out(k).at(s));
  return g;
}

// The law written out from its definition, in double, for a default ring.
std::vector<double> law(int n, double x, double y, double o = 0.3) {
  // pi is the single-precision value widened to double, so the reference angles do not differ from
  // float ones by the rounding of pi. For n = 4, k = 0.5 / 1.66 = 0.3012.
  const double pi = 3.1415927410125732, k = std::sqrt(1.0 / n) / 1.66;
  const double r2 = x * x + y * y, r = std::sqrt(r2);
  // The offset o keeps both divisions finite when the source is at the centre. There gx and gy are
  // 0 and g0 = 0.707 / 0.3 = 2.357, so with n = 4 all four gains are 2.357 * 0.3012 = 0.7098.
  const double gx = 2 * x / (r2 + o), gy = 2 * y / (r2 + o), g0 = 0.707 / (r + o);
  std::vector<double> g;
  for (int i = 0; i < n; ++i) {
    // Loudspeakers run clockwise from just left of the y axis: for n = 4 at 135, 45, -45 and -135
    // degrees, for n = 8 starting at 112.5.
    const double t = pi * (0.5 + (1.0 - 2 * i) / n);
    // A loudspeaker facing away from the source would get a negative gain and is cut to 0. With n
    // = 4 and a source at (0, 1), loudspeaker 0 gets (0.7071 * 1.5385 + 0.5438) * 0.3012 = 0.4915,
    // while loudspeaker 2 has the sine negated and ends at 0.
    g.push_back(std::max(0.0, (std::cos(t) * gx + g0 + std::sin(t) * gy) * k));
  }
  return g;
}

// Gains of a default four-loudspeaker ring for a source at distance 1. On the y axis it lies
// between loudspeakers 0 and 1, on the x axis between 1 and 2, and below the centre between 2 and
// 3.
const std::vector<double> kOnY = {0.4915, 0.4915, 0, 0};
const std::vector<double> kOnX = {0, 0.4915, 0.4915, 0};
const std::vector<double> kBelow = {0, 0, 0.4915, 0.4915};

// The messages are sent before the signals are connected, so they set up the ring that the signal
// position is then heard on. For a polar box a is the distance and b the angle in degrees.
struct SignalCase {
  const char* box;
  std::vector<const char*> messages;
  double a, b;  // constant signals on inlets 1 and 2
  std::vector<double> gains;
};

class HalmoSignal : public testing::TestWithParam<std::tuple<SignalCase, Chain>> {};

TEST_P(HalmoSignal, GainsFromTheFirstSampleWithoutGlide) {
  const auto& [c, chain] = GetParam();
  Box box(c.box);
  for (const char* m : c.messages) box.send(m);
  // A constant 1 on inlet 0 makes the outlet samples equal to the gains.
  box.chain(chain).connect(0, 1.0).connect(1, c.a).connect(2, c.b);
  box.run(64);
  // Sample 0 is where a glide would show: over 441 samples from silence it would give about 0.0011
  // there, not 0.4915.
  EXPECT_THAT(sample(box, 0), near(c.gains));
  EXPECT_THAT(box.gains(), near(c.gains));
}

// The polar rows check that angles wrap (450 equals 90, -90 equals 270) and that a negative
// distance points the opposite way (-1 at 270 equals 1 at 90). With set_nb_hp 4 the box keeps its
// eight outlets and the last four are silent. Doubling the radius of the first loudspeaker doubles
// its gain alone, 0.4915 to 0.9830.
INSTANTIATE_TEST_SUITE_P(
    Positions, HalmoSignal,
    testing::Combine(
        testing::Values(SignalCase{"halmo~", {}, 0, 1, kOnY},
                        SignalCase{"halmo~", {}, 1, 0, kOnX},
                        SignalCase{"halmo~", {}, 0, 0, {0.7098, 0.7098, 0.7098, 0.7098}},
                        SignalCase{"halmo~", {}, 0, 10, {0.0631, 0.0631, 0, 0}},
                        SignalCase{"halmo~ 4 c 1", {}, 0, 0, {0.2130, 0.2130, 0.2130, 0.2130}},
                        SignalCase{"halmo~ 4 p", {}, 1, 90, kOnY},
                        SignalCase{"halmo~ 4 p", {}, 1, 450, kOnY},
                        SignalCase{"halmo~ 4 p", {}, 1, -90, kBelow},
                        SignalCase{"halmo~ 4 p", {}, 1, 270, kBelow},
                        SignalCase{"halmo~ 4 p", {}, -1, 270, kOnY},
                        SignalCase{"halmo~ 4 p", {}, 1, 0, kOnX},
                        SignalCase{"halmo~ 8", {}, 0, 1, {0.4186, 0.4186, 0.2412, 0, 0, 0, 0, 0.2412}},
                        SignalCase{"halmo~ 8", {"set_nb_hp 4"}, 0, 1, {0.4915, 0.4915, 0, 0, 0, 0, 0, 0}},
                        SignalCase{"halmo~", {"ra_setpos 2"}, 0, 1, {0.9830, 0.4915, 0, 0}},
                        SignalCase{"halmo~", {"set_offset 1"}, 0, 1, {0.3195, 0.3195, 0, 0}}),
        testing::Values(Chain::Bits64, Chain::Bits32)),
    [](const auto& info) {
      const SignalCase& c = std::get<0>(info.param);
      std::string text = c.box;
      for (const char* m : c.messages) text += std::string(" ") + m;
      // Coordinates and chain are part of the name because several cases share one box text, and
      // the test framework needs distinct names within a suite.
      return patch::name_of(text + " " + std::to_string(c.a) + " " + std::to_string(c.b)) +
             (std::get<1>(info.param) == Chain::Bits64 ? "_64" : "_32");
    });

// A source crossing the ring through its centre, one law evaluation per
// sample: the spread at the centre comes and goes without a glide.
TEST(HalmoSignal, FollowsAMovingSourceSampleBySample) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    SCOPED_TRACE(chain == Chain::Bits64 ? "64" : "32");
    std::vector<double> x(400);
    // 400 points from -2 to 2 straddle the centre: samples 199 and 200 lie at about -0.005 and
    // 0.005.
    for (std::size_t s = 0; s < x.size(); ++s) x[s] = -2.0 + 4.0 * static_cast<double>(s) / 399.0;
    Box box("halmo~ 8");
    box.chain(chain).connect(0, 1.0).connect(1, embedded::samples(x)).connect(2, 0.0);
    box.run(400);
    // Steps of 7 include both ends, since 399 = 57 * 7. The expected position goes through float
    // first, so the narrowing of x is not counted as an error of the gains.
    for (std::size_t s = 0; s < x.size(); s += 7)
      ASSERT_THAT(sample(box, s), near(law(8, static_cast<double>(static_cast<float>(x[s])), 0), 2e-6)) << s;
  }
}

TEST(HalmoSignal, UnconnectedInletReadsItsHeldValue) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    SCOPED_TRACE(chain == Chain::Bits64 ? "64" : "32");
    Box box("halmo~ 4 p");
    box.send("2", 1);  // distance held for the signal path
    box.chain(chain).connect(0, 1.0).connect(2, 90.0);
    box.run(64);
    // Distance 2 from the held value and 90 degrees from the signal make the point (0, 2). Had the
    // later list replaced the held distance, the point would be (0, 1).
    EXPECT_THAT(box.gains(), near(law(4, 0, 2), 1e-6));
    box.send("list 1 0");  // a list leaves held values alone
    box.run(64);
    EXPECT_THAT(box.gains(), near(law(4, 0, 2), 1e-6));
  }
}

TEST(HalmoSignal, HeldValueIsTheLastSampleOfADisconnectedSignal) {
  Box box("halmo~ 4 p");
  box.connect(0, 1.0).connect(1, embedded::samples({1, 1, 4})).connect(2, 90.0);
  // The block is as long as the signal vector, so the last sample of the block is the 4 and not
  // one of the 1s.
  box.block(3).run(3);
  box.disconnect(1);
  box.run(3);
  EXPECT_THAT(box.gains(), near(law(4, 0, 4), 1e-6));
  // While a signal is connected a float moves the control position only.
  box.connect(1, 1.0).run(3);
  // The signal has just left 1 as the held distance. If the float had replaced it, the gains would
  // be those of distance 3 and not kOnY.
  box.send("3", 1).disconnect(1);
  box.run(3);
  EXPECT_THAT(box.gains(), near(kOnY));
}

TEST(HalmoSignal, MutedSignalsLeaveTheControlGainsInCharge) {
  Box box("halmo~ 4 c 0.3 0");  // one-sample glides
  box.send("list 1 0").send("mute_sig 1");
  // The muted signals end their block at (0, 1), a different place from the control position (1,
  // 0), so the gains show which of the two is in charge.
  box.connect(0, 1.0).connect(1, 0.0).connect(2, embedded::samples({5, 5, 1}));
  box.block(3).run(3);
  EXPECT_THAT(box.gains(), near(kOnX));
  // The held values still take each block's last sample.
  box.disconnect(2).send("mute_sig 0");
  // Inlet 1 is still connected, so the signal path runs, with inlet 2 reading its held 1. A held 5
  // would give much smaller gains than kOnY.
  box.run(3);
  EXPECT_THAT(box.gains(), near(kOnY));
  // Back on the control path the gains resume from where they stood.
  box.send("mute_sig 1");
  box.run(3);
  EXPECT_THAT(box.gains(), near(kOnX));
  patch::clear_console();
  EXPECT_EQ(box.info()[2], "   avec entrees signal inactives,");
}

TEST(HalmoSignal, SignalPathLeavesTheGlideWhereItStood) {
  Box box("halmo~");  // 441-sample glides
  box.connect(0, 1.0).block(1);
  // 100 of 441 steps bring outlet 0 to about 0.111. Blocks of one sample let the last run advance
  // the glide by exactly one step.
  box.run(100);
  const double reached = box.last(0);
  box.connect(2, 0.0).connect(1, 1.0);  // on (1, 0) for a while
  box.run(50);
  EXPECT_THAT(box.gains(), near(kOnX));
  box.disconnect(1).disconnect(2);
  box.run(1);
  // The gain goes on one step above the value noted earlier. At (1, 0) outlet 0 was silent, so a
  // signal path that wrote into the glide would make it restart near 0.
  EXPECT_NEAR(box.last(0), reached + 0.4915 / 441, 1e-6);
}

TEST(HalmoSignal, NonFinitePositionSampleIsSilentAndKeepsNoState) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    for (const char* type : {"halmo~ 4 c", "halmo~ 4 p"}) {
      SCOPED_TRACE(std::string(type) + (chain == Chain::Bits64 ? " 64" : " 32"));
      Box box(type);
      // Inlet 1 stays unconnected in the first run and reads this held 1.
      box.send("1", 1).send("90", 2);  // held values before any signal
      std::vector<double> b(64, 90.0);
      b[10] = std::nan("");
      b[20] = -HUGE_VAL;
      b[63] = HUGE_VAL;  // the last sample would become the held value
      box.chain(chain).connect(0, 1.0).connect(2, embedded::samples(b));
      box.run(64);
      for (int k = 0; k < 4; ++k)
        for (std::size_t s : {10, 20, 63}) EXPECT_EQ(box.out(k)[s], 0.0) << k << " " << s;
      // The sample straight after the NaN sounds again, so one bad position does not spread to its
      // neighbours.
      EXPECT_GT(box.out(0)[11], 0.0);
      // Swapping the connected inlet makes inlet 2 read its held value, which would be infinite
      // had sample 63 been kept.
      box.disconnect(2).connect(1, 1.0).clear_outlets();
      box.run(64);  // held value of inlet 2 is still 90
      // The same pair 1 and 90 is the point (0, 1) for the polar box and (1, 90) for the cartesian
      // one.
      const std::vector<double> want = std::string(type).back() == 'p' ? law(4, 0, 1) : law(4, 1, 90);
      EXPECT_THAT(box.gains(), near(want, 1e-6));
    }
  }
}

TEST(HalmoSignal, NoSourceMeansSilenceAndAStillGlide) {
  Box box("halmo~");
  box.connect(1, 0.0).connect(2, 1.0).block(1);
  // Had the glide run during these samples it would be 300 of 441 steps along, and the next run
  // would start near 0.33.
  box.run(300);
  for (int k = 0; k < 4; ++k)
    for (double v : box.out(k)) ASSERT_EQ(v, 0.0);
  box.disconnect(1).disconnect(2).connect(0, 1.0).clear_outlets();
  box.run(1);
  EXPECT_NEAR(box.last(0), 0.4915 / 441, 1e-6);  // the fade-in has not begun
}

TEST(HalmoSignal, ChainsAgreeWithinSinglePrecision) {
  auto render = [](Chain chain, const char* text) {
    Box box(text);
    std::vector<double> a(512), b(512);
    for (int i = 0; i < 512; ++i) {
      // The first coordinate changes sign near sample 157, and the second runs from -100 to 359.9.
      // The polar box thus meets negative distances and more than a full turn of angles.
      a[static_cast<std::size_t>(i)] = 1.3 * std::cos(i * 0.01);
      b[static_cast<std::size_t>(i)] = i * 0.9 - 100;
    }
    box.chain(chain).connect(0, embedded::samples(std::vector<double>(512, 0.7)));
    box.connect(1, embedded::samples(a)).connect(2, embedded::samples(b));
    box.run(512);
    // The outlets are copied out because the box ends with the lambda.
    std::vector<std::vector<double>> outs;
    for (int k = 0; k < box.outlets(); ++k) outs.push_back(box.out(k));
    return outs;
  };
  for (const char* text : {"halmo~ 8 p", "halmo~ 8 c 0.05"}) {
    SCOPED_TRACE(text);
    const auto a = render(Chain::Bits64, text), b = render(Chain::Bits32, text);
    for (std::size_t k = 0; k < a.size(); ++k)
      for (std::size_t s = 0; s < a[k].size(); ++s) ASSERT_NEAR(a[k][s], b[k][s], 1e-5) << k << " " << s;
  }
}

}  // namespace
