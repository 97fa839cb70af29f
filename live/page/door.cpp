#include "live/page/door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvakit::live {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostClosing = 64;  // refused connections lingering at once
constexpr auto kLinger = std::chrono::milliseconds(500);

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

struct Door::Waiting {
  int fd = -1;
  sockaddr_in peer{};
  Clock::time_point since;
  std::string bytes;  // at most the largest whole request and a byte
};

Door::Door(DoorLimits limits) : limits_(limits) {}

Door::~Door() { stop(); }

bool Door::open(const std::string& address, int port, std::string* error) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
    *error = address + ": not an IPv4 address";
    return false;
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // Not SO_REUSEPORT: a second process could then take the same port and
  // half of the page's connections.
  if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 64) != 0) {
    *error = std::strerror(errno);
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return false;
  }
  socklen_t length = sizeof at;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
  port_ = ntohs(at.sin_port);
  return pipe2(wake_, O_NONBLOCK | O_CLOEXEC) == 0 || (*error = std::strerror(errno), false);
}

void Door::start(Serve serve, Refused refused) {
  serve_ = std::move(serve);
  refused_ = std::move(refused);
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
  thread_ = std::thread([this] { run(); });
}

void Door::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {}
  if (thread_.joinable()) thread_.join();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  for (const DoorRequest& r : queue_) close(r.fd);
  queue_.clear();
  for (const Closing& c : closing_) close(c.fd);
  closing_.clear();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]})
    if (*fd >= 0) close(*fd), *fd = -1;
}

