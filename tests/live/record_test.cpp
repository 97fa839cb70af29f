// norvakit live --record as a user runs it: a real server, moving signals,
// OSC and a score, Ctrl-C, then the printed render command, whose outlets
// must be the recorded ones to the bit.
#include "tests/live/fixture.h"
#include "live/recorder.h"
#include "engine/score.h"
#include "tests/support/sound.h"

#include <cstring>
#include <regex>

namespace norvakit::cli_test {

using namespace norvakit::engine;
namespace {

using sound::read_sound;
using sound::Sound;

// The commands printed after "To render ...", one a line, indented.
std::vector<std::string> render_commands(const std::string& out) {
  std::vector<std::string> commands;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  norvakit render ", 0) == 0) commands.push_back(line.substr(2));
  return commands;
}

// Sources that move: sines whose pitch and level change, a different one
// on each feed, so that no two blocks are alike.
class Recording : public Live {
 protected:
  void fill(std::size_t k, float* out, jack_nframes_t frames) override {
    for (jack_nframes_t i = 0; i < frames; ++i, ++phase_[k]) {
      const double t = double(phase_[k]) / 48000.0;
      out[i] = float(std::sin(2 * M_PI * (220.0 * double(k + 1) + 50 * t) * t) * (0.3 + 0.2 * std::sin(3 * t)));
    }
  }
  long long phase_[8] = {};

  // Runs each printed command; its outlets must be the recorded ones, bit
  // for bit. `stem`: "take-" for several boxes (take-1-...), else the
  // prefix; `inputs`: each box's input ports.
  void renders_back(const std::vector<std::string>& commands, const std::string& stem, const std::vector<int>& inputs) {
    ASSERT_EQ(commands.size(), inputs.size());
    EXPECT_EQ(slurp(dir_ / "stderr.log").find("reproducible up to"), std::string::npos) << slurp(dir_ / "stderr.log");
    for (std::size_t b = 0; b < commands.size(); ++b) {
      SCOPED_TRACE(commands[b]);
      std::vector<std::string> words = shell_words(commands[b]);
      ASSERT_GT(words.size(), 2u);
      ASSERT_EQ(words[0], "norvakit");
      words.erase(words.begin());
      const Outcome r = finish(spawn(words, dir_), dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("past the end"), std::string::npos) << r.err;
      const std::string name = inputs.size() > 1 ? stem + std::to_string(b + 1) : stem;
      const Sound recorded = read_sound(dir_ / (name + "-out.wav"));
      const Sound rendered = read_sound(dir_ / (name + "-render.wav"));
      const Sound in = read_sound(dir_ / (name + "-in.wav"));
      ASSERT_EQ(recorded.error + rendered.error + in.error, "");
      EXPECT_EQ(recorded.info.channels, 8);
      EXPECT_EQ(in.info.channels, inputs[b]);
      EXPECT_EQ(recorded.info.samplerate, 48000);
      EXPECT_GT(recorded.frames.size(), std::size_t(8 * 48000 / 4)) << "less than a quarter of a second recorded";
      ASSERT_EQ(recorded.frames.size(), rendered.frames.size());
      EXPECT_EQ(std::memcmp(recorded.frames.data(), rendered.frames.data(), sizeof(double) * recorded.frames.size()), 0);
      double peak = 0;
      for (double v : recorded.frames) peak = std::max(peak, std::fabs(v));
      EXPECT_GT(peak, 0.05f) << "the outlets carried nothing";
    }
  }

