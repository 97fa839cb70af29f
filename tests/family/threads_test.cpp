// Messages on one thread while blocks run on another, as a host does. Run
// under ThreadSanitizer: every value the two threads share must be read and
// written whole.
#include "tests/support/patch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

using patch::Box;
using patch::Chain;

namespace {

// Runs blocks on another thread, as an audio thread does, while `round` is
// called on this one for `ms` milliseconds; counts what the audio side saw.
struct Outcome {
  long non_finite = 0;  // outlet samples
  long blocks = 0;
  long rounds = 0;
};

Outcome against_blocks(Box& box, int ms, const std::function<void(long round)>& round) {
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0}, blocks{0};
  std::thread audio([&] {
    auto& rt = box.runtime();
    while (!stop.load()) {
      rt.run_block();
      blocks.fetch_add(1);
      for (int k = 0; k < box.outlets(); ++k)
        for (int i = 0; i < rt.block_size(); ++i)
          if (!std::isfinite(rt.outlet(k, i))) bad.fetch_add(1);
    }
  });
  Outcome out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) round(out.rounds++);
  stop.store(true);
  audio.join();
  out.non_finite = bad.load();
  out.blocks = blocks.load();
  return out;
}

void stress(const char* box_text, std::vector<std::vector<const char*>> rounds, bool signals, Chain chain) {
  Box box(box_text);
  box.chain(chain).connect(0, 1.0);
  if (signals) {
    box.connect(1, [](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = std::sin(0.001 * static_cast<double>(at + i)) * 2;
    });
    box.connect(2, 45.0);
  }
  box.compile();
  long sent = 0;
  const Outcome o = against_blocks(box, 400, [&](long) {
    for (const auto& round : rounds)
      for (const char* m : round) {
        box.send(m, 0);
        ++sent;
      }
  });
  EXPECT_EQ(o.non_finite, 0);
  EXPECT_GT(sent, 0);
}

const std::vector<std::vector<const char*>> kOrvelMessages = {
    {"list 0.3 0.9", "list -2 0.1", "list 0 0"},
    {"set_nb_hp 3", "set_nb_hp 8", "set_nb_hp 5"},
    {"a_setpos 10 100 200 300", "xy_setpos 1 1 -1 1 0 -2", "ra_setpos 2 45 1 135"},
    {"set_disc 0.2", "set_disc 1.5", "mute_sig 1", "mute_sig 0"},
    {"change_type p", "list 1 270", "change_type c"},
};

TEST(Stress, OrvelControlPath) { stress("orvel~ 8", kOrvelMessages, false, Chain::Bits64); }
TEST(Stress, OrvelSignalPath) { stress("orvel~ 8", kOrvelMessages, true, Chain::Bits64); }
TEST(Stress, OrvelSignalPath32) { stress("orvel~ 8 p", kOrvelMessages, true, Chain::Bits32); }

const std::vector<std::vector<const char*>> kHalmoMessages = {
    {"list 0.3 0.9", "list -2 0.1", "list 0 0", "list 0.5"},
    {"set_nb_hp 3", "set_nb_hp 8", "set_nb_hp 2", "set_nb_hp 5"},
    {"a_setpos 10 100 200 300", "xy_setpos 1 1 -1 1 0 -2", "ra_setpos 2 45 1 135"},
    {"set_offset 0.1", "set_offset 2", "set_offset 0.3", "mute_sig 1", "mute_sig 0"},
    {"change_type p", "list 1 270", "change_type c"},
};

TEST(Stress, HalmoControlPath) { stress("halmo~ 8", kHalmoMessages, false, Chain::Bits64); }
TEST(Stress, HalmoSignalPath) { stress("halmo~ 8", kHalmoMessages, true, Chain::Bits64); }
TEST(Stress, HalmoSignalPath32) { stress("halmo~ 8 p", kHalmoMessages, true, Chain::Bits32); }

// Floats on both position inlets while blocks run, one inlet with a signal:
// the message thread writes the held value of the other, the audio thread
// the held value of the connected one, and both the glide state.
TEST(Stress, HalmoHeldValues) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    Box box("halmo~ 8 p 0.3 1");
    box.chain(chain).connect(0, 1.0).connect(2, [](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = 0.7 * static_cast<double>(at + i);
    });
    box.compile();
    double v = 0;
    const Outcome o = against_blocks(box, 200, [&](long) {
      box.send(patch::float_message(v), 1);
      box.send(patch::float_message(90 - 40 * v), 2);
      box.send(v < 1.5 ? "mute_sig 1" : "mute_sig 0", 0);
      v = v > 3 ? 0 : v + 0.01;
    });
    EXPECT_EQ(o.non_finite, 0);
  }
}

