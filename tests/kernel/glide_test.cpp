// The glide kernel on its own: included first and alone, it must compile
// and run on any record with the glide fields, and equal the plain
// sample-by-sample rule bit for bit.
#include "kernel/glide.h"

// gcc notes the vector calling convention where it instantiates the
// kernel's templates, here; every vector helper is inlined, so none
// crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The fields that noyau::glisse::chemin_controle reads and writes.
struct Record {
  float gain_courant[64];
  float gain_cible[64];
  float pas_gain[64];
  uint64_t cibles_publiees = 1;
  uint64_t cibles_au_repos = UINT64_MAX;
  int32_t nb_hp_au_repos = 0;
};

// One sample of the rule: the step if it fits and moves the gain, else
// the target; a gain on its target stays.
float step(float c, float t, float p) {
  if (c == t) return c;
  const float next = c + p;
  return std::fabs(p) < std::fabs(t - c) && next != c ? next : t;
}

template <class S>
std::vector<std::vector<S>> reference(Record r, int n, const std::vector<S>& in, int blocks) {
  std::vector<std::vector<S>> out(n, std::vector<S>(in.size() * blocks));
  for (int b = 0; b < blocks; ++b)
    for (size_t s = 0; s < in.size(); ++s)
      for (int k = 0; k < n; ++k) {
        r.gain_courant[k] = step(r.gain_courant[k], r.gain_cible[k], r.pas_gain[k]);
        out[k][b * in.size() + s] = in[s] * static_cast<S>(r.gain_courant[k]);
      }
  return out;
}

struct Case {
  std::string name;
  int n;     // loudspeakers
  int nech;  // samples per block
  int blocks;
  bool in_place;  // outlet 0 is the input's memory
  std::function<void(Record&, int)> set;  // gains, targets, steps
};

template <class S>
void run(const Case& c) {
  SCOPED_TRACE(c.name + (sizeof(S) == 4 ? " (32-bit)" : " (64-bit)"));
  Record r{};
  c.set(r, c.n);
  std::vector<S> in(c.nech);
  for (int s = 0; s < c.nech; ++s) in[s] = static_cast<S>(std::sin(0.37 * s) * 1.5);
  const auto want = reference<S>(r, c.n, in, c.blocks);

  std::vector<std::vector<S>> out(c.n, std::vector<S>(c.nech));
  std::vector<S> shared;
  for (int b = 0; b < c.blocks; ++b) {
    std::vector<S*> o(c.n);
    for (int k = 0; k < c.n; ++k) o[k] = out[k].data();
    const S* source = in.data();
    if (c.in_place) {
      shared = in;
      source = o[0] = shared.data();
    }
    noyau::glisse::chemin_controle(&r, c.n, source, o.data(), c.nech);
    for (int k = 0; k < c.n; ++k)
      for (int s = 0; s < c.nech; ++s) {
        const S got = o[k][s], expected = want[k][b * c.nech + s];
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << "block " << b << ", loudspeaker " << k << ", sample " << s << ": " << got << " != " << expected;
      }
  }
}

// Gain k glides from a to b over len samples.
void glide(Record& r, int k, float a, float b, float len) {
  r.gain_courant[k] = a;
  r.gain_cible[k] = b;
  r.pas_gain[k] = (b - a) / len;
}

const Case kCases[] = {
    {"every gain settled, signed zeros kept", 11, 130, 2, false,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = k % 3 == 0 ? -0.0f : 0.1f * k;
     }},
    {"glides landing within the block, a count of no group of eight", 13, 200, 1, false,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) glide(r, k, 0.0f, 1.0f - 0.05f * k, 17.0f + 9 * k);
     }},
    {"glides across blocks of odd sizes", 9, 37, 5, false,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) glide(r, k, 1.0f, -0.5f, 150.0f);
     }},
    {"some settled, some gliding", 20, 64, 3, false,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k)
         if (k % 2)
           glide(r, k, 0.25f, 0.75f, 100.0f);
         else
           r.gain_courant[k] = r.gain_cible[k] = 0.5f;
     }},
    {"a step too small to move its gain lands it", 8, 64, 1, false,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) {
         r.gain_courant[k] = 1.0f;
         r.gain_cible[k] = 1.0f + 0x1p-20f;
         r.pas_gain[k] = 0x1p-30f;
       }
     }},
    {"all 64 loudspeakers gliding, two groups at once", 64, 128, 2, false,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) glide(r, k, 0.01f * k, 1.0f - 0.01f * k, 90.0f);
     }},
    {"an outlet in the input's memory", 10, 100, 2, true,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) glide(r, k, 0.0f, 0.8f, 60.0f);
     }},
    {"an outlet in the input's memory, gains settled", 10, 100, 1, true,
     [](Record& r, int n) {
       for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = 0.3f;
     }},
};

