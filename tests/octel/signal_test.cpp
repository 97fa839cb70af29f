// octel~ at audio rate: position signals in the three coordinate types,
// held values, muting, an unconnected source, hostile samples.
#include "tests/octel/cube.h"
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using patch::Box;
using patch::Chain;

namespace {

std::vector<double> first_sample(const Box& box) {
  std::vector<double> g;
  for (int k = 0; k < box.outlets(); ++k) g.push_back(box.out(k).at(0));
  return g;
}

std::string chain_name(Chain c) { return c == Chain::Bits64 ? "_64" : "_32"; }

struct SignalCase {
  const char* box;
  double a, b, c;  // constant signals on inlets 1 to 3
  std::vector<double> gains;
};

class OctelSignal : public testing::TestWithParam<std::tuple<SignalCase, Chain>> {};

TEST_P(OctelSignal, GainsFromTheFirstSampleWithoutGlide) {
  const auto& [c, chain] = GetParam();
  Box box(c.box);
  box.chain(chain).connect(0, 1.0).connect(1, c.a).connect(2, c.b).connect(3, c.c);
  box.run(64);
  EXPECT_THAT(first_sample(box), cube::near(c.gains));
  EXPECT_THAT(box.gains(), cube::near(c.gains));
}

const double kH = std::sqrt(0.5);
const double kMinus10 = cube::rad(cube::table_angle(-10));  // entry 3983
// A zenith angle in the middle of the table step that reads 45 degrees: 45
// itself sits on a step's edge, where the chains' roundings part.
const double kZenith45 = 511.5 * 45 / 512;

INSTANTIATE_TEST_SUITE_P(
    Positions, OctelSignal,
    testing::Combine(
        testing::Values(SignalCase{"octel~", 0, 1, 0, cube::law(0, 1, 0)},
                        SignalCase{"octel~", 1, 1, 1, cube::law(1, 1, 1)},
                        SignalCase{"octel~", 0, 0, 0, cube::centre()},
                        SignalCase{"octel~ c 1", -0.4, 0.2, -2, cube::law(-0.4, 0.2, -2, 1)},
                        SignalCase{"octel~ p", 1, 90, 0, cube::law(0, 1, 0)},
                        SignalCase{"octel~ p", 2, -10, 0.5,
                                   cube::law(2 * std::cos(kMinus10), 2 * std::sin(kMinus10), 0.5)},
                        SignalCase{"octel~ p", 2, 450, -1, cube::law(0, 2, -1)},
                        SignalCase{"octel~ s", 1, 90, 90, cube::law(0, 1, 0)},
                        SignalCase{"octel~ s", 1.5, 30, 0, cube::law(0, 0, 1.5)},
                        SignalCase{"octel~ s", 1, 180, 135, cube::law(-kH, 0, -kH)},
                        SignalCase{"octel~ s", 0.8, -90, kZenith45, cube::law(0, -0.8 * kH, 0.8 * kH)}),
        testing::Values(Chain::Bits64, Chain::Bits32)),
    [](const auto& info) {
      const SignalCase& c = std::get<0>(info.param);
      return patch::name_of(std::string(c.box) + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " " +
                            std::to_string(c.c)) +
             chain_name(std::get<1>(info.param));
    });

TEST(OctelSignal, InletsWithoutSignalReadTheirHeldValues) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    SCOPED_TRACE(chain_name(chain));
    Box box("octel~ p");
    box.chain(chain).connect(0, 1.0).connect(2, 90.0);
    box.run(64);
    EXPECT_THAT(box.gains(), cube::near(cube::centre()));  // held values start at 0
    box.send("2", 1).send("0.5", 3);
    box.run(64);
    EXPECT_THAT(box.gains(), cube::near(cube::law(0, 2, 0.5)));
    box.send("list 1 0 0");  // a list leaves held values alone
    box.send(patch::float_message(std::nan("")), 1);  // and a refused float too
    box.run(64);
    EXPECT_THAT(box.gains(), cube::near(cube::law(0, 2, 0.5)));
  }
}

TEST(OctelSignal, HeldValueFollowsTheLastSampleOfADisconnectedSignal) {
  Box box("octel~");
  box.connect(0, 1.0).connect(1, embedded::samples({0, 0, 2})).connect(2, 0.0).connect(3, 1.0);
  box.block(3).run(3);
  box.disconnect(1);
  box.run(3);
  EXPECT_THAT(box.gains(), cube::near(cube::law(2, 0, 1)));
}

TEST(OctelSignal, MutedSignalsLeaveTheSmoothedControlGainsInCharge) {
  Box box("octel~ c 0.3 0");  // one-sample glides
  box.send("list 1 0 0").send("mute_sig 1");
  box.connect(0, 1.0).connect(1, 0.0).connect(2, 1.0).connect(3, 0.0);
  box.run(64);
  EXPECT_THAT(box.gains(), cube::near(cube::law(1, 0, 0)));
  // A float on a signal-connected inlet moves the control gains, not the
  // held value.
  box.send("-1", 1);
  box.run(64);
  EXPECT_THAT(box.gains(), cube::near(cube::law(-1, 0, 0)));
  box.send("mute_sig 0");
  box.run(64);
  EXPECT_THAT(box.gains(), cube::near(cube::law(0, 1, 0)));
  // Disconnected right after a float, inlet 1 holds its last sample, 0.
  box.send("-1", 1).disconnect(1);
  box.run(64);
  EXPECT_THAT(box.gains(), cube::near(cube::law(0, 1, 0)));
}

