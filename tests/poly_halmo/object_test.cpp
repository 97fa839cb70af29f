// poly.halmo~ as a class: registration, creation arguments, messages and
// their source-number checks, reports, help texts, host memory.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using patch::Box;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The tests compare whole strings, so each text here must match the object's wording to the
// letter, unaccented spellings included.
const std::string kType = "erreur dans le type des coordonnees, elles sont cartesiennes par defaut.";
const std::string kOffsetNotFinite = "l'offset doit etre un nombre fini.";
const std::string kOffset = "Pas d'offset negatif ou nul s'il vous plait.";
// The 4 in this text is the outlet count of the box it is checked on, "poly.halmo~ 3 4", so the
// constant fits only a box with four loudspeakers. The line break and the two spaces after it are
// part of the comparison.
const std::string kCount = "Le nombre de haut-parleurs doit etre inferieur a 4, \n  et superieur à 2, ou egal.";
const std::string kCoordinates = "les coordonnees doivent etre des nombres finis.";
const std::string kUnknownType = "type de repere inconnu.";

TEST(PolyHalmoClass, RegistersItsMethodsWithoutBannerOrBrowserEntries) {
  patch::use_build_modules();
  const bool first_load = !embedded::class_exists("poly.halmo~");
  const std::size_t entries = embedded::finder_entries().size();
  Box box("poly.halmo~");
  EXPECT_THAT(embedded::class_selectors("poly.halmo~"),
              ElementsAre("dsp", "dsp64", "list", "set_nb_hp", "set_offset", "mute_sig", "change_type", "get_info",
                          "assist", "dblclick", "inspect", "a_setpos", "xy_setpos", "ra_setpos"));
  EXPECT_FALSE(embedded::responds_to(box.instance(), "float"));
  EXPECT_FALSE(embedded::responds_to(box.instance(), "int"));
  if (first_load) {
    EXPECT_THAT(embedded::load_lines("poly.halmo~"), IsEmpty());
    EXPECT_EQ(embedded::finder_entries().size(), entries);
  }
}

// One creation case: the box text, then what the new object must show. The inlet count is the
// number of sources plus one, since inlet 0 takes the messages. An empty error list means that
// creation must report no error.
struct Creation {
  const char* box;
  int inlets, outlets;
  const char* type_line;
  const char* offset_line;
  const char* time_line;
  std::vector<std::string> errors;
};

class PolyHalmoCreation : public testing::TestWithParam<Creation> {};

TEST_P(PolyHalmoCreation, ReadsArgumentsWithTheirFallbacks) {
  const Creation& c = GetParam();
  patch::use_build_modules();
  // Emptied before the box is built, so that the errors compared below come from this creation
  // alone.
  patch::clear_console();
  Box box(c.box);
  EXPECT_EQ(patch::error_texts(), c.errors);
  EXPECT_EQ(box.inlets(), c.inlets);
  EXPECT_EQ(box.outlets(), c.outlets);
  const std::vector<std::string> info = box.info();
  // Title, type, offset, time, count and position heading make six lines, then comes one line per
  // loudspeaker and a closing line of stars. Four loudspeakers give 7 + 4 = 11 lines. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(info.size(), 7u + static_cast<std::size_t>(c.outlets));
  EXPECT_EQ(info[1], c.type_line);
  EXPECT_EQ(info[2], c.offset_line);
  EXPECT_EQ(info[3], c.time_line);
  // Built from the expected outlet count, so a clamped argument must show up the same in the
  // outlets and in the engine's own report: "1 100" must give 64 in both.
  EXPECT_EQ(info[4], "   nombre de haut-parleurs = " + std::to_string(c.outlets) + ",");
}

const char* const kCart = "   coordonnees cartesiennes,";
const char* const kPolar = "   coordonnees polaires,";
const char* const k03 = "   offset = 0.300000,";
const char* const k10ms = "   temps d'interpolation (pour le controle)  = 10 ms,";
const char* const k0ms = "   temps d'interpolation (pour le controle)  = 0 ms,";