const std::vector<std::vector<const char*>> kOctelMessages = {
    {"list 0.3 0.9 -0.2", "list -2 0.1 1", "list 0 0 0", "list 1"},
    {"set_offset 0.1", "set_offset 2", "set_offset 0.3", "mute_sig 1", "mute_sig 0"},
    {"change_type p", "list 1 270 0.5", "change_type s", "list 1 45 120", "change_type c"},
};

TEST(Stress, OctelControlPath) { stress("octel~", kOctelMessages, false, Chain::Bits64); }
TEST(Stress, OctelSignalPath) { stress("octel~", kOctelMessages, true, Chain::Bits64); }
TEST(Stress, OctelSignalPath32) { stress("octel~ s", kOctelMessages, true, Chain::Bits32); }

// Floats on the position inlets while blocks run: held values are written
// by the message thread on an inlet without signal and read by the signal
// path, and written by the audio thread on an inlet with one.
TEST(Stress, OctelHeldValues) {
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    Box box("octel~ p");
    box.chain(chain).connect(0, 1.0).connect(2, [](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = 0.3 * static_cast<double>(at + i);
    });
    box.compile();
    double v = 0;
    const Outcome o = against_blocks(box, 200, [&](long) {
      box.send(patch::float_message(v), 1);
      box.send(patch::float_message(v - 1), 2);
      box.send(patch::float_message(1 - v), 3);
      v = v > 3 ? 0 : v + 0.01;
    });
    EXPECT_EQ(o.non_finite, 0);
  }
}

// Every source moved, the loudspeaker count, ring, offset or disc and
// coordinate type changed for every source while blocks run: the sources'
// targets, steps and counts are written by the message thread while the
// audio thread glides every connected source.
struct ManySources {
  const char* box;
  std::vector<const char*> settings;  // one a round, in turn
};

class StressManySources : public testing::TestWithParam<ManySources> {};

