// Console texts to UTF-8. The plug-ins write their texts in the legacy Mac
// Roman encoding; newer ones may write UTF-8.
#pragma once

#include "embedded/hostcore/hostcore.h"

#include <string>
#include <string_view>

namespace norvakit {

// The length (1 to 4) of the well-formed UTF-8 sequence that `text` starts
// with; 0 when it starts with none (an overlong form, a surrogate, past
// U+10FFFF, a stray byte) or is empty. *cut, when given, says that the
// bytes it has begin a sequence that goes on past its end.
std::size_t utf8_sequence(std::string_view text, bool* cut = nullptr);

// True when the bytes are well-formed UTF-8, sequence by sequence as
// utf8_sequence reads them.
bool valid_utf8(std::string_view text);

// Valid UTF-8 as is; anything else read as Mac Roman, byte by byte.
std::string console_utf8(std::string_view text);

// "orvel~: error: text", "orvel~: text", "error: text" or "text", in UTF-8.
std::string console_line_text(const embedded::ConsoleLine& line);

}  // namespace norvakit
