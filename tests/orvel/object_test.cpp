// orvel~ as a class: registration, creation arguments, reports, help texts,
// memory.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

using patch::Box;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The error lines of creation are compared whole, so a change of wording in the object has to be
// made here too.
const std::string kCount =
    "Il y a un probleme dans la declaration du nombre de haut-parleur, il est de 4 par defaut.";
const std::string kType = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const std::string kSignal = "l'argument signal/controle est sans effet dans cette version.";
const std::string kRadius = "Pas de rayon de disque centrale nul s'il vous plait.";

TEST(OrvelClass, RegistersMethodsBannerAndBrowserEntries) {
  patch::use_build_modules();
  patch::clear_console();
  Box box("orvel~");
  // ElementsAre checks the order as well as the names: a method added or moved in the class has to
  // be added or moved here.
  EXPECT_THAT(embedded::class_selectors("orvel~"),
              ElementsAre("dsp", "dsp64", "list", "float", "set_nb_hp", "mute_sig", "change_type",
                          "a_setpos", "xy_setpos", "ra_setpos", "set_disc", "get_info", "assist", "inspect"));
  std::vector<std::string> names;
  for (const auto& [category, name] : embedded::finder_entries()) {
    EXPECT_EQ(category, "NORVAKIT");
    names.push_back(name);
  }
  // Only the first five entries are fixed, in this order; others may follow them.
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 5),
              ElementsAre("octel~", "halmo~", "orvel~", "sornel~", "brisel~"));
}

// The banner belongs to loading the module, not to creating a box. The box is there to have the
// module loaded, and the lines are then read from the record of that load.
TEST(OrvelClass, PostsItsBannerOnceAtLoad) {
  Box box("orvel~");
  const auto banner = embedded::load_lines("orvel~");
  ASSERT_EQ(banner.size(), 4u);
  // A search from the end limited to position 0 can only match at the start, so this tests for a
  // prefix.
  EXPECT_EQ(banner[0].text.rfind("\"orvel~\"", 0), 0u);
  EXPECT_THAT(banner[3].text, HasSubstr("2.0"));
  for (const auto& line : banner) EXPECT_FALSE(line.has_sender);
  std::string why;
  patch::clear_console();
  // The module is already loaded here. Loading it again must succeed but post nothing.
  ASSERT_TRUE(embedded::load_module(std::string(NORVAKIT_MODULE_DIR) + "/orvel~.so", &why)) << why;
  EXPECT_TRUE(patch::console().empty());  // main runs once per module
}

// One row: the box text, the outlets it must have, three lines of its report, and the error lines
// in the order they are posted, none when every argument is accepted.
struct Creation {
  const char* box;
  int outlets;
  const char* type_line;
  const char* radius_line;
  const char* time_line;
  std::vector<std::string> errors;
};

class OrvelCreation : public testing::TestWithParam<Creation> {};

TEST_P(OrvelCreation, ReadsArgumentsWithTheirDefaults) {
  const Creation& c = GetParam();
  patch::use_build_modules();
  patch::clear_console();
  Box box(c.box);
  // The console was cleared just before the box was made, so these are the errors of this creation
  // alone.
  EXPECT_EQ(patch::error_texts(), c.errors);
  EXPECT_EQ(box.outlets(), c.outlets);
  // The source and two coordinates, however many outlets the box has.
  EXPECT_EQ(box.inlets(), 3);
  std::vector<std::string> info = box.info();
  // Stops the test before the fixed indices below could read past the end of a short report.
  ASSERT_GE(info.size(), 6u);
  EXPECT_EQ(info[1], c.type_line);
  EXPECT_EQ(info[3], c.radius_line);
  EXPECT_EQ(info[4], c.time_line);
  EXPECT_EQ(info[5], "   nombre de haut-parleurs = " + std::to_string(c.outlets) + ",");
}

const char* const kCart = "   coordonnees cartesiennes,";
const char* const kPolar = "   coordonnees polaires,";
const char* const kHalf = "   rayon du disque central = 0.500000,";
const char* const kTen = "   temps d'interpolation (pour le controle)  = 10 ms,";