  // Runs one printed command, its -o moved to `render` when given; the
  // render's outlets must be `recorded`'s, bit for bit. The frames compared.
  std::size_t expect_renders(const std::string& command, const fs::path& recorded, const fs::path& render = {}) {
    SCOPED_TRACE(command);
    std::vector<std::string> words = shell_words(command);
    if (words.size() < 3 || words[0] != "norvakit") {
      ADD_FAILURE() << "not a render command";
      return 0;
    }
    words.erase(words.begin());
    const auto o = std::find(words.begin(), words.end(), "-o");
    if (o == words.end() || o + 1 == words.end()) {
      ADD_FAILURE() << "no -o";
      return 0;
    }
    if (!render.empty()) o[1] = render.string();
    const fs::path output = fs::path(o[1]).is_absolute() ? fs::path(o[1]) : dir_ / o[1];
    const Outcome r = finish(spawn(words, dir_), dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    const Sound want = read_sound(recorded), got = read_sound(output);
    EXPECT_EQ(want.error + got.error, "");
    EXPECT_EQ(want.frames.size(), got.frames.size());
    if (want.frames.size() != got.frames.size()) return 0;
    EXPECT_EQ(std::memcmp(want.frames.data(), got.frames.data(), sizeof(double) * want.frames.size()), 0);
    return want.frames.size() / std::size_t(std::max(1, want.info.channels));
  }

  // SIGINT (or another signal that ends a run), then the run's stdout.
  std::string interrupt(int sig = SIGINT) {
    const int status = stop(live_, sig);
    live_ = -1;
    EXPECT_EQ(status, 0) << slurp(dir_ / "stderr.log");
    return slurp(dir_ / "stdout.log");
  }
};

TEST_F(Recording, RenderGivesTheRecordedOutletsBackBitForBit) {
  std::ofstream(dir_ / "moves.txt") << "0 list 1 45\n200ms line 300ms list 0.5>1 45>300\n";
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p", "orvel~ 8 p", "--record", "take", "--score", "2=moves.txt"}, 3, 8))
      << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 12; ++i) {
    send_typed("/adm/obj/1/azim", "f", float(i * 25));
    send_typed("/adm/obj/*/gain", "f", i % 3 ? 0.8f : 0.35f);  // the host's gain glides on the sources
    send_typed("/norvakit/1/list", "iff", 2, 0.75f, float(i * -17));
    if (i == 6) send_typed("/adm/obj/3/dist", "f", 0.25f);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  const std::string out = interrupt();
  const std::vector<std::string> commands = render_commands(out);
  ASSERT_EQ(commands.size(), 2u) << out << slurp(dir_ / "stderr.log");
  // The OSC messages and the score's line are in the control logs.
  const std::string score1 = slurp(dir_ / "take-1-score.txt"), score2 = slurp(dir_ / "take-2-score.txt");
  EXPECT_NE(score1.find(" in0 list 2 0.75 -17."), std::string::npos) << score1;
  EXPECT_NE(score2.find("0 in0 list 1 45\n"), std::string::npos) << score2;
  EXPECT_NE(score2.find(" in0 list 0.25 "), std::string::npos) << score2;

  renders_back(commands, "take-", {2, 3});
}

// A source patched in after the start, out, and in again, then a new
// period: the score replays each recompile and each held block, and the
// command renders the whole take.
TEST_F(Recording, PatchingAndPeriodsDuringATakeRenderBack) {
  inputs_ = "tester:nothing";  // no port at the start
  ASSERT_TRUE(start({"orvel~ 8 p", "--record", "patched"}, 1, 8)) << slurp(dir_ / "stderr.log");
  int moved = 0;
  auto moves = [&] {
    for (int i = 0; i < 4; ++i, ++moved) {
      send_typed("/adm/obj/1/azim", "f", float(moved * 23));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  };
  moves();
  for (const char* step : {"connect", "disconnect", "connect"}) {
    SCOPED_TRACE(step);
    const bool in = step[0] == 'c';
    ASSERT_EQ((in ? jack_connect : jack_disconnect)(client_, "tester:feed_1", "norvakit:1-source"), 0);
    moves();
  }
  ASSERT_EQ(jack_set_buffer_size(client_, 128), 0);
  ASSERT_TRUE(eventually([&] { return jack_get_buffer_size(client_) == 128; }));
  moves();
  const std::string out = interrupt(), score = slurp(dir_ / "patched-score.txt");
  for (const char* event : {" !connect in0\n", " !disconnect in0\n", " !hold\n", " !release\n", " !block 128\n"})
    EXPECT_NE(score.find(event), std::string::npos) << event << score;
  const std::vector<std::string> commands = render_commands(out);
  ASSERT_EQ(commands.size(), 1u) << out;
  EXPECT_NE(commands[0].find(" --in 0=patched-in.wav:1 "), std::string::npos) << commands[0];
  renders_back(commands, "patched", {3});
}

// A box that cannot compile (a class of the user's own with no 64-bit dsp
// method) is held in its own score only: the box beside it ran, and its
// command renders it back.
TEST_F(Recording, ABoxThatCannotCompileIsHeldAlone) {
  ASSERT_TRUE(start({"orvel~ 8 p", "dsp32~", "--path", OWN_MODULE_DIR, "--record", "take"}, 2, 8))
      << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 8; ++i) {
    send_typed("/adm/obj/1/azim", "f", float(i * 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  const std::string out = interrupt();
  EXPECT_NE(slurp(dir_ / "stderr.log").find("dsp32~ has no dsp64 method"), std::string::npos)
      << slurp(dir_ / "stderr.log");
  const std::string score1 = slurp(dir_ / "take-1-score.txt"), score2 = slurp(dir_ / "take-2-score.txt");
  EXPECT_EQ(score1.find("!hold"), std::string::npos) << score1;
  EXPECT_NE(score2.find("\n0 !hold\n"), std::string::npos) << score2;
  const std::vector<std::string> commands = render_commands(out);
  ASSERT_EQ(commands.size(), 2u) << out;
  EXPECT_GT(expect_renders(commands[0], dir_ / "take-1-out.wav"), std::size_t(48000 / 4));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // a sanitizer's runtime must come first
#else
constexpr bool kSanitized = false;
#endif

// Blocks that find the message thread still in the gap skip the objects;
// the scores say so, and the render gives those blocks back as well.
TEST_F(Recording, LateBlocksRenderBackToo) {
  if (kSanitized) GTEST_SKIP() << "nothing can be preloaded before a sanitizer";
  env_ = {{"LD_PRELOAD", SLOW_GAP}};
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p", "--record", "late"}, 2, 8)) << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 6; ++i) {
    send_typed("/adm/obj/*/azim", "f", float(i * 40));  // wildcards: each match made in the gap is slow
    send_typed("/adm/obj/2/dist", "f", 0.2f + 0.1f * float(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  const std::string out = interrupt();
  EXPECT_NE(slurp(dir_ / "stderr.log").find(" found the gap between blocks held"), std::string::npos)
      << slurp(dir_ / "stderr.log");
  EXPECT_NE(out.find(" late blocks, which skipped the objects, are in the scores"), std::string::npos) << out;
  EXPECT_NE(slurp(dir_ / "late-score.txt").find(" !disable\n"), std::string::npos);
  renders_back(render_commands(out), "late", {2});
}

// A machine that renders part of a ring records its own outlets: they are
// those channels of the whole render.
TEST_F(Recording, PartOfARingIsThoseChannelsOfTheRender) {
  ASSERT_TRUE(start({"halmo~ 8 p", "--outlets", "3-5", "--record", "part"}, 1, 3)) << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 8; ++i) {
    send_typed("/adm/obj/1/azim", "f", float(i * 45));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  const std::string out = interrupt();
  EXPECT_NE(out.find("(part-out.wav holds outlets 3,4,5 only: those channels of part-render.wav)"), std::string::npos)
      << out;
  const std::vector<std::string> commands = render_commands(out);
  ASSERT_EQ(commands.size(), 1u) << out;
  std::vector<std::string> words = shell_words(commands[0]);
  words.erase(words.begin());
  const Outcome r = finish(spawn(words, dir_), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound part = read_sound(dir_ / "part-out.wav"), whole = read_sound(dir_ / "part-render.wav");
  ASSERT_EQ(part.error + whole.error, "");
  ASSERT_EQ(part.info.channels, 3);
  ASSERT_EQ(whole.info.channels, 8);
  ASSERT_EQ(part.frames.size() / 3, whole.frames.size() / 8);
  std::size_t differ = 0;
  for (std::size_t f = 0; f < part.frames.size() / 3; ++f)
    for (std::size_t c = 0; c < 3; ++c)
      differ += std::memcmp(&part.frames[f * 3 + c], &whole.frames[f * 8 + 2 + c], sizeof(double)) != 0;
  EXPECT_EQ(differ, 0u);
  double peak = 0;
  for (double v : part.frames) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f) << "the part carried nothing";
}

// What the log writes, the render's score reader gives back atom for atom
// (floats to the bit); what it cannot write is said, never written wrong.
TEST(RecordingScoreText, ReadsBackAsTheSameMessage) {
  using embedded::make_float;
  using embedded::make_long;
  using embedded::make_symbol;
  struct Case {
    const char* name;
    int inlet;
    embedded::Message message;
    bool plain;
  };
  const float nan = std::nanf(""), inf = INFINITY;
  const std::vector<Case> cases{
      {"floats that look whole", 0, embedded::make_message("list", {make_long(2), make_float(0.75f), make_float(-17)}), true},
      {"float extremes", 3, embedded::make_message("list", {make_float(1e-45f), make_float(-0.0f), make_float(3.4028235e38f), make_float(0.1f)}), true},
      {"one int", 2, embedded::make_message("int", {make_long(-5)}), true},
      {"one float", 1, embedded::make_message("float", {make_float(1)}), true},
      {"a selector and symbols", 0, embedded::make_message("set_name", {make_symbol("voix-é"), make_long(16777217)}), true},
      {"a bang", 0, embedded::make_message("bang", {}), true},
      {"nan", 0, embedded::make_message("list", {make_float(nan), make_float(1)}), false},
      {"infinity", 0, embedded::make_message("float", {make_float(inf)}), false},
      {"a symbol with a space", 0, embedded::make_message("set_name", {make_symbol("a b")}), false},
      {"a symbol with a hash", 0, embedded::make_message("set_name", {make_symbol("#1")}), false},
      {"a symbol that reads as a number", 0, embedded::make_message("set_name", {make_symbol("-.5")}), false},
      {"a selector like a host event", 0, embedded::make_message("!disable", {}), false},
      // Not UTF-8: the score reader would refuse the line.
      {"an overlong slash", 0, embedded::make_message("set_name", {make_symbol("a\xC0\xAF")}), false},
      {"an overlong three-byte form", 0, embedded::make_message("set_name", {make_symbol("\xE0\x80\xAF")}), false},
      {"a surrogate", 0, embedded::make_message("set_name", {make_symbol("\xED\xA0\x80")}), false},
      {"past U+10FFFF", 0, embedded::make_message("set_name", {make_symbol("\xF4\x90\x80\x80")}), false},
      {"a four-byte letter", 0, embedded::make_message("set_name", {make_symbol("\xF0\x9D\x84\x9E")}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(live::score_text(c.inlet, c.message, &text), c.plain) << text;
    if (!c.plain) continue;
    std::vector<ScoreEvent> events;
    std::string error;
    ASSERT_TRUE(parse_score("4800 " + text + "\n", "log", 48000, &events, &error)) << error << "\n" << text;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sample, 4800);
    EXPECT_EQ(events[0].inlet, c.inlet);
    const embedded::Message back = embedded::parse_message(events[0].message);
    EXPECT_EQ(back.selector, c.message.selector) << text;
    ASSERT_EQ(back.args.size(), c.message.args.size()) << text;
    for (std::size_t i = 0; i < back.args.size(); ++i) {
      const t_atom &a = back.args[i], &b = c.message.args[i];
      ASSERT_EQ(a.a_type, b.a_type) << text << " atom " << i;
      if (a.a_type == A_FLOAT) {
        EXPECT_EQ(std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(t_atom_float)), 0) << text;
      } else if (a.a_type == A_LONG) {
        EXPECT_EQ(a.a_w.w_long, b.a_w.w_long);
      } else if (a.a_type == A_SYM) {
        EXPECT_EQ(a.a_w.w_sym, b.a_w.w_sym);
      }
    }
  }
}

// A file that appears at a take's name while it records is left alone:
// the take keeps its temporary name, says so, and renders from there. The
// run ends as a closed terminal ends it.
// Whether `pid` catches SIGINT yet (its SigCgt mask in /proc).
bool catches_sigint(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// Ctrl-C from the program's first instant, at each point of its start:
// exit 0, and either no take at all or a whole one, never a part file.
TEST_F(Recording, InterruptedWhileStartingEndsCleanly) {
  for (int delay_us : {0, 300, 1000, 3000, 10000, 30000}) {
    SCOPED_TRACE("SIGINT " + std::to_string(delay_us) + " us after the handler");
    const std::string take = "take" + std::to_string(delay_us);
    const pid_t pid = spawn({"live", "orvel~ 8 p", "--port", "0", "--record", take, "--inputs", "tester:feed_"}, dir_);
    ASSERT_TRUE(eventually([&] { return catches_sigint(pid); }, 5));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(pid, SIGINT);
    const Outcome r = finish(pid, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    int whole = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
      whole += name.rfind(take + "-", 0) == 0;
    }
    EXPECT_TRUE(whole == 0 || whole == 3) << whole << " of the take's three files";
    if (whole == 3) EXPECT_EQ(read_sound(dir_ / (take + "-out.wav")).error, "");
    else EXPECT_NE(r.err.find("stopped before the run started"), std::string::npos) << r.err;
  }
  // A server slow to answer: the stop comes while the client opens.
  kill(jackd_, SIGSTOP);
  const pid_t pid = spawn({"live", "orvel~ 8 p", "--port", "0", "--record", "slow"}, dir_);
  const bool caught = eventually([&] { return catches_sigint(pid); }, 5);
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(jackd_, SIGCONT);
  const Outcome r = finish(pid, dir_);
  EXPECT_TRUE(caught) << "SIGINT was not caught while the client opened";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stopped before the run started"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "slow-out.wav"));
}

// The session of docs/live.md, pasted as one block into bash: its own server,
// in a network namespace of its own so that port 4001 is its alone, and a
// session of its own whose processes end with it, the server too.
TEST(Session, TheDocumentedSessionRunsAsPasted) {
  if (geteuid() != 0 || std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "needs a network namespace";
  const std::string page = slurp(LIVE_MD);
  const std::size_t intro = page.find("A session to copy");
  ASSERT_NE(intro, std::string::npos);
  const std::size_t from = page.find("```sh\n", intro) + 6, to = page.find("```\n", from);
  ASSERT_LT(from, to);
  const fs::path dir = fs::temp_directory_path() / ("nvk-session-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "session.sh") << page.substr(from, to - from);
  const std::string bin = fs::path(NORVAKIT_EXE).parent_path().string();
  const std::string command = "cd " + dir.string() + " && JACK_DEFAULT_SERVER=nvk-session-" + std::to_string(getpid()) +
                              " JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1 PATH=" + bin +
                              ":$PATH timeout 60 unshare -n setsid -w bash -c "
                              "'ip link set lo up && bash session.sh; s=$?; trap \"exit $s\" TERM; kill 0; exit $s' "
                              "> out.log 2> err.log";
  EXPECT_EQ(std::system(command.c_str()), 0) << slurp(dir / "err.log");
  const std::string out = slurp(dir / "out.log");
  EXPECT_NE(out.find("norvakit live: recorded "), std::string::npos) << out << slurp(dir / "err.log");
  EXPECT_NE(out.find("\nsame\n"), std::string::npos) << out << slurp(dir / "err.log");
  EXPECT_TRUE(fs::exists(dir / "take-render.wav"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(Recording, LeavesAFileThatAppearsDuringTheRun) {
  ASSERT_TRUE(start({"halmo~ 4 p", "--record", "clash"}, 1, 4)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", 70.0f);
  std::ofstream(dir_ / "clash-out.wav") << "someone else's";
  fs::create_symlink("elsewhere", dir_ / "clash-score.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string out = interrupt(SIGHUP), err = slurp(dir_ / "stderr.log");
  EXPECT_TRUE(slurp(dir_ / "clash-out.wav") == "someone else's") << "replaced";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "clash-score.txt")));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_NE(err.find("clash-out.wav appeared during the run and is left as it is; the take's file is clash-out.wav.partial-"),
            std::string::npos) << err;
  const std::vector<std::string> commands = render_commands(out);
  ASSERT_EQ(commands.size(), 1u) << out << err;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(out, kept, std::regex("clash-out\\.wav\\.partial-[A-Za-z0-9]{6}"))) << out;
  EXPECT_NE(commands[0].find("--score clash-score.txt.partial-"), std::string::npos) << commands[0];
  EXPECT_NE(commands[0].find("=clash-in.wav:1"), std::string::npos) << commands[0];
  EXPECT_GT(expect_renders(commands[0], dir_ / kept.str()), 4800u);
}

// A disk that fills mid-take: said when it happens, the run goes on, and
// every file is whole up to the last block written, named as cut, with a
// render command for that part. A small file system of the test's own.
TEST_F(Recording, ADiskThatFillsCutsTheTakeWhole) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (!private_shm || mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0)
    GTEST_SKIP() << "needs a mount namespace of its own (root)";
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  ASSERT_TRUE(start({"halmo~ 4 p", "--record", "small/take"}, 1, 4)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", 70.0f);
  ASSERT_TRUE(eventually([&] { return slurp(dir_ / "stderr.log").find("no room left") != std::string::npos; }, 10))
      << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", -20.0f);  // after the cut: not in the take
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(waitpid(live_, nullptr, WNOHANG), 0) << "the run did not go on";
  const std::string out = interrupt(), err = slurp(dir_ / "stderr.log");
  EXPECT_NE(err.find("norvakit: --record: no room left on the disk for small/take-"), std::string::npos) << err;
  EXPECT_NE(err.find("kept whole up to there; the run goes on"), std::string::npos) << err;
  std::smatch at;
  ASSERT_TRUE(std::regex_search(err, at, std::regex("the recording stops at sample ([0-9]+)"))) << err;
  const std::size_t cut = std::stoul(at[1]);
  EXPECT_GT(cut, 0u);
  for (const auto& entry : fs::directory_iterator(small))
    EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
  const Sound in = read_sound(small / "take-in-cut.wav"), recorded = read_sound(small / "take-out-cut.wav");
  ASSERT_EQ(in.error + recorded.error, "");
  EXPECT_EQ(in.frames.size() / 3, cut);
  EXPECT_EQ(recorded.frames.size() / 4, cut);
  const std::string score = slurp(small / "take-score-cut.txt");
  EXPECT_NE(score.find("# cut at sample " + std::to_string(cut) + ": the disk was full"), std::string::npos) << score;
  EXPECT_EQ(score.find(" list 1. -20."), std::string::npos) << score;
  const std::vector<std::string> commands = render_commands(out);
  ASSERT_EQ(commands.size(), 1u) << out << err;
  EXPECT_NE(commands[0].find("--samples " + std::to_string(cut) + " "), std::string::npos) << commands[0];
  EXPECT_EQ(expect_renders(commands[0], small / "take-out-cut.wav", dir_ / "render.wav"), cut);
}

class RecordingTakes : public Live {};

// A take is never written through a link planted at its name, whoever
// planted it; nothing is created where the link points.
TEST_F(RecordingTakes, NeverWritesThroughALink) {
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    std::string prefix;
    bool nobodys;  // chowned to nobody: needs root
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {"a link to nothing", "mine", false, "mine-in.wav is a link to nothing"},
           {"another user's link in a sticky folder", "shared/theirs", true,
            "shared/theirs-in.wav is a link owned by another user in a shared folder"}}) {
    SCOPED_TRACE(c.name);
    if (c.nobodys && !root) continue;
    const fs::path link = dir_ / (c.prefix + "-in.wav"), victim = dir_ / (c.prefix + "-victim");
    fs::create_symlink(victim, link);
    if (c.nobodys) {
      ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0) << std::strerror(errno);
    }
    const Outcome r = finish(spawn({"live", "halmo~ 4", "--port", "0", "--record", c.prefix}, dir_,
                                   {{"JACK_DEFAULT_SERVER", server_}}), dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("norvakit: --record " + c.prefix + ": " + c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(dir_ / (c.prefix + "-out.wav")));
  }
}

// The files of an earlier take are never overwritten, and the server going
// away still leaves complete files.
TEST_F(RecordingTakes, KeepsEarlierOnesAndEndCleanlyWhenTheServerGoes) {
  std::ofstream(dir_ / "old-out.wav") << "an earlier take";
  const Outcome refused = finish(spawn({"live", "halmo~ 4", "--port", "0", "--record", "old"}, dir_,
                                       {{"JACK_DEFAULT_SERVER", server_}}), dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("norvakit: --record old: old-out.wav exists"), std::string::npos) << refused.err;
  EXPECT_EQ(slurp(dir_ / "old-out.wav"), "an earlier take");
  EXPECT_FALSE(fs::exists(dir_ / "old-in.wav"));

  ASSERT_TRUE(start({"halmo~ 4 p", "--record", "gone"}, 1, 4)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", 20.0f);
  expect_gains(offline_gains("halmo~ 4 p", {"list 1 110"}), "moved");
  lose_server();
  EXPECT_NE(slurp(dir_ / "stderr.log").find("norvakit: the JACK server went away"), std::string::npos);
  const Sound out = read_sound(dir_ / "gone-out.wav"), in = read_sound(dir_ / "gone-in.wav");
  EXPECT_EQ(out.error + in.error, "");
  EXPECT_EQ(out.frames.size() / 4, in.frames.size() / 3);  // the source, distance and angle ports
  EXPECT_GT(out.frames.size(), 0u);
  EXPECT_NE(slurp(dir_ / "gone-score.txt").find(" in0 list 1. 110.\n"), std::string::npos) << slurp(dir_ / "gone-score.txt");
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace norvakit::cli_test