// A bad type or an infinite offset falls back with an error, while the other fallbacks are silent.
// The last row makes two errors, which must come in argument order. A source count of 100 is
// clamped to 64, hence 65 inlets. One sample lasts less than a millisecond, so a symbol as time
// prints 0 ms. The test names come from the box texts and gtest wants them unique, so no text may
// appear twice.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PolyHalmoCreation,
    testing::Values(
        Creation{"poly.halmo~", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 3 8 p 0.5 20", 4, 8, kPolar, "   offset = 0.500000,",
                 "   temps d'interpolation (pour le controle)  = 20 ms,", {}},
        // Source count: 1..64, floats truncated; beyond int32 it saturates.
        Creation{"poly.halmo~ 0", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ -5", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 100", 65, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 2.7", 3, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ foo", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1e30", 65, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ -1e30", 2, 4, kCart, k03, k10ms, {}},
        // Loudspeaker count: clamped to 2..64 by the engines, silently.
        Creation{"poly.halmo~ 1 1", 2, 2, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 100", 2, 64, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 5.9", 2, 5, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 x", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 1e30", 2, 64, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 4 x", 2, 4, kCart, k03, k10ms, {kType}},
        Creation{"poly.halmo~ 1 4 3", 2, 4, kCart, k03, k10ms, {kType}},
        Creation{"poly.halmo~ 1 4 cartesian", 2, 4, kCart, k03, k10ms, {}},
        // Offset: its magnitude, 0.3 for 1e-6 or less or a symbol.
        Creation{"poly.halmo~ 1 4 c -0.5", 2, 4, kCart, "   offset = 0.500000,", k10ms, {}},
        Creation{"poly.halmo~ 1 4 c 0", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 4 c foo", 2, 4, kCart, k03, k10ms, {}},
        Creation{"poly.halmo~ 1 4 c 2", 2, 4, kCart, "   offset = 2.000000,", k10ms, {}},
        Creation{"poly.halmo~ 1 4 c 1e999", 2, 4, kCart, k03, k10ms, {kOffsetNotFinite}},
        // Time: any real number of ms; a symbol gives one sample; huge
        // times saturate.
        Creation{"poly.halmo~ 1 4 c 0.3 foo", 2, 4, kCart, k03, k0ms, {}},
        Creation{"poly.halmo~ 1 4 c 0.3 2.5", 2, 4, kCart, k03,
                 "   temps d'interpolation (pour le controle)  = 2 ms,", {}},
        Creation{"poly.halmo~ 1 4 c 0.3 1e999", 2, 4, kCart, k03,
                 "   temps d'interpolation (pour le controle)  = 48695776 ms,", {}},
        // 15 ms is 661 samples, reported truncated as 14 ms.
        Creation{"poly.halmo~ 2 6 p 0.4 15 99 foo", 3, 6, kPolar, "   offset = 0.400000,",
                 "   temps d'interpolation (pour le controle)  = 14 ms,", {}},
        Creation{"poly.halmo~ 1e30 1e30 y 1e999", 65, 64, kCart, k03, k10ms, {kType, kOffsetNotFinite}}),
    [](const auto& info) { return patch::name_of(info.param.box); });

TEST(PolyHalmoInfo, ReportsTheFirstEngineWithoutNamingTheObject) {
  Box box("poly.halmo~ 3 4");
  const std::vector<std::string> info = box.info();
  // The four loudspeakers stand on the unit circle, 90 degrees apart and clockwise from the upper
  // left, so each coordinate is plus or minus the square root of one half, 0.707107. The last one
  // ends with a full stop where the others have a comma.
  EXPECT_THAT(info, ElementsAre("Info Halmo~ : ", "   coordonnees cartesiennes,", "   offset = 0.300000,", k10ms,
                                "   nombre de haut-parleurs = 4,", "   position des haut-parleurs:",
                                "      hp n°1: -0.707107.x + 0.707107.y,", "      hp n°2: 0.707107.x + 0.707107.y,",
                                "      hp n°3: 0.707107.x + -0.707107.y,",
                                "      hp n°4: -0.707107.x + -0.707107.y.", "      ***"));
  for (const auto& line : patch::console()) EXPECT_FALSE(line.has_sender);
}

TEST(PolyHalmoAssist, NamesTheMessageInletSourcesAndOutlets) {
  Box box("poly.halmo~ 3 4");
  // Indices count from zero, while the texts number sources and outlets from 1. Source numbers
  // equal their inlet index because inlet 0 is the message inlet, but outlet 0 reads "Out 1".
  EXPECT_EQ(box.assist(ASSIST_INLET, 0), "(list) Coordinates list, various msgs");
  EXPECT_EQ(box.assist(ASSIST_INLET, 1), "(Signal) Source input 1");
  EXPECT_EQ(box.assist(ASSIST_INLET, 2), "(Signal) Source input 2");
  EXPECT_EQ(box.assist(ASSIST_INLET, -1), "");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 0), "(Signal) Out 1");
  EXPECT_EQ(box.assist(ASSIST_OUTLET, 3), "(Signal) Out 4");
}

