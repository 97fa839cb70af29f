// octel~'s perform routines against a plain reference, bit for bit.
#include "octel~/loi.h"
#include "octel~/octel.h"
#include "tests/support/reference.h"

#include <algorithm>

using patch::Box;
using reference::Block;

namespace {

// One block as the plug-in defines it, sample by sample, each sample's
// loudspeakers in turn, on a copy of the record.
template <class T, class S>
void perform(t_octel_tilde& x, const std::vector<std::vector<S>>& in, std::vector<std::vector<S>>& out, int frames) {
  if (!x.entree_connectee[0]) {
    for (int k = 0; k < OCTEL_NB_HP; ++k) std::fill(out[k].begin(), out[k].begin() + frames, S(0));
    return;
  }
  float* held[3] = {&x.val_entree1, &x.val_entree2, &x.val_entree3};
  bool signal = false;
  for (int i = 1; i <= 3; ++i)
    if (x.entree_connectee[i]) {
      signal = true;
      if (std::isfinite(float(in[i][frames - 1]))) *held[i - 1] = float(in[i][frames - 1]);
    }
  signal = signal && !x.entrees_muettes;
  const octel_directions<float> dir{x.cos_hp, x.sin_hp, x.cos_phi_hp, x.sin_phi_hp};
  for (int s = 0; s < frames; ++s) {
    const S v = in[0][s];
    if (signal) {
      T p[3];
      bool finite = true;
      for (int i = 0; i < 3; ++i) {
        p[i] = x.entree_connectee[i + 1] ? T(in[i + 1][s]) : T(*held[i]);
        finite = finite && std::isfinite(float(p[i]));
      }
      T g[OCTEL_NB_HP] = {};
      bool silent = true;  // a non-finite position sample gives silence, +0
      if (finite) {
        silent = false;
        T px, py, pz;
        octel_convertir(x.type_repere, p[0], p[1], p[2], x.table_cos, px, py, pz);
        octel_gains<T, T>(px, py, pz, x.offset, octel_k<T>(), dir, g);
      }
      for (int k = 0; k < OCTEL_NB_HP; ++k) out[k][s] = silent ? S(0) : v * S(g[k]);
    } else {
      reference::glide_sample(x, OCTEL_NB_HP, v, out, s);
    }
  }
}

// type: "c", "p", "s"; control when no position signal is connected.
// scale widens the position signals: huge angles take the table index's
// exact reduction, huge coordinates put the source out of single precision
// range.
// nudge, when set, moves loudspeaker 0's azimuth cosine by one ulp in the
// object itself, a layout that is no longer the cube's signs. hostile puts
// NaN and infinities among the position samples; without, every slice of
// a small enough scale has only finite values of moderate size.
void check(const std::string& type, bool signal, const reference::Setup& setup, uint64_t seed, double scale = 1,
           bool nudge = false, bool hostile = true) {
  Box box("octel~ " + type + " 0.3 2");
  box.chain(setup.chain).block(setup.block).in_place(setup.shared);
  std::vector<embedded::Source> sources(4);
  sources[0] = reference::random_signal(seed, -1, 1);
  if (signal) {
    const bool angles = type != "c";
    const double e = scale;
    sources[1] = reference::random_signal(seed + 1, (angles ? -1.5 : -3) * e, 3 * e, hostile);
    if (seed % 2)
      sources[2] = reference::random_signal(seed + 2, (angles ? -800 : -3) * e, (angles ? 800 : 3) * e, hostile);
    if (seed % 3)
      sources[3] = reference::random_signal(seed + 3, (angles ? -400 : -3) * e, (angles ? 400 : 3) * e, hostile);
  }
  for (int i = 0; i < 4; ++i)
    if (sources[i]) box.connect(i, sources[i]);
  box.compile();
  if (nudge) {
    float& c = reinterpret_cast<t_octel_tilde*>(box.instance().object)->cos_hp[0];
    c = std::nextafter(c, 0.0f);
  }
  for (int b = 0; b < 12; ++b) {
    const double u = reference::uniform(seed + 9, b);
    auto r = [&](int k, double lo, double hi) { return std::to_string(lo + (hi - lo) * reference::uniform(seed + k, b)); };
    if (u < 0.6) box.send("list " + r(5, -2, 2) + " " + r(6, -300, 300) + " " + r(7, -2, 2));
    if (u > 0.85) box.send("set_offset " + r(8, 0.05, 1));
    if (signal && u > 0.3 && u < 0.4) box.send(b % 2 ? "mute_sig 1" : "mute_sig 0");
    reference::check_block<t_octel_tilde>(box, sources, setup, OCTEL_NB_HP, 3, b, [](auto t, auto& copy, const auto& i, auto& o, int n) {
      perform<decltype(t)>(copy, i, o, n);
    });
  }
}

TEST(OctelReference, EveryTypeAndPathOnBothChainsMatchesThePlainLoopBitForBit) {
  patch::use_build_modules();
  uint64_t seed = 1;
  for (const char* type : {"c", "p", "s"})
    for (bool signal : {false, true})
      for (int trial = 0; trial < 7; ++trial, ++seed)
        for (const reference::Setup& setup : reference::common_setups(trial)) {
          SCOPED_TRACE(std::string("octel~ ") + type + (signal ? " signal, " : " control, ") + reference::name(setup));
          check(type, signal, setup, seed);
          if (HasFailure()) return;
        }
}

// Slices with only finite, moderate position values (the common case, which
// may leave out the per-sample finiteness and range tests), on the cube
// and on a layout one ulp off it; then values just below and beyond 2^62,
// where the exact tests take over.
TEST(OctelReference, FinitePositionsOfEveryMagnitudeMatchThePlainLoopBitForBit) {
  patch::use_build_modules();
  uint64_t seed = 301;
  for (const char* type : {"c", "p", "s"})
    for (double scale : {1.0, 1e18, 1e19})
      for (bool nudge : {false, true})
        for (int trial = 0; trial < 3; ++trial, ++seed)
          for (const reference::Setup& setup : reference::common_setups(trial)) {
            SCOPED_TRACE(std::string("octel~ ") + type + " x" + std::to_string(scale) + (nudge ? " off the cube, " : ", ") +
                         reference::name(setup));
            check(type, true, setup, seed, scale, nudge, false);
            if (HasFailure()) return;
          }
}

TEST(OctelReference, HugeAnglesAndFarSourcesMatchThePlainLoopBitForBit) {
  patch::use_build_modules();
  uint64_t seed = 101;
  for (const char* type : {"c", "p", "s"})
    for (double scale : {1e7, 1e19, 1e38})
      for (int trial = 0; trial < 3; ++trial, ++seed)
        for (const reference::Setup& setup : reference::common_setups(trial)) {
          SCOPED_TRACE(std::string("octel~ ") + type + " x" + std::to_string(scale) + ", " + reference::name(setup));
          check(type, true, setup, seed, scale);
          if (HasFailure()) return;
        }
}

TEST(OctelReference, ALayoutOtherThanTheCubesMatchesThePlainLoopBitForBit) {
  patch::use_build_modules();
  uint64_t seed = 201;
  for (const char* type : {"c", "s"})
    for (int trial = 0; trial < 3; ++trial, ++seed)
      for (const reference::Setup& setup : reference::common_setups(trial)) {
        SCOPED_TRACE(std::string("octel~ ") + type + ", " + reference::name(setup));
        check(type, true, setup, seed, 1, true);
        if (HasFailure()) return;
      }
}

}  // namespace
