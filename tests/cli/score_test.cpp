// Scores: read as a stream within bounds, every bad line stopped with its
// place, and what the object says about a score's messages said once.
#include "engine/cursor.h"
#include "engine/score.h"
#include "tests/cli/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace norvakit;
using namespace norvakit::engine;
using namespace norvakit::cli_test;

namespace {

std::string parse_error(const std::string& text) {
  std::vector<ScoreEvent> ev;
  std::string error;
  EXPECT_FALSE(parse_score(text, "s.txt", 44100, &ev, &error)) << text;
  return error;
}

// What a cursor delivers, one word an event: "M:text" a message, "F:text"
// a message that sends no more, "D"/"E" the object switched off and on.
struct Trace : ScoreCursor::Delivery {
  std::string words;
  void send(const ScoreEvent&, const std::string& message) override { words += " M:" + message; }
  void finished(const ScoreEvent& e) override { words += " F:" + e.message; }
  void set_disabled(bool disabled) override { words += disabled ? " D" : " E"; }
  void take_event(const ScoreEvent& e) override {
    static const std::map<ScoreEvent::Kind, std::string> letters{
        {ScoreEvent::Hold, "H"}, {ScoreEvent::Release, "R"}, {ScoreEvent::Connect, "C"},
        {ScoreEvent::Disconnect, "X"}, {ScoreEvent::Block, "B"}};
    words += " " + letters.at(e.kind) +
             (e.kind == ScoreEvent::Block ? std::to_string(e.block)
              : e.kind == ScoreEvent::Connect || e.kind == ScoreEvent::Disconnect ? std::to_string(e.inlet)
                                                                                   : "");
  }
};

// ------------------------------------------------------------ the parser

TEST(ScoreParse, MalformedInletTokensAreErrorsNotSelectors) {
  for (const char* token : {"in", "in-1", "in2x", "in+1", "in_2", "in2.5", "in99999999999"}) {
    SCOPED_TRACE(token);
    const std::string expected = std::string("s.txt:1:3: bad inlet \"") + token + "\": expected \"in\" and an inlet";
    const std::string error = parse_error(std::string("0 ") + token + " 3\n");
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  }
  EXPECT_EQ(parse_error("0 line 1s in-1 0>1\n").rfind("s.txt:1:11: bad inlet \"in-1\"", 0), 0u);
  // A word that only starts with "in" is a selector.
  std::vector<ScoreEvent> ev;
  std::string error;
  ASSERT_TRUE(parse_score("0 info 1\n0 in07 5\n", "s.txt", 44100, &ev, &error)) << error;
  EXPECT_EQ(ev[0].message, "info 1");
  EXPECT_EQ(ev[1].inlet, 7);
}

TEST(ScoreParse, OnlyUtf8TextOfBoundedLines) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {std::string("0 bang\n0 b\0ng\n", 14), "s.txt:2:4: not a text file (byte 0x00, a NUL)"},
      {"0 set_nom \xE9t\xE9\n", "s.txt:1:11: not a text file (byte 0xE9)"},          // Latin-1
      {"0 bang # \xE2\x82\n", "s.txt:1:10: not a text file (byte 0xE2)"},             // cut sequence
      {"0 bang \x1B[1m\n", "s.txt:1:8: not a text file (byte 0x1B)"},
      {"0 bang " + std::string(SCORE_LINE_MAX, 'x') + "\n", "s.txt:1:65537: line longer than 65536 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text).rfind(c.error, 0), 0u) << parse_error(c.text);
  std::vector<ScoreEvent> ev;
  std::string error;
  EXPECT_TRUE(parse_score("0 bang   # d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC\n0 x\t1\n", "s.txt", 44100, &ev, &error)) << error;
  // A line at the cap is still one event, even when a character straddles it.
  const std::string longest = "0 bang " + std::string(SCORE_LINE_MAX - 9, 'x') + "\xC3\xA9";
  EXPECT_TRUE(parse_score(longest, "s.txt", 44100, &ev, &error)) << error;
  EXPECT_EQ(parse_error(longest + "x").rfind("s.txt:1:65537: line longer", 0), 0u);
}

TEST(ScoreParse, ErrorsSayWhatWasExpected) {
  EXPECT_EQ(parse_error("abc foo\n"),
            "s.txt:1:1: bad time \"abc\": expected a time in samples (4410), ms (250ms) or s (1.5s)");
  EXPECT_EQ(parse_error("0 line 1s list 1 0>x\n"), "s.txt:1:18: bad line ends \"0>x\": expected FROM>TO, two finite numbers");
  EXPECT_EQ(parse_error("10 in1\n"),
            "s.txt:1:4: missing message after \"in1\": expected a selector and its atoms, a number or a list");
}

TEST(ScoreParse, LineNumbersStayBetweenTheirEnds) {
  std::vector<ScoreEvent> ev;
  std::string error;
  ASSERT_TRUE(parse_score("0 line 1s set_x -1e308>1.5e308 0>1\n", "s.txt", 44100, &ev, &error)) << error;
  EXPECT_EQ(line_message(ev[0], 0.0), "set_x -1e+308 0.");
  EXPECT_EQ(line_message(ev[0], 0.5), "set_x 2.5e+307 0.5");
  EXPECT_EQ(line_message(ev[0], 1.0), "set_x 1.5e+308 1.");
}

// The stream reader over a file whose lines straddle its reads gives what
// the whole text parsed at once gives, keeping only events before the end.
TEST(ScoreStream, ReadsInPiecesAsTheWholeTextParses) {
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += std::to_string(i * 3) + (i % 7 ? " in2 " : " line 10 in1 1>") + std::to_string(i) +
            (i % 5 ? "" : "   # a comment") + (i % 11 ? "\n" : "\r\n");
  text.pop_back();  // no newline at the end
  std::vector<ScoreEvent> whole, streamed;
  std::string error;
  ASSERT_GT(text.size(), 3u * 65536);
  ASSERT_TRUE(parse_score(text, "s.txt", 44100, &whole, &error)) << error;

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  PastEnd past;
  streamed.emplace_back().where = "--send \"bang\"";  // events given before the score's stay first
  ASSERT_TRUE(read_score(f, "s.txt", 44100, 60000, &streamed, &past, &error)) << error;
  std::fclose(f);
  ASSERT_EQ(streamed.size(), 20001u);
  EXPECT_EQ(streamed[0].where, "--send \"bang\"");
  for (std::size_t i = 0; i < 20000; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(streamed[i + 1].where, whole[i].where);
    EXPECT_EQ(streamed[i + 1].message, whole[i].message);
    EXPECT_EQ(streamed[i + 1].sample, whole[i].sample);
    EXPECT_EQ(streamed[i + 1].inlet, whole[i].inlet);
  }
  EXPECT_EQ(past.count, 10000);
  EXPECT_EQ(past.where, "s.txt:20001:1");
  EXPECT_EQ(past.sample, 60000);
}

TEST(ScoreStream, AnEndlessStreamStopsAtTheCaps) {
  // Comment lines without end, as `yes` into a pipe would give.
  std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the end by EPIPE
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([fd = fds[1]] {
    const std::string line = "# " + std::string(1000, 'x') + "\n";
    while (write(fd, line.data(), line.size()) > 0) {
    }
    close(fd);
  });
  std::FILE* in = fdopen(fds[0], "rb");
  std::vector<ScoreEvent> ev;
  std::string error;
  EXPECT_FALSE(read_score(in, "pipe", 44100, 44100, &ev, nullptr, &error));
  std::fclose(in);  // the writer then fails and stops
  writer.join();
  EXPECT_EQ(error.rfind("pipe:", 0), 0u) << error;
  EXPECT_NE(error.find(": score larger than 256 MiB"), std::string::npos) << error;

  // So does a score of too many events within the render.
  ScoreParser parser("s.txt", 44100);
  std::size_t n = 0;
  while (parser.line("0 bang", &error)) ++n;
  EXPECT_EQ(n, SCORE_EVENTS_MAX);
  EXPECT_EQ(error.rfind("s.txt:1000001:1: more than 1000000 events", 0), 0u) << error;
}

// ---------------------------------------------------------- the program

// A character device like the system's, made in the test's own folder.
bool make_device(const fs::path& p, unsigned minor) {
  return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, minor)) == 0;
}

