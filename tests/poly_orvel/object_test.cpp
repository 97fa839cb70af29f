// poly.orvel~ as a class: registration, creation arguments, the list and
// its source-number checks, the settings every source shares, reports and
// help texts.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using patch::Box;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const std::string kType = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const std::string kRadiusNotFinite = "le rayon doit etre un nombre fini.";
const std::string kCount = "Le nombre de haut-parleurs doit etre inferieur a 4, \n  et superieur à 3, ou egal.";
const std::string kCoordinates = "les coordonnees doivent etre des nombres finis.";
const std::string kUnknownType = "type de repere inconnu.";
const std::string kRadius = "pas de rayon nul ou negatif.";
const std::string kMembers = "les membres de la liste doivent etre des nombres.";
const std::string kMembersAccent = "les membres de la liste doivent être des nombres.";
const std::string kAligned =
    "deux haut-parleurs adjacents sont alignes, \n  la configuration actuelle n'est pas possible.";

TEST(PolyOrvelClass, RegistersItsMethodsWithoutBannerOrBrowserEntries) {
  patch::use_build_modules();
  const bool first_load = !embedded::class_exists("poly.orvel~");
  const std::size_t entries = embedded::finder_entries().size();
  Box box("poly.orvel~");
  EXPECT_THAT(embedded::class_selectors("poly.orvel~"),
              ElementsAre("dsp", "dsp64", "list", "set_nb_hp", "set_disc", "mute_sig", "change_type", "a_setpos",
                          "xy_setpos", "ra_setpos", "get_info", "assist", "inspect"));
  EXPECT_FALSE(embedded::responds_to(box.instance(), "float"));
  if (first_load) {
    EXPECT_THAT(embedded::load_lines("poly.orvel~"), IsEmpty());
    EXPECT_EQ(embedded::finder_entries().size(), entries);
  }
}

struct Creation {
  const char* box;
  int inlets, outlets;
  const char* type_line;
  const char* radius_line;
  const char* time_line;
  std::vector<std::string> errors;
};

class PolyOrvelCreation : public testing::TestWithParam<Creation> {};

TEST_P(PolyOrvelCreation, ReadsArgumentsWithTheirFallbacks) {
  const Creation& c = GetParam();
  patch::use_build_modules();
  patch::clear_console();
  Box box(c.box);
  EXPECT_EQ(patch::error_texts(), c.errors);
  EXPECT_EQ(box.inlets(), c.inlets);
  EXPECT_EQ(box.outlets(), c.outlets);
  const std::vector<std::string> info = box.info();
  ASSERT_EQ(info.size(), 7u + static_cast<std::size_t>(c.outlets));
  EXPECT_EQ(info[1], c.type_line);
  EXPECT_EQ(info[2], c.radius_line);
  EXPECT_EQ(info[3], c.time_line);
  EXPECT_EQ(info[4], "   nombre de haut-parleurs = " + std::to_string(c.outlets) + ",");
}

const char* const kCart = "   coordonnees cartesiennes,";
const char* const kPolar = "   coordonnees polaires,";
const char* const k05 = "   rayon du disque central = 0.500000,";
const char* const k10ms = "   temps d'interpolation (pour le controle)  = 10 ms,";
const char* const k0ms = "   temps d'interpolation (pour le controle)  = 0 ms,";

