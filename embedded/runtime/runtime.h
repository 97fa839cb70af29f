// The embedded host's runtime: buffers, block size, connections, in-place
// layout and a clock for timed messages, over one object that the loader
// made.
#pragma once

#include "embedded/loader/loader.h"

#include <functional>
#include <string>
#include <vector>

namespace embedded {

enum class Chain { Bits64, Bits32 };

// Separate: every signal has its own memory. OutletsOnInlets: outlet i
// shares inlet i's memory, as a host may do unless the object set
// Z_NO_INPLACE.
enum class InPlace { Separate, OutletsOnInlets };

// Writes n samples of a signal starting at sample `start` into out.
using Source = std::function<void(double* out, long start, int n)>;

Source constant(double value);
Source samples(std::vector<double> values);  // then holds the last value

// Runs one object of the core. The instance must outlive the runtime's use
// of it: destroy the runtime before or after the instance, but call nothing
// on it once the instance is gone.
class Runtime {
 public:
  explicit Runtime(Instance& instance);
  // Its buffers are its own: a copy would run on the original's.
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Connections take effect at the next compile. count is what the dsp
  // method sees for the inlet (a host may pass more than 1). False, with
  // the reason, for an inlet the object does not have or a negative count.
  bool connect(int inlet, Source source, short count = 1, std::string* error = nullptr);
  bool disconnect(int inlet, std::string* error = nullptr);

  // The chain, block size and layout of the next compile. Changing one
  // leaves the runtime uncompiled until then: blocks deliver their messages
  // and run nothing, outlets read 0.
  static constexpr int kMaxBlock = 65536;
  void set_chain(Chain chain);
  // False, with the reason, for a size outside 1..kMaxBlock (kept as it was).
  bool set_block_size(int n, std::string* error = nullptr);
  void set_in_place(InPlace layout);
  Chain chain() const { return chain_; }
  int block_size() const { return block_; }

  // Sets or clears the header's disabled flag, between blocks.
  void set_disabled(bool disabled);

  // Calls the object's dsp or dsp64 method at the host's sample rate and
  // keeps what it registers. False with a reason when nothing can run (an
  // object that is not a signal object, a class without the method).
  bool compile(std::string* error = nullptr);
  bool compiled() const { return compiled_; }

  // A message delivered before the block that contains `sample`; messages
  // due in the same block keep the order in which they were scheduled.
  // Message thread; the message is delivered by deliver_messages.
  void schedule(long sample, int inlet, Message message);
  // The disabled flag set or cleared before the block that contains sample,
  // in order with the messages scheduled around it.
  void schedule_disabled(long sample, bool disabled);

  // A block in two halves, for a host whose audio runs on a thread of its
  // own. deliver_messages is the message side: the messages and flag
  // changes due before the next block (scheduled before position() +
  // block_size()), in their order; it calls the object's message methods
  // and may allocate, so it belongs on the message thread, between blocks.
  // process_block is the audio side: the inlet signals, then the perform
  // routines, then the clock moves on by one block; it delivers nothing and
  // allocates nothing, so an audio thread may call it (as long as the
  // sources it reads do neither). Outlet buffers are written only by the
  // object.
  void deliver_messages();
  void process_block();
  // A held block: the sources are read (a stream moves on), nothing runs,
  // the outlets keep what they hold, and the clock moves on by one block.
  void skip_block();
  // One block as an offline host runs it: deliver_messages(), then
  // process_block(), on one thread.
  void run_block();
  // Calls the perform routines once on the buffers as they stand, without
  // messages or new input: for benchmarks, after a first run_block.
  void perform();
  long position() const { return position_; }

  // Sample i of outlet k in the last block, widened to double; 0 when the
  // runtime is not compiled or k or i is out of range.
  double outlet(int k, int i) const;
  // Address of outlet k's buffer: double* on the 64-bit chain, float* on
  // the 32-bit chain; nullptr when not compiled or out of range.
  const void* outlet_memory(int k) const;
  const void* inlet_memory(int k) const;

 private:
  Instance& instance_;
  Chain chain_ = Chain::Bits64;
  InPlace in_place_ = InPlace::Separate;
  int block_ = 64;
  bool compiled_ = false;
  long position_ = 0;

  std::vector<Source> sources_;
  std::vector<short> counts_;
  Registered registered_;

  std::vector<std::vector<double>> in64_, out64_;
  std::vector<std::vector<float>> in32_, out32_;
  std::vector<double*> in_ptr64_, out_ptr64_;
  std::vector<float*> in_ptr32_, out_ptr32_;
  std::vector<t_signal> signals_;
  std::vector<double> scratch_;

  struct Timed {
    long sample;
    int inlet;  // -1: a change of the disabled flag
    Message message;
    bool disabled = false;
  };
  std::vector<Timed> timed_;
};

}  // namespace embedded
