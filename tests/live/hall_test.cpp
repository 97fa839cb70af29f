// A hall of two renderers on JACK's network transport: each norvakit live
// gives ports to half of the ring's outlets on its own net slave, both hear
// the same OSC and the master's source, and what returns to the master is
// the whole ring.
#include "tests/live/hall.h"
#include "live/listen.h"
#include "cli/live_options.h"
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
  send(kHallGroup, "/adm/obj/1/azim", {-20.0f}, stranger);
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

// The captures of renderer r (from 1) that are silent in `before` and
// sound in `after`.
std::vector<int> coming_in(int r, const std::vector<double>& before, const std::vector<double>& after) {
  std::vector<int> ports;
  for (int k = 8 * (r - 1); k < 8 * r; ++k)
    if (before[std::size_t(k)] == 0 && after[std::size_t(k)] != 0) ports.push_back(k);
  return ports;
}

// A bundle tagged for the middle of a period lands at the block of its
// time on both renderers, to the sample; an untimed message that
// --delay-untagged tags with its arrival lands at one block on both. The
// master sees a renderer's block at most a round trip after its time, as
// it sees its own feed come back (less the leg to the renderer, up to a
// period).
TEST_F(HallNet, BothRenderersApplyATimedMessageAtTheSameBlock) {
  const int delay_ms = 200;
  for (int r = 1; r <= kHallRenderers; ++r)
    ASSERT_TRUE(start_renderer(r, "orvel~ 16 p", r == 1 ? "1-8" : "9-16",
                               {"--delay-untagged", std::to_string(delay_ms)}))
        << logs();
  auto whole_ring = [](float azim) { return offline_gains("orvel~ 16 p", {"list 0.6 " + std::to_string(90 + azim)}); };
  const std::vector<double> middle = whole_ring(kAcrossTheMiddle), front = whole_ring(kAcrossTheFront);
  send(kHallGroup, "/adm/obj/1/aed", {kAcrossTheMiddle, 0.0f, 0.6f});
  expect_gains(middle, "both halves sound");
  const jack_nframes_t P = period();

  // The round trip: the feed halves at a period's start.
  const jack_nframes_t step = mid_period(0.1) - P / 2;
  watch_changes();
  feed(0.5f, step);
  expect_gains(scaled(middle, 0.5), "the feed halved");
  std::vector<int> all(kCaptures);
  for (int k = 0; k < kCaptures; ++k) all[std::size_t(k)] = k;
  const long long back = first_change(all);
  ASSERT_GE(back, 0);
  const jack_nframes_t trip = jack_nframes_t(back) - step;
  ASSERT_EQ(trip % P, 0u) << trip;

  // A net slave that catches up on late packets runs two blocks back to
  // back, and a message due at the second then lands at the one after, on
  // that renderer alone: a loaded machine's (see docs/live.md). Each way of
  // timing gets a few tries, the positions going back and forth, and one
  // must agree to the sample; none may miss by more than that block.
  struct Try {
    long long first = -1, second = -1;
    int32_t off = 0;  // from the block that holds the time, seen at the master
  };
  int moves = 0;  // the position goes back and forth: middle, front, middle...
  auto timed = [&](bool tagged) {
    const int attempt = moves++;
    const std::vector<double>& from = attempt % 2 ? front : middle;
    const std::vector<double>& to = attempt % 2 ? middle : front;
    const float azim = attempt % 2 ? kAcrossTheMiddle : kAcrossTheFront;
    const jack_nframes_t due = mid_period(0.4);
    watch_changes();
    if (tagged) {
      send_bundle(kHallGroup, tag_of(due), "/adm/obj/1/aed", {azim, 0.0f, 0.6f});
    } else {
      // Sent so that its arrival plus the delay is the middle of a period.
      sleep_until(due - jack_nframes_t(delay_ms * 48));
      send(kHallGroup, "/adm/obj/1/aed", {azim, 0.0f, 0.6f});
    }
    Try t;
    expect_gains(scaled(to, 0.5), tagged ? "moved by a bundle" : "moved by an untimed message");
    t.first = first_change(coming_in(1, from, to)), t.second = first_change(coming_in(2, from, to));
    t.off = int32_t(jack_nframes_t(t.first) - (due - P / 2 + trip));
    return t;
  };
  for (bool tagged : {true, false}) {
    SCOPED_TRACE(tagged ? "tagged" : "untimed, delayed");
    std::string tries;
    bool agreed = false;
    for (int attempt = 0; attempt < 4 && !agreed && !HasFatalFailure(); ++attempt) {
      const Try t = timed(tagged);
      ASSERT_GE(t.first, 0);
      ASSERT_GE(t.second, 0);
      tries += " " + std::to_string(t.off) + "/" + std::to_string(t.second - t.first);
      // The glide's first step may be its block's first sample or the next;
      // the leg from the master to a renderer takes up to a period.
      EXPECT_TRUE(t.off >= -int32_t(P) && t.off <= int32_t(P) + 1) << "landed " << t.off << " frames from its block";
      EXPECT_LE(std::abs(t.second - t.first), (long long)P);
      agreed = t.first == t.second && t.off <= 1;
    }
    EXPECT_TRUE(agreed) << "no try landed on one block on both (frames off at the master / between renderers):"
                        << tries;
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

  const std::vector<std::string> scene_from{"--scene-from", renderer_address(2) + ":4001"};
  ASSERT_TRUE(start_renderer(1, "orvel~ 16 p", "1-8", scene_from)) << logs();
  // A net slave started again was seen, now and then, to bring nothing back
  // to the master while its norvakit ran (all its returns silent): the
  // machine is started once more before the test believes it.
  if (!reaches(now, 0, 10)) {
    ASSERT_TRUE(kill_renderer(1));
    ASSERT_TRUE(start_renderer(1, "orvel~ 16 p", "1-8", scene_from)) << logs();
  }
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
    if (c.status == 0) {
      EXPECT_TRUE(eventually([&] { return slurp(dir / "stdout.log").find("OSC on") != std::string::npos; }));
    }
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
    EXPECT_EQ(parse_outlets(c.text, &got, &error), !c.outlets.empty()) << error;
    if (!c.outlets.empty()) EXPECT_EQ(got, c.outlets);
    else EXPECT_NE(error.find("--outlets "), std::string::npos);
  }
}

}  // namespace
}  // namespace norvakit::cli_test
