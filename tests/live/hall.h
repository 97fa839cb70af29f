// A hall in network namespaces, as it runs on real machines: a master
// (a dummy JACK server with JACK's netmanager, and the test's own client
// that feeds the sources and captures what comes back), renderers (each a
// `jackd -d net` slave with a norvakit live on its playback ports) and a
// controller, on a bridge of link-local addresses that reaches nothing
// outside the test's namespaces.
#pragma once

#include "tests/live/fixture.h"


namespace norvakit::cli_test {

// Every namespace of a run is named PREFIX-PID-ROLE, so that a later run
// knows its own leftovers from anyone else's.
constexpr const char* kHallPrefix = "nvkhall";
constexpr const char* kHallGroup = "239.255.31.1";  // the controllers' multicast group
constexpr int kHallRenderers = 2;

inline std::string hall_address(int host) { return "169.254.31." + std::to_string(host); }
inline std::string renderer_address(int r) { return hall_address(10 + r); }  // r from 1
inline const std::string kMasterAddress = hall_address(1), kControllerAddress = hall_address(2);

// A command run to its end, its output added to `log`; its exit code.
inline int run_tool(const std::vector<std::string>& args, const fs::path& log = "/dev/null") {
  child::Options o;
  o.argv = args;
  o.out = o.err = child::Sink(log, true);
  return child::run(o);
}

inline bool ip(std::vector<std::string> args, const fs::path& log = "/dev/null") {
  args.insert(args.begin(), "ip");
  return run_tool(args, log) == 0;
}

using child::enter_netns;

// A UDP socket that lives in namespace `ns`, bound to `address`:`port`
// there (port 0: any), usable from any thread; -1 if it cannot be made.
inline int udp_socket_in(const std::string& ns, const std::string& address, int port) {
  int fd = -1;
  std::thread([&] {
    if (!enter_netns(ns)) return;
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) close(fd), fd = -1;
  }).join();
  return fd;
}

// `program args...` started in namespace `ns` with `env`, in `dir`, its
// output in dir/stdout.log and dir/stderr.log. Call it from the test's main
// thread: the child is told to stop when the thread that started it ends.
inline pid_t spawn_in(const std::string& ns, const std::string& program, const std::vector<std::string>& args,
                      const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& env) {
  fs::create_directories(dir);
  child::Options o;
  o.argv = {program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir, o.env = env, o.netns = ns;
  o.out = "stdout.log", o.err = "stderr.log";
  return child::start(o);
}

// Why a hall cannot be made here, or empty: network namespaces and jackd's
// net backend are needed.
inline std::string hall_missing() {
  const fs::path log = fs::temp_directory_path() / ("nvkhall-probe-" + std::to_string(getpid()));
  fs::remove(log);
  run_tool({"jackd", "-n", "nvkhall-probe", "-d", "net", "--help"}, log);
  const bool net = slurp(log).find("--latency") != std::string::npos;
  fs::remove(log);
  if (!net) return "jackd has no net backend";
  if (!private_shm) return "no private /dev/shm (not root?)";
  const std::string probe = std::string(kHallPrefix) + "-probe-" + std::to_string(getpid());
  if (!ip({"netns", "add", probe})) return "ip netns is not available";
  ip({"netns", "del", probe});
  return "";
}

// Removes the namespaces that earlier runs left (their process gone).
inline void remove_stale_namespaces() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/run/netns", ec)) {
    const std::string name = e.path().filename();
    const std::string head = std::string(kHallPrefix) + "-";
    if (name.rfind(head, 0) != 0) continue;
    const long pid = std::atol(name.c_str() + head.size());
    // A live run of these tests keeps its own; a pid now another program's is gone.
    const std::string comm = slurp("/proc/" + std::to_string(pid) + "/comm");
    if (pid > 0 && (pid == getpid() || comm.rfind("live_hall_tests", 0) == 0)) continue;
    ip({"netns", "del", name});
  }
}

