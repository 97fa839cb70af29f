// The embedded host: box texts, dispatch, console and memory, as a plug-in
// sees them.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <type_traits>

using patch::Box;
using testing::ElementsAre;

namespace {

TEST(BoxText, NumbersAndSymbolsAsAPatcherTypesThem) {
  const auto atoms = embedded::parse_atoms("orvel~ 8 p 0.5 1. -3 1e3 nan -.5 99999999999 +");
  std::vector<int> types;
  for (const t_atom& a : atoms) types.push_back(a.a_type);
  EXPECT_THAT(types, ElementsAre(A_SYM, A_LONG, A_SYM, A_FLOAT, A_FLOAT, A_LONG, A_FLOAT, A_SYM, A_FLOAT,
                                 A_FLOAT, A_SYM));
  EXPECT_EQ(atoms[1].a_w.w_long, 8);
  EXPECT_EQ(atoms[5].a_w.w_long, -3);
  EXPECT_EQ(atoms[6].a_w.w_float, 1000.0f);
  EXPECT_EQ(gensym("p"), atoms[2].a_w.w_sym);  // one symbol per text
  EXPECT_EQ(embedded::format_atoms(embedded::parse_atoms("a 1 2.5")), "a 1 2.5");
}

// Every float atom written as text reads back as the same float atom, in as
// few digits as that takes; an integral float keeps a point, or it would
// read back as an integer.
TEST(BoxText, FloatsReadBackExactlyFromTheirText) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{1.0f, "1."},         {-3.0f, "-3."},           {0.1f, "0.1"},     {0.5f, "0.5"},
               {1e20f, "1e+20"},     {0.123456789f, "0.12345679"}, {-0.0f, "-0."}, {3.4028235e38f, "3.4028235e+38"},
               {1e-45f, "1e-45"},    {16777216.0f, "16777216."}, {90.0f, "90."}, {-450.0f, "-450."},
               {110.0f, "110."},     {1e8f, "100000000."},   {1e9f, "1e+09"},   {0.0001f, "0.0001"},
               {1e-5f, "1e-05"},     {0.00012f, "0.00012"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(embedded::format_number(c.value), c.text);
  }
  std::mt19937 random(27);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const float v = std::bit_cast<float>(bits(random));
    if (!std::isfinite(v)) continue;
    const auto back = embedded::parse_atoms(embedded::format_atoms({embedded::make_float(v)}));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].a_type, A_FLOAT) << v;
    ASSERT_EQ(std::bit_cast<uint32_t>(back[0].a_w.w_float), std::bit_cast<uint32_t>(v)) << v;
  }
  // A double a host keeps, in up to 17 digits.
  for (double v : {0.1, 1.0 / 3.0, 1e300, -2.5, 4503599627370497.0}) {
    const std::string text = embedded::format_number(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(embedded::format_number(0.1), "0.1");
  EXPECT_EQ(embedded::format_number(4.0), "4.");
  EXPECT_EQ(embedded::format_number(450.0), "450.");
  EXPECT_EQ(embedded::format_number(1e16), "10000000000000000.");
  EXPECT_EQ(embedded::format_number(1e17), "1e+17");
  EXPECT_EQ(embedded::format_number(std::numeric_limits<float>::infinity()), "inf");
}

TEST(BoxText, MessagesTakeTheirSelectorFromTheirShape) {
  struct Case {
    const char* text;
    const char* selector;
    std::size_t args;
  } cases[] = {{"5", "int", 1}, {"0.5", "float", 1}, {"1 90", "list", 2}, {"set_disc 2", "set_disc", 1},
               {"get_info", "get_info", 0}, {"", "bang", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const embedded::Message m = embedded::parse_message(c.text);
    EXPECT_STREQ(m.selector->s_name, c.selector);
    EXPECT_EQ(m.args.size(), c.args);
  }
}

TEST(Dispatch, ConvertsNumbersAndRefusesWhatNoMethodTakes) {
  Box box("orvel~ 8");
  patch::clear_console();
  box.send("set_nb_hp 4.9");  // a float to an integer method is truncated
  EXPECT_EQ(box.info()[5], "   nombre de haut-parleurs = 4,");
  patch::clear_console();
  box.send("set_nb_hp foo");
  box.send("wobble 1 2");
  box.send("list 1 0", 3);
  const auto lines = patch::console();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "bad argument for message \"set_nb_hp\"");
  EXPECT_EQ(lines[1].text, "doesn't understand \"wobble\"");
  EXPECT_EQ(lines[2].text, "no inlet 3");
  for (const auto& l : lines) {
    EXPECT_EQ(l.kind, embedded::ConsoleLine::Error);
    EXPECT_EQ(l.sender, "orvel~");
  }
  patch::clear_console();
  box.send("dsp");  // private methods are not messages
  EXPECT_EQ(patch::console().at(0).text, "doesn't understand \"dsp\"");
}

TEST(Dispatch, MissingArgumentsArriveAsZero) {
  Box box("orvel~");
  box.send("mute_sig 1").send("mute_sig");
  EXPECT_EQ(box.info()[2], "   avec entrees signal actives,");
}

TEST(Chain, DspCallSeesConnectionCountsAndBlockSize) {
  // Counts above one reach the object as the host gives them: the signal
  // path runs whatever the count.
  Box box("orvel~");
  box.connect(0, 1.0, 3).connect(1, 0.0, 2).connect(2, 1.0, 1).block(16);
  box.run(16);
  EXPECT_EQ(box.out(0).size(), 16u);
  EXPECT_NEAR(box.out(0)[0], 0.5, 1e-6);
  box.chain(patch::Chain::Bits32).block(5);
  box.clear_outlets();
  box.run(5);
  EXPECT_NEAR(box.out(0)[0], 0.5, 1e-6);
}

TEST(Chain, InPlaceLayoutSharesMemoryUnlessRefused) {
  Box box("orvel~");
  box.in_place(true).connect(0, 1.0);
  box.compile();
  EXPECT_EQ(box.runtime().outlet_memory(0), box.runtime().inlet_memory(0));
  EXPECT_EQ(box.runtime().outlet_memory(2), box.runtime().inlet_memory(2));
  EXPECT_NE(box.runtime().outlet_memory(3), box.runtime().inlet_memory(0));
}

TEST(Memory, FailureInjectionFailsExactlyOneAllocation) {
  const auto before = embedded::memory_stats();
  embedded::memory_fail_after(1);
  char* a = sysmem_newptr(8);
  char* b = sysmem_newptr(8);
  char* c = sysmem_newptr(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  sysmem_freeptr(a);
  sysmem_freeptr(c);
  sysmem_freeptr(nullptr);
  int not_ours = 0;
  sysmem_freeptr(&not_ours);
  const auto after = embedded::memory_stats();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.failed, before.failed + 1);
  EXPECT_EQ(after.bad_frees, before.bad_frees + 1);
}

TEST(Console, KeepsBytesAndSenders) {
  patch::clear_console();
  post("caf\x8E %d", 3);
  object_error(nullptr, "%s", "sans objet");
  const auto lines = patch::console();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "caf\x8E 3");
  EXPECT_FALSE(lines[0].has_sender);
  EXPECT_EQ(lines[1].kind, embedded::ConsoleLine::Error);
  EXPECT_FALSE(lines[1].has_sender);
}

