// orvel~ on an octagon in jalv, on a JACK server of the test's own: its
// ports appear, controls set on jalv's command line and console put the
// sound where the box puts it, and a layout typed into jalv's own window
// (under Xvfb) is saved by that window and comes back with `jalv -l`.
#include "tests/lv2/hosts.h"

#include <functional>

namespace norvakit::lv2_test {
namespace {

constexpr const char* kUri = "urn:norvakit:orvel-8";
constexpr const char* kLayout = "a_setpos 10 50 100 150 200 250 300 340";

class Jalv : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (!installed("jalv")) GTEST_SKIP() << "jalv is not installed";
  }

  // The console jalv as `name`, with these options; its stdin is kept for
  // say().
  void start_console(const std::string& name, std::vector<std::string> options) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> argv{"jalv", "-x", "-n", name};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(kUri);
    console_ = run(name, argv, fds[0]);
    close(fds[0]);
    console_in_ = fds[1];
  }

  // A line typed at jalv's console.
  void say(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(console_in_, text.data(), text.size()), ssize_t(text.size()));
  }

  void TearDown() override {
    if (console_in_ >= 0) close(console_in_);
    HostTest::TearDown();
  }

  pid_t console_ = -1;
  int console_in_ = -1;
};

TEST_F(Jalv, PortsAppearAndItsControlsMoveTheSound) {
  ASSERT_NO_FATAL_FAILURE(open_tester(8));
  start_console("nvk-jalv", {"-c", "type=0", "-c", "angle=30"});
  ASSERT_NO_FATAL_FAILURE(wire("nvk-jalv"));
  std::vector<std::string> ports = port_names(client_, "^nvk-jalv:");
  std::vector<std::string> expected{"nvk-jalv:source", "nvk-jalv:x_signal", "nvk-jalv:y_signal"};
  for (int k = 1; k <= 8; ++k) expected.push_back("nvk-jalv:speaker_" + std::to_string(k));
  std::sort(ports.begin(), ports.end()), std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ports, expected);

  expect_gains(offline_gains("orvel~ 8", {"change_type p", "list 1 30"}), "-c angle=30");
  // At the console, "SYMBOL = VALUE" lines, each a step from the last.
  const struct {
    const char* line;
    std::vector<std::string> messages;
  } steps[] = {
      {"angle = 200", {"change_type p", "list 1 200"}},
      {"distance = 0.25", {"change_type p", "list 0.25 200"}},
      {"type = 1", {"list 0 1"}},  // x and y as they were: the defaults
  };
  for (const auto& step : steps) {
    say(step.line);
    expect_gains(offline_gains("orvel~ 8", step.messages), step.line);
  }
  EXPECT_EQ(slurp(dir_ / "nvk-jalv.err").find("error"), std::string::npos) << slurp(dir_ / "nvk-jalv.err");
}

// What a shell command prints.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) out += buffer;
    pclose(f);
  }
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

// Xvfb on a free display, found by -displayfd; its name (":N"), or empty.
std::string start_xvfb(pid_t* pid, const std::function<pid_t(const std::vector<std::string>&)>& run) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  *pid = run({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// The layout typed into the last field of jalv's generic window (the
// property's entry, which Shift+Tab reaches first) reaches the object as a
// patch:Set; File > Save (Ctrl+S, a folder name, the Save button) writes
// the state; the console jalv loaded from that folder sounds with the same
// ring and controls.
TEST_F(Jalv, StateSavedByItsWindowGivesTheLayoutBack) {
  for (const char* tool : {"jalv.gtk3", "Xvfb", "xdotool"})
    if (!installed(tool)) GTEST_SKIP() << tool << " is not installed";
  // GTK with a sanitizer's runtime preloaded did not save the state.
  if (sanitized()) GTEST_SKIP() << "not with a sanitized bundle";
  ASSERT_NO_FATAL_FAILURE(open_tester(8));
  pid_t xvfb = -1;
  const std::string display = start_xvfb(&xvfb, [&](const std::vector<std::string>& argv) {
    // The pipe's write end stays open across exec for -displayfd.
    return run("xvfb", argv);
  });
  ASSERT_FALSE(display.empty()) << slurp(dir_ / "xvfb.err");
  env_.push_back({"DISPLAY", display});
  auto xdotool = [&](std::vector<std::string> args) {
    std::string line = "xdotool";
    for (const std::string& a : args) line += " '" + a + "'";
    return std::system(("cd '" + dir_.string() + "' && DISPLAY=" + display + " " + line + " > /dev/null 2>> xdotool.err").c_str());
  };
  const pid_t window = run("nvk-gtk", {"jalv.gtk3", "--jack-name=nvk-gtk", "-x", "-c", "type=0", "-c", "angle=30", kUri});
  ASSERT_NO_FATAL_FAILURE(wire("nvk-gtk"));
  const auto octagon = offline_gains("orvel~ 8", {"change_type p", "list 1 30"});
  const auto custom = offline_gains("orvel~ 8", {kLayout, "change_type p", "list 1 30"});
  ASSERT_NE(octagon, custom);
  expect_gains(octagon, "before the layout");

  ASSERT_EQ(xdotool({"search", "--sync", "--name", "^orvel~ 8$", "windowfocus", "--sync", "%1"}), 0);
  ASSERT_EQ(xdotool({"key", "shift+Tab", "type", "--delay", "2", kLayout}), 0);
  ASSERT_EQ(xdotool({"key", "Return"}), 0);
  expect_gains(custom, "the layout typed into jalv's window");

  ASSERT_EQ(xdotool({"key", "ctrl+s"}), 0);
  // The dialog takes keys once it has listed its folder; its Save button
  // sits in its bottom right corner (the screen is large enough to show it
  // whole), and takes a click once the pointer has rested on it.
  ASSERT_EQ(xdotool({"search", "--sync", "--name", "^Save State$", "windowfocus", "--sync", "%1", "sleep", "1"}), 0);
  ASSERT_EQ(xdotool({"type", "--delay", "2", "saved"}), 0);
  const std::string geometry = output("DISPLAY=" + display + " xdotool search --name '^Save State$' getwindowgeometry --shell %1");
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(geometry.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &x, &y, &width, &height), 4)
      << geometry;
  ASSERT_EQ(xdotool({"mousemove", std::to_string(x + width - 50), std::to_string(y + height - 25), "sleep", "0.3",
                     "click", "1"}), 0);
  ASSERT_TRUE(eventually([&] { return slurp(dir_ / "saved" / "state.ttl").find("a_setpos") != std::string::npos; }, 10))
      << slurp(dir_ / "xdotool.err") << slurp(dir_ / "nvk-gtk.err");
  end(window);
  end(xvfb);

  expect_gains(std::vector<double>(8, 0.0), "the window gone");
  start_console("nvk-jalv", {"-l", (dir_ / "saved").string()});
  ASSERT_NO_FATAL_FAILURE(wire("nvk-jalv"));
  expect_gains(custom, "jalv -l saved");
  say("angle = 200");
  expect_gains(offline_gains("orvel~ 8", {kLayout, "change_type p", "list 1 200"}), "the loaded ring, moved");
}

}  // namespace
}  // namespace norvakit::lv2_test
