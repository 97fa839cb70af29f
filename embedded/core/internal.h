// What the core's files share and nothing outside the core needs.
#pragma once

#include "core.h"

#include <cstdarg>
#include <string>

namespace embedded {

// While set, console lines are also copied here (a module's main runs).
extern std::vector<ConsoleLine>* console_copy;
void console_write(ConsoleLine::Kind kind, const t_object* sender, std::string text);
// Printf into a string; used by the console operations.
std::string vformat(const char* fmt, va_list ap);
const char* class_name_of(const t_class* c);

// Host memory with accounting and failure injection.
void* host_alloc(std::size_t size, bool zero);
// Unknown pointers are counted as bad frees and left alone.
void host_free(void* block);

}  // namespace embedded

namespace embedded {
// The routine of a private (A_CANT) method, or nullptr.
method private_method(const Instance& inst, const char* selector);
}  // namespace embedded
