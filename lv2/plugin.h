// One LV2 instance: the object it created through the embedded host, its
// ports, and the buffers of the chain (64 or 32 bits) that it runs.
//
// Threads: instantiate, activate, deactivate and cleanup run on the host's
// instantiation thread, one at a time (process_lock()); run() runs on its
// audio thread and delivers the control changes as the object's own
// messages before the block, so the object's glide smooths automation as it
// smooths messages. Nothing in run() allocates, locks or prints.
#pragma once

#include "embedded/hostcore/hostcore.h"
#include "lv2/family.h"
#include "lv2/ports.h"

#include <lv2/atom/atom.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvakit::lv2 {

// The largest block that one perform call sees; a longer host block runs as
// several.
constexpr int kMaxBlock = 8192;

// What one compile of an object registered, on either chain. On the
// 32-bit chain, where its routines' words hold the block length and each
// signal's vector, so that a block can point them at the host's buffers.
struct Chain {
  embedded::Registered registered;
  bool bits32 = false;
  std::vector<t_int*> length_slots;
  struct Vector {
    std::size_t port;  // the host's buffer for it
    float* own;        // the adapter's, where the host's cannot serve
    t_int* word;
  };
  std::vector<Vector> outlets, inlets;
};

// How the plug-in makes its object: the interpolation time (a creation
// argument) and the chain it compiles.
struct Creation {
  int ms = 10;
  bool bits32 = false;
};

// An object made again with another creation (the interpolation time, the
// chain), compiled and told what its predecessor was told, waiting to run.
struct Successor {
  embedded::Instance* object = nullptr;
  Chain chain;
};

struct Plugin {
  const Variant* variant = nullptr;
  embedded::Instance* object = nullptr;
  Layout layout;
  LV2_Log_Logger logger{};
  double rate = 48000;

  // By port index: the host's buffer, and for a control port the value the
  // object was last given (its port's default at first).
  std::vector<float*> buffers;
  std::vector<float> given;
  // Ports by what run() does with them, so a block scans no more: the
  // signals it reads (the inlets connected at the compile) and the outlets
  // it writes, each with its inlet or outlet, and the controls.
  struct Wire {
    std::size_t port, channel;
  };
  std::vector<Wire> reads, writes;
  std::vector<std::size_t> controls;
  // The controls' host values at the last block, in the order of
  // `controls`, each beside its buffer (its own `seen` while the host gives
  // none), so that a block in which none moved looks no further; and
  // whether something is left to do all the same (a full worker queue, the
  // messages held elsewhere, a restore, a successor to swap in).
  struct Watch {
    const float* at;
    float seen;
  };
  std::vector<Watch> watched;  // never resized after instantiation
  std::atomic<bool> unsettled{true};
  int atoms = -1;                                    // the atom port
  int type_port = -1;
  int time_port = -1;   // the interpolation time
  int chain_port = -1;  // the chain: 32 or 64 bits
  int type = kCartesian;  // the coordinate type the object has

  // One block of doubles per inlet and outlet for the 64-bit chain, of
  // floats for the 32-bit chain.
  std::vector<std::vector<double>> in64, out64;
  std::vector<double*> in_ptr, out_ptr;
  std::vector<std::vector<float>> in32, out32;
  std::vector<short> counts;  // per inlet, at the last compile
  Chain chain;                // what the object runs
  bool compiled = false;
  // The 32-bit chain's words as the last block left them: a block of the
  // same length on the same buffers writes none. Cleared by a new buffer,
  // a compile and a successor. The inlets the object cannot read in the
  // host's buffers (none given, or shared with an outlet) are copied into
  // its own each block.
  bool wired = false;
  uint32_t wired_frames = 0;
  std::vector<Wire> copied;
  Creation creation;          // the worker's: the last object made

  // Who gives the object messages now: run() takes this without waiting
  // (its control changes wait for the next block when it cannot), the
  // worker and restore() wait for it.
  std::atomic<bool> messaging{false};

  // What the object has been told since its creation, so that a successor
  // is told the same: whether its type changed, which positions it was
  // given (by inlet for one source, by source for several), the value of
  // each setting port (by port index) it received. With the messages held.
  struct {
    bool type = false;
    std::vector<char> positions;
    std::vector<std::optional<float>> settings;
  } told;
  // A successor: made and told on the worker with the messages held, it
  // also receives every message its predecessor does until run() swaps it
  // in at the start of a block (with the messages held); the object it
  // replaced waits in `retired` (the audio thread's) for the worker to
  // free it.
  Successor* next = nullptr;
  Successor* retired = nullptr;
  embedded::Instance* only = nullptr;  // while set, tell() gives it every message, the others none

