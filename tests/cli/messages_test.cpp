// What norvakit tells a user: which console lines reach the terminal, the
// counts an object made in place of those asked, refusals with their
// reason, and the nearest valid word to a mistyped one.
#include "cli/suggestions.h"
#include "tests/cli/program.h"
#include "engine/soundfile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <stdexcept>
#include <thread>

using namespace norvakit;
using namespace norvakit::engine;
using namespace norvakit::cli_test;

namespace {

// Both texts are looked for as parts of a line, so what surrounds them is free to change.
const char* const BANNER = "\"orvel~\" : panoramique";
const char* const BAD_COUNT = "orvel~: error: Il y a un probleme dans la declaration du nombre de haut-parleur";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A mono float WAV at 44.1 kHz, every sample 0.5.
void write_wav(const fs::path& path, int frames) {
  sound::write_sound(path, 1, 44100, std::vector<double>(static_cast<std::size_t>(frames), 0.5));
}

TEST_F(Program, ConsoleErrorsAlwaysShowPostsOnlyWhenVerbose) {
  struct Case {
    std::vector<std::string> extra;
    bool banner;
  } cases[] = {
      {{}, false},
      {{"-q"}, false},
      {{"-v"}, true},
      // The preview's probe loads the module: its banner still shows once.
      {{"-v", "--binaural", "hp.wav"}, true},
      {{"--binaural", "hp.wav"}, false},
  };
  for (const Case& c : cases) {
    // A count of 100 is one that orvel~ rejects, so each case brings out both the object's own
    // error and the program's warning. Only the banner should vary with the extra options; even -q
    // keeps the other two.
    std::vector<std::string> args = {"render", "orvel~ 100", "--in", "0=dc:1", "--samples", "64", "-o", "o.wav"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = run(args);
    SCOPED_TRACE(args.back());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t banner = r.err.find(BANNER);
    EXPECT_EQ(banner != std::string::npos, c.banner) << r.err;
    if (c.banner) {
      // The search resumes one character past the first banner, so a second copy anywhere later
      // fails the case.
      EXPECT_EQ(r.err.find(BANNER, banner + 1), std::string::npos) << r.err;
    }
    EXPECT_TRUE(has(r.err, BAD_COUNT)) << r.err;
    EXPECT_TRUE(has(r.err, "norvakit: warning: \"orvel~ 100\" has 4 outlets, not 100\n")) << r.err;
  }
  // info reports the creation lines, banner included, as before.
  const Outcome r = run({"info", "orvel~ 8"});
  // For info the creation lines are the answer itself, so they belong on standard output and
  // standard error stays empty.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, BANNER)) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(Program, RenderSaysWhichCountsTheObjectMadeInstead) {
  struct Case {
    const char* box;
    int channels;
    std::vector<std::string> warnings;
  } cases[] = {
      {"orvel~ 8 p", 8, {}},
      {"octel~ 3", 8, {}},  // no count argument: its type is wrong, and the object says so
      {"halmo~ x", 4, {"\"halmo~ x\" has 4 outlets: \"x\" is not a count"}},
      {"poly.halmo~ 100 1", 2,
       {"\"poly.halmo~ 100 1\" has 2 outlets, not 1", "\"poly.halmo~ 100 1\" has 64 sources, not 100"}},
      {"poly.halmo~ 2.5 6", 6, {"\"poly.halmo~ 2.5 6\" has 2 sources, not 2.5"}},
      {"poly.halmo~ x 6", 6, {"\"poly.halmo~ x 6\" has 1 source: \"x\" is not a count"}},
      {"poly.orvel~ 2 2", 3, {"\"poly.orvel~ 2 2\" has 3 outlets, not 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    const Outcome r = run({"render", c.box, "--samples", "64", "-o", "o.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sound(dir / "o.wav").info.channels, c.channels);
    std::string expected;
    for (const std::string& w : c.warnings) expected += "norvakit: warning: " + w + "\n";
    std::string got;
    for (std::size_t at = 0; (at = r.err.find("norvakit: warning: ", at)) != std::string::npos;) {
      const std::size_t end = r.err.find('\n', at) + 1;
      got += r.err.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(got, expected) << r.err;
  }
}

TEST_F(Program, RefusesWhatTheRenderWouldIgnore) {
  write_wav(dir / "in.wav", 64);
  // A plain file that exists, for the --path case that must tell "not a folder" from "no such
  // folder".
  write("file", "");
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"poly.halmo~ 2", "--in", "0=dc:1", "-o", "o.wav"},
       "norvakit: --in 0=dc:1: inlet 0 of \"poly.halmo~ 2\" takes messages, not a signal (signal inlets: 1, 2)"},
      {{"poly.halmo~ 3", "--in", "1=dc:1", "--in", "0=in.wav", "-o", "o.wav"},
       "norvakit: --in 0=in.wav: inlet 0 of \"poly.halmo~ 3\" takes messages, not a signal (signal inlets: 1..3)"},
      {{"orvel~ 4", "--binaural", "hp.wav", "--layout", "90,0,-90"},
       "norvakit: --layout 90,0,-90: 3 directions for the 4 outlets of \"orvel~ 4\" (one per outlet)"},
      {{"orvel~ 4", "-o", "o.wav", "--layout", "90,0,-90,180"},
       "norvakit: --layout sets up the headphone preview: give --binaural FILE.wav as well"},
      {{"orvel~ 4", "-o", "o.wav", "--hrtf", "/usr/share/libmysofa/default.sofa"},
       "norvakit: --hrtf sets up the headphone preview: give --binaural FILE.wav as well"},
      {{"orvel~ 4", "-o", "o.wav", "--path", "nowhere"}, "norvakit: --path: no such folder nowhere"},
      {{"orvel~ 4", "-o", "o.wav", "--path", "file"}, "norvakit: --path: file is not a folder"},
      // The default set is valid: the rate is what libmysofa cannot serve.
      {{"orvel~ 4", "--binaural", "hp.wav", "--sr", "100"},
       "norvakit: --hrtf: cannot use HRTF set /usr/share/libmysofa/default.sofa at 100 Hz: libmysofa resamples it "
       "only to 8000 Hz or more (measured at 44100 Hz)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_NE(r.status, 0) << c.error;
    // Only the start of the last line is compared, so other console lines may come before the
    // refusal.
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
  }
  for (const char* command : {"list", "info", "plot"}) {
    std::vector<std::string> args = {command, "--path", "nowhere"};
    // list takes no box, while info and plot need one straight after the command. With plot's -o
    // added as well, the bad folder is the only thing left to refuse.
    if (std::string(command) != "list") args.insert(args.begin() + 1, "orvel~");
    if (std::string(command) == "plot") args.insert(args.end(), {"-o", "p.png"});
    const Outcome r = run(args);
    EXPECT_NE(r.status, 0) << command;
    EXPECT_EQ(last_line(r.err).rfind("norvakit: --path: no such folder nowhere", 0), 0u) << r.err;
  }
  // Only the two inputs made above remain: none of the refused runs left an o.wav, hp.wav or p.png
  // behind.
  EXPECT_EQ(files(), (std::vector<std::string>{"file", "in.wav"}));
}

TEST_F(Program, SuggestsTheNearestCommandOptionOrClass) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"rendr", "orvel~ 4"}, "norvakit: unknown command \"rendr\" (did you mean render?)"},
      {{"--verson"}, "norvakit: unknown option --verson (did you mean --version?)"},
      {{"render", "orvel~ 4", "-o", "o.wav", "--secnds", "2"},
       "norvakit: unknown option --secnds (did you mean --seconds?) (see norvakit render --help)"},
      {{"render", "orvel~ 4", "-o", "o.wav", "--binuaral=hp.wav"},
       "norvakit: unknown option --binuaral (did you mean --binaural?)"},
      {{"plot", "orvel~ 4", "-o", "p.png", "--distnce", "1"},
       "norvakit: unknown option --distnce (did you mean --distance?)"},
      {{"render", "orvl~ 4", "--in", "0=dc:1", "-o", "o.wav"},
       "norvakit: cannot create \"orvl~ 4\": no such object: orvl~ (did you mean orvel~?)"},
      {{"info", "poly.halmo 2"},
       "norvakit: cannot create \"poly.halmo 2\": no such object: poly.halmo (did you mean poly.halmo~?)"},
      {{"plot", "halmo", "-o", "p.png"},
       "norvakit: cannot create \"halmo\": no such object: halmo (did you mean halmo~?)"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_NE(r.status, 0) << c.error;
    // Matching the start lets most cases leave out the "(see norvakit render --help)" ending,
    // which the --secnds case checks.
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
  }
  // A mistyped word stops the run before any output file is left, even where -o was given.
  EXPECT_TRUE(files().empty());
}