// understands() answers, without delivering, what send does: the host's
// number and list conversions and its argument check.
TEST(Dispatch, UnderstandsWhatSendDelivers) {
  for (const char* box_text : {"orvel~ 8", "poly.halmo~ 2 8"}) {
    Box box(box_text);
    for (const char* text : {"1 90", "0.5", "5", "list 1", "set_nb_hp 6", "set_nb_hp foo", "set_nb_hp",
                             "get_info", "wobble", "dsp", "dsp64", "assist", "bang", "list 1 0 90"}) {
      SCOPED_TRACE(std::string(box_text) + ": " + text);
      const embedded::Message m = embedded::parse_message(text);
      patch::clear_console();
      box.send(text);
      bool refused_by_host = false;
      for (const auto& l : patch::console())
        refused_by_host |= l.text.rfind("doesn't understand", 0) == 0 || l.text.rfind("bad argument", 0) == 0;
      EXPECT_EQ(embedded::understands(box.instance(), m), !refused_by_host);
    }
  }
}

TEST(Console, ACaptureTakesItsLinesFromTheListAndTheListener) {
  patch::clear_console();
  std::vector<std::string> heard, taken, inner;
  embedded::console_set_listener([&heard](const embedded::ConsoleLine& l) { heard.push_back(l.text); });
  {
    embedded::ConsoleCapture errors([&taken](const embedded::ConsoleLine& l) {
      if (l.kind != embedded::ConsoleLine::Error) return false;
      taken.push_back(l.text);
      return true;
    });
    post("un");
    object_error(nullptr, "deux");
    {
      embedded::ConsoleCapture all([&inner](const embedded::ConsoleLine& l) { return inner.push_back(l.text), true; });
      object_error(nullptr, "trois");
    }
    object_error(nullptr, "quatre");
  }
  object_error(nullptr, "cinq");
  embedded::console_set_listener(nullptr);
  EXPECT_THAT(heard, ElementsAre("un", "cinq"));
  EXPECT_THAT(taken, ElementsAre("deux", "quatre"));
  EXPECT_THAT(inner, ElementsAre("trois"));
  EXPECT_THAT(patch::console_texts(), ElementsAre("un", "cinq"));
}

