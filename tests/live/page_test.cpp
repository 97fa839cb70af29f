// The control page of norvakit live (--http), as a user meets it: requests
// from a real HTTP client, and a real headless Chromium driven through
// WebDriver (browser.py), against norvakit live on the fixture's own JACK
// server. The captured outlets say what the object did.
#include "tests/live/fixture.h"
#include "live/page/door.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <regex>
#include <tuple>

namespace norvakit::cli_test {
namespace {

using json = nlohmann::json;

struct PageAddress {
  int port = 0;
  std::string token;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

PageAddress page_address(const fs::path& dir) {
  PageAddress a;
  std::smatch m;
  const std::string out = slurp(dir / "stdout.log");
  if (std::regex_search(out, m, std::regex("control page at http://127\\.0\\.0\\.1:([0-9]+)/#token=([0-9a-f]+)"))) {
    a.port = std::stoi(m[1]);
    a.token = m[2];
  }
  return a;
}

// The object's own layout, as the embedded host reports it offline.
embedded::Inspection offline_layout(const std::string& box, const std::vector<std::string>& messages = {}) {
  patch::Box object(box, 48000);
  for (const std::string& m : messages) object.send(m);
  const std::optional<embedded::Inspection> view = embedded::inspect(object.instance());
  EXPECT_TRUE(view.has_value()) << box;
  return view.value_or(embedded::Inspection{});
}

bool near(const std::vector<double>& got, const std::vector<double>& want, double tolerance) {
  if (got.size() != want.size()) return false;
  for (std::size_t k = 0; k < got.size(); ++k)
    if (std::fabs(got[k] - want[k]) > tolerance) return false;
  return true;
}

std::string text_of(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += std::to_string(x) + " ";
  return s;
}

class Page : public Live {
 protected:
  bool start_page(const std::vector<std::string>& args, int feeds, int captures) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--http", "0"});
    if (!start(all, feeds, captures)) return false;
    page_ = page_address(dir_);
    return page_.port > 0;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", page_.port);
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
  }

  // A position change as the page sends it; the HTTP status.
  int post(const json& body) {
    httplib::Client c = client();
    const auto r = c.Post("/api/position", {{"X-Norvakit-Token", page_.token}}, body.dump(), "application/json");
    return r ? r->status : -1;
  }

  json state() {
    httplib::Client c = client();
    const auto r = c.Get("/api/state", {{"X-Norvakit-Token", page_.token}});
    return r && r->status == 200 ? json::parse(r->body) : json();
  }

  // The captured outlets come within `tolerance` of `want`.
  void expect_near(const std::vector<double>& want, double tolerance, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(eventually([&] { return near(captured(), want, tolerance); }))
        << "captured " << text_of(captured()) << "\nexpected " << text_of(want) << "\n"
        << slurp(dir_ / "stderr.log");
  }

