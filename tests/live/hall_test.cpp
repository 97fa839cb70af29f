// A hall of two renderers on JACK's network transport: each norvakit live
// gives ports to half of the ring's outlets on its own net slave, both hear
// the same OSC and the master's source, and what returns to the master is
// the whole ring.
#include "tests/live/hall.h"
#include "live/listen.h"
#include "live/live.h"

namespace norvakit::cli_test {
namespace {

// One send from the controller to the group reaches both renderers; a
// sender not allowed is dropped by both, and each renderer still takes
// unicast on its own address.
TEST_F(HallNet, OneSendToTheGroupMovesTheWholeRing) {
  for (int r = 1; r <= kHallRenderers; ++r)
    ASSERT_TRUE(start_renderer(r, "orvel~ 16 p", r == 1 ? "1-8" : "9-16")) << logs();
  auto whole_ring = [](float azim) { return offline_gains("orvel~ 16 p", {"list 0.6 " + std::to_string(90 + azim)}); };
  for (float azim : {-100.0f, 35.0f, 170.0f}) {
    send(kHallGroup, "/adm/obj/1/aed", {azim, 0.0f, 0.6f});
    expect_gains(whole_ring(azim), "the whole ring at " + std::to_string(azim));
  }
  const int stranger = udp_socket_in(ns("m"), kMasterAddress, 0);
  lo_message m = lo_message_new();
  lo_message_add_float(m, -20);
  std::size_t size = 0;
  void* bytes = lo_message_serialise(m, "/adm/obj/1/azim", nullptr, &size);
  send_bytes(kHallGroup, 4001, bytes, size, stranger);
  free(bytes);
  lo_message_free(m);
  close(stranger);
  for (int r = 1; r <= kHallRenderers; ++r)
    EXPECT_TRUE(eventually([&] { return log_of(r).find("not in --allow") != std::string::npos; })) << logs();
  expect_gains(whole_ring(170), "the stranger's position is not taken");
  for (int r = 1; r <= kHallRenderers; ++r) send(renderer_address(r), "/adm/obj/1/aed", {60.0f, 0.0f, 0.6f});
  expect_gains(whole_ring(60), "unicast to each");
}

// The group's interface: the route's by default, or the one named.
TEST_F(HallNet, TheGroupIsJoinedOnAnInterface) {
  struct Case {
    const char* address;
    const char* interface;
    std::string said;  // describe(), or the start of the error
  };
  const std::string own = renderer_address(1);
  for (const Case& c : std::vector<Case>{
           {kHallGroup, "", std::string(kHallGroup) + ":4001 (joined on eth0) and " + own + ":4001"},
           {kHallGroup, "eth0", std::string(kHallGroup) + ":4001 (joined on eth0) and " + own + ":4001"},
           {kHallGroup, "lo", std::string(kHallGroup) + ":4001 (joined on lo) and 127.0.0.1:4001"},
           {kHallGroup, "nosuch0", "--listen-interface nosuch0: no such interface"},
           {"169.254.31.11", "eth0", "--listen-interface eth0: only for a multicast group"},
           {"239.255.31", "", "--listen 239.255.31: not an IPv4 address"}}) {
    SCOPED_TRACE(std::string(c.address) + " " + c.interface);
    std::string said, error;
    std::thread([&] {
      ASSERT_TRUE(enter_netns(ns("r1")));
      live::Listen listen;
      said = listen.open(c.address, c.interface, 4001, &error) ? listen.describe() : error;
    }).join();
    EXPECT_EQ(said.substr(0, c.said.size()), c.said);
  }
}

TEST(HallOutlets, ListsAreReadOrRefused) {
  struct Case {
    const char* text;
    std::vector<int> outlets;  // empty: refused
  };
  for (const Case& c : std::vector<Case>{{"1-4", {1, 2, 3, 4}},
                                         {"9,3,5-6,3", {3, 5, 6, 9}},
                                         {"7", {7}},
                                         {"0-3", {}},
                                         {"4-2", {}},
                                         {"1,,2", {}},
                                         {"a-b", {}},
                                         {"", {}}}) {
    SCOPED_TRACE(c.text);
    std::vector<int> got;
    std::string error;
    EXPECT_EQ(live::parse_outlets(c.text, &got, &error), !c.outlets.empty()) << error;
    if (!c.outlets.empty()) EXPECT_EQ(got, c.outlets);
    else EXPECT_NE(error.find("--outlets "), std::string::npos);
  }
}

}  // namespace
}  // namespace norvakit::cli_test
