#include "tests/support/child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace norvakit::child {

namespace {

using Clock = std::chrono::steady_clock;

std::string netns_file(const std::string& ns) { return "/run/netns/" + ns; }

// The calling thread into the namespace that `file` names. Safe between
// fork and exec.
bool enter(const char* file) {
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The test's environment with `more` set over it, as "KEY=VALUE".
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& more) {
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : more) replaced = replaced || k == key;
    if (!replaced) all.push_back(entry);
  }
  for (const auto& [k, v] : more) all.push_back(k + "=" + v);
  return all;
}

// What execve runs for `name`: a name with a slash as it stands (relative to
// the child's folder), else the first executable file of that name on `path`.
std::string resolve(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : env)
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t colon = std::min(path.find(':', from), path.size());
    const std::string dir = colon == from ? "." : path.substr(from, colon - from);
    const std::string candidate = dir + "/" + name;
    struct stat s;
    if (stat(candidate.c_str(), &s) == 0 && S_ISREG(s.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    from = colon + 1;
  }
  return name;  // execve fails: 127
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// The descriptor of `sink`, opened in the child; -1 on failure.
int open_sink(const Sink& sink, const char* file) {
  if (sink.fd >= 0) return sink.fd;
  return open(file, O_WRONLY | O_CREAT | O_CLOEXEC | (sink.append ? O_APPEND : O_TRUNC), 0644);
}

// `fd` moved above the standard streams (closed at exec), so that putting
// one stream in place cannot overwrite another's source.
int lift(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

bool enter_netns(const std::string& ns) { return enter(netns_file(ns).c_str()); }

pid_t start(const Options& o) {
  // Everything the child needs is made here: between fork and exec in a
  // program with threads (JACK's), only async-signal-safe calls are sound.
  const std::vector<std::string> env = environment(o.env);
  const std::string program = o.argv.empty() ? std::string() : resolve(o.argv[0], env);
  const std::vector<char*> argv = pointers(o.argv), envp = pointers(env);
  const std::string dir = o.dir.string(), ns = o.netns.empty() ? "" : netns_file(o.netns);
  const std::string out = o.out.file.string(), err = o.err.file.string();
  const bool shared = o.out.fd < 0 && o.err.fd < 0 && out == err;
  // The parent waits until the child has exec'd or failed (the pipe's end
  // closes either way), so the thread that starts it cannot end unseen
  // before the child asks for its signal.
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) {
    close(started[1]);
    char c;
    ssize_t n;
    do n = read(started[0], &c, 1);
    while (n < 0 && errno == EINTR);
    close(started[0]);
    return pid;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(126);  // the whole test ended meanwhile
  if (!ns.empty() && !enter(ns.c_str())) _exit(126);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  const int in = lift(o.in >= 0 ? o.in : open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int to_out = lift(open_sink(o.out, out.c_str()));
  const int to_err = shared ? to_out : lift(open_sink(o.err, err.c_str()));
  if (in < 0 || to_out < 0 || to_err < 0) _exit(126);
  if (dup2(in, 0) < 0 || dup2(to_out, 1) < 0 || dup2(to_err, 2) < 0) _exit(126);
  if (o.before && !o.before()) _exit(126);
  if (program.empty()) _exit(127);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

int wait(pid_t pid, double seconds) {
  if (pid <= 0) return -1;
  int status = 0;
  const auto until = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  for (;;) {
    const pid_t got = waitpid(pid, &status, seconds < 0 ? 0 : WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return -1;  // not a child of ours, or reaped already
    if (got == 0 && Clock::now() > until) return -1;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int stop(pid_t pid, int sig, double seconds) {
  if (pid <= 0) return -1;
  // One that has ended is only reaped: its pid may be another's by now.
  int status = 0;
  const pid_t ended = waitpid(pid, &status, WNOHANG);
  if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (ended < 0) return -1;
  kill(pid, sig);
  const int code = wait(pid, seconds);
  if (code >= 0) return code;
  kill(pid, SIGKILL);
  return wait(pid);
}

int run(const Options& options) { return wait(start(options)); }

}  // namespace norvakit::child
