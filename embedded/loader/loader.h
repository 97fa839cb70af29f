// The embedded host's loader: the host core (hostcore.h) with what only this
// host adds. Modules are loaded with dlopen, objects created from box texts,
// console lines kept in order for the caller to read, and the perform
// routines that a dsp call registers handed back to the caller (the runtime)
// to run.
//
// The host is a process-wide singleton because the C host operations have no
// context argument. Creation, messages and dsp calls belong to one message
// thread at a time; the console, memory counters and gensym are thread-safe.
#pragma once

#include "host/host.h"
#include "embedded/hostcore/hostcore.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace embedded {

// ------------------------------------------------------------------ atoms

// Splits a box or message text into atoms as a patcher does: "8" is an
// integer, "0.5", "1." and "1e3" are floats, anything else ("p", "nan") a
// symbol. An integer outside 32 bits becomes a float.
std::vector<t_atom> parse_atoms(std::string_view text);

// Atoms back to text ("8 p 0.5"), for messages and reports: parse_atoms
// reads it back as the same atoms, each float as format_number writes it.
std::string format_atoms(const std::vector<t_atom>& atoms);

// A number as message text that parse_atoms reads back as the same value,
// of a float atom (float) or of a double that a host keeps (double): the
// fewest significant digits that give the value back (at most 9 for a
// float, 17 for a double), with a point when the digits alone would read
// as an integer ("1.", "0.1", "1e+20"). NaN and the infinities have no such
// text: they are written "nan", "inf" and "-inf", which read as symbols.
std::string format_number(float v);
std::string format_number(double v);

// A text that starts with a number is "int", "float" or "list" by its count
// and kinds; an empty text is "bang".
Message parse_message(std::string_view text);

// ---------------------------------------------------------------- console

// All lines since the last clear, oldest first.
std::vector<ConsoleLine> console_lines();
void console_clear();
// Called for every new line, on the thread that wrote it (nullptr: none).
void console_set_listener(std::function<void(const ConsoleLine&)> listener);

// While alive, every line for which `take` answers true goes to it alone:
// such a line is neither kept for console_lines() nor given to the
// listener. For a caller that reports what one message made an object say.
// A capture made while another is alive replaces it until it ends; make
// and end them on the message thread.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::function<bool(const ConsoleLine&)> take);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  std::function<bool(const ConsoleLine&)> take_;
  std::function<bool(const ConsoleLine&)>* outer_;
};

// ---------------------------------------------------------------- modules

// Folders searched for NAME.so when a box names a class not yet loaded.
void add_module_path(const std::string& dir);
// Loads one module and calls its main once; a second load of the same file
// does nothing. False with a reason on failure.
bool load_module(const std::string& path, std::string* error);
// Console lines that the main of the module registering this class wrote.
std::vector<ConsoleLine> load_lines(std::string_view class_name);

// ---------------------------------------------------------------- objects

// Creates an object from a box text ("orvel~ 8 p 0.5 20"), loading the
// class's module NAME.so from a module folder when needed (a name with a
// slash loads nothing). nullptr with a reason on failure.
Instance* create(std::string_view box, std::string* error);

inline bool send(Instance& instance, int inlet, std::string_view text) {
  return send(instance, inlet, parse_message(text));
}

}  // namespace embedded