// Settled gains of one source: only its inlet connected, to a constant 1,
// so the divisor is 1 and each outlet sample is that engine's gain.
std::vector<double> gains_of(Box& box, int source) {
  // This loop disconnects the wanted source as well, so it has to come before the connection
  // below. Callers can therefore ask for one source after another on the same box; it is left with
  // only the last one connected.
  for (int j = 1; j < box.inlets(); ++j) box.disconnect(j);
  // 1024 samples outlast the default glide of 10 ms, so the gains have stopped moving by the end
  // of the run.
  box.connect(source, 1.0).run(1024);
  return box.gains();
}

// What one source moved to (x, y) settles on, alone in its own object.
std::vector<double> reference(int outlets, const char* type, double x, double y) {
  Box ref("poly.halmo~ 1 " + std::to_string(outlets) + " " + type);
  // The source number must be an integer atom: a float one is ignored, as the float_source case
  // below expects, and the reference would then stay at its starting position.
  ref.send(patch::list_message({embedded::make_long(1), embedded::make_float(static_cast<float>(x)),
                                embedded::make_float(static_cast<float>(y))}));
  return gains_of(ref, 1);
}

// One list message and its result. Positions are not read back from the object; each is checked
// through the gains of a reference object moved to the same place.
struct Move {
  const char* name;
  embedded::Message message;
  int inlet;
  std::vector<std::pair<double, double>> positions;  // of sources 1..3 afterwards
  std::vector<std::string> errors;
};

std::vector<Move> moves() {
  using embedded::make_float;
  using embedded::make_long;
  using embedded::parse_message;
  // Where a source stands before its first list; a source that must not move is expected here.
  const std::pair<double, double> start{0, 1};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A missing or symbolic coordinate keeps its old value: from (0, 1), "2 1" leads to (1, 1) and
  // "2 foo -1" to (0, -1). A NaN or infinite coordinate refuses the whole list, so the valid 0.5
  // beside it is not applied either. Wrong source numbers, a list without coordinates and a list
  // on another inlet are ignored without an error.
  return {
      {"second", parse_message("list 2 0.5 0.5"), 0, {start, {0.5, 0.5}, start}, {}},
      {"third_extra_elements", parse_message("list 3 0.3 -0.2 99 foo"), 0, {start, start, {0.3, -0.2}}, {}},
      {"first_coordinate_only", parse_message("list 2 1"), 0, {start, {1, 1}, start}, {}},
      {"second_coordinate_only", parse_message("list 2 foo -1"), 0, {start, {0, -1}, start}, {}},
      {"source_zero", parse_message("list 0 1 1"), 0, {start, start, start}, {}},
      {"source_above_count", parse_message("list 4 1 1"), 0, {start, start, start}, {}},
      {"float_source", parse_message("list 2.0 1 1"), 0, {start, start, start}, {}},
      {"symbol_source", parse_message("list two 1 1"), 0, {start, start, start}, {}},
      {"too_short", patch::list_message({make_long(2)}), 0, {start, start, start}, {}},
      {"other_inlet", parse_message("list 2 1 1"), 1, {start, start, start}, {}},
      {"nan", patch::list_message({make_long(2), make_float(0.5f), make_float(nan)}), 0,
       {start, start, start}, {kCoordinates}},
      {"infinite", parse_message("list 2 1e999 0.5"), 0, {start, start, start}, {kCoordinates}},
  };
}

class PolyHalmoList : public testing::TestWithParam<std::size_t> {};

