// halmo~ as a class: registration, creation arguments, reports, help texts,
// memory.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

using patch::Box;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Exact error texts of the creation arguments: count, coordinate type, the ignored signal/control
// word, and offset.
const std::string kCount =
    "Il y a un probleme dans la declaration du nombre de haut-parleur, il est de 4 par defaut.";
const std::string kType = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const std::string kSignal = "l'argument signal/controle est sans effet dans cette version.";
const std::string kOffset = "Pas d'offset negatif ou nul s'il vous plait.";

// The selectors are compared as an ordered list, so adding, removing or moving a method
// registration in the class breaks this test.
TEST(HalmoClass, RegistersMethodsInOrderAndTheBrowserEntries) {
  patch::use_build_modules();
  Box box("halmo~");
  EXPECT_THAT(embedded::class_selectors("halmo~"),
              ElementsAre("dsp", "dsp64", "list", "float", "set_nb_hp", "a_setpos", "ra_setpos", "xy_setpos",
                          "set_offset", "mute_sig", "change_type", "get_info", "assist", "inspect"));
  // No int method is registered; an integer sent to a box arrives at the float method instead.
  EXPECT_FALSE(embedded::responds_to(box.instance(), "int"));
  EXPECT_FALSE(embedded::responds_to(box.instance(), "dblclick"));
  // Each family module lists the same five names, in this order.
  std::vector<std::string> names;
  for (const auto& [category, name] : embedded::finder_entries()) {
    EXPECT_EQ(category, "NORVAKIT");
    names.push_back(name);
  }
  // Stops the test unless the entries form whole groups of five, since the loop below builds
  // iterators up to i + 5.
  ASSERT_EQ(names.size() % 5, 0u);
  for (std::size_t i = 0; i < names.size(); i += 5)
    EXPECT_THAT(std::vector<std::string>(names.begin() + i, names.begin() + i + 5),
                ElementsAre("octel~", "halmo~", "orvel~", "sornel~", "brisel~"));
}

