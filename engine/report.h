// What the engine has to tell a person goes through the host: the engine
// prints nothing itself.
#pragma once

#include <functional>
#include <string>

namespace norvakit::engine {

enum class Said {
  Note,         // a line for the user
  Warning,      // a line about something that went in other than asked
  Progress,     // the progress line, replacing the one before it
  ProgressEnd,  // the progress line is over: the next line starts clean
};
// Called on the thread that runs the engine's call; may be empty.
using Reporter = std::function<void(Said, const std::string& text)>;

}  // namespace norvakit::engine