TEST_P(PolyHalmoList, MovesOnlyTheNamedSource) {
  // Copied, not bound to a reference: moves() returns a temporary vector, and a reference to one
  // of its elements would dangle after this line.
  const Move m = moves()[GetParam()];
  Box box("poly.halmo~ 3 4");
  patch::clear_console();
  box.send(m.message, m.inlet);
  EXPECT_EQ(patch::error_texts(), m.errors);
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    const auto [x, y] = m.positions[static_cast<std::size_t>(j - 1)];
    // Exact equality is meant: the same position, type and loudspeaker count must give the very
    // same doubles, whether the engine is alone or one of three.
    EXPECT_EQ(gains_of(box, j), reference(4, "c", x, y));
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, PolyHalmoList, testing::Range<std::size_t>(0, moves().size()),
                         [](const auto& info) { return std::string(moves()[info.param].name); });

TEST(PolyHalmoSettings, LoudspeakerCountIsRefusedOncePerSourceOrSilencesOutlets) {
  Box box("poly.halmo~ 3 4");
  patch::clear_console();
  box.send("set_nb_hp 5");
  // Every source's engine refuses the count for itself, hence three identical errors for three
  // sources.
  EXPECT_THAT(patch::error_texts(), ElementsAre(kCount, kCount, kCount));
  for (const auto& line : patch::console()) EXPECT_FALSE(line.has_sender);
  patch::clear_console();
  box.send("set_nb_hp 3").send("list 1 0 -1");
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    // Recorded samples pile up from run to run, so they are dropped here; the check on the fourth
    // outlet then covers all of this source's run and nothing earlier.
    box.clear_outlets();
    const std::vector<double> g = gains_of(box, j);
    EXPECT_THAT(box.out(3), Each(0.0));
    // Guards against passing with an object that is silent everywhere.
    EXPECT_GT(g[0] + g[1] + g[2], 0.1);
  }
  EXPECT_THAT(patch::error_texts(), IsEmpty());
  // The outlets are fixed at creation; only the number of loudspeakers in use drops to 3.
  EXPECT_EQ(box.outlets(), 4);
  EXPECT_EQ(box.info()[4], "   nombre de haut-parleurs = 3,");
}

TEST(PolyHalmoSettings, RefusedOffsetIsReportedOncePerSource) {
  Box box("poly.halmo~ 3 4");
  for (const char* m : {"set_offset 0", "set_offset -1", "set_offset 1e999"}) {
    SCOPED_TRACE(m);
    patch::clear_console();
    box.send(m);
    // Zero and negative offsets share one text, and an infinite one has its own.
    const std::string& e = std::string(m) == "set_offset 1e999" ? kOffsetNotFinite : kOffset;
    EXPECT_THAT(patch::error_texts(), ElementsAre(e, e, e));
  }
  box.send("set_offset 0.5");
  EXPECT_EQ(box.info()[2], "   offset = 0.500000,");
}

TEST(PolyHalmoSettings, OffsetChangesEverySourcesGains) {
  Box box("poly.halmo~ 2 4");
  box.send("list 2 0.2 0.1");
  box.send("set_offset 0.6");
  // The references receive the offset at creation instead. Source 1 was never moved and source 2
  // was moved before the change, so the message must recompute the gains for both positions.
  Box first("poly.halmo~ 1 4 c 0.6"), second("poly.halmo~ 1 4 c 0.6");
  second.send("list 1 0.2 0.1");
  EXPECT_EQ(gains_of(box, 1), gains_of(first, 1));
  EXPECT_EQ(gains_of(box, 2), gains_of(second, 1));
}

TEST(PolyHalmoSettings, ChangeTypeKeepsEverySourceWhereItIs) {
  Box box("poly.halmo~ 2 4");
  box.send("list 2 1 0");
  patch::clear_console();
  box.send("change_type q");
  // One error for the whole object, unlike the refused counts and offsets, which are reported once
  // per source.
  EXPECT_THAT(patch::error_texts(), ElementsAre(kUnknownType));
  EXPECT_EQ(box.info()[1], kCart);
  const std::vector<double> before = gains_of(box, 2);
  // The offset already is 0.3, so the gains could differ only if the stored position were misread
  // after the change of type.
  box.send("change_type polar").send("set_offset 0.3");  // re-applies the position as polar
  EXPECT_EQ(box.info()[1], kPolar);
  EXPECT_EQ(gains_of(box, 2), before);
  // The next list is a distance and an angle in degrees.
  box.send("list 1 1 0");
  // Distance 1 at 0 degrees is the point (1, 0), where source 2 stands, so source 1 must now have
  // the same gains. In cartesian form, "1 0" names that point again.
  EXPECT_EQ(gains_of(box, 1), before);
  box.send("change_type c").send("list 1 1 0");
  EXPECT_EQ(gains_of(box, 1), before);
}

