#include "live/page.h"

#include "live/change.h"
#include "embedded/loader/loader.h"
#include "live/meters.h"
#include "live/page/door.h"
#include "live/terminal.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace norvakit::live {

// The page's files, embedded at build time (page_assets.cpp, generated).
struct PageAsset {
  const char* path;
  const char* type;
  const unsigned char* data;
  std::size_t size;
};
extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr auto kDisplayPeriod = std::chrono::milliseconds(50);
// Each open page holds one of the door's workers for its event stream;
// the rest serve files and changes.
constexpr int kMostStreams = 6;           // open pages at once
constexpr std::size_t kMostQueued = 256;  // changes waiting for the message thread
constexpr std::size_t kMostBody = 1024;
constexpr int kWriteWaitMs = 5000;  // for a reader to take the next bytes of an answer
// Requests per sender: two pages on one machine, each dragging at 120 Hz
// with its event stream and files, stay well inside.
constexpr double kBurst = 600, kPerSecond = 600;

// Refusals by status, each said once and counted.
struct Refusal {
  int status;
  const char* what;
};
constexpr Refusal kRefusals[] = {
    {400, "malformed requests"},
    {401, "requests without the access token"},
    {403, "requests from another site"},
    {408, "connections that brought no whole request in time, or were closed to make room"},
    {411, "requests with a body of no stated length"},
    {413, "requests too large"},
    {421, "requests for another host"},
    {429, "requests beyond the rate"},
    {431, "requests with too many or too long header lines"},
    {503, "requests while busy"},
};
constexpr std::size_t kRefusalKinds = std::size(kRefusals);

// "1 request too large" for "requests too large": each refusal's first
// word is its noun.
std::string singular(std::string_view many) {
  const std::size_t space = many.find(' ');
  std::string one(many);
  if (space != std::string::npos && space > 0 && many[space - 1] == 's') one.erase(space - 1, 1);
  return "1 " + one;
}

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += std::size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) t += hex[b >> 4], t += hex[b & 15];
  return t;
}

