#include "live/live.h"

#include "live/control.h"
#include "live/engine.h"
#include "live/listen.h"
#include "live/page.h"
#include "live/player.h"
#include "live/recorder.h"
#include "live/scene.h"
#include "live/terminal.h"

#include <fcntl.h>
#include <jack/thread.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace norvakit::live {
namespace {

// The handler only stores this flag, since little else may be done inside a signal handler; the
// main loop reads it once a pass.
std::atomic<bool> stop_requested{false};
void on_signal(int) { stop_requested.store(true); }

// Datagrams read from each socket in one turn of the message loop, within
// half a period in all (a flood's large packets take longer to read than a
// controller's); the rest wait in the socket.
constexpr int kReadsPerTurn = 512;

// A descriptor 0, 1 or 2 closed at start would be the next one opened
// (libjack's server table, a recording), and the status lines would be
// written into it: each is opened on /dev/null first.
void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
}

// Waits until the block counter moves past `seen`, so that a batch lands
// at the start of a gap; bounded, for a server that has stopped calling.
void wait_for_block(const Engine& engine, long long seen) {
  // Running out of time is not reported: the caller goes on to open the gap, which excludes the
  // audio thread by itself, so only the timing within the period is lost.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (engine.blocks() == seen && std::chrono::steady_clock::now() < until && !engine.server_gone())
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// The message thread holds the gap between blocks, so ordinary work that
// preempts it there makes blocks late. With a real-time server it runs just
// below the audio thread; the writer and page threads stay ordinary (they
// were started before). False if the system refused.
bool follow_server_priority(jack_client_t* client, std::string* why) {
  // Without a real-time server there is no audio priority to follow, and leaving the thread as it
  // is counts as success.
  if (!jack_is_realtime(client)) return true;
  sched_param p{};
  // One below the audio thread, so this thread never preempts it: 10 gives 9, while 1 stays 1, the
  // lowest SCHED_FIFO priority on Linux.
  p.sched_priority = std::max(1, jack_client_real_time_priority(client) - 1);
  const int e = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  // pthread functions return their error code instead of setting errno.
  if (e != 0) *why = std::strerror(e);
  return e == 0;
}

// Ends the recording between two blocks, closes its files and says how to
// render them again.
bool finish_recording(Engine& engine, Recorder& recorder, const std::vector<std::string>& paths,
                      Terminal& terminal, std::string* error) {
  {
    std::lock_guard<std::mutex> lock(engine.objects());
    GapScope gap(engine.gap());
    recorder.stop();
  }
  if (!recorder.finish(error)) return false;
  const Recorder::Result r = recorder.result(paths);
  for (const std::string& w : r.warnings) terminal.say("norvakit: " + w);
  terminal.drain(std::chrono::milliseconds(500));
  std::string files;
  for (const std::string& f : r.files) files += (files.empty() ? "" : ", ") + f;
  std::printf("norvakit live: recorded %lld samples at %u Hz into %s\n", r.frames, engine.rate(), files.c_str());
  if (!r.commands.empty())
    std::printf("To render the recorded outlets again, bit for bit%s:\n",
                r.reproducible < r.frames ? " (up to where the warning says)" : "");
  for (const std::string& c : r.commands) std::printf("  %s\n", c.c_str());
  for (const std::string& n : r.notes) std::printf("(%s)\n", n.c_str());
  std::fflush(stdout);
  return true;
}

// The folder a recording goes to must be there before the run starts: a
// session found out only after connecting to the server is lost.
bool record_folder_exists(const std::string& record, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(record).parent_path();
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return true;
  *error = "--record " + record + ": there is no folder " + folder.string();
  return false;
}

// A stop asked for while the run was starting: the files of a recording
// not yet finished are removed with the recorder.
bool stopped_before_run(Terminal& terminal) {
  terminal.say("norvakit live: stopped before the run started; nothing was recorded or connected");
  terminal.drain(std::chrono::milliseconds(500));
  return true;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;  // the server's connection and the files are not cut short
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);  // the terminal closed: end as on Ctrl-C, files kept
}

