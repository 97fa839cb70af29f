// One source of poly.orvel~ is orvel~: the same box arguments and messages
// give the same outlets bit for bit, on both chains and every block size,
// through glides, ring changes and the disc. A source's mix weight is 1
// when it is the only one connected.
#include "tests/support/patch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using patch::Box;
using patch::Chain;

namespace {

struct Scene {
  const char* name;
  const char* args;                   // after the count of sources
  std::vector<const char*> messages;  // orvel~'s; a list gains the source number
};

// Each message lands after 300 samples of the previous one, mid-glide.
const Scene kScenes[] = {
    {"start_from_silence", "4", {}},
    {"cartesian_moves", "8", {"list 0.3 -0.4", "list -1 2", "list 0 0.2", "list 5 0.01", "list 0.5"}},
    {"polar_moves", "8 p 0.7 20", {"list 1 30", "list 2 200", "list -1 270", "list 0.3 100.1", "list 1 -725"}},
    {"into_and_through_the_disc", "6 c 0.8 5", {"list 0.1 0.1", "list 0 0", "list -0.6 0.3", "set_disc 2"}},
    {"ring_changes", "8",
     {"list 0.3 0.9", "set_nb_hp 5", "a_setpos 30 -30 100", "xy_setpos 2 0 0 1.5", "ra_setpos 1 0 1 180",
      "list -0.2 -1", "set_nb_hp 8"}},
    {"refused_messages", "5 p",
     {"list 1 45", "set_nb_hp 2", "set_disc 0", "a_setpos 10 foo", "change_type q", "list 2 300"}},
    {"type_changes", "4", {"list 3 4", "change_type p", "list 1 90", "change_type c", "list -0.5 0.5"}},
    {"one_sample_glides", "16 c 0.5 0", {"list 0.7 0.7", "list -0.2 0.1", "list 0.2 -3"}},
};

std::string poly_message(const std::string& m) {
  return m.rfind("list", 0) == 0 ? "list 1" + m.substr(4) : m;
}

// Turning source, so that signs and sizes vary.
embedded::Source music() {
  return [](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = std::sin(0.05 * static_cast<double>(at + i)) * 0.8 - 0.1;
  };
}

std::vector<std::vector<uint64_t>> render(const std::string& box_text, bool poly, const Scene& scene, Chain chain,
                                          int block) {
  Box box(box_text);
  box.chain(chain).block(block).connect(poly ? 1 : 0, music());
  box.run(500);
  for (const char* m : scene.messages) {
    box.send(poly ? poly_message(m) : std::string(m));
    box.run(300);
  }
  box.run(1000);
  std::vector<std::vector<uint64_t>> bits;
  for (int k = 0; k < box.outlets(); ++k) {
    bits.emplace_back();
    for (double v : box.out(k)) bits.back().push_back(std::bit_cast<uint64_t>(v));
  }
  return bits;
}

class PolyOrvelAgreement : public testing::TestWithParam<std::tuple<std::size_t, Chain, int>> {};

TEST_P(PolyOrvelAgreement, OneSourceIsOrvelBitForBit) {
  const auto& [i, chain, block] = GetParam();
  const Scene& s = kScenes[i];
  const auto want = render(std::string("orvel~ ") + s.args, false, s, chain, block);
  const auto got = render(std::string("poly.orvel~ 1 ") + s.args, true, s, chain, block);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(got[k].size(), want[k].size());
    for (std::size_t n = 0; n < want[k].size(); ++n)
      ASSERT_EQ(got[k][n], want[k][n]) << "outlet " << k << ", sample " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PolyOrvelAgreement,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(kScenes)),
                                          testing::Values(Chain::Bits64, Chain::Bits32), testing::Values(1, 7, 64, 256)),
                         [](const auto& info) {
                           return std::string(kScenes[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) == Chain::Bits64 ? "_64_" : "_32_") +
                                  std::to_string(std::get<2>(info.param));
                         });

// Several sources: each outlet is the sum of orvel~'s outlets for each
// connected source, in source order and in the chain's sample type, times
// 1 / the connected count. Sources share loudspeakers, glide through one
// another's and in and out of the disc, where each feeds every
// loudspeaker, so that the gliding gains of neighbouring sources fill
// more lanes than one batch takes.
struct Mix {
  const char* name;
  int sources, speakers;
  std::vector<int> connected;  // inlets
};

class PolyOrvelMix : public testing::TestWithParam<Mix> {};

TEST_P(PolyOrvelMix, ConnectedSourcesSumAsOrvelsTimesTheirWeight) {
  const Mix& c = GetParam();
  const std::string args = std::to_string(c.speakers) + " c 0.4 5";
  // Source j's moves: around the ring, through the disc, out again.
  auto moves = [](int j) {
    const double a = 0.9 * j;
    auto at = [](double r, double t) { return "list " + std::to_string(r * std::cos(t)) + " " + std::to_string(r * std::sin(t)); };
    return std::vector<std::string>{at(1.2, a), at(0.2, a + 1), at(0.7, a - 2), at(0.05, a)};
  };
  const auto tone = [](int j) {
    return [j](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = std::sin((0.01 + 0.003 * j) * static_cast<double>(at + i)) * 0.7;
    };
  };
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    for (int block : {7, 64}) {
      SCOPED_TRACE(block);
      Box poly("poly.orvel~ " + std::to_string(c.sources) + " " + args);
      poly.chain(chain).block(block);
      std::vector<std::unique_ptr<Box>> alone;
      for (int j : c.connected) {
        poly.connect(j, tone(j));
        alone.push_back(std::make_unique<Box>("orvel~ " + args));
        alone.back()->chain(chain).block(block).connect(0, tone(j));
      }
      for (std::size_t step = 0; step < 4; ++step) {
        for (std::size_t i = 0; i < c.connected.size(); ++i) {
          const std::string m = moves(c.connected[i])[step];
          alone[i]->send(m).run(150);
          poly.send("list " + std::to_string(c.connected[i]) + m.substr(4));
        }
        poly.run(150);
      }
      poly.run(600);
      for (auto& b : alone) b->run(600);
      const double weight = 1.0 / static_cast<double>(c.connected.size());
      for (int k = 0; k < poly.outlets(); ++k)
        for (std::size_t n = 0; n < poly.out(k).size(); ++n) {
          double want;
          if (chain == Chain::Bits64) {
            double sum = alone[0]->out(k)[n];
            for (std::size_t i = 1; i < alone.size(); ++i) sum += alone[i]->out(k)[n];
            want = sum * weight;
          } else {
            float sum = static_cast<float>(alone[0]->out(k)[n]);
            for (std::size_t i = 1; i < alone.size(); ++i) sum += static_cast<float>(alone[i]->out(k)[n]);
            want = static_cast<float>(static_cast<double>(sum) * weight);
          }
          ASSERT_EQ(poly.out(k)[n], want) << "outlet " << k << ", sample " << n;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, PolyOrvelMix,
                         testing::Values(Mix{"two_of_three", 3, 6, {1, 3}}, Mix{"all_of_three", 3, 6, {1, 2, 3}},
                                         Mix{"twelve_in_the_disc_on_eight", 12, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                                         Mix{"five_of_nine_on_sixty_four", 9, 64, {2, 3, 5, 8, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
