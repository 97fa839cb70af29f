// A position change from the control page: a small JSON body turned into
// the box's own list message, or refused with a reason. Pure: no host, no
// server.
#pragma once

#include "live/osc.h"

#include <string>
#include <string_view>
#include <vector>

namespace norvakit::live {

// {"box": B, "source": S, "position": [a, b] or [a, b, c]} becomes
// /norvakit/B/list [S] a b [c]. `sources` holds, per box, its number of
// sources when it has several (S from 1 to it, required), else 0 (S is
// ignored). Coordinates must be finite and within 1e4. False with `why`.
bool parse_change(std::string_view body, const std::vector<int>& sources, OscMessage* out, std::string* why);

}  // namespace norvakit::live