// Few gliding gains among settled ones (a lane each of a group of four),
// and glides whose landing lies near the end of a slice, where the kernel
// stops trusting a gain to run free: both sides of that bound, with one to
// eight gliding gains.
std::vector<Case> fewAndBoundaryCases() {
  std::vector<Case> cases;
  for (int ng = 1; ng <= 4; ++ng) {
    cases.push_back(
        {std::to_string(ng) + " gliding among settled, landing mid-slice", 10, 64, 2, false, [ng](Record& r, int n) {
           for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = k == 9 ? -0.0f : 0.2f;
           for (int k = 0; k < ng; ++k) glide(r, 2 * k + 1, 0.7f, 0.1f * k, 20.0f + 7 * k);
         }});
    cases.push_back(
        {std::to_string(ng) + " gliding, in the input's memory, blocks of 37", 6, 37, 4, true, [ng](Record& r, int n) {
           for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = 0.4f;
           for (int k = 0; k < ng; ++k) glide(r, k, 0.1f, 0.9f, 90.0f + k);
         }});
  }
  const std::vector<std::vector<float>> lengths = {{66, 63}, {70, 64, 65, 129}, {129, 63, 64, 65, 66, 67, 70}};
  for (const std::vector<float>& l : lengths)
    cases.push_back({"landings near a slice's end, " + std::to_string(l.size()) + " gliding", 8, 64, 3, false,
                     [l](Record& r, int n) {
                       for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = 0.0f;
                       for (size_t k = 0; k < l.size(); ++k) glide(r, k, 0.9f - 0.05f * k, 0.02f * k, l[k]);
                     }});
  for (bool few : {true, false})
    cases.push_back({std::string("signed zeros, steps that cannot move or point away, subnormal gains") +
                         (few ? ", four gliding" : ", five gliding"),
                     8, 64, 2, false, [few](Record& r, int n) {
                       for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = 0.3f;
                       glide(r, 0, 0.25f, -0.0f, 50.0f);  // lands on -0
                       glide(r, 1, -0.0f, 0.5f, 300.0f);  // leaves -0
                       r.gain_courant[2] = -0.0f;  // -0 on +0: settled, keeps its sign
                       r.gain_cible[2] = 0.0f;
                       r.gain_courant[3] = 1.0f;  // too small to move a far target: lands at once
                       r.gain_cible[3] = 2.0f;
                       r.pas_gain[3] = 0x1p-26f;
                       r.gain_courant[4] = 0.5f;  // away from its target
                       r.gain_cible[4] = 0.6f;
                       r.pas_gain[4] = -0.001f;
                       glide(r, 5, 1e-40f, 3e-38f, 200.0f);  // from a subnormal
                       if (few) r.gain_courant[1] = r.gain_cible[1];
                     }});
  for (int n : {4, 8})
    cases.push_back({"a step too small for a far target, beside free glides, " + std::to_string(n - 1) + " gliding", n,
                     64, 2, false, [](Record& r, int n) {
                       for (int k = 0; k < n - 1; ++k) glide(r, k, 0.1f, 0.9f - 0.01f * k, 300.0f);
                       r.gain_courant[1] = 1.0f;
                       r.gain_cible[1] = 2.0f;
                       r.pas_gain[1] = 0x1p-26f;
                       r.gain_courant[n - 1] = r.gain_cible[n - 1] = 0.5f;
                     }});
  cases.push_back({"six gliding freely, one group of eight", 9, 64, 2, false, [](Record& r, int n) {
                     for (int k = 0; k < n; ++k) r.gain_courant[k] = r.gain_cible[k] = -0.0f;
                     for (int k = 0; k < 6; ++k) glide(r, k, 0.1f * k, 1.0f - 0.1f * k, 400.0f);
                   }});
  return cases;
}

TEST(GlideKernel, EqualsThePlainRuleBitForBit) {
  for (const Case& c : kCases) {
    run<float>(c);
    run<double>(c);
  }
  for (const Case& c : fewAndBoundaryCases()) {
    run<float>(c);
    run<double>(c);
  }
}

// A record seen at rest with the same count and loudspeakers is not read
// again: targets changed without a new count do not take effect.
TEST(GlideKernel, TargetsAreReadOnlyAfterANewCount) {
  Record r{};
  for (int k = 0; k < 4; ++k) r.gain_courant[k] = r.gain_cible[k] = 0.5f;
  std::vector<float> in(64, 1.0f), o0(64), o1(64), o2(64), o3(64);
  float* o[] = {o0.data(), o1.data(), o2.data(), o3.data()};
  noyau::glisse::chemin_controle(&r, 4, in.data(), o, 64);
  EXPECT_EQ(r.cibles_au_repos, r.cibles_publiees);
  for (int k = 0; k < 4; ++k) glide(r, k, 0.5f, 1.0f, 10.0f);
  noyau::glisse::chemin_controle(&r, 4, in.data(), o, 64);
  EXPECT_EQ(o0[63], 0.5f);
  publier(r.cibles_publiees);
  noyau::glisse::chemin_controle(&r, 4, in.data(), o, 64);
  EXPECT_EQ(o0[63], 1.0f);
  EXPECT_EQ(r.gain_courant[0], 1.0f);
}

}  // namespace