TEST(SampleRate, IsWhatTheHostSet) {
  embedded::set_sample_rate(96000);
  EXPECT_EQ(sys_getsr(), 96000.0f);
  embedded::set_sample_rate(44100);
}

// ------------------------------------------- hostile calls of the host

std::vector<t_atom> malformed_atoms() {
  t_atom no_name{}, no_type{};
  no_name.a_type = A_SYM;
  no_name.a_w.w_sym = nullptr;
  no_type.a_type = 99;
  return {no_name, no_type};
}

TEST(HostileCalls, MalformedAtomsNeverReachTheObject) {
  for (const t_atom& bad : malformed_atoms()) {
    SCOPED_TRACE(bad.a_type);
    Box box("orvel~ 8");  // loads the class
    patch::clear_console();
    EXPECT_EQ(embedded::construct(embedded::box_class("orvel~"), gensym("orvel~"), {embedded::make_long(8), bad}),
              nullptr);
    ASSERT_EQ(patch::error_texts().size(), 1u);
    EXPECT_THAT(patch::error_texts()[0], testing::StartsWith("orvel~: not created: atom 2 "));

    patch::clear_console();
    EXPECT_FALSE(embedded::send(box.instance(), 0, embedded::make_message("list", {embedded::make_float(1), bad})));
    ASSERT_EQ(patch::error_texts().size(), 1u);
    EXPECT_THAT(patch::error_texts()[0], testing::StartsWith("message \"list\" not sent: atom 2 "));
  }
}

TEST(HostileCalls, AMessageWithoutASelectorIsRefused) {
  Box box("halmo~ 4");
  patch::clear_console();
  embedded::Message none;
  none.args = {embedded::make_long(1)};
  EXPECT_FALSE(embedded::send(box.instance(), 0, none));
  EXPECT_THAT(patch::error_texts(), ElementsAre("a message without a selector"));
}

TEST(HostileCalls, ABoxTextNeverLoadsAFileOutsideTheModuleFolders) {
  // The host library sits beside the module folder: "../lib/libnorvahost"
  // would name it.
  for (const char* name : {"../lib/libnorvahost", "/orvel~", "./orvel~"}) {
    SCOPED_TRACE(name);
    std::string why;
    EXPECT_EQ(patch::try_create(name, &why), nullptr);
    EXPECT_EQ(why, std::string("no such object: ") + name);
  }
}

TEST(HostileCalls, ASecondDestroyIsReportedAndLeftAlone) {
  patch::use_build_modules();
  std::string why;
  embedded::Instance* a = embedded::create("octel~", &why);
  ASSERT_NE(a, nullptr) << why;
  const auto before = embedded::memory_stats();
  embedded::destroy(a);
  const auto freed = embedded::memory_stats();
  EXPECT_LT(freed.live_blocks, before.live_blocks);
  patch::clear_console();
  embedded::destroy(a);
  embedded::destroy(nullptr);
  EXPECT_THAT(patch::error_texts(), ElementsAre("destroy: not a live object"));
  EXPECT_EQ(embedded::memory_stats().live_blocks, freed.live_blocks);
  EXPECT_EQ(embedded::memory_stats().bad_frees, freed.bad_frees);
}

TEST(HostileCalls, SampleRatesNoHostHasAreRefused) {
  embedded::set_sample_rate(48000.0);
  for (double hz : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    -1.0, -1e-300, 2147483648.0, 1e300}) {
    SCOPED_TRACE(hz);
    std::string why;
    EXPECT_FALSE(embedded::set_sample_rate(hz, &why));
    EXPECT_THAT(why, testing::StartsWith("no host runs at a sample rate of "));
    EXPECT_EQ(embedded::sample_rate(), 48000.0);
  }
  for (double hz : {0.0, 1.0, 2147483647.0, 44100.0}) EXPECT_TRUE(embedded::set_sample_rate(hz)) << hz;
}

