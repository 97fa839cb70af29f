// The command line: its parsers directly, then the norvakit program as a
// user runs it, reading what it writes back with libsndfile.
#include "engine/binaural.h"
#include "embedded/console_text/macroman.h"
#include "engine/score.h"
#include "engine/sources.h"
#include "tests/cli/program.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace norvakit;
using namespace norvakit::engine;
using namespace norvakit::cli_test;

namespace {

// ------------------------------------------------------------ the parsers

TEST(ScoreTime, ConvertsExactlyAndRoundsDown) {
  // A bare number is a count of samples, and a time with a unit is multiplied by the rate and cut
  // down to a whole sample. At 44100 Hz, 1ms is 44.1 samples, hence 44, and 0.0227ms is 1.00107,
  // hence 1.
  struct Case {
    const char* text;
    long samples;
  } cases[] = {
      {"0", 0},       {"4410", 4410},   {"250ms", 11025}, {"1.5s", 66150},
      {"0.7s", 30870},  // 0.7 * 44100 is 30869.99... in doubles
      {"1ms", 44},    {".5s", 22050},   {"0.0227ms", 1},  {"2.s", 88200},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a parser that returned true without writing its result would fail
    // even for the text "0".
    long n = -1;
    EXPECT_TRUE(parse_time(c.text, 44100, &n)) << c.text;
    EXPECT_EQ(n, c.samples) << c.text;
  }
  // A fraction needs a unit, a unit needs digits, and signs, exponents, hexadecimal and inner
  // blanks are all refused. So "1.5" fails here although "1.5s" is accepted above.
  for (const char* bad : {"", "abc", "1.5", "-1", "+1", "1e3", "s", "ms", "5m", "1.5.2s", "1 s", "0x10"}) {
    long n = 0;
    EXPECT_FALSE(parse_time(bad, 44100, &n)) << '"' << bad << '"';
  }
}

TEST(Score, EventsInFileOrderWithInletsAndHostEvents) {
  // Seven lines make five events. The comment line and the empty line yield nothing but still
  // count, which is why the last event is reported at 7:1. The text also covers leading blanks, a
  // CR LF ending and a last line without a line feed.
  const char* text =
      "# a comment line\n"
      "0 in2 90   # the angle\n"
      "\n"
      "  250ms set_disc 0.3\r\n"
      "1s in1 1.5\n"
      "1s !disable\n"
      "2s !enable";
  std::vector<ScoreEvent> ev;
  std::string error;
  ASSERT_TRUE(parse_score(text, "s.txt", 44100, &ev, &error)) << error;
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].where, "s.txt:2:1");
  EXPECT_EQ(ev[0].inlet, 2);
  EXPECT_EQ(ev[0].message, "90");
  EXPECT_EQ(ev[1].sample, 11025);
  // An event that names no inlet goes to inlet 0. Its message must also end before the carriage
  // return of that line.
  EXPECT_EQ(ev[1].inlet, 0);
  EXPECT_EQ(ev[1].message, "set_disc 0.3");
  EXPECT_EQ(ev[2].inlet, 1);
  // This event and the one before it both fall at 1 s, so their order in the file decides which
  // comes first.
  EXPECT_EQ(ev[3].kind, ScoreEvent::Disable);
  EXPECT_EQ(ev[3].sample, 44100);
  EXPECT_EQ(ev[4].kind, ScoreEvent::Enable);
  EXPECT_EQ(ev[4].where, "s.txt:7:1");
}

TEST(Score, TakeEventsCarryTheirInletOrBlockSize) {
  std::vector<ScoreEvent> ev;
  std::string error;
  ASSERT_TRUE(parse_score("64 !hold\n128 !connect in2\n128 !release\n4096 !block 256\n8192 !disconnect in0\n", "s.txt",
                          44100, &ev, &error))
      << error;
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].kind, ScoreEvent::Hold);
  EXPECT_EQ(ev[1].kind, ScoreEvent::Connect);
  EXPECT_EQ(ev[1].inlet, 2);
  EXPECT_EQ(ev[2].kind, ScoreEvent::Release);
  EXPECT_EQ(ev[3].kind, ScoreEvent::Block);
  EXPECT_EQ(ev[3].block, 256);
  EXPECT_EQ(ev[4].kind, ScoreEvent::Disconnect);
  EXPECT_EQ(ev[4].inlet, 0);
}

