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

#include <lv2/log/logger.h>

#include <mutex>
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
  int type_port = -1;
  int type = kCartesian;  // the coordinate type the object has

  // The 64-bit chain: one block of doubles per inlet and outlet.
  std::vector<std::vector<double>> in64, out64;
  std::vector<double*> in_ptr, out_ptr;
  std::vector<short> counts;  // per inlet, at the last compile
  embedded::Registered registered;
  bool compiled = false;

  // Messages made once and refilled in place, so delivering one allocates
  // nothing.
  embedded::Message number, list, change_type, disc, offset, speakers, mute;
  t_symbol* letters[kTypes] = {};  // change_type's argument for each type
};

// Serialises what the embedded host's message side must do one at a time.
std::mutex& process_lock();

// controls.cpp: the control ports' changes delivered as messages. Audio
// thread, or any thread that owns the instance.
void prepare_messages(Plugin& p);
void deliver_controls(Plugin& p);

// audio.cpp: the chain compiled at activation and run block by block.
bool compile(Plugin& p);
void run_audio(Plugin& p, uint32_t frames);

// console.cpp: every console line of the objects goes to the host's log
// (standard error when the host gives none), never to standard output.
void listen_console(Plugin& p);
void stop_listening(Plugin& p);

}  // namespace norvakit::lv2