TEST(HostileRuntime, ConnectionsToAbsentInletsAndNegativeCountsAreRefused) {
  Box box("orvel~ 4");  // inlets 0..2
  std::string why;
  for (int inlet : {-1, 3, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(box.runtime().connect(inlet, embedded::constant(1.0), 1, &why)) << inlet;
    EXPECT_EQ(why, "orvel~ has no inlet " + std::to_string(inlet));
    EXPECT_FALSE(box.runtime().disconnect(inlet, &why)) << inlet;
  }
  EXPECT_FALSE(box.runtime().connect(0, embedded::constant(1.0), -1, &why));
  EXPECT_EQ(why, "a connection count of -1");
  EXPECT_TRUE(box.runtime().connect(2, embedded::constant(1.0), 0));
}

TEST(HostileRuntime, BlockSizesOutsideTheRangeAreRefused) {
  Box box("orvel~ 4");
  box.block(32);
  std::string why;
  for (int n : {0, -1, -64, embedded::Runtime::kMaxBlock + 1, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(box.runtime().set_block_size(n, &why)) << n;
    EXPECT_EQ(why, "a block of " + std::to_string(n) + " samples (1 to 65536)");
    EXPECT_EQ(box.runtime().block_size(), 32);
  }
  EXPECT_TRUE(box.runtime().set_block_size(embedded::Runtime::kMaxBlock));
}

TEST(HostileRuntime, AChangedBlockRunsNothingUntilCompiledAgain) {
  // Compiled for 8 samples, then told 4096: the buffers are still 8 long.
  Box box("orvel~ 4");
  box.connect(0, 1.0).block(8);
  box.run(8);
  embedded::Runtime& rt = box.runtime();
  ASSERT_TRUE(rt.compiled());
  ASSERT_NE(rt.outlet(0, 7), 0.0);
  ASSERT_TRUE(rt.set_block_size(4096));
  EXPECT_FALSE(rt.compiled());
  const long at = rt.position();
  rt.run_block();
  rt.perform();
  EXPECT_EQ(rt.position(), at + 4096);
  EXPECT_EQ(rt.outlet(0, 7), 0.0);
  EXPECT_EQ(rt.outlet(0, 4000), 0.0);
  ASSERT_TRUE(rt.compile());
  rt.run_block();
  EXPECT_NE(rt.outlet(0, 4095), 0.0);
  // The chain and the layout likewise.
  rt.set_chain(embedded::Chain::Bits32);
  EXPECT_FALSE(rt.compiled());
  ASSERT_TRUE(rt.compile());
  rt.set_in_place(embedded::InPlace::OutletsOnInlets);
  EXPECT_FALSE(rt.compiled());
}

// The audio half of a block delivers nothing: a message due in it waits for
// the message half, and only then do the gains start to glide.
TEST(HostileRuntime, ABlocksAudioHalfLeavesItsMessagesToTheMessageHalf) {
  Box box("orvel~ 4");
  box.connect(0, 1.0).block(64);
  box.run(1024);
  embedded::Runtime& rt = box.runtime();
  auto last = [&rt] {
    std::vector<double> g;
    for (int k = 0; k < 4; ++k) g.push_back(rt.outlet(k, 63));
    return g;
  };
  const std::vector<double> at_rest = last();
  rt.schedule(rt.position(), 1, patch::float_message(1.0));  // x = 1
  const long at = rt.position();
  rt.process_block();
  EXPECT_EQ(rt.position(), at + 64);
  EXPECT_EQ(last(), at_rest);
  rt.deliver_messages();
  rt.process_block();
  EXPECT_NE(last(), at_rest);
}

TEST(HostileRuntime, OutletsReadOutOfRangeAreSilentAndHaveNoMemory) {
  Box box("halmo~ 4");  // 3 inlets, 4 outlets
  embedded::Runtime& rt = box.runtime();
  EXPECT_EQ(rt.outlet(0, 0), 0.0);  // not compiled yet
  EXPECT_EQ(rt.outlet_memory(0), nullptr);
  box.connect(0, 1.0).block(16);
  box.run(16);
  ASSERT_NE(rt.outlet_memory(3), nullptr);
  for (auto [k, i] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 16}, {INT_MAX, INT_MAX}, {INT_MIN, 0}})
    EXPECT_EQ(rt.outlet(k, i), 0.0) << k << ", " << i;
  EXPECT_EQ(rt.outlet_memory(4), nullptr);
  EXPECT_EQ(rt.outlet_memory(-1), nullptr);
  EXPECT_EQ(rt.inlet_memory(3), nullptr);
  static_assert(!std::is_copy_constructible_v<embedded::Runtime> && !std::is_copy_assignable_v<embedded::Runtime>,
                "a copy would run on the original's buffers");
}

