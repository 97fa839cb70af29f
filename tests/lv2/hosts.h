// What the tests in real LV2 hosts share: the live tests' JACK server of the
// test's own and its "tester" client (feeds of a constant 1, captures of
// the last sample of each block), programs other than norvakit started and
// stopped by pid, and the bundle alone on LV2_PATH.
#pragma once

#include "tests/live/fixture.h"

#include <cstdio>
#include <cstdlib>

namespace norvakit::lv2_test {

using namespace norvakit::cli_test;

// True when `program` is on PATH.
inline bool installed(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// True when the bundle is a sanitizer's build, which Debian's hosts load
// with the sanitizer's runtimes preloaded.
inline bool sanitized() {
  const char* preload = std::getenv("NORVAKIT_HOST_PRELOAD");
  return preload && *preload;
}

class HostTest : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    fs::create_directories(dir_ / "path");
    fs::create_directory_symlink(NORVAKIT_LV2_BUNDLE, dir_ / "path" / "norvakit.lv2");
    env_ = {{"JACK_DEFAULT_SERVER", server_}, {"LV2_PATH", (dir_ / "path").string()}};
    // A sanitized bundle loads in Debian's hosts with the runtimes preloaded.
    if (sanitized()) {
      env_.push_back({"LD_PRELOAD", std::getenv("NORVAKIT_HOST_PRELOAD")});
      env_.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    }
  }

  void TearDown() override {
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) stop(*it);
    Live::TearDown();
  }

  // Starts `argv` in the test's folder with env_ added, its standard input
  // from `in` (-1: /dev/null) and its output in NAME.out and NAME.err.
  pid_t run(const std::string& name, const std::vector<std::string>& argv, int in = -1) {
    child::Options o;
    o.argv = argv, o.dir = dir_, o.env = env_, o.in = in;
    o.out = name + ".out", o.err = name + ".err";
    programs_.push_back(child::start(o));
    return programs_.back();
  }

  // Stops a program that run() started.
  int end(pid_t pid) {
    programs_.erase(std::remove(programs_.begin(), programs_.end(), pid), programs_.end());
    return stop(pid);
  }

  // The tester's feed_1 and cap_1..cap_N, active.
  void open_tester(int captures) {
    feeds_.push_back(jack_port_register(client_, "feed_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (int i = 0; i < captures; ++i)
      captures_.push_back(jack_port_register(client_, ("cap_" + std::to_string(i + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    jack_set_process_callback(client_, process, this);
    ASSERT_EQ(jack_activate(client_), 0);
  }

  // feed_1 into `client`:source and its speakers into the captures, once
  // it is active (JACK connects no port of a client that is not yet).
  void wire(const std::string& client) {
    std::vector<std::pair<std::string, std::string>> links{{"tester:feed_1", client + ":source"}};
    for (std::size_t k = 0; k < captures_.size(); ++k)
      links.push_back({client + ":speaker_" + std::to_string(k + 1), "tester:cap_" + std::to_string(k + 1)});
    for (const auto& [from, to] : links)
      ASSERT_TRUE(eventually([&] {
        const int r = jack_connect(client_, from.c_str(), to.c_str());
        return r == 0 || r == EEXIST;
      })) << from << " to " << to << ": " << slurp(dir_ / (client + ".err"));
  }

  std::vector<pid_t> programs_;
};

}  // namespace norvakit::lv2_test
