// norvakit live: the plug-ins in a JACK client, driven over OSC.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace norvakit::live {

// Read from the command line by cli/ (cli/commands/live.cpp).
struct LiveOptions {
  std::vector<std::string> boxes, paths;
  std::string name = "norvakit";     // the JACK client's
  std::string address = "127.0.0.1";  // where OSC is listened for: an address or a multicast group
  std::string interface;               // the group's; empty: the one its route uses
  std::vector<in_addr_t> allowed;      // senders' IPv4 addresses (network order); empty: any
  int port = 4001, reply_port = 4002;
  double reference = 1;
  double delay_untagged_ms = 0;  // an untimed message waits as if tagged with its arrival plus this
  std::string inputs, outputs;  // port patterns to connect at start
  std::string score;            // a score's file, played to box score_box; empty: none
  int score_box = 0;            // from 0
  std::string record;           // PREFIX of the recording's files; empty: none
  std::vector<int> outlets;     // the outlets (from 1, increasing) that get ports; empty: all
  std::string scene_from;       // HOST:PORT asked for the scene before the first block; empty: none
  bool quiet = false;
  bool posts = false;  // the objects' console posts too, not only their errors
  int http = -1;                           // the control page's port; -1: none
  std::string http_address = "127.0.0.1";  // where it is served
};

// From here SIGINT, SIGTERM and SIGHUP ask the run to end; one that comes
// before the run has started ends it cleanly, with nothing recorded. The
// program calls it first thing, live_command again.
void catch_stop_signals();

// Runs until SIGINT, SIGTERM or SIGHUP (true) or a failure (false with the reason).
// The module path and the console's listener are the caller's.
bool live_command(const LiveOptions& o, std::string* error);

}  // namespace norvakit::live