TEST(HalmoClass, PostsItsBannerOnceAtLoad) {
  Box box("halmo~");
  const auto banner = embedded::load_lines("halmo~");
  // Fatal on failure, because banner[3] is read below.
  ASSERT_EQ(banner.size(), 4u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(banner[0].text.rfind("\"halmo~\"", 0), 0u);
  EXPECT_THAT(banner[3].text, HasSubstr("2.0"));
  for (const auto& line : banner) {
    // The banner belongs to the class and not to one box, so its lines carry no sender.
    EXPECT_FALSE(line.has_sender);
    EXPECT_EQ(line.kind, embedded::ConsoleLine::Post);
  }
  std::string why;
  patch::clear_console();
  // Loading a module that is already loaded must succeed without posting the banner a second time.
  ASSERT_TRUE(embedded::load_module(std::string(NORVAKIT_MODULE_DIR) + "/halmo~.so", &why)) << why;
  EXPECT_TRUE(patch::console().empty());
}

// One creation: the box text, the outlet count, three lines of the get_info report and the errors
// in the order they are posted. An empty error list means that the arguments are accepted in
// silence.
struct Creation {
  const char* box;
  int outlets;
  const char* type_line;
  const char* offset_line;
  const char* time_line;
  std::vector<std::string> errors;
};

class HalmoCreation : public testing::TestWithParam<Creation> {};

TEST_P(HalmoCreation, ReadsArgumentsWithTheirDefaults) {
  const Creation& c = GetParam();
  patch::use_build_modules();
  // Leaves only the errors of the creation that follows to be compared.
  patch::clear_console();
  Box box(c.box);
  EXPECT_EQ(patch::error_texts(), c.errors);
  EXPECT_EQ(box.outlets(), c.outlets);
  // The three inlets are the source and its two coordinates, so their number does not depend on
  // the loudspeaker count.
  EXPECT_EQ(box.inlets(), 3);
  const std::vector<std::string> info = box.info();
  ASSERT_GE(info.size(), 6u);
  EXPECT_EQ(info[1], c.type_line);
  EXPECT_EQ(info[3], c.offset_line);
  EXPECT_EQ(info[4], c.time_line);
  EXPECT_EQ(info[5], "   nombre de haut-parleurs = " + std::to_string(c.outlets) + ",");
}

// Report lines are compared whole, so their padding and closing comma count too.
const char* const kCart = "   coordonnees cartesiennes,";
const char* const kPolar = "   coordonnees polaires,";
const char* const kThree = "   offset                 = 0.300000,";
const char* const kHalf = "   offset                 = 0.500000,";
const char* const kTen = "   temps d'interpolation (pour le controle)  = 10 ms,";
const char* const kTwenty = "   temps d'interpolation (pour le controle)  = 20 ms,";

// Count and time must be integers: 6.0 is refused with an error, while 15.0 is passed over
// silently for 10 ms. A negative offset loses its sign. A symbol in third place is reported and
// skipped, so in "foo bar 20" bar stands for the offset, which keeps its default, and 20 is the
// time. The time is held in samples, capped at 2147483647, which reads back as 2147483647 * 1000 /
// 44100 = 48695774 ms.
INSTANTIATE_TEST_SUITE_P(
    Arguments, HalmoCreation,
    testing::Values(
        Creation{"halmo~", 4, kCart, kThree, kTen, {}},
        Creation{"halmo~ 8 p 0.5 20", 8, kPolar, kHalf, kTwenty, {}},
        Creation{"halmo~ 8 p signal 0.5 20", 8, kPolar, kHalf, kTwenty, {kSignal}},
        Creation{"halmo~ 2", 2, kCart, kThree, kTen, {}},
        Creation{"halmo~ 64", 64, kCart, kThree, kTen, {}},
        Creation{"halmo~ 65", 4, kCart, kThree, kTen, {kCount}},
        Creation{"halmo~ 1", 4, kCart, kThree, kTen, {kCount}},
        Creation{"halmo~ 6.0", 4, kCart, kThree, kTen, {kCount}},
        Creation{"halmo~ 4 3", 4, kCart, kThree, kTen, {kType}},
        Creation{"halmo~ 4 x", 4, kCart, kThree, kTen, {kType}},
        Creation{"halmo~ 4 c -0.5", 4, kCart, kHalf, kTen, {}},
        Creation{"halmo~ 4 c -2", 4, kCart, "   offset                 = 2.000000,", kTen, {}},
        Creation{"halmo~ 4 c 0", 4, kCart, kThree, kTen, {kOffset}},
        Creation{"halmo~ 4 c 0.000001", 4, kCart, kThree, kTen, {kOffset}},
        Creation{"halmo~ 4 c 1e999", 4, kCart, kThree, kTen, {"l'offset doit etre un nombre fini."}},
        Creation{"halmo~ 4 c foo bar 20", 4, kCart, kThree, kTwenty, {kSignal}},
        Creation{"halmo~ 4 c 0.3 15.0", 4, kCart, kThree, kTen, {}},
        Creation{"halmo~ 4 c 0.3 0", 4, kCart, kThree, "   temps d'interpolation (pour le controle)  = 0 ms,", {}},
        Creation{"halmo~ 4 c 0.3 -5", 4, kCart, kThree, "   temps d'interpolation (pour le controle)  = 0 ms,", {}},
        // A huge time saturates instead of overflowing.
        Creation{"halmo~ 4 c 0.3 2147483647", 4, kCart, kThree,
                 "   temps d'interpolation (pour le controle)  = 48695774 ms,", {}},
        Creation{"halmo~ 1 y signal 0", 4, kCart, kThree, kTen, {kCount, kType, kSignal, kOffset}}),
    [](const auto& info) { return patch::name_of(info.param.box); });

TEST(HalmoInfo, ReportsTheSettingsAndTheRing) {
  Box box("halmo~");
  // Any nonzero value mutes, hence the 5. ra_setpos 2 90 moves only loudspeaker 1, so the report
  // must show one changed position beside three default ones.
  box.send("mute_sig 5").send("ra_setpos 2 90");
  const std::vector<std::string> info = box.info();
  const auto lines = patch::console();
  // Seven heading lines, four loudspeakers and the closing line.
  ASSERT_EQ(info.size(), 12u);
  EXPECT_EQ(info[0], "Info Halmo~ : ");
  EXPECT_TRUE(lines[0].has_sender);
  EXPECT_EQ(lines[0].sender, "halmo~");
  // Only the first line names its sender; the rest read as its continuation.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(lines[i].has_sender) << i;
  EXPECT_EQ(info[2], "   avec entrees signal inactives,");
  EXPECT_EQ(info[6], "   position des haut-parleurs:");
  // The abscissa 2 * cos 90 rounds to zero but keeps a minus sign in print.
  EXPECT_EQ(info[7], "      hp n\xA1" "1: -0.000000.x + 2.000000.y,");
  EXPECT_EQ(info[8], "      hp n\xA1" "2: 0.707107.x + 0.707107.y,");
  EXPECT_EQ(info[9], "      hp n\xA1" "3: 0.707107.x + -0.707107.y,");
  EXPECT_EQ(info[10], "      hp n\xA1" "4: -0.707107.x + -0.707107.y.");
  EXPECT_EQ(info[11], "      ***");
  box.send("mute_sig 0");
  EXPECT_EQ(box.info()[2], "   avec entrees signal actives,");
}

// The glide length is fixed in samples when the box is created, and the report turns it back into
// milliseconds at the rate in force when it is asked.
TEST(HalmoInfo, TimeIsTruncatedAtTheCurrentRate) {
  {
    Box box("halmo~", 22050.0);  // T = 220, and 220 * 1000 / 22050 = 9.98
    EXPECT_EQ(box.info()[4], "   temps d'interpolation (pour le controle)  = 9 ms,");
  }
  Box box("halmo~", 44100.0);
  embedded::set_sample_rate(88200.0);  // T stays 441
  EXPECT_EQ(box.info()[4], "   temps d'interpolation (pour le controle)  = 5 ms,");
  // The rate is set on the embedded host and not on this box, so it is put back for the tests that
  // follow.
  embedded::set_sample_rate(44100.0);
}

TEST(HalmoAssist, TextsFollowTheCoordinateType) {
  Box box("halmo~ 4");
  EXPECT_EQ(box.assist(ASSIST_INLET, 0), "(Signal) Mono Source input");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Abscissa of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Ordinate of the Source");
  // Inlets are numbered 0 to 2; a number past the last one gives an empty text.
  EXPECT_EQ(box.assist(ASSIST_INLET, 3), "");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 0), "(Signal) Out 1");
  // Outlets are counted from 0 in the request and from 1 in the text.
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 3), "(Signal) Out 4");
  box.send("change_type p");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal/float) Distance of the Source");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal/float) Angle of the Source");
}

TEST(HalmoMemory, FreeReturnsEverything) {
  patch::use_build_modules();
  const auto before = embedded::memory_stats();
  {
    // The inner scope destroys the box before the second reading. 64 is the largest count
    // accepted, and the run makes sure that audio has been processed before the free.
    Box box("halmo~ 64");
    box.connect(0, 1.0).run(64);
  }
  const auto after = embedded::memory_stats();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_EQ(after.bad_frees, before.bad_frees);
}

}  // namespace