INSTANTIATE_TEST_SUITE_P(
    Arguments, PolyOrvelCreation,
    testing::Values(
        Creation{"poly.orvel~", 2, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 3 8 p 0.7 20", 4, 8, kPolar, "   rayon du disque central = 0.700000,",
                 "   temps d'interpolation (pour le controle)  = 20 ms,", {}},
        // Sources: 1..64, floats truncated, anything else 1.
        Creation{"poly.orvel~ 0", 2, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 100", 65, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 2.7", 3, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ foo", 2, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ -1e30", 2, 4, kCart, k05, k10ms, {}},
        // Loudspeakers: clamped to 3..64 silently, a symbol gives 4.
        Creation{"poly.orvel~ 1 2", 2, 3, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 1 100", 2, 64, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 1 5.9", 2, 5, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 1 x", 2, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 1 4 x", 2, 4, kCart, k05, k10ms, {kType}},
        Creation{"poly.orvel~ 1 4 3", 2, 4, kCart, k05, k10ms, {kType}},
        // Radius: its magnitude; 0.5 for 1e-6 or less or a symbol.
        Creation{"poly.orvel~ 1 4 c -2", 2, 4, kCart, "   rayon du disque central = 2.000000,", k10ms, {}},
        Creation{"poly.orvel~ 1 4 c 0", 2, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 1 4 c foo", 2, 4, kCart, k05, k10ms, {}},
        Creation{"poly.orvel~ 1 4 c 1e999", 2, 4, kCart, k05, k10ms, {kRadiusNotFinite}},
        // Time: any number of ms; a symbol gives one sample.
        Creation{"poly.orvel~ 1 4 c 0.5 foo", 2, 4, kCart, k05, k0ms, {}},
        Creation{"poly.orvel~ 1 4 c 0.5 2.5", 2, 4, kCart, k05,
                 "   temps d'interpolation (pour le controle)  = 2 ms,", {}},
        Creation{"poly.orvel~ 2 6 p 0.4 15 99 foo", 3, 6, kPolar, "   rayon du disque central = 0.400000,",
                 "   temps d'interpolation (pour le controle)  = 14 ms,", {}}),
    [](const auto& info) { return patch::name_of(info.param.box); });

TEST(PolyOrvelInfo, ReportsTheRingOnTheObject) {
  Box box("poly.orvel~ 3 4");
  EXPECT_THAT(box.info(), ElementsAre("Info Orvel~: ", kCart, k05, k10ms, "   nombre de haut-parleurs = 4,",
                                      "   position des haut-parleurs:", "      hp n°1: -0.707107.x + 0.707107.y,",
                                      "      hp n°2: 0.707107.x + 0.707107.y,", "      hp n°3: 0.707107.x + -0.707107.y,",
                                      "      hp n°4: -0.707107.x + -0.707107.y.", "      ***"));
}

TEST(PolyOrvelAssist, NamesTheMessageInletSourcesAndOutlets) {
  Box box("poly.orvel~ 3 4");
  EXPECT_EQ(box.assist(ASSIST_INLET, 0), "(list) Coordinates list, various msgs");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal) Source input 2");
  EXPECT_EQ(box.assist(ASSIST_INLET, -1), "");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 0), "(Signal) Out 1");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 3), "(Signal) Out 4");
}

// Settled gains of one source: only its inlet connected, to a constant 1,
// so the mix weight is 1 and each outlet sample is that source's gain.
std::vector<double> gains_of(Box& box, int source) {
  for (int j = 1; j < box.inlets(); ++j) box.disconnect(j);
  box.connect(source, 1.0).run(1024);
  return box.gains();
}

// orvel~ with the same ring, settled at a position (or at its start).
std::vector<double> orvel(const char* args, const char* list = nullptr) {
  Box ref(std::string("orvel~ ") + args);
  if (list) ref.send(list);
  ref.connect(0, 1.0).run(1024);
  return ref.gains();
}

struct Move {
  const char* name;
  embedded::Message message;
  int inlet;
  std::vector<const char*> lists;  // orvel~'s list for sources 1..3 afterwards (null: the start)
  std::vector<std::string> errors;
};

std::vector<Move> moves() {
  using embedded::make_float;
  using embedded::make_long;
  using embedded::parse_message;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {"second", parse_message("list 2 0.5 0.5"), 0, {nullptr, "list 0.5 0.5", nullptr}, {}},
      {"third_extra_elements", parse_message("list 3 0.3 -0.2 99 foo"), 0, {nullptr, nullptr, "list 0.3 -0.2"}, {}},
      {"first_coordinate_only", parse_message("list 2 1"), 0, {nullptr, "list 1 1", nullptr}, {}},
      {"second_coordinate_only", parse_message("list 2 foo -1"), 0, {nullptr, "list 0 -1", nullptr}, {}},
      {"source_zero", parse_message("list 0 1 1"), 0, {nullptr, nullptr, nullptr}, {}},
      {"source_above_count", parse_message("list 4 1 1"), 0, {nullptr, nullptr, nullptr}, {}},
      {"float_source", parse_message("list 2.0 1 1"), 0, {nullptr, nullptr, nullptr}, {}},
      {"too_short", patch::list_message({make_long(2)}), 0, {nullptr, nullptr, nullptr}, {}},
      {"other_inlet", parse_message("list 2 1 1"), 1, {nullptr, nullptr, nullptr}, {}},
      {"nan", patch::list_message({make_long(2), make_float(0.5f), make_float(nan)}), 0, {nullptr, nullptr, nullptr},
       {kCoordinates}},
      {"infinite", parse_message("list 2 1e999 0.5"), 0, {nullptr, nullptr, nullptr}, {kCoordinates}},
  };
}

