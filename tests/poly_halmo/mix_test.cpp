// poly.halmo~'s audio on both chains: the mix over connected sources, and
// what every plug-in of the family owes its host (silence, block size,
// buffer layout, disabled flag, finite outlets).
#include "poly.halmo~/polyHalmo.h"
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <memory>

using patch::Box;
using patch::Chain;
using testing::Each;

namespace {

using Outlets = std::vector<std::vector<double>>;

embedded::Source tone(double step, double amplitude) {
  return [=](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = amplitude * std::sin(step * static_cast<double>(at + i));
  };
}

Outlets outlets(const Box& box, std::size_t from = 0) {
  Outlets out;
  for (int k = 0; k < box.outlets(); ++k) out.emplace_back(box.out(k).begin() + static_cast<long>(from), box.out(k).end());
  return out;
}

const char* const kLists[3] = {"0.3 0.8", "-1 0.2", "0.5 -0.5"};

embedded::Source signal_of(int j) { return tone(0.01 * j, 0.3 * j); }

class PolyHalmoAudio : public testing::TestWithParam<Chain> {
 protected:
  Chain chain() const { return GetParam(); }

  // Source j of the mixes below, alone in an object of its own: its outlets
  // are its engine's frames.
  std::unique_ptr<Box> alone(int j) {
    auto box = std::make_unique<Box>("poly.halmo~ 1 4");
    box->send(embedded::parse_message(std::string("list 1 ") + kLists[j - 1]));
    box->chain(chain()).connect(1, signal_of(j));
    return box;
  }

  // Sample s of every outlet as the perform routine forms it: the frames
  // (part p's sample from[p] + s) summed in source order in the chain's
  // precision, then times 1/count.
  Outlets mix(const std::vector<std::pair<const Box*, std::size_t>>& parts, std::size_t n) const {
    const double divisor = 1.0 / static_cast<double>(parts.size());
    Outlets out(4, std::vector<double>(n));
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t s = 0; s < n; ++s) {
        double sum64 = 0.0;
        float sum32 = 0.0f;
        for (const auto& [box, from] : parts) {
          const double v = box->out(static_cast<int>(k))[from + s];
          sum64 += v;
          sum32 += static_cast<float>(v);
        }
        out[k][s] = chain() == Chain::Bits64 ? sum64 * divisor
                                             : static_cast<float>(static_cast<double>(sum32) * divisor);
      }
    return out;
  }

  // Three sources moved by their lists, all connected, on this chain.
  std::unique_ptr<Box> three_sources(const char* box_text = "poly.halmo~ 3 4") {
    auto box = std::make_unique<Box>(box_text);
    for (int j = 1; j <= 3; ++j) box->send(embedded::parse_message("list " + std::to_string(j) + " " + kLists[j - 1]));
    box->chain(chain());
    for (int j = 1; j <= 3; ++j) box->connect(j, signal_of(j));
    return box;
  }
};

TEST_P(PolyHalmoAudio, EachOutletIsTheSumOverConnectedSourcesDividedByTheirCount) {
  Box box("poly.halmo~ 3 4");
  for (int j = 1; j <= 3; ++j) box.send(embedded::parse_message("list " + std::to_string(j) + " " + kLists[j - 1]));
  auto one = alone(1), two = alone(2), three = alone(3);
  // Sources 1 and 3, and a signal on inlet 0, which counts for nothing.
  box.chain(chain()).connect(0, tone(0.2, 5.0)).connect(1, signal_of(1)).connect(3, signal_of(3));
  box.run(512);
  one->run(512);
  three->run(512);
  two->disconnect(1).run(512);
  EXPECT_EQ(outlets(box), mix({{one.get(), 0}, {three.get(), 0}}, 512));
  // Source 2 counts from the next compilation on; its engine, not called
  // until then, starts its fade-in there.
  box.connect(2, signal_of(2));
  box.run(512);
  one->run(512);
  three->run(512);
  two->connect(1, signal_of(2)).run(512);
  EXPECT_EQ(outlets(box, 512), mix({{one.get(), 512}, {two.get(), 512}, {three.get(), 512}}, 512));
}

TEST_P(PolyHalmoAudio, NoConnectedSourceGivesSilence) {
  auto box = three_sources();
  for (int j = 1; j <= 3; ++j) box->disconnect(j);
  box->connect(0, 1.0).run(256);
  for (const auto& o : outlets(*box)) EXPECT_THAT(o, Each(0.0));
}

