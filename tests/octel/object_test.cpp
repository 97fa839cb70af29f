// octel~ as a class: registration, creation arguments, help texts, memory.
#include "tests/octel/cube.h"
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <climits>
#include <cmath>

using patch::Box;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// These are compared whole with the console's error lines, so each must match the module's text
// letter for letter.
const std::string kType = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const std::string kSignal = "l'argument signal/controle est sans effet dans cette version.";
const std::string kOffset = "Pas d'offset negatif ou nul s'il vous plait.";
const std::string kOffsetNotFinite = "l'offset doit etre un nombre fini.";

TEST(OctelClass, RegistersMethodsBannerAndBrowserEntries) {
  patch::use_build_modules();
  Box box("octel~");
  EXPECT_THAT(embedded::class_selectors("octel~"),
              ElementsAre("dsp", "dsp64", "list", "float", "set_offset", "mute_sig", "change_type", "assist", "inspect"));
  const auto banner = embedded::load_lines("octel~");
  ASSERT_EQ(banner.size(), 4u);
  EXPECT_EQ(banner[0].text.rfind("\"octel~\"", 0), 0u);
  EXPECT_THAT(banner[3].text, HasSubstr("2.0"));
  for (const auto& line : banner) EXPECT_FALSE(line.has_sender);
  // Each module of the family lists the same five names, octel~ first.
  const auto entries = embedded::finder_entries();
  std::vector<std::string> names;
  for (const auto& [category, name] : entries) {
    EXPECT_EQ(category, "NORVAKIT");
    names.push_back(name);
  }
  // The list may hold the entries of several modules, so only the last five names are compared.
  // With fewer than five, end() - 5 would be undefined, hence an ASSERT that stops the test.
  ASSERT_GE(names.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(names.end() - 5, names.end()),
              ElementsAre("octel~", "halmo~", "orvel~", "sornel~", "brisel~"));
  std::string why;
  patch::clear_console();
  // The Box above has already loaded this module: a second load must succeed without posting the
  // banner again.
  ASSERT_TRUE(embedded::load_module(std::string(NORVAKIT_MODULE_DIR) + "/octel~.so", &why)) << why;
  EXPECT_TRUE(patch::console().empty());  // main runs once per module
}

// The values index the help-text arrays in ReadsArgumentsWithTheirDefaults, so their order is tied
// to the order of those arrays.
enum Type { Polar = 0, Cartesian = 1, Spherical = 2 };

// One box text and what it must create. The glide length is rate * milliseconds / 1000, truncated:
// the default 10 ms give 441 samples at 44100 Hz and 220, not 220.5, at 22050 Hz.
struct Creation {
  const char* box;
  Type type;
  double offset;
  long ramp;  // glide length in samples
  std::vector<std::string> errors;
  double rate = 44100.0;
};

class OctelCreation : public testing::TestWithParam<Creation> {};

// The starting targets tell the offset, the first step of the fade-in from
// silence the glide length; the help texts tell the coordinate type.
TEST_P(OctelCreation, ReadsArgumentsWithTheirDefaults) {
  const Creation& c = GetParam();
  patch::use_build_modules();
  patch::clear_console();
  Box box(c.box, c.rate);
  EXPECT_EQ(patch::error_texts(), c.errors);
  EXPECT_EQ(box.inlets(), 4);
  EXPECT_EQ(box.outlets(), 8);
  const char* first[] = {"(Signal/float) Distance of the Source", "(Signal/float) Abscissa of the Source",
                         "(Signal/float) Distance of the Source"};
  const char* third[] = {"(Signal/float) height of the source.", "(Signal/float) height of the source.",
                         "(Signal/float) elevation angle of the source."};
  // Inlet 1 has the same text for polar and spherical; inlet 3 tells these two apart.
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), first[c.type]);
  EXPECT_EQ(box.assist(ASSIST_INLET, 3), third[c.type]);

  const std::vector<double> target = c.type == Spherical ? cube::centre(c.offset) : cube::law(0, 1, 0, c.offset);
  box.connect(0, 1.0).block(1);
  box.run(1);
  // One sample into the fade-in each gain is target / ramp, for instance 0.30501 / 441 = 6.9e-4.
  // The tolerance is relative, so an outlet whose target is 0 must give exactly 0.
  for (int k = 0; k < 8; ++k)
    EXPECT_NEAR(box.last(k), target[k] / static_cast<double>(c.ramp), 1e-5 * target[k] / static_cast<double>(c.ramp))
        << "outlet " << k;
  // 2147483647 samples would be over 13 hours of sound, so for that row the first step alone is
  // checked.
  if (c.ramp < 4096) {
    box.block(64).run(c.ramp + 64);
    // The tolerance scales with the first outlet's gain, which is above 0 at both starting
    // positions. With an offset of 2147483648 the gains are near 2e-10 or less, and a fixed 1e-5
    // would accept silence.
    EXPECT_THAT(box.gains(), cube::near(target, 1e-5 * target[0]));
  }
}

