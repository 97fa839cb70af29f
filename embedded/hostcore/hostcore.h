// The part of a host that any host of these plug-ins shares, whatever loads
// the modules and wherever audio and console lines go: the class table and
// its name spaces, objects, the typed dispatch of messages with the current
// inlet, host memory with accounting, and the recording of what dsp and
// dsp64 methods register. It defines every operation of host.h.
//
// Two adapters sit on it: the embedded host (modules by dlopen, console kept
// as a list of lines, buffers in its runtime) and the Pd bridge (one module
// per class, console and audio in Pd). An adapter defines console_emit.
//
// State is process-wide (per module when the core is linked into a module),
// because the C host operations carry no context. Creation, messages and dsp
// calls belong to one message thread at a time; the console, memory counters
// and gensym are thread-safe.
#pragma once

#include "host/host.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace embedded {

// ------------------------------------------------------------------ atoms

t_atom make_long(t_atom_long v);
t_atom make_float(t_atom_float v);
t_atom make_symbol(std::string_view text);

// A message as a patch sends it: a selector and its atoms.
struct Message {
  t_symbol* selector = nullptr;
  std::vector<t_atom> args;
};
Message make_message(std::string_view selector, std::vector<t_atom> args);

// ---------------------------------------------------------------- console

struct ConsoleLine {
  enum Kind { Post, Error } kind = Post;
  bool has_sender = false;
  std::string sender;  // class name of the sending object
  std::string text;    // bytes exactly as formatted
};

struct Instance;

// Defined by the adapter: one line from object_error, object_post, post or
// the host itself, on the thread that wrote it. sender may be null.
void console_emit(const ConsoleLine& line, const Instance* sender);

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

// What sys_getsr answers; the adapter keeps it current. A rate that no
// host can have (NaN, an infinity, below 0 or above 2^31 - 1 Hz) is refused
// with the reason and leaves the rate as it was.
bool set_sample_rate(double hz, std::string* error = nullptr);
double sample_rate();

// ---------------------------------------------------------------- classes

// The class of this name in the "box" name space, or nullptr.
t_class* box_class(std::string_view name);
// Every class made by class_new so far, in order.
std::vector<t_class*> all_classes();
const char* class_name_of(const t_class* c);
// True when a class of this name is registered in the "box" name space.
bool class_exists(std::string_view name);
// Browser entries given to finder_addclass: (category, class name), in order.
std::vector<std::pair<std::string, std::string>> finder_entries();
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
  void* adapter = nullptr;  // the adapter's own record of the object, if any
  // Blocks in which a perform routine returned a wrong position: counted by
  // run32 on the audio thread, said by the message side (report_audio_faults).
  std::atomic<long> wrong_positions{0};
  long wrong_positions_said = 0;  // message side: the count said so far
};

// Calls the class's creation routine with these arguments. nullptr when
// there is no class, when the routine gives up (it has reported why), or
// when an argument is not a well-formed atom (a host console line says so).
Instance* construct(t_class* c, t_symbol* name, std::vector<t_atom> args);
// Frees the object through its class's free routine. A pointer that is not
// a live object (null, or freed already) is left alone; a non-null one is
// reported on the console.
void destroy(Instance* instance);

// Delivers a message to an inlet with proxy_getinlet answering `inlet`.
// Returns false (with a host console line) when no method takes it, the
// inlet does not exist, the message has no selector or one of its atoms is
// not well formed.
bool send(Instance& instance, int inlet, const Message& message);

// True when every atom is an A_LONG, an A_FLOAT or an A_SYM with a symbol;
// otherwise false, with which one is not, when `why` is given.
bool well_formed(const std::vector<t_atom>& atoms, std::string* why = nullptr);

// A host error line naming the instance's class.
void report_error(const Instance& instance, const std::string& text);

// Help text of an inlet (ASSIST_INLET) or outlet (ASSIST_OUTLET); empty when
// the class writes nothing.
std::string assist(Instance& instance, long kind, long index);

// True when the class answers this selector.
bool responds_to(const Instance& instance, std::string_view selector);
// True when send would hand this message to a method of the class (the
// number and list forms as send converts them), its first atom of a type
// that the method takes. What the method then does with it is its own.
bool understands(const Instance& instance, const Message& message);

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

// Runs what a dsp call registered, as a host runs it once per block.
// Audio thread (or the one thread of an offline host): they call the
// perform routines and nothing else, take no lock and allocate nothing,
// while no message reaches the object and no dsp call recompiles it.
// run32 gives false when a routine returns a wrong position, and counts
// the block in the instance: a console line would allocate, so the message
// side says it (report_audio_faults).
bool run32(Instance& instance, std::vector<Perform32>& routines);
// Message side, between blocks: the first blocks that run32 counted are
// said in one line, with their count; later ones are only counted, and
// said as a total when the object is freed. Called by destroy() and by the
// runtime before a block's messages; a host that sends messages itself
// calls it where it sends them off the audio thread (not send(): some
// hosts send on the audio thread, where a line would allocate).
void report_audio_faults(Instance& instance);
void run64(Instance& instance, const std::vector<Perform64>& routines,
           double** ins, double** outs, long frames);

// ------------------------------------------------------------- inspection

// An object's layout, settings and gains as its plug-in reports them
// through its private "inspect" method (host.h), sized to the active counts.
struct Inspection {
  struct Point {
    double x = 0, y = 0, z = 0;
  };
  int coordinates = 1;    // 1 cartesian, 0 polar, 2 spherical
  int outlets = 0;
  int interpolation = 1;  // glide length, samples
  bool muted = false;     // position signals ignored
  double disc_radius = 0; // orvel~ only
  double offset = 0;      // 0 in orvel~
  double mix = 1;         // weight of each source in an outlet's sum
  // How a host drives it (host.h): source s on inlet s and placed by
  // "list s ..." rather than one source on inlet 0; a third coordinate;
  // the creation arguments (from 1, 0 none) that count loudspeakers and
  // sources.
  bool numbered_sources = false;
  bool height = false;
  int hp_argument = 0, sources_argument = 0;
  std::vector<Point> speakers;  // the active loudspeakers
  std::vector<Point> sources;
  // [source][active loudspeaker]: where each glide heads and where it stands.
  std::vector<std::vector<double>> target, current;
};

// Asks the object's class for an inspection, on the message thread.
// Nothing when the class has no "inspect" method or the method refuses;
// counts a plug-in reports beyond the record's arrays are cut to them.
std::optional<Inspection> inspect(Instance& instance);

// The raw call, for a caller with a record of its own: the method's answer
// (0 filled, non-zero refused), or -1 when the class has no such method.
// The record must hold at least its size field.
long inspect_into(Instance& instance, t_inspection* record);

}  // namespace embedded