// The ring is placed once for every engine: a refusal is one line, and a
// placed ring reaches every source, which settles where halmo~ would.
TEST(PolyHalmoSettings, PlacementsReachEverySourceAndAreRefusedOnce) {
  Box box("poly.halmo~ 3 4");
  box.send("list 2 -0.5 0.2");
  const struct {
    const char* message;
    std::string error;
  } refused[] = {
      {"a_setpos 10 foo", "les membres de la liste doivent etre des nombres."},
      {"xy_setpos 1 foo", "les membres de la liste doivent être des nombres."},
      {"ra_setpos 1 1e999", "les positions des haut-parleurs doivent etre des nombres finis."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    patch::clear_console();
    box.send(r.message);
    EXPECT_THAT(patch::error_texts(), ElementsAre(r.error));
  }
  box.send("ra_setpos 2 30 1 150");
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    Box halmo("halmo~ 4");
    halmo.send("a_setpos 10").send("ra_setpos 2 30 1 150");
    if (j == 2) halmo.send("list -0.5 0.2");
    halmo.connect(0, 1.0).run(1024);
    EXPECT_THAT(gains_of(box, j), testing::Pointwise(testing::DoubleNear(2e-6), halmo.gains()));
  }
  EXPECT_EQ(box.info()[6], "      hp n°1: 1.732051.x + 1.000000.y,");
}

TEST(PolyHalmoSettings, MuteSigIsAcceptedAndIgnored) {
  Box box("poly.halmo~ 1 4"), plain("poly.halmo~ 1 4");
  patch::clear_console();
  box.send("mute_sig 1");
  EXPECT_THAT(patch::console(), IsEmpty());
  EXPECT_EQ(gains_of(box, 1), gains_of(plain, 1));
}

TEST(PolyHalmoMemory, FreeReturnsEveryHostBlock) {
  patch::use_build_modules();
  { Box warm("poly.halmo~"); }
  // Taken after a first box has come and gone, so that memory the class keeps once loaded does not
  // count as a leak.
  const auto before = embedded::memory_stats();
  {
    Box box("poly.halmo~ 64 64");
    box.connect(1, 1.0).run(64);
  }
  const auto after = embedded::memory_stats();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  // Balanced totals alone would not reveal a wrong free, so the host's count of those must stay
  // unchanged too.
  EXPECT_EQ(after.bad_frees, before.bad_frees);
}

TEST(PolyHalmoMemory, FailedHostAllocationIsReportedAndLeaksNothing) {
  patch::use_build_modules();
  { Box warm("poly.halmo~"); }
  // The host gives two blocks: the record, then the engine pointers.
  for (long skip = 0; skip < 2; ++skip) {
    SCOPED_TRACE(skip);
    const auto before = embedded::memory_stats();
    patch::clear_console();
    // Lets skip allocations through and refuses the next. With 0 the record itself is refused;
    // with 1 the record exists already and must be given back when the pointer array fails.
    embedded::memory_fail_after(skip);
    EXPECT_EQ(patch::try_create("poly.halmo~ 3 8"), nullptr);
    EXPECT_THAT(patch::error_texts(), ElementsAre("memoire insuffisante, l'objet poly.halmo~ n'est pas cree."));
    const auto after = embedded::memory_stats();
    // Exactly one refusal: creation must stop at the first failure and ask for nothing more that
    // the host refuses.
    EXPECT_EQ(after.failed, before.failed + 1);
    EXPECT_EQ(after.live_blocks, before.live_blocks);
  }
  // Creation must work again after the failures, with all eight outlets.
  Box still("poly.halmo~ 3 8");
  EXPECT_EQ(still.outlets(), 8);
}

}  // namespace
