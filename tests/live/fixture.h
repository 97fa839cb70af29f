// The live tests' fixture: a JACK server of the test's own (dummy backend),
// a real norvakit live started against it, a JACK client that feeds a
// constant 1 into the sources and captures the outlets, and OSC sent to
// 127.0.0.1.
#pragma once

#include "embedded/loader/loader.h"
#include "live/osc.h"
#include "tests/cli/program.h"
#include "tests/support/patch.h"

#include <arpa/inet.h>
#include <jack/jack.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace norvakit::cli_test {

using Clock = std::chrono::steady_clock;

// JACK keeps its servers in a table of eight in /dev/shm, shared by the
// whole machine, and a server that dies uncleanly keeps its entry. Where
// the test may (as root), it gives itself and its children a /dev/shm of
// their own, so that no other run can fill the table and none of ours can
// leave an entry behind.
inline const bool private_shm = [] {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}();

// Polls `done` every 10 ms for at most `seconds`.
template <typename F>
bool eventually(F done, double seconds = 15) {
  const auto until = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

using child::stop;

// The gains of the embedded host: the box fed a constant per source (1 by
// default) after these messages, at the live tests' rate, once its glide has
// ended.
inline std::vector<double> offline_gains(const std::string& box, const std::vector<std::string>& messages,
                                         std::vector<double> feeds = {1}) {
  patch::Box object(box, 48000);
  const bool poly = object.instance().class_name.rfind("poly.", 0) == 0;
  for (std::size_t s = 0; s < feeds.size(); ++s) object.connect(poly ? int(s) + 1 : 0, feeds[s]);
  for (const std::string& m : messages) object.send(m);
  object.run(200 * 64);
  return object.gains();
}

class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = next_server_name();
    dir_ = fs::temp_directory_path() / server_;
    fs::create_directories(dir_);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ASSERT_NO_FATAL_FAILURE(start_server());
  }

  // A name no other server of this machine has.
  static std::string next_server_name() {
    static int serial = 0;
    return "nvk-live-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  }

  // The tester client closed, then the server stopped.
  void stop_server() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    if (jackd_ > 0) stop(jackd_);
    jackd_ = -1;
  }

  // jackd named server_ (its log in jackd.log) and the tester client on it.
  void start_server() {
    setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    child::Options jackd;
    jackd.argv = {"jackd", "-n", server_};
    if (port_max_ > 0) jackd.argv.insert(jackd.argv.end(), {"--port-max", std::to_string(port_max_)});
    jackd.argv.insert(jackd.argv.end(), {"-d", "dummy", "-r", "48000", "-p", "64"});
    jackd.out = jackd.err = dir_ / "jackd.log";
    jackd_ = child::start(jackd);
    jack_set_error_function([](const char*) {});  // "cannot connect" while the server starts
    jack_set_info_function([](const char*) {});
    ASSERT_TRUE(eventually([&] {
      jack_status_t status;
      client_ = jack_client_open("tester", jack_options_t(JackNoStartServer | JackServerName), &status,
                                 server_.c_str());
      return client_ != nullptr;
    })) << "jackd " << server_ << " did not answer";
  }

  void TearDown() override {
    if (live_ > 0) {
      EXPECT_EQ(stop(live_), 0) << slurp(dir_ / "stderr.log");
    }
    if (client_) jack_client_close(client_);
    // A server that does not end cleanly keeps its entry in JACK's table.
    if (jackd_ > 0) {
      EXPECT_EQ(stop(jackd_), 0) << slurp(dir_ / "jackd.log");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The server goes away under a running norvakit: the test's client
  // leaves, the server is stopped (SIGTERM: a killed one would keep its
  // place in JACK's table of servers), and norvakit must end by itself.
  void lose_server() {
    stop_server();
    EXPECT_GE(child::wait(live_, 15), 0);
    live_ = -1;
  }

  // Registers `feeds` outputs that carry a constant 1 (or 0 once muted in
  // `feed_values_`) and `captures` inputs, then starts norvakit live with
  // them connected; false if it never says it is ready.
  bool start(const std::vector<std::string>& args, int feeds, int captures) {
    for (int i = 0; i < feeds; ++i)
      feeds_.push_back(jack_port_register(client_, ("feed_" + std::to_string(i + 1)).c_str(),
                                          JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (int i = 0; i < captures; ++i)
      captures_.push_back(jack_port_register(client_, ("cap_" + std::to_string(i + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    jack_set_process_callback(client_, process, this);
    if (jack_activate(client_) != 0) return false;
    std::vector<std::string> all{"live"};
    all.insert(all.end(), args.begin(), args.end());
    // A port set beforehand is used as it is (for a run whose stdout says
    // nothing); otherwise norvakit picks one and says it.
    const bool fixed = port_ > 0;
    all.push_back("--port"), all.push_back(std::to_string(port_));
    for (const std::string& a : {std::string("--inputs"), inputs_, std::string("--outputs"), std::string("tester:cap_")})
      all.push_back(a);
    std::vector<std::pair<std::string, std::string>> env{{"JACK_DEFAULT_SERVER", server_}};
    env.insert(env.end(), env_.begin(), env_.end());
    live_ = spawn_with(dir_, all, -1, env, as_);
    bool ready = fixed || eventually([&] { return slurp(dir_ / "stdout.log").find("OSC on") != std::string::npos; });
    if (!fixed) {
      const std::string out = slurp(dir_ / "stdout.log");
      const std::size_t colon = out.rfind(':');
      port_ = colon == std::string::npos ? 0 : std::atoi(out.c_str() + colon + 1);
    }
    // Ready once every connection is made and has been compiled in.
    return ready && port_ > 0 && eventually([&] {
             for (jack_port_t* p : captures_)
               if (!jack_port_connected(p)) return false;
             return true;
           });
  }

  static int process(jack_nframes_t frames, void* self) {
    Live& t = *static_cast<Live*>(self);
    for (std::size_t k = 0; k < t.feeds_.size(); ++k)
      t.fill(k, static_cast<float*>(jack_port_get_buffer(t.feeds_[k], frames)), frames);
    for (std::size_t k = 0; k < t.captures_.size() && k < 64; ++k)
      t.captured_[k].store(static_cast<float*>(jack_port_get_buffer(t.captures_[k], frames))[frames - 1]);
    return 0;
  }

  // What feed k carries: a constant 1 unless a test says otherwise.
  virtual void fill(std::size_t, float* out, jack_nframes_t frames) { std::fill(out, out + frames, 1.0f); }

  void send(const std::string& path, const std::vector<float>& values) {
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
    lo_message m = lo_message_new();
    for (float v : values) lo_message_add_float(m, v);
    lo_send_message(to, path.c_str(), m);
    lo_message_free(m);
    lo_address_free(to);
  }

  // A message with liblo's type tags: "iff", 1, 1.0, 45.0.
  template <typename... A>
  void send_typed(const std::string& path, const char* types, A... args) {
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
    lo_send(to, path.c_str(), types, args...);
    lo_address_free(to);
  }

  void send_bytes(const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port_));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    close(fd);
  }

  std::vector<double> captured() const {
    std::vector<double> v;
    for (std::size_t k = 0; k < captures_.size(); ++k) v.push_back(captured_[k].load());
    return v;
  }

  // The captured outlets reach `expected` (as floats) and stay there.
  void expect_gains(const std::vector<double>& expected, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(expected.size(), captures_.size());
    auto near = [&] {
      const std::vector<double> got = captured();
      for (std::size_t k = 0; k < got.size(); ++k)
        if (std::fabs(got[k] - expected[k]) > 1e-6) return false;
      return true;
    };
    ASSERT_TRUE(eventually(near)) << [&] {
      std::string s = "captured vs expected:";
      const std::vector<double> got = captured();
      for (std::size_t k = 0; k < got.size(); ++k) s += " " + std::to_string(got[k]) + "/" + std::to_string(expected[k]);
      return s + "\n" + slurp(dir_ / "stderr.log");
    }();
  }

  int port_max_ = 0;  // the server's most ports, all clients' and its own; 0: its default
  std::vector<std::pair<std::string, std::string>> env_;  // more for norvakit
  std::string inputs_ = "tester:feed_";  // norvakit's --inputs
  bool (*as_)() = nullptr;  // run in norvakit's process before it starts
  std::string server_;
  fs::path dir_;
  pid_t jackd_ = -1, live_ = -1;
  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> feeds_, captures_;
  std::atomic<float> captured_[64];
  int port_ = 0;
};

inline std::vector<double> sum(std::vector<double> a, const std::vector<double>& b) {
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) a[k] += b[k];
  return a;
}

inline std::vector<double> scaled(std::vector<double> v, double by) {
  for (double& x : v) x *= by;
  return v;
}

inline std::vector<std::string> port_names(jack_client_t* client, const char* pattern) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(client, pattern, nullptr, 0)) {
    for (const char** p = ports; *p; ++p) names.push_back(*p);
    jack_free(ports);
  }
  return names;
}

// A UDP socket on the loopback address for the answers to queries.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    port = ntohs(at.sin_port);
  }
  ~Listener() { close(fd); }
  // The next message, or one with an empty path after 10 s.
  live::OscMessage next() {
    pollfd p{fd, POLLIN, 0};
    std::vector<live::OscMessage> got;
    char data[1024];
    if (poll(&p, 1, 10000) > 0) {
      const ssize_t n = recv(fd, data, sizeof data, 0);
      if (n > 0) live::parse_packet(data, std::size_t(n), &got);
    }
    return got.empty() ? live::OscMessage{} : got[0];
  }
  // A query to port `to` from this socket, so that its answer comes back
  // here; the answer, as next() gives it.
  live::OscMessage ask(int to, const std::string& path) {
    lo_message m = lo_message_new();
    std::size_t size = 0;
    void* bytes = lo_message_serialise(m, path.c_str(), nullptr, &size);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(to));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes, size, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    free(bytes);
    lo_message_free(m);
    return next();
  }
  int fd = -1, port = 0;
};

}  // namespace norvakit::cli_test
