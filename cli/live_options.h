// What norvakit live's options say, read from their texts: the parts that
// CLI11's types do not read. The live host takes the result and runs it.
#pragma once

#include "live/live.h"

#include <string>
#include <vector>

namespace norvakit {

// The options as typed, bound to the command line in cli/commands/live.cpp.
struct LiveArguments {
  live::LiveOptions options;         // everything CLI11 reads itself
  std::string outlets;               // --outlets LIST: "1-8,17"; empty: all
  std::string score;                 // --score [B=]FILE; empty: none
  std::vector<std::string> allowed;  // --allow ADDR, repeatable
};

// The options with their outlets, score box and file, and senders read.
// False with the reason, which names the option.
bool read_live_arguments(const LiveArguments& a, live::LiveOptions* o, std::string* error);

// "1-8", "9-16", "1,3,5-7": outlet numbers from 1, in increasing order
// whatever the text's. False with the reason.
bool parse_outlets(const std::string& text, std::vector<int>* outlets, std::string* error);

}  // namespace norvakit