// A class of the caller's own that is not a signal object: its record is a
// plain t_object, with no room for the signal header.
void* plain_new(t_symbol*, long, t_atom*) { return object_alloc(embedded::box_class("norvakit-test-plain")); }

TEST(HostileRuntime, AnObjectThatIsNotASignalObjectIsNotCompiled) {
  if (!embedded::box_class("norvakit-test-plain")) {
    t_class* c = class_new("norvakit-test-plain", reinterpret_cast<method>(plain_new), nullptr,
                           static_cast<long>(sizeof(t_object)), nullptr, A_GIMME, 0);
    ASSERT_NE(c, nullptr);
    class_register(gensym("box"), c);
  }
  std::string why;
  embedded::Instance* plain = embedded::create("norvakit-test-plain", &why);
  ASSERT_NE(plain, nullptr) << why;
  {
    embedded::Runtime rt(*plain);
    rt.set_disabled(true);
    EXPECT_FALSE(rt.compile(&why));
    EXPECT_EQ(why, "norvakit-test-plain is not a signal object");
    rt.run_block();
  }
  embedded::destroy(plain);
}

// A class of the caller's own whose 32-bit perform routine returns a
// position short of its words.
struct Astray {
  t_pxobject head;
};
t_int* astray_perform(t_int* w) { return w + 1; }  // its words end at w + 2
void astray_dsp(Astray*, t_signal** sp, short*) { dsp_add(astray_perform, 1, sp[0]->s_vec); }
void* astray_new(t_symbol*, long, t_atom*) {
  auto* x = static_cast<Astray*>(object_alloc(embedded::box_class("norvakit-test-astray")));
  z_dsp_setup(&x->head, 1);
  outlet_new(x, "signal");
  return x;
}

// The audio half of a block says nothing of it: a console line would
// allocate there. The message half says it once, with the count; the rest
// is counted and said when the object is freed.
TEST(HostileRuntime, AWrongPositionIsSaidBetweenBlocksOnceWithItsCount) {
  if (!embedded::box_class("norvakit-test-astray")) {
    t_class* c = class_new("norvakit-test-astray", reinterpret_cast<method>(astray_new), nullptr,
                           static_cast<long>(sizeof(Astray)), nullptr, A_GIMME, 0);
    ASSERT_NE(c, nullptr);
    class_addmethod(c, reinterpret_cast<method>(astray_dsp), "dsp", A_CANT, 0);
    class_dspinit(c);
    class_register(gensym("box"), c);
  }
  std::string why;
  embedded::Instance* astray = embedded::create("norvakit-test-astray", &why);
  ASSERT_NE(astray, nullptr) << why;
  {
    embedded::Runtime rt(*astray);
    rt.set_chain(embedded::Chain::Bits32);
    ASSERT_TRUE(rt.compile(&why)) << why;
    patch::clear_console();
    for (int i = 0; i < 3; ++i) rt.process_block();
    EXPECT_THAT(patch::console_texts(), ElementsAre());
    rt.deliver_messages();
    EXPECT_THAT(patch::console_texts(),
                ElementsAre("perform routine returned a wrong position in 3 blocks; further ones are counted"));
    for (int i = 0; i < 2; ++i) rt.run_block();
    EXPECT_EQ(patch::console_texts().size(), 1u);
  }
  embedded::destroy(astray);
  EXPECT_THAT(patch::console_texts(),
              ElementsAre(testing::_, "perform routine returned a wrong position in 5 blocks in all"));
}

TEST(HostileCalls, ANullFormatPostsAnEmptyLine) {
  patch::clear_console();
  post(nullptr);
  object_error(nullptr, nullptr);
  ASSERT_EQ(patch::console().size(), 2u);
  EXPECT_EQ(patch::console()[0].text, "");
}

}  // namespace
