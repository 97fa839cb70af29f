// One LV2 instance: the object it created through the embedded host, its
// ports, and the buffers of the 64-bit chain that it runs.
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
#include <string>
#include <vector>

namespace norvakit::lv2 {

// The largest block that one perform call sees; a longer host block runs as
// several.
constexpr int kMaxBlock = 8192;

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
  // Port indices by what run() does with them, so a block scans no more.
  std::vector<std::size_t> reads, writes, controls;  // signals in, audio out, controls
  int atoms = -1;                                    // the atom port
  int type_port = -1;
  int type = kCartesian;  // the coordinate type the object has

  // The 64-bit chain: one block of doubles per inlet and outlet.
  std::vector<std::vector<double>> in64, out64;
  std::vector<double*> in_ptr, out_ptr;
  std::vector<short> counts;  // per inlet, at the last compile
  embedded::Registered registered;
  bool compiled = false;

  // Who gives the object messages now: run() takes this without waiting
  // (its control changes wait for the next block when it cannot), the
  // worker and restore() wait for it.
  std::atomic<bool> messaging{false};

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

// Serialises what the embedded host's message side must do one at a time.
std::mutex& process_lock();

// controls.cpp: the control ports' changes delivered as messages. Audio
// thread, or any thread that owns the instance. The type, coordinates and
// mute are delivered before the block (deliver_controls, with the messages
// held). The settings whose messages can print (a disc radius on a ring
// with aligned loudspeakers) go to the worker (schedule_settings, with the
// messages free, as a host may run its worker at once), or with the others
// in a host without a worker.
void prepare_messages(Plugin& p);
void schedule_settings(Plugin& p);
void deliver_controls(Plugin& p);
// A setting job of schedule_settings, given to the object with the
// messages held; false when `data` is not one.
bool take_setting(Plugin& p, uint32_t size, const void* data);

// layout.cpp: layouts from patch:Set, the worker, the state.
void map_uris(Plugin& p);
void read_layouts(Plugin& p);  // audio thread: the atom port's events
extern const LV2_Worker_Interface kWorker;
extern const LV2_State_Interface kState;

// audio.cpp: the chain compiled at activation and run block by block.
bool compile(Plugin& p);
void run_audio(Plugin& p, uint32_t frames);

// console.cpp: every console line of the objects goes to the host's log
// (standard error when the host gives none), never to standard output.
void listen_console(Plugin& p);
void stop_listening(Plugin& p);

}  // namespace norvakit::lv2
