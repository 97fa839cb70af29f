// What norvakit live says about what happened, and ADM-OSC keys as a
// controller's own test client sends and queries them.
#include "tests/live/fixture.h"

namespace norvakit::cli_test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A box whose text asks for more outlets than the class makes, wired to
// fewer ports than it has outlets.
TEST_F(Live, SetupSaysTheBoxAndTheUnwiredOutlets) {
  ASSERT_TRUE(start({"orvel~ 100 p"}, 1, 2)) << slurp(dir_ / "stderr.log");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  // The object's own line once, with its box; then the line render gives.
  EXPECT_EQ(occurrences(err, "Il y a un probleme"), 1u) << err;
  EXPECT_NE(err.find("norvakit: box 1 \"orvel~ 100 p\": orvel~: error: Il y a"), std::string::npos) << err;
  EXPECT_NE(err.find("norvakit: box 1 \"orvel~ 100 p\": warning: \"orvel~ 100 p\" has 4 outlets, not 100\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("norvakit: --outputs tester:cap_ matches 2 input ports: 2 outlets of box 1 left unwired "
                     "(norvakit:1-speaker-3 on)\n"),
            std::string::npos)
      << err;
}

// A pattern that is no regular expression is said as such, for both sides.
TEST_F(Live, PatternThatIsNoExpressionIsSaidSo) {
  live_ = spawn_with(dir_, {"live", "orvel~ 4", "--port", "0", "--inputs", "feed_(", "--outputs", "cap_["}, -1,
                     {{"JACK_DEFAULT_SERVER", server_}}, nullptr);
  ASSERT_TRUE(eventually([&] { return slurp(dir_ / "stdout.log").find("OSC on") != std::string::npos; }))
      << slurp(dir_ / "stderr.log");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  EXPECT_NE(err.find("norvakit: --inputs feed_(: not a regular expression ("), std::string::npos) << err;
  EXPECT_NE(err.find("norvakit: --outputs cap_[: not a regular expression ("), std::string::npos) << err;
  EXPECT_EQ(err.find("no output port matches"), std::string::npos) << err;
  EXPECT_EQ(err.find("no input port matches"), std::string::npos) << err;
}

// Every unknown address is named once and counted apart, up to a bound;
// past it the rest are counted together. Counts of one are singular.
TEST_F(Live, UnknownAddressesAreEachNamedOnce) {
  ASSERT_TRUE(start({"halmo~ 4 p"}, 1, 4)) << slurp(dir_ / "stderr.log");
  send_typed("/mixer/fader/1", "f", 0.5f);
  send_typed("/mixer/fader/1", "f", 0.6f);
  send_typed("/adm/obj/9/azim", "f", 10.0f);
  send_bytes("not osc");
  for (int i = 0; i < 70; ++i) send_typed("/flood/" + std::to_string(i), "i", i);
  send_typed("/adm/obj/1/azim", "f", -30.0f);
  expect_gains(offline_gains("halmo~ 4 p", {"list 1 60"}), "moved after them");
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  EXPECT_EQ(occurrences(err, "no address /mixer/fader/1 (each unknown address is named once"), 1u) << err;
  EXPECT_EQ(occurrences(err, "no address /adm/obj/9/azim (each"), 1u) << err;
  EXPECT_EQ(occurrences(err, "more than 64 unknown addresses: the messages to others are counted together"), 1u)
      << err;
  EXPECT_EQ(occurrences(err, "(each unknown address is named once"), 64u) << err;
  for (const char* said : {"OSC: 73 messages to unknown addresses, 65 unknown addresses or more\n",
                           "OSC:   /mixer/fader/1: 2 messages\n", "OSC:   /adm/obj/9/azim: 1 message\n",
                           "OSC:   other addresses: 8 messages\n", "OSC: 1 malformed packet\n"})
    EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
}