// ------------------------------------------------------------ playback

TEST(ScoreCursor, EventsOfABlockInFileOrderAndLateBlocksFirst) {
  struct Call {
    long long start;
    long length;
  };
  struct Case {
    const char* score;
    std::vector<Call> calls;
    std::string expected;
  } cases[] = {
      // Time 0 alone, then the first block in file order; the next block
      // waits for its own call.
      {"5 b\n0 a\n3 c\n64 d\n", {{0, 1}, {0, 64}}, " M:a F:a M:b F:b M:c F:c"},
      {"5 b\n0 a\n3 c\n64 d\n", {{0, 1}, {0, 64}, {64, 64}}, " M:a F:a M:b F:b M:c F:c M:d F:d"},
      // A late caller: the missed blocks' events first, block by block.
      {"130 x\n70 y\n10 z\n65 w\n", {{128, 64}}, " M:z F:z M:y F:y M:w F:w M:x F:x"},
      // A line steps at each later block's first sample, and ends there.
      {"0 line 128 set 0.25>0.75\n", {{0, 1}, {0, 64}, {64, 64}, {128, 64}, {192, 64}},
       " M:set 0.25 M:set 0.5 M:set 0.75 F:set 0.25"},
      {"64 !disable\n64 !enable\n0 !disable\n", {{0, 1}, {64, 64}}, " D D E"},
      // A take's events, in file order within a block of the length given.
      {"64 !block 128\n0 !hold\n170 !release\n64 !disconnect in1\n", {{0, 1}, {0, 64}, {64, 128}},
       " H B128 R X1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    std::vector<ScoreEvent> events;
    std::string error;
    ASSERT_TRUE(parse_score(c.score, "s.txt", 44100, &events, &error)) << error;
    ScoreCursor cursor(events);
    Trace trace;
    for (const Call& call : c.calls) cursor.before_block(call.start, call.length, trace);
    EXPECT_EQ(trace.words, c.expected);
  }
  // Events at or past the end are not played.
  std::vector<ScoreEvent> events;
  std::string error;
  ASSERT_TRUE(parse_score("0 a\n100 b\n", "s.txt", 44100, &events, &error)) << error;
  ScoreCursor cursor(events, 100);
  Trace trace;
  cursor.before_block(0, 1000, trace);
  EXPECT_EQ(trace.words, " M:a F:a");
  EXPECT_TRUE(cursor.done());
}

TEST_F(Program, ScoresThatCannotBeReadOrParsedStopBeforeRendering) {
  fs::create_directory(dir / "folder");
  write("inlet.txt", "0 in1 1\n10 in-1 3\n");
  write("unknown.txt", "0 in1 1\n0 in2 90\n10ms line 2s frob 0>1   # once per block\n");
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--score", "folder"}, "norvakit: cannot read score folder: Is a directory"},
      {{"--score", "inlet.txt"}, "norvakit: inlet.txt:2:4: bad inlet \"in-1\""},
      {{"--score", "unknown.txt"},
       "norvakit: unknown.txt:3:1: orvel~ does not understand \"frob\" (its messages: list float set_nb_hp"},
      {{"--send", "frob 1"}, "norvakit: --send \"frob 1\": orvel~ does not understand \"frob\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "orvel~ 8 p", "--seconds", "2", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("doesn't understand"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.error;
  }

  // Device nodes: endless zeros or random bytes fail at once, as no text.
  if (!make_device(dir / "zero", 5) || !make_device(dir / "urandom", 9)) GTEST_SKIP() << "mknod not permitted";
  for (const char* device : {"zero", "urandom"}) {
    Outcome r = run({"render", "orvel~ 8 p", "--score", device, "-o", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err).rfind(std::string("norvakit: ") + device + ":", 0), 0u) << r.err;
    // Random bytes may make a line of text before the first byte that is
    // not, and that line then fails as a score line.
    if (std::string(device) == "zero") {
      EXPECT_NE(last_line(r.err).find("zero:1:1: not a text file (byte 0x00"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Program, AMessageRefusedEveryBlockIsSaidOnceWithItsCount) {
  // A radius below zero, refused by the object before each block from
  // 100 ms (its block starts at 4352) until the block at or after 600 ms
  // (26496): 1 + (26496 - 4416) / 64 + 1 = 347 times.
  write("r.txt", "0 in1 1\n0 in2 90\n100ms line 500ms set_disc -1>-2\n");
  Outcome r = run({"render", "orvel~ 8 p", "--in", "0=dc:1", "--score", "r.txt", "--seconds", "1", "-o", "o.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count(r.err, "error:"), 1) << r.err;
  EXPECT_NE(r.err.find("norvakit: r.txt:3:1: orvel~: error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" (and 346 more times, once per block)\n"), std::string::npos) << r.err;
  EXPECT_EQ(last_line(r.err), "norvakit: o.wav written, but orvel~ refused 1 message (above)");
  // The render is whole: what the object made of the rest of the score.
  EXPECT_EQ(read_sound(dir / "o.wav").info.frames, 44100);

  // At time 0, before anything is written, a score's and a --send's, and
  // one written after a later event of the first block.
  write("z.txt", "0 set_disc -1\n");
  write("y.txt", "10 in2 45\n0 set_disc -1\n");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--score", "z.txt"}, std::vector<std::string>{"--send", "set_disc -1"},
        std::vector<std::string>{"--score", "y.txt"}}) {
    std::vector<std::string> args = {"render", "orvel~ 8 p", "-o", "z.wav"};
    args.insert(args.end(), extra.begin(), extra.end());
    r = run(args);
    EXPECT_EQ(r.status, 1);
    const std::string place = extra[0] == "--send" ? "--send \"set_disc -1\""
                              : extra[1] == "y.txt"  ? "y.txt:2:1"
                                                     : "z.txt:1:1";
    EXPECT_NE(r.err.find("norvakit: " + place + ": orvel~: error: "), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.err), "norvakit: orvel~ refused 1 message at time 0 (above); nothing written");
    EXPECT_FALSE(fs::exists(dir / "z.wav"));
  }
}

TEST_F(Program, EventsPastTheEndAreOneWarning) {
  std::string text = "0 in1 1\n";
  for (int i = 0; i < 5000; ++i) text += std::to_string(2 + i) + "s in2 " + std::to_string(i) + "\n";
  write("p.txt", text);
  Outcome r = run({"render", "orvel~ 8 p", "--score", "p.txt", "--seconds", "1", "-o", "o.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.err, "past the end"), 1) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("norvakit: warning: 5000 score events are past the end of the render (44100 samples) and "
                       "not delivered; the first at p.txt:2:1 (sample 88200)\n"),
            std::string::npos)
      << r.err;
}

// A recording's events: held blocks are silent while the source moves on,
// an inlet patched in later starts without its signal, and a block size
// changes where the block holding its event starts. Each piece of the
// render is the plain render's, to the bit.
TEST_F(Program, ATakesHoldsConnectionsAndPeriodsReplay) {
  const std::vector<std::string> base = {"render", "orvel~ 4 p", "--samples", "4000"};
  auto render = [&](const std::string& name, const std::string& score, std::vector<std::string> extra,
                    const std::string& block = "64") {
    write(name + ".txt", "0 in2 90\n300 in2 10\n2000 in2 200\n" + score);
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--block"), args.push_back(block);
    for (const std::string& a : {std::string("--score"), name + ".txt", std::string("-o"), name + ".wav"})
      args.push_back(a);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return read_sound(dir / (name + ".wav"));
  };
  const std::vector<std::string> sine = {"--in", "0=sine:440"};
  const Sound plain = render("plain", "", sine), unfed = render("unfed", "", {});
  // Held after the glide to 10 degrees has ended: the object is at rest.
  const Sound held = render("held", "1100 !hold\n1300 !release\n", sine);
  const Sound patched = render("patched", "512 !connect in0\n", sine);
  const Sound unpatched = render("unpatched", "1024 !disconnect in0\n", sine);
  const Sound wider = render("wider", "1024 !block 128\n", sine);
  const Sound at128 = render("at128", "", sine, "128");
  ASSERT_EQ(plain.frames.size(), std::size_t(4000 * 4));
  auto same = [](const Sound& a, const Sound& b, long from, long to) {
    for (long f = from; f < to; ++f)
      for (int k = 0; k < 4; ++k)
        if (std::memcmp(&a.frames[std::size_t(f * 4 + k)], &b.frames[std::size_t(f * 4 + k)], sizeof(double)) != 0)
          return testing::AssertionFailure() << "frame " << f << " outlet " << k;
    return testing::AssertionSuccess();
  };
  const std::vector<double> silence(4 * 4000, 0.0);
  const Sound quiet{plain.info, silence, ""};
  EXPECT_TRUE(same(held, plain, 0, 1088));
  EXPECT_TRUE(same(held, quiet, 1088, 1280));  // from the block that holds sample 1100
  EXPECT_TRUE(same(held, plain, 1280, 4000));
  EXPECT_TRUE(same(unfed, quiet, 0, 4000));
  EXPECT_TRUE(same(patched, quiet, 0, 512));
  EXPECT_FALSE(same(patched, quiet, 512, 1024)) << "connected at 512, the source still carries nothing";
  EXPECT_TRUE(same(unpatched, plain, 0, 1024));
  EXPECT_TRUE(same(unpatched, quiet, 1024, 4000));
  // 128 from 1024: the message at 2000 lands at 1920, as at 128 throughout,
  // not at 1984.
  EXPECT_TRUE(same(wider, at128, 0, 4000));
  EXPECT_FALSE(same(plain, at128, 0, 4000)) << "the block size changes nothing here";

  write("none.txt", "10 !connect in0\n");
  const Outcome r = run({"render", "orvel~ 4 p", "--score", "none.txt", "-o", "none.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.err), "norvakit: none.txt:1:1: !connect in0 connects the signal of --in 0=..., and there is none");
}

}  // namespace