void Door::run() {
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    const Clock::time_point now = Clock::now();
    // Past the deadline: answered 408 and closed.
    for (std::size_t i = 0; i < waiting.size();) {
      if (now - waiting[i].since < limits_.deadline) {
        ++i;
        continue;
      }
      refuse(waiting[i], 408, "the request did not come whole within " +
                                  std::to_string(limits_.deadline.count() / 1000) + " s");
      waiting.erase(waiting.begin() + long(i));
    }
    while (!closing_.empty() && (closing_.front().until <= now || closing_.size() > kMostClosing)) {
      close(closing_.front().fd);
      closing_.pop_front();
    }
    polled.assign({{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    for (const Waiting& w : waiting) polled.push_back({w.fd, POLLIN, 0});
    for (const Closing& c : closing_) polled.push_back({c.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), 100) < 0 && errno != EINTR) break;
    // Refused ones: what they still send is read and dropped, a little a
    // round, so that a fast sender cannot keep the loop to itself.
    for (std::size_t i = 0; i < closing_.size(); ++i)
      if (polled[2 + waiting.size() + i].revents) {
        char sink[4096];
        for (int k = 0; k < 16 && recv(closing_[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++k) {}
      }
    std::vector<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (!polled[2 + i].revents || !read_from(waiting[i])) still.push_back(std::move(waiting[i]));
    waiting.swap(still);
    if (polled[0].revents) accept_all(waiting);
    if (polled[1].revents) {
      char drain[16];
      while (read(wake_[0], drain, sizeof drain) > 0) {}
    }
  }
  for (const Waiting& w : waiting) close(w.fd);
}

void Door::accept_all(std::vector<Waiting>& waiting) {
  // A round's share: the connections already waiting are read in between.
  for (int round = 0; round < 64; ++round) {
    Waiting w;
    socklen_t length = sizeof w.peer;
    w.fd = accept4(listener_, reinterpret_cast<sockaddr*>(&w.peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (w.fd < 0) {
      // Out of descriptors: the oldest waiting connection makes room.
      if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
        refuse(waiting.front(), 408, "closed unanswered to make room: too many connections were waiting");
        waiting.erase(waiting.begin());
        continue;
      }
      return;
    }
    w.since = Clock::now();
    // The newest connection always gets in, so that the page's own user,
    // whose request comes whole at once, is answered however many a
    // sender holds open; the oldest that has not sent a whole request yet
    // makes room.
    std::size_t from_there = 0;
    for (const Waiting& o : waiting) from_there += o.peer.sin_addr.s_addr == w.peer.sin_addr.s_addr;
    auto oldest = waiting.end();
    if (from_there >= limits_.waiting_per_address) {
      oldest = std::find_if(waiting.begin(), waiting.end(),
                            [&](const Waiting& o) { return o.peer.sin_addr.s_addr == w.peer.sin_addr.s_addr; });
    } else if (waiting.size() >= limits_.waiting) {
      oldest = waiting.begin();
    }
    if (oldest != waiting.end()) {
      refuse(*oldest, 408, "closed unanswered to make room: " + std::to_string(limits_.waiting_per_address) +
                               " connections from one address were waiting");
      waiting.erase(oldest);
    }
    waiting.push_back(std::move(w));
  }
}

Framing frame_request(std::string_view bytes, const DoorLimits& limits) {
  Framing f;
  auto refused = [&](int status, std::string why) {
    f.kind = Framing::Refused;
    f.status = status;
    f.why = std::move(why);
    return f;
  };
  const std::size_t end = bytes.find("\r\n\r\n");
  // Each line's newline, the last header line's too; never more than the
  // headers may be, so that the count costs the same however they come.
  const std::string_view head = bytes.substr(0, std::min(end == std::string_view::npos ? bytes.size() : end + 2,
                                                         limits.header_bytes + 1));
  if (std::size_t(std::count(head.begin(), head.end(), '\n')) > limits.header_lines)
    return refused(431, "more than " + std::to_string(limits.header_lines) + " header lines");
  if ((end == std::string_view::npos ? bytes.size() : end + 4) > limits.header_bytes)
    return refused(431, "header lines of more than " + std::to_string(limits.header_bytes) + " bytes");
  if (end == std::string_view::npos) return f;
  // The body's length, which only Content-Length may give.
  std::string length;
  for (std::size_t at = bytes.find("\r\n") + 2; at < end;) {
    const std::size_t eol = bytes.find("\r\n", at);
    const std::string line(bytes.substr(at, eol - at));
    at = eol + 2;
    const std::size_t colon = line.find(':');
    const std::string name = lower(trimmed(line.substr(0, colon)));
    const std::string value = colon == std::string::npos ? "" : trimmed(line.substr(colon + 1));
    if (name == "transfer-encoding")
      return refused(411, "a body must come with its Content-Length (Transfer-Encoding is not taken)");
    if (name != "content-length") continue;
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos ||
        (!length.empty() && length != value))
      return refused(400, "a Content-Length that is not one number");
    length = value;
  }
  const std::size_t body = length.empty() ? 0 : std::stoul(length);
  if (body > limits.body_bytes)
    return refused(413, "a body of " + std::to_string(body) + " bytes; the page takes at most " +
                            std::to_string(limits.body_bytes));
  if (bytes.size() < end + 4 + body) return f;
  f.kind = Framing::Whole;
  f.length = end + 4 + body;
  return f;
}

bool Door::read_from(Waiting& w) {
  char data[4096];
  for (;;) {
    // Never more than the largest whole request, plus one byte to see that
    // the headers are too long.
    const std::size_t most = limits_.header_bytes + limits_.body_bytes + 1 - w.bytes.size();
    const ssize_t n = recv(w.fd, data, std::min(sizeof data, most), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {  // gone before its request was whole
      close(w.fd);
      return true;
    }
    w.bytes.append(data, std::size_t(n));
    const Framing f = frame_request(w.bytes, limits_);
    if (f.kind == Framing::Refused) return refuse(w, f.status, f.why), true;
    if (f.kind == Framing::Whole) {
      w.bytes.resize(f.length);
      hand_on(w);
      return true;
    }
  }
}

void Door::refuse(Waiting& w, int status, const std::string& why) {
  const std::string body = why + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
  if (send(w.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {}
  shutdown(w.fd, SHUT_WR);
  closing_.push_back({w.fd, Clock::now() + kLinger});
  // "METHOD PATH", as the HTTP library's refusals name a request.
  std::string line = w.bytes.substr(0, std::min<std::size_t>(w.bytes.find("\r\n"), 200));
  if (const std::size_t version = line.rfind(" HTTP/"); version != std::string::npos) line.resize(version);
  if (refused_) refused_(status, why, line, w.peer);
}

void Door::hand_on(Waiting& w) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() < limits_.queued) {
      queue_.push_back(DoorRequest{w.fd, std::move(w.bytes), w.peer});
      ready_.notify_one();
      return;
    }
  }
  refuse(w, 503, "the page is busy; try again");
}

void Door::work() {
  for (;;) {
    DoorRequest r;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      r = std::move(queue_.front());
      queue_.pop_front();
    }
    serve_(r);
    // The answer is sent: what the sender still sends is not read, and the
    // close cannot reset the connection before the answer is read.
    shutdown(r.fd, SHUT_WR);
    close(r.fd);
  }
}

}  // namespace norvakit::live
