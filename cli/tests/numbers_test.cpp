// Lengths, built-in sources and levels: what the command line accepts as a
// render's length, what the sources compute from extreme arguments, and
// what a render says about samples beyond its output format.
#include "lengths.h"
#include "program.h"
#include "sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace norvakit;
using namespace norvakit::cli_test;

namespace {

// ------------------------------------------------------------ lengths

TEST(Lengths, SecondsConvertExactlyInEveryForm) {
  // Each text must give the exact count at its rate: 1:00:00.5 at 2 Hz is 3600.5 * 2 = 7201, and
  // 0.0227ms at 44100 Hz is 1.00107 samples, so 1.
  struct Case {
    const char* text;
    long rate, samples;
  } cases[] = {
      {"1", 44100, 44100},
      {"0.1", 44100, 4410},  // 0.1 * 44100 is 4409.99... in doubles
      {"0.7s", 44100, 30870},
      {"3600.5", 48000, 172824000},
      {"1e6", 44100, 44100000000},
      {"1.5E-3", 48000, 72},
      {"+2", 10, 20},
      {"250ms", 44100, 11025},
      {"2min", 1000, 120000},
      {"1h", 1, 3600},
      {"1:30", 10, 900},
      {"1:00:00.5", 2, 7201},
      {"0:00.25", 8, 2},
      {"0.0227ms", 44100, 1},  // rounded down
      {"100000000000000000000000000000e-28", 1, 10},  // zeros past 18 digits scale the value
      {"4611686018427387904", 1, 1L << 62},  // the longest render
  };
  for (const Case& c : cases) {
    // No expected count is -1, so a result that was never stored cannot pass.
    long n = -1;
    std::string error;
    EXPECT_TRUE(parse_seconds(c.text, c.rate, &n, &error)) << c.text << ": " << error;
    EXPECT_EQ(n, c.samples) << c.text;
  }
}

// Checks the wording as well as the refusal, since the message is what tells a user which rule the
// text broke. A row may hold just the beginning of its message.
TEST(Lengths, RefusalsSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  } seconds[] = {
      {"abc", "--seconds abc: expected seconds such as 8, 3600.5, 1e6, 250ms, 2min, 1h or 1:30:00"},
      {"", "--seconds : expected seconds"},
      {"1.5.2", "--seconds 1.5.2: expected seconds"},
      {"1e", "--seconds 1e: expected seconds"},
      {"inf", "--seconds inf: expected seconds"},
      {"-1", "--seconds -1: a length cannot be negative"},
      {"0", "--seconds 0: less than one sample at 44100 Hz"},
      {"1e-99999999", "--seconds 1e-99999999: less than one sample at 44100 Hz"},
      {"1e99999999", "--seconds 1e99999999: more than the longest render, 4611686018427387904 samples (3.31e+06 years at 44100 Hz)"},
      {"104577937000000", "--seconds 104577937000000: more than the longest render"},
      {"1.0000000000000000001", "--seconds 1.0000000000000000001: more than 19 significant digits"},
      {"1:60", "--seconds 1:60: seconds past the minute are below 60"},
      {"1:60:00", "--seconds 1:60:00: minutes past the hour are 0 to 59"},
      {"1:5", "--seconds 1:5: expected [H:]M:SS"},
      {"1:2:3:04", "--seconds 1:2:3:04: expected [H:]M:SS"},
      {"1:30s", "--seconds 1:30s: expected [H:]M:SS"},
  };
  // All rows use 44100 Hz. There 104577937000000 s is about 4.61189e18 samples, just past the
  // limit of 2^62, about 4.61169e18, though still within a 64-bit long.
  for (const Case& c : seconds) {
    long n = -1;
    std::string error;
    EXPECT_FALSE(parse_seconds(c.text, 44100, &n, &error)) << c.text;
    // rfind from position 0 can match only at the start, which makes this a prefix test; a failure
    // prints the whole message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  // Sample counts are whole numbers: 1e6 is refused here, while parse_seconds accepts it. The last
  // row has more digits than a long can hold and must still get a message that quotes it.
  const Case samples[] = {
      {"0", "--samples 0: the length must be at least one sample"},
      {"-5", "--samples -5: a length cannot be negative"},
      {"1e6", "--samples 1e6: not a number (a whole number of samples, e.g. --samples 44100)"},
      {"4611686018427387905", "--samples 4611686018427387905: more than the longest render, 4611686018427387904"},
      {"9223372036854775807", "--samples 9223372036854775807: more than the longest render"},
      {"99999999999999999999999999999999999999999", "--samples 9999"},
  };
  for (const Case& c : samples) {
    long n = -1;
    std::string error;
    EXPECT_FALSE(parse_samples(c.text, &n, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  // The limit itself is accepted; the table above refuses the next number up.
  long n = 0;
  std::string error;
  EXPECT_TRUE(parse_samples("4611686018427387904", &n, &error));
  EXPECT_EQ(n, 1L << 62);
}

TEST_F(Program, LengthOptionsAreCheckedWithTheirReason) {
  // A complete command except for its length. The constant input needs no sound file, so a refusal
  // can be traced to the option that a case adds.
  const std::vector<std::string> base = {"render", "orvel~ 4 p", "--in", "0=dc:0.5", "-o", "out.wav"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The tuple spelled out in the first row gives the element type that the rows in plain braces
  // convert to.
  for (auto [option, value, error] :
       {std::tuple{"--samples", "0", "norvakit: --samples 0: the length must be at least one sample\n"},
        {"--samples", "-3", "norvakit: --samples -3: a length cannot be negative"},
        {"--samples", "9223372036854775807", "norvakit: --samples 9223372036854775807: more than the longest"},
        {"--seconds", "1e300", "norvakit: --seconds 1e300: more than the longest render"}}) {
    Outcome r = run(with({option, value}));
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.err.rfind(error, 0), 0u) << r.err;
    // Even a huge value must leave the message short.
    EXPECT_LT(r.err.size(), 200u) << r.err;
    // A refused length must leave no output under the final name.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  // A long length at a low rate renders quickly: 10^6 s at 1 Hz, and half a
  // second more than an hour at 2 Hz.
  for (auto [rate, seconds, frames] : {std::tuple{"1", "1e6", 1000000L}, {"2", "1:00:00.5", 7201L}}) {
    Outcome r = run(with({"--sr", rate, "--seconds", seconds, "-q"}));
    // Stops here on failure, since the file read next would not be there to examine.
    ASSERT_EQ(r.status, 0) << r.err;
    // The frame count comes from the written file: 1e6 s at 1 Hz is 1000000 frames, and 3600.5 s
    // at 2 Hz is 7201.
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, frames) << seconds;
  }
}

}  // namespace
