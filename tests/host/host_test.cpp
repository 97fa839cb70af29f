// The embedded host: box texts, dispatch, console and memory, as a plug-in
// sees them.
#include "patch.h"

#include <gmock/gmock.h>

using patch::Box;
using testing::ElementsAre;

namespace {

// Whole numbers become A_LONG, and a decimal point or an exponent makes A_FLOAT. 99999999999 does
// not fit in 32 bits and arrives as a float. The word nan stays a symbol, so a typed text does not
// yield a NaN through it, and a lone sign is a symbol too.
TEST(BoxText, NumbersAndSymbolsAsAPatcherTypesThem) {
  const auto atoms = embedded::parse_atoms("orvel~ 8 p 0.5 1. -3 1e3 nan -.5 99999999999 +");
  std::vector<int> types;
  for (const t_atom& a : atoms) types.push_back(a.a_type);
  EXPECT_THAT(types, ElementsAre(A_SYM, A_LONG, A_SYM, A_FLOAT, A_FLOAT, A_LONG, A_FLOAT, A_SYM, A_FLOAT,
                                 A_FLOAT, A_SYM));
  EXPECT_EQ(atoms[1].a_w.w_long, 8);
  EXPECT_EQ(atoms[5].a_w.w_long, -3);
  EXPECT_EQ(atoms[6].a_w.w_float, 1000.0f);
  // The pointers are compared, not the texts: objects can test a symbol by address only if equal
  // texts share one symbol.
  EXPECT_EQ(gensym("p"), atoms[2].a_w.w_sym);  // one symbol per text
  // Formatting gives back the text it was parsed from, with 1 still whole and 2.5 still a decimal.
  EXPECT_EQ(embedded::format_atoms(embedded::parse_atoms("a 1 2.5")), "a 1 2.5");
}

// A lone number selects int or float and stays as the single argument, and several numbers become
// a list. A leading word is the selector and is not counted among the arguments, so "set_disc 2"
// has one. Empty text is a bang.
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
  // Creating the box may post lines of its own, and the checks below count lines and index them
  // from 0.
  patch::clear_console();
  box.send("set_nb_hp 4.9");  // a float to an integer method is truncated
  EXPECT_EQ(box.info()[5], "   nombre de haut-parleurs = 4,");
  patch::clear_console();
  // Three refusals in a row, each for a different reason: an argument of the wrong type, an
  // unknown selector, and an inlet past the last one, which is 2. Each must post exactly one line,
  // in this order.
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
    // The lines carry the class name as sender, which is how a user can tell which box complained.
    EXPECT_EQ(l.sender, "orvel~");
  }
  patch::clear_console();
  box.send("dsp");  // private methods are not messages
  EXPECT_EQ(patch::console().at(0).text, "doesn't understand \"dsp\"");
}

TEST(Dispatch, MissingArgumentsArriveAsZero) {
  Box box("orvel~");
  // The first message is what gives the test its force: had the bare mute_sig been dropped, the
  // report would still say the signal inlets are inactive.
  box.send("mute_sig 1").send("mute_sig");
  EXPECT_EQ(box.info()[2], "   avec entrees signal actives,");
}

TEST(Chain, DspCallSeesConnectionCountsAndBlockSize) {
  // Counts above one reach the object as the host gives them: the signal
  // path runs whatever the count.
  Box box("orvel~");
  // Three different counts, 3, 2 and 1, with a block equal to the run, so that one block fills the
  // recording.
  box.connect(0, 1.0, 3).connect(1, 0.0, 2).connect(2, 1.0, 1).block(16);
  box.run(16);
  EXPECT_EQ(box.out(0).size(), 16u);
  EXPECT_NEAR(box.out(0)[0], 0.5, 1e-6);
  // The same connections now run on the other chain with a block of 5. Clearing the outlets first
  // makes sample 0 come from the new run and not from the 16 samples before it.
  box.chain(patch::Chain::Bits32).block(5);
  box.clear_outlets();
  box.run(5);
  EXPECT_NEAR(box.out(0)[0], 0.5, 1e-6);
}