// The rows fix these rules: a negative offset loses its sign, while 0 or an infinite one falls
// back to 0.3 with an error. The word signal is reported and skipped, so the numbers after it
// still count. A glide time written as a float is ignored, and a time of 0 or less gives one
// sample. An unknown type, even a number, uses up its place.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OctelCreation,
    testing::Values(
        Creation{"octel~", Cartesian, 0.3, 441, {}},
        Creation{"octel~", Cartesian, 0.3, 220, {}, 22050.0},
        Creation{"octel~ p 0.5 20", Polar, 0.5, 882, {}},
        Creation{"octel~ s", Spherical, 0.3, 441, {}},
        Creation{"octel~ spherical 1", Spherical, 1, 441, {}},  // only the first letter counts
        Creation{"octel~ c 1", Cartesian, 1, 441, {}},
        Creation{"octel~ c -0.5", Cartesian, 0.5, 441, {}},
        Creation{"octel~ c 0", Cartesian, 0.3, 441, {kOffset}},
        Creation{"octel~ c 1e999", Cartesian, 0.3, 441, {kOffsetNotFinite}},
        Creation{"octel~ c -2147483648", Cartesian, 2147483648.0, 441, {}},
        Creation{"octel~ c signal 0.5 20", Cartesian, 0.5, 882, {kSignal}},
        Creation{"octel~ c 0.5 20.0", Cartesian, 0.5, 441, {}},
        Creation{"octel~ c 0.5 0", Cartesian, 0.5, 1, {}},
        Creation{"octel~ c 0.5 -20", Cartesian, 0.5, 1, {}},
        // A huge time saturates instead of overflowing.
        Creation{"octel~ c 0.5 2147483647", Cartesian, 0.5, 2147483647, {}},
        Creation{"octel~ x", Cartesian, 0.3, 441, {kType}},
        Creation{"octel~ 3 2", Cartesian, 2, 441, {kType}},
        Creation{"octel~ q signal 2 5", Cartesian, 2, 220, {kType, kSignal}}),
    [](const auto& info) {
      // Two rows share the box text octel~ and differ by rate alone; the suffix keeps their test
      // names distinct, as GoogleTest requires.
      return patch::name_of(info.param.box) + (info.param.rate != 44100.0 ? "_22050" : "");
    });

TEST(OctelAssist, TextsFollowTheCoordinateType) {
  Box box("octel~");
  EXPECT_EQ(box.assist(ASSIST_INLET, 0), "(Signal) Mono Source input");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Abscissa of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Ordinate of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 3), "(Signal/float) height of the source.");
  EXPECT_EQ(box.assist(ASSIST_INLET, 4), "");
  EXPECT_EQ(box.assist(ASSIST_INLET, -1), "");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 0), "(Signal) Out 1");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 7), "(Signal) Out 8");
  EXPECT_EQ(box.assist(3, 2), "(Signal) Out 3");  // any kind but an inlet is an outlet
  // The label shows the index plus 1, which wraps from LONG_MAX to LONG_MIN.
  EXPECT_EQ(box.assist(ASSIST_OUTLET, LONG_MAX), "(Signal) Out " + std::to_string(LONG_MIN));
  box.send("change_type p");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Distance of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Angle of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 3), "(Signal/float) height of the source.");
  box.send("change_type s");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Angle of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 3), "(Signal/float) elevation angle of the source.");
}

TEST(OctelMemory, FreeReturnsEverything) {
  patch::use_build_modules();
  const auto before = embedded::memory_stats();
  {
    Box box("octel~ s");
    // The box runs with signals on inlets 0 and 2 before it is freed, so whatever processing set
    // up must be returned as well.
    box.connect(0, 1.0).connect(2, 45.0).run(64);
  }
  const auto after = embedded::memory_stats();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_EQ(after.bad_frees, before.bad_frees);
}

TEST(OctelMemory, EachFailedAllocationIsReportedAndLeaksNothing) {
  patch::use_build_modules();
  { Box warm("octel~"); }  // module loaded, banner posted
  // Creation makes two host allocations: the record and the block.
  for (long skip = 0; skip < 2; ++skip) {
    SCOPED_TRACE(skip);
    const auto before = embedded::memory_stats();
    patch::clear_console();
    // Lets skip allocations through and fails the next. With 0 the record fails; with 1 the block
    // does, and the record already obtained must be given back.
    embedded::memory_fail_after(skip);
    EXPECT_EQ(patch::try_create("octel~ p"), nullptr);
    EXPECT_THAT(patch::error_texts(), ElementsAre("memoire insuffisante, l'objet octel~ n'est pas cree."));
    const auto after = embedded::memory_stats();
    EXPECT_EQ(after.failed, before.failed + 1);
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
  }
  Box still("octel~");  // the host goes on
  EXPECT_EQ(still.outlets(), 8);
}

}  // namespace
