// What the loader's files share and nothing outside them needs.
#pragma once

#include "embedded/loader/loader.h"

#include <vector>

namespace embedded {

// While set, console lines are also copied here (a module's main runs).
extern std::vector<ConsoleLine>* console_copy;

}  // namespace embedded