// Compares without stopping at the first difference.
bool same_secret(const std::string& a, const std::string& b) {
  unsigned char d = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string address_text(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

// The HTTP library's view of a request that the door read whole: only its
// bytes can be read, and answers go out with a bounded wait for the
// reader.
class HandedRequest final : public httplib::Stream {
 public:
  explicit HandedRequest(const DoorRequest& r) : r_(r) {}
  bool is_readable() const override { return at_ < r_.bytes.size(); }
  bool is_writable() const override {
    pollfd p{r_.fd, POLLOUT, 0};
    return poll(&p, 1, kWriteWaitMs) > 0 && !(p.revents & (POLLERR | POLLHUP));
  }
  ssize_t read(char* to, std::size_t size) override {
    const std::size_t n = std::min(size, r_.bytes.size() - at_);
    std::copy_n(r_.bytes.data() + at_, n, to);
    at_ += n;
    return ssize_t(n);
  }
  ssize_t write(const char* from, std::size_t size) override {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = send(r_.fd, from + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += std::size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) {
        continue;
      } else {
        return -1;
      }
    }
    return ssize_t(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = address_text(r_.peer);
    port = ntohs(r_.peer.sin_port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(r_.fd, reinterpret_cast<sockaddr*>(&at), &length);
    ip = address_text(at);
    port = ntohs(at.sin_port);
  }
  socket_t socket() const override { return r_.fd; }

 private:
  const DoorRequest& r_;
  std::size_t at_ = 0;
};

// The library's routing and answers, for requests that the door hands on;
// it never listens itself.
class PageServer : public httplib::Server {
 public:
  void serve(const DoorRequest& r) {
    HandedRequest stream(r);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }
  // Event streams run while the server counts as listening.
  void set_serving(bool serving) { svr_sock_ = serving ? 0 : INVALID_SOCKET; }
};

char coordinate_letter(int coordinates) { return coordinates == 0 ? 'p' : coordinates == 2 ? 's' : 'c'; }

}  // namespace

struct Page::Shared {
  explicit Shared(Terminal& t) : terminal(t) {}
  Terminal& terminal;
  PageServer server;
  Door door;
  std::string token, address;
  int port = 0;
  // Fixed at start: what a change may name.
  std::vector<int> sources;  // per box; 0 for a single-source box
  // From the message thread to the event streams.
  std::mutex mutex;
  std::condition_variable changed;
  std::string state, meters;
  long long state_version = 0, meters_version = 0;
  bool closing = false;
  int streams = 0;
  Clock::time_point next_tick{};  // the message thread's
  std::deque<OscMessage> queue;  // accepted changes
  // Per sender's address: a token bucket.
  struct Bucket {
    double tokens = kBurst;
    Clock::time_point at = Clock::now();
  };
  std::mutex rate_mutex;
  std::map<std::string, Bucket> buckets;
  std::array<std::atomic<long long>, kRefusalKinds> refused{};

  bool within_rate(const std::string& who) {
    std::lock_guard<std::mutex> lock(rate_mutex);
    if (buckets.size() > 1024) buckets.clear();
    Bucket& b = buckets[who];
    const Clock::time_point now = Clock::now();
    b.tokens = std::min(kBurst, b.tokens + kPerSecond * std::chrono::duration<double>(now - b.at).count());
    b.at = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

  // Host must name this server by an address or as localhost, so that a
  // name that an attacker's DNS points here (rebinding) is refused.
  bool host_allowed(const std::string& host) const {
    const std::size_t colon = host.rfind(':');
    const std::string name = colon == std::string::npos ? host : host.substr(0, colon);
    const std::string at = colon == std::string::npos ? "80" : host.substr(colon + 1);
    if (at != std::to_string(port)) return false;
    return name == "localhost" || name == "[::1]" || is_ipv4(name);
  }

  // Pre-routing: every request, before any handler sees it.
  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](int status, const std::string& why) {
      res.status = status;
      res.set_content(why + "\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!within_rate(req.remote_addr)) return refuse(429, "too many requests");
    const std::string host = req.get_header_value("Host");
    if (!host_allowed(host)) return refuse(421, "Host \"" + printable(host) + "\" is not this server");
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host)
      return refuse(403, "Origin " + printable(req.get_header_value("Origin")) + " is another site");
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") return refuse(403, "a request from another site");
    if (req.path.rfind("/api/", 0) == 0) {
      const std::string given =
          req.has_header("X-Norvakit-Token") ? req.get_header_value("X-Norvakit-Token") : req.get_param_value("token");
      if (!same_secret(given, token)) return refuse(401, "no access token, or not this run's");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Every refusal: counted, and said once per kind. `request`: what the
  // sender asked for, as it sent it.
  void count(int status, std::string why, const std::string& request, const std::string& from) {
    for (std::size_t i = 0; i < kRefusalKinds; ++i) {
      if (kRefusals[i].status != status || refused[i].fetch_add(1) != 0) continue;
      while (!why.empty() && why.back() == '\n') why.pop_back();
      terminal.say("norvakit: page: " + (request.empty() ? std::string("a connection") : printable(request)) +
                   " from " + from + " refused: " + why + " (further " + kRefusals[i].what +
                   " are counted and said at the end)");
    }
  }

  // POST /api/position {"box": B, "source": S, "position": [a, b, c?]}: the
  // box's own list message (change.h), queued for the message thread.
  void position(const httplib::Request& req, httplib::Response& res) {
    auto bad = [&](const std::string& why) {
      res.status = 400;
      res.set_content(why + "\n", "text/plain");
    };
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return bad("a change is a JSON body (application/json)");
    OscMessage m;
    std::string why;
    if (!parse_change(req.body, sources, &m, &why)) return bad(why);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queue.size() >= kMostQueued) {
        res.status = 503;
        res.set_content("too many changes waiting\n", "text/plain");
        return;
      }
      queue.push_back(std::move(m));
    }
    res.status = 204;
  }

  // GET /api/events: the state at once, then each change of it and the
  // meters at display rate, as server-sent events.
  void events(const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (streams >= kMostStreams) {
        res.status = 503;
        res.set_content("too many pages open\n", "text/plain");
        return;
      }
      ++streams;
    }
    auto seen = std::make_shared<std::array<long long, 2>>(std::array<long long, 2>{0, 0});
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(1), [&] {
              return closing || state_version != (*seen)[0] || meters_version != (*seen)[1];
            });
            if (closing) return false;
            if (state_version != (*seen)[0]) out += "event: state\ndata: " + state + "\n\n";
            if (meters_version != (*seen)[1]) out += "event: meters\ndata: " + meters + "\n\n";
            *seen = {state_version, meters_version};
          }
          if (out.empty()) out = ": idle\n\n";  // finds a page that has gone
          return sink.write(out.data(), out.size());
        },
        [this](bool) {
          std::lock_guard<std::mutex> lock(mutex);
          --streams;
        });
  }
};

Page::Page(Engine& engine, Terminal& terminal) : engine_(engine), shared_(std::make_unique<Shared>(terminal)) {}

Page::~Page() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->changed.notify_all();
  shared_->server.set_serving(false);
  shared_->door.stop();
}

