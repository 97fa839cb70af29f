// What a host may do to every class of the family besides sending messages:
// refuse any allocation that creation makes, compile the chain again with
// other connections, chains, block sizes and sample rates, disable and
// enable the object between blocks, and free it at any point of its life,
// with other objects of the class alive.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <memory>

using patch::Box;
using patch::Chain;
using testing::Contains;
using testing::ElementsAre;

namespace {

// A class under test: a box, the inlets that carry sound, position signals
// that put it on its signal path (none: it has none), and messages that
// move its source.
struct Subject {
  const char* name;
  const char* box;
  std::vector<int> sources;
  std::vector<std::pair<int, double>> positions;
  std::vector<const char*> messages;
  const char* move;  // elsewhere, while blocks run
  const char* extreme;  // a box at the limits, with arguments refused
};

void PrintTo(const Subject& s, std::ostream* os) { *os << s.box; }

const Subject kSubjects[] = {
    {"orvel", "orvel~ 8", {0}, {{1, 0.4}, {2, -0.7}}, {"list 0.3 0.9", "set_disc 0.2"}, "list -0.5 -0.2", "orvel~ 64 p 1e999 100000"},
    {"halmo", "halmo~ 8", {0}, {{1, 0.4}, {2, -0.7}}, {"list 0.3 0.9", "set_offset 0.2"}, "list -0.5 -0.2", "halmo~ 64 x 1e999 -3"},
    {"octel", "octel~", {0}, {{1, 0.4}, {2, -0.7}, {3, 0.2}}, {"list 0.3 0.9 -0.5", "set_offset 0.2"}, "list -0.5 -0.2 0.6", "octel~ s -1e999 1e38"},
    {"poly_halmo", "poly.halmo~ 3 8", {1, 2, 3}, {}, {"list 1 0.3 0.9", "list 3 -1 0.2", "set_offset 0.2"}, "list 2 -0.5 -0.2", "poly.halmo~ 64 64 q 1e999 99999999999"},
    {"poly_orvel", "poly.orvel~ 3 8", {1, 2, 3}, {}, {"list 1 0.3 0.9", "list 3 -1 0.2", "set_disc 0.2", "a_setpos 0 100"}, "list 2 -0.5 -0.2", "poly.orvel~ 64 64 q 1e999 99999999999"},
};

embedded::Source tone(int source) {
  return [source](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = 0.9 * std::sin(0.01 * (source + 1) * static_cast<double>(at + i));
  };
}

// Sources connected and the source moved; `with_positions` adds the
// position signals.
void set_up(Box& box, const Subject& s, bool with_positions) {
  for (int j : s.sources) box.connect(j, tone(j));
  for (const char* m : s.messages) box.send(m);
  if (with_positions)
    for (const auto& [inlet, v] : s.positions) box.connect(inlet, v);
}

// The last `n` samples of every outlet.
std::vector<std::vector<double>> tail(const Box& box, std::size_t n) {
  std::vector<std::vector<double>> t;
  for (int k = 0; k < box.outlets(); ++k) {
    const auto& o = box.out(k);
    t.emplace_back(o.end() - static_cast<std::ptrdiff_t>(std::min(n, o.size())), o.end());
  }
  return t;
}

void expect_finite(const Box& box) {
  for (int k = 0; k < box.outlets(); ++k)
    for (double v : box.out(k)) ASSERT_TRUE(std::isfinite(v)) << "outlet " << k;
}

void expect_same(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].size(), b[k].size());
    for (std::size_t i = 0; i < a[k].size(); ++i) ASSERT_NEAR(a[k][i], b[k][i], 1e-6) << "outlet " << k << " sample " << i;
  }
}

class HostFaults : public testing::TestWithParam<Subject> {
 protected:
  void SetUp() override {
    patch::use_build_modules();
    { Box warm(GetParam().box); }  // module loaded once
    patch::clear_console();
  }
};

// Creation makes a number of host allocations that depends on its
// arguments; each one refused in turn is reported once, in the class's own
// words (alone, for a box whose arguments are all taken), returns no object
// and leaves nothing behind, and the next creation works.
TEST_P(HostFaults, EachRefusedCreationAllocationIsReportedAndLeaksNothing) {
  const Subject& s = GetParam();
  const std::string class_name = std::string(s.box).substr(0, std::string(s.box).find(' '));
  const std::string refused = "memoire insuffisante, l'objet " + class_name + " n'est pas cree.";
  for (const char* box : {s.box, s.extreme}) {
    SCOPED_TRACE(box);
    const auto start = embedded::memory_stats();
    embedded::destroy(patch::try_create(box));
    const long made = embedded::memory_stats().allocations - start.allocations;
    ASSERT_GE(made, 2);  // the record and its tables at least
    for (long k = 0; k < made; ++k) {
      SCOPED_TRACE(k);
      const auto before = embedded::memory_stats();
      patch::clear_console();
      embedded::memory_fail_after(k);
      EXPECT_EQ(patch::try_create(box), nullptr);
      embedded::memory_fail_after(-1);
      if (box == s.box)
        EXPECT_THAT(patch::error_texts(), ElementsAre(refused));
      else
        EXPECT_THAT(patch::error_texts(), Contains(refused).Times(1));
      const auto after = embedded::memory_stats();
      EXPECT_EQ(after.failed, before.failed + 1);
      EXPECT_EQ(after.live_blocks, before.live_blocks);
      EXPECT_EQ(after.live_bytes, before.live_bytes);
      EXPECT_EQ(after.bad_frees, before.bad_frees);
    }
    Box still(box);
    set_up(still, s, false);
    still.run(1024);
    expect_finite(still);
  }
}

