// Built-in examples for `norvakit demo`, one a plug-in or more.
#pragma once

#include "engine/render.h"

#include <functional>
#include <string>
#include <vector>

namespace norvakit {

struct Example {
  std::string file;  // written into the demo folder
  std::string what;  // one line for the user
  std::string box;
  long sample_rate = 44100;
  long samples = 0;
  std::function<std::vector<engine::Connection>(const Example&)> inputs;
  // Timed messages, for objects whose positions arrive only as messages.
  std::function<std::vector<engine::ScoreEvent>(const Example&)> events = nullptr;
};

const std::vector<Example>& examples();

}  // namespace norvakit
