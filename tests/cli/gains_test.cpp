// norvakit gains: the gains read from the object for a position, as a
// table and as CSV.
#include "tests/cli/program.h"

#include <cmath>
#include <sstream>

using namespace norvakit::cli_test;

namespace {

// CSV rows split into fields, the header first.
std::vector<std::vector<std::string>> csv(const std::string& text) {
  // A row keeps its empty fields, so column numbers stay the same from row to row. A blank line
  // becomes an empty row and still counts towards the row total.
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream l(line);
    for (std::string f; std::getline(l, f, ',');) fields.push_back(f);
    // getline yields nothing after a final comma, so "a,b," would split into two fields. The
    // third, empty one is added here.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

// The gain column of each row after the header.
std::vector<double> gain_column(const std::string& text) {
  std::vector<std::vector<std::string>> rows = csv(text);
  std::vector<double> out;
  if (rows.empty()) return out;
  // The column is looked up by name because it moves: gain is field 5 with two coordinates, field
  // 7 with three and an elevation. If the header lacked it, at() below would throw on rows no
  // longer than the header.
  const std::size_t at = std::find(rows[0].begin(), rows[0].end(), "gain") - rows[0].begin();
  for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(std::stod(rows[i].at(at)));
  return out;
}

TEST_F(Program, GainsTablePrintsEachLoudspeakerItsPlaceGainAndLevel) {
  // Two positions in one run give two tables, and a comma separates coordinates as well as a space
  // does. Angle 90 lies midway between the loudspeakers at 45 and 135, so each gets 0.5, which is
  // 20 log10(0.5) = -6.02 dB. Angle 0 lies midway between 45 and 315.
  Outcome r = run({"gains", "orvel~ 4 p", "1 90", "1,0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "orvel~ 4 p at 1 90\n"
            "speaker  azimuth  distance      gain       dB\n"
            "      1   135.00     1.000  0.500000    -6.02\n"
            "      2    45.00     1.000  0.500000    -6.02\n"
            "      3   315.00     1.000  0.000000     -inf\n"
            "      4   225.00     1.000  0.000000     -inf\n"
            "\n"
            "orvel~ 4 p at 1 0\n"
            "speaker  azimuth  distance      gain       dB\n"
            "      1   135.00     1.000  0.000000     -inf\n"
            "      2    45.00     1.000  0.500000    -6.02\n"
            "      3   315.00     1.000  0.500000    -6.02\n"
            "      4   225.00     1.000  0.000000     -inf\n");
}

TEST_F(Program, GainsCsvHasTheCoordinatesAndExactNumbers) {
  // Cartesian box switched to polar by a message: the position is read in
  // the object's type as it stands after the messages.
  Outcome r = run({"gains", "orvel~ 4", "1 -90", "--send", "change_type p", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = csv(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"coord1", "coord2", "speaker", "azimuth", "distance", "gain", "db"}));
  // Gains to the glide's precision; the rest as printed.
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(rows[i][2], std::to_string(i));
    // Angle -90 is 270, midway between loudspeakers 3 (315) and 4 (225), so rows 3 and 4 share the
    // source.
    EXPECT_NEAR(std::stod(rows[i][5]), i >= 3 ? 0.5 : 0, 1e-6) << i;
  }
  // The coordinates come back as typed, -90 and not 270.
  EXPECT_EQ(std::vector<std::string>(rows[3].begin(), rows[3].begin() + 5),
            (std::vector<std::string>{"1", "-90", "3", "315", "1"}));
  EXPECT_NEAR(std::stod(rows[3][6]), -6.0206, 1e-4);
  EXPECT_EQ(rows[1][6], "-inf");

  // A loudspeaker that the object does not report has no place; octel~'s
  // centre gives every corner the same gain, K * 0.707 / offset.
  r = run({"gains", "orvel~ 6", "0 1", "--send", "set_nb_hp 4", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  rows = csv(r.out);
  ASSERT_EQ(rows.size(), 7u) << r.out;
  // The box still has six outlets after set_nb_hp 4, so it prints six rows. Outlet 6 leaves
  // azimuth and distance empty and has gain 0.
  EXPECT_EQ(rows[6], (std::vector<std::string>{"0", "1", "6", "", "", "0", "-inf"}));
  EXPECT_EQ(rows[1][3], "135");

  r = run({"gains", "octel~ s", "0 0 0", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  rows = csv(r.out);
  ASSERT_EQ(rows.size(), 9u) << r.out;
  EXPECT_EQ(rows[0][5], "elevation");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // K is sqrt(1/8) / 1.66, about 0.213, which makes the expected gain about 0.502.
    EXPECT_NEAR(std::stod(rows[i][7]), std::sqrt(1.0 / 8) / 1.66 * 0.707 / 0.3, 1e-6) << i;
    // A cube's corner is 1 up for sqrt(2) across, and atan(1 / sqrt(2)) is 35.2644 degrees.
    EXPECT_EQ(rows[i][5], i <= 4 ? "-35.2644" : "35.2644") << i;  // outlets 1-4 the lower square
  }
}

TEST_F(Program, GainsOfAPolyHalmoSourceAreThoseOfHalmo) {
  for (const char* position : {"1 30", "0.2 200", "3 -75"}) {
    Outcome poly = run({"gains", "poly.halmo~ 3 6 p", position, "--csv"});
    Outcome halmo = run({"gains", "halmo~ 6 p", position, "--csv"});
    ASSERT_EQ(poly.status, 0) << poly.err;
    ASSERT_EQ(halmo.status, 0) << halmo.err;
    const std::vector<double> p = gain_column(poly.out), h = gain_column(halmo.out);
    // Both sizes must hold before the loop indexes the two vectors by the same k.
    ASSERT_EQ(p.size(), 6u) << poly.out;
    ASSERT_EQ(h.size(), 6u) << halmo.out;
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(p[k], h[k], 1e-6) << position << " " << k;
  }
}

// poly.orvel~'s source is orvel~'s to the bit, on an irregular ring too.
TEST_F(Program, GainsOfAPolyOrvelSourceAreThoseOfOrvel) {
  for (const char* position : {"1 30", "0.2 200", "3 -75"}) {
    Outcome poly = run({"gains", "poly.orvel~ 3 6 p", position, "--csv", "--send", "a_setpos 0 50 120 170 250 300"});
    Outcome orvel = run({"gains", "orvel~ 6 p", position, "--csv", "--send", "a_setpos 0 50 120 170 250 300"});
    ASSERT_EQ(poly.status, 0) << poly.err;
    ASSERT_EQ(orvel.status, 0) << orvel.err;
    EXPECT_EQ(gain_column(poly.out), gain_column(orvel.out)) << position;
    EXPECT_EQ(gain_column(poly.out).size(), 6u) << poly.out;
  }
}

TEST_F(Program, GainsRefusesPositionsThatDoNotFitWithOneLine) {
  // The expected text is only the start of the last error line, so a case can stop where the
  // wording no longer matters, as the one for nosuch~ does.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"orvel~ 4 p", "1"}, "norvakit: position \"1\": orvel~ takes 2 coordinates: \"x y\" (type c) or"},
      {{"octel~", "1 2"}, "norvakit: position \"1 2\": octel~ takes 3 coordinates: \"x y z\" (type c)"},
      {{"halmo~", "1 x"}, "norvakit: position \"1 x\": \"x\" is not a finite number"},
      {{"halmo~", "nan 0"}, "norvakit: position \"nan 0\": \"nan\" is not a finite number"},
      {{"halmo~", " , "}, "norvakit: position \" , \": no coordinates"},
      {{"halmo~", "0 1", "--send", " "}, "norvakit: --send: empty message"},
      {{"nosuch~", "0 1"}, "norvakit: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"gains"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
    // A refusal leaves standard output empty, so no part of a table comes before the error.
    EXPECT_EQ(r.out, "") << c.error;
  }
}

}  // namespace
