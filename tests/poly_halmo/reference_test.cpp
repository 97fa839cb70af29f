// poly.halmo~'s perform routines against a plain reference, bit for bit.
#include "poly.halmo~/kt_halmo.h"
#include "poly.halmo~/loi.h"
#include "poly.halmo~/polyHalmo.h"
#include "tests/support/reference.h"

#include <algorithm>

using patch::Box;
using reference::Block;

namespace {

// The glide state of one engine, copied out of it.
struct Engine {
  int n;
  std::vector<float> g, target, step;
};

std::vector<Engine> copy_engines(const t_polyHalmo& x) {
  std::vector<Engine> r;
  for (int j = 0; j < x.nb_sources; ++j) {
    const kt_halmo& e = *x.sources[j];
    const int n = std::clamp(e.m_nbLoudSpeaker, 2, e.m_nbLoudSpeakerMax);
    r.push_back({n, std::vector<float>(e.m_gain, e.m_gain + n), std::vector<float>(e.m_gainTarget, e.m_gainTarget + n),
                 std::vector<float>(e.m_step, e.m_step + n)});
  }
  return r;
}

// One block as the plug-in defines it: per sample, each connected source's
// frame (every active gain one step on, times the sample; zeros from the
// active count up) added to the accumulator in source order, then each
// entry times the mix gain. A is the accumulator's type: the 32-bit chain
// rounds each frame entry to single precision before adding it.
template <class S>
void perform(const t_polyHalmo& x, std::vector<Engine>& engines, const std::vector<std::vector<S>>& in,
             std::vector<std::vector<S>>& out, int frames) {
  const int m = x.nb_sorties;
  for (int s = 0; s < frames; ++s) {
    std::vector<S> acc(static_cast<std::size_t>(m), S(0));
    for (int j = 0; j < x.nb_sources; ++j) {
      if (!x.entree_connectee[j + 1]) continue;
      Engine& e = engines[j];
      for (int i = 0; i < m; ++i) {
        double frame = 0.0;
        if (i < e.n) {
          float& c = e.g[i];
          const float p = e.step[i];
          if (c != e.target[i]) c = std::fabs(p) < std::fabs(e.target[i] - c) && c + p != c ? c + p : e.target[i];
          frame = double(c) * double(in[j + 1][s]);
        }
        acc[i] += S(frame);
      }
    }
    for (int k = 0; k < m; ++k) out[k][s] = S(double(acc[k]) * x.gain_mix);
  }
}

// Runs the box's next block and checks it, outlets and current gains,
// against the plain loop on a copy of the engines taken just before.
void check_mix_block(Box& box, const std::vector<embedded::Source>& sources, const reference::Setup& setup, int m,
                     const std::string& where) {
  const long start = box.runtime().position();
  const auto& x = *reinterpret_cast<const t_polyHalmo*>(box.instance().object);
  std::vector<Engine> engines = copy_engines(x);
  const Block in = reference::inlet_block(sources, start, setup.block, setup.chain);
  const Block expected = reference::on_chain(setup.chain, in, m, setup.block, [&](auto, const auto& i, auto& o) {
    perform(x, engines, i, o, setup.block);
  });
  reference::compare_block(box, expected, setup.block, where);
  const std::vector<Engine> after = copy_engines(x);
  for (int j = 0; j < x.nb_sources; ++j)
    EXPECT_TRUE(reference::same_bits(after[j].g.data(), engines[j].g.data(), engines[j].n))
        << "source " << j + 1 << " " << where;
}

// Moves about half the sources, each to a position of its own for block b.
void move_sources(Box& box, int ns, uint64_t seed, int b) {
  for (int j = 1; j <= ns; ++j) {
    const double u = reference::uniform(seed * 13 + j, b);
    if (u < 0.5)
      box.send("list " + std::to_string(j) + " " + std::to_string(4 * reference::uniform(seed + 2 * j, b) - 2) +
               " " + std::to_string(4 * reference::uniform(seed + 2 * j + 1, b) - 2));
  }
}

void check(int ns, int m, const reference::Setup& setup, uint64_t seed) {
  Box box("poly.halmo~ " + std::to_string(ns) + " " + std::to_string(m) + " c 0.3 2");
  box.chain(setup.chain).block(setup.block).in_place(setup.shared);
  std::vector<embedded::Source> sources(static_cast<std::size_t>(ns + 1));
  for (int j = 1; j <= ns; ++j)
    if ((seed + j) % 5) sources[j] = reference::random_signal(seed * 71 + j, -1, 1);
  for (int j = 1; j <= ns; ++j)
    if (sources[j]) box.connect(j, sources[j]);
  box.compile();
  for (int b = 0; b < 8; ++b) {
    move_sources(box, ns, seed, b);
    if (reference::uniform(seed, b) > 0.9) box.send("set_nb_hp " + std::to_string(2 + b % (m - 1)));
    check_mix_block(box, sources, setup, m, "block " + std::to_string(b));
  }
}

TEST(PolyHalmoReference, SourcesAndRingSizesOnBothChainsMatchThePlainLoopBitForBit) {
  patch::use_build_modules();
  uint64_t seed = 1;
  for (int ns : {1, 2, 5, 8, 64})
    for (int m = 2; m <= kt_halmo::Nmax; m += (ns > 8 ? 9 : 1), ++seed)
      for (const reference::Setup& setup : reference::common_setups(m + ns)) {
        SCOPED_TRACE("poly.halmo~ " + std::to_string(ns) + " " + std::to_string(m) + ", " + reference::name(setup));
        check(ns, m, setup, seed);
        if (HasFailure()) return;
      }
}

// One box through changing chains, connections and block sizes: what the
// perform routines keep of each engine from one block to the next must
// follow every move, on the chain it was found on, and a source that comes
// back after a pause. Some moves repeat the position the source is at.
TEST(PolyHalmoReference, ChainsAndConnectionsChangingBetweenBlocksMatchThePlainLoopBitForBit) {
  patch::use_build_modules();
  constexpr int ns = 12, m = 13;
  Box box("poly.halmo~ " + std::to_string(ns) + " " + std::to_string(m) + " c 0.3 1");
  const int blocks[] = {64, 7, 100, 33};
  std::vector<embedded::Source> sources(ns + 1);
  for (int b = 0; b < 40; ++b) {
    const reference::Setup setup{b % 8 < 4 ? patch::Chain::Bits64 : patch::Chain::Bits32, false, blocks[b / 4 % 4]};
    if (b % 4 == 0) {
      box.chain(setup.chain).block(setup.block);
      for (int j = 1; j <= ns; ++j) {
        sources[j] = (j + b / 4) % 4 ? reference::random_signal(977 + j, -1, 1) : embedded::Source();
        if (sources[j])
          box.connect(j, sources[j]);
        else
          box.disconnect(j);
      }
      box.compile();
    }
    if (b % 3 == 0) move_sources(box, ns, 5, b / 6);  // every other move goes where the last one went
    check_mix_block(box, sources, setup, m, "block " + std::to_string(b));
    if (HasFailure()) return;
  }
}

// A source moved while its inlet is not connected, the others settled
// meanwhile, starts its glide when connected again on the same chain.
TEST(PolyHalmoReference, ASourceMovedWhileNotConnectedGlidesWhenConnectedAgain) {
  patch::use_build_modules();
  for (patch::Chain chain : {patch::Chain::Bits64, patch::Chain::Bits32}) {
    SCOPED_TRACE(chain == patch::Chain::Bits64 ? "64" : "32");
    constexpr int ns = 3, m = 5;
    Box box("poly.halmo~ 3 5 c 0.3 1");
    const reference::Setup setup{chain, false, 64};
    box.chain(chain).block(64);
    std::vector<embedded::Source> sources(ns + 1);
    for (int j = 1; j <= ns; ++j) box.connect(j, sources[j] = reference::random_signal(31 + j, -1, 1));
    box.compile();
    const auto step = [&](const std::string& where) {
      for (int b = 0; b < 2; ++b) check_mix_block(box, sources, setup, m, where + ", block " + std::to_string(b));
    };
    step("all connected");
    box.disconnect(2).compile();
    sources[2] = embedded::Source();
    box.send("list 2 -1.5 0.7");
    step("source 2 moved, not connected");
    box.connect(2, sources[2] = reference::random_signal(33, -1, 1)).compile();
    step("source 2 connected again");
    if (HasFailure()) return;
  }
}

}  // namespace
