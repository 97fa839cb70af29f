// The adapter in a host of the test's own: whatever blocks the host runs
// (1 to 8192 and longer, changing from block to block) and at any rate, a
// plug-in gives the samples of its box run one sample a block with the
// messages that its control changes stand for, delivered before the
// sample where each change lands.
#include "tests/lv2/lv2_host.h"
#include "tests/support/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using embedded::Chain;

struct Change {
  bool mid;  // false: before the first block; true: at the boundary chosen below
  const char* symbol;
  float value;
};
struct Message {
  bool mid;
  int inlet;
  const char* text;
};
struct Case {
  const char* uri;
  const char* box;
  double rate;
  std::vector<uint32_t> blocks;  // cycled
  std::vector<Change> changes;
  std::vector<Message> messages;  // what the changes give the box
  Chain chain = Chain::Bits32;    // the box's, which the "chain" control picks
};

const Case kCases[] = {
    {"urn:norvakit:orvel-8", "orvel~ 8", 48000, {1, 7, 64, 8192, 9000, 3, 500},
     {{false, "type", 0}, {false, "angle", 30}, {true, "angle", 200}},
     {{false, 0, "change_type p"}, {false, 1, "1."}, {false, 2, "30."}, {true, 2, "200."}}},
    {"urn:norvakit:halmo-5", "halmo~ 5", 44100, {64},
     {{true, "x", 0.5f}, {true, "speakers", 3}},
     {{true, 1, "0.5"}, {true, 0, "set_nb_hp 3"}}},
    {"urn:norvakit:octel", "octel~", 96000, {128, 1, 8192},
     {{true, "z", 0.5f}, {true, "offset", 1}}, {{true, 3, "0.5"}, {true, 0, "set_offset 1."}}},
    {"urn:norvakit:poly.halmo-4x8", "poly.halmo~ 4 8", 22050, {33, 257},
     {{false, "y_3", -1}, {true, "x_1", -1}, {true, "offset", 2}},
     {{false, 0, "list 3 0. -1."}, {true, 0, "list 1 -1. 1."}, {true, 0, "set_offset 2."}}},
    {"urn:norvakit:poly.orvel-8x16", "poly.orvel~ 8 16", 48000, {1, 64, 8192, 5, 300},
     {{false, "chain", 64}, {false, "x_2", 2}, {true, "y_8", -3}, {true, "disc", 0.2f}},
     {{false, 0, "list 2 2. 1."}, {true, 0, "list 8 0. -3."}, {true, 0, "set_disc 0.2"}}, Chain::Bits64},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.uri; }

constexpr long kSamples = 20000;

std::vector<float> noise(uint32_t seed) {
  std::vector<float> out(kSamples);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return out;
}

class Blocks : public ::testing::TestWithParam<Case> {};

