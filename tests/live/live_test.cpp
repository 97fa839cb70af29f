// norvakit live as a user runs it: a JACK server of the test's own (dummy
// backend), a JACK client that feeds a constant 1 into the sources and
// captures the outlets, and OSC sent to 127.0.0.1. Each captured outlet is
// the gain that the embedded host gives the same position.
#include "tests/live/fixture.h"
#include "live/engine.h"

#include <regex>

namespace norvakit::cli_test {
namespace {

struct AdmCase {
  const char* name;
  std::string box;
  std::vector<std::string> args;  // besides the box
  std::vector<std::pair<std::string, std::vector<float>>> osc;
  std::vector<std::string> offline;  // the same position, in the box's own terms
  std::string change_type = "";  // sent to box 1 first when not empty
};

// Two boxes side by side, each with its ports; JACK sums the outlets that
// go to the same capture.
TEST_F(Live, BoxesRunSideBySideWithNamedPorts) {
  ASSERT_TRUE(start({"orvel~ 4 p", "poly.halmo~ 2 4 c"}, 3, 4)) << slurp(dir_ / "stderr.log");
  EXPECT_EQ(port_names(client_, "^norvakit:"),
            (std::vector<std::string>{"norvakit:1-source", "norvakit:1-distance", "norvakit:1-angle",
                                      "norvakit:1-speaker-1", "norvakit:1-speaker-2", "norvakit:1-speaker-3",
                                      "norvakit:1-speaker-4", "norvakit:2-source-1", "norvakit:2-source-2",
                                      "norvakit:2-speaker-1", "norvakit:2-speaker-2", "norvakit:2-speaker-3",
                                      "norvakit:2-speaker-4"}));
  // --inputs feeds the sources only, not the position signals.
  EXPECT_EQ(jack_port_connected(jack_port_by_name(client_, "norvakit:1-distance")), 0);
  send_typed("/norvakit/1/list", "ff", 0.5f, 30.0f);
  send_typed("/norvakit/2/list", "iff", 2, -0.5f, 0.25f);
  expect_gains(sum(offline_gains("orvel~ 4 p", {"list 0.5 30"}),
                   offline_gains("poly.halmo~ 2 4 c", {"list 2 -0.5 0.25"}, {1, 1})),
               "both boxes moved");
  // A number to an inlet, and objects 1..3 over both boxes. An ADM object's
  // position is its own: a native message does not move it (y stays 1).
  send_typed("/norvakit/1/in/2", "i", 200);
  send_typed("/adm/obj/3/x", "f", 0.75f);
  expect_gains(sum(offline_gains("orvel~ 4 p", {"list 0.5 200"}),
                   offline_gains("poly.halmo~ 2 4 c", {"list 2 0.75 1"}, {1, 1})),
               "an inlet and an ADM object of the second box");
}

// A source program started after norvakit: its port matches --inputs and
// is connected to the source port still waiting, with a line that says so.
TEST_F(Live, InputsConnectPortsThatAppearLater) {
  const std::string box = "orvel~ 4 p";
  inputs_ = "tester:feed_|late:out";
  ASSERT_TRUE(start({box, box}, 1, 4)) << slurp(dir_ / "stderr.log");
  const std::vector<double> one = offline_gains(box, {});
  expect_gains(one, "only the port there at start");
  EXPECT_NE(slurp(dir_ / "stderr.log").find("1 source port waits"), std::string::npos) << slurp(dir_ / "stderr.log");

  jack_status_t status;
  jack_client_t* late = jack_client_open("late", jack_options_t(JackNoStartServer | JackServerName), &status,
                                         server_.c_str());
  ASSERT_NE(late, nullptr);
  static jack_port_t* out = nullptr;
  out = jack_port_register(late, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(late, [](jack_nframes_t frames, void*) {
    float* b = static_cast<float*>(jack_port_get_buffer(out, frames));
    std::fill(b, b + frames, 1.0f);
    return 0;
  }, nullptr);
  ASSERT_EQ(jack_activate(late), 0);
  expect_gains(sum(one, one), "the late port feeds the second box");
  EXPECT_NE(slurp(dir_ / "stderr.log").find("connected late:out to norvakit:2-source"), std::string::npos)
      << slurp(dir_ / "stderr.log");
  EXPECT_EQ(jack_port_connected(jack_port_by_name(client_, "late:out")), 1);
  jack_client_close(late);
}

// Gain and mute are the host's, on the source, after the plug-in's glide.
TEST_F(Live, GainAndMuteScaleTheSource) {
  const std::string box = "poly.halmo~ 2 6 p";
  ASSERT_TRUE(start({box}, 2, 6)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/2/azim", "f", 60.0f);
  const std::vector<std::string> moved{"list 2 1 150"};
  send_typed("/adm/obj/*/gain", "f", 0.5f);
  expect_gains(scaled(offline_gains(box, moved, {1, 1}), 0.5), "both at half gain");
  send_typed("/adm/obj/1/mute", "i", 1);
  expect_gains(scaled(offline_gains(box, moved, {0, 1}), 0.5), "source 1 muted");
  send_typed("/adm/obj/1/mute", "i", 0);
  send_typed("/adm/obj/2/gain", "f", 3.0f);  // clamped to 1
  expect_gains(sum(scaled(offline_gains(box, moved, {1, 0}), 0.5), offline_gains(box, moved, {0, 1})),
               "unmuted, source 2 at full gain");
}

// A query (no arguments) is answered to the sender's address at the reply
// port with the current value.
TEST_F(Live, QueriesAreAnswered) {
  Listener replies;
  ASSERT_TRUE(start({"octel~ s", "--reply-port", std::to_string(replies.port)}, 1, 8)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/aed", "fff", 30.0f, -20.0f, 0.5f);
  send_typed("/adm/obj/1/mute", "i", 1);
  const live::OscMessage aed = replies.ask(port_, "/adm/obj/1/aed"), mute = replies.ask(port_, "/adm/obj/1/mute"),
                         dist = replies.ask(port_, "/adm/obj/1/dist");
  ASSERT_EQ(aed.path, "/adm/obj/1/aed");
  ASSERT_EQ(aed.args.size(), 3u);
  EXPECT_FLOAT_EQ(float(aed.args[0].number), 30);
  EXPECT_FLOAT_EQ(float(aed.args[1].number), -20);
  EXPECT_FLOAT_EQ(float(aed.args[2].number), 0.5);
  ASSERT_EQ(mute.path, "/adm/obj/1/mute");
  ASSERT_EQ(mute.args.size(), 1u);
  EXPECT_EQ(mute.args[0].type, 'i');
  EXPECT_EQ(mute.args[0].integer, 1);
  ASSERT_EQ(dist.path, "/adm/obj/1/dist");
  EXPECT_FLOAT_EQ(float(dist.args.at(0).number), 0.5);
}

// Hostile packets are counted and said once per kind; the audio goes on and
// later messages still land.
TEST_F(Live, HostileOscIsCountedOnceAndHarmless) {
  ASSERT_TRUE(start({"halmo~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 3; ++i) {
    send_bytes("not osc at all");
    send_bytes(std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x40/adm", 24));  // an element past the end
    send_typed("/adm/obj/1/azim", "s", "left");
    send_typed("/adm/obj/1/xyz", "f", 0.5f);  // too few numbers
    send_typed("/adm/obj/9/azim", "f", 10.0f);
    send_typed("/norvakit/1/no_such_message", "f", 1.0f);
    send_typed("/norvakit/1/set_offset", "f", -0.0f);  // the object refuses it
  }
  send_typed("/adm/obj/1/azim", "f", -30.0f);
  expect_gains(offline_gains("halmo~ 8 p", {"list 1 60"}), "moved after the hostile packets");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  for (const char* kind : {"malformed packets", "messages with wrong argument types"}) {
    SCOPED_TRACE(kind);
    std::size_t said = 0;
    for (std::size_t at = 0; (at = err.find(std::string("further ") + kind, at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 1u) << err;
  }
  EXPECT_NE(err.find("OSC: 6 malformed packets"), std::string::npos) << err;
  EXPECT_NE(err.find("OSC: 6 messages with wrong argument types"), std::string::npos) << err;
  EXPECT_NE(err.find("OSC: 6 messages to unknown addresses, 2 unknown addresses"), std::string::npos) << err;
}

// With --allow, packets from other senders are dropped and said once.
TEST_F(Live, OnlyAllowedSendersAreHeard) {
  ASSERT_TRUE(start({"halmo~ 4 p", "--allow", "127.0.0.2"}, 1, 4)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", 45.0f);  // from 127.0.0.1
  send_typed("/adm/obj/1/azim", "f", 50.0f);
  EXPECT_TRUE(eventually([&] { return slurp(dir_ / "stderr.log").find("not in --allow") != std::string::npos; }));
  expect_gains(offline_gains("halmo~ 4 p", {}), "not moved");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  EXPECT_NE(err.find("OSC: 2 packets from senders not allowed"), std::string::npos) << err;
  // The run's callback times, at its end.
  EXPECT_NE(err.find(" periods of 64 frames; callback median "), std::string::npos) << err;
  EXPECT_NE(err.find(" us (period 1333 us); "), std::string::npos) << err;
}

// A new period from the server recompiles the chain; the objects keep
// their positions and go on taking messages. The run's summary counts the
// periods of each size.
TEST_F(Live, PeriodChangeKeepsState) {
  ASSERT_TRUE(start({"orvel~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", 100.0f);
  const std::vector<double> moved = offline_gains("orvel~ 8 p", {"list 1 190"});
  expect_gains(moved, "before the change");
  ASSERT_EQ(jack_set_buffer_size(client_, 256), 0);
  ASSERT_TRUE(eventually([&] { return jack_get_buffer_size(client_) == 256; }));
  expect_gains(moved, "after the change");
  send_typed("/adm/obj/1/dist", "f", 0.25f);
  expect_gains(offline_gains("orvel~ 8 p", {"list 0.25 190"}), "moved at the new period");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  const std::smatch said = [&] {
    std::smatch m;
    std::regex_search(err, m, std::regex("norvakit: ([0-9]+) periods of 64 frames, ([0-9]+) of 256 frames; "));
    return m;
  }();
  ASSERT_EQ(said.size(), 3u) << err;
  EXPECT_GT(std::stoll(said[1]), 0) << err;
  EXPECT_GT(std::stoll(said[2]), 0) << err;
  EXPECT_NE(err.find("(period 5333 us at the end)"), std::string::npos) << err;
}

// The message thread holds the gap between blocks: with a real-time server
// it runs just below the audio thread, so that ordinary work cannot preempt
// it there and make blocks late.
TEST_F(Live, MessageThreadRunsJustBelowTheAudioThread) {
  ASSERT_TRUE(start({"orvel~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  int audio = 0;  // the audio thread's priority: the highest of the others
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(live_) / "task")) {
    const pid_t tid = std::stoi(task.path().filename().string());
    sched_param p{};
    if (tid != live_ && sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &p) == 0)
      audio = std::max(audio, p.sched_priority);
  }
  if (audio == 0) GTEST_SKIP() << "the server runs without real-time scheduling on this machine";
  sched_param p{};
  EXPECT_EQ(sched_getscheduler(live_), SCHED_FIFO);
  ASSERT_EQ(sched_getparam(live_, &p), 0);
  EXPECT_EQ(p.sched_priority, std::max(1, audio - 1));
}

// A bundle stamped ahead waits for its block; one stamped in the past
// lands at once. The later plain message therefore loses to the bundle.
TEST_F(Live, BundlesLandAtTheirTimeTag) {
  ASSERT_TRUE(start({"orvel~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
  auto bundle = [&](double seconds, const char* path, float value) {
    lo_timetag at;
    lo_timetag_now(&at);
    const double t = double(at.sec) + double(at.frac) / 4294967296.0 + seconds;
    at.sec = uint32_t(t);
    at.frac = uint32_t((t - double(at.sec)) * 4294967296.0);
    lo_bundle b = lo_bundle_new(at);
    lo_message m = lo_message_new();
    lo_message_add_float(m, value);
    lo_bundle_add_message(b, path, m);
    lo_send_bundle(to, b);
    lo_bundle_free_recursive(b);
  };
  bundle(2, "/adm/obj/1/azim", 30);
  bundle(-5, "/adm/obj/1/dist", 0.5f);
  send_typed("/adm/obj/1/azim", "f", -30.0f);
  expect_gains(offline_gains("orvel~ 8 p", {"list 0.5 60"}), "the past bundle and the plain message");
  expect_gains(offline_gains("orvel~ 8 p", {"list 0.5 120"}), "then the bundle ahead");
  lo_address_free(to);
}

// A score plays in real time: time 0 before the first block, then its
// events and lines at their blocks.
TEST_F(Live, ScorePlaysInRealTime) {
  std::ofstream(dir_ / "moves.txt") << "0 list 1 45\n300ms line 200ms list 0.5>0.25 45>135\n";
  ASSERT_TRUE(start({"orvel~ 8 p", "--score", (dir_ / "moves.txt").string()}, 1, 8)) << slurp(dir_ / "stderr.log");
  expect_gains(offline_gains("orvel~ 8 p", {"list 0.25 135"}), "the line's end");
}

TEST_F(Live, ScoreWithAnInletTheBoxLacksIsRefused) {
  std::ofstream(dir_ / "bad.txt") << "0 list 1 45\n1s in7 3\n";
  const pid_t pid = spawn({"live", "halmo~ 4", "--port", "0", "--score", "2=" + (dir_ / "bad.txt").string()}, dir_,
                          {{"JACK_DEFAULT_SERVER", server_}});
  Outcome r = finish(pid, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--score 2="), std::string::npos) << r.err;
  const pid_t again = spawn({"live", "halmo~ 4", "--port", "0", "--score", (dir_ / "bad.txt").string()}, dir_,
                            {{"JACK_DEFAULT_SERVER", server_}});
  r = finish(again, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.txt:2:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("has no inlet 7"), std::string::npos) << r.err;
  // A take's score: the render replays its connections, live makes its own.
  std::ofstream(dir_ / "take.txt") << "0 list 1 45\n640 !hold\n704 !connect in0\n";
  r = finish(spawn({"live", "halmo~ 4", "--port", "0", "--score", (dir_ / "take.txt").string()}, dir_,
                   {{"JACK_DEFAULT_SERVER", server_}}),
             dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("take.txt:2:1: a recording's event, which only a render replays"), std::string::npos) << r.err;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // a sanitizer must own malloc itself
#else
constexpr bool kSanitized = false;
#endif

struct RtReport {
  long callbacks = -1, outside = -1, inside = -1;
  std::string first;
};

RtReport rt_report(const fs::path& file) {
  RtReport r;
  std::istringstream in(slurp(file));
  std::string word;
  in >> word >> r.callbacks >> word >> r.outside >> word >> r.inside >> r.first;
  return r;
}

// The process callback allocates nothing, takes no lock and makes no system
// call, through moves, gains, a period change and new connections: an
// interposer preloaded into norvakit counts such calls while it runs.
TEST_F(Live, ProcessCallbackMakesNoForbiddenCall) {
  if (kSanitized) GTEST_SKIP() << "the interposer cannot sit in front of a sanitizer's malloc";
  env_ = {{"LD_PRELOAD", RT_INTERPOSER}, {"NORVAKIT_RT_REPORT", (dir_ / "rt.txt").string()}};
  // Recording too: its side of the callback is held to the same rule.
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p", "orvel~ 8 p", "--record", "rt"}, 3, 8)) << slurp(dir_ / "stderr.log");
  const std::string box = "poly.halmo~ 2 8 p";
  for (int i = 0; i < 20; ++i) {
    send_typed("/adm/obj/*/azim", "f", float(i * 9));
    send_typed("/adm/obj/*/gain", "f", i % 2 ? 0.5f : 1.0f);
    send_typed("/norvakit/2/list", "ff", 0.5f, float(i * 7));
  }
  send_typed("/adm/obj/*/azim", "f", 0.0f);
  send_typed("/adm/obj/*/gain", "f", 1.0f);
  send_typed("/norvakit/2/list", "ff", 1.0f, 90.0f);
  const std::vector<std::string> front{"list 1 1 90", "list 2 1 90"};
  expect_gains(sum(offline_gains(box, front, {1, 1}), offline_gains("orvel~ 8 p", {"list 1 90"})), "after the moves");
  ASSERT_EQ(jack_set_buffer_size(client_, 128), 0);
  ASSERT_EQ(jack_disconnect(client_, "tester:feed_3", "norvakit:2-source"), 0);
  expect_gains(offline_gains(box, front, {1, 1}), "at a new period, box 2 unfed");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const RtReport r = rt_report(dir_ / "rt.txt");
  EXPECT_GT(r.callbacks, 0);
  EXPECT_GT(r.outside, 0) << "the interposer saw nothing at all";
  EXPECT_EQ(r.inside, 0) << "first: " << r.first;
}

// The same check catches a callback that allocates.
TEST_F(Live, ForbiddenCallsInTheCallbackAreCaught) {
  if (kSanitized) GTEST_SKIP() << "the interposer cannot sit in front of a sanitizer's malloc";
  env_ = {{"LD_PRELOAD", RT_INTERPOSER}, {"NORVAKIT_RT_REPORT", (dir_ / "rt.txt").string()},
          {"NORVAKIT_RT_SELFTEST", "1"}};
  ASSERT_TRUE(start({"halmo~ 4"}, 1, 4)) << slurp(dir_ / "stderr.log");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const RtReport r = rt_report(dir_ / "rt.txt");
  EXPECT_GT(r.inside, 0);
  EXPECT_EQ(r.first, "malloc");
}

// The server going away ends the run with an error, not a hang.
TEST_F(Live, ServerGoingAwayEndsTheRun) {
  ASSERT_TRUE(start({"halmo~ 4"}, 1, 4)) << slurp(dir_ / "stderr.log");
  lose_server();
  EXPECT_NE(slurp(dir_ / "stderr.log").find("norvakit: the JACK server went away"), std::string::npos)
      << slurp(dir_ / "stderr.log");
}

// A box that the engine refuses once its object is made leaves nothing
// behind: no object, no port, no source. The next box is made in its place,
// under its port names.
struct RefusedBox {
  const char* name;
  int port_max;  // the server's, 0: its default
  std::vector<int> outlets;
  std::string error;
};

void PrintTo(const RefusedBox& c, std::ostream* os) { *os << c.name; }

class RefusedBoxes : public Live, public ::testing::WithParamInterface<RefusedBox> {
 protected:
  RefusedBoxes() { port_max_ = GetParam().port_max; }
};

TEST_P(RefusedBoxes, LeaveNothingBehind) {
  const std::string box = "orvel~ 4 p";  // 3 input ports, 4 outlets
  { patch::Box warm(box, 48000); }  // its class loaded, and what that keeps
  live::Engine engine;
  std::string error;
  ASSERT_TRUE(engine.open("refusing", &error)) << error;
  const long blocks = embedded::memory_stats().live_blocks;
  engine.set_outlets(GetParam().outlets);
  EXPECT_FALSE(engine.add_box(box, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  EXPECT_EQ(embedded::memory_stats().live_blocks, blocks);
  EXPECT_EQ(port_names(client_, "^refusing:"), std::vector<std::string>{});
  EXPECT_EQ(engine.sources(), 0);
  engine.set_outlets({1});
  ASSERT_TRUE(engine.add_box(box, &error)) << error;
  EXPECT_EQ(port_names(client_, "^refusing:"),
            (std::vector<std::string>{"refusing:1-source", "refusing:1-distance", "refusing:1-angle",
                                      "refusing:1-speaker-1"}));
  EXPECT_EQ(engine.sources(), 1);
}

// With a most of 10 ports, the dummy backend's 4 and the one JACK keeps
// leave 5: the box's third outlet finds no room.
INSTANTIATE_TEST_SUITE_P(Live, RefusedBoxes,
                         ::testing::Values(RefusedBox{"OutletsItLacks", 0, {9}, "has none of the outlets of --outlets"},
                                           RefusedBox{"NoRoomForAPort", 10, {}, "cannot register the JACK port "
                                                                                "1-speaker-3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveWithoutServer, SaysHowToStartOne) {
  const fs::path dir = fs::temp_directory_path() / ("nvk-live-none-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const pid_t pid = spawn({"live", "orvel~ 4"}, dir,
                          {{"JACK_DEFAULT_SERVER", "nvk-none-" + std::to_string(getpid())},
                           {"JACK_NO_START_SERVER", "1"}});
  const Outcome r = finish(pid, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("norvakit: no JACK server is running (start one"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

// Options that do not read are said before any server is sought.
TEST(LiveWithoutServer, BadOptionsAreSaidFirst) {
  const fs::path dir = fs::temp_directory_path() / ("nvk-live-options-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--outlets", "9-3"}, "norvakit: --outlets 9-3: the range 9-3 runs backwards"},
      {{"--score", "2=take.txt"}, "norvakit: --score 2=take.txt: there is no box 2"},
      {{"--allow", "host"}, "norvakit: --allow host: not an IPv4 address"},
  };
  for (const auto& [options, said] : cases) {
    SCOPED_TRACE(said);
    std::vector<std::string> args{"live", "orvel~ 4"};
    args.insert(args.end(), options.begin(), options.end());
    const pid_t pid = spawn(args, dir, {{"JACK_DEFAULT_SERVER", "nvk-none-" + std::to_string(getpid())},
                                        {"JACK_NO_START_SERVER", "1"}});
    const Outcome r = finish(pid, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("JACK"), std::string::npos) << r.err;
  }
  fs::remove_all(dir);
}

void PrintTo(const AdmCase& c, std::ostream* os) { *os << c.name; }

class AdmAxes : public Live, public ::testing::WithParamInterface<AdmCase> {};

// Every ADM-OSC axis onto our coordinates: angle = 90 + azimuth, distances
// and x, y, z times the reference distance, out-of-range values clamped.
TEST_P(AdmAxes, MapOntoOurCoordinates) {
  const AdmCase& c = GetParam();
  // "poly.halmo~ S ..." and "poly.orvel~ S ...": S sources.
  const int sources = c.box.rfind("poly.", 0) == 0 ? std::stoi(c.box.substr(c.box.find(' ') + 1)) : 1;
  const std::vector<double> expected = offline_gains(c.box, c.offline, std::vector<double>(std::size_t(sources), 1.0));
  std::vector<std::string> args{c.box};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_TRUE(start(args, sources, int(expected.size()))) << slurp(dir_ / "stderr.log");
  // The box's own start first: on +y at distance 1.
  expect_gains(offline_gains(c.box, {}, std::vector<double>(std::size_t(sources), 1.0)), "at start");
  if (!c.change_type.empty()) send_typed("/norvakit/1/change_type", "s", c.change_type.c_str());
  for (const auto& [path, values] : c.osc) send(path, values);
  expect_gains(expected, "after the messages");
}

INSTANTIATE_TEST_SUITE_P(
    Live, AdmAxes,
    ::testing::Values(
        AdmCase{"azim", "orvel~ 8 p", {}, {{"/adm/obj/1/azim", {30}}}, {"list 1 120"}},
        AdmCase{"azim_clamped", "orvel~ 8 p", {}, {{"/adm/obj/1/azim", {-400}}}, {"list 1 -90"}},
        AdmCase{"dist_then_azim", "orvel~ 8 p", {}, {{"/adm/obj/1/dist", {0.5f}}, {"/adm/obj/1/azim", {-45}}}, {"list 0.5 45"}},
        AdmCase{"dist_clamped", "halmo~ 8 p", {}, {{"/adm/obj/1/dist", {7}}, {"/adm/obj/1/azim", {10}}}, {"list 1 100"}},
        AdmCase{"reference", "halmo~ 8 p", {"--reference", "2"}, {{"/adm/obj/1/dist", {0.25f}}}, {"list 0.5 90"}},
        AdmCase{"dref_beside_reference", "halmo~ 8 p", {"--reference", "2"},
                {{"/adm/obj/1/dref", {0.5f}}, {"/adm/obj/1/dist", {0.25f}}}, {"list 1 90"}},
        AdmCase{"dmax_widens_the_range", "orvel~ 8 c", {},
                {{"/adm/obj/1/dmax", {2}}, {"/adm/obj/1/xy", {1.5f, -3}}}, {"list 1.5 -2"}},
        AdmCase{"x_then_y", "halmo~ 8 c", {}, {{"/adm/obj/1/x", {0.5f}}, {"/adm/obj/1/y", {-0.25f}}}, {"list 0.5 -0.25"}},
        AdmCase{"xy_clamped", "orvel~ 6 c", {}, {{"/adm/obj/1/xy", {-3, 0.75f}}}, {"list -1 0.75"}},
        AdmCase{"z", "octel~ c", {}, {{"/adm/obj/1/z", {0.5f}}}, {"list 0 1 0.5"}},
        AdmCase{"xyz", "octel~ c", {}, {{"/adm/obj/1/xyz", {0.25f, -0.5f, -0.75f}}}, {"list 0.25 -0.5 -0.75"}},
        AdmCase{"elev_as_zenith", "octel~ s", {}, {{"/adm/obj/1/elev", {30}}}, {"list 1 90 60"}},
        AdmCase{"aed", "octel~ s", {}, {{"/adm/obj/1/aed", {-90, 45, 0.5f}}}, {"list 0.5 0 45"}},
        AdmCase{"elev_on_a_flat_ring", "orvel~ 8 p", {}, {{"/adm/obj/1/elev", {60}}}, {"list 0.5 90"}},
        AdmCase{"poly_object_2", "poly.halmo~ 2 8 p", {}, {{"/adm/obj/2/azim", {90}}}, {"list 2 1 180"}},
        AdmCase{"wildcard", "poly.halmo~ 2 8 p", {}, {{"/adm/obj/*/azim", {-90}}}, {"list 1 1 0", "list 2 1 0"}},
        AdmCase{"poly_orvel_object_3", "poly.orvel~ 3 8 p", {},
                {{"/adm/obj/3/azim", {45}}, {"/adm/obj/1/dist", {0.25f}}}, {"list 3 1 135", "list 1 0.25 90"}},
        // The coordinate type is the object's: a ring refuses s and stays
        // cartesian, and a type it does not know changes nothing.
        AdmCase{"ring_refuses_spherical", "orvel~ 8 s", {}, {{"/adm/obj/1/xy", {0.5f, -0.25f}}}, {"list 0.5 -0.25"}},
        AdmCase{"unknown_type_kept", "orvel~ 8 p", {}, {{"/adm/obj/1/azim", {30}}}, {"change_type q", "list 1 120"}, "q"},
        AdmCase{"ring_keeps_polar_for_s", "halmo~ 8 p", {}, {{"/adm/obj/1/dist", {0.5f}}}, {"change_type s", "list 0.5 90"}, "s"},
        AdmCase{"cube_takes_spherical", "octel~ c", {}, {{"/adm/obj/1/elev", {30}}}, {"change_type s", "list 1 90 60"}, "s"}),
    [](const ::testing::TestParamInfo<AdmCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvakit::cli_test