  // Layouts: patch:Set messages read in run() and applied by the worker
  // (or in run() by a host without one), the last one applied kept for
  // the state while no ring reset (set_nb_hp) has undone it.
  LV2_Worker_Schedule* worker = nullptr;
  LV2_URID_Map* map = nullptr;
  struct {
    LV2_URID object, string, set, property, value, layout, speakers, integer, urid;
  } uris{};
  std::mutex ring_mutex;  // ring: the worker and the state's threads
  std::string ring;  // the placement message last applied
  std::atomic<bool> ring_current{false};

  // Messages made once and refilled in place, so delivering one allocates
  // nothing.
  embedded::Message number, list, change_type, disc, offset, speakers, mute;
  t_symbol* letters[kTypes] = {};  // change_type's argument for each type
};

// Takes the object's messages for a scope, waiting for run() to let go of
// them. Never on the audio thread.
class Messaging {
 public:
  explicit Messaging(Plugin& p) : p_(p) {
    while (p_.messaging.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  ~Messaging() { p_.messaging.store(false, std::memory_order_release); }
  Messaging(const Messaging&) = delete;
  Messaging& operator=(const Messaging&) = delete;

 private:
  Plugin& p_;
};

// Serialises what the embedded host's message side must do one at a time.
std::mutex& process_lock();

// Gives a message to the object and to its successor if one waits; with
// the messages held.
void tell(Plugin& p, int inlet, const embedded::Message& m);

// controls.cpp: the control ports' changes delivered as messages. Audio
// thread, or any thread that owns the instance. The type, coordinates and
// mute are delivered before the block (deliver_controls, with the messages
// held). The settings whose messages can print (a disc radius on a ring
// with aligned loudspeakers) go to the worker (schedule_settings, with the
// messages free, as a host may run its worker at once), or with the others
// in a host without a worker.
void prepare_messages(Plugin& p);
// True when a control's host value differs from the last block's.
bool controls_moved(Plugin& p);
// Follows a new buffer of control port `port` (any port may be given).
void watch_control(Plugin& p, std::size_t port);
// False when a job found the worker's queue full (it is tried again).
bool schedule_settings(Plugin& p);
void deliver_controls(Plugin& p);
// A setting job of schedule_settings, given to the object with the
// messages held; false when `data` is not one.
bool take_setting(Plugin& p, uint32_t size, const void* data);
// A setting job for the interpolation time or the chain, which rebuild()
// carries out, with the messages free; false when `data` is not one.
bool take_creation(Plugin& p, uint32_t size, const void* data);
// Tells `to` what the object has been told since its creation: its mute,
// type, settings, layout and positions, in that order. The messages held.
void tell_again(Plugin& p, embedded::Instance& to);

// successor.cpp: a change of the interpolation time or the chain. rebuild
// makes the object again as `made` says and readies it as `next` (the
// worker, or run()
// in a host without one; never with the messages held); false, with a log
// line, when the object cannot be made. adopt_successor swaps `next` in
// (audio thread, the messages held, at the start of a block) and
// release_retired hands the replaced object to the worker to free (audio
// thread, the messages free; at once without a worker). take_release is
// the worker's side of that job: false when `data` is not one.
bool rebuild(Plugin& p, const Creation& made);
bool adopt_successor(Plugin& p);  // false: it waits for the last one to be freed
void release_retired(Plugin& p);
bool take_release(Plugin& p, uint32_t size, const void* data);
// Frees a successor (or one retired), under process_lock().
void free_successor(Successor* s);

// layout.cpp: layouts from patch:Set, the worker, the state.
void map_uris(Plugin& p);
void read_layouts(Plugin& p);  // audio thread: the atom port's events
void tell_ring(Plugin& p);     // the layout in force, if any, told again; the messages held
extern const LV2_Worker_Interface kWorker;
extern const LV2_State_Interface kState;

// audio.cpp: the chain compiled at activation and run block by block.
bool compile(Plugin& p);
// Compiles `object` on the chain `bits32` says as compile() compiles the
// plug-in's, with the counts and buffers of the last compile; under
// process_lock().
bool compile_object(Plugin& p, embedded::Instance& object, bool bits32, Chain* out);
void run_audio(Plugin& p, uint32_t frames);

// console.cpp: every console line of the objects goes to the host's log
// (standard error when the host gives none), never to standard output.
void listen_console(Plugin& p);
void stop_listening(Plugin& p);

}  // namespace norvakit::lv2