namespace {

// What a run holds. Members go in the reverse of their order: the terminal
// outlives the engine, which warns through it, and the recorder the
// engine's client, whose callback feeds it.
struct Run {
  explicit Run(const LiveOptions& options) : o(options), terminal(STDERR_FILENO, options.posts) {}
  const LiveOptions& o;
  Terminal terminal;
  Recorder recorder;
  Engine engine;
  ScorePlayer player;
  bool scored = false;  // a score plays to box o.score_box
  Listen listen;
  std::unique_ptr<Control> control;
  std::unique_ptr<Page> page;
};

// The boxes, their score and their recording, before any block runs.
bool add_boxes(Run& r, std::string* error) {
  const LiveOptions& o = r.o;
  if (!o.outlets.empty()) r.engine.set_outlets(o.outlets);
  for (const std::string& box : o.boxes)
    if (!r.engine.add_box(box, error)) return false;
  if (!o.score.empty()) {
    if (!r.player.load(o.score, long(r.engine.rate()), *r.engine.boxes()[std::size_t(o.score_box)].object, error))
      return false;
    r.scored = true;
  }
  if (!o.record.empty()) {
    std::vector<std::pair<std::string, std::string>> reads;
    if (r.scored) reads.emplace_back("--score", o.score);
    if (!r.recorder.open(o.record, r.engine, reads, error)) return false;
    r.engine.set_recorder(&r.recorder);
  }
  return true;
}

// The OSC sockets, the control of the objects (its scene asked for when
// --scene-from says so) and the page.
bool open_control(Run& r, std::string* error) {
  const LiveOptions& o = r.o;
  if (!r.listen.open(o.address, o.interface, o.port, error)) return false;
  ControlSettings settings{o.reference, o.reply_port, o.allowed};
  settings.delay_untagged = o.delay_untagged_ms / 1000;
  r.control = std::make_unique<Control>(r.engine, settings, r.terminal);
  if (!o.scene_from.empty()) {
    int missing = 0;
    if (!ask_scene(o.scene_from, r.listen.unicast(), o.reply_port, *r.control, &missing, error)) return false;
    if (missing > 0)
      std::fprintf(stderr, "norvakit: --scene-from %s: %s unanswered; what %s asked starts as created\n",
                   o.scene_from.c_str(), counted(missing, "query", "queries").c_str(), missing == 1 ? "it" : "they");
  }
  if (o.http >= 0) {
    std::size_t outlets = 0;
    for (const Box& b : r.engine.boxes()) outlets += b.outputs.size();
    r.engine.meters().reserve(outlets);
    r.page = std::make_unique<Page>(r.engine, r.terminal);
    if (!r.page->start(o.http_address, o.http, error)) return false;
  }
  return true;
}

// Activates the client, makes the connections asked for and lets the
// objects run their first block after them, the recording and the scene's
// answers in the gap before it.
bool start(Run& r, std::string* error) {
  const LiveOptions& o = r.o;
  if (!r.engine.activate(error)) return false;
  std::string refused;
  if (!follow_server_priority(r.engine.client(), &refused) && !o.quiet)
    r.terminal.say("norvakit: the message thread keeps an ordinary priority (" + refused +
                   "): under load, blocks may find the gap between blocks held");
  std::lock_guard<std::mutex> lock(r.engine.objects());
  if (!o.inputs.empty()) r.engine.connect_inputs(o.inputs);
  if (!o.outputs.empty()) r.engine.connect_outputs(o.outputs);
  r.engine.settle([&] {
    if (!o.record.empty()) r.recorder.start(r.engine);
    // The scene's answers, all before the first block.
    while (r.control->pending()) r.control->apply(std::chrono::steady_clock::time_point::max());
  });
  return true;
}

// The ready lines, on stdout.
void say_ready(Run& r) {
  if (r.page) std::printf("norvakit live: control page at %s\n", r.page->url().c_str());
  std::printf("norvakit live: client %s, %u Hz, %u frames; OSC on %s\n", r.engine.name().c_str(), r.engine.rate(),
              r.engine.period(), r.listen.describe().c_str());
  std::fflush(stdout);
}

// The message loop, until a stop or the server's end: datagrams in, due
// batches to the objects in the gap, answers out, the score, the page, the
// status line and the connections made meanwhile.
void serve(Run& r) {
  Engine& engine = r.engine;
  Control& control = *r.control;
  std::vector<unsigned char> datagram(65536);
  long long scored_to = 0;  // the frame before which the score has been played
  // A status line once a second, only for a person watching the terminal.
  const bool show_status = !r.o.quiet && isatty(STDERR_FILENO);
  auto next_status = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  long long applied_before = 0;
  std::vector<pollfd> ready;
  for (int fd : r.listen.sockets()) ready.push_back(pollfd{fd, POLLIN, 0});
  while (!stop_requested.load() && !engine.server_gone()) {
    // A waiting bundle is due at a block: wake at least once a period.
    const bool playing = r.scored && !r.player.done();
    // With the batch full the sockets are not read: the kernel drops then.
    const bool room = control.room() >= Bounds::kPerPacket;
    if (room && poll(ready.data(), nfds_t(ready.size()), control.waiting() || playing ? 1 : 5) > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(long(2 * engine.gap_budget_us()));
      for (const pollfd& p : ready)
        for (int taken = 0; (p.revents & POLLIN) && taken < kReadsPerTurn && control.room() >= Bounds::kPerPacket &&
                            (taken == 0 || std::chrono::steady_clock::now() < until);
             ++taken) {
          sockaddr_in from{};
          double age = 0;
          const long n = Listen::read(p.fd, datagram.data(), datagram.size(), &from, &age);
          if (n < 0) break;
          control.receive(datagram.data(), std::size_t(n), from, age);
        }
    }
    if (r.page) r.page->deliver(control);
    const bool late = control.promote_due();
    if (control.pending()) {
      if (!late) wait_for_block(engine, engine.blocks());
      std::lock_guard<std::mutex> lock(engine.objects());
      GapScope gap(engine.gap());
      control.apply(std::chrono::steady_clock::now() + std::chrono::microseconds(long(engine.gap_budget_us())));
    }
    control.send_replies();
    if (playing && engine.frames() > scored_to) {
      std::lock_guard<std::mutex> lock(engine.objects());
      GapScope gap(engine.gap());
      scored_to = engine.frames();
      r.player.before_block(engine, r.o.score_box, scored_to, long(engine.period()));
    }
    if (r.page) r.page->tick();
    if (show_status && std::chrono::steady_clock::now() >= next_status) {
      next_status += std::chrono::seconds(1);
      const Engine::Timing t = engine.timing();
      char line[160];
      std::snprintf(
          line, sizeof line, "\rDSP %4.1f%%  callback mean %.0f us, worst %.0f us  xruns %lld  messages %lld/s   ",
          double(jack_cpu_load(engine.client())), t.mean_us, t.worst_us, t.xruns, control.applied() - applied_before);
      r.terminal.status(line);
      applied_before = control.applied();
    }
    r.terminal.flush();
    if (engine.ports_appeared()) {
      std::lock_guard<std::mutex> lock(engine.objects());
      engine.connect_new_inputs();
    }
    if (engine.connections_changed()) {
      std::lock_guard<std::mutex> lock(engine.objects());
      engine.refresh_connections();
    }
  }
  // The end of a run waits a little for a slow reader, never for good.
  if (show_status) r.terminal.say("");
  r.terminal.drain(std::chrono::milliseconds(500));
}

// The recording's end and what the run counted, on stderr.
bool finish(Run& r, std::string* error) {
  const LiveOptions& o = r.o;
  Engine& engine = r.engine;
  Terminal& terminal = r.terminal;
  if (!o.record.empty() && !finish_recording(engine, r.recorder, o.paths, terminal, error)) return false;
  for (const std::string& line : r.control->summary()) terminal.say("norvakit: " + line);
  if (r.page)
    for (const std::string& line : r.page->summary()) terminal.say("norvakit: " + line);
  char line[400];
  if (!o.quiet) {
    const Engine::Timing t = engine.timing();
    std::string periods;
    for (const auto& [frames, n] : t.periods)
      periods += (periods.empty() ? counted(n, "period", "periods") : ", " + std::to_string(n)) + " of " +
                 std::to_string(frames) + " frames";
    std::snprintf(line, sizeof line,
                  "norvakit: %s; callback median %.0f us, 99.9th percentile %.0f us, "
                  "worst %.0f us (period %.0f us%s); %s",
                  periods.c_str(), t.median_us, t.p999_us, t.worst_us,
                  1e6 * double(engine.period()) / double(engine.rate()), t.periods.size() > 1 ? " at the end" : "",
                  counted(t.xruns, "xrun", "xruns").c_str());
    terminal.say(line);
  }
  if (engine.late_blocks() > 0) {
    std::snprintf(line, sizeof line,
                  "norvakit: %s the gap between blocks held past half a period (the message thread "
                  "was slow): the objects skipped %s and their outlets repeated the block before",
                  counted(engine.late_blocks(), "block found", "blocks found").c_str(),
                  engine.late_blocks() == 1 ? "it" : "them");
    terminal.say(line);
  }
  if (terminal.held_back() > 0)
    terminal.say("norvakit: " + counted(terminal.held_back(), "console line", "console lines") +
                 " of the objects held back (each kind is said once a second at most)");
  if (terminal.dropped() > 0)
    terminal.say("norvakit: " + counted(terminal.dropped(), "line", "lines") + " lost: the terminal did not keep up");
  terminal.drain(std::chrono::seconds(1));
  if (engine.server_gone()) {
    *error = "the JACK server went away";
    return false;
  }
  return true;
}

}  // namespace