TEST(Score, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"0 in1 1\nabc foo\n", "s.txt:2:1: bad time \"abc\""},
      {"\n\n10 in1\n", "s.txt:3:4: missing message"},
      {"10\n", "s.txt:1:1: missing message"},
      {"10 !stop\n", "s.txt:1:4: unknown host event \"!stop\""},
      {"10 in1 !disable\n", "s.txt:1:4: !disable takes no inlet"},
      {"10 !enable now\n", "s.txt:1:12: !enable takes no arguments"},
      {"10 !connect\n", "s.txt:1:4: !connect inN needs its inlet"},
      {"10 !disconnect 2\n", "s.txt:1:16: bad inlet \"2\": !disconnect inN takes an inlet"},
      {"10 in2 !connect\n", "s.txt:1:4: !connect names its inlet after it"},
      {"10 !connect in1 in2\n", "s.txt:1:17: !connect inN takes one argument"},
      {"10 !block 0\n", "s.txt:1:11: bad block size \"0\": expected samples from 1 to 65536"},
      {"10 !block 64.\n", "s.txt:1:11: bad block size"},
      {"10 !hold 64\n", "s.txt:1:10: !hold takes no arguments"},
      {"12.5 bang\n", "s.txt:1:1: bad time \"12.5\": samples are whole"},
      {"  0 in99999999999 1\n", "s.txt:1:5: bad inlet"},
      // Lines: the length, their ends, and something to send.
      {"0 line\n", "s.txt:1:3: line needs a length"},
      {"0 line 0 in2 0>1\n", "s.txt:1:8: bad line length \"0\""},
      {"0 line 1s in2 90\n", "s.txt:1:15: a line needs at least one FROM>TO number"},
      {"0 line 1s list 1 0>x\n", "s.txt:1:18: bad line ends \"0>x\""},
      {"0 line 1s in2\n", "s.txt:1:11: missing message"},
      {"0 line 1s !disable\n", "s.txt:1:11: a line sends a message"},
  };
  for (const Case& c : cases) {
    std::vector<ScoreEvent> ev;
    std::string error;
    EXPECT_FALSE(parse_score(c.text, "s.txt", 44100, &ev, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Console, MacRomanBytesBecomeUtf8AndUtf8StaysAsIs) {
  // The literal is split because a hexadecimal escape takes all the hex digits that follow:
  // written in one piece, the 1 would become part of the escape.
  EXPECT_EQ(console_utf8("hp n\xA1" "1"), "hp n°1");
  EXPECT_EQ(console_utf8("\x8E\x90\x88\x87\x8F\x9D\xDB\xCA."), "éêàáèù€\u00A0.");
  EXPECT_EQ(console_utf8("d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC"), "déjà €");  // already UTF-8
  // One stray byte makes the whole text Mac Roman, UTF-8 look-alikes included.
  EXPECT_EQ(console_utf8("\xC3\xA9 \x8E"), "√© é");
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(console_utf8("a\n  b"), "a\n  b");

  // One line is changed step by step to show how the parts combine: the sender comes first, then
  // the word for an error, then the text. An ordinary post has no such word, with or without a
  // sender.
  embedded::ConsoleLine line;
  line.text = "texte";
  EXPECT_EQ(console_line_text(line), "texte");
  line.kind = embedded::ConsoleLine::Error;
  EXPECT_EQ(console_line_text(line), "error: texte");
  line.has_sender = true;
  line.sender = "orvel~";
  EXPECT_EQ(console_line_text(line), "orvel~: error: texte");
  line.kind = embedded::ConsoleLine::Post;
  EXPECT_EQ(console_line_text(line), "orvel~: texte");
}

TEST(Sources, NoiseIsTheSameStreamWhateverTheBlocks) {
  std::vector<double> whole(1000), blocks(1000);
  noise()(whole.data(), 0, 1000);
  embedded::Source b = noise();
  // Blocks of 7 do not divide 1000, so the last call asks for the 6 samples left, and the minimum
  // keeps it inside the vector. The index passed with each block is the position in the whole
  // stream.
  for (long i = 0; i < 1000; i += 7) b(blocks.data() + i, i, static_cast<int>(std::min<long>(7, 1000 - i)));
  EXPECT_EQ(whole, blocks);
  double lo = 1, hi = -1;
  for (double v : whole) lo = std::min(lo, v), hi = std::max(hi, v);
  // The range is half open: -1 may occur and 1 may not. The two checks after these make sure that
  // the noise nearly fills the range, which a constant or a quiet signal would not.
  EXPECT_GE(lo, -1.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_LT(lo, -0.9);
  EXPECT_GT(hi, 0.9);

  double s[2];
  sine(441.0, 44100)(s, 25, 2);  // a quarter period after 25 samples
  EXPECT_DOUBLE_EQ(s[0], 1.0);
}

TEST(Sources, RampAndSawReachTheirEnds) {
  struct Case {
    const char* arg;
    std::vector<std::pair<long, double>> samples;  // (index, value) at 100 Hz
  } cases[] = {
      // Linear over 2 s (200 samples), then held.
      {"1=ramp:10:-10:2", {{0, 10}, {50, 5}, {199, -9.9}, {200, -10}, {5000, -10}}},
      {"1=ramp:3:7:0", {{0, 7}, {1, 7}}},
      {"1=ramp:0:1:1e300", {{0, 0}, {1L << 40, 0x1p-22}}},  // 2^62 samples long: longer than any render
      // A quarter turn a second: 0 at 0, 90 at 100 samples, back to 0 at 400.
      {"2=saw:0.25:0:360", {{0, 0}, {100, 90}, {399, 359.1}, {400, 0}, {450, 45}}},
      {"2=saw:-1:0:360", {{0, 0}, {25, 270}, {100, 0}}},  // turning the other way
      {"2=saw:2:-1:1", {{0, -1}, {25, 0}, {50, -1}}},
  };
  for (const Case& c : cases) {
    InputRequest request;
    std::string error;
    ASSERT_TRUE(parse_input("--in", c.arg, &request, &error)) << c.arg << ": " << error;
    const embedded::Source src = make_source(request, 100);
    for (auto [k, want] : c.samples) {
      double v = 0;
      src(&v, k, 1);
      EXPECT_NEAR(v, want, 1e-9) << c.arg << " at " << k;
    }
  }
  for (auto [arg, error] : {std::pair{"1=ramp:0:1", "--in 1=ramp:0:1: expected ramp:FROM:TO:SECONDS"},
                            {"1=ramp:0:1:-1", "--in 1=ramp:0:1:-1: expected ramp:FROM:TO:SECONDS"},
                            {"1=ramp:0:1:2:3", "--in 1=ramp:0:1:2:3: expected"},
                            {"2=saw:1:0", "--in 2=saw:1:0: expected saw:HZ:FROM:TO"},
                            {"2=saw:x:0:360", "--in 2=saw:x:0:360: expected saw:HZ:FROM:TO"},
                            {"0=missing.wav:x", "--in 0=missing.wav:x: bad channel \"x\""},
                            {"0=missing.wav:0", "--in 0=missing.wav:0: bad channel \"0\""},
                            {"0=missing.wav:2", "cannot read missing.wav: No such file"}}) {
    InputRequest request;
    std::string why;
    EXPECT_FALSE(parse_input("--in", arg, &request, &why)) << arg;
    EXPECT_EQ(why.rfind(error, 0), 0u) << why;
  }
}

TEST(Score, LinesInterpolateTheirFromToNumbers) {
  std::vector<ScoreEvent> ev;
  std::string error;
  // The rate is 1000 Hz, so a millisecond is one sample and the lengths can be read off directly.
  // The second line starts earlier than the first, yet the events stay in file order.
  ASSERT_TRUE(parse_score("1s line 500ms list 2 90>450 1.5\n0 line 10 in2 -1>1e3\n", "s.txt", 1000, &ev, &error))
      << error;
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, ScoreEvent::Line);
  EXPECT_EQ(ev[0].sample, 1000);
  EXPECT_EQ(ev[0].length, 500);
  EXPECT_EQ(ev[0].inlet, 0);
  EXPECT_EQ(ev[0].message, "list 2 90. 1.5");  // the first value, sent at the start
  // A quarter of the way from 90 to 450 is 90 + 0.25 * 360 = 180. The interpolated number is
  // written with a point even when it is whole, while the fixed 2 and 1.5 are copied as they
  // stand.
  EXPECT_EQ(line_message(ev[0], 0.25), "list 2 180. 1.5");
  EXPECT_EQ(line_message(ev[0], 1.0), "list 2 450. 1.5");
  EXPECT_EQ(line_message(ev[0], 7.0), "list 2 450. 1.5");  // never beyond its end
  EXPECT_EQ(ev[1].inlet, 2);
  EXPECT_EQ(ev[1].length, 10);
  // Halfway from -1 to 1000 is -1 + 0.5 * 1001 = 499.5, which also shows that a negative start and
  // an exponent are accepted in line ends.
  EXPECT_EQ(line_message(ev[1], 0.5), "499.5");
  EXPECT_EQ(ev[1].where, "s.txt:2:1");
}

TEST(Binaural, AnImpulseOnOneOutletGivesItsDirectionsPair) {
  std::string error;
  std::unique_ptr<Hrtf> hrtf = Hrtf::open(DEFAULT_HRTF, 44100, &error);
  ASSERT_TRUE(hrtf) << error;
  // The three outlets have clearly different directions, so a response taken from the wrong outlet
  // would not match the pair asked for below.
  const std::vector<std::pair<int, Direction>> dirs = {{0, {0, 1, 0}}, {1, {-1, 0.3, 0.2}}, {2, {1, -1, 0}}};
  BinauralMix mix(*hrtf, 3, dirs);
  std::vector<double> want_left, want_right;
  hrtf->pair(dirs[1].second, &want_left, &want_right);
  ASSERT_GT(want_left.size(), 100u);

  // An impulse at frame 4000 on outlet 1, so that its response crosses
  // the mix's chunks, fed in blocks of 333 frames.
  const long frames = 10000, at = 4000;
  // Samples are interleaved by frame, three to a frame, so outlet 1 of frame 4000 is element 4000
  // * 3 + 1.
  std::vector<double> in(static_cast<std::size_t>(frames) * 3, 0.0), out;
  in[static_cast<std::size_t>(at) * 3 + 1] = 1.0;
  // The last block holds 10 frames, since 30 blocks of 333 make 9990. The output gathers in one
  // vector, and the tail then adds what still rings after the input has ended.
  for (long i = 0; i < frames; i += 333)
    mix.process(in.data() + i * 3, std::min<long>(333, frames - i), &out);
  mix.tail(&out);
  // A full convolution of N frames with a response of L gives N + L - 1 frames, here two samples
  // each. A missing or doubled tail would show in this size.
  ASSERT_EQ(out.size(), static_cast<std::size_t>(frames + static_cast<long>(want_left.size()) - 1) * 2);
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    // Output frame i must hold response sample i - 4000, and silence before the impulse and after
    // the response. Any delay added by the mix would fail here.
    const long k = static_cast<long>(i) - at;
    const bool inside = k >= 0 && k < static_cast<long>(want_left.size());
    ASSERT_NEAR(out[2 * i], inside ? want_left[static_cast<std::size_t>(k)] : 0.0, 1e-12) << i;
    ASSERT_NEAR(out[2 * i + 1], inside ? want_right[static_cast<std::size_t>(k)] : 0.0, 1e-12) << i;
  }
}

TEST(Binaural, LayoutsAreAzimuthsOrAzimuthElevationPairs) {
  std::vector<std::pair<int, Direction>> dirs;
  std::string error;
  ASSERT_TRUE(parse_layout("--layout", "90,180/0,0/90", &dirs, &error)) << error;
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_NEAR(dirs[0].second.y, 1, 1e-12);
  EXPECT_NEAR(dirs[1].second.x, -1, 1e-12);
  EXPECT_NEAR(dirs[2].second.z, 1, 1e-12);
  EXPECT_EQ(dirs[2].first, 2);
  EXPECT_FALSE(parse_layout("--layout", "90,,0", &dirs, &error));
  EXPECT_EQ(error, "--layout 90,,0: bad direction \"\" for outlet 2 (AZIMUTH or AZIMUTH/ELEVATION in degrees)");
  EXPECT_FALSE(parse_layout("--layout", "90/x", &dirs, &error));
}

// ------------------------------------------------------------ the program

TEST_F(Program, RenderWritesOneChannelPerOutletAndTheFramesAsked) {
  // 1000 is not a multiple of the block: the last block is cut.
  const std::vector<std::string> common = {"render", "orvel~ 8 p",  "--in", "0=sine:440", "--in",
                                           "1=dc:1", "--in",        "2=noise", "--samples", "1000"};
  // Options are added after the common ones, so each run below differs from the others only in
  // what it passes here.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = common;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  Outcome r = run(with({"-o", "a.wav"}));
  ASSERT_EQ(r.status, 0) << r.err;
  Sound a = read_sound(dir / "a.wav");
  EXPECT_EQ(a.info.channels, 8);
  EXPECT_EQ(a.info.frames, 1000);
  EXPECT_EQ(a.info.samplerate, 44100);
  EXPECT_EQ(a.info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
  // The format checks would pass on a silent file too. The sum of squares over all channels makes
  // sure that the source was heard.
  double energy = 0;
  for (float v : a.frames) energy += double(v) * v;
  EXPECT_GT(energy, 1.0);

  // The 32-bit chain with another block size gives the same signal to
  // single precision.
  r = run(with({"--chain", "32", "--block", "100", "-o", "b.wav"}));
  ASSERT_EQ(r.status, 0) << r.err;
  Sound b = read_sound(dir / "b.wav");
  ASSERT_EQ(b.frames.size(), a.frames.size());
  // The noise on inlet 2 steers the angle, so the two runs agree only if both draw the same noise,
  // sample for sample, whatever the block size.
  for (std::size_t i = 0; i < a.frames.size(); ++i) ASSERT_NEAR(a.frames[i], b.frames[i], 1e-5) << i;

  for (auto [fmt, subtype] : {std::pair{"f64", SF_FORMAT_DOUBLE}, {"s24", SF_FORMAT_PCM_24}, {"s16", SF_FORMAT_PCM_16}}) {
    ASSERT_EQ(run(with({"--format", fmt, "-o", "c.wav"})).status, 0) << fmt;
    EXPECT_EQ(read_sound(dir / "c.wav").info.format, SF_FORMAT_WAVEX | subtype) << fmt;
  }
  // The third file was written once per format under one name, so it appears once. The exact list
  // also shows that no temporary file is left beside the finished ones.
  EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

TEST_F(Program, FileInputSetsTheDefaultLengthAndRate) {
  sound::write_sound(dir / "in.wav", 2, 22050, std::vector<double>(3000 * 2, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  Outcome r = run({"render", "orvel~ 4 p", "--in", "0=in.wav", "--in", "1=dc:1", "--in", "2=dc:45", "-o", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound s = read_sound(dir / "out.wav");
  EXPECT_EQ(s.info.channels, 4);
  EXPECT_EQ(s.info.frames, 3000);
  EXPECT_EQ(s.info.samplerate, 22050);
}

TEST_F(Program, ScoreEventsArriveBeforeTheBlockThatHoldsThem) {
  // A source at the front, then at the back from 500 ms (sample 22050, in
  // the block that starts at 22016). The control path glides from there.
  write("move.txt", "0 in1 1\n0 in2 90   # front\n500ms in2 270\n");
  Outcome r = run({"render", "orvel~ 8 p", "--in", "0=dc:1", "--score", "move.txt", "--seconds", "1", "-o", "m.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound s = read_sound(dir / "m.wav");
  ASSERT_EQ(s.info.frames, 44100);
  const int front = 0, back = 4;  // loudspeakers 1 and 5 of the ring
  // Blocks are 64 samples, and 344 * 64 = 22016, so the event at 22050 lies 34 samples inside that
  // block and is sent before it is computed. Sample 22015 is the last one untouched, and the glide
  // already shows on sample 22016.
  EXPECT_GT(s.at(22015, front), 0.4f);
  EXPECT_EQ(s.at(22015, back), 0.0f);
  EXPECT_GT(s.at(22016, back), 0.0f);
  EXPECT_LT(s.at(22016, front), s.at(22015, front));
  // By the end of the second the glide is long over, and the front must be exactly silent, not
  // just very quiet.
  EXPECT_EQ(s.at(44099, front), 0.0f);
  EXPECT_GT(s.at(44099, back), 0.4f);
}

TEST_F(Program, BadInputFailsWithOneLineAndLeavesNoFile) {
  write("bad.txt", "0 in2 90\nabc foo\n");
  write("range.txt", "# ok so far\n10 in7 1\n");
  // Both score files start with a line that is accepted, so the reported line number must be 2. An
  // inlet like in7 is well formed and fails only against the object's own inlets, which the score
  // parser is not given.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--score", "bad.txt"}, "norvakit: bad.txt:2:1: bad time \"abc\""},
      {{"--score", "range.txt"}, "norvakit: range.txt:2:4: no inlet 7 (orvel~ has inlets 0..2)"},
      {{"--score", "missing.txt"}, "norvakit: cannot read score missing.txt"},
      {{"--in", "3=dc:1"}, "norvakit: --in 3=dc:1: no inlet 3"},
      {{"--in", "0=missing.wav"}, "norvakit: cannot read missing.wav: No such file"},
      {{"--in", "0=dc:loud"}, "norvakit: --in 0=dc:loud: bad level"},
      {{"--format", "mp3"}, "norvakit: --format: mp3 not in"},
      {{"--loud"}, "norvakit: unknown option --loud (see norvakit render --help)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "orvel~ 8 p", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_NE(r.status, 0) << c.error;
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
  }
  Outcome r = run({"render", "nosuch~ 3", "-o", "out.wav"});
  EXPECT_NE(r.status, 0);
  // The whole error output is compared here, not only its start, so an extra line before or after
  // the message would fail the test.
  EXPECT_EQ(r.err, "norvakit: cannot create \"nosuch~ 3\": no such object: nosuch~\n");
  // Only the two score files written above may remain, so this one check covers the output of all
  // the failed runs.
  EXPECT_EQ(files(), (std::vector<std::string>{"bad.txt", "range.txt"}));
}

TEST_F(Program, InterruptedRenderLeavesNoFile) {
  // Ten hours of sound are far more than can be rendered before the signal comes. Two outputs are
  // asked for, so the cleanup has to remove both.
  const pid_t pid = spawn(
      {"render", "orvel~ 3 p", "--in", "0=noise", "--seconds", "36000", "--sr", "8000", "--format", "s16", "-o",
       "long.wav", "--binaural", "hp.wav"},
      dir);
  // The wait lasts up to 500 steps of 10 ms, about 5 s. The signal is sent even if the partial
  // file has not appeared, so the child does not run on, and the flag is checked only after it has
  // ended.
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& e : fs::directory_iterator(dir))
      started = started || e.path().filename().string().rfind("long.wav.partial-", 0) == 0;
  }
  kill(pid, SIGINT);
  Outcome r = finish(pid, dir);
  EXPECT_TRUE(started);
  // 130 is 128 plus 2, the number of SIGINT, the usual shell status for a program stopped from the
  // keyboard.
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(last_line(r.err).find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(files().empty());
}

// What a long render writes on a terminal until it is interrupted.
std::string render_on_a_terminal(const fs::path& dir, const std::vector<std::string>& extra, bool wait_for_progress) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // Long, but small enough for the free-space check of any disk.
  child::Options o;
  o.argv = {NORVAKIT_EXE, "render", "orvel~ 16 p", "--in", "0=noise", "--seconds", "36000", "--sr", "2000",
            "--format", "s16", "-o", "t.wav"};
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.dir = dir, o.out = child::Sink::descriptor(STDOUT_FILENO), o.err = child::Sink::descriptor(slave);
  const pid_t pid = child::start(o);
  close(slave);
  std::string text;
  bool stopped = false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child has gone
      text.append(buf, static_cast<std::size_t>(n));
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!stopped && ((wait_for_progress && text.find(" left") != std::string::npos) || waited > (wait_for_progress ? 20 : 2))) {
      kill(pid, SIGINT);
      stopped = true;
    }
  }
  close(master);
  child::wait(pid);
  return text;
}

TEST_F(Program, ProgressLineOnATerminalUnlessQuiet) {
  const std::string shown = render_on_a_terminal(dir, {}, true);
  // The parts below are searched for from this position on, so they must follow the percentage and
  // cannot be matched by earlier text. The 36000 s asked for show as 10:00:00.
  const std::size_t line = shown.find("% [");
  ASSERT_NE(line, std::string::npos) << shown;
  for (const char* part : {" of 10:00:00 ", "x real time ", " left"})
    EXPECT_NE(shown.find(part, line), std::string::npos) << part << "\n" << shown;
  // Cleared before the last word.
  EXPECT_NE(shown.find("\r\033[Knorvakit: interrupted; t.wav not written"), std::string::npos) << shown;

  const std::string quiet = render_on_a_terminal(dir, {"--quiet"}, false);
  EXPECT_EQ(quiet.find("real time"), std::string::npos) << quiet;
  // Quiet drops the progress line but not the final message, so an interrupted run still says what
  // happened.
  EXPECT_NE(quiet.find("norvakit: interrupted"), std::string::npos) << quiet;
  EXPECT_TRUE(files().empty());
}

TEST_F(Program, InfoPrintsHelpTextsAndTheReport) {
  Outcome r = run({"info", "orvel~ 8 p 0.5 20"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"\"orvel~\" : panoramique", "inlet 0: (Signal) Mono Source input",
                           "inlet 2: (Signal/float) Angle of the Source", "outlet 7: (Signal) Out 8",
                           "orvel~: Info Orvel~:", "= 20 ms,", "hp n°1: "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Outlets are numbered from 0, so eight of them end at 7, and a line for outlet 8 would mean one
  // too many.
  EXPECT_EQ(r.out.find("outlet 8:"), std::string::npos);

  r = run({"info", "nosuch~"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.out.empty());
}

TEST_F(Program, SawTurnsTheSourceAndAFileGivesItsChannel) {
  // Three channels of constants; channel 3 is the source.
  sound::write_sound(dir / "in.wav", 3, 44100, sound::repeated({0.1f, 0.2f, 0.5f}, 44100));

  // One turn a second at audio rate: the gains follow the angle sample by
  // sample, from 0 degrees (between loudspeakers 3 and 4) through 90
  // (between 1 and 2) to 180 (between 7 and 8).
  Outcome r = run({"render", "orvel~ 8 p", "--in", "0=in.wav:3", "--in", "1=dc:1", "--in", "2=saw:1:0:360", "-o", "t.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound s = read_sound(dir / "t.wav");
  ASSERT_EQ(s.info.frames, 44100);
  struct Pair {
    long frame;
    int a, b;  // the two outlets that share the source there
  } pairs[] = {{0, 2, 3}, {11025, 0, 1}, {22050, 6, 7}};
  for (const Pair& p : pairs) {
    // Halfway between two loudspeakers each takes half of channel 3's 0.5.
    EXPECT_NEAR(s.at(p.frame, p.a), 0.25, 1e-4) << p.frame;
    EXPECT_NEAR(s.at(p.frame, p.b), 0.25, 1e-4) << p.frame;
    for (int k = 0; k < 8; ++k)
      if (k != p.a && k != p.b) {
        EXPECT_EQ(s.at(p.frame, k), 0.0f) << p.frame << " outlet " << k;
      }
  }

  r = run({"render", "orvel~ 8 p", "--in", "0=in.wav:4", "-o", "u.wav"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(last_line(r.err), "norvakit: cannot read channel 4 of in.wav: it has 3 channels");
  EXPECT_FALSE(fs::exists(dir / "u.wav"));
}

TEST_F(Program, ScoreLineMovesTheSourceEveryBlock) {
  // At the front, then half a turn from 100 ms to 600 ms (samples 4410 to
  // 26460), one message per block, each glided into by the object.
  write("turn.txt", "0 in1 1\n0 in2 90\n100ms line 500ms in2 90>270\n");
  Outcome r = run({"render", "orvel~ 8 p", "--in", "0=dc:1", "--score", "turn.txt", "--seconds", "1", "-o", "l.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound s = read_sound(dir / "l.wav");
  const int front_left = 0, front_right = 1, back_left = 6, back_right = 7, rear = 4;
  // Before the block holding 4410 (it starts at 4352): still in front,
  // halfway between loudspeakers 1 and 2.
  EXPECT_NEAR(s.at(4351, front_left), 0.5, 1e-6);
  EXPECT_NEAR(s.at(4351, front_right), 0.5, 1e-6);
  // Halfway, near 180 degrees: between loudspeakers 7 and 8, the front silent.
  EXPECT_GT(s.at(15435, back_left), 0.3f);
  EXPECT_GT(s.at(15435, back_right), 0.3f);
  // Sample 15435 is 4410 + 11025, the middle of the line, where the angle is 90 + 90 = 180
  // degrees. The front left loudspeaker is then well outside the pair that carries the source.
  EXPECT_LT(s.at(15435, front_left), 0.01f);
  // After its end, exactly at 270 degrees: between 5 and 6.
  EXPECT_NEAR(s.at(44099, rear), 0.5, 1e-6);
  EXPECT_NEAR(s.at(44099, rear + 1), 0.5, 1e-6);
  // In between, the angle moves with every block: no long steps.
  int changes = 0;
  // The loop looks at 346 blocks and counts those in which outlet 7 moves between the first and
  // last sample. That loudspeaker sounds for only about half of the turn, so 100 is a loose floor,
  // but a few long jumps would stay far below it.
  for (long i = 4352; i < 26460; i += 64) changes += s.at(i + 63, back_right) != s.at(i, back_right);
  EXPECT_GT(changes, 100);
}

TEST_F(Program, AnOutputTooLargeForWavBecomesRf64) {
  // 1000 frames of 8 float channels are 32000 bytes of samples.
  const std::vector<std::string> args = {"render", "orvel~ 8 p", "--in", "0=noise", "--samples", "1000", "-o", "big.wav"};
  // The variable lowers the size at which the program changes format, so a file of 32000 bytes
  // against a limit of 31999 stands in for one of several gigabytes. The size rounds to 0.00 GiB
  // in the message for the same reason.
  Outcome r = run(args, {{"NORVAKIT_RF64_ABOVE", "31999"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("big.wav will hold 0.00 GiB of samples, more than a WAV file can; writing it as RF64"),
            std::string::npos)
      << r.err;
  Sound s = read_sound(dir / "big.wav");
  EXPECT_EQ(s.info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  EXPECT_EQ(s.info.frames, 1000);
  EXPECT_EQ(s.info.channels, 8);
  // The first four bytes are read directly, since a plain WAV file has RIFF in that place.
  EXPECT_EQ(slurp(dir / "big.wav").substr(0, 4), "RF64");

  // The headphone preview by its own size: 2 channels, a second of ringing
  // allowed for.
  std::vector<std::string> both = args;
  both.insert(both.end(), {"--binaural", "hp.wav"});
  // The preview is estimated at 45100 frames of two float channels, 360800 bytes, and the limit is
  // one byte less. The 32000 bytes of the multichannel file are well below it, so the warning must
  // name the preview.
  r = run(both, {{"NORVAKIT_RF64_ABOVE", std::to_string((1000 + 44100) * 2 * 4 - 1)}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("hp.wav will hold 0.00 GiB of samples, more than a WAV file can; writing it as RF64"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_sound(dir / "hp.wav").info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  fs::remove(dir / "hp.wav");

  // The limit itself is still allowed: 32000 bytes against 32000 stay a plain WAV file, with no
  // notice.
  r = run(args, {{"NORVAKIT_RF64_ABOVE", "32000"}});  // just fits
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("RF64"), std::string::npos) << r.err;
  EXPECT_EQ(read_sound(dir / "big.wav").info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const std::string& bytes) {
  // A PNG starts with an 8-byte signature with its name in bytes 1 to 3, then the length and type
  // of the first chunk, then width at 16 and height at 20. So 24 bytes are needed, and anything
  // else gives a size of zero that no test expects.
  if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG") return {0, 0};
  auto word = [&](std::size_t at) {
    // The bytes are big-endian. They go through unsigned char because a plain char may be signed,
    // and a byte above 127 would then spread its sign over the higher bits.
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {word(16), word(20)};
}

TEST_F(Program, PlotDrawsOneChartPerDistance) {
  // A title band, the layout row, then one chart row per turn.
  struct Case {
    std::vector<std::string> args;
    // The heights follow 510 + 380 per chart row: 890 for one distance and 1650 for three. The
    // octel~ case has two distances with two turns each, four rows, hence 2030.
    int height;
  } cases[] = {
      {{"orvel~ 8 p"}, 890},
      {{"halmo~ 5", "--distance", "0.25,1,2", "--chart", "polar", "--send", "set_offset 1"}, 1650},
      {{"octel~", "--distance", "0,1"}, 2030},  // a turn over the top too
      {{"poly.halmo~ 3 16 p", "--send", "list 1 1 0", "--send", "list 2 2 120"}, 890},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"plot"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "p.png"});
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(png_size(slurp(dir / "p.png")), std::pair(1200, c.height)) << c.args[0];
  }
  Outcome r = run({"plot", "halmo~ 8", "-o", "p.svg", "--distance", "1,2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = slurp(dir / "p.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // Two distances give 510 + 2 * 380 = 1270, the same rule as for the PNG pictures, here with the
  // size written in points.
  EXPECT_NE(svg.find("width=\"1200pt\" height=\"1270pt\""), std::string::npos) << svg.substr(0, 300);

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"orvel~ 8 p", "-o", "q.jpg"}, "norvakit: -o q.jpg: the picture is written as .png or .svg"},
      {{"orvel~ 8 p", "-o", "q.png", "--distance", "1,x"}, "norvakit: --distance 1,x: bad distance \"x\""},
      {{"orvel~ 8 p", "-o", "q.png", "--chart", "pie"}, "norvakit: --chart: pie not in"},
      {{"nosuch~", "-o", "q.png"}, "norvakit: cannot create \"nosuch~\": no such object: nosuch~"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"plot"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    r = run(args);
    EXPECT_NE(r.status, 0) << b.error;
    EXPECT_EQ(last_line(r.err).rfind(b.error, 0), 0u) << r.err;
  }
  // The good runs wrote over one PNG in turn and made one SVG, so any further name would come from
  // a run that failed.
  EXPECT_EQ(files(), (std::vector<std::string>{"p.png", "p.svg"}));
}

TEST_F(Program, ListShowsEachClassOnItsLine) {
  Outcome r = run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"orvel~         3 signal inlets, 4 outlets by default", "halmo~ ", "octel~ ",
                           "poly.halmo~ ", "poly.orvel~ "})
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;  // no module banners
}

TEST_F(Program, BinauralPreviewPutsTheSourceOnItsSide) {
  // The RMS level of each ear, in dB.
  auto ears = [](const Sound& s) {
    double l = 0, r = 0;
    // Each ear sums its squares over all frames, and the mean is turned into decibels with a
    // factor of 10, since it is a power and not an amplitude.
    for (long i = 0; i < s.info.frames; ++i) l += double(s.at(i, 0)) * s.at(i, 0), r += double(s.at(i, 1)) * s.at(i, 1);
    return std::pair{10 * std::log10(l / s.info.frames), 10 * std::log10(r / s.info.frames)};
  };
  struct Case {
    const char* box;
    // The same three places are given in each object's own terms: distance and angle for orvel~,
    // where 180 is the left, coordinates for halmo~ and octel~, where x = -1 is the left, and a
    // message with the source number for poly.halmo~.
    std::vector<std::string> left, right, front;  // the position's options
  } cases[] = {
      {"orvel~ 8 p", {"--in", "1=dc:1", "--in", "2=dc:180"}, {"--in", "1=dc:1", "--in", "2=dc:0"},
       {"--in", "1=dc:1", "--in", "2=dc:90"}},
      {"halmo~ 8", {"--in", "1=dc:-1", "--in", "2=dc:0"}, {"--in", "1=dc:1", "--in", "2=dc:0"},
       {"--in", "1=dc:0", "--in", "2=dc:1"}},
      {"octel~", {"--in", "1=dc:-1", "--in", "2=dc:0", "--in", "3=dc:0"},
       {"--in", "1=dc:1", "--in", "2=dc:0", "--in", "3=dc:0"}, {"--in", "1=dc:0", "--in", "2=dc:1", "--in", "3=dc:0"}},
      {"poly.halmo~ 1 8", {"--send", "list 1 -1 0"}, {"--send", "list 1 1 0"}, {"--send", "list 1 0 1"}},
  };
  for (const Case& c : cases) {
    // poly.halmo~ has one signal inlet more than it has sources, and the sound of its first source
    // goes into inlet 1 rather than inlet 0.
    const bool poly = std::string(c.box).rfind("poly", 0) == 0;
    auto level = [&](const std::vector<std::string>& where) {
      std::vector<std::string> args = {"render", c.box, "--in", poly ? "1=noise" : "0=noise", "--seconds", "0.5",
                                       "--binaural", "b.wav"};
      args.insert(args.end(), where.begin(), where.end());
      Outcome r = run(args);
      EXPECT_EQ(r.status, 0) << c.box << ": " << r.err;
      Sound s = read_sound(dir / "b.wav");
      EXPECT_EQ(s.info.channels, 2) << c.box;
      return ears(s);
    };
    // The three runs write the same file, so each is measured inside the lambda before the next
    // one replaces it.
    const auto [ll, lr] = level(c.left);
    const auto [rl, rr] = level(c.right);
    const auto [fl, fr] = level(c.front);
    // 6 dB is about a factor of two in amplitude, a clear difference between the ears, while a
    // source in front may differ by less than 1 dB.
    EXPECT_GT(ll - lr, 6) << c.box << " on the left";
    EXPECT_GT(rr - rl, 6) << c.box << " on the right";
    EXPECT_LT(std::abs(fl - fr), 1) << c.box << " in front";
  }
  // --layout overrides the object's own: the ring mirrored left to right
  // puts a source on the left into the right ear.
  Outcome r = run({"render", "orvel~ 8 p", "--in", "0=noise", "--in", "1=dc:1", "--in", "2=dc:180", "--seconds", "0.5",
                   "--binaural", "b.wav", "--layout", "67.5,112.5,157.5,202.5,247.5,292.5,337.5,22.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // At 180 degrees the source plays on loudspeakers 7 and 8. The given layout puts them at 337.5
  // and 22.5, on either side of 0, which is the right.
  const auto [ml, mr] = ears(read_sound(dir / "b.wav"));
  EXPECT_GT(mr - ml, 6);
  EXPECT_EQ(files(), (std::vector<std::string>{"b.wav"}));  // no multichannel file without -o
}

TEST_F(Program, BinauralErrorsLeaveNoFile) {
  write("bad.sofa", "not an HDF5 file\n");
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--hrtf", "missing.sofa"}, "norvakit: --hrtf: cannot read HRTF set missing.sofa: No such file or directory"},
      {{"--hrtf", "bad.sofa"}, "norvakit: --hrtf: cannot read HRTF set bad.sofa: "},
      {{"--layout", "90,x"}, "norvakit: --layout 90,x: bad direction \"x\" for outlet 2"},
  };
  for (const Case& c : cases) {
    // Both kinds of output are requested, so an error in the preview's options must also keep the
    // multichannel file from being left behind.
    std::vector<std::string> args = {"render", "orvel~ 4 p", "--in", "0=noise", "-o", "out.wav", "--binaural", "b.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_NE(r.status, 0) << c.error;
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
  }
  Outcome r = run({"render", "orvel~ 4 p", "--in", "0=noise"});
  EXPECT_EQ(last_line(r.err), "norvakit: nothing to write: give -o OUT.wav, --binaural FILE.wav or both");
  // The broken HRTF file written by the test itself is all that may remain after these runs.
  EXPECT_EQ(files(), (std::vector<std::string>{"bad.sofa"}));
}

TEST_F(Program, DemoWritesItsExamplesAPlotOfEachAndATable) {
  Outcome r = run({"demo", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("file                   channels  length  peak per outlet"), std::string::npos) << r.out;
  // The searched text runs from one line feed to the next, so it fixes the whole row: name,
  // channels, length and eight equal peaks. A change in the demo's sound or in the column widths
  // shows here.
  EXPECT_NE(r.out.find("\nd/orvel-demo.wav              8    4.0 s  0.71 0.71 0.71 0.71 0.71 0.71 0.71 0.71\n"), std::string::npos) << r.out;
  Sound s = read_sound(dir / "d" / "orvel-demo.wav");
  EXPECT_EQ(s.info.channels, 8);
  // The 4.0 s printed in the table must be the real length, 176400 frames at 44100 Hz.
  EXPECT_EQ(s.info.frames, 4 * 44100);
  for (const char* plot : {"orvel-demo.png", "halmo-demo.png", "octel-demo.png", "poly-halmo-demo.png"})
    EXPECT_EQ(png_size(slurp(dir / "d" / plot)).first, 1200) << plot;
  // The row is matched only up to the plus sign, so the preview must be raised by its
  // normalisation while the amount is left open.
  EXPECT_NE(r.out.find("put these on headphones (each outlet heard from its loudspeaker's place; each preview\n"
                       "normalised to a peak of -1 dBFS, by the gain shown):\n"
                       "  d/orvel-demo-headphones.wav       +"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_sound(dir / "d" / "octel-demo-headphones.wav").info.channels, 2);
}

}  // namespace