// "lost" finds list at one edit in four letters, but "pxxt" is two away from plot and finds
// nothing. "lsit" therefore shows that swapping neighbours counts as one edit. The nine characters
// of --samples allow two edits (--sxmplxs) but not three (--sxmxlxs). An exact word gets no
// suggestion, and "--" is a prefix of several words, so it gets none either.
TEST(Nearest, OneEditInFourAtMostOrAUniquePrefix) {
  const std::vector<std::string> words = {"render", "info", "plot", "list", "demo", "--samples", "--seconds", "--sr"};
  struct Case {
    const char* word;
    const char* nearest;
  } cases[] = {
      {"rendr", "render"},    {"redner", "render"},   {"lsit", "list"},  {"inof", "info"},
      {"--sec", "--seconds"},  // a unique prefix, however short
      {"--s", "--sr"},         // the prefix of three, one edit from one
      {"--", ""},              {"render", ""},        {"x", ""},         {"rend", "render"},
      {"--smaples", "--samples"}, {"--sampels", "--samples"}, {"--sxmplxs", "--samples"}, {"--sxmxlxs", ""},
      {"lost", "list"},       {"pxxt", ""},           {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest(c.word, words), c.nearest) << '"' << c.word << '"';
}

TEST_F(Program, AFileCutWhileBeingReadSaysWhereItEnded) {
  const std::string name = (dir / "in.wav").string();
  write_wav(name, 1000);
  std::string error;
  std::shared_ptr<SoundFileReader> reader = SoundFileReader::open(name, &error);
  ASSERT_TRUE(reader) << error;
  std::vector<double> out(600);
  // The first 600 frames are read while the file is whole, so the failure below can only come from
  // the cut.
  reader->read(out.data(), 0, 600);
  // Cut the data at frame 700, a float frame being 4 bytes.
  fs::resize_file(name, fs::file_size(name) - 300 * 4);
  try {
    // Asks for frames 600 to 999 when 100 of them are left, so the message must name frame 700,
    // where the data ends, and not 600, where the read began.
    reader->read(out.data(), 600, 400);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The total of 1000 is the length from when the file was opened, not its length after the cut.
    EXPECT_EQ(std::string(e.what()),
              "cannot read " + name + ": the file ended at frame 700 of 1000 (truncated while reading?)");
  }
}

// The same through the program: stopped once it has the file open, the
// file cut to its header, then let go on.
TEST_F(Program, AnInputCutDuringTheRenderSaysWhereItEnded) {
  // One minute is 2646000 frames, over 10 MB of floats, which gives the test time to catch the
  // render in the middle of its reading. The same number is expected in the error text.
  constexpr int FRAMES = 60 * 44100;
  const fs::path in = dir / "in.wav";
  write_wav(in, FRAMES);
  const pid_t pid = spawn({"render", "orvel~ 4", "--in", "0=in.wav", "--format", "s16", "-o", "o.wav"}, dir);
  // On Linux this folder holds one link for each file the process has open, which shows from
  // outside whether the input is open.
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  // Stopped once the render is writing: the input is open and its header
  // read, as earlier checks may open it too.
  bool open = false, writing = false;
  // The wait is bounded: 100000 rounds with a 50 microsecond sleep are at least five seconds,
  // after which the test goes on regardless.
  for (int i = 0; i < 100000 && !(open && writing); ++i) {
    std::error_code ec;
    // Reset in each round because the input must be open now, while a partial output once seen
    // stays counted. A descriptor closed between listing and reading gives an empty path through
    // ec, which does not match the input.
    open = false;
    for (const auto& e : fs::directory_iterator(fds, ec)) open = open || fs::read_symlink(e.path(), ec) == in;
    for (const auto& e : fs::directory_iterator(dir, ec))
      writing = writing || e.path().filename().string().rfind("o.wav.partial", 0) == 0;
    if (!(open && writing)) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  kill(pid, SIGSTOP);
  // Takes off 2646000 * 4 bytes, which is all the sample data.
  fs::resize_file(in, fs::file_size(in) - static_cast<std::uintmax_t>(FRAMES) * 4);
  kill(pid, SIGCONT);
  const Outcome r = finish(pid, dir);
  // A render that succeeded had its samples before the cut, which is a matter of timing and not a
  // failure.
  if (r.status == 0) GTEST_SKIP() << "the render had read the whole file before it was stopped";
  // Checked only after the process has been let go and finish has collected its outcome, since a
  // failed ASSERT leaves the test at once.
  ASSERT_TRUE(open);
  EXPECT_EQ(r.status, 1);
  const std::string line = last_line(r.err);
  // The frame where reading stopped depends on when the signal landed, so only the text on either
  // side of that number is checked.
  EXPECT_EQ(line.rfind("norvakit: cannot read in.wav: the file ended at frame ", 0), 0u) << r.err;
  EXPECT_TRUE(line.ends_with(" of 2646000 (truncated while reading?)")) << r.err;
  // The partial output seen during the wait must be gone after the failure, and no o.wav may stand
  // in its place.
  EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
}

}  // namespace