// An object's error for a message from OSC names the box and the message;
// the same error again within the second is held back, not said again.
TEST_F(Live, ObjectErrorsNameTheBoxAndTheMessage) {
  ASSERT_TRUE(start({"orvel~ 4 p", "halmo~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 3; ++i) send_typed("/norvakit/2/set_offset", "f", -0.0f);
  EXPECT_TRUE(eventually([&] { return slurp(dir_ / "stderr.log").find("halmo~: error") != std::string::npos; }));
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  EXPECT_EQ(occurrences(err, "\nbox 2 (halmo~), message /norvakit/2/set_offset -0: halmo~: error"), 1u)
      << err;
  EXPECT_NE(err.find("console lines of the objects held back"), std::string::npos) << err;
}

std::vector<double> numbers(const live::OscMessage& m) {
  std::vector<double> v;
  for (const live::OscArg& a : m.args) v.push_back(a.type == 'i' ? double(a.integer) : a.number);
  return v;
}

// Every key answers a query; each form of the position answers the point
// the other form set; values out of range come back clamped.
TEST_F(Live, EveryKeyAnswersAQuery) {
  Listener replies;
  ASSERT_TRUE(start({"octel~ c", "--reply-port", std::to_string(replies.port)}, 1, 8)) << slurp(dir_ / "stderr.log");
  const double diagonal = std::sqrt(0.5);
  struct Case {
    const char* set;
    std::vector<float> values;
    const char* query;
    std::vector<double> answer;
  };
  const Case cases[] = {
      {"/adm/obj/1/w", {0.25f}, "/adm/obj/1/w", {0.25}},
      {"/adm/obj/1/w", {7}, "/adm/obj/1/w", {1}},
      {"/adm/obj/1/dref", {2}, "/adm/obj/1/dref", {2}},
      {"/adm/obj/1/dref", {0}, "/adm/obj/1/dref", {0.01}},
      {"/adm/obj/1/mute", {0.45f}, "/adm/obj/1/mute", {0}},
      {"/adm/obj/1/mute", {-1}, "/adm/obj/1/mute", {0}},
      {"/adm/obj/1/mute", {0.75f}, "/adm/obj/1/mute", {1}},
      {"/adm/obj/1/xyz", {0.5f, 0.5f, 0}, "/adm/obj/1/aed", {-45, 0, diagonal}},
      {"/adm/obj/1/aed", {90, 0, 0.5f}, "/adm/obj/1/xyz", {-0.5, 0, 0}},
      // A corner of the cube: its direction, at the sphere's distance.
      {"/adm/obj/1/xyz", {1, 1, 1}, "/adm/obj/1/aed", {-45, std::atan(diagonal) * 180 / M_PI, 1}},
      // A larger sphere holds the corner whole; a smaller one pulls it in.
      {"/adm/obj/1/dmax", {2}, "/adm/obj/1/dmax", {2}},
      {"/adm/obj/1/xyz", {1, 1, 1}, "/adm/obj/1/aed", {-45, std::atan(diagonal) * 180 / M_PI, std::sqrt(3.0)}},
      {"/adm/obj/1/dmax", {0.5f}, "/adm/obj/1/dist", {0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " then " + c.query);
    send(c.set, c.values);
    const live::OscMessage got = replies.ask(port_, c.query);
    ASSERT_EQ(got.path, c.query);
    const std::vector<double> v = numbers(got);
    ASSERT_EQ(v.size(), c.answer.size());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.answer[i], 1e-5) << i;
  }
}

// mute takes the nearer of 0 and 1 after clamping: -1 and 0.45 leave the
// source sounding, 0.6 mutes it.
TEST_F(Live, MuteFractionsTakeTheNearerState) {
  const std::string box = "halmo~ 4 p";
  ASSERT_TRUE(start({box}, 1, 4)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/mute", "f", -1.0f);
  send_typed("/adm/obj/1/mute", "f", 0.45f);
  send_typed("/adm/obj/1/azim", "f", 20.0f);
  expect_gains(offline_gains(box, {"list 1 110"}), "still sounding");
  send_typed("/adm/obj/1/mute", "f", 0.6f);
  expect_gains(offline_gains(box, {"list 1 110"}, {0}), "muted");
}

// The folder of a recording is checked before any server is sought.
TEST(LiveWithoutServer, RecordingIntoAMissingFolderFailsFirst) {
  const fs::path dir = fs::temp_directory_path() / ("nvk-live-nofolder-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const pid_t pid = spawn({"live", "orvel~ 4", "--record", "no/such/folder/take"}, dir,
                          {{"JACK_DEFAULT_SERVER", "nvk-none-" + std::to_string(getpid())},
                           {"JACK_NO_START_SERVER", "1"}});
  const Outcome r = finish(pid, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("norvakit: --record no/such/folder/take: there is no folder no/such/folder\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("JACK"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvakit::cli_test