TEST_P(StressManySources, AllSourcesAndRingChanges) {
  const ManySources& p = GetParam();
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    Box box(p.box);
    box.chain(chain);
    for (int j = 1; j <= 8; ++j)
      box.connect(j, [j](double* out, long at, int n) {
        for (int i = 0; i < n; ++i) out[i] = std::sin(0.01 * j * static_cast<double>(at + i));
      });
    box.compile();
    const Outcome o = against_blocks(box, 200, [&](long round) {
      for (int j = 1; j <= 8; ++j) {
        const double a = 0.1 * static_cast<double>(round + j);
        box.send("list " + std::to_string(j) + " " + std::to_string(std::cos(a)) + " " + std::to_string(3 * std::sin(a)));
      }
      box.send(p.settings[static_cast<std::size_t>(round) % p.settings.size()]);
    });
    EXPECT_EQ(o.non_finite, 0);
    EXPECT_GT(o.rounds, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, StressManySources,
    testing::Values(ManySources{"poly.halmo~ 8 8 c 0.3 1",
                                {"set_nb_hp 3", "set_offset 0.1", "set_nb_hp 8", "change_type p", "set_nb_hp 2",
                                 "set_offset 2", "change_type c", "set_nb_hp 5", "a_setpos 0 20 100 190"}},
                    ManySources{"poly.orvel~ 8 8 c 0.5 1",
                                {"set_nb_hp 3", "set_disc 0.1", "set_nb_hp 8", "change_type p", "a_setpos 0 20 100 190",
                                 "set_disc 2", "change_type c", "set_nb_hp 5", "xy_setpos 1 0 0 1 -1 0"}}),
    [](const auto& info) { return patch::name_of(info.param.box); });

// Every kind of message a patch can send to the class, on every inlet and
// with hostile values, while another thread runs blocks on both chains, on
// the control path and, where the class has one, the signal path. The
// source stays within [-1, 1], so every outlet sample must stay finite.
struct EveryMessage {
  const char* box;
  std::vector<int> sources;
  std::vector<int> positions;
};
void PrintTo(const EveryMessage& p, std::ostream* os) { *os << p.box; }

std::vector<std::pair<int, embedded::Message>> every_message(const embedded::Instance& inst) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto f = [](double v) { return embedded::make_float(static_cast<t_atom_float>(v)); };
  auto l = [](t_atom_long v) { return embedded::make_long(v); };
  auto sym = [](const char* t) { return embedded::make_symbol(t); };
  std::vector<std::vector<t_atom>> args = {
      {},
      {l(1)},
      {l(3)},
      {l(65)},
      {l(-2147483647 - 1)},
      {f(0.5)},
      {f(-0.0)},
      {f(nan)},
      {f(inf)},
      {f(-1e38)},
      {sym("p")},
      {sym("c")},
      {sym("s")},
      {sym("")},
      {l(2), f(0.3), f(-0.4)},
      {l(1), f(nan), f(0.2)},
      {f(1e38), f(1e38), f(1e38)},
      {l(8), f(10), f(100), f(200), sym("x"), f(300)},
  };
  std::vector<t_atom> long_list;
  for (int i = 0; i < 300; ++i) long_list.push_back(i % 7 == 6 ? f(inf) : f(static_cast<double>(i) * 1.7 - 90));
  args.push_back(long_list);
  std::vector<std::pair<int, embedded::Message>> out;
  for (const std::string& sel : embedded::class_selectors(inst.class_name)) {
    if (sel == "dsp" || sel == "dsp64" || sel == "assist" || sel == "dblclick") continue;
    for (const auto& a : args) out.emplace_back(0, embedded::make_message(sel, a));
  }
  out.emplace_back(0, embedded::make_message("no_such_message", {f(1)}));
  for (int inlet = 0; inlet < inst.inlets; ++inlet)
    for (double v : {0.25, -3.0, 1e38, nan, inf, -inf, 720.0})
      out.emplace_back(inlet, embedded::make_message("float", {f(v)}));
  for (int inlet = 0; inlet < inst.inlets; ++inlet) out.emplace_back(inlet, embedded::make_message("int", {l(7)}));
  return out;
}

class StressEveryMessage : public testing::TestWithParam<EveryMessage> {};

TEST_P(StressEveryMessage, WhileBlocksRun) {
  const EveryMessage& p = GetParam();
  for (Chain chain : {Chain::Bits64, Chain::Bits32})
    for (bool signals : {false, true}) {
      if (signals && p.positions.empty()) continue;
      SCOPED_TRACE(testing::Message() << (chain == Chain::Bits64 ? "64" : "32") << (signals ? " signal" : " control"));
      Box box(p.box);
      box.chain(chain);
      for (int j : p.sources)
        box.connect(j, [j](double* out, long at, int n) {
          for (int i = 0; i < n; ++i) out[i] = std::sin(0.01 * j + 0.003 * static_cast<double>(at + i));
        });
      if (signals)
        for (int j : p.positions)
          box.connect(j, [j](double* out, long at, int n) {
            for (int i = 0; i < n; ++i) out[i] = (j == 1 ? 2.0 : 90.0) * std::cos(0.0007 * static_cast<double>(at + i));
          });
      box.compile();
      const auto messages = every_message(box.instance());
      long sent = 0;
      const Outcome o = against_blocks(box, 300, [&](long) {
        for (const auto& [inlet, m] : messages) {
          box.send(m, inlet);
          ++sent;
        }
        box.assist(ASSIST_INLET, sent % 5);
        box.assist(ASSIST_OUTLET, sent % 70);
        patch::clear_console();  // get_info and refusals write many lines
      });
      EXPECT_EQ(o.non_finite, 0);
      EXPECT_GT(sent, 0);
      EXPECT_GT(o.blocks, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, StressEveryMessage,
                         testing::Values(EveryMessage{"orvel~ 8", {0}, {1, 2}}, EveryMessage{"halmo~ 8 p", {0}, {1, 2}},
                                         EveryMessage{"octel~ s", {0}, {1, 2, 3}},
                                         EveryMessage{"poly.halmo~ 4 8", {1, 2, 3, 4}, {}},
                                         EveryMessage{"poly.orvel~ 4 8", {1, 2, 3, 4}, {}}),
                         [](const auto& info) { return patch::name_of(info.param.box); });

}  // namespace
