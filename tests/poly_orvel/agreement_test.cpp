// One source of poly.orvel~ is orvel~: the same box arguments and messages
// give the same outlets bit for bit, on both chains and every block size,
// through glides, ring changes and the disc. A source's mix weight is 1
// when it is the only one connected.
#include "tests/support/patch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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
// 1 / the connected count. Sources 1 and 3 share loudspeakers and glide
// through one another's; source 3 spends a while in the disc.
TEST(PolyOrvelMix, ConnectedSourcesSumAsOrvelsTimesTheirWeight) {
  const std::vector<const char*> first = {"list 0.5 0.5", "list 0.5 -0.5", "list -2 0.1"};
  const std::vector<const char*> third = {"list 0.7 0.4", "list 0.1 0.1", "list 0.3 -0.6"};
  for (Chain chain : {Chain::Bits64, Chain::Bits32}) {
    for (int block : {7, 64}) {
      SCOPED_TRACE(block);
      Box poly("poly.orvel~ 3 6 c 0.4 5"), a("orvel~ 6 c 0.4 5"), b("orvel~ 6 c 0.4 5");
      for (Box* box : {&poly, &a, &b}) box->chain(chain).block(block);
      const auto tone = [](double f) {
        return [f](double* out, long at, int n) {
          for (int i = 0; i < n; ++i) out[i] = std::sin(f * static_cast<double>(at + i)) * 0.7;
        };
      };
      poly.connect(1, tone(0.05)).connect(3, tone(0.031));
      a.connect(0, tone(0.05));
      b.connect(0, tone(0.031));
      for (std::size_t i = 0; i < first.size(); ++i) {
        a.send(first[i]).run(200);
        b.send(third[i]).run(200);
        poly.send(poly_message(first[i])).send("list 3" + std::string(third[i]).substr(4)).run(200);
      }
      for (Box* box : {&poly, &a, &b}) box->run(1000);
      for (int k = 0; k < poly.outlets(); ++k)
        for (std::size_t n = 0; n < poly.out(k).size(); ++n) {
          double want;
          if (chain == Chain::Bits64) {
            want = (a.out(k)[n] + b.out(k)[n]) * 0.5;
          } else {
            const float sum = static_cast<float>(a.out(k)[n]) + static_cast<float>(b.out(k)[n]);
            want = static_cast<float>(static_cast<double>(sum) * 0.5);
          }
          ASSERT_EQ(poly.out(k)[n], want) << "outlet " << k << ", sample " << n;
        }
    }
  }
}

}  // namespace
