#include "live/scene.h"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace norvakit::live {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kKeys[] = {"aed", "gain", "mute", "name"};
// Queries sent in one second: below what a renderer answers, with room
// for a controller's own.
constexpr std::size_t kPerSecond = Bounds::kQueriesPerSecond * 4 / 5;

bool parse_peer(const std::string& text, sockaddr_in* to, std::string* error) {
  const std::size_t colon = text.rfind(':');
  const std::string host = text.substr(0, colon == std::string::npos ? 0 : colon);
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  const long p = digits ? std::stol(port) : 0;
  *to = sockaddr_in{};
  to->sin_family = AF_INET;
  to->sin_port = htons(uint16_t(p));
  if (p < 1 || p > 65535 || inet_pton(AF_INET, host.c_str(), &to->sin_addr) != 1) {
    *error = "--scene-from " + text + ": expected HOST:PORT with HOST an IPv4 address, e.g. 169.254.0.2:4001";
    return false;
  }
  return true;
}

void send_query(int fd, const sockaddr_in& to, const std::string& path) {
  lo_message m = lo_message_new();
  std::size_t size = 0;
  void* data = lo_message_serialise(m, path.c_str(), nullptr, &size);
  if (data) sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  free(data);
  lo_message_free(m);
}

// The answers waiting in `fd` from `peer`, submitted; how many.
int take_answers(int fd, const sockaddr_in& peer, Control& control) {
  std::vector<unsigned char> data(65536);
  std::vector<OscMessage> messages;
  int taken = 0;
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(fd, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return taken;
    if (from.sin_addr.s_addr != peer.sin_addr.s_addr) continue;
    messages.clear();
    parse_packet(data.data(), std::size_t(n), &messages, Bounds::kPerPacket);
    for (OscMessage& m : messages)
      if (!m.args.empty() && m.path.rfind("/adm/obj/", 0) == 0) {
        m.timetag = 1;
        control.submit(std::move(m), from);
        ++taken;
      }
  }
}

}  // namespace

bool ask_scene(const std::string& peer, const std::string& local, int reply_port, Control& control, int* missing,
               std::string* error) {
  sockaddr_in to{};
  if (!parse_peer(peer, &to, error)) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(reply_port));
  inet_pton(AF_INET, local.c_str(), &at.sin_addr);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    *error = "--scene-from " + peer + ": cannot take the answers on " + local + ":" + std::to_string(reply_port) +
             " (--reply-port): " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  std::vector<std::string> queries;
  for (int n = 1; n <= control.objects(); ++n)
    for (const char* key : kKeys) queries.push_back("/adm/obj/" + std::to_string(n) + "/" + key);
  std::size_t sent = 0, answered = 0;
  auto next_round = Clock::now(), last_sent = Clock::now();
  while (answered < queries.size()) {
    const auto now = Clock::now();
    if (sent < queries.size() && now >= next_round) {
      for (std::size_t k = 0; k < kPerSecond && sent < queries.size(); ++k) send_query(fd, to, queries[sent++]);
      next_round = now + std::chrono::seconds(1);
      last_sent = now;
    }
    if (sent == queries.size() && now > last_sent + std::chrono::seconds(1)) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) answered += std::size_t(take_answers(fd, to, control));
  }
  close(fd);
  *missing = answered < queries.size() ? int(queries.size() - answered) : 0;
  return true;
}

}  // namespace norvakit::live
