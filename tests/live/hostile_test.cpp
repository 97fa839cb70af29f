// The live host against hostile local processes: floods of bundles, of
// time tags far ahead and of queries, a terminal nobody reads, closed
// descriptors, a closed terminal, and text meant for the terminal. Memory
// and the gap between blocks stay bounded, and a valid move still lands.
#include "tests/live/fixture.h"
#include "live/terminal.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace norvakit::cli_test {
namespace {

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"); -1 when absent.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// The number before `words` in `text` ("123 blocks found ..."), 0 if absent.
long long count_before(const std::string& text, const std::string& words) {
  const std::size_t at = text.find(words);
  if (at == std::string::npos) return 0;
  std::size_t from = at;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
  return std::atoll(text.c_str() + from);
}

// A bundle of `messages` copies of one message, time-tagged `ahead`
// seconds from now (0: immediately), as one datagram.
std::string bundle_bytes(const std::string& path, int messages, double ahead, bool query) {
  lo_timetag at = LO_TT_IMMEDIATE;
  if (ahead != 0) {
    lo_timetag_now(&at);
    at.sec += uint32_t(ahead);
  }
  lo_bundle b = lo_bundle_new(at);
  for (int i = 0; i < messages; ++i) {
    lo_message m = lo_message_new();
    if (!query) lo_message_add_float(m, 10);
    lo_bundle_add_message(b, path.c_str(), m);
  }
  std::size_t size = 0;
  void* data = lo_bundle_serialise(b, nullptr, &size);
  std::string bytes(static_cast<const char*>(data), size);
  free(data);
  lo_bundle_free_recursive(b);
  return bytes;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // slower, and freed memory is held in quarantine
#else
constexpr bool kSanitized = false;
#endif

struct Flood {
  const char* name;
  std::string path;
  int messages;  // per bundle
  double ahead;  // seconds
  bool query;
  const char* said;  // the kind of fault the run ends by counting
  bool tagged_moves = false;  // the valid moves time-tagged 10 ms ahead
};
void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }

// Source 1 is fed 1 and is the one that the test moves; the floods go to
// source 2 (fed 0) or ask, so that only the valid moves show.
class Moves : public Live {
 protected:
  void fill(std::size_t k, float* out, jack_nframes_t frames) override {
    std::fill(out, out + frames, k == 0 ? 1.0f : 0.0f);
  }
  std::vector<double> moved(int azim) {
    return offline_gains("poly.halmo~ 2 8 p", {"list 1 1 " + std::to_string(90 + azim)}, {1, 0});
  }
  bool shows(const std::vector<double>& expected) {
    const std::vector<double> got = captured();
    for (std::size_t k = 0; k < got.size(); ++k)
      if (std::fabs(got[k] - expected[k]) > 1e-6) return false;
    return true;
  }
};

class Hostile : public Moves, public ::testing::WithParamInterface<Flood> {
 protected:
  void move(float azim) {
    if (!GetParam().tagged_moves) return send("/adm/obj/1/azim", {azim});
    lo_timetag at;
    lo_timetag_now(&at);
    const uint32_t frac = at.frac + 42949673u;  // 10 ms
    at.sec += frac < at.frac, at.frac = frac;
    lo_bundle b = lo_bundle_new(at);
    lo_message m = lo_message_new();
    lo_message_add_float(m, azim);
    lo_bundle_add_message(b, "/adm/obj/1/azim", m);
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
    lo_send_bundle(to, b);
    lo_address_free(to);
    lo_bundle_free_recursive(b);
  }
};

// Three local senders send one datagram in a loop for a second and a
// half (at most 400,000 each). Meanwhile a valid move is sent every 20 ms
// and must show while all three still send; another one after it (sent
// every 20 ms too) must show within a second. Memory may not grow past
// 32 MB, and the run's late blocks stay a small share.
TEST_P(Hostile, FloodLeavesMemoryAndTheGapBounded) {
  const Flood& flood = GetParam();
  Listener replies;
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p", "--reply-port", std::to_string(replies.port)}, 2, 8))
      << slurp(dir_ / "stderr.log");
  const std::string datagram = bundle_bytes(flood.path, flood.messages, flood.ahead, flood.query);
  ASSERT_LE(datagram.size(), 65507u);
  const long rss_before = status_kb(live_, "VmRSS");
  std::atomic<bool> done{false};
  std::atomic<long> sent{0};
  std::atomic<int> flooding{3};  // senders still sending
  auto sender = [&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port_));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 400000 && !done.load(); ++i)
      if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at) > 0) ++sent;
    --flooding;
    close(fd);
  };
  std::atomic<long> answers{0};
  std::thread reader([&] {
    pollfd p{replies.fd, POLLIN, 0};
    while (!done.load())
      if (poll(&p, 1, 10) > 0 && recv(replies.fd, nullptr, 0, 0) >= 0) ++answers;
  });
  std::vector<std::thread> senders;
  const auto flood_start = Clock::now();
  for (int i = 0; i < 3; ++i) senders.emplace_back(sender);
  const std::vector<double> during = moved(-30);
  bool shown_during = false;
  for (auto until = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < until;) {
    move(-30);
    shown_during = shown_during || (flooding.load() == 3 && shows(during));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  for (std::thread& t : senders) t.join();
  const auto flood_end = Clock::now();
  reader.join();
  const std::vector<double> after = moved(40);
  // Sent again every 20 ms: the kernel's buffer may still be full of the
  // flood's last datagrams, and drops what comes while it is.
  const bool shown_after = eventually(
      [&] {
        move(40);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return shows(after);
      },
      kSanitized ? 5 : 1);
  const long peak = status_kb(live_, "VmHWM");
  EXPECT_EQ(stop(live_, SIGINT), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  const long long late = std::max(count_before(err, " blocks found the gap"), count_before(err, " block found the gap"));
  const long long periods = count_before(err, " periods of");
  std::printf("%s: %.2f s flood, %ld datagrams, memory %ld -> %ld kB, %lld of %lld blocks late, %ld answers\n",
              flood.name, std::chrono::duration<double>(flood_end - flood_start).count(), sent.load(), rss_before, peak,
              late, periods, answers.load());
  EXPECT_TRUE(shown_during) << "a move sent during the flood did not land";
  EXPECT_TRUE(shown_after) << "a move sent after the flood did not land within a second";
  if (!kSanitized) {
    EXPECT_LT(peak - rss_before, 32 * 1024) << "kB";
  }
  EXPECT_LT(double(late), 0.1 * double(periods)) << err;
  EXPECT_NE(err.find(flood.said), std::string::npos) << err;
  // Three queries' worth of answers at most in the first second, then
  // the rate: no packet multiplier towards whoever the sender claims to be.
  EXPECT_LE(answers.load(), 3 * 256) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Floods, Hostile,
    testing::Values(Flood{"bundles", "/adm/obj/2/azim", 2300, 0, false, "messages past a packet's bound"},
                    Flood{"wildcards", "/adm/obj/2/*", 2300, 0, false, "messages past a packet's bound"},
                    Flood{"far_ahead", "/adm/obj/2/azim", 2300, 3000, false, "time-tagged messages too far ahead"},
                    Flood{"near_ahead", "/adm/obj/2/azim", 1000, 30, false, "waiting list or its share full", true},
                    Flood{"queries", "/adm/obj/*/*", 2000, 0, true, "queries left unanswered"}),
    [](const testing::TestParamInfo<Flood>& i) { return std::string(i.param.name); });

class HostileInput : public Moves {};

int unread_stderr = -1;  // the write end of a pipe that the test never reads

// stderr a pipe that nobody reads, already full: the objects' refusals and
// the host's own lines cannot hold the message thread, moves land, and
// SIGINT still ends the run at once.
TEST_F(HostileInput, AFullPipeOnStderrHoldsNothing) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(pipe_fds[1], chunk.data(), chunk.size()) > 0) {
  }
  fcntl(pipe_fds[1], F_SETFL, 0);
  unread_stderr = pipe_fds[1];
  as_ = [] { return dup2(unread_stderr, 2) == 2; };
  const bool started = start({"poly.halmo~ 2 8 p"}, 2, 8);
  close(pipe_fds[1]);
  ASSERT_TRUE(started);
  for (int i = 0; i < 1000; ++i) {
    send_typed("/norvakit/1/set_offset", "f", -1.0f);  // refused by the object, which says so
    send_typed("/norvakit/1/list", "iff", 1, 1.0f, NAN);
    send_typed("/adm/obj/1/azim", "s", "left");
  }
  // The flood may fill the bounded queues (what does not fit is dropped
  // and counted), so the move is sent again until it lands; a held message
  // thread would land none.
  EXPECT_TRUE(eventually(
      [&] {
        send("/adm/obj/1/azim", {-30});
        return shows(moved(-30));
      },
      5));
  const auto asked = Clock::now();
  EXPECT_EQ(stop(live_, SIGINT), 0);
  live_ = -1;
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(4));
  close(pipe_fds[0]);
}