TEST(OctelSignal, ControlGainsStandStillOnTheSignalPath) {
  Box box("octel~");  // 441-sample glides
  box.connect(0, 1.0).block(1);
  box.run(100);
  const std::vector<double> mid = box.gains();
  box.connect(1, 0.0).connect(2, 0.0).connect(3, 1.0);
  box.run(300);
  box.disconnect(1).disconnect(2).disconnect(3);
  box.run(1);
  // The glide resumes one step further from where it stood.
  EXPECT_NEAR(box.last(0), mid[0] + cube::law(0, 1, 0)[0] / 441, 1e-7);
}

TEST(OctelSignal, NoSourceMeansSilenceAndNoGlide) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    SCOPED_TRACE(chain_name(chain));
    Box box("octel~");
    box.chain(chain).block(1);
    box.run(300);
    box.send("list 0 0 1");
    box.run(300);
    for (int k = 0; k < 8; ++k)
      for (double v : box.out(k)) ASSERT_EQ(v, 0.0);
    box.connect(0, 1.0);
    box.clear_outlets();
    box.run(1);
    // The first step of the latest ramp: nothing advanced while silent.
    const auto target = cube::law(0, 0, 1);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(box.last(k), target[k] / 441, 1e-7);
  }
}

TEST(OctelSignal, NonFinitePositionSampleIsSilentAndKeepsNoState) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    SCOPED_TRACE(chain_name(chain));
    Box box("octel~ s");
    box.send("1", 1);  // held distance before any signal
    std::vector<double> angle(64, 90.0);
    angle[10] = nan;
    angle[20] = 1e300;  // beyond float range on the 64-bit chain
    angle[63] = -inf;   // the last sample would become the held value
    box.chain(chain).connect(0, 1.0).connect(2, embedded::samples(angle)).connect(3, 90.0);
    box.run(64);
    for (int k = 0; k < 8; ++k)
      for (int s : {10, 20, 63}) EXPECT_EQ(box.out(k)[static_cast<std::size_t>(s)], 0.0) << k << " " << s;
    EXPECT_THAT(std::vector<double>({box.out(0)[11], box.out(1)[11]}), cube::near({0.30501, 0.30501}));
    box.disconnect(2);
    box.clear_outlets();
    box.run(64);
    // The held azimuth is still 0 (no float reached inlet 2): the infinite
    // last sample was not kept.
    EXPECT_THAT(box.gains(), cube::near(cube::law(1, 0, 0)));
  }
}

TEST(OctelSignal, ExtremeFiniteSamplesGiveFiniteOutlets) {
  struct Case {
    const char* box;
    double a, b, c;
  } cases[] = {{"octel~", 3e38, -3e38, 3e38},  {"octel~", 1e-38, 0, -1e-38}, {"octel~ p", 3e38, 1e30, -3e38},
               {"octel~ s", 3e38, -3e38, 3e38}, {"octel~ s", -1e20, 1e9, -1e9}, {"octel~ c 1.1e-6", 0, 0, 0}};
  for (const Case& c : cases)
    for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
      SCOPED_TRACE(testing::Message() << c.box << " " << c.a << " " << c.b << " " << c.c << chain_name(chain));
      Box box(c.box);
      box.chain(chain).connect(0, 1.0).connect(1, c.a).connect(2, c.b).connect(3, c.c);
      box.run(64);
      for (int k = 0; k < 8; ++k)
        for (double v : box.out(k)) ASSERT_TRUE(std::isfinite(v)) << k;
    }
}

TEST(OctelSignal, ChainsAgreeWithinSinglePrecision) {
  for (const char* text : {"octel~ p", "octel~ s", "octel~ c 0.5"}) {
    SCOPED_TRACE(text);
    auto render = [text](Chain chain) {
      Box box(text);
      box.chain(chain).connect(0, 0.7);
      box.connect(1, [](double* out, long at, int n) {
        for (int i = 0; i < n; ++i) out[i] = 1.3 - 0.002 * static_cast<double>(at + i);
      });
      // Angles in the middle of table steps, exact in single precision, so
      // that both chains read the same entries.
      box.connect(2, [](double* out, long at, int n) {
        for (int i = 0; i < n; ++i) out[i] = (7.0 * static_cast<double>(at + i) - 1099.5) * 45 / 512;
      });
      box.connect(3, [](double* out, long at, int n) {
        for (int i = 0; i < n; ++i) out[i] = (3.0 * static_cast<double>(at + i) - 199.5) * 45 / 512;
      });
      box.run(512);
      std::vector<std::vector<double>> outs;
      for (int k = 0; k < 8; ++k) outs.push_back(box.out(k));
      return outs;
    };
    const auto a = render(Chain::Bits64), b = render(Chain::Bits32);
    for (std::size_t k = 0; k < 8; ++k)
      for (std::size_t s = 0; s < a[k].size(); ++s) ASSERT_NEAR(a[k][s], b[k][s], 2e-5) << k << " " << s;
  }
}

}  // namespace
