// A hall of two renderers on JACK's network transport: each norvakit live
// gives ports to half of the ring's outlets on its own net slave, both hear
// the same OSC and the master's source, and what returns to the master is
// the whole ring.
#include "tests/live/hall.h"
#include "live/live.h"

namespace norvakit::cli_test {
namespace {

// Both renderers take the same OSC stream; one sender per renderer here.
TEST_F(HallNet, TwoRenderersOnTheNetworkMakeTheWholeRing) {
  for (int r = 1; r <= kHallRenderers; ++r)
    ASSERT_TRUE(start_renderer(r, "orvel~ 16 p", r == 1 ? "1-8" : "9-16")) << logs();
  for (float azim : {-100.0f, 35.0f, 170.0f}) {
    for (int r = 1; r <= kHallRenderers; ++r) send(renderer_address(r), "/adm/obj/1/aed", {azim, 0.0f, 0.6f});
    expect_gains(offline_gains("orvel~ 16 p", {"list 0.6 " + std::to_string(90 + azim)}),
                 "the whole ring at " + std::to_string(azim));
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
