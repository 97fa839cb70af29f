// halmo~ and orvel~ each carry their own copy of the same small routines:
// the default ring's first loudspeaker and the cosine table lookup of a
// signal angle. Their outputs show that the copies agree.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>

using patch::Box;
using patch::Chain;

namespace {

// Loudspeaker 1's position from get_info's "hp n°1: X.x + Y.y," line.
std::pair<double, double> first_loudspeaker(Box& box) {
  const std::vector<std::string> info = box.info();
  double px = NAN, py = NAN;
  EXPECT_EQ(std::sscanf(info.at(7).c_str(), "      hp n\xA1" "1: %lf.x + %lf.y", &px, &py), 2) << info.at(7);
  return {px, py};
}

TEST(HalmoOrvelAgreement, DefaultRingStartsAt90Plus180OverN) {
  for (int n = 3; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const double a = (90.0 + 180.0 / n) * 3.14159265358979 / 180.0;
    Box halmo("halmo~ " + std::to_string(n));
    Box orvel("orvel~ " + std::to_string(n));
    const auto h = first_loudspeaker(halmo), o = first_loudspeaker(orvel);
    EXPECT_NEAR(h.first, std::cos(a), 1.5e-6);
    EXPECT_NEAR(h.second, std::sin(a), 1.5e-6);
    EXPECT_NEAR(h.first, o.first, 1.5e-6);
    EXPECT_NEAR(h.second, o.second, 1.5e-6);
  }
}

// Gains of a polar source at distance 1 given by a signal angle.
std::vector<double> at_angle(const std::string& box_text, Chain chain, double degrees) {
  Box box(box_text);
  box.chain(chain).connect(0, 1.0).connect(1, 1.0).connect(2, degrees);
  box.run(64);
  return box.gains();
}

// Both plug-ins read the same table entry for the same angle: each one's
// gains at the angle are exactly its gains at the middle of that entry.
TEST(HalmoOrvelAgreement, SignalAnglesReadTheSameTableEntry) {
  struct Case {
    double degrees;
    int entry64, entry32;
  } cases[] = {{-90, 3072, 3072}, {270, 3072, 3072}, {450, 1024, 1024}, {-10, 3983, 3983},
               {350, 3982, 3982}, {1, 11, 11},       {-7777.7, 1620, 1620}, {-1e6, 910, 910},
               {1e6, 3186, 3186}, {123456.7, 3830, 3831}};
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    for (const Case& c : cases) {
      const int entry = chain == Chain::Bits64 ? c.entry64 : c.entry32;
      SCOPED_TRACE(testing::Message() << c.degrees << " entry " << entry << (chain == Chain::Bits64 ? " 64" : " 32"));
      const double middle = (entry + 0.5) * 360.0 / 4096.0;
      for (const char* text : {"halmo~ 4 p", "orvel~ 4 p"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(at_angle(text, chain, c.degrees), at_angle(text, chain, middle));
      }
    }
  }
  // Neighbouring entries do differ: the check above sees the entry.
  EXPECT_NE(at_angle("halmo~ 4 p", Chain::Bits64, -10), at_angle("halmo~ 4 p", Chain::Bits64, 350));
  EXPECT_NE(at_angle("orvel~ 4 p", Chain::Bits64, -10), at_angle("orvel~ 4 p", Chain::Bits64, 350));
}

}  // namespace