  PageAddress page_;
};

// Every refusal leaves the objects alone; only the well-formed change with
// the token, from the page's own origin, moves the source.
TEST_F(Page, RefusesStrangersAndBadRequests) {
  const std::string box = "poly.halmo~ 2 8 p";
  ASSERT_TRUE(start_page({box}, 2, 8)) << slurp(dir_ / "stderr.log") << slurp(dir_ / "stdout.log");
  const std::string port = std::to_string(page_.port), token = page_.token;
  const json good = {{"box", 1}, {"source", 2}, {"position", {0.5, 30}}};
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    std::string body;  // empty: a GET
    std::string type = "application/json";
    int status;
  };
  const httplib::Headers with_token{{"X-Norvakit-Token", token}};
  auto plus = [&](httplib::Headers h, const char* name, const std::string& value) {
    h.emplace(name, value);
    return h;
  };
  const std::vector<Case> cases = {
      {"no token", "/api/state", {}, "", "", 401},
      {"another run's token", "/api/state?token=00112233445566778899aabbccddeeff", {}, "", "", 401},
      {"no token on a change", "/api/position", {}, good.dump(), "application/json", 401},
      {"a terminal's escape", "/", plus({}, "Host", "\x1b]0;owned\x07:" + port), "", "", 421},
      {"a rebound name", "/api/state", plus(with_token, "Host", "attacker.example:" + port), "", "", 421},
      {"another port", "/", plus({}, "Host", "127.0.0.1:1"), "", "", 421},
      {"a foreign origin", "/api/position", plus(with_token, "Origin", "http://attacker.example"), good.dump(),
       "application/json", 403},
      {"an opaque origin", "/api/position", plus(with_token, "Origin", "null"), good.dump(), "application/json", 403},
      {"a cross-site fetch", "/api/events", plus(with_token, "Sec-Fetch-Site", "cross-site"), "", "", 403},
      {"too large", "/api/position", with_token, std::string(4000, ' ') + good.dump(), "application/json", 413},
      {"not JSON", "/api/position", with_token, "box=1&source=2", "application/json", 400},
      {"a form", "/api/position", with_token, good.dump(), "application/x-www-form-urlencoded", 400},
      {"no such box", "/api/position", with_token, R"({"box": 2, "source": 1, "position": [0.5, 30]})",
       "application/json", 400},
      {"no such source", "/api/position", with_token, R"({"box": 1, "source": 3, "position": [0.5, 30]})",
       "application/json", 400},
      {"one number", "/api/position", with_token, R"({"box": 1, "source": 1, "position": [0.5]})",
       "application/json", 400},
      {"not finite", "/api/position", with_token, R"({"box": 1, "source": 1, "position": [1e999, 30]})",
       "application/json", 400},
      {"too far", "/api/position", with_token, R"({"box": 1, "source": 1, "position": [1e9, 30]})",
       "application/json", 400},
      {"a text", "/api/position", with_token, R"({"box": 1, "source": 1, "position": ["near", 30]})",
       "application/json", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client http = client();
    const auto r = c.body.empty() ? http.Get(c.path, c.headers) : http.Post(c.path, c.headers, c.body, c.type);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  const std::vector<double> still = offline_gains(box, {}, {1, 1});
  expect_gains(still, "nothing refused reached the object");
  // The page itself needs no token: it reads it from the address's fragment.
  {
    httplib::Client http = client();
    const auto r = http.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("page.js"), std::string::npos);
  }
  EXPECT_EQ(post(good), 204);
  expect_gains(offline_gains(box, {"list 2 0.5 30"}, {1, 1}), "the change from the page");

  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  for (const char* said : {"page: 3 requests without the access token", "page: 3 requests for another host",
                           "page: 3 requests from another site", "page: 1 request too large",
                           "page: 8 malformed requests", "refused: Host \"\\x1b]0;owned\\x07:" }) {
    EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
  }
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << "a sender's bytes reached the terminal";
  EXPECT_EQ(err.find("further requests without the access token"), err.rfind("further requests without the access token"))
      << "said once: " << err;
}

// Two pages on one machine, each with its event stream open and a drag
// sending at 120 Hz, are never cut; a sender far beyond that is refused
// for a moment, then heard again; the open pages are bounded too.
TEST_F(Page, BoundsEachSendersRate) {
  ASSERT_TRUE(start_page({"poly.halmo~ 2 4 p"}, 2, 4)) << slurp(dir_ / "stderr.log");
  {
    std::atomic<bool> done{false};
    std::atomic<int> sent{0}, refused{0};
    std::vector<std::thread> pages;
    for (int source = 1; source <= 2; ++source)
      pages.emplace_back([&, source] {
        std::thread stream([&] {
          client().Get("/api/events?token=" + page_.token, [&](const char*, std::size_t) { return !done.load(); });
        });
        httplib::Client http = client();
        http.set_keep_alive(true);
        auto next = Clock::now();
        for (int i = 0; i < 240; ++i) {  // two seconds
          const json change = {{"box", 1}, {"source", source}, {"position", {0.8, i * 1.5}}};
          const auto r = http.Post("/api/position", {{"X-Norvakit-Token", page_.token}}, change.dump(), "application/json");
          ++sent;
          if (!r || r->status != 204) ++refused;
          next += std::chrono::microseconds(1000000 / 120);
          std::this_thread::sleep_until(next);
        }
        done = true;
        stream.join();
      });
    for (std::thread& t : pages) t.join();
    EXPECT_EQ(sent.load(), 480);
    EXPECT_EQ(refused.load(), 0) << "a drag was cut";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  httplib::Client http = client();
  http.set_keep_alive(true);
  int ok = 0, limited = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto r = http.Get("/api/state", {{"X-Norvakit-Token", page_.token}});
    ASSERT_TRUE(r);
    ok += r->status == 200;
    limited += r->status == 429;
  }
  EXPECT_GT(limited, 0);
  EXPECT_GE(ok, 600);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(http.Get("/api/state", {{"X-Norvakit-Token", page_.token}})->status, 200);

  // Each open page holds a worker: past six, a seventh is refused rather
  // than left to starve the others.
  std::atomic<bool> done{false};
  std::atomic<int> open{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < 6; ++i)
    pages.emplace_back([&] {
      httplib::Client c = client();
      bool counted = false;
      c.Get("/api/events?token=" + page_.token, [&](const char*, std::size_t) {
        if (!counted) counted = true, ++open;
        return !done.load();
      });
    });
  ASSERT_TRUE(eventually([&] { return open.load() == 6; }));
  const auto seventh = http.Get("/api/events?token=" + page_.token);
  ASSERT_TRUE(seventh);
  EXPECT_EQ(seventh->status, 503);
  done = true;
  for (std::thread& t : pages) t.join();
}

// The door's framing, with small limits: what it takes as one whole
// request, what it waits for, what it refuses and why.
TEST(PageDoor, FramesOneWholeRequestOrRefusesIt) {
  live::DoorLimits limits;
  limits.header_bytes = 64;
  limits.header_lines = 4;
  limits.body_bytes = 8;
  using F = live::Framing;
  struct Case {
    const char* name;
    std::string bytes;
    F::Kind kind;
    std::size_t length;  // Whole: the request's bytes
    int status;          // Refused
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const std::vector<Case> cases{
      {"a GET", get, F::Whole, get.size(), 0},
      {"a GET and what follows it", get + "GET /again", F::Whole, get.size(), 0},
      {"headers not ended", "GET / HTTP/1.1\r\nHost: a\r\n\r", F::More, 0, 0},
      {"a body not all here", post + "abc", F::More, 0, 0},
      {"a body all here, and more", post + "abcdefgh", F::Whole, post.size() + 5, 0},
      {"chunked", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", F::Refused, 0, 411},
      {"chunked, spelt otherwise", "POST /p HTTP/1.1\r\n transfer-ENCODING :gzip\r\n\r\n", F::Refused, 0, 411},
      {"a body past the cap", "POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\n", F::Refused, 0, 413},
      {"two lengths", "POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", F::Refused, 0, 400},
      {"a length that is no number", "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n", F::Refused, 0, 400},
      {"as many lines as may be", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n", F::Whole, 36, 0},
      {"one line more, not yet ended", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n", F::Refused, 0, 431},
      {"headers too long, not yet ended", "GET / HTTP/1.1\r\nX: " + std::string(60, 'a'), F::Refused, 0, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const F f = live::frame_request(c.bytes, limits);
    EXPECT_EQ(f.kind, c.kind) << f.why;
    if (c.kind == F::Whole) {
      EXPECT_EQ(f.length, c.length);
    }
    if (c.kind == F::Refused) {
      EXPECT_EQ(f.status, c.status) << f.why;
      EXPECT_FALSE(f.why.empty()) << "a refusal says its reason";
    }
  }
}

// The resident memory of a process, in kB.
long resident_kb(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Connections of a local process that floods the page: each sends
// `opening`, then `again` every `pause` (none: as fast as it goes, up to
// 64 MB), and keeps what comes back.
struct Flood {
  const char* name;
  int connections;
  std::string opening, again;
  std::chrono::milliseconds pause;
  int answered;  // the status each must be answered with; 0: any or none
};

std::vector<std::string> flood(int port, const Flood& f, std::chrono::milliseconds lasting) {
  struct Connection {
    int fd;
    std::string answer;
    std::size_t sent = 0;
    Clock::time_point next;
  };
  std::vector<Connection> all;
  for (int i = 0; i < f.connections; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(fd);
      continue;
    }
    send(fd, f.opening.data(), f.opening.size(), MSG_NOSIGNAL);
    all.push_back({fd, "", 0, Clock::now() + f.pause});
  }
  const Clock::time_point until = Clock::now() + lasting;
  while (Clock::now() < until) {
    for (Connection& c : all) {
      char data[4096];
      const ssize_t got = recv(c.fd, data, sizeof data, MSG_DONTWAIT);
      if (got > 0 && c.answer.size() < 4096) c.answer.append(data, std::size_t(got));
      if (f.again.empty() || Clock::now() < c.next || c.sent > (64u << 20)) continue;
      const ssize_t n = send(c.fd, f.again.data(), f.again.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) c.sent += std::size_t(n);
      c.next = Clock::now() + f.pause;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(f.pause.count() ? 5000 : 100));
  }
  std::vector<std::string> answers;
  for (Connection& c : all) {
    answers.push_back(c.answer);
    close(c.fd);
  }
  return answers;
}

// Local processes that trickle header lines, hold connections idle, send a
// chunked body, a body past the cap or header lines without end: each is
// refused with its reason or closed in time, the page's memory stays put,
// and its own user is answered all along.
TEST_F(Page, AnswersItsUserUnderFloods) {
  ASSERT_TRUE(start_page({"halmo~ 4 p"}, 1, 4)) << slurp(dir_ / "stderr.log");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(page_.port) + "\r\n";
  const std::string token = "X-Norvakit-Token: " + page_.token + "\r\n";
  const std::string post = "POST /api/position HTTP/1.1\r\n" + host + token + "Content-Type: application/json\r\n";
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  using ms = std::chrono::milliseconds;
  const std::vector<Flood> floods{
      {"header lines trickled", 40, "GET / HTTP/1.1\r\n" + host, "X-Slow: 1\r\n", ms(250), 0},
      {"idle connections", 100, "", "", ms(0), 0},
      {"a chunked body", 2, post + "Transfer-Encoding: chunked\r\n\r\n", chunk, ms(0), 411},
      {"a body past the cap", 2, post + "Content-Length: 200000000\r\n\r\n", std::string(0x10000, ' '), ms(0), 413},
      {"header lines without end", 2, "GET /api/state HTTP/1.1\r\n" + token,
       "X-Filler: " + std::string(1000, 'a') + "\r\n", ms(0), 431},
  };
  const long before = resident_kb(live_);
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> answers;
    std::thread attacker([&] { answers = flood(page_.port, f, ms(1600)); });
    std::this_thread::sleep_for(ms(300));
    // The page's user, meanwhile: each plain request answered at once.
    for (int i = 0; i < 3; ++i) {
      httplib::Client http("127.0.0.1", page_.port);
      http.set_connection_timeout(3);
      http.set_read_timeout(3);
      const Clock::time_point asked = Clock::now();
      const auto r = http.Get("/api/state", {{"X-Norvakit-Token", page_.token}});
      EXPECT_TRUE(r && r->status == 200) << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
      EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
      std::this_thread::sleep_for(ms(250));
    }
    // Far below what the floods send (up to 128 MB); an address sanitizer
    // keeps freed memory aside for a while.
    EXPECT_LT(resident_kb(live_) - before, 32 << 10) << "kB more than before the floods";
    attacker.join();
    if (!f.answered) continue;
    for (const std::string& a : answers) {
      EXPECT_EQ(a.rfind("HTTP/1.1 " + std::to_string(f.answered) + " ", 0), 0u) << a;
      const std::size_t body = a.find("\r\n\r\n");
      EXPECT_TRUE(body != std::string::npos && a.size() > body + 6) << "a refusal says its reason: " << a;
    }
  }
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  for (const char* said : {"page: 2 requests with a body of no stated length", "page: 2 requests too large",
                           "page: 2 requests with too many or too long header lines",
                           "refused: a body must come with its Content-Length (Transfer-Encoding is not taken)"})
    EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
}

TEST_F(Page, AnAddressItCannotServeIsAnError) {
  httplib::Server taken;
  const int busy = taken.bind_to_any_port("127.0.0.1");
  for (const auto& [args, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--http", "0", "--http-listen", "localhost"}, "--http-listen localhost: not an IPv4 address"},
           {{"--http", std::to_string(busy)}, "cannot serve the page on 127.0.0.1:" + std::to_string(busy)}}) {
    std::vector<std::string> all{"live", "halmo~ 4", "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome r = finish(spawn(all, dir_, {{"JACK_DEFAULT_SERVER", server_}}), dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("norvakit: " + said), std::string::npos) << r.err;
  }
}

// A box text in bytes that are not UTF-8 (a Latin-1 terminal) is shown
// with replacement characters; the page still serves.
TEST_F(Page, ShowsABoxTextThatIsNotUtf8) {
  ASSERT_TRUE(start_page({"orvel~ 8 p 0.5 10 \xe9t\xe9"}, 1, 8)) << slurp(dir_ / "stderr.log");
  EXPECT_EQ(state()["boxes"][0]["text"], "orvel~ 8 p 0.5 10 \xef\xbf\xbdt\xef\xbf\xbd");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedPage = true;
#else
constexpr bool kSanitizedPage = false;
#endif

// With the page open and changing positions, the process callback still
// allocates nothing, takes no lock and makes no system call: the meters
// leave it through atomics only.
TEST_F(Page, KeepsTheCallbackFree) {
  if (kSanitizedPage) GTEST_SKIP() << "the interposer cannot sit in front of a sanitizer's malloc";
  env_ = {{"LD_PRELOAD", RT_INTERPOSER}, {"NORVAKIT_RT_REPORT", (dir_ / "rt.txt").string()}};
  ASSERT_TRUE(start_page({"orvel~ 8 p"}, 1, 8)) << slurp(dir_ / "stderr.log");
  std::atomic<int> meters{0};
  std::thread stream([&] {
    httplib::Client http = client();
    http.Get("/api/events?token=" + page_.token, [&](const char* data, std::size_t size) {
      const std::string chunk(data, size);
      for (std::size_t at = 0; (at = chunk.find("event: meters", at)) != std::string::npos; ++at) ++meters;
      return meters < 40;
    });
  });
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(post({{"box", 1}, {"position", {0.8, i * 12}}}), 204);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(post({{"box", 1}, {"position", {0.8, 45}}}), 204);
  expect_gains(offline_gains("orvel~ 8 p", {"list 0.8 45"}), "moved from the page");
  stream.join();
  EXPECT_GE(meters.load(), 40);
  EXPECT_EQ(stop(live_), 0);
  live_ = -1;
  std::ifstream report(dir_ / "rt.txt");
  std::string word, first;
  long callbacks = -1, outside = -1, inside = -1;
  report >> word >> callbacks >> word >> outside >> word >> inside >> first;
  EXPECT_GT(callbacks, 0);
  EXPECT_GT(outside, 0) << "the interposer saw nothing at all";
  EXPECT_EQ(inside, 0) << "first: " << first;
}

// ------------------------------------------------------------- the browser

bool have_browser() {
  return access("/usr/bin/chromium", X_OK) == 0 && access("/usr/bin/chromedriver", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") == 0;
}

// browser.py as a child: one JSON command a line, one answer a line.
class Browser {
 public:
  explicit Browser(const fs::path& dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    child::Options script;
    script.argv = {"/usr/bin/python3", BROWSER_PY};
    script.in = in[0], script.out = child::Sink::descriptor(out[1]), script.err = dir / "browser.log";
    pid_ = child::start(script);
    close(in[0]), close(out[1]);
    to_ = in[1], from_ = out[0];
  }
  ~Browser() {
    if (pid_ <= 0) return;
    const std::string quit = "{\"quit\": true}\n";
    if (write(to_, quit.data(), quit.size()) < 0) {
    }
    close(to_), close(from_);
    stop(pid_);
  }

  // The answer's value; a failed test on an error or 60 s of silence.
  json call(const json& command) {
    const std::string line = command.dump() + "\n";
    if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return fail("cannot write to the browser");
    const auto until = Clock::now() + std::chrono::seconds(60);
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      pollfd p{from_, POLLIN, 0};
      if (Clock::now() > until || poll(&p, 1, 1000) < 0) return fail("the browser did not answer");
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char data[4096];
      const ssize_t n = read(from_, data, sizeof data);
      if (n <= 0) return fail("the browser has gone");
      buffer_.append(data, std::size_t(n));
    }
    const json answer = json::parse(buffer_.substr(0, end), nullptr, false);
    buffer_.erase(0, end + 1);
    if (!answer.is_object() || answer.contains("error")) return fail(answer.dump());
    return answer["value"];
  }
  json eval(const std::string& script) { return call({{"eval", script}}); }

 private:
  json fail(const std::string& why) {
    ADD_FAILURE() << why;
    return json();
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// Where a point of box B's world (the object's units) is in the viewport.
std::string to_viewport(int box, double x, double y) {
  return "const m = document.querySelector('#box-" + std::to_string(box) +
         " .world').getScreenCTM(); const p = new DOMPoint(" + std::to_string(x) + ", " + std::to_string(y) +
         ").matrixTransform(m); return [p.x, p.y];";
}

// The dot of source S of box B, in the object's units, as drawn.
std::string dot_of(int box, int source) {
  return "const d = document.querySelector('#box-" + std::to_string(box) + " .source[data-source=\"" +
         std::to_string(source) + "\"]'); return d ? [Number(d.getAttribute('cx')), Number(d.getAttribute('cy'))] : null;";
}

// Each drawn loudspeaker's centre and height, in outlet order.
std::string speakers_of(int box) {
  return "return [...document.querySelectorAll('#box-" + std::to_string(box) +
         " .speaker')].map(r => [Number(r.getAttribute('x')) + Number(r.getAttribute('width')) / 2,"
         " Number(r.getAttribute('y')) + Number(r.getAttribute('height')) / 2, Number(r.dataset.z)]);";
}

void expect_drawn_layout(Browser& browser, int box, const embedded::Inspection& want) {
  SCOPED_TRACE("box " + std::to_string(box));
  json drawn;
  ASSERT_TRUE(eventually([&] {
    drawn = browser.eval(speakers_of(box));
    return drawn.is_array() && drawn.size() == want.speakers.size();
  })) << drawn.dump();
  for (std::size_t k = 0; k < want.speakers.size(); ++k) {
    EXPECT_NEAR(drawn[k][0].get<double>(), want.speakers[k].x, 1e-6) << "loudspeaker " << k + 1;
    EXPECT_NEAR(drawn[k][1].get<double>(), want.speakers[k].y, 1e-6) << "loudspeaker " << k + 1;
    EXPECT_NEAR(drawn[k][2].get<double>(), want.speakers[k].z, 1e-6) << "loudspeaker " << k + 1;
  }
}

// Drags a source's dot to (x, y) in the object's units, in a few moves.
void drag_to(Browser& browser, const char* pointer, int box, int source, double x, double y) {
  browser.eval("document.querySelector('#box-" + std::to_string(box) + " .ring').scrollIntoView({block: 'center'});");
  const json from = browser.eval(dot_of(box, source));
  ASSERT_TRUE(from.is_array());
  const json a = browser.eval(to_viewport(box, from[0], from[1])), b = browser.eval(to_viewport(box, x, y));
  json path = json::array();
  for (int i = 0; i <= 6; ++i) {
    const double t = i / 6.0;
    path.push_back({a[0].get<double>() + t * (b[0].get<double>() - a[0].get<double>()),
                    a[1].get<double>() + t * (b[1].get<double>() - a[1].get<double>())});
  }
  browser.call({{"drag", {{"pointer", pointer}, {"path", path}}}});
}

// The ring as the object reports it; a mouse drag and a typed position
// move the source as the law says; a position sent over OSC moves the dot;
// the meters follow the outlets; the load line is there.
TEST_F(Page, InABrowser) {
  if (!have_browser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string box = "orvel~ 8 p";
  ASSERT_TRUE(start_page({box}, 1, 8)) << slurp(dir_ / "stderr.log");
  Browser browser(dir_);
  browser.call({{"open", page_.base() + "/#token=" + page_.token}});
  ASSERT_TRUE(eventually([&] { return browser.eval("return document.getElementById('status').textContent;") == "connected"; }))
      << browser.eval("return document.getElementById('status').textContent;").dump();
  const embedded::Inspection layout = offline_layout(box);
  expect_drawn_layout(browser, 1, layout);
  EXPECT_NEAR(browser.eval("return Number(document.querySelector('#box-1 .disc').getAttribute('r'));").get<double>(),
              layout.disc_radius, 1e-6);

  // A mouse drag, to the right and a little behind, outside the disc.
  drag_to(browser, "mouse", 1, 1, 0.75, -0.35);
  json at;
  ASSERT_TRUE(eventually([&] {
    at = state()["boxes"][0]["sources"][0];
    return at.is_array() && std::hypot(at[0].get<double>() - 0.75, at[1].get<double>() + 0.35) < 0.03;
  })) << at.dump() << slurp(dir_ / "stderr.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the drag's last change
  at = state()["boxes"][0]["sources"][0];
  const double x = at[0], y = at[1];
  const std::vector<double> dragged = offline_gains(
      box, {"list " + std::to_string(std::hypot(x, y)) + " " + std::to_string(std::atan2(y, x) * 180 / M_PI)});
  expect_near(dragged, 1e-4, "after the drag");
  const std::vector<double> front = offline_gains(box, {});
  EXPECT_FALSE(near(dragged, front, 1e-3)) << "the drag changed nothing";

  // Meters: the latest peak of each outlet is its gain (a constant 1 in).
  ASSERT_TRUE(eventually([&] {
    const json peaks = browser.eval("return [...document.querySelectorAll('#box-1 .meter')].map(m => Number(m.dataset.peak));");
    return peaks.is_array() && near(peaks.get<std::vector<double>>(), captured(), 1e-6);
  })) << browser.eval("return [...document.querySelectorAll('#box-1 .meter')].map(m => m.dataset.peak);").dump();
  EXPECT_TRUE(std::regex_match(browser.eval("return document.getElementById('load').textContent;").get<std::string>(),
                               std::regex("DSP [0-9.]+ %   xruns [0-9]+")));

  // A typed position, exactly.
  browser.call({{"keys", {{"css", "#box-1 form[data-source=\"1\"] input[name=\"distance\"]"}, {"text", "0.5"}}}});
  browser.call({{"keys", {{"css", "#box-1 form[data-source=\"1\"] input[name=\"angle\"]"}, {"text", "45\n"}}}});
  expect_gains(offline_gains(box, {"list 0.5 45"}), "typed");

  // Over OSC: ADM azimuth -90 is our angle 0, on +x; the dot follows.
  send_typed("/adm/obj/1/azim", "f", -90.0f);
  expect_gains(offline_gains(box, {"list 1 0"}), "over OSC");
  json dot;
  EXPECT_TRUE(eventually([&] {
    dot = browser.eval(dot_of(1, 1));
    return dot.is_array() && std::hypot(dot[0].get<double>() - 1, dot[1].get<double>()) < 1e-4;
  })) << dot.dump();
  // Outlets 3 and 4 flank angle 0; the others are silent.
  const double loud = captured()[2];
  const std::string db = [&] {
    char s[16];
    std::snprintf(s, sizeof s, "%.1f", 20 * std::log10(loud));
    return std::string(s);
  }();
  EXPECT_TRUE(eventually([&] {
    return browser.eval("return [...document.querySelectorAll('#box-1 .meter .db')].map(e => e.textContent);") ==
           json({"-inf", "-inf", db, db, "-inf", "-inf", "-inf", "-inf"});
  })) << browser.eval("return [...document.querySelectorAll('#box-1 .meter .db')].map(e => e.textContent);").dump();

  // Messages that change the ring redraw it; a new coordinate type renames
  // the fields.
  send_typed("/norvakit/1/set_nb_hp", "i", 6);
  send_typed("/norvakit/1/set_disc", "f", 0.25f);
  send_typed("/norvakit/1/change_type", "s", "c");
  const embedded::Inspection changed = offline_layout(box, {"set_nb_hp 6", "set_disc 0.25", "change_type c"});
  ASSERT_EQ(changed.speakers.size(), 6u);
  expect_drawn_layout(browser, 1, changed);
  EXPECT_TRUE(eventually([&] {
    return browser.eval("return Number(document.querySelector('#box-1 .disc').getAttribute('r'));") == 0.25 &&
           browser.eval("return [...document.querySelectorAll('#box-1 form input')].map(i => i.name);") ==
               json({"x", "y"});
  })) << browser.eval("return [...document.querySelectorAll('#box-1 form input')].map(i => i.name);").dump();
}

// A finger on a tablet: a touch drag moves a source of a poly.halmo~; an
// octel~ beside it is drawn as its cube seen from above, heights marked.
TEST_F(Page, TouchAndTheCube) {
  if (!have_browser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string poly = "poly.halmo~ 2 6 c", cube = "octel~ s";
  ASSERT_TRUE(start_page({cube, poly}, 3, 8)) << slurp(dir_ / "stderr.log");
  Browser browser(dir_);
  browser.call({{"open", page_.base() + "/#token=" + page_.token}});
  expect_drawn_layout(browser, 1, offline_layout(cube));
  expect_drawn_layout(browser, 2, offline_layout(poly));
  EXPECT_EQ(browser.eval("return document.querySelectorAll('#box-1 .speaker.above').length;"), 4);

  drag_to(browser, "touch", 2, 2, -0.6, 0.4);
  json at;
  ASSERT_TRUE(eventually([&] {
    at = state()["boxes"][1]["sources"][1];
    return at.is_array() && std::hypot(at[0].get<double>() + 0.6, at[1].get<double>() - 0.4) < 0.03;
  })) << at.dump() << slurp(dir_ / "stderr.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  at = state()["boxes"][1]["sources"][1];
  const std::vector<double> want =
      sum(offline_gains(cube, {}),
          offline_gains(poly, {"list 2 " + std::to_string(at[0].get<double>()) + " " + std::to_string(at[1].get<double>())},
                        {1, 1}));
  expect_near(want, 1e-4, "after the touch drag");
}

// poly.orvel~ on the page: a dot per source, each moved alone.
TEST_F(Page, InABrowserADotPerSourceOfAPolyOrvel) {
  if (!have_browser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string poly = "poly.orvel~ 3 8 c";
  ASSERT_TRUE(start_page({poly}, 3, 8)) << slurp(dir_ / "stderr.log");
  Browser browser(dir_);
  browser.call({{"open", page_.base() + "/#token=" + page_.token}});
  expect_drawn_layout(browser, 1, offline_layout(poly));
  EXPECT_EQ(browser.eval("return document.querySelectorAll('#box-1 circle.source').length;"), 3);
  drag_to(browser, "mouse", 1, 3, -0.6, -0.8);
  json at;
  ASSERT_TRUE(eventually([&] {
    at = state()["boxes"][0]["sources"][2];
    return at.is_array() && std::hypot(at[0].get<double>() + 0.6, at[1].get<double>() + 0.8) < 0.03;
  })) << at.dump() << slurp(dir_ / "stderr.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  at = state()["boxes"][0]["sources"][2];
  const std::vector<double> want = offline_gains(
      poly, {"list 3 " + std::to_string(at[0].get<double>()) + " " + std::to_string(at[1].get<double>())}, {1, 1, 1});
  expect_near(want, 1e-4, "after the drag");
}

// One machine's part of a hall (--outlets): each meter names its outlet and
// lights that loudspeaker of the ring.
TEST_F(Page, InABrowserAPartOfTheHall) {
  if (!have_browser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string box = "orvel~ 8 p";
  ASSERT_TRUE(start_page({box, "--outlets", "3-4"}, 1, 2)) << slurp(dir_ / "stderr.log");
  send_typed("/adm/obj/1/azim", "f", -90.0f);
  const std::vector<double> all = offline_gains(box, {"list 1 0"});
  expect_gains({all[2], all[3]}, "outlets 3 and 4");
  Browser browser(dir_);
  browser.call({{"open", page_.base() + "/#token=" + page_.token}});
  EXPECT_TRUE(eventually([&] {
    return browser.eval("return [...document.querySelectorAll('#box-1 .meter .name')].map(e => e.textContent);") ==
           json({"3", "4"});
  }));
  EXPECT_TRUE(eventually([&] {
    const json lit = browser.eval(
        "return [1, 3, 4].map(k => Number(getComputedStyle(document.querySelector("
        "'#box-1 .speaker[data-outlet=\"' + k + '\"]')).fillOpacity));");
    return lit.is_array() && lit[0].get<double>() == 1 && lit[1].get<double>() > 0.8 && lit[2].get<double>() > 0.8 &&
           browser.eval("return document.querySelector('#box-1 .speaker[data-outlet=\"1\"]').style.fillOpacity;") == "";
  })) << browser.eval("return [...document.querySelectorAll('#box-1 .speaker')].map(r => r.style.fillOpacity);").dump();
}

// In the browser: without the token, or with another run's, the page says
// it is refused; a page of another site that knows the token is refused by
// its Origin, and nothing reaches the object.
TEST_F(Page, InABrowserStrangersAreRefused) {
  if (!have_browser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string box = "halmo~ 8 p";
  ASSERT_TRUE(start_page({box}, 1, 8)) << slurp(dir_ / "stderr.log");
  Browser browser(dir_);
  const std::string status = "return document.getElementById('status').textContent;";
  browser.call({{"open", page_.base() + "/"}});
  EXPECT_TRUE(eventually([&] { return browser.eval(status).get<std::string>().find("no access token") == 0; }))
      << browser.eval(status).dump();
  browser.call({{"open", page_.base() + "/#token=00112233445566778899aabbccddeeff"}});
  EXPECT_TRUE(eventually([&] { return browser.eval(status).get<std::string>().find("refused: no access token") == 0; }))
      << browser.eval(status).dump();

  // Another site, on another port of this machine.
  httplib::Server site;
  const std::string target = page_.base() + "/api/";
  const std::string attack =
      "<!doctype html><title>attack</title><script>"
      "fetch('" + target + "position?token=" + page_.token + "', {method: 'POST', mode: 'no-cors', "
      "body: JSON.stringify({box: 1, position: [0.5, 10]})}).then(() => document.title += ' posted');"
      "new EventSource('" + target + "events?token=" + page_.token + "').onerror = () => document.title += ' closed';"
      "</script>";
  site.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(attack, "text/html"); });
  const int site_port = site.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { site.listen_after_bind(); });
  browser.call({{"open", "http://127.0.0.1:" + std::to_string(site_port) + "/"}});
  EXPECT_TRUE(eventually([&] {
    const std::string t = browser.eval("return document.title;");
    return t.find("posted") != std::string::npos && t.find("closed") != std::string::npos;
  })) << browser.eval("return document.title;").dump();
  site.stop();
  serving.join();
  expect_gains(offline_gains(box, {}), "the other site moved nothing");
  const std::string origin = "refused: Origin http://127.0.0.1:" + std::to_string(site_port) + " is another site";
  EXPECT_NE(slurp(dir_ / "stderr.log").find(origin), std::string::npos) << slurp(dir_ / "stderr.log");
}

// Every label of every box (loudspeakers, sources, the front mark): its
// box, and that of its panel, as laid out.
const char* kLabels = R"(
  return [...document.querySelectorAll('section.box')].map(section => {
    const r = e => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
    return {box: section.id, panel: r(section),
            labels: [...section.querySelectorAll('.labels text')].map(t => ({text: t.textContent, at: r(t)})),
            meters: [...section.querySelectorAll('.meter')].map(r),
            targets: [...section.querySelectorAll('.grab, button, input')].map(e => ({what: e.className.baseVal ||
              e.className || e.name || e.textContent, at: r(e)})),
            fields: [...section.querySelectorAll('form input')].map(i => [i.name, i.closest('label') ?
              i.closest('label').querySelector('span').textContent : '']),
            front: r(section.querySelector('.front')), listener: r(section.querySelector('.listener circle'))};
  });)";

using Rect = std::array<double, 4>;  // left, top, right, bottom
bool inside(const Rect& in, const Rect& out) {
  return in[0] >= out[0] - 0.5 && in[1] >= out[1] - 0.5 && in[2] <= out[2] + 0.5 && in[3] <= out[3] + 0.5;
}
bool overlap(const Rect& a, const Rect& b) {
  return std::min(a[2], b[2]) - std::max(a[0], b[0]) > 0.5 && std::min(a[3], b[3]) - std::max(a[1], b[1]) > 0.5;
}

// The layout of every panel at one viewport size: labels inside their
// panel and clear of each other, meters inside it in rows of near equal
// length, every target a finger can hit, every field named.
void expect_hall_layout(Browser& browser, const std::string& size) {
  SCOPED_TRACE(size);
  const json boxes = browser.eval(kLabels);
  ASSERT_TRUE(boxes.is_array() && boxes.size() == 4) << boxes.dump();
  for (const json& b : boxes) {
    SCOPED_TRACE(b["box"].get<std::string>());
    const Rect panel = b["panel"];
    const json& labels = b["labels"];
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const Rect a = labels[i]["at"];
      EXPECT_TRUE(inside(a, panel)) << "label " << labels[i]["text"] << " leaves the panel";
      for (std::size_t j = i + 1; j < labels.size(); ++j)
        EXPECT_FALSE(overlap(a, labels[j]["at"].get<Rect>())) << labels[i]["text"] << " on " << labels[j]["text"];
    }
    std::map<long, int> rows;
    for (const json& m : b["meters"]) {
      EXPECT_TRUE(inside(m.get<Rect>(), panel)) << "a meter leaves the panel: " << m.dump();
      ++rows[std::lround(m[1].get<double>())];
    }
    EXPECT_GE(2 * rows.rbegin()->second, rows.begin()->second) << "the last row of meters is short";
    for (const json& t : b["targets"]) {
      const Rect r = t["at"];
      EXPECT_GE(std::min(r[2] - r[0], r[3] - r[1]), 44 - 0.5) << t["what"] << " is small for a finger";
    }
    for (const json& f : b["fields"]) EXPECT_EQ(f[0], f[1]) << "a field without its name";
    const Rect front = b["front"], listener = b["listener"];
    EXPECT_LT(front[3], listener[1]) << "the front mark is above the listener";
  }
}

// Four boxes as a hall has them: 8 loudspeakers, 64, four sources on one
// ring and the cube, at a desktop's size and a tablet's. Every label is
// clear, every source's dot can be grabbed and dragged (the cube's height
// on its slider), and each drag moves the outlets as the law says.
TEST_F(Page, InABrowserAHall) {
  if (!have_browser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::vector<std::string> boxes = {"orvel~ 8 p", "halmo~ 64 p", "poly.halmo~ 4 8 p", "octel~ c"};
  ASSERT_TRUE(start_page(boxes, 7, 64)) << slurp(dir_ / "stderr.log");
  Browser browser(dir_);
  browser.call({{"open", page_.base() + "/#token=" + page_.token}});
  ASSERT_TRUE(eventually([&] { return browser.eval("return document.querySelectorAll('.labels').length;") == 4; }));
  for (const auto& [name, width, height] : std::vector<std::tuple<std::string, int, int>>{
           {"desktop", 1920, 1080}, {"tablet", 820, 1180}}) {
    browser.call({{"size", {width, height}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the panels' resize
    expect_hall_layout(browser, name);
    if (name == "desktop") {
      const json tops = browser.eval("return [...document.querySelectorAll('section.box')].map(s => s.offsetTop);");
      EXPECT_EQ(tops[0], tops[1]) << "two boxes side by side";
    }
    browser.eval("window.scrollTo(0, 0);");
    browser.call({{"screenshot", std::string(NORVAKIT_PAGE_SCREENSHOTS) + "/live-page-" + name + ".png"}});
  }

  // The law: each box fed 1 per source, its outlets summed onto the
  // captures by outlet number.
  auto expect_law = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const json st = state();
    std::vector<double> want(64, 0.0);
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const json& sources = st["boxes"][b]["sources"];
      std::vector<std::string> moves;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const double x = sources[i][0], y = sources[i][1], z = sources[i][2];
        const std::string polar = std::to_string(std::hypot(x, y)) + " " + std::to_string(std::atan2(y, x) * 180 / M_PI);
        moves.push_back(b == 2   ? "list " + std::to_string(i + 1) + " " + polar
                        : b == 3 ? "list " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z)
                                 : "list " + polar);
      }
      const std::vector<double> g = offline_gains(boxes[b], moves, std::vector<double>(sources.size(), 1.0));
      for (std::size_t k = 0; k < g.size(); ++k) want[k] += g[k];
    }
    expect_near(want, 1e-4, what);
  };
  auto moved_to = [&](int box, int source, double x, double y) {
    json at;
    EXPECT_TRUE(eventually([&] {
      at = state()["boxes"][box - 1]["sources"][source - 1];
      return at.is_array() && std::hypot(at[0].get<double>() - x, at[1].get<double>() - y) < 0.03;
    })) << "box " << box << " source " << source << " at " << at.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the drag's last change
  };
  // Every source of the ring of four, starting on one spot, by a finger.
  const double targets[4][2] = {{0.6, 0.55}, {-0.6, 0.55}, {-0.55, -0.6}, {0.55, -0.6}};
  for (int s = 1; s <= 4; ++s) {
    drag_to(browser, "touch", 3, s, targets[s - 1][0], targets[s - 1][1]);
    moved_to(3, s, targets[s - 1][0], targets[s - 1][1]);
    expect_law("poly.halmo~ source " + std::to_string(s));
  }
  drag_to(browser, "mouse", 2, 1, -0.7, 0.3);
  moved_to(2, 1, -0.7, 0.3);
  drag_to(browser, "touch", 4, 1, 0.4, -0.3);
  moved_to(4, 1, 0.4, -0.3);
  // The cube's height: its slider dragged three quarters up.
  const std::string slider = "document.querySelector('#box-4 input[name=\"height\"]')";
  browser.eval(slider + ".scrollIntoView({block: 'center'});");
  const json track = browser.eval("const b = " + slider + ".getBoundingClientRect(); return [b.left, b.right, (b.top + b.bottom) / 2];");
  ASSERT_TRUE(track.is_array());
  const double left = track[0], right = track[1], middle = track[2];
  browser.call({{"drag", {{"pointer", "touch"}, {"path", {{(left + right) / 2, middle}, {left + 0.7 * (right - left), middle},
                                                         {left + 0.875 * (right - left), middle}}}}}});
  json z;
  EXPECT_TRUE(eventually([&] {
    z = state()["boxes"][3]["sources"][0][2];
    return z.is_number() && z.get<double>() > 0.5;
  })) << z.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  expect_law("every box moved");
}

}  // namespace
}  // namespace norvakit::cli_test
