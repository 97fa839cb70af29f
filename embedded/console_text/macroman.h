// Console texts to UTF-8. The plug-ins write their texts in the legacy Mac
// Roman encoding; newer ones may write UTF-8.
#pragma once

#include "embedded/hostcore/hostcore.h"

#include <string>
#include <string_view>

namespace norvakit {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view text);

// Valid UTF-8 as is; anything else read as Mac Roman, byte by byte.
std::string console_utf8(std::string_view text);

// "orvel~: error: text", "orvel~: text", "error: text" or "text", in UTF-8.
std::string console_line_text(const embedded::ConsoleLine& line);

}  // namespace norvakit