bool live_command(const LiveOptions& o, std::string* error) {
  catch_stop_signals();
  keep_standard_descriptors();
  // A reader that has gone (the pager quit) fails the write, not the run.
  std::signal(SIGPIPE, SIG_IGN);
  Run r(o);
  if (!o.record.empty() && !record_folder_exists(o.record, error)) return false;
  r.engine.set_terminal(&r.terminal);
  const bool opened = r.engine.open(o.name, error);
  if (stop_requested.load()) return stopped_before_run(r.terminal);  // even if the server did not answer meanwhile
  if (!opened || !add_boxes(r, error)) return false;
  if (stop_requested.load()) return stopped_before_run(r.terminal);
  // No object runs a block before the connections asked for are made.
  r.engine.hold_from_start();
  if (r.scored) r.player.before_block(r.engine, o.score_box, 0, 1);  // time 0, before the first block
  if (!open_control(r, error)) return false;
  if (stop_requested.load()) return stopped_before_run(r.terminal);
  if (!start(r, error)) return false;
  if (stop_requested.load()) return stopped_before_run(r.terminal);
  say_ready(r);
  // From here the objects' console lines go through the terminal's limits,
  // and none is kept: the console's own list would grow with every line.
  const embedded::ConsoleCapture console([&r](const embedded::ConsoleLine& line) {
    r.terminal.object_line(line);
    return true;
  });
  serve(r);
  return finish(r, error);
}

}  // namespace norvakit::live