TEST(Chain, InPlaceLayoutSharesMemoryUnlessRefused) {
  Box box("orvel~");
  box.in_place(true).connect(0, 1.0);
  // Buffers are laid out at compile time, so their addresses are compared only after it.
  box.compile();
  EXPECT_EQ(box.runtime().outlet_memory(0), box.runtime().inlet_memory(0));
  EXPECT_EQ(box.runtime().outlet_memory(2), box.runtime().inlet_memory(2));
  // This box has three inlets and four outlets. The last outlet has no inlet of its own number to
  // share with.
  EXPECT_NE(box.runtime().outlet_memory(3), box.runtime().inlet_memory(0));
}

TEST(Memory, FailureInjectionFailsExactlyOneAllocation) {
  // The counters cover the whole process, so the test compares differences and is not disturbed by
  // blocks that were already live.
  const auto before = embedded::memory_stats();
  // An argument of 1 lets one allocation through and fails the next. The third succeeds again,
  // which shows that the injection switches itself off.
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
  // The address of a local variable never came from sysmem_newptr. Freeing it must be counted as
  // one bad free, while freeing null is not counted.
  int not_ours = 0;
  sysmem_freeptr(&not_ours);
  const auto after = embedded::memory_stats();
  // Two blocks were handed out and two given back, so the failed request leaves no trace in the
  // live count.
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.failed, before.failed + 1);
  EXPECT_EQ(after.bad_frees, before.bad_frees + 1);
}

TEST(Console, KeepsBytesAndSenders) {
  patch::clear_console();
  // The byte 0x8E must come through unchanged, as the console does not convert text to another
  // encoding. The number is formatted as printf would do it.
  post("caf\x8E %d", 3);
  // Without an object there is nobody to name: the line is still an error but has no sender.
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
      // One parsed message serves both calls, so a difference between them cannot come from the
      // parsing.
      const embedded::Message m = embedded::parse_message(text);
      patch::clear_console();
      box.send(text);
      bool refused_by_host = false;
      // A refusal is recognised by how its console line begins. Other lines, such as the report
      // that get_info posts, do not count as one.
      for (const auto& l : patch::console())
        refused_by_host |= l.text.rfind("doesn't understand", 0) == 0 || l.text.rfind("bad argument", 0) == 0;
      EXPECT_EQ(embedded::understands(box.instance(), m), !refused_by_host);
    }
  }
}

TEST(Console, ACaptureTakesItsLinesFromTheListAndTheListener) {
  patch::clear_console();
  std::vector<std::string> heard, taken, inner;
  // The listener holds a reference to a local vector and outlives the block below, so it has to be
  // removed before the test returns.
  embedded::console_set_listener([&heard](const embedded::ConsoleLine& l) { heard.push_back(l.text); });
  {
    // The return value decides what happens to a line. False passes it on, so "un" still reaches
    // the list and the listener; true takes it, so "deux" reaches neither.
    embedded::ConsoleCapture errors([&taken](const embedded::ConsoleLine& l) {
      if (l.kind != embedded::ConsoleLine::Error) return false;
      taken.push_back(l.text);
      return true;
    });
    post("un");
    object_error(nullptr, "deux");
    {
      // The newest capture is asked first. While it lives it takes "trois", and the outer capture
      // never sees it; once it is gone "quatre" goes to the outer one again.
      embedded::ConsoleCapture all([&inner](const embedded::ConsoleLine& l) { return inner.push_back(l.text), true; });
      object_error(nullptr, "trois");
    }
    object_error(nullptr, "quatre");
  }
  // Both captures have ended with their scopes, so an error goes to the list and the listener as
  // usual.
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
  // The rate belongs to the host and outlives this test, so it is put back for whatever runs next.
  embedded::set_sample_rate(44100);
}

}  // namespace