TEST_P(Blocks, GiveTheSamplesOfTheBoxAndItsMessages) {
  const Case& c = GetParam();
  lv2test::Host host(NORVAKIT_LV2_BUNDLE, c.uri, c.rate);
  std::vector<int> sources, speakers;
  for (std::size_t i = 0; i < host.layout().ports.size(); ++i) {
    const auto kind = host.layout().ports[i].kind;
    if (kind == norvakit::lv2::Port::AudioIn) sources.push_back(host.layout().ports[i].inlet);
    if (kind == norvakit::lv2::Port::AudioOut) speakers.push_back(int(i));
  }
  std::vector<std::vector<float>> input;
  for (std::size_t s = 0; s < sources.size(); ++s) input.push_back(noise(uint32_t(s + 1)));

  // The boundary of the host's blocks nearest past 3000 samples.
  long mid = 0;
  for (std::size_t b = 0; mid < 3000; ++b) mid += c.blocks[b % c.blocks.size()];

  std::vector<std::vector<float>> got(speakers.size());
  std::vector<std::vector<float>> in_blocks(sources.size());
  long at = 0;
  for (std::size_t b = 0; at < kSamples; ++b) {
    const uint32_t n = uint32_t(std::min<long>(c.blocks[b % c.blocks.size()], kSamples - at));
    for (const Change& ch : c.changes)
      if ((ch.mid ? mid : 0) == at) host.set(ch.symbol, ch.value);
    for (std::size_t s = 0; s < sources.size(); ++s) {
      in_blocks[s].assign(input[s].begin() + at, input[s].begin() + at + n);
      host.connect(host.layout().ports[s].symbol, in_blocks[s].data());
    }
    std::vector<std::vector<float>> out(speakers.size(), std::vector<float>(n));
    for (std::size_t k = 0; k < speakers.size(); ++k)
      host.connect(host.layout().ports[std::size_t(speakers[k])].symbol, out[k].data());
    host.run(n);
    for (std::size_t k = 0; k < speakers.size(); ++k) got[k].insert(got[k].end(), out[k].begin(), out[k].end());
    at += n;
  }

  patch::Box box(c.box, c.rate);
  box.block(1).chain(c.chain);
  for (std::size_t s = 0; s < sources.size(); ++s)
    box.connect(sources[s], embedded::samples(std::vector<double>(input[s].begin(), input[s].end())));
  for (const Message& m : c.messages)
    box.runtime().schedule(m.mid ? mid : 0, m.inlet, embedded::parse_message(m.text));
  box.run(kSamples);
  double loudest = 0;
  for (int k = 0; k < box.outlets(); ++k)
    for (double v : box.out(k)) loudest = std::max(loudest, std::abs(v));
  ASSERT_GT(loudest, 0.1) << "the box is silent: the comparison would prove nothing";
  for (std::size_t k = 0; k < speakers.size(); ++k)
    for (long i = 0; i < kSamples; ++i)
      ASSERT_EQ(got[k][std::size_t(i)], static_cast<float>(box.out(int(k))[std::size_t(i)]))
          << "speaker " << k + 1 << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Plugins, Blocks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return patch::name_of(info.param.box); });

}  // namespace

namespace {

// CV ports feed the position inlets as signals: with the position signals
// on, the box with the same signals on its inlets; left off (the default),
// the box with its signals muted.
TEST(Signals, CvPortsAreThePositionInlets) {
  for (const bool muted : {false, true})
  for (const Chain chain : {Chain::Bits64, Chain::Bits32}) {
    SCOPED_TRACE(muted ? "muted" : "signals on");
    SCOPED_TRACE(chain == Chain::Bits32 ? "32-bit chain" : "64-bit chain");
    const long n = 4096;
    lv2test::Host host(NORVAKIT_LV2_BUNDLE, "urn:norvakit:orvel-8", 48000, true);
    std::vector<float> source = noise(7), x(n), y(n);
    for (long i = 0; i < n; ++i) {
      x[std::size_t(i)] = std::cos(float(i) * 0.003f) * 0.8f;
      y[std::size_t(i)] = std::sin(float(i) * 0.003f) * 0.8f;
    }
    host.set("mute_signals", muted ? 1.0f : 0.0f);
    host.set("chain", chain == Chain::Bits32 ? 32.0f : 64.0f);
    host.connect("source", source.data());
    host.connect("x_signal", x.data());
    host.connect("y_signal", y.data());
    std::vector<std::vector<float>> out(8, std::vector<float>(n));
    for (int k = 0; k < 8; ++k) host.connect("speaker_" + std::to_string(k + 1), out[std::size_t(k)].data());
    host.run(uint32_t(n));

    patch::Box box("orvel~ 8", 48000);
    box.block(int(n)).chain(chain);
    box.connect(0, embedded::samples(std::vector<double>(source.begin(), source.begin() + n)));
    box.connect(1, embedded::samples(std::vector<double>(x.begin(), x.end())));
    box.connect(2, embedded::samples(std::vector<double>(y.begin(), y.end())));
    box.send(muted ? "mute_sig 1" : "mute_sig 0");
    box.run(n);
    for (int k = 0; k < 8; ++k)
      for (long i = 0; i < n; ++i)
        ASSERT_EQ(out[std::size_t(k)][std::size_t(i)], static_cast<float>(box.out(k)[std::size_t(i)]))
            << "speaker " << k + 1 << ", sample " << i;
  }
}

// A host may give an inlet and an outlet one buffer (in place), and keep
// its buffers from block to block: the plug-in reads its source before it
// writes there, and gives what it gives on buffers of their own.
TEST(Buffers, InPlaceGivesWhatSeparateBuffersGive) {
  const struct {
    const char* uri;
    const char* source;
  } kShared[] = {{"urn:norvakit:orvel-8", "source"}, {"urn:norvakit:poly.orvel-4x8", "source_1"}};
  const std::vector<uint32_t> blocks = {64, 64, 7, 7, 9000, 64, 1};
  for (const auto& c : kShared)
    for (const float bits : {32.0f, 64.0f}) {
      SCOPED_TRACE(std::string(c.uri) + (bits == 32 ? ", 32-bit chain" : ", 64-bit chain"));
      lv2test::Host apart(NORVAKIT_LV2_BUNDLE, c.uri, 48000, false, 9000);
      lv2test::Host shared(NORVAKIT_LV2_BUNDLE, c.uri, 48000, false, 9000);
      for (lv2test::Host* host : {&apart, &shared}) host->set("chain", bits);
      const std::vector<float> input = noise(11);
      shared.connect(c.source, shared.buffer("speaker_1"));
      long at = 0;
      float loudest = 0;
      for (uint32_t n : blocks) {
        std::copy_n(input.begin() + at % 8000, n, apart.buffer(c.source));
        std::copy_n(input.begin() + at % 8000, n, shared.buffer("speaker_1"));
        apart.run(n);
        shared.run(n);
        for (int k = 1; k <= 8; ++k) {
          const std::string speaker = "speaker_" + std::to_string(k);
          for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(shared.buffer(speaker)[i], apart.buffer(speaker)[i]) << speaker << ", sample " << at + i;
            loudest = std::max(loudest, std::abs(apart.buffer(speaker)[i]));
          }
        }
        at += n;
      }
      EXPECT_GT(loudest, 0.1f) << "silent: the comparison would prove nothing";
    }
}

}  // namespace