// A refused argument falls back to its own default and the others are still read, so the last row
// reports three errors and still makes a box. The word signal is reported and skipped: "8 p signal
// 1 20" gives the same radius and time as "8 p 1 20". A radius of -2 is taken as 2. In the
// saturated row, 2147483647 samples at 44.1 per ms are about 48695774 ms, which single precision,
// in steps of 4 at that size, rounds to 48695776.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OrvelCreation,
    testing::Values(
        Creation{"orvel~", 4, kCart, kHalf, kTen, {}},
        Creation{"orvel~ 8 p 1 20", 8, kPolar, "   rayon du disque central = 1.000000,",
                 "   temps d'interpolation (pour le controle)  = 20 ms,", {}},
        Creation{"orvel~ 8 p signal 1 20", 8, kPolar, "   rayon du disque central = 1.000000,",
                 "   temps d'interpolation (pour le controle)  = 20 ms,", {kSignal}},
        Creation{"orvel~ 2", 4, kCart, kHalf, kTen, {kCount}},
        Creation{"orvel~ 65", 4, kCart, kHalf, kTen, {kCount}},
        Creation{"orvel~ 8.5", 4, kCart, kHalf, kTen, {kCount}},
        Creation{"orvel~ 4 3", 4, kCart, kHalf, kTen, {kType}},
        Creation{"orvel~ 4 x", 4, kCart, kHalf, kTen, {kType}},
        Creation{"orvel~ 4 c -2", 4, kCart, "   rayon du disque central = 2.000000,", kTen, {}},
        Creation{"orvel~ 4 c 0", 4, kCart, kHalf, kTen, {kRadius}},
        Creation{"orvel~ 4 c 1e999", 4, kCart, kHalf, kTen, {"le rayon doit etre un nombre fini."}},
        Creation{"orvel~ 4 c 0.5 0", 4, kCart, kHalf,
                 "   temps d'interpolation (pour le controle)  = 0 ms,", {}},
        Creation{"orvel~ 4 c 0.5 5.5", 4, kCart, kHalf, kTen, {}},
        // A huge time saturates instead of overflowing.
        Creation{"orvel~ 4 c 0.5 2147483647", 4, kCart, kHalf,
                 "   temps d'interpolation (pour le controle)  = 48695776 ms,", {}},
        Creation{"orvel~ 1 y signal", 4, kCart, kHalf, kTen, {kCount, kType, kSignal}}),
    [](const auto& info) { return patch::name_of(info.param.box); });

// The report has seven head lines, one line per loudspeaker and a closing line, 7 + 4 + 1 = 12.
// Loudspeaker lines end in a comma except the last, which ends in a full stop.
TEST(OrvelInfo, ReportsTheRingInOrder) {
  Box box("orvel~");
  // A value other than 1 also switches the signal inlets off.
  box.send("mute_sig 5");
  std::vector<std::string> info = box.info();
  const auto lines = patch::console();
  ASSERT_EQ(info.size(), 12u);
  EXPECT_EQ(info[0], "Info Orvel~: ");
  // Only the heading carries the name of the object; the line after it is posted without a sender.
  EXPECT_TRUE(lines[0].has_sender);
  EXPECT_EQ(lines[0].sender, "orvel~");
  EXPECT_FALSE(lines[1].has_sender);
  EXPECT_EQ(info[2], "   avec entrees signal inactives,");
  EXPECT_EQ(info[6], "   position des haut-parleurs:");
  EXPECT_EQ(info[7], "      hp n\xA1" "1: -0.707107.x + 0.707107.y,");
  EXPECT_EQ(info[8], "      hp n\xA1" "2: 0.707107.x + 0.707107.y,");
  EXPECT_EQ(info[10], "      hp n\xA1" "4: -0.707107.x + -0.707107.y.");
  EXPECT_EQ(info[11], "      ***");
}

// The time is kept as a number of samples and turned into milliseconds for each report: 10 ms at
// 44.1 kHz is 441 samples, and 441 / 22.05 is 20 ms.
TEST(OrvelInfo, TimeFollowsTheCurrentRate) {
  Box box("orvel~", 44100.0);
  embedded::set_sample_rate(22050.0);
  EXPECT_EQ(box.info()[4], "   temps d'interpolation (pour le controle)  = 20 ms,");
  // The rate belongs to the host and not to the box, so it is put back for the tests that follow.
  embedded::set_sample_rate(44100.0);
}

// Inlets and outlets are asked for from 0, while the outlet texts count from 1. The coordinate
// texts depend on the type in force when they are asked for, so change_type alters them on an
// existing box.
TEST(OrvelAssist, TextsFollowTheCoordinateType) {
  Box box("orvel~ 4");
  EXPECT_EQ(box.assist(ASSIST_INLET, 0), "(Signal) Mono Source input");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Abscissa of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Ordinate of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 3), "");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 0), "(Signal) Out 1");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 3), "(Signal) Out 4");
  box.send("change_type p");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Distance of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Angle of the Source");
}

TEST(OrvelMemory, FreeReturnsEverything) {
  patch::use_build_modules();
  const auto before = embedded::memory_stats();
  {
    // The inner scope destroys the box before the second count. Audio runs first, so that memory
    // taken for processing is counted as well.
    Box box("orvel~ 64");
    box.connect(0, 1.0).run(64);
  }
  const auto after = embedded::memory_stats();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  // Equal block counts would not reveal a release of something the host never gave out, so those
  // are counted apart.
  EXPECT_EQ(after.bad_frees, before.bad_frees);
}

TEST(OrvelHost, UnknownClassIsRefusedClearly) {
  std::string why;
  EXPECT_EQ(patch::try_create("orvelle~ 8", &why), nullptr);
  // The reason names the class alone, without the arguments that followed it.
  EXPECT_EQ(why, "no such object: orvelle~");
}

}  // namespace