// Many refusals of one kind are said once a second, not once each; a NaN
// in a native message is the host's to refuse, as in ADM-OSC.
TEST_F(HostileInput, ObjectsRefusalsAreSaidOncePerKindPerSecond) {
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p"}, 2, 8)) << slurp(dir_ / "stderr.log");
  for (int i = 0; i < 300; ++i) {
    send_typed("/norvakit/1/set_offset", "f", -1.0f);
    send_typed("/norvakit/1/list", "iff", 1, 1.0f, NAN);
  }
  send("/adm/obj/1/azim", {-30});
  EXPECT_TRUE(eventually([&] { return shows(moved(-30)); }, 3));
  EXPECT_EQ(stop(live_, SIGINT), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  std::size_t said = 0;
  for (std::size_t at = 0; (at = err.find("offset", at)) != std::string::npos; ++at) ++said;
  EXPECT_GE(said, 1u) << err;
  EXPECT_LE(said, 4u) << err;
  EXPECT_NE(err.find("with a number that is not finite"), std::string::npos) << err;
  // The kernel's buffer may drop some of the burst on a loaded machine:
  // what arrived past the first is counted, not said.
  std::smatch m;
  const bool summed = std::regex_search(err, m, std::regex("OSC: (\\d+) messages with wrong argument types"));
  ASSERT_TRUE(summed) << err;
  const long long counted = std::stoll(m[1]);
  EXPECT_GE(counted, 2) << err;
  EXPECT_LE(counted, 300) << err;
  EXPECT_EQ(err.find("with a number that is not finite"), err.rfind("with a number that is not finite")) << err;
  EXPECT_NE(err.find("console lines of the objects held back"), std::string::npos) << err;
}

// Paths and type tags from the network reach the terminal escaped and cut.
TEST_F(HostileInput, NetworkTextIsPrintableAndBounded) {
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p"}, 2, 8)) << slurp(dir_ / "stderr.log");
  send_typed(("/norvakit/1/" + std::string(60000, 'A')).c_str(), "f", 1.0f);  // an unknown address
  lo_blob blob = lo_blob_new(4, "abcd");
  send_typed("/adm/obj/1/\x1b]0;owned\x07", "b", blob);  // a wrong type
  lo_blob_free(blob);
  send("/adm/obj/1/azim", {-30});
  EXPECT_TRUE(eventually([&] { return shows(moved(-30)); }, 3));
  EXPECT_EQ(stop(live_, SIGINT), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << err;
  EXPECT_NE(err.find("\\x1b]0;owned\\x07"), std::string::npos) << err;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1100u) << line.substr(0, 200);
}

TEST(Printable, EscapesAndCuts) {
  const struct {
    std::string text;
    std::size_t most;
    std::string shown;
  } cases[] = {
      {"/adm/obj/1/azim", 120, "/adm/obj/1/azim"},
      {"a\x1b[2Jb\\", 120, "a\\x1b[2Jb\\\\"},
      {std::string("n\0l\xff", 4), 120, "n\\x00l\\xff"},
      {"abcdefgh", 3, "abc...(8 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(live::printable(c.text, c.most), c.shown) << c.text;
}

// Started with stdout and stderr closed: libjack's files must not take
// their numbers. The run works and ends cleanly, and the server is whole
// for its other clients.
TEST_F(HostileInput, ClosedStandardDescriptorsHarmNothing) {
  as_ = [] { return close(1) == 0 && close(2) == 0; };
  port_ = Listener().port;  // a free port, said beforehand: stdout says nothing
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p"}, 2, 8));
  send("/adm/obj/1/azim", {-30});
  EXPECT_TRUE(eventually([&] { return shows(moved(-30)); }, 3));
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  jack_status_t status;
  jack_client_t* other = jack_client_open("other", jack_options_t(JackNoStartServer | JackServerName), &status,
                                          server_.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(jack_activate(other), 0);
  jack_client_close(other);
}

// The terminal closed (SIGHUP) ends a recording as Ctrl-C does: the files
// in place and the render command said.
TEST_F(HostileInput, HangUpFinishesTheRecording) {
  ASSERT_TRUE(start({"poly.halmo~ 2 8 p", "--record", "hup"}, 2, 8)) << slurp(dir_ / "stderr.log");
  send("/adm/obj/1/azim", {-30});
  EXPECT_TRUE(eventually([&] { return shows(moved(-30)); }, 3));
  EXPECT_EQ(stop(live_, SIGHUP), 0) << slurp(dir_ / "stderr.log");
  live_ = -1;
  EXPECT_NE(slurp(dir_ / "stdout.log").find("  norvakit render "), std::string::npos) << slurp(dir_ / "stdout.log");
  for (const char* f : {"hup-in.wav", "hup-out.wav", "hup-score.txt"}) EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace norvakit::cli_test