namespace {

constexpr const char* kLayout = "urn:norvakit:layout";

// orvel~ 8 fed 1.0 for a block: each outlet's samples are its gains. The
// same in the box that received `message` first (none: the default ring).
std::vector<std::vector<float>> run_plugin(lv2test::Host& host, long n = 1024) {
  std::vector<float> one(std::size_t(n), 1.0f);
  host.connect("source", one.data());
  std::vector<std::vector<float>> out(8, std::vector<float>(std::size_t(n)));
  for (int k = 0; k < 8; ++k) host.connect("speaker_" + std::to_string(k + 1), out[std::size_t(k)].data());
  host.run(uint32_t(n));
  return out;
}

std::vector<std::vector<float>> run_box(const char* message, long n = 1024) {
  patch::Box box("orvel~ 8", 48000);
  box.block(int(n)).connect(0, 1.0).send("mute_sig 1");
  if (message) box.send(message);
  box.run(n);
  std::vector<std::vector<float>> out(8);
  for (int k = 0; k < 8; ++k)
    for (double v : box.out(k)) out[std::size_t(k)].push_back(static_cast<float>(v));
  return out;
}

bool logged(const lv2test::Host& host, const std::string& text) {
  for (const std::string& line : host.log())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

struct SetCase {
  const char* property;
  const char* type;
  const char* text;
  const char* refusal;  // nullptr: the object takes it as its own message
};

// patch:Set on the atom port gives the object the placement message; any
// other atom is refused with a log line and changes nothing.
TEST(Layouts, PatchSetIsThePlacementMessage) {
  const SetCase cases[] = {
      {kLayout, LV2_ATOM__String, "ra_setpos 1 100 1 150 1 200 1 250 1 300 1 350 1 40 0.5 80", nullptr},
      {kLayout, LV2_ATOM__String, "xy_setpos 1 0 0 1", nullptr},
      {kLayout, LV2_ATOM__String, "set_nb_hp 3", "not a placement message"},
      {kLayout, LV2_ATOM__String, "a_setpos 10 foo 30", "numbers only"},
      {kLayout, LV2_ATOM__String, "a_setpos", "1 to 128 numbers"},
      {kLayout, LV2_ATOM__Int, "7", "is a string"},
      {"urn:norvakit:speakers", LV2_ATOM__String, "a_setpos 10 20", "a property other than"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.text);
    lv2test::Host host(NORVAKIT_LV2_BUNDLE, "urn:norvakit:orvel-8", 48000);
    host.patch_set(c.property, c.type, c.text);
    EXPECT_EQ(run_plugin(host), run_box(c.refusal ? nullptr : c.text));
    if (c.refusal) {
      EXPECT_TRUE(logged(host, c.refusal));
    } else {
      EXPECT_FALSE(logged(host, "refused"));
      EXPECT_NE(run_box(c.text), run_box(nullptr));
    }
  }
}

// A host may place the atom sequence only 4-byte aligned: its events are
// read all the same (the sanitizers' build sees any access that the
// address does not allow).
TEST(Layouts, ASequenceAtAnyAddressIsRead) {
  const char* layout = "a_setpos 80 130 170 230 280 320 10 50";
  lv2test::Host host(NORVAKIT_LV2_BUNDLE, "urn:norvakit:orvel-8", 48000);
  host.patch_set(kLayout, LV2_ATOM__String, layout, true);
  EXPECT_EQ(run_plugin(host), run_box(layout));
}

// The state keeps the last layout and the count it was made on; a new
// instance restored from it sounds as the first; a ring reset by the
// loudspeaker count leaves no layout to save.
TEST(Layouts, StateKeepsTheLayout) {
  const char* layout = "a_setpos 80 130 170 230 280 320 10 50";
  lv2test::Host::State saved;
  {
    lv2test::Host first(NORVAKIT_LV2_BUNDLE, "urn:norvakit:orvel-8", 48000);
    first.patch_set(kLayout, LV2_ATOM__String, layout);
    run_plugin(first);
    saved = first.save();
    EXPECT_EQ(saved.size(), 2u);  // the layout and the count
  }
  lv2test::Host second(NORVAKIT_LV2_BUNDLE, "urn:norvakit:orvel-8", 48000);
  second.restore(saved);
  EXPECT_EQ(run_plugin(second), run_box(layout));
  EXPECT_NE(run_box(layout), run_box(nullptr));
  second.set("speakers", 6);
  run_plugin(second);
  EXPECT_TRUE(second.save().empty());
}

}  // namespace

namespace {

// The interpolation time is a creation argument: a change makes the object
// again, told what the old one was told. From the block where it takes the
// old one's place, the plug-in gives what a box created with that time
// gives after the same messages, in the order the plug-in received them.
struct TimeCase {
  const char* uri;
  const char* box;  // created with the new time
  std::vector<Change> changes;  // mid: with the time, at the same boundary
  const char* layout;           // a patch:Set before, or nullptr
  int ms;
  bool deferred;  // the host's worker runs between blocks, not at once
  std::vector<Message> messages;  // what the box gets at its first sample
  Chain chain = Chain::Bits32;    // the box's, which the "chain" control picks
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.uri; }

const TimeCase kTimeCases[] = {
    {"urn:norvakit:orvel-8", "orvel~ 8 c 0.5 25",
     {{false, "chain", 64}, {false, "type", 0}, {false, "angle", 30}, {false, "disc", 0.25f}, {true, "angle", 100}},
     "a_setpos 80 130 170 230 280 320 10 50", 25, false,
     {{false, 0, "mute_sig 1"}, {false, 0, "change_type p"}, {false, 1, "1."}, {false, 2, "30."},
      {false, 0, "set_disc 0.25"}, {false, 0, "a_setpos 80 130 170 230 280 320 10 50"}, {false, 2, "100."}},
     Chain::Bits64},
    {"urn:norvakit:halmo-5", "halmo~ 5 c 0.3 0", {{false, "x", 0.5f}, {false, "speakers", 3}}, nullptr, 0, true,
     {{false, 0, "mute_sig 1"}, {false, 1, "0.5"}, {false, 0, "set_nb_hp 3"}}},
    {"urn:norvakit:poly.halmo-4x8", "poly.halmo~ 4 8 c 0.3 50",
     {{false, "x_1", -1}, {false, "offset", 2}, {true, "y_3", -1}}, nullptr, 50, false,
     {{false, 0, "list 1 -1. 1."}, {false, 0, "set_offset 2."}, {false, 0, "list 3 0. -1."}}},
};

class Time : public ::testing::TestWithParam<TimeCase> {};

TEST_P(Time, AChangeMakesTheObjectAgainWithEverythingItWasTold) {
  const TimeCase& c = GetParam();
  constexpr long kBlock = 64, kChange = 3200, kLength = 12800;
  lv2test::Host host(NORVAKIT_LV2_BUNDLE, c.uri, 48000);
  if (c.deferred) host.defer_work();
  std::vector<int> sources, speakers;
  for (std::size_t i = 0; i < host.layout().ports.size(); ++i) {
    const auto& port = host.layout().ports[i];
    if (port.kind == norvakit::lv2::Port::AudioIn) sources.push_back(int(i));
    if (port.kind == norvakit::lv2::Port::AudioOut) speakers.push_back(int(i));
  }
  std::vector<std::vector<float>> input;
  for (std::size_t s = 0; s < sources.size(); ++s) input.push_back(noise(uint32_t(s + 3)));
  std::vector<std::vector<float>> got(speakers.size());
  for (const Change& ch : c.changes)
    if (!ch.mid) host.set(ch.symbol, ch.value);
  if (c.layout) host.patch_set(kLayout, LV2_ATOM__String, c.layout);
  for (long at = 0; at < kLength; at += kBlock) {
    if (at == kChange) {
      host.set("interpolation", float(c.ms));
      for (const Change& ch : c.changes)
        if (ch.mid) host.set(ch.symbol, ch.value);
    }
    for (std::size_t s = 0; s < sources.size(); ++s)
      host.connect(host.layout().ports[std::size_t(sources[s])].symbol, input[s].data() + at);
    std::vector<std::vector<float>> out(speakers.size(), std::vector<float>(kBlock));
    for (std::size_t k = 0; k < speakers.size(); ++k)
      host.connect(host.layout().ports[std::size_t(speakers[k])].symbol, out[k].data());
    host.run(uint32_t(kBlock));
    host.work_pending();
    for (std::size_t k = 0; k < speakers.size(); ++k) got[k].insert(got[k].end(), out[k].begin(), out[k].end());
  }
  // A worker that runs between blocks makes the object after the block of
  // the change; it runs from the next.
  const long from = kChange + (c.deferred ? kBlock : 0);

  auto box_output = [&](const std::string& text) {
    patch::Box box(text, 48000);
    box.block(int(kBlock)).chain(c.chain);
    for (std::size_t s = 0; s < sources.size(); ++s)
      box.connect(host.layout().ports[std::size_t(sources[s])].inlet,
                  embedded::samples(std::vector<double>(input[s].begin() + from, input[s].begin() + kLength)));
    for (const Message& m : c.messages) box.send(m.text, m.inlet);
    box.run(kLength - from);
    std::vector<std::vector<float>> out(speakers.size());
    for (std::size_t k = 0; k < speakers.size(); ++k)
      for (double v : box.out(int(k))) out[k].push_back(static_cast<float>(v));
    return out;
  };
  const auto expected = box_output(c.box);
  const auto with_old_time = box_output(norvakit::lv2::find_variant(c.uri)->box);
  EXPECT_NE(expected, with_old_time) << "the time makes no difference: the comparison would prove nothing";
  for (std::size_t k = 0; k < speakers.size(); ++k)
    for (long i = 0; i < kLength - from; ++i)
      ASSERT_EQ(got[k][std::size_t(from + i)], expected[k][std::size_t(i)]) << "speaker " << k + 1 << ", sample " << i;
  EXPECT_FALSE(logged(host, "refused"));
}

INSTANTIATE_TEST_SUITE_P(Plugins, Time, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return patch::name_of(info.param.box); });

}  // namespace
