// norvakit gains: the gain that each outlet of an object gives a source at
// some positions, read from the object through the embedded host.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace norvakit {

struct GainsOptions {
  std::string box, chain = "64";
  std::vector<std::string> positions, sends, paths;
  long sample_rate = 44100;
  bool csv = false;
};

// The subcommand, its options bound to `o`.
CLI::App* add_gains_command(CLI::App& app, GainsOptions* o);

// Prints one row per outlet for each position, as a table or CSV, on
// stdout. The module path and the console's listener are the caller's.
// False with a reason otherwise.
bool gains_command(const GainsOptions& o, std::string* error);

}  // namespace norvakit
