// What the commands learn of an object comes from its inspection call: the
// sources that plot draws are where the object put them, and the object's
// private methods are not offered as messages.
#include "tests/cli/program.h"

namespace norvakit::cli_test {
namespace {

// poly.halmo~'s sources are drawn as filled 10-unit squares, one per spot.
int source_squares(const std::string& svg) {
  int n = 0;
  const std::string mark = "fill:rgb(10%,10%,10%);fill-opacity:1;\" d=\"M ";
  for (std::size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) ++n;
  return n;
}

TEST_F(Program, PlotDrawsTheSourcesWhereTheObjectPutThem) {
  struct Case {
    const char* box;
    const char* send;
    int squares;
  } cases[] = {
      {"poly.halmo~ 2 4", "list 2 0.5 0.5", 2},
      {"poly.halmo~ 2 4", "list 2 0 1", 1},          // back on source 1's spot
      {"poly.halmo~ 2.5 4", "list 2 0.5 0.5", 2},    // a count of 2.5 makes two sources
      {"poly.halmo~ 2 4 c 0.3 20 p", "list 2 0 1", 1},  // a symbol past the type is not the type
      {"poly.orvel~ 3 8", "list 3 -0.5 0.5", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " / " + c.send);
    Outcome r = run({"plot", c.box, "--send", c.send, "-o", "p.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(source_squares(slurp(dir / "p.svg")), c.squares);
  }
}

TEST_F(Program, InfoOffersOnlyWhatAScoreCanSend) {
  for (const char* box : {"orvel~", "halmo~", "octel~", "poly.halmo~", "poly.orvel~"}) {
    Outcome r = run({"info", box});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("\nmessages:");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1) + " ";
    for (const char* private_method : {" dsp ", " dsp64 ", " assist ", " dblclick ", " inspect "})
      EXPECT_EQ(line.find(private_method), std::string::npos) << box << ": " << line;
    EXPECT_NE(line.find(" list "), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace norvakit::cli_test
