// The two halves of the Pd bridge meet here. The host half (host_side.cpp)
// is built on the host core and sees the plug-in's types; the Pd half
// (pd_side.cpp) sees Pd's. Neither header can be included beside the other,
// as both name their types and operations alike, so this interface uses
// neither. Everything runs on Pd's one thread: messages and dsp ticks.
#pragma once

namespace pdbridge {

// One element of a message or of a box's arguments. Pd has no integers: a
// number that is a whole 32-bit value reaches the plug-in as an integer
// atom, any other as a float atom.
struct Atom {
  bool is_symbol = false;
  float number = 0.0f;
  const char* symbol = nullptr;  // name, when is_symbol
};

enum class Chain { Bits64, Bits32 };

struct Object;  // an object of the plug-in, with its audio state

// ------------------------------------------------ host half, called by Pd

// Calls the plug-in's entry point once and answers the name of the class it
// registered in the "box" name space (nullptr when it registered none).
const char* load(int (*entry)(void), double sample_rate);

// Creates an object of the loaded class. `owner` is the Pd object that
// stands for it (console lines name it). nullptr when the plug-in refuses.
Object* create(void* owner, const char* name, int argc, const Atom* argv, double sample_rate);
void destroy(Object* object);

int inlets(const Object* object);   // signal inlets, leftmost 0
int outlets(const Object* object);  // signal outlets
bool has_chain(const Object* object, Chain chain);

// Delivers a message with proxy_getinlet answering `inlet`; a lone number
// goes as "int" or "float", as a patcher would send it. `selector` is a
// name that lives and stays the same as long as the process (Pd's symbol
// names do): the bridge keeps its symbol by that address.
void deliver(Object* object, int inlet, const char* selector, int argc, const Atom* argv);
void deliver_number(Object* object, int inlet, float value);

// Calls the plug-in's dsp64 (or dsp) method with Pd's block of n samples,
// the vectors of its inlets and outlets, the connection count of each inlet
// and whether each outlet has a cable. The vectors stay Pd's until the next
// compile. False when the class has no method for the chain.
bool compile(Object* object, Chain chain, double sample_rate, int n, float* const* ins, float* const* outs,
             const short* counts, const bool* outlet_used);
// One block on the compiled chain. The 32-bit chain runs on Pd's vectors
// (copying only inlets that share an outlet's vector, for an object that
// forbids in-place); the 64-bit chain widens the connected inlets to double
// (the others read zeros, as unconnected inlets do in the plug-in's own
// host) and rounds the outlets that have cables back to float.
void perform(Object* object);

// ---------------------------------------------------- Pd half, called back

// One console line, in UTF-8, already naming its class when it has one.
void console(bool error, void* owner, const char* text);

}  // namespace pdbridge
