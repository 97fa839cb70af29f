// poly.halmo~ writes the law of halmo~ again in its engine: one source of a
// poly.halmo~ must settle on halmo~'s gains for the same position and
// settings. The two differ only in roundings (the engine keeps the offset
// in double and forms 1/N in single precision), hence the tolerance.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

using patch::Box;
using testing::DoubleNear;
using testing::ElementsAreArray;
using testing::Pointwise;

namespace {

struct Setting {
  const char* args;  // count, type, offset: the same for both classes
  std::vector<const char*> messages;
  const char* position;
};

std::vector<double> settled(Box& box, int inlet) {
  box.connect(inlet, 1.0).run(2048);
  return box.gains();
}

class PolyHalmoAgreement : public testing::TestWithParam<Setting> {};

TEST_P(PolyHalmoAgreement, OneSourceSettlesOnHalmosGains) {
  const Setting& c = GetParam();
  Box halmo(std::string("halmo~ ") + c.args), poly(std::string("poly.halmo~ 1 ") + c.args);
  for (const char* m : c.messages) {
    halmo.send(m);
    poly.send(m);
  }
  halmo.send(std::string("list ") + c.position);
  poly.send(std::string("list 1 ") + c.position);
  const std::vector<double> want = settled(halmo, 0);
  EXPECT_THAT(settled(poly, 1), Pointwise(DoubleNear(2e-6), want));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, PolyHalmoAgreement,
    testing::Values(Setting{"4 c 0.3", {}, "0 1"}, Setting{"4 c 0.3", {}, "1 0"}, Setting{"4 c 0.3", {}, "0 0"},
                    Setting{"4 c 0.3", {}, "0 10"}, Setting{"4 c 0.3", {}, "0.3 -0.7"},
                    Setting{"8 c 0.3", {}, "-0.5 2"}, Setting{"3 c 0.3", {}, "0.1 0.2"},
                    Setting{"64 c 0.1", {}, "0.2 0.9"}, Setting{"3 p 0.5", {}, "1 90"},
                    Setting{"6 p 0.5", {}, "2 -45"}, Setting{"6 p 0.5", {}, "0.5 450"},
                    Setting{"8 c 0.3", {"set_nb_hp 5"}, "0.4 0.4"},
                    Setting{"8 c 0.3", {"set_offset 0.7"}, "-1 -1"},
                    Setting{"4 c 0.3", {"change_type p"}, "1 30"}),
    [](const auto& info) {
      std::string name = patch::name_of(std::string(info.param.args) + " " + info.param.position);
      for (const char* m : info.param.messages) name += "_" + patch::name_of(m);
      return name;
    });

}  // namespace