TEST_P(PolyHalmoAudio, SilenceInGivesSilenceOut) {
  auto box = three_sources();
  for (int j = 1; j <= 3; ++j) box->connect(j, 0.0);
  box->run(1024);
  for (const auto& o : outlets(*box)) EXPECT_THAT(o, Each(0.0));
}

TEST_P(PolyHalmoAudio, BlockSizeDoesNotChangeTheOutput) {
  auto reference = three_sources();
  reference->block(64).run(1024);
  for (int block : {1, 7, 31, 33, 100, 256}) {
    SCOPED_TRACE(block);
    auto box = three_sources();
    box->block(block).run(1024);
    Outlets got = outlets(*box);
    for (auto& o : got) o.resize(1024);
    EXPECT_EQ(got, outlets(*reference));
  }
}

TEST_P(PolyHalmoAudio, OutletsNeverShareInletMemory) {
  auto separate = three_sources(), shared = three_sources();
  separate->run(512);
  shared->in_place(true).run(512);
  EXPECT_EQ(outlets(*shared), outlets(*separate));
  for (int k = 0; k < shared->outlets(); ++k)
    for (int i = 0; i < shared->inlets(); ++i)
      EXPECT_NE(shared->runtime().outlet_memory(k), shared->runtime().inlet_memory(i));
}

TEST_P(PolyHalmoAudio, DisabledObjectLeavesItsOutletsAsTheyWere) {
  auto box = three_sources();
  box->run(64);
  std::vector<double> before;
  for (int k = 0; k < 4; ++k) before.push_back(box->runtime().outlet(k, 17));
  box->disabled(true).run(64);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(box->runtime().outlet(k, 17), before[static_cast<std::size_t>(k)]);
  box->disabled(false).run(64);
  bool moved = false;
  for (int k = 0; k < 4; ++k) moved |= box->runtime().outlet(k, 17) != before[static_cast<std::size_t>(k)];
  EXPECT_TRUE(moved);
}

TEST_P(PolyHalmoAudio, ExtremeSettingsKeepOutletsFinite) {
  auto box = three_sources("poly.halmo~ 3 8 c 0.0000011");
  box->send("list 1 0 0").send("list 2 3e38 -3e38").send("list 3 1e-30 1e30");
  box->run(1024);
  box->send("change_type p").send("list 2 3e38 1e30").send("set_nb_hp 2").send("set_offset 3e38");
  box->run(1024);
  for (const auto& o : outlets(*box))
    for (double v : o) ASSERT_TRUE(std::isfinite(v));
}

// The frame an engine leaves is formed when read, from what the latest
// block that ran it left. With one source the mix divides by one, so that
// frame is the outlets' last sample (single precision on the 32-bit chain);
// a block that does not run the engine leaves it as it was.
TEST_P(PolyHalmoAudio, EachEngineFrameIsWhatItsLatestBlockLeft) {
  Box box("poly.halmo~ 1 4 c 0.3 5");  // a glide of 220 samples
  box.send("list 1 0.3 0.8");
  box.chain(chain()).connect(1, signal_of(1));
  auto* x = reinterpret_cast<t_polyHalmo*>(box.instance().object);
  auto frame = [&] {
    const double* f = polyHalmo_trame(x, 0);
    return std::vector<double>(f, f + 4);
  };
  auto expect_last_sample = [&](const char* block) {
    SCOPED_TRACE(block);
    const std::vector<double> f = frame();
    for (int k = 0; k < 4; ++k) {
      const double want = chain() == Chain::Bits64 ? f[k] : static_cast<float>(f[k]);
      EXPECT_EQ(box.out(k).back(), want) << "loudspeaker " << k;
    }
    EXPECT_NE(f[0], 0.0);
  };
  box.run(64);
  expect_last_sample("gliding");
  box.run(448);
  expect_last_sample("landing");
  box.run(64);
  expect_last_sample("settled");
  box.block(7).run(21);
  expect_last_sample("blocks of 7");
  box.send("set_nb_hp 3").run(21);
  expect_last_sample("gliding on 3 of 4");
  EXPECT_EQ(frame()[3], 0.0);
  const std::vector<double> before = frame();
  box.disabled(true).run(21);
  EXPECT_EQ(frame(), before) << "disabled";
  box.disabled(false).disconnect(1).run(21);
  EXPECT_EQ(frame(), before) << "not connected";
  box.connect(1, signal_of(1)).block(64).run(512);
  expect_last_sample("connected again, settled on 3");
}

INSTANTIATE_TEST_SUITE_P(Chains, PolyHalmoAudio, testing::Values(Chain::Bits64, Chain::Bits32),
                         [](const auto& info) { return info.param == Chain::Bits64 ? "64" : "32"; });

}  // namespace
