// The programs that the tests start (servers, hosts, tools, norvakit itself):
// one argv, where it runs (a folder, a network namespace, more environment),
// where its standard streams go, and its pid; stopped or waited for by pid.
#pragma once

#include <sys/types.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace norvakit::child {

namespace fs = std::filesystem;

// Where a standard stream goes: a file (emptied, or appended to), or a
// descriptor of the test's own. A relative file is in the child's folder;
// standard output and error naming the same file share one open file.
struct Sink {
  Sink() = default;  // /dev/null
  Sink(fs::path file, bool append = false) : file(std::move(file)), append(append) {}
  Sink(const char* file) : file(file) {}
  Sink(const std::string& file) : file(file) {}
  static Sink descriptor(int fd) {
    Sink s;
    s.fd = fd;
    return s;
  }

  fs::path file = "/dev/null";
  int fd = -1;  // used when not -1
  bool append = false;
};

struct Options {
  std::vector<std::string> argv;  // a name without a slash is looked up on PATH
  fs::path dir;                   // where it runs; empty: where the test does
  std::vector<std::pair<std::string, std::string>> env;  // added to the test's own
  std::string netns;              // a namespace of `ip netns`; empty: the test's
  int in = -1;                    // standard input; -1: /dev/null
  Sink out, err;
  // Runs in the child just before the program (false: exit 126).
  bool (*before)() = nullptr;
};

// Starts the program; its pid (-1 if no child could be made), once the
// program runs or the child has failed. The child gets SIGTERM when the
// thread that started it ends (a crashed test leaves no server behind). It
// exits 126 when it cannot be set up as asked, 127 when the program cannot
// run.
pid_t start(const Options& options);

// Waits for `pid` at most `seconds` (below 0: without end): its exit code,
// or 128 + signal; -1 if it still runs.
int wait(pid_t pid, double seconds = -1);

// Sends `sig`, then SIGKILL if it lingers past `seconds` (a jackd killed so
// keeps its entry in JACK's small table of servers): as wait() says.
int stop(pid_t pid, int sig = SIGTERM, double seconds = 10);

// Starts the program and waits for its end: its exit code, as wait() says.
int run(const Options& options);

// Enters network namespace `ns` on the calling thread.
bool enter_netns(const std::string& ns);

}  // namespace norvakit::child
