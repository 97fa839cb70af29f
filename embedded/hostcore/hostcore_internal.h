// What the host core's files share and nothing outside them needs.
#pragma once

#include "embedded/hostcore/hostcore.h"

#include <cstdarg>
#include <string>

namespace embedded {

void console_write(ConsoleLine::Kind kind, const t_object* sender, std::string text);
// Printf into a string; used by the console operations.
std::string vformat(const char* fmt, va_list ap);

// Host memory with accounting and failure injection.
void* host_alloc(std::size_t size, bool zero);
// Unknown pointers are counted as bad frees and left alone.
void host_free(void* block);

// The routine of a private (A_CANT) method, or nullptr.
method private_method(const Instance& inst, const char* selector);

}  // namespace embedded
