// One hall shared by two renderers: each norvakit live gives ports to half
// of the ring's outlets, both hear the same OSC and the same source, and
// together they feed the whole ring.
#include "tests/live/fixture.h"
#include "live/live.h"

namespace norvakit::cli_test {
namespace {

class Hall : public Live {
 protected:
  void TearDown() override {
    if (other_ > 0) {
      EXPECT_EQ(stop(other_), 0) << slurp(dir_ / "b" / "stderr.log");
    }
    Live::TearDown();
  }
  pid_t other_ = -1;
};

TEST_F(Hall, TwoRenderersOfHalfARingEachMakeTheWhole) {
  // The second renderer starts once the tester's ports are there, and
  // takes the last four captures; the first takes the first four.
  fs::create_directories(dir_ / "b");
  std::thread second([&] {
    eventually([&] { return jack_port_by_name(client_, "tester:cap_8") != nullptr; });
    other_ = spawn({"live", "orvel~ 8 p", "--outlets", "5-8", "--name", "b", "--port", "0", "--inputs",
                    "tester:feed_", "--outputs", "tester:cap_[5-8]"},
                   dir_ / "b", {{"JACK_DEFAULT_SERVER", server_}});
  });
  const bool started = start({"orvel~ 8 p", "--outlets", "1-4", "--name", "a"}, 1, 8);
  second.join();
  ASSERT_TRUE(started) << slurp(dir_ / "stderr.log") << slurp(dir_ / "b" / "stderr.log");
  EXPECT_EQ(port_names(client_, "^a:"), (std::vector<std::string>{"a:1-source", "a:1-distance", "a:1-angle",
                                                                   "a:1-speaker-1", "a:1-speaker-2", "a:1-speaker-3",
                                                                   "a:1-speaker-4"}));
  EXPECT_EQ(port_names(client_, "^b:.*speaker"),
            (std::vector<std::string>{"b:1-speaker-5", "b:1-speaker-6", "b:1-speaker-7", "b:1-speaker-8"}));
  const std::string out = slurp(dir_ / "b" / "stdout.log");
  const int other_port = std::atoi(out.c_str() + out.rfind(':') + 1);
  ASSERT_GT(other_port, 0) << out;
  // The same stream to both, as a multicast group or one sender per
  // renderer would give it.
  lo_address to_b = lo_address_new("127.0.0.1", std::to_string(other_port).c_str());
  for (float azim : {-100.0f, 35.0f}) {
    send_typed("/adm/obj/1/aed", "fff", azim, 0.0f, 0.6f);
    lo_send(to_b, "/adm/obj/1/aed", "fff", azim, 0.0f, 0.6f);
    expect_gains(offline_gains("orvel~ 8 p", {"list 0.6 " + std::to_string(90 + azim)}),
                 "the whole ring at " + std::to_string(azim));
  }
  lo_address_free(to_b);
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
