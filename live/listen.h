// Where norvakit live takes OSC: one unicast address, or a multicast group
// joined on one interface beside that interface's own address (so that
// peers and queries can still reach this machine alone).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

namespace norvakit::live {

class Listen {
 public:
  Listen() = default;
  ~Listen();
  Listen(const Listen&) = delete;
  Listen& operator=(const Listen&) = delete;

  // `address`: an IPv4 address to bind, or a multicast group (224.0.0.0/4)
  // to join on `interface` (a name; empty: the interface that the route to
  // the group uses). `port` 0: any free one, the same for both sockets.
  // False with the reason: a bad address, an interface that is unknown or
  // has no IPv4 address, no route to the group, a port in use.
  bool open(const std::string& address, const std::string& interface, int port, std::string* error);

  // The sockets to poll, unicast first.
  const std::vector<int>& sockets() const { return fds_; }
  // One datagram from socket `fd` into `data`, without waiting: its size
  // (-1: none waiting), its sender, and the seconds since the kernel took
  // it in (so that a busy thread does not make it later).
  static long read(int fd, void* data, std::size_t size, sockaddr_in* from, double* age);
  int port() const { return port_; }
  // The address that peers reach this machine alone at.
  const std::string& unicast() const { return unicast_; }
  // "239.255.0.1:4001 (joined on eth0) and 169.254.0.2:4001", for the start line.
  std::string describe() const;

 private:
  bool bind_socket(const std::string& address, int port, bool shared, std::string* error);

  std::vector<int> fds_;
  int port_ = 0;
  std::string group_, interface_, unicast_;
};

}  // namespace norvakit::live
