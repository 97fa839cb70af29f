// The control page's door: a listening socket of its own where every
// connection must bring one whole HTTP request, within bounds and a
// deadline, before a worker sees it. The HTTP library then reads only
// those bytes. A connection that trickles, idles or sends without end
// costs a slot in one poll loop and a few kB, never a worker; the page's
// own user is still answered.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norvakit::live {

struct DoorLimits {
  std::size_t header_bytes = 8192;  // the request line and the header lines
  std::size_t header_lines = 64;
  std::size_t body_bytes = 1024;    // by Content-Length; Transfer-Encoding is refused
  std::chrono::milliseconds deadline{5000};  // from the connection to the whole request
  // Connections whose request is not whole yet: past these, the oldest
  // one (of that address, or of all) is closed to make room.
  std::size_t waiting_per_address = 8;
  std::size_t waiting = 256;
  std::size_t workers = 16;  // requests served at once (an open page holds one)
  std::size_t queued = 64;   // whole requests waiting for a worker
};

// What a connection's first bytes make: not yet a whole request (read on),
// a whole one (its first `length` bytes; what follows is not read), or a
// refusal with its status and reason. Pure, on everything read so far: a
// decision, once made, stays the same whatever bytes come after.
struct Framing {
  enum Kind { More, Whole, Refused } kind = More;
  std::size_t length = 0;
  int status = 0;
  std::string why;
};
Framing frame_request(std::string_view bytes, const DoorLimits& limits);

// A whole request: its bytes, nothing after them, and who sent it. The
// connection (non-blocking) is the server's to answer; the door closes it
// after.
struct DoorRequest {
  int fd = -1;
  std::string bytes;
  sockaddr_in peer{};
};

class Door {
 public:
  // On a worker thread: answers one request.
  using Serve = std::function<void(const DoorRequest&)>;
  // On the door's thread: a request refused (the status and the reason
  // that its answer gave) or a connection closed unanswered (408).
  using Refused = std::function<void(int status, const std::string& why, const std::string& request_line,
                                     const sockaddr_in& peer)>;

  explicit Door(DoorLimits limits = {});
  ~Door();  // stop()
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // Binds and listens on an IPv4 address (port 0: any free one). False
  // with the system's reason.
  bool open(const std::string& address, int port, std::string* error);
  int port() const { return port_; }
  // Starts the door's thread and the workers.
  void start(Serve serve, Refused refused);
  // Stops taking connections, closes those waiting and joins every thread
  // (a worker ends when its request does).
  void stop();

 private:
  struct Waiting;
  void run();
  void accept_all(std::vector<Waiting>& waiting);
  // Reads what `w` brought; true when it is done with (handed on, refused
  // or gone).
  bool read_from(Waiting& w);
  void refuse(Waiting& w, int status, const std::string& why);
  void hand_on(Waiting& w);
  void work();

  DoorLimits limits_;
  int listener_ = -1, wake_[2] = {-1, -1};
  int port_ = 0;
  Serve serve_;
  Refused refused_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<DoorRequest> queue_;
  bool stopping_ = false;
  // Refused connections, closed after a moment so that the answer is read
  // before the close resets the connection.
  struct Closing {
    int fd;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<Closing> closing_;
};

}  // namespace norvakit::live
