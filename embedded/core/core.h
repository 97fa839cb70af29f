// The embedded host's core: what any host does with a plug-in, without audio
// buffers. Modules are loaded with dlopen, their classes kept in a registry,
// objects created from box texts, messages dispatched by selector, console
// lines and host memory recorded, and the perform routines that a dsp call
// registers handed back to the caller (the runtime) to run.
//
// The core is a process-wide singleton because the C host operations have no
// context argument. Creation, messages and dsp calls belong to one message
// thread at a time; the console, memory counters and gensym are thread-safe.
#pragma once

#include "host.h"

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

t_atom make_long(t_atom_long v);
t_atom make_float(t_atom_float v);
t_atom make_symbol(std::string_view text);

// Splits a box or message text into atoms as a patcher does: "8" is an
// integer, "0.5", "1." and "1e3" are floats, anything else ("p", "nan") a
// symbol. An integer outside 32 bits becomes a float.
std::vector<t_atom> parse_atoms(std::string_view text);

// Atoms back to text ("8 p 0.5"), for messages and reports.
std::string format_atoms(const std::vector<t_atom>& atoms);

// A message as a patch sends it: a selector and its atoms. A text that
// starts with a number is "int", "float" or "list" by its count and kinds.
struct Message {
  t_symbol* selector = nullptr;
  std::vector<t_atom> args;
};
Message parse_message(std::string_view text);
Message make_message(std::string_view selector, std::vector<t_atom> args);

// ---------------------------------------------------------------- console

struct ConsoleLine {
  enum Kind { Post, Error } kind = Post;
  bool has_sender = false;
  std::string sender;  // class name of the sending object
  std::string text;    // bytes exactly as formatted
};

// All lines since the last clear, oldest first.
std::vector<ConsoleLine> console_lines();
void console_clear();
// Called for every new line, on the thread that wrote it (nullptr: none).
void console_set_listener(std::function<void(const ConsoleLine&)> listener);

// ----------------------------------------------------------------- memory

struct MemoryStats {
  long allocations = 0;   // successful object_alloc + sysmem_newptr so far
  long live_blocks = 0;   // not yet released
  long long live_bytes = 0;
  long failed = 0;        // allocations refused by injection
  long bad_frees = 0;     // sysmem_freeptr of an unknown pointer
};
MemoryStats memory_stats();
// The next `skip` host allocations succeed and the one after fails; the
// injection then disarms. A negative skip disarms at once.
void memory_fail_after(long skip);

// -------------------------------------------------------------- sample rate

void set_sample_rate(double hz);
double sample_rate();

// ---------------------------------------------------------------- classes

struct Instance;

// Folders searched for NAME.so when a box names a class not yet loaded.
void add_module_path(const std::string& dir);
// Loads one module and calls its main once; a second load of the same file
// does nothing. False with a reason on failure.
bool load_module(const std::string& path, std::string* error);
// True when a class of this name is registered in the "box" name space.
bool class_exists(std::string_view name);
// Browser entries given to finder_addclass: (category, class name), in order.
std::vector<std::pair<std::string, std::string>> finder_entries();
// Console lines that the main of the module registering this class wrote.
std::vector<ConsoleLine> load_lines(std::string_view class_name);
// Selectors of a class in the order they were added.
std::vector<std::string> class_selectors(std::string_view name);

// ---------------------------------------------------------------- objects

struct Instance {
  t_object* object = nullptr;
  std::string class_name;
  int inlets = 1;       // signal inlets after z_dsp_setup, else 1
  int outlets = 0;      // signal outlets
  bool dsp_setup = false;
  bool in_chain = false;  // set by a compile, cleared by z_dsp_free
};

// Creates an object from a box text ("orvel~ 8 p 0.5 20"), loading the
// class's module when needed. nullptr with a reason on failure.
Instance* create(std::string_view box, std::string* error);
// Frees the object through its class's free routine.
void destroy(Instance* instance);

// Delivers a message to an inlet. Returns false (with a host console line)
// when no method takes it or the inlet does not exist.
bool send(Instance& instance, int inlet, const Message& message);
inline bool send(Instance& instance, int inlet, std::string_view text) {
  return send(instance, inlet, parse_message(text));
}

// A host error line naming the instance's class.
void report_error(const Instance& instance, const std::string& text);

// Help text of an inlet (ASSIST_INLET) or outlet (ASSIST_OUTLET); empty when
// the class writes nothing.
std::string assist(Instance& instance, long kind, long index);

// True when the class answers this selector.
bool responds_to(const Instance& instance, std::string_view selector);

// ------------------------------------------------------------ audio chain

// What one dsp or dsp64 call registered.
struct Perform32 {
  t_perfroutine routine = nullptr;
  std::vector<t_int> words;  // words[0] is the routine, then its arguments
};
struct Perform64 {
  t_perfroutine64 routine = nullptr;
  long flags = 0;
  void* user = nullptr;
};
struct Registered {
  std::vector<Perform32> perform32;
  std::vector<Perform64> perform64;
};

// Calls the object's "dsp" method with its signals (inlets then outlets) and
// the connection counts of its inlets. False when the class has none.
bool call_dsp(Instance& instance, t_signal** signals, short* counts,
              Registered* out);
// Calls the object's "dsp64" method.
bool call_dsp64(Instance& instance, short* counts, double sample_rate,
                long max_vector, Registered* out);

t_object* dsp64_context();  // the object given to dsp64 as its chain

}  // namespace embedded
