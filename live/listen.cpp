#include "live/listen.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>

namespace norvakit::live {
namespace {

std::string text_of(in_addr a) {
  char s[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a, s, sizeof s);
  return s;
}

// The first IPv4 address of interface `name`, or of the interface that
// holds `address` when `name` is empty (then `name` is filled in).
bool find_interface(std::string* name, in_addr* address) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  bool found = false;
  for (ifaddrs* i = all; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (name->empty() ? a.s_addr == address->s_addr : *name == i->ifa_name) {
      *name = i->ifa_name, *address = a;
      found = true;
    }
  }
  freeifaddrs(all);
  return found;
}

// The source address that the route to `group` gives, as the kernel
// would choose it for a datagram sent there.
bool route_address(in_addr group, in_addr* address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr = group;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0;
  if (fd >= 0) close(fd);
  *address = local.sin_addr;
  return ok;
}

}  // namespace

Listen::~Listen() {
  for (int fd : fds_) close(fd);
}

bool Listen::bind_socket(const std::string& address, int port, bool shared, std::string* error) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) fds_.push_back(fd);
  const int one = 1;
  // Other receivers of the group on this machine may hold the same port.
  if (fd >= 0 && shared) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    *error = "cannot listen for OSC on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  port_ = ntohs(at.sin_port);
  return true;
}

bool Listen::open(const std::string& address, const std::string& interface, int port, std::string* error) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
    *error = "--listen " + address + ": not an IPv4 address";
    return false;
  }
  if (!IN_MULTICAST(ntohl(a.s_addr))) {
    if (!interface.empty()) {
      *error = "--listen-interface " + interface + ": only for a multicast group (--listen 224.0.0.0 to 239.255.255.255)";
      return false;
    }
    unicast_ = address;
    return bind_socket(address, port, false, error);
  }
  group_ = address;
  interface_ = interface;
  in_addr own{};
  if (interface.empty() && !route_address(a, &own)) {
    *error = "--listen " + address + ": no route to the group (add one, e.g. ip route add 224.0.0.0/4 dev IFACE, "
             "or name the interface with --listen-interface)";
    return false;
  }
  if (!find_interface(&interface_, &own)) {
    *error = interface.empty() ? "--listen " + address + ": the route to the group leaves by no interface of an "
                                                         "IPv4 address (name one with --listen-interface)"
                               : "--listen-interface " + interface + ": no such interface with an IPv4 address";
    return false;
  }
  unicast_ = text_of(own);
  if (!bind_socket(unicast_, port, false, error) || !bind_socket(group_, port_, true, error)) return false;
  const int fd = fds_.back();
  ip_mreqn join{};
  join.imr_multiaddr = a;
  join.imr_address = own;
  join.imr_ifindex = int(if_nametoindex(interface_.c_str()));
  const int off = 0;
  // Only this group's datagrams, whatever other sockets of the machine join.
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
    *error = "--listen " + address + ": cannot join the group on " + interface_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

long Listen::read(int fd, void* data, std::size_t size, sockaddr_in* from, double* age) {
  iovec io{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr m{};
  m.msg_name = from;
  m.msg_namelen = sizeof *from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
  *age = 0;
  for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec took{}, now{};
      std::memcpy(&took, CMSG_DATA(c), sizeof took);
      clock_gettime(CLOCK_REALTIME, &now);
      *age = std::max(0.0, double(now.tv_sec - took.tv_sec) + 1e-9 * double(now.tv_nsec - took.tv_nsec));
    }
  return long(n);
}

std::string Listen::describe() const {
  const std::string p = ":" + std::to_string(port_);
  if (group_.empty()) return unicast_ + p;
  return group_ + p + " (joined on " + interface_ + ") and " + unicast_ + p;
}

}  // namespace norvakit::live