bool Page::start(const std::string& address, int port, std::string* error) {
  Shared& s = *shared_;
  if (!is_ipv4(address)) {
    *error = "--http-listen " + address + ": not an IPv4 address";
    return false;
  }
  s.address = address;
  s.token = random_token();
  for (const Box& b : engine_.boxes()) s.sources.push_back(b.many_sources() ? b.source_count : 0);

  if (!s.door.open(address, port, error)) {
    *error = "cannot serve the page on " + address + ":" + std::to_string(port) + " (" + *error + ")";
    return false;
  }
  s.port = s.door.port();
  httplib::Server& http = s.server;
  http.set_payload_max_length(kMostBody);
  http.set_default_headers({{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"}});
  http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) { return s.check(req, res); });
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [&s](const httplib::Request& req, httplib::Response& res) {
        s.count(res.status, res.body, req.method + " " + req.path, req.remote_addr);
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  for (std::size_t i = 0; i < kPageAssetCount; ++i) {
    const PageAsset& a = kPageAssets[i];
    const std::string path = std::string(a.path) == "index.html" ? "/" : "/" + std::string(a.path);
    http.Get(path, [&a](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
    });
  }
  http.Get("/api/events", [&s](const httplib::Request& req, httplib::Response& res) { s.events(req, res); });
  http.Get("/api/state", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s.mutex);
    res.set_content(s.state, "application/json");
  });
  http.Post("/api/position", [&s](const httplib::Request& req, httplib::Response& res) { s.position(req, res); });

  tick();  // the first state, before any page asks
  s.server.set_serving(true);
  s.door.start([&s](const DoorRequest& r) { s.server.serve(r); },
               [&s](int status, const std::string& why, const std::string& request, const sockaddr_in& peer) {
                 s.count(status, why, request, address_text(peer));
               });
  return true;
}

std::string Page::url() const {
  const std::string host = shared_->address == "0.0.0.0" ? "127.0.0.1" : shared_->address;
  return "http://" + host + ":" + std::to_string(shared_->port) + "/#token=" + shared_->token;
}

void Page::deliver(Control& control) {
  std::deque<OscMessage> taken;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    taken.swap(shared_->queue);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (OscMessage& m : taken) control.submit(std::move(m), from);
}

void Page::tick() {
  const Clock::time_point now = Clock::now();
  if (now < shared_->next_tick) return;
  shared_->next_tick = now + kDisplayPeriod;

  json boxes = json::array();
  std::size_t first_outlet = 0;
  {
    std::lock_guard<std::mutex> lock(engine_.objects());
    for (std::size_t i = 0; i < engine_.boxes().size(); ++i) {
      Box& b = engine_.boxes()[i];
      json j = {{"box", i + 1},
                {"text", b.text},
                {"class", b.class_name},
                {"first_outlet", first_outlet},
                {"outlets", b.outputs.size()}};
      // Each meter's outlet, from 1: with --outlets a box has ports for a
      // part of its outlets only.
      j["ports"] = json::array();
      for (int n : b.outlet_numbers) j["ports"].push_back(n + 1);
      first_outlet += b.outputs.size();
      if (const std::optional<embedded::Inspection> view = embedded::inspect(*b.object)) {
        j["coordinates"] = std::string(1, coordinate_letter(view->coordinates));
        j["disc"] = view->disc_radius;
        j["speakers"] = json::array();
        for (const auto& p : view->speakers) j["speakers"].push_back({p.x, p.y, p.z});
        j["sources"] = json::array();
        for (const auto& p : view->sources) j["sources"].push_back({p.x, p.y, p.z});
      }
      boxes.push_back(std::move(j));
    }
  }
  // A box text is the command line's bytes: what is not UTF-8 is shown as
  // U+FFFD rather than refused.
  std::string state = json{{"boxes", boxes}}.dump(-1, ' ', false, json::error_handler_t::replace);

  json peaks = json::array();
  Meters& meters = engine_.meters();
  for (std::size_t k = 0; k < meters.size(); ++k) peaks.push_back(meters.take(k));
  const std::string levels =
      json{{"peaks", peaks}, {"load", jack_cpu_load(engine_.client())}, {"xruns", engine_.timing().xruns}}.dump();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (state != shared_->state) {
      shared_->state = std::move(state);
      ++shared_->state_version;
    }
    shared_->meters = levels;
    ++shared_->meters_version;
  }
  shared_->changed.notify_all();
}

std::vector<std::string> Page::summary() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kRefusalKinds; ++i)
    if (const long long n = shared_->refused[i].load())
      lines.push_back("page: " + (n == 1 ? singular(kRefusals[i].what) : std::to_string(n) + " " + kRefusals[i].what));
  return lines;
}

}  // namespace norvakit::live