class HallNet : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = hall_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    remove_stale_namespaces();
    static int serial = 0;
    prefix_ = std::string(kHallPrefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    dir_ = fs::temp_directory_path() / prefix_;
    fs::create_directories(dir_);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ASSERT_TRUE(make_network()) << slurp(dir_ / "ip.log");
    master_ = spawn_in(ns("m"), "jackd", {"-n", server("m"), "-d", "dummy", "-r", "48000", "-p", "256"},
                       dir_ / "m", {});
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    ASSERT_TRUE(eventually([&] {
      jack_status_t status;
      client_ = jack_client_open("tester", jack_options_t(JackNoStartServer | JackServerName), &status,
                                 server("m").c_str());
      return client_ != nullptr;
    })) << slurp(dir_ / "m" / "stderr.log");
    ASSERT_EQ(run_tool({"env", "JACK_DEFAULT_SERVER=" + server("m"), "jack_load", "netmanager"}, dir_ / "m" / "load.log"),
              0) << slurp(dir_ / "m" / "load.log");
    feed_ = jack_port_register(client_, "feed", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (int k = 0; k < kCaptures; ++k)
      captures_[k] = jack_port_register(client_, ("cap_" + std::to_string(k + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
    ASSERT_EQ(jack_activate(client_), 0);
    controller_ = udp_socket_in(ns("c"), kControllerAddress, 4002);
    ASSERT_GE(controller_, 0);
  }

  void TearDown() override {
    // The test's client leaves first, while the master's graph is whole.
    if (client_) jack_client_close(client_);
    for (int r = kHallRenderers; r >= 1; --r) stop_renderer(r);
    if (master_ > 0) stop(master_);
    if (controller_ >= 0) close(controller_);
    for (const char* role : {"c", "r2", "r1", "m"}) ip({"netns", "del", ns(role)});
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
    else std::fprintf(stderr, "the hall's logs are kept in %s\n", dir_.c_str());
  }

  std::string ns(const std::string& role) const { return prefix_ + "-" + role; }
  std::string server(const std::string& role) const { return prefix_ + "-" + role; }
  static std::string role(int r) { return "r" + std::to_string(r); }

  // A bridge in the master's namespace, a veth pair from it to each other
  // namespace, one link-local address each, and the multicast route that
  // the net backend's discovery and the controllers' group need.
  bool make_network() {
    const fs::path log = dir_ / "ip.log";
    for (const char* role : {"m", "r1", "r2", "c"})
      if (!ip({"netns", "add", ns(role)}, log) || !ip({"-n", ns(role), "link", "set", "lo", "up"}, log)) return false;
    const std::string m = ns("m");
    if (!ip({"-n", m, "link", "add", "hall", "type", "bridge", "mcast_snooping", "0"}, log) ||
        !ip({"-n", m, "link", "set", "hall", "up"}, log) ||
        !ip({"-n", m, "addr", "add", kMasterAddress + "/24", "dev", "hall"}, log) ||
        !ip({"-n", m, "route", "add", "224.0.0.0/4", "dev", "hall"}, log))
      return false;
    const std::vector<std::pair<std::string, std::string>> hosts{
        {"r1", renderer_address(1)}, {"r2", renderer_address(2)}, {"c", kControllerAddress}};
    for (const auto& [role, address] : hosts) {
      const std::string there = ns(role), port = "to-" + role;
      if (!ip({"-n", m, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", there}, log) ||
          !ip({"-n", m, "link", "set", port, "master", "hall"}, log) || !ip({"-n", m, "link", "set", port, "up"}, log) ||
          !ip({"-n", there, "addr", "add", address + "/24", "dev", "eth0"}, log) ||
          !ip({"-n", there, "link", "set", "eth0", "up"}, log) ||
          !ip({"-n", there, "route", "add", "224.0.0.0/4", "dev", "eth0"}, log))
        return false;
    }
    return true;
  }

  // Renderer r (from 1): a net slave named r on the master's cycle, with one
  // capture port (the source) and 8 playback ports, and a norvakit live on
  // them giving `outlets`, listening to the controllers' group (and its own
  // address) and only to the controller and its peers; its playback returns
  // to the master's captures 8(r-1)+1.. False if it does not come up.
  bool start_renderer(int r, const std::string& box, const std::string& outlets,
                      const std::vector<std::string>& more = {}) {
    const fs::path dir = dir_ / role(r);
    const std::string slave = "r" + std::to_string(r);
    if (slave_[r] <= 0) {
      slave_[r] = spawn_in(ns(role(r)), "jackd",
                           {"-n", server(role(r)), "-d", "net", "-n", slave, "-C", "1", "-P", "8"}, dir / "jackd", {});
      if (!eventually([&] { return jack_port_by_name(client_, (slave + ":from_slave_8").c_str()) != nullptr; }))
        return false;
    }
    std::vector<std::string> args{"live",     box,       "--outlets", outlets, "--name", "live-" + slave,
                                  "--inputs", "system:capture_", "--outputs", "system:playback_", "--listen",
                                  kHallGroup, "--allow", kControllerAddress, "--port", "4001", "-q"};
    for (int peer = 1; peer <= kHallRenderers; ++peer)
      if (peer != r) args.insert(args.end(), {"--allow", renderer_address(peer)});
    args.insert(args.end(), more.begin(), more.end());
    live_[r] = spawn_in(ns(role(r)), NORVAKIT_EXE, args, dir,
                        {{"JACK_DEFAULT_SERVER", server(role(r))}});
    if (!eventually([&] { return slurp(dir / "stdout.log").find("OSC on") != std::string::npos; })) return false;
    // A slave's ports can be there before the master takes connections to
    // them: connect until JACK says it did.
    auto connect = [&](const std::string& from, const std::string& to) {
      return eventually([&] {
        const int rc = jack_connect(client_, from.c_str(), to.c_str());
        return rc == 0 || rc == EEXIST;
      });
    };
    if (!connect("tester:feed", slave + ":to_slave_1")) return false;
    for (int k = 1; k <= 8; ++k)
      if (!connect(slave + ":from_slave_" + std::to_string(k), "tester:cap_" + std::to_string(8 * (r - 1) + k)))
        return false;
    return true;
  }

  // Stops renderer r's norvakit and, with `machine`, its server too; signal
  // `sig`. Its exit code, or -1.
  int stop_renderer(int r, bool machine = true, int sig = SIGTERM) {
    int code = -1;
    if (live_[r] > 0) code = stop(live_[r], sig), live_[r] = -1;
    if (machine && slave_[r] > 0) stop(slave_[r], sig), slave_[r] = -1;
    return code;
  }

  // Renderer r's machine dies (SIGKILL); true once the master has dropped
  // it, so that its name is free for a new start.
  bool kill_renderer(int r) {
    stop_renderer(r, true, SIGKILL);
    const std::string port = "r" + std::to_string(r) + ":from_slave_1";
    return eventually([&] { return jack_port_by_name(client_, port.c_str()) == nullptr; });
  }

  std::string log_of(int r) const { return slurp(dir_ / role(r) / "stderr.log"); }
  std::string logs() const {
    std::string s;
    for (int r = 1; r <= kHallRenderers; ++r) s += role(r) + ": " + log_of(r) + "\n";
    return s;
  }

  // A bundle of one message at `tag` from the controller.
  void send_bundle(const std::string& address, lo_timetag tag, const std::string& path,
                   const std::vector<float>& values) {
    lo_bundle b = lo_bundle_new(tag);
    lo_message m = lo_message_new();
    for (float v : values) lo_message_add_float(m, v);
    lo_bundle_add_message(b, path.c_str(), m);
    std::size_t size = 0;
    void* data = lo_bundle_serialise(b, nullptr, &size);
    send_bytes(address, 4001, data, size);
    free(data);
    lo_bundle_free_recursive(b);
  }

  // One OSC message to `address`:4001 from the controller, or from socket
  // `from`.
  void send(const std::string& address, const std::string& path, const std::vector<float>& values, int from = -1) {
    lo_message m = lo_message_new();
    for (float v : values) lo_message_add_float(m, v);
    std::size_t size = 0;
    void* data = lo_message_serialise(m, path.c_str(), nullptr, &size);
    send_bytes(address, 4001, data, size, from);
    free(data);
    lo_message_free(m);
  }
  void send_bytes(const std::string& address, int port, const void* data, std::size_t size, int from = -1) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    sendto(from < 0 ? controller_ : from, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  static int process(jack_nframes_t frames, void* self) {
    HallNet& t = *static_cast<HallNet*>(self);
    const jack_nframes_t first = jack_last_frame_time(t.client_);
    float* feed = static_cast<float*>(jack_port_get_buffer(t.feed_, frames));
    const jack_nframes_t from = t.feed_from_.load();
    for (jack_nframes_t i = 0; i < frames; ++i)
      feed[i] = int32_t(first + i - from) >= 0 ? t.feed_value_.load() : t.feed_before_.load();
    const bool watching = t.watching_.load();
    for (int k = 0; k < kCaptures; ++k) {
      const float* in = static_cast<float*>(jack_port_get_buffer(t.captures_[k], frames));
      t.captured_[k].store(in[frames - 1]);
      for (jack_nframes_t i = 0; watching && t.changed_[k].load() < 0 && i < frames; ++i)
        if (std::fabs(in[i] - t.baseline_[k]) > 1e-6f) t.changed_[k].store(first + i);
    }
    return 0;
  }

  // The master's clock: frames (32 bits, as JACK's) and the OSC time tag of one.
  jack_nframes_t period() const { return jack_get_buffer_size(client_); }
  // The middle of the period `seconds` from now.
  jack_nframes_t mid_period(double seconds) const {
    const jack_nframes_t f = jack_frame_time(client_) + jack_nframes_t(seconds * 48000);
    return f - f % period() + period() / 2;
  }
  lo_timetag tag_of(jack_nframes_t frame) const {
    const double ahead = double(int64_t(jack_frames_to_time(client_, frame)) - int64_t(jack_get_time())) / 1e6;
    lo_timetag now{};
    lo_timetag_now(&now);
    const double t = double(now.sec) + double(now.frac) / 4294967296.0 + ahead;
    return lo_timetag{uint32_t(t), uint32_t((t - std::floor(t)) * 4294967296.0)};
  }
  void sleep_until(jack_nframes_t frame) const {
    const int64_t us = int64_t(jack_frames_to_time(client_, frame)) - int64_t(jack_get_time());
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  // The feed carries `value` from master frame `from` on.
  void feed(float value, jack_nframes_t from) {
    feed_before_.store(feed_value_.load());
    feed_from_.store(from);
    feed_value_.store(value);
  }
  // From now on, notes the master frame at which each capture first leaves
  // the value it has now.
  void watch_changes() {
    watching_.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a period or more: the callback has seen it
    for (int k = 0; k < kCaptures; ++k) baseline_[k] = captured_[k].load(), changed_[k].store(-1);
    watching_.store(true);
  }
  // The first change among these captures (from 0); -1: none yet.
  long long first_change(const std::vector<int>& ports) const {
    long long earliest = -1;
    for (int k : ports) {
      const long long c = changed_[k].load();
      if (c >= 0 && (earliest < 0 || int32_t(jack_nframes_t(c) - jack_nframes_t(earliest)) < 0)) earliest = c;
    }
    return earliest;
  }

  std::vector<double> captured(int first = 0, int count = kCaptures) const {
    std::vector<double> v;
    for (int k = first; k < first + count; ++k) v.push_back(captured_[k].load());
    return v;
  }

  // Whether captures first.. reach `expected` (as floats) within `seconds`.
  bool reaches(const std::vector<double>& expected, int first = 0, double seconds = 15) const {
    return eventually(
        [&] {
          const std::vector<double> got = captured(first, int(expected.size()));
          for (std::size_t k = 0; k < got.size(); ++k)
            if (std::fabs(got[k] - expected[k]) > 1e-6) return false;
          return true;
        },
        seconds);
  }

  // Captures first.. reach `expected` (as floats) and stay there.
  void expect_gains(const std::vector<double>& expected, const std::string& what, int first = 0) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(reaches(expected, first)) << [&] {
      std::string s = "captured vs expected:";
      const std::vector<double> got = captured(first, int(expected.size()));
      for (std::size_t k = 0; k < got.size(); ++k) s += " " + std::to_string(got[k]) + "/" + std::to_string(expected[k]);
      return s + "\n" + logs();
    }();
  }

  static constexpr int kCaptures = 8 * kHallRenderers;
  std::string prefix_;
  fs::path dir_;
  pid_t master_ = -1;
  pid_t slave_[kHallRenderers + 1]{}, live_[kHallRenderers + 1]{};
  jack_client_t* client_ = nullptr;
  jack_port_t* feed_ = nullptr;
  jack_port_t* captures_[kCaptures]{};
  std::atomic<float> captured_[kCaptures]{};
  std::atomic<bool> watching_{false};
  float baseline_[kCaptures]{};
  std::atomic<long long> changed_[kCaptures]{};
  std::atomic<float> feed_value_{1}, feed_before_{1};
  std::atomic<jack_nframes_t> feed_from_{0};
  int controller_ = -1;
};

}  // namespace norvakit::cli_test