// One object taken through chain after chain: every compilation with its
// own connections, chain, block size and rate gives the output of a new
// object compiled that way from the start, once the glides have settled.
TEST_P(HostFaults, RecompiledChainsBehaveAsFreshOnes) {
  const Subject& s = GetParam();
  struct Stage {
    Chain chain;
    int block;
    double rate;
    bool positions;
    bool in_place;
  };
  const Stage stages[] = {{Chain::Bits64, 64, 44100, false, false}, {Chain::Bits32, 32, 96000, true, false},
                          {Chain::Bits64, 7, 22050, true, true},    {Chain::Bits32, 256, 48000, false, true},
                          {Chain::Bits64, 1, 8000, false, false}};
  Box box(s.box, 44100);
  set_up(box, s, false);
  for (const Stage& st : stages) {
    SCOPED_TRACE(testing::Message() << st.rate << " Hz, block " << st.block);
    for (const auto& [inlet, v] : s.positions)
      if (st.positions) box.connect(inlet, v);
      else box.disconnect(inlet);
    embedded::set_sample_rate(st.rate);
    box.chain(st.chain).block(st.block).in_place(st.in_place);
    // Beyond a 10 ms glide, in whole blocks of every stage so that a fresh
    // object can be run to the same sample.
    box.run(1792 * static_cast<long>(std::ceil(st.rate * 0.05 / 1792)));
    expect_finite(box);

    Box fresh(s.box, st.rate);
    set_up(fresh, s, st.positions);
    fresh.chain(st.chain).block(st.block).in_place(st.in_place);
    // Both at the same position in time, for the sources and the signals.
    fresh.run(box.runtime().position());
    expect_same(tail(box, 64), tail(fresh, 64));
  }
}

// Disabled and enabled between blocks while the source moves: enabled
// blocks stay finite, and once the glide has had its time the gains are
// those of an object never disabled.
TEST_P(HostFaults, DisabledAndEnabledBetweenBlocks) {
  const Subject& s = GetParam();
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    Box box(s.box), steady(s.box);
    for (Box* b : {&box, &steady}) {
      set_up(*b, s, false);
      b->chain(chain);
    }
    for (int i = 0; i < 40; ++i) {
      if (i == 10)
        for (Box* b : {&box, &steady}) b->send(s.move);
      box.disabled(i % 3 == 1);
      box.run(64);
      steady.run(64);
    }
    box.disabled(false);
    box.run(4096);
    steady.run(4096);
    expect_finite(box);
    expect_same(tail(box, 64), tail(steady, 64));
  }
}

// The host may free an object at any point of its life, and objects of the
// same class in any order: nothing leaks, and the survivors go on as if
// alone.
TEST_P(HostFaults, FreedAtAnyPointAndInAnyOrder) {
  const Subject& s = GetParam();
  using Step = std::function<void(Box&)>;
  const std::pair<const char*, Step> lives[] = {
      {"never compiled", [&](Box& b) { set_up(b, s, false); }},
      {"compiled, never run", [&](Box& b) { set_up(b, s, true); b.compile(); }},
      {"after blocks", [&](Box& b) { set_up(b, s, true); b.run(256); }},
      {"while disabled", [&](Box& b) { set_up(b, s, false); b.run(128); b.disabled(true); b.run(64); }},
      {"recompiled, not run again",
       [&](Box& b) { set_up(b, s, false); b.run(128); b.chain(Chain::Bits32).block(16).compile(); }},
  };
  for (const auto& [name, life] : lives) {
    SCOPED_TRACE(name);
    const auto before = embedded::memory_stats();
    {
      Box box(s.box);
      life(box);
    }
    const auto after = embedded::memory_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.bad_frees, before.bad_frees);
  }
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first freed first" : "last freed first");
    const auto before = embedded::memory_stats();
    {
      auto a = std::make_unique<Box>(s.box);
      auto b = std::make_unique<Box>(s.box);
      Box alone(s.box);
      for (Box* x : {a.get(), b.get(), &alone}) set_up(*x, s, false);
      a->run(256);
      b->run(256);
      alone.run(256);
      (first_goes_first ? a : b).reset();
      Box& survivor = first_goes_first ? *b : *a;
      survivor.run(2048);
      alone.run(2048);
      expect_same(tail(survivor, 256), tail(alone, 256));
    }
    EXPECT_EQ(embedded::memory_stats().live_blocks, before.live_blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, HostFaults, testing::ValuesIn(kSubjects),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
