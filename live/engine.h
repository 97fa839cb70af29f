// The audio side of `norvakit live`: one JACK client, the boxes' ports and
// compiled chains, and the process callback. The message side (control.h)
// owns every object's messages; the two share only the gain queue, the
// block counter and the hold flags, all lock-free.
#pragma once

#include "live/gap.h"
#include "live/meters.h"
#include "live/queue.h"
#include "live/recorder.h"
#include "live/terminal.h"
#include "embedded/runtime/runtime.h"

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace norvakit::live {

// The host's own gain on one source, gliding to target over `samples`.
struct GainChange {
  int source = 0;  // index into the engine's sources
  double target = 1;
  long samples = 1;
};

// The source gain as the audio thread applies it, sample by sample.
struct SourceGain {
  double gain = 1, target = 1, step = 0;
  long left = 0;
};

struct Box {
  std::string text;
  std::string class_name;
  // What the object reports of itself, read at creation and again after
  // each message that may change a setting (Engine::send).
  char type = 'c';  // its coordinate type: c, p or s
  long glide = 1;   // its glide length, samples: the host's gains glide as long
  bool numbered = false;  // one inlet per source after the message inlet
  bool height = false;    // a third coordinate
  bool many_sources() const { return numbered; }
  embedded::Instance* object = nullptr;
  std::unique_ptr<embedded::Runtime> runtime;
  std::vector<int> port_inlets;  // the inlet of each input port
  std::vector<embedded::Source> sources;  // one per input port
  std::vector<short> counts;     // per input port, at the last compile
  std::vector<bool> carries_source;  // per input port: a source, not a position
  std::vector<jack_port_t*> inputs, outputs;
  std::vector<int> outlet_numbers;  // the outlet of each output port, from 0
  std::unique_ptr<const float*[]> buffers;  // per input port, this period's
  int first_source = 0, source_count = 1;   // its ADM objects
};

class Engine {
 public:
  Engine() : gains_(4096) {}
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens the client (never starting a server). False with a reason.
  bool open(const std::string& name, std::string* error);
  // Creates the object, its ports ("1-source", "1-angle", "1-speaker-3")
  // and its runtime at the server's rate and period. Message thread,
  // before activate(): the process callback walks the boxes unlocked, so
  // none may be added once it runs.
  bool add_box(const std::string& text, std::string* error);
  // Before add_box: the outlets (from 1) that boxes give ports to and
  // render to; empty: all.
  void set_outlets(std::vector<int> outlets) { outlets_ = std::move(outlets); }
  bool activate(std::string* error);
  // Our source ports (not position signals) in order from the output
  // ports matching `pattern`;
  // each box's outlet k to the k-th input port matching `pattern`. A
  // pattern is a regular expression over full port names, as
  // jack_get_ports takes. Warnings on stderr for what cannot be made.
  void connect_inputs(const std::string& pattern);
  void connect_outputs(const std::string& pattern);
  // After connect_inputs: the output ports registered since, that match
  // its pattern, go to the source ports that none has been given yet, in
  // order. Message thread; the server's callback only notes a port.
  bool ports_appeared() { return ports_appeared_.exchange(false); }
  void connect_new_inputs();

  // Recompiles the boxes whose input connections changed since their last
  // compile, holding the audio side meanwhile; a recording logs each port
  // that changed. Message thread, with objects() held.
  void refresh_connections();
  bool connections_changed() { return connections_changed_.exchange(false); }

  // Message thread: sets a source's gain target, stamped for the next block.
  bool set_gain(int source, double target);

  // The message thread talks to the objects only with the gap open (see
  // gap.h); blocks wait for it to close. A batch holds it open for at most
  // gap_budget_us(), and frames() read meanwhile is the first frame of the
  // block at which the batch takes effect.
  Gap& gap() { return gap_; }
  double gap_budget_us() const { return 0.25e6 * double(period()) / double(rate_.load()); }
  // Blocks that found the gap open past half a period and so ran nothing.
  long long late_blocks() const { return late_.load(std::memory_order_relaxed); }

  std::vector<Box>& boxes() { return boxes_; }
  const std::vector<Box>& boxes() const { return boxes_; }

  // Message thread, with the gap open: a message to box b (from 0), or
  // the disabled flag, logged to the recorder when there is one. After a
  // message, the box's type and glide are read again from the object;
  // send_position() sends a source's position to inlet 0, which changes
  // neither, and skips that.
  bool send(int b, int inlet, const embedded::Message& message);
  bool send_position(int b, const embedded::Message& message);
  void set_disabled(int b, bool disabled);
  // Before activate(): each block records what its boxes received and sent.
  void set_recorder(Recorder* recorder) { recorder_ = recorder; }
  // Before open(): warnings go to `terminal`, never blocking (stderr
  // without one). It must outlive the engine.
  void set_terminal(Terminal* terminal) { terminal_ = terminal; }

  // Startup: the objects run no block until settle() has compiled them
  // with the connections made since activation; then `first` runs in the
  // gap before their first block.
  void hold_from_start() { hold(); }
  void settle(const std::function<void()>& first);
  int sources() const { return sources_; }
  long long blocks() const { return blocks_.load(std::memory_order_acquire); }
  // Callback times in microseconds, as the callback recorded them.
  struct Timing {
    long long callbacks = 0, xruns = 0;
    double mean_us = 0, median_us = 0, p999_us = 0, worst_us = 0;
    // Callbacks at each period the server gave, in the order first given.
    std::vector<std::pair<jack_nframes_t, long long>> periods;
  };
  Timing timing() const;
  // Frames processed since activation (the sample clock of scores).
  long long frames() const { return frames_.load(std::memory_order_acquire); }
  // Message thread: the frame (on frames()' clock) `seconds` from now: now
  // to the sample, wherever in a block it falls, plus that many samples at
  // the nominal rate; before the first block, frames() plus those.
  long long frame_at(double seconds) const;
  bool server_gone() const { return gone_.load(); }
  jack_nframes_t rate() const { return rate_.load(); }
  jack_nframes_t period() const { return period_.load(); }
  jack_client_t* client() { return client_; }
  // Outlet peaks for the page, once reserve()d before activation.
  Meters& meters() { return meters_; }
  const std::string& name() const { return name_; }
  // Held by the message thread while it talks to the objects, and by the
  // server's callbacks when they recompile. Never by the process callback.
  std::mutex& objects() { return objects_; }

 private:
  static int process(jack_nframes_t frames, void* self);
  static int buffer_size(jack_nframes_t frames, void* self);
  void count_period();
  static int sample_rate(jack_nframes_t rate, void* self);
  static void port_connect(jack_port_id_t, jack_port_id_t, int, void* self);
  static void port_registered(jack_port_id_t, int registered, void* self);
  int assign_inputs(bool later);
  static void shutdown(void* self);
  static int xrun(void* self);
  // Message thread or the server's callbacks, audio side held: the counts
  // from the ports as they stand; true when one changed.
  bool read_connections(Box& box);
  void compile(Box& box);
  // The parts of add_box.
  embedded::Instance* make_object(const std::string& text, const std::string& where, std::vector<bool>* reads,
                                  std::string* error);
  static embedded::Source port_source(const float* const* slot, SourceGain* gain);
  bool add_inputs(Box& box, const std::vector<bool>& reads, const std::string& prefix, std::string* error);
  bool add_outputs(Box& box, const std::string& prefix, const std::string& where, std::string* error);
  void discard(Box& box);
  bool deliver(int b, int inlet, const embedded::Message& message);
  void read_facts(Box& box) const;
  void warn(const std::string& text);
  void hold();
  // Waits while a block that began before a hold is still under way.
  void wait_out_block() const;
  void release();
  // The server's callbacks: hold_for_server gives whether a hold was on.
  bool hold_for_server();
  void release_for_server(bool was);

  jack_client_t* client_ = nullptr;
  std::string name_;
  std::vector<Box> boxes_;
  std::vector<int> outlets_;
  int sources_ = 0;
  std::atomic<jack_nframes_t> rate_{0};  // read by process(), set by the rate callback
  std::atomic<jack_nframes_t> period_{0};
  std::mutex objects_;
  bool active_ = false;
  Recorder* recorder_ = nullptr;
  Terminal* terminal_ = nullptr;

  Gap gap_;
  SpscQueue<GainChange> gains_;
  std::unique_ptr<SourceGain[]> source_gains_;
  std::atomic<long long> blocks_{0};
  std::atomic<bool> hold_{false}, gone_{false}, connections_changed_{false}, ports_appeared_{false};
  // --inputs: its pattern, and the output port each source port was given
  // (empty: none yet), so that a port is given once and kept to its source.
  std::string inputs_pattern_;
  std::vector<std::string> given_;
  // Each hold has a number; the callback says which hold it has seen by a
  // whole period of silence, so that a late answer to an old hold is never
  // taken for the new one.
  std::atomic<long long> hold_number_{0}, held_number_{0};
  // True while the process callback runs.
  std::atomic<bool> in_block_{false};
  std::atomic<long long> frames_{0};
  // The server's frame time less frames() at the last block's start, modulo
  // 2^32 as JACK's frame times are; valid once a block has run.
  std::atomic<jack_nframes_t> clock_offset_{0};
  // One bucket per microsecond of callback time, the last for all longer.
  static constexpr int kBuckets = 8192;
  std::unique_ptr<std::atomic<uint32_t>[]> histogram_;
  // Blocks run at each period before the current one, and the block count
  // when the current one began. Written by the period's callback.
  mutable std::mutex periods_mutex_;
  std::vector<std::pair<jack_nframes_t, long long>> past_periods_;
  long long period_began_ = 0;
  std::atomic<long long> busy_us_{0}, worst_us_{0}, xruns_{0}, late_{0};
  Meters meters_;
};

}  // namespace norvakit::live
