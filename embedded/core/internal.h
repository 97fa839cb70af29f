// What the embedded core's files share and nothing outside the core needs.
#pragma once

#include "core.h"

#include <vector>

namespace embedded {

// While set, console lines are also copied here (a module's main runs).
extern std::vector<ConsoleLine>* console_copy;

}  // namespace embedded
