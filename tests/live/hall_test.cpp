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

// Positions that both renderers sound: between outlets 8 and 9, and
// between 16 and 1.
constexpr float kAcrossTheMiddle = -157.5f, kAcrossTheFront = 22.5f;

// A bundle tagged for the middle of a period lands at the block of its
// time on both renderers, to the sample; so does an untimed message that
// --delay-untagged tags with its arrival. The master sees a renderer's
// block the transport's round trip later, as it sees its own feed come back.
TEST_F(HallNet, BothRenderersApplyATimedMessageAtTheSameBlock) {
  const int delay_ms = 200;
  for (int r = 1; r <= kHallRenderers; ++r)
    ASSERT_TRUE(start_renderer(r, "orvel~ 16 p", r == 1 ? "1-8" : "9-16",
                               {"--delay-untagged", std::to_string(delay_ms)}))
        << logs();
  auto whole_ring = [](float azim) { return offline_gains("orvel~ 16 p", {"list 0.6 " + std::to_string(90 + azim)}); };
  send(kHallGroup, "/adm/obj/1/aed", {kAcrossTheMiddle, 0.0f, 0.6f});
  expect_gains(whole_ring(kAcrossTheMiddle), "both halves sound");
  const jack_nframes_t P = period();

  // The round trip: the feed halves at a period's start.
  const jack_nframes_t step = mid_period(0.1) - P / 2;
  watch_changes();
  feed(0.5f, step);
  expect_gains(scaled(whole_ring(kAcrossTheMiddle), 0.5), "the feed halved");
  const long long back = first_change(0, kCaptures);
  ASSERT_GE(back, 0);
  const jack_nframes_t trip = jack_nframes_t(back) - step;
  ASSERT_EQ(trip % P, 0u) << trip;
  EXPECT_EQ(first_change(0, 8), first_change(8, 8));

  struct Case {
    const char* what;
    float azim;
    bool tagged;
  };
  for (const Case& c : {Case{"a tagged bundle", kAcrossTheFront, true},
                        Case{"an untimed message, delayed", kAcrossTheMiddle, false}}) {
    SCOPED_TRACE(c.what);
    const jack_nframes_t due = mid_period(0.4);
    watch_changes();
    if (c.tagged) {
      send_bundle(kHallGroup, tag_of(due), "/adm/obj/1/aed", {c.azim, 0.0f, 0.6f});
    } else {
      sleep_until(due - jack_nframes_t(delay_ms * 48));
      send(kHallGroup, "/adm/obj/1/aed", {c.azim, 0.0f, 0.6f});
    }
    expect_gains(scaled(whole_ring(c.azim), 0.5), "moved");
    const long long first = first_change(0, 8), second = first_change(8, 8);
    ASSERT_GE(first, 0);
    EXPECT_EQ(first, second) << "the renderers' blocks differ by " << (second - first) << " frames";
    // The block that holds the time, seen a round trip later; the glide's
    // first step may be its first sample or the next.
    EXPECT_LE(jack_nframes_t(first) - (due - P / 2 + trip), 1u) << "off by " << int32_t(jack_nframes_t(first) - (due - P / 2 + trip));
  }
}

// A renderer that dies (its machine gone) leaves the other rendering; the
// scene moves on meanwhile, and started again with --scene-from its peer,
// it takes up the scene as it is now, not as it was created.
TEST_F(HallNet, ARendererRejoinsWithTheCurrentScene) {
  for (int r = 1; r <= kHallRenderers; ++r)
    ASSERT_TRUE(start_renderer(r, "orvel~ 16 p", r == 1 ? "1-8" : "9-16")) << logs();
  auto whole_ring = [](float azim) {
    return scaled(offline_gains("orvel~ 16 p", {"list 0.6 " + std::to_string(90 + azim)}), 0.5);
  };
  send(kHallGroup, "/adm/obj/1/gain", {0.5f});
  send(kHallGroup, "/adm/obj/1/aed", {kAcrossTheMiddle, 0.0f, 0.6f});
  expect_gains(whole_ring(kAcrossTheMiddle), "both halves at half gain");

  ASSERT_TRUE(kill_renderer(1));
  send(kHallGroup, "/adm/obj/1/aed", {kAcrossTheFront, 0.0f, 0.6f});
  const std::vector<double> now = whole_ring(kAcrossTheFront);
  expect_gains(std::vector<double>(now.begin() + 8, now.end()), "the other half renders on", 8);
  expect_gains(std::vector<double>(8, 0.0), "the dead half is silent");

  ASSERT_TRUE(start_renderer(1, "orvel~ 16 p", "1-8", {"--scene-from", renderer_address(2) + ":4001"})) << logs();
  expect_gains(now, "the whole ring again, where the scene is now");
  EXPECT_EQ(log_of(1).find("unanswered"), std::string::npos) << log_of(1);
}

// A peer text that is not HOST:PORT ends the run before it starts; a peer
// that does not answer leaves the objects as created, said once.
TEST_F(HallNet, SceneFromTakesAnAddressAndSaysWhatWentUnanswered) {
  struct Case {
    std::string peer;
    int status;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {"nowhere", 1, "--scene-from nowhere: expected HOST:PORT"},
           {"169.254.31.2", 1, "expected HOST:PORT"},
           {"169.254.31.2:0", 1, "expected HOST:PORT"},
           {"169.254.31.2:65536", 1, "expected HOST:PORT"},
           {"host.example:4001", 1, "expected HOST:PORT"},
           {kControllerAddress + ":4001", 0, "--scene-from " + kControllerAddress + ":4001: 4 queries unanswered"}}) {
    SCOPED_TRACE(c.peer);
    const fs::path dir = dir_ / "scene";
    const pid_t pid = spawn_in(ns("m"), NORVAKIT_EXE,
                               {"live", "orvel~ 16 p", "--name", "asking", "--listen", kMasterAddress, "--port", "0",
                                "--scene-from", c.peer, "-q"},
                               dir, {{"JACK_DEFAULT_SERVER", server("m")}});
    if (c.status == 0)
      EXPECT_TRUE(eventually([&] { return slurp(dir / "stdout.log").find("OSC on") != std::string::npos; }));
    const Outcome r = finish(c.status == 0 ? (kill(pid, SIGTERM), pid) : pid, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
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
