// The control page of `norvakit live`: an HTTP server on its own threads
// (a door of its own that reads each request whole within bounds, then
// cpp-httplib's routing) that serves the page's files, streams the objects' layout,
// positions and the outlets' levels as server-sent events, and takes
// position changes. The page's threads never touch an object: accepted
// changes wait in a bounded queue until the message thread hands them to
// the control side, with the OSC messages of the next batch.
#pragma once

#include "live/control.h"
#include "live/engine.h"
#include "live/terminal.h"

#include <memory>
#include <string>
#include <vector>

namespace norvakit::live {

class Page {
 public:
  // Refusals are said through `terminal`, once per kind.
  Page(Engine& engine, Terminal& terminal);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Listens on address:port (0: any free port) and starts serving; the
  // address must be an IPv4 literal. False with a reason.
  bool start(const std::string& address, int port, std::string* error);
  // The address to open, with the access token.
  std::string url() const;

  // Message thread: the page's accepted changes go to `control`'s batch.
  void deliver(Control& control);
  // Message thread, once a loop: at display rate, publishes the layout and
  // positions when they changed, and the meters.
  void tick();
  // One line per kind of refused request, for the end of a run.
  std::vector<std::string> summary() const;

  struct Shared;  // between the page's threads and the message thread

 private:
  Engine& engine_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace norvakit::live
