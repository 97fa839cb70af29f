// norvakit live against PipeWire's JACK: a PipeWire daemon of the test's own
// (its own runtime folder, a dummy driver so that the graph runs without a
// sound card, no session manager), this program and the norvakit it starts
// both under pw-jack, so that both load PipeWire's libjack. The outlets are
// the embedded host's gains, as on jackd.
#include "tests/live/fixture.h"

#include <cstdlib>
#include <fstream>

namespace norvakit::cli_test {
namespace {

// A program on PATH, or an empty path.
fs::path on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

bool pipewire_present() { return !on_path("pipewire").empty() && !on_path("pw-jack").empty(); }

// The libjack that process `pid` has mapped, or an empty string.
std::string mapped_libjack(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libjack.so", at) != std::string::npos) return line.substr(at);
  }
  return {};
}

// A graph with one dummy driver at 48 kHz and 64 frames, and the modules
// that JACK clients need to make nodes, ports and links.
constexpr const char* kConfig = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.quantum = 64
    default.clock.min-quantum = 16
    default.clock.max-quantum = 8192
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 } }
]
)";

class PipeWire : public Live {
 protected:
  void SetUp() override {
    if (!pipewire_present()) GTEST_SKIP() << "PipeWire (pipewire, pw-jack) is not installed";
    ASSERT_NE(std::getenv("NORVAKIT_UNDER_PW_JACK"), nullptr) << "this program did not restart under pw-jack";
    static int serial = 0;
    server_ = "nvk-pw-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    dir_ = fs::temp_directory_path() / server_;
    const fs::path run = dir_ / "run";
    fs::create_directories(run);
    std::ofstream(dir_ / "pipewire.conf") << kConfig;
    // The daemon, this program's client and norvakit meet in this folder
    // alone, never at the machine's own PipeWire.
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", run.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    child::Options daemon;
    daemon.argv = {"pipewire", "-c", (dir_ / "pipewire.conf").string()};
    daemon.out = daemon.err = dir_ / "pipewire.log";
    pipewire_ = child::start(daemon);
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    ASSERT_TRUE(eventually([&] {
      if (!fs::exists(run / "pipewire-0")) return false;
      jack_status_t status;
      client_ = jack_client_open("tester", JackNoStartServer, &status);
      return client_ != nullptr;
    })) << "pipewire did not answer\n"
        << slurp(dir_ / "pipewire.log");
  }

  void TearDown() override {
    if (live_ > 0) {
      EXPECT_EQ(stop(live_), 0) << slurp(dir_ / "stderr.log");
    }
    live_ = -1;
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    if (pipewire_ > 0) {
      EXPECT_EQ(stop(pipewire_), 0) << slurp(dir_ / "pipewire.log");
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  pid_t pipewire_ = -1;
};

TEST_F(PipeWire, OrvelFollowsOscThroughPipeWiresJack) {
  ASSERT_TRUE(start({"orvel~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  // Both ends really are PipeWire's clients, not jackd2's.
  for (const pid_t pid : {getpid(), live_}) {
    SCOPED_TRACE(pid);
    EXPECT_NE(mapped_libjack(pid).find("/pipewire-0.3/jack/"), std::string::npos) << mapped_libjack(pid);
  }
  EXPECT_EQ(jack_get_sample_rate(client_), 48000u);
  EXPECT_EQ(jack_get_buffer_size(client_), 64u);
  EXPECT_EQ(port_names(client_, "^norvakit:").size(), 11u);  // source, distance, angle, 8 speakers
  expect_gains(offline_gains("orvel~ 8 p", {}), "at rest");
  send_typed("/adm/obj/1/azim", "f", 100.0f);
  expect_gains(offline_gains("orvel~ 8 p", {"list 1 190"}), "an ADM azimuth");
  send_typed("/norvakit/1/list", "ff", 0.25f, 30.0f);
  expect_gains(offline_gains("orvel~ 8 p", {"list 0.25 30"}), "a list of its own");
}

}  // namespace
}  // namespace norvakit::cli_test

// Restarts this program under pw-jack where PipeWire is installed, so that
// its own JACK client and the norvakit it starts load PipeWire's libjack.
// pw-jack is given the program as /proc/self/fd/N, a descriptor that it and
// its exec inherit: once the fixture has given this process a mount
// namespace of its own, the name that /proc/self/exe reads back is the one
// outside a chroot, while the descriptor still opens the file. The restarted
// program learns N from NORVAKIT_UNDER_PW_JACK and closes it.
int main(int argc, char** argv) {
  if (const char* under = std::getenv("NORVAKIT_UNDER_PW_JACK")) {
    const int self = std::atoi(under);
    if (self > STDERR_FILENO) close(self);
  } else if (norvakit::cli_test::pipewire_present()) {
    const int self = open("/proc/self/exe", O_PATH);
    if (self >= 0) {
      const std::string program = "/proc/self/fd/" + std::to_string(self);
      setenv("NORVAKIT_UNDER_PW_JACK", std::to_string(self).c_str(), 1);
      // For sanitizer builds: PipeWire's libjack leaks at close, in this
      // program and in norvakit alike.
      std::string lsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
      setenv("LSAN_OPTIONS", (lsan + (lsan.empty() ? "" : ":") + "suppressions=" PIPEWIRE_SUPP).c_str(), 1);
      std::vector<char*> args{const_cast<char*>("pw-jack"), const_cast<char*>(program.c_str())};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      execvp("pw-jack", args.data());
      unsetenv("NORVAKIT_UNDER_PW_JACK");  // the test then says it did not restart
      close(self);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
