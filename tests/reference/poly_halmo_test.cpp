// poly.halmo~'s perform routines against a plain reference, bit for bit.
#include "kt_halmo.h"
#include "loi.h"
#include "polyHalmo.h"
#include "reference.h"

#include <algorithm>

using patch::Box;
using reference::Block;

namespace {

// The glide state of one engine, copied out of it.
struct Moteur {
  int n;
  std::vector<float> g, cible, pas;
};

std::vector<Moteur> copier(const t_polyHalmo& x) {
  std::vector<Moteur> r;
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
void perform(const t_polyHalmo& x, std::vector<Moteur>& moteurs, const std::vector<std::vector<S>>& in,
             std::vector<std::vector<S>>& out, int nech) {
  const int m = x.nb_sorties;
  for (int s = 0; s < nech; ++s) {
    std::vector<S> acc(static_cast<std::size_t>(m), S(0));
    for (int j = 0; j < x.nb_sources; ++j) {
      if (!x.entree_connectee[j + 1]) continue;
      Moteur& e = moteurs[j];
      for (int i = 0; i < m; ++i) {
        double trame = 0.0;
        if (i < e.n) {
          float& c = e.g[i];
          const float p = e.pas[i];
          if (c != e.cible[i]) c = std::fabs(p) < std::fabs(e.cible[i] - c) && c + p != c ? c + p : e.cible[i];
          trame = double(c) * double(in[j + 1][s]);
        }
        acc[i] += S(trame);
      }
    }
    for (int k = 0; k < m; ++k) out[k][s] = S(double(acc[k]) * x.gain_mix);
  }
}

// Runs the box's next block and checks it, outlets and current gains,
// against the plain loop on a copy of the engines taken just before.
void verifier_bloc(Box& box, const std::vector<embedded::Source>& sources, const reference::Cas& cas, int m,
                   const std::string& ou) {
  const long debut = box.runtime().position();
  const auto& x = *reinterpret_cast<const t_polyHalmo*>(box.instance().object);
  std::vector<Moteur> moteurs = copier(x);
  const Block in = reference::entrees(sources, debut, cas.bloc, cas.chaine);
  const Block attendu = reference::sur_chaine(cas.chaine, in, m, cas.bloc, [&](auto, const auto& i, auto& o) {
    perform(x, moteurs, i, o, cas.bloc);
  });
  reference::comparer_bloc(box, attendu, cas.bloc, ou);
  const std::vector<Moteur> apres = copier(x);
  for (int j = 0; j < x.nb_sources; ++j)
    EXPECT_TRUE(reference::memes_bits(apres[j].g.data(), moteurs[j].g.data(), moteurs[j].n))
        << "source " << j + 1 << " " << ou;
}

// Moves about half the sources, each to a position of its own for block b.
void deplacer(Box& box, int ns, uint64_t graine, int b) {
  for (int j = 1; j <= ns; ++j) {
    const double u = reference::uniforme(graine * 13 + j, b);
    if (u < 0.5)
      box.send("list " + std::to_string(j) + " " + std::to_string(4 * reference::uniforme(graine + 2 * j, b) - 2) +
               " " + std::to_string(4 * reference::uniforme(graine + 2 * j + 1, b) - 2));
  }
}

void verifier(int ns, int m, const reference::Cas& cas, uint64_t graine) {
  Box box("poly.halmo~ " + std::to_string(ns) + " " + std::to_string(m) + " c 0.3 2");
  box.chain(cas.chaine).block(cas.bloc).in_place(cas.partage);
  std::vector<embedded::Source> sources(static_cast<std::size_t>(ns + 1));
  for (int j = 1; j <= ns; ++j)
    if ((graine + j) % 5) sources[j] = reference::aleatoire(graine * 71 + j, -1, 1);
  for (int j = 1; j <= ns; ++j)
    if (sources[j]) box.connect(j, sources[j]);
  box.compile();
  for (int b = 0; b < 8; ++b) {
    deplacer(box, ns, graine, b);
    if (reference::uniforme(graine, b) > 0.9) box.send("set_nb_hp " + std::to_string(2 + b % (m - 1)));
    verifier_bloc(box, sources, cas, m, "block " + std::to_string(b));
  }
}

TEST(PolyHalmoReference, SourcesAndRingSizesOnBothChainsMatchThePlainLoopBitForBit) {
  patch::use_build_modules();
  uint64_t graine = 1;
  for (int ns : {1, 2, 5, 8, 64})
    for (int m = 2; m <= kt_halmo::Nmax; m += (ns > 8 ? 9 : 1), ++graine)
      for (const reference::Cas& cas : reference::cas_communs(m + ns)) {
        SCOPED_TRACE("poly.halmo~ " + std::to_string(ns) + " " + std::to_string(m) + ", " + reference::nom(cas));
        verifier(ns, m, cas, graine);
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
  const int blocs[] = {64, 7, 100, 33};
  std::vector<embedded::Source> sources(ns + 1);
  for (int b = 0; b < 40; ++b) {
    const reference::Cas cas{b % 8 < 4 ? patch::Chain::Bits64 : patch::Chain::Bits32, false, blocs[b / 4 % 4]};
    if (b % 4 == 0) {
      box.chain(cas.chaine).block(cas.bloc);
      for (int j = 1; j <= ns; ++j) {
        sources[j] = (j + b / 4) % 4 ? reference::aleatoire(977 + j, -1, 1) : embedded::Source();
        if (sources[j])
          box.connect(j, sources[j]);
        else
          box.disconnect(j);
      }
      box.compile();
    }
    if (b % 3 == 0) deplacer(box, ns, 5, b / 6);  // every other move goes where the last one went
    verifier_bloc(box, sources, cas, m, "block " + std::to_string(b));
    if (HasFailure()) return;
  }
}

}  // namespace