class PolyOrvelList : public testing::TestWithParam<std::size_t> {};

TEST_P(PolyOrvelList, MovesOnlyTheNamedSource) {
  const Move m = moves()[GetParam()];
  Box box("poly.orvel~ 3 4");
  patch::clear_console();
  box.send(m.message, m.inlet);
  EXPECT_EQ(patch::error_texts(), m.errors);
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(gains_of(box, j), orvel("4", m.lists[static_cast<std::size_t>(j - 1)]));
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, PolyOrvelList, testing::Range<std::size_t>(0, moves().size()),
                         [](const auto& info) { return std::string(moves()[info.param].name); });

// The ring is one for every source: each refusal is reported once, each
// change moves every source's gains.
TEST(PolyOrvelRing, RefusalsAreReportedOnceAndChangesReachEverySource) {
  Box box("poly.orvel~ 3 4");
  box.send("list 2 -0.5 0.2");
  const struct {
    const char* message;
    std::vector<std::string> errors;
  } refused[] = {
      {"set_nb_hp 5", {kCount}},
      {"set_nb_hp 2", {kCount}},
      {"set_disc 0", {kRadius}},
      {"a_setpos 10 foo", {kMembers}},
      {"xy_setpos 1 0 foo", {kMembersAccent}},
      {"ra_setpos 1 foo", {kMembers}},
      {"change_type q", {kUnknownType}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    patch::clear_console();
    box.send(r.message);
    EXPECT_EQ(patch::error_texts(), r.errors);
  }
  // a_setpos cut short placed loudspeaker 1 at 10 degrees without
  // recomputing the ring; the next change takes it in.
  box.send("set_disc 0.8");
  patch::clear_console();
  box.send("ra_setpos 1 10 1 100 1 180 1 180");
  const std::vector<std::string> aligned = patch::error_texts();
  EXPECT_THAT(aligned, testing::Contains(kAligned));
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    Box ref("orvel~ 4 c 0.8");
    patch::clear_console();
    ref.send("ra_setpos 1 10 1 100 1 180 1 180");
    EXPECT_EQ(patch::error_texts(), aligned);  // once per pair, not per source
    if (j == 2) ref.send("list -0.5 0.2");
    ref.connect(0, 1.0).run(1024);
    EXPECT_EQ(gains_of(box, j), ref.gains());
  }
  box.send("set_nb_hp 3");
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    box.clear_outlets();
    gains_of(box, j);
    EXPECT_THAT(box.out(3), Each(0.0));
  }
}

TEST(PolyOrvelSettings, ChangeTypeKeepsEverySourceWhereItIs) {
  Box box("poly.orvel~ 2 4");
  box.send("list 2 1 0");
  const std::vector<double> before = gains_of(box, 2);
  box.send("change_type polar").send("set_disc 0.5");  // re-applies the position as polar
  EXPECT_EQ(box.info()[1], kPolar);
  EXPECT_EQ(gains_of(box, 2), before);
  // The next list is a distance and an angle in degrees.
  box.send("list 1 1 0");
  EXPECT_EQ(gains_of(box, 1), before);
}

TEST(PolyOrvelSettings, MuteSigIsAcceptedAndIgnored) {
  Box box("poly.orvel~ 1 4"), plain("poly.orvel~ 1 4");
  patch::clear_console();
  box.send("mute_sig 1");
  EXPECT_THAT(patch::console(), IsEmpty());
  EXPECT_EQ(gains_of(box, 1), gains_of(plain, 1));
}

TEST(PolyOrvelMemory, FreeReturnsEveryHostBlock) {
  patch::use_build_modules();
  { Box warm("poly.orvel~"); }
  const auto before = embedded::memory_stats();
  {
    Box box("poly.orvel~ 64 64");
    box.connect(1, 1.0).run(64);
  }
  const auto after = embedded::memory_stats();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
}

}  // namespace
