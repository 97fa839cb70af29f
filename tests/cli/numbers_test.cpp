// Lengths, built-in sources and levels: what the command line accepts as a
// render's length, what the sources compute from extreme arguments, and
// what a render says about samples beyond its output format.
#include "engine/lengths.h"
#include "engine/levels.h"
#include "tests/cli/program.h"
#include "engine/sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

using namespace norvakit;
using namespace norvakit::engine;
using namespace norvakit::cli_test;

namespace {

// ------------------------------------------------------------ lengths

TEST(Lengths, SecondsConvertExactlyInEveryForm) {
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
    long n = -1;
    std::string error;
    EXPECT_TRUE(parse_seconds("--seconds", c.text, c.rate, &n, &error)) << c.text << ": " << error;
    EXPECT_EQ(n, c.samples) << c.text;
  }
}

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
  for (const Case& c : seconds) {
    long n = -1;
    std::string error;
    EXPECT_FALSE(parse_seconds("--seconds", c.text, 44100, &n, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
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
    EXPECT_FALSE(parse_samples("--samples", c.text, &n, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  long n = 0;
  std::string error;
  EXPECT_TRUE(parse_samples("--samples", "4611686018427387904", &n, &error));
  EXPECT_EQ(n, 1L << 62);
}

TEST_F(Program, LengthOptionsAreCheckedWithTheirReason) {
  const std::vector<std::string> base = {"render", "orvel~ 4 p", "--in", "0=dc:0.5", "-o", "out.wav"};
  // Works on a copy of the base arguments, so the options of one run do not pile up in the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The first element spells out std::tuple and fixes the type of the list; the bare braces after
  // it convert to that type. Put a new row after the first, or move the spelled type with it.
  for (auto [option, value, error] :
       {std::tuple{"--samples", "0", "norvakit: --samples 0: the length must be at least one sample\n"},
        {"--samples", "-3", "norvakit: --samples -3: a length cannot be negative"},
        {"--samples", "9223372036854775807", "norvakit: --samples 9223372036854775807: more than the longest"},
        {"--seconds", "1e300", "norvakit: --seconds 1e300: more than the longest render"}}) {
    Outcome r = run(with({option, value}));
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.err.rfind(error, 0), 0u) << r.err;
    // The reason has to stand nearly alone: a long text after it, such as the list of options,
    // would pass 200 bytes and fail here.
    EXPECT_LT(r.err.size(), 200u) << r.err;
    // The length is refused before the output appears, so no empty or partial out.wav is left in
    // the folder.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  // A long length at a low rate renders quickly: 10^6 s at 1 Hz, and half a
  // second more than an hour at 2 Hz.
  for (auto [rate, seconds, frames] : {std::tuple{"1", "1e6", 1000000L}, {"2", "1:00:00.5", 7201L}}) {
    // The rate matters as much as the length: 1e6 s at 1 Hz is a million frames, while at 44100 Hz
    // it would be 44.1 thousand million.
    Outcome r = run(with({"--sr", rate, "--seconds", seconds, "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, frames) << seconds;
  }
}

// ------------------------------------------------------------ sources

TEST(Sources, ExtremeFiniteArgumentsGiveFiniteSamplesWithinTheirEnds) {
  struct Case {
    const char* arg;
    double lo, hi;  // every sample within
  } cases[] = {
      {"0=saw:0.25:1e308:-1e308", -1e308, 1e308},  // to - from overflows
      {"0=saw:1e308:-1.7e308:1.7e308", -1.7e308, 1.7e308},  // hz * index overflows
      {"0=saw:-1e308:0:360", 0, 360},
      {"0=ramp:-1.7e308:1.7e308:1", -1.7e308, 1.7e308},
      {"0=ramp:0:1e308:1e-300", 0, 1e308},
      {"0=ramp:1e308:-1e308:1e300", -1e308, 1e308},
      {"0=sine:1e308", -1, 1},
      {"0=sine:-4.9e-324", -1, 1},
      {"0=dc:-1.7976931348623157e308", -1.7976931348623157e308, -1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    InputRequest request;
    std::string error;
    ASSERT_TRUE(parse_input("--in", c.arg, &request, &error)) << c.arg << ": " << error;
    for (long rate : {1L, 44100L, 2147483647L}) {
      const embedded::Source src = make_source(request, rate);
      for (long start : {0L, 1L, 12345L, 1L << 40, (1L << 62) - 64}) {
        double v[64];
        src(v, start, 64);
        for (double x : v) {
          ASSERT_TRUE(std::isfinite(x)) << c.arg << " at " << start << ", " << rate << " Hz";
          ASSERT_GE(x, c.lo) << c.arg << " at " << start;
          ASSERT_LE(x, c.hi) << c.arg << " at " << start;
        }
      }
    }
    EXPECT_LE(largest_magnitude(request), std::max(std::abs(c.lo), std::abs(c.hi))) << c.arg;
  }
  for (auto [arg, error] :
       {std::pair{"0=dc:1e400", "--in 0=dc:1e400: 1e400 is out of the range of a double"},
        {"0=ramp:0:-1e309:1", "--in 0=ramp:0:-1e309:1: -1e309 is out of the range of a double"},
        {"0=saw:1:0:1e-400", "--in 0=saw:1:0:1e-400: 1e-400 is out of the range of a double"},
        {"0=sine:inf", "--in 0=sine:inf: bad frequency"},
        {"0=dc:nan", "--in 0=dc:nan: bad level"}}) {
    InputRequest request;
    std::string why;
    EXPECT_FALSE(parse_input("--in", arg, &request, &why)) << arg;
    EXPECT_EQ(why.rfind(error, 0), 0u) << why;
  }
}

// A mono 64-bit float file of `values`, at 100 Hz.
void write_sound(const fs::path& p, const std::vector<double>& values) {
  sound::write_sound(p, 1, 100, values, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
}

TEST_F(Program, SawAcrossTheWholeRangeRendersFinite) {
  // Inlet 0 of orvel~ is the source: its extremes reach the outlets as
  // they are, within the 64-bit file's range.
  Outcome r = run({"render", "orvel~ 4 p", "--in", "0=saw:0.25:1e308:-1e308", "--in", "1=dc:1", "--in",
                   "2=ramp:-1e308:1e308:0.5", "--sr", "100", "--samples", "300", "--format", "f64", "-o", "s.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound s = read_sound(dir / "s.wav");
  const std::vector<double>& v = s.frames;
  ASSERT_EQ(s.info.frames, 300);
  for (double x : v) ASSERT_TRUE(std::isfinite(x));
  EXPECT_GT(*std::max_element(v.begin(), v.end()), 1e307);
}

TEST_F(Program, NonFiniteFileSamplesAreReportedOnceAndKept) {
  // The three bad samples sit near the start, in the middle and on the very last frame, so a count
  // that stops one frame early would report 2 instead of 3.
  std::vector<double> values(500, 0.25);
  values[17] = NAN;
  values[200] = INFINITY;
  values[499] = -INFINITY;
  write_sound(dir / "bad.wav", values);
  write_sound(dir / "good.wav", std::vector<double>(500, 90.0));
  // No length is given: the render comes out 500 frames long, like its two input files, which is
  // asserted below.
  Outcome r = run({"render", "orvel~ 4 p", "--in", "0=bad.wav", "--in", "2=good.wav", "--in", "1=dc:1", "--format",
                   "f64", "-o", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count and the first position belong to the input file: 3 bad samples, the first at index
  // 17, counted from 0. The message for the output counts samples on all outlets instead, so 3 * 4
  // = 12.
  const std::string line =
      "norvakit: warning: --in 0=bad.wav: 3 samples are NaN or infinite, the first at sample 17; inlet 0 "
      "received them as they are\n";
  // Said once, then what reached the file: 3 samples on 4 outlets.
  EXPECT_NE(r.err.find(line + "norvakit: warning: out.wav: 12 samples NaN or infinite, written as they are\n"),
            std::string::npos)
      << r.err;
  // First and last occurrence are the same place, so the name appears once. The expectation above
  // has already shown that it appears at all, since two failed searches would be equal too.
  EXPECT_EQ(r.err.find("bad.wav"), r.err.rfind("bad.wav")) << r.err;
  const Sound s = read_sound(dir / "out.wav");
  ASSERT_EQ(s.info.frames, 500);
  // The object multiplies its source by its gains: what was not finite
  // stays so on the outlets that the source reaches.
  auto any = [&](long frame, auto test) {
    // True when at least one channel of the frame passes. An infinity times a gain of 0 is NaN, so
    // the outlets of one frame may differ in kind and asking for all of them would be too strict.
    bool found = false;
    for (int k = 0; k < s.info.channels; ++k) found = found || test(s.at(frame, k));
    return found;
  };
  EXPECT_TRUE(any(17, [](float x) { return std::isnan(x); }));
  EXPECT_TRUE(any(200, [](float x) { return std::isinf(x); }));
  // The frame right after the NaN is finite on every outlet: a bad sample does not linger in the
  // object and spoil the ones that follow.
  EXPECT_FALSE(any(18, [](float x) { return !std::isfinite(x); }));
}

TEST_F(Program, TheThirtyTwoBitChainRefusesLevelsBeyondItsFloats) {
  // 1e39 is an ordinary double, so the argument itself parses. It is the choice of the 32-bit
  // chain that makes the level impossible, which is why the message offers --chain 64.
  Outcome r = run({"render", "orvel~ 4 p", "--in", "0=dc:1e39", "--chain", "32", "-o", "out.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "norvakit: --in 0=dc:1e39: 1e+39 is beyond the 32-bit chain's floats (about 3.4e38); use --chain 64\n");
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// ------------------------------------------------------------ levels

TEST(Levels, DecibelsAreFiniteFactors) {
  double db = 0;
  std::string error;
  EXPECT_TRUE(parse_decibels("--gain", "+1.5", &db, &error));
  // The value stored is the decibels as typed, not the factor. 1.5 is exact in binary, so plain
  // equality holds.
  EXPECT_EQ(db, 1.5);
  // Both ends of the range are refused: 7000 dB is 10^350, above the largest double of about
  // 1.8e308, and -7000 dB is 10^-350, below the smallest one of about 4.9e-324.
  for (auto [text, why] : {std::pair{"abc", "--gain abc: expected decibels, e.g. -3 or 1.5"},
                           {"inf", "--gain inf: expected decibels"},
                           {"7000", "--gain 7000: a factor of 10^(7000/20) is beyond a double"},
                           {"-7000", "--gain -7000: a factor of 10^(-7000/20) is beyond a double"}}) {
    EXPECT_FALSE(parse_decibels("--gain", text, &db, &error)) << text;
    EXPECT_EQ(error.rfind(why, 0), 0u) << error;
  }
}

// Each format's report against the same render in 64 bits: the samples
// that the format cannot hold, counted, and its peak.
TEST_F(Program, SamplesBeyondTheFormatAreCountedWithThePeak) {
  struct Case {
    const char* source;
    const char* format;
    bool (*beyond)(double);  // the samples that the format cannot hold
  } cases[] = {
      {"0=sine:440", "s16", [](double x) { return x * 32768 >= 32767.5 || x * 32768 < -32768.5; }},
      {"0=sine:440", "s24", [](double x) { return x >= 1 || x < -1; }},
      {"0=dc:-1e39", "f32", [](double x) { return std::abs(x) >= 0x1.ffffffp+127; }},
      {"0=dc:0.7", "s16", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.format);
    // At distance 0.5 the gains reach 1.41: a full-scale source clips.
    const std::vector<std::string> args = {"render", "orvel~ 4 p", "--in", c.source, "--in", "1=dc:0.5", "--in",
                                           "2=dc:45", "--samples", "350"};
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = args;
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    ASSERT_EQ(run(with({"--format", "f64", "-o", "ref.wav"})).status, 0);
    const Sound ref = read_sound(dir / "ref.wav");
    Outcome r = run(with({"--format", c.format, "-o", "out.wav"}));
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.beyond) {
      EXPECT_LT(ref.peak(), 1.0);
      EXPECT_EQ(r.err.find("out.wav"), std::string::npos) << r.err;
      continue;
    }
    const long beyond = std::count_if(ref.frames.begin(), ref.frames.end(), c.beyond);
    ASSERT_GT(beyond, 0);
    char want[160];
    std::snprintf(want, sizeof want, "norvakit: warning: out.wav: %ld samples %s", beyond,
                  std::string(c.format)[0] == 's' ? "clipped at full scale" : "beyond the f32 range");
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    char peak[64];
    std::snprintf(peak, sizeof peak, "peak %.4g (%+.1f dBFS)", ref.peak(), 20 * std::log10(ref.peak()));
    EXPECT_NE(r.err.find(peak), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("out.wav"), r.err.rfind("out.wav")) << "said once: " << r.err;
    const Sound out = read_sound(dir / "out.wav");
    for (double x : out.frames) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST_F(Program, GainAndNormalizeScaleTheRenderAndItsPreview) {
  const std::vector<std::string> args = {"render", "orvel~ 4 p", "--in", "0=sine:440", "--in", "1=dc:0.5",
                                         "--in", "2=dc:45", "--samples", "3000", "-q"};
  auto render = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> a = args;
    a.insert(a.end(), extra.begin(), extra.end());
    for (const std::string& f : {std::string("-o"), name + ".wav", std::string("--binaural"), name + "-hp.wav"})
      a.push_back(f);
    return run(a);
  };
  ASSERT_EQ(render("ref", {"--format", "f64"}).status, 0);
  const Sound ref = read_sound(dir / "ref.wav"), ref_hp = read_sound(dir / "ref-hp.wav");
  ASSERT_GT(ref.peak(), 1.0);
  // Each file scaled by the same factor, or by the one that brings its own peak to the level.
  struct Case {
    std::vector<std::string> options;
    double out_factor, hp_factor;
  } cases[] = {
      {{"--gain", "-6", "--format", "f64"}, std::pow(10, -6 / 20.0), std::pow(10, -6 / 20.0)},
      {{"--normalize", "-3", "--format", "f64"}, std::pow(10, -3 / 20.0) / ref.peak(),
       std::pow(10, -3 / 20.0) / ref_hp.peak()},
      {{"--normalize", "--format", "s16"}, 32767 / 32768.0 / ref.peak(), 32767 / 32768.0 / ref_hp.peak()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    Outcome r = render("out", c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing clipped
    const bool s16 = c.options.back() == "s16";
    for (auto [file, want, factor] : {std::tuple{"out.wav", &ref, c.out_factor}, {"out-hp.wav", &ref_hp, c.hp_factor}}) {
      const Sound got = read_sound(dir / file);
      ASSERT_EQ(got.frames.size(), want->frames.size()) << file;
      for (std::size_t i = 0; i < got.frames.size(); ++i)
        ASSERT_NEAR(got.frames[i], want->frames[i] * factor, s16 ? 1 / 32768.0 : 1e-12) << file << " at " << i;
    }
    if (s16) {
      EXPECT_EQ(read_sound(dir / "out.wav").peak(), 32767 / 32768.0);
    }
  }
  // The normalisation's temporary files are gone.
  EXPECT_EQ(files(), (std::vector<std::string>{"out-hp.wav", "out.wav", "ref-hp.wav", "ref.wav"}));

  Outcome silent = run({"render", "orvel~ 4 p", "--in", "0=dc:0", "--samples", "100", "--normalize", "-o", "z.wav"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.err, "norvakit: warning: z.wav: silent: --normalize left it as it is\n");
  Outcome both = run({"render", "orvel~ 4 p", "--gain", "-3", "--normalize", "-o", "b.wav"});
  EXPECT_NE(both.status, 0);
  EXPECT_EQ(both.err, "norvakit: --gain excludes --normalize (see --help)\n");
}

TEST_F(Program, DemoPreviewsAreNormalisedBelowFullScale) {
  Outcome r = run({"demo", "d", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("normalised to a peak of -1 dBFS"), std::string::npos) << r.out;
  for (const char* name : {"orvel", "halmo", "octel", "poly-halmo"}) {
    const Sound hp = read_sound(dir / "d" / (std::string(name) + "-demo-headphones.wav"));
    EXPECT_NEAR(hp.peak(), std::pow(10, -1 / 20.0), 1e-7) << name;
  }
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

}  // namespace
